// The key tool's work on any text or key file, with and without --utf8:
// encode (what it refuses, and the key file it writes), decode of what it
// wrote and of any key file (with --crlf too), list and check (their counts,
// problems and widths, and the records check hands the judgement of the
// site key, here a stand-in: fuzz/site_key_judge.h); each held against the
// framing, the cipher and code page 437 as fuzz/formats.h states them, and
// encode then decode against the text it took.
//
// Input: a flag byte (the command: encode then decode, or decode, list or
// check of the bytes as a key file; --utf8, --crlf, a list's width; for
// check, whether the site key reads), then the text or the key file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/formats.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/site_key_judge.h"
#include "keyfiles/key_tool.h"

namespace {

using mrak::fuzz::Require;

const std::string kSiteKey = "night-key";
const std::string kDirectory = "/srv/keys";
const std::string kKeyPath = kDirectory + "/QUES1.KEY";
const std::string kTextPath = kDirectory + "/QUES1.TXT";

// ---- UTF-8 and code page 437, from the table of glyphs ----

// The code point of the UTF-8 sequence at `at` and its length, or length 0
// where the text is not UTF-8 (a stray or missing continuation byte, an
// overlong form, a surrogate, beyond U+10FFFF).
std::size_t Utf8At(const std::string& text, std::size_t at, char32_t& code) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = lead < 0x80                   ? 1
                             : lead >= 0xC0 && lead < 0xE0 ? 2
                             : lead >= 0xE0 && lead < 0xF0 ? 3
                             : lead >= 0xF0 && lead < 0xF8 ? 4
                                                           : 0;
  if (length == 0 || at + length > text.size()) return 0;
  code = length == 1 ? lead : lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  const char32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// The byte of each character with a code page 437 form: the glyphs of bytes
// 1 to 255, and the ASCII controls (U+0000 to U+001F, U+007F) as their own
// bytes. (Byte 0's glyph, a blank, is byte 32's.)
const std::map<std::string, char>& BytesOfCharacters() {
  static const std::map<std::string, char> bytes = [] {
    std::map<std::string, char> table;
    for (int byte = 1; byte < 256; ++byte) table.emplace(mrak::fuzz::Cp437Glyphs()[byte], static_cast<char>(byte));
    for (int control = 0; control < 32; ++control)
      table[std::string(1, static_cast<char>(control))] = static_cast<char>(control);
    table["\x7F"] = '\x7F';
    return table;
  }();
  return bytes;
}

// A line of UTF-8 as code page 437 bytes, or nothing when a character is
// not UTF-8 or has no form.
std::optional<std::string> ToCp437(const std::string& line) {
  std::string bytes;
  for (std::size_t at = 0; at < line.size();) {
    char32_t code = 0;
    const std::size_t length = Utf8At(line, at, code);
    if (length == 0) return std::nullopt;
    const auto found = BytesOfCharacters().find(line.substr(at, length));
    if (found == BytesOfCharacters().end()) return std::nullopt;
    bytes += found->second;
    at += length;
  }
  return bytes;
}

// A record's bytes as the glyphs of code page 437, a byte 0 as U+0000.
std::string ToUtf8(const std::string& record) {
  std::string text;
  for (unsigned char byte : record) text += byte == 0 ? std::string(1, '\0') : mrak::fuzz::Cp437Glyphs()[byte];
  return text;
}

// ---- encode ----

// The text's lines: each ends in LF, or CR LF; a last line without one is a line.
std::vector<std::string> EncodedLines(std::string text, bool utf8) {
  if (utf8 && mrak::fuzz::StartsWith(text, mrak::fuzz::kByteOrderMark)) text.erase(0, 3);
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string line = text.substr(start, end - start);
    if (end < text.size() && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The key file encode writes, or nothing when a line cannot be carried: a
// character without a form, a CR or LF in the record, more than 255 bytes,
// a ciphertext the framing cannot carry, an empty record a non-empty one
// follows.
std::optional<std::string> ExpectedKeyFile(const std::vector<std::string>& lines, bool utf8) {
  std::string file;
  std::string key = kSiteKey;
  std::vector<std::string> records;
  for (const std::string& line : lines) {
    const std::optional<std::string> record = utf8 ? ToCp437(line) : line;
    if (!record || record->find_first_of("\r\n") != std::string::npos || record->size() > 255) return std::nullopt;
    records.push_back(*record);
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].empty() && i + 1 < records.size() && !records[i + 1].empty()) return std::nullopt;
    key = mrak::fuzz::Encipher(key, records[i]);
    if (!mrak::fuzz::FitsFraming(key)) return std::nullopt;
    file += key + "\xFF\xFF";
  }
  return file;
}

// ---- decode, list, check ----

struct Reading {
  std::vector<std::string> ciphertexts;
  std::vector<std::string> plaintexts;
  bool truncated = false;
};

Reading Read(const std::string& file) {
  const mrak::fuzz::KeyFileModel model = mrak::fuzz::FrameKeyFile(file);
  return {model.records, mrak::fuzz::ChainPlaintexts(model.records, kSiteKey), model.truncated};
}

void CheckDecode(const Reading& reading, const mrak::KeyToolOptions& options) {
  const mrak::KeyToolResult result = mrak::DecodeKeyFile(kKeyPath, kSiteKey, options);
  std::string output;
  std::size_t problems = reading.truncated ? 1 : 0;
  for (std::size_t r = 0; r < reading.ciphertexts.size(); ++r) {
    if (reading.ciphertexts[r].size() > 255) {
      ++problems;
      continue;
    }
    const std::string& plaintext = reading.plaintexts[r];
    if (plaintext.find_first_of("\r\n") != std::string::npos) ++problems;
    output += (options.utf8 ? ToUtf8(plaintext) : plaintext) + (options.crlf ? "\r\n" : "\n");
  }
  Require(result.output == output, "decode gives other lines");
  Require(result.problems.size() == problems, "decode names other problems");
}

int Type(const Reading& reading, std::size_t r) {
  return reading.ciphertexts[r].size() > 255 ? 0 : mrak::fuzz::CountedType(reading.plaintexts[r]);
}

// The count of records and of each type, as the report after a list or a check ends.
void CheckCounts(const std::string& output, const Reading& reading) {
  const std::size_t n = reading.ciphertexts.size();
  int byType[6] = {};
  for (std::size_t r = 0; r < n; ++r) ++byType[Type(reading, r)];
  const std::string head = kKeyPath + ": " + std::to_string(n) + (n == 1 ? " record\n" : " records\n");
  const std::size_t at = output.rfind(head);
  Require(at != std::string::npos && (at == 0 || output[at - 1] == '\n'), "the record count is not told");
  const char* labels[5] = {"T/F", "MATCHING", "Multiple Choice", "Fill-In/Multiple Choice", "Fill-In"};
  for (int type = 1; type <= 5; ++type) {
    Require(output.find(std::string(labels[type - 1]) + " =  " + std::to_string(byType[type]) + "\n", at) !=
                std::string::npos,
            [&] { return std::string("the count of ") + labels[type - 1] + " is not told"; });
  }
  const int total = byType[1] + byType[2] + byType[3] + byType[4] + byType[5];
  Require(mrak::fuzz::EndsWith(output, "Total Questions    " + std::to_string(total) + "\n"), "the total is not told");
}

// The characters of a listed line. With --utf8 each is a UTF-8 sequence.
// Without it each is a record's byte as it stands, but a control byte (0 to
// 31, 127) shows as its glyph: a glyph's bytes are taken as one character
// wherever they stand, which counts a line no wider than it is.
std::size_t ListedWidth(const std::string& line, bool utf8) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < line.size(); ++width) {
    if (utf8) {
      ++i;
      while (i < line.size() && (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) ++i;
      continue;
    }
    std::size_t length = 1;
    if (static_cast<unsigned char>(line[i]) >= 0xC0) {  // a glyph of more than one byte begins so
      for (int control = 0; control < 128; control = control == 31 ? 127 : control + 1) {
        const std::string& glyph = mrak::fuzz::Cp437Glyphs()[control];
        std::size_t same = 0;
        while (same < glyph.size() && i + same < line.size() && line[i + same] == glyph[same]) ++same;
        if (same == glyph.size()) length = std::max(length, glyph.size());
      }
    }
    i += length;
  }
  return width;
}

void CheckList(const Reading& reading, const mrak::KeyToolOptions& options) {
  const mrak::KeyToolResult result = mrak::ListKeyFile(kKeyPath, kSiteKey, options);
  CheckCounts(result.output, reading);
  std::size_t problems = reading.truncated ? 1 : 0;
  for (std::size_t r = 0; r < reading.ciphertexts.size(); ++r) problems += reading.ciphertexts[r].size() > 255;
  Require(result.problems.size() == problems, "list names other problems");
  // A heading and a line a record, each no wider than asked, then the counts.
  std::size_t lines = 0;
  for (std::size_t start = 0; lines < reading.ciphertexts.size() + 1; ++lines) {
    const std::size_t end = result.output.find('\n', start);
    Require(end != std::string::npos, "list gives fewer lines than records");
    const std::string line = result.output.substr(start, end - start);
    Require(std::none_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }),
            "a listed line holds a control byte");
    Require(options.width == 0 || ListedWidth(line, options.utf8) <= static_cast<std::size_t>(options.width),
            "a listed line is too wide");
    start = end + 1;
  }
}

// check hands the judgement of the site key the first record and a sample
// of the later ones whenever the first is not over 255 bytes; what the
// judgement (here the stand-in) finds is the first problem, and record 1 is
// then told no more. A record of a type code outside 1 to 5 is a warning, any
// other record that is no question record a problem.
void CheckCheck(const Reading& reading, bool judgedToRead) {
  mrak::fuzz::ResetJudgement(judgedToRead);
  const mrak::KeyToolResult result = mrak::CheckKeyFile(kKeyPath, kSiteKey, mrak::fuzz::StandInJudge);
  CheckCounts(result.output, reading);
  const std::size_t n = reading.ciphertexts.size();
  const bool judged = n > 0 && reading.ciphertexts[0].size() <= 255;
  const bool toldWrongKey = judged && !judgedToRead;
  std::size_t problems = reading.truncated ? 1 : 0;
  for (std::size_t r = 0; r < n; ++r) {
    if (reading.ciphertexts[r].size() > 255) {
      ++problems;
    } else if (reading.plaintexts[r].empty()) {
      problems += r + 1 < n && !reading.ciphertexts[r + 1].empty();
    } else if (!(r == 0 && toldWrongKey)) {
      problems += !mrak::fuzz::IsNumbered(reading.plaintexts[r]);
    }
  }
  const std::optional<mrak::SiteKeyCheck>& given = mrak::fuzz::Judgement().given;
  Require(given.has_value() == judged,
          "check judged the site key where the first record is over 255 bytes, or did not where it is not");
  if (given) {
    Require(mrak::fuzz::SameCheck(*given, mrak::fuzz::ExpectedCheck(kSiteKey, reading.ciphertexts, reading.plaintexts,
                                                                     reading.ciphertexts.size())),
            "check handed the judgement other records");
  }
  Require(!toldWrongKey || (!result.problems.empty() &&
                            result.problems.front() == kKeyPath + ": record 1 does not read under the SiteKey (" +
                                                           mrak::fuzz::StandInReason(*given) +
                                                           "): a wrong SiteKey, or a damaged file"),
          "check does not tell first what the judgement found");
  Require(result.problems.size() == problems + (toldWrongKey ? 1 : 0), "check names other problems");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mrak::fuzz::Input input(data, size);
  const unsigned flags = input.Byte();
  const std::string bytes(input.Rest());
  mrak::KeyToolOptions options;
  options.utf8 = flags & 4;
  options.crlf = flags & 8;
  options.width = static_cast<int>(flags >> 4) * 6;
  mrak::fuzz::FreshGameDirectory(kDirectory);

  switch (flags & 3) {
    case 0: {  // encode, then decode what it wrote
      mrak::fuzz::PutFile("QUES1.TXT", bytes);
      const std::vector<std::string> lines = EncodedLines(bytes, options.utf8);
      const std::optional<std::string> expected = ExpectedKeyFile(lines, options.utf8);
      const mrak::KeyToolResult result =
          mrak::EncodeKeyFile(mrak::ReadKeyToolText(kTextPath), kKeyPath, kSiteKey, options);
      Require(result.problems.empty() == expected.has_value(), "encode refused or took a text against its rules");
      Require(mrak::fuzz::FileBytes("QUES1.KEY") == expected, "encode wrote another key file");
      Require(mrak::fuzz::Entries().size() == (expected ? 2u : 1u), "encode left something behind");
      if (!expected) return 0;
      const Reading reading = Read(*expected);
      CheckDecode(reading, options);
      // A text whose every line ended in LF comes back whole (as UTF-8 from
      // --utf8 when each character is its byte's glyph).
      std::string back;
      bool glyphs = true;
      for (const std::string& line : lines) {
        back += line + (options.crlf ? "\r\n" : "\n");
        glyphs = glyphs && (!options.utf8 || ToUtf8(ToCp437(line).value_or("")) == line);
      }
      const std::string original =
          options.utf8 && mrak::fuzz::StartsWith(bytes, mrak::fuzz::kByteOrderMark) ? bytes.substr(3) : bytes;
      const mrak::KeyToolResult decoded = mrak::DecodeKeyFile(kKeyPath, kSiteKey, options);
      if (original == back && glyphs) {
        Require(decoded.output == original, "encode then decode does not give the text back");
      }
      return 0;
    }
    case 1:
      mrak::fuzz::PutFile("QUES1.KEY", bytes);
      CheckDecode(Read(bytes), options);
      return 0;
    case 2:
      mrak::fuzz::PutFile("QUES1.KEY", bytes);
      CheckList(Read(bytes), options);
      return 0;
    default:
      // check has no options: the --utf8 bit tells the stand-in judgement
      // of the site key what to find.
      mrak::fuzz::PutFile("QUES1.KEY", bytes);
      CheckCheck(Read(bytes), !options.utf8);
      return 0;
  }
}
