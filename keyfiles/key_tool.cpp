#include "keyfiles/key_tool.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "keyfiles/cipher.h"
#include "keyfiles/key_check.h"
#include "keyfiles/key_file.h"
#include "keyfiles/questions.h"
#include "platform/cp437.h"
#include "platform/failure.h"
#include "platform/channels.h"
#include "platform/system_calls.h"
#include "platform/values.h"
#include "util/channel_numbers.h"
#include "util/file_utils.h"
#include "util/working_file.h"

namespace mrak {

namespace {

constexpr int kKeyChannel = kKeyToolKeyChannel;
constexpr int kTextChannel = kKeyToolTextChannel;

const std::string kByteOrderMark = "\xEF\xBB\xBF";

// A user's path as the channel services take it: a name holding a '/' is used
// exactly as given, never matched without regard to case in the file directory.
std::string AsPath(const std::string& path) { return path.find('/') == std::string::npos ? "./" + path : path; }

void RequireRegularFile(const std::string& path, const std::string& whenMissing = "") {
  struct stat status;
  if (sys::PathStatus(path, &status) != 0) {
    const bool missing = errno == ENOENT;
    throw std::runtime_error(path + ": " + std::strerror(errno) + (missing ? whenMissing : ""));
  }
  if (!S_ISREG(status.st_mode)) throw std::runtime_error(path + ": not a regular file");
}

// Closes the channel at the end of a scope, once a failure may be under way.
struct ChannelCloser {
  int channel;
  ~ChannelCloser() { CloseFileQuietly(channel); }
};

std::vector<KeyRecord> ReadAllRecords(const std::string& keyPath, const std::string& siteKey) {
  RequireRegularFile(keyPath);
  std::vector<KeyRecord> records;
  ReadKeyFile(AsPath(keyPath), kKeyChannel, siteKey, [&](const KeyRecord& record) { records.push_back(record); });
  return records;
}

std::string RecordLabel(std::size_t index) { return "record " + std::to_string(index + 1); }

void AddReadingProblems(const std::string& path, const std::vector<KeyRecord>& records,
                        std::vector<std::string>& problems) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    const KeyRecord& r = records[i];
    if (r.tooLong) {
      problems.push_back(path + ": " + RecordLabel(i) + " has " + std::to_string(r.length) + " bytes from byte " +
                         std::to_string(r.position) + " on, over the limit of 255; it cannot be deciphered");
    }
    if (r.truncated) problems.push_back(path + ": " + RecordLabel(i) + " has no terminator: the file ends inside it");
  }
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r' && end < text.size()) line.pop_back();  // CR LF
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::string ReadUserFile(const std::string& path) {
  try {
    return ReadWholeFile(AsPath(path), kTextChannel);
  } catch (const FileFailure& failure) {
    throw std::runtime_error(path + ": " + failure.reason());
  }
}

std::string ReadStandardInput() {
  std::string text;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) text.append(buffer, n);
  if (std::ferror(stdin)) throw std::runtime_error(kStandardInputName + ": cannot be read");
  return text;
}

// A record as the keepers write it: its number, a dash, the type code, then
// the text the game shows.
struct QuestionParts {
  bool numbered = false;  // begins with one or more digits and a dash
  std::string number;
  std::string typeCode;  // as the night takes it (ParseQuestionRecord)
  std::string text;      // after the type code; the whole record when not numbered
};

QuestionParts SplitQuestion(const std::string& record) {
  QuestionParts parts;
  parts.typeCode = ParseQuestionRecord(record);
  parts.numbered = IsNumberedRecord(record);
  if (!parts.numbered) {
    parts.text = record;
    return parts;
  }
  const std::size_t dash = record.find('-');
  parts.number = record.substr(0, dash);
  parts.text = record.substr(std::min(record.size(), dash + 2));
  return parts;
}

int TypeNumber(const std::string& typeCode) {
  return typeCode.size() == 1 && typeCode[0] >= '1' && typeCode[0] <= '5' ? typeCode[0] - '0' : 0;
}

std::string CharacterName(char32_t code) {
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(code));
  return name;
}

// The bytes of the character at `position` (from 1) of UTF-8 text that is
// valid up to it, for naming it in a message.
std::string CharacterAt(const std::string& utf8, std::size_t position) {
  const auto continues = [&](std::size_t i) { return (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80; };
  std::size_t at = 0;
  for (std::size_t seen = 1; at < utf8.size() && seen < position; ++seen) {
    ++at;
    while (at < utf8.size() && continues(at)) ++at;
  }
  std::size_t end = at + 1;
  while (end < utf8.size() && continues(end)) ++end;
  return utf8.substr(at, end - at);
}

// A record's bytes as UTF-8 text that converts back to the same bytes: the
// glyphs of code page 437, but U+0000 for a byte 0 (whose glyph is a blank).
std::string RecordAsUtf8(const std::string& record) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t zero; (zero = record.find('\0', start)) != std::string::npos; start = zero + 1) {
    out += Cp437ToUtf8(record.substr(start, zero - start));
    out += '\0';
  }
  return out + Cp437ToUtf8(record.substr(start));
}

bool LooksLikeUtf8(const std::string& line) {
  if (std::none_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return false;
  }
  const Utf8ToCp437Result converted = Utf8ToCp437(line);
  return converted.failedAt == 0 || !converted.invalid;
}

struct EncipheredLines {
  std::vector<std::string> ciphertexts;
  std::vector<std::string> warnings;
  std::vector<std::string> problems;
};

// Judges every line of the text as the record it would become, the first
// enciphered under `key`, each later one under the ciphertext before it; the
// chain is followed as far as the lines can be enciphered. afterEmptyRecord:
// the first line follows an empty record of the key file (its key is empty).
EncipheredLines EncipherLines(const KeyToolText& text, std::string key, bool afterEmptyRecord, bool utf8) {
  std::string bytes = text.bytes;
  if (utf8 && bytes.starts_with(kByteOrderMark)) bytes.erase(0, kByteOrderMark.size());
  const std::vector<std::string> lines = SplitLines(bytes);

  EncipheredLines result;
  bool chainKnown = true;
  bool utf8Noted = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string where = text.name + ":" + std::to_string(i + 1);
    std::string line = lines[i];
    if (utf8) {
      const Utf8ToCp437Result converted = Utf8ToCp437(line);
      if (converted.failedAt != 0) {
        const std::string at = where + ":" + std::to_string(converted.failedAt) + ": ";
        result.problems.push_back(converted.invalid
                                      ? at + "the text is not UTF-8 there"
                                      : at + "\"" + CharacterAt(line, converted.failedAt) + "\" (" +
                                            CharacterName(converted.character) + ") has no code page 437 form");
        chainKnown = false;
        continue;
      }
      line = converted.bytes;
      for (std::size_t c = 0; c < line.size(); ++c) {
        if (line[c] != '\r' && line[c] != '\n') continue;
        result.problems.push_back(where + ":" + std::to_string(c + 1) + ": \"" +
                                  Cp437ToUtf8(static_cast<unsigned char>(line[c])) + "\" stands for byte " +
                                  std::to_string(line[c]) + (line[c] == '\r' ? ", a CR" : ", an LF") +
                                  ", which a record cannot carry");
      }
    } else {
      if (line.find('\r') != std::string::npos) {
        result.problems.push_back(where + ": the line holds a CR, which a record cannot carry");
      }
      if (!utf8Noted && LooksLikeUtf8(line)) {
        result.warnings.push_back(where +
                                  ": warning: the line looks like UTF-8 text, whose bytes are stored as "
                                  "they are; --utf8 converts it to code page 437");
        utf8Noted = true;
      }
    }

    if (line.size() > kMaxRecordLength) {
      result.problems.push_back(where + ": the line has " + std::to_string(line.size()) +
                                " characters; a record holds at most 255");
      chainKnown = false;
    } else if (chainKnown) {
      key = EncipherRecord(key, line);
      result.ciphertexts.push_back(key);
      if (!CiphertextFitsFraming(key)) {
        result.problems.push_back(where +
                                  ": the line's ciphertext holds 255 255 or ends in 255, which a key file cannot "
                                  "carry; change the line a little");
      }
    }
    if (i == 0 && afterEmptyRecord && !line.empty()) {
      result.problems.push_back(where +
                                ": the key file's last record is empty, so a record after it would have "
                                "no key");
    }
    if (line.empty() && i + 1 < lines.size() && !lines[i + 1].empty()) {
      result.problems.push_back(where + ": the line is empty and a non-empty line follows it, which would have no key");
    }

    if (!line.empty() && !IsQuestionRecord(line)) {
      result.warnings.push_back(
          where + (SplitQuestion(line).numbered
                       ? ": warning: the type code is not one of 1 to 5, so the night counts this question nowhere"
                       : ": warning: the line does not begin with a question number, a dash and a type code 1 to 5"));
    }
  }
  return result;
}

// Replaces the key file whole with the records: written beside it, flushed
// to disk and renamed over it.
void WriteKeyFileWhole(const std::string& keyPath, const std::vector<std::string>& ciphertexts) {
  try {
    WorkingFile file(AsPath(keyPath));
    file.Open(kKeyChannel);
    for (const std::string& ciphertext : ciphertexts) WriteKeyRecord(kKeyChannel, ciphertext);
    file.PutInPlace();
  } catch (const FileFailure& failure) {
    throw std::runtime_error(keyPath + ": cannot be written (" + failure.reason() + ")");
  }
}

std::string PadLeft(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string PadRight(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// The count of each question type as the statistics panel counts them, with
// the labels right-aligned in one column and each count as the panel writes
// it (NumberToText, its leading blank included).
std::string CountReport(const std::string& keyPath, std::size_t records, const QuestionTypeCounts& counts) {
  std::size_t width = std::strlen(kTotalQuestionsLabel);
  for (const char* label : kQuestionTypeLabels) width = std::max(width, std::strlen(label));
  // The key file's name is the keeper's text, shown as its glyphs.
  std::string report = Shown(keyPath) + ": " + std::to_string(records) + (records == 1 ? " record\n" : " records\n");
  report += std::string(kQuestionTypesHeading) + "\n";
  for (std::size_t type = 0; type < kQuestionTypeLabels.size(); ++type) {
    report += PadLeft(kQuestionTypeLabels[type], width) + " = " + NumberToText(counts.byType[type]) + "\n";
  }
  report += PadLeft(kTotalQuestionsLabel, width) + "   " + NumberToText(TotalQuestions(counts)) + "\n";
  return report;
}

// The type column of a record's line in a list.
std::string ListedType(const KeyRecord& record, const QuestionParts& parts) {
  if (record.tooLong) return "(over 255 bytes)";
  if (record.plaintext.empty()) return "(empty)";
  if (!parts.numbered) return "(not a question)";
  if (const int type = TypeNumber(parts.typeCode)) return kQuestionTypeLabels[type - 1];
  if (parts.typeCode.empty()) return "(no type code)";
  const unsigned char code = static_cast<unsigned char>(parts.typeCode[0]);
  return code > ' ' && code < 127 ? "(type code " + parts.typeCode + ")" : "(bad type code)";
}

}  // namespace

KeyToolText ReadKeyToolText(const std::string& path) {
  if (path == "-") return {kStandardInputName, ReadStandardInput()};
  return {path, ReadUserFile(path)};
}

KeyToolResult EncodeKeyFile(const KeyToolText& text, const std::string& keyPath, const std::string& siteKey,
                            const KeyToolOptions& options) {
  EncipheredLines lines = EncipherLines(text, siteKey, false, options.utf8);
  KeyToolResult result;
  result.warnings = std::move(lines.warnings);
  result.problems = std::move(lines.problems);
  if (!result.problems.empty()) {
    result.problems.push_back(keyPath + ": not written");
    return result;
  }
  WriteKeyFileWhole(keyPath, lines.ciphertexts);
  return result;
}

KeyToolResult AddToKeyFile(const std::string& keyPath, const KeyToolText& text, const std::string& siteKey,
                           const KeyToolOptions& options) {
  RequireRegularFile(keyPath, " (add appends to an existing key file; encode makes a new one)");
  KeyToolResult result;
  try {
    // The records go into a copy of the key file beside it, appended exactly
    // as the night appends to a game's question file, and the copy is put in
    // place whole at the end: a failure or a refused line leaves the key file
    // as it was. The copy is made a buffer at a time, whatever the file's size.
    WorkingFile file(AsPath(keyPath));
    file.Open(kKeyChannel);
    OpenFile(AsPath(keyPath), FileMode::Input, kTextChannel);
    long long existing = 0;
    {
      ChannelCloser source{kTextChannel};
      for (std::string_view piece; !(piece = BufferedBytes(kTextChannel)).empty(); existing += piece.size()) {
        WriteBytes(kKeyChannel, piece);
        SkipBytes(kTextChannel, piece.size());
      }
    }
    file.Finish();
    const std::string key = OpenKeyFileForAppend(file.name(), kKeyChannel, siteKey);
    ChannelCloser closer{kKeyChannel};
    if (FileLength(kKeyChannel) != existing) {
      result.warnings.push_back(keyPath +
                                ": warning: the file ends inside its last record; its terminator was "
                                "completed before the new records");
    }

    EncipheredLines lines = EncipherLines(text, key, existing > 0 && key.empty(), options.utf8);
    result.warnings.insert(result.warnings.end(), lines.warnings.begin(), lines.warnings.end());
    result.problems = std::move(lines.problems);
    if (result.problems.empty() && lines.ciphertexts.empty()) {
      result.problems.push_back(text.name + ": no line to add");
    }
    if (!result.problems.empty()) {
      result.problems.push_back(keyPath + ": not written");
      return result;
    }
    for (const std::string& ciphertext : lines.ciphertexts) WriteKeyRecord(kKeyChannel, ciphertext);
    SyncFile(kKeyChannel);
    CloseFile(kKeyChannel);
    file.PutInPlace();
  } catch (const FileFailure& failure) {
    throw std::runtime_error(keyPath + ": cannot be written (" + failure.reason() + ")");
  }
  return result;
}

KeyToolResult DecodeKeyFile(const std::string& keyPath, const std::string& siteKey, const KeyToolOptions& options) {
  const std::vector<KeyRecord> records = ReadAllRecords(keyPath, siteKey);
  KeyToolResult result;
  AddReadingProblems(keyPath, records, result.problems);
  const std::string lineEnd = options.crlf ? "\r\n" : "\n";
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].tooLong) continue;
    const std::string& line = records[i].plaintext;
    if (line.find_first_of("\r\n") != std::string::npos) {
      result.problems.push_back(keyPath + ": " + RecordLabel(i) +
                                " holds a CR or LF and does not come back as one line");
    }
    result.output += (options.utf8 ? RecordAsUtf8(line) : line) + lineEnd;
  }
  return result;
}

KeyToolResult ListKeyFile(const std::string& keyPath, const std::string& siteKey, const KeyToolOptions& options) {
  const std::vector<KeyRecord> records = ReadAllRecords(keyPath, siteKey);
  KeyToolResult result;
  AddReadingProblems(keyPath, records, result.problems);

  std::vector<QuestionParts> parts;
  std::size_t numberWidth = 3;
  QuestionTypeCounts counts;
  for (const KeyRecord& record : records) {
    parts.push_back(SplitQuestion(record.plaintext));
    numberWidth = std::max(numberWidth, parts.back().number.size());
    if (!record.tooLong) CountQuestionType(counts, parts.back().typeCode);
  }
  std::size_t typeWidth = 0;
  for (const char* label : kQuestionTypeLabels) typeWidth = std::max(typeWidth, std::strlen(label));
  const std::size_t positionWidth = std::max<std::size_t>(1, std::to_string(records.size()).size());

  // Each line in code page 437 bytes, one character each, so that its width
  // is its length.
  const std::size_t width = static_cast<std::size_t>(std::max(options.width, 0));
  const auto shown = [&](std::string line) {
    if (width > 0 && line.size() > width) {
      const std::size_t dots = std::min<std::size_t>(width, 3);
      line = line.substr(0, width - dots) + std::string(dots, '.');
    }
    // Without --utf8 the bytes are the records' own, but a control byte shows
    // as its picture: a list is for reading, not a text to send on.
    if (!options.utf8) {
      std::string shownLine;
      for (char c : line) {
        const unsigned char b = static_cast<unsigned char>(c);
        shownLine += b < 0x20 || b == 0x7F ? Cp437ToUtf8(b) : std::string(1, c);
      }
      return shownLine + "\n";
    }
    return Cp437ToUtf8(line) + "\n";
  };
  result.output += shown(PadLeft("#", positionWidth) + "  " + PadLeft("No.", numberWidth) + "  " +
                         PadRight("Type", typeWidth) + "  Text");
  for (std::size_t i = 0; i < records.size(); ++i) {
    result.output +=
        shown(PadLeft(std::to_string(i + 1), positionWidth) + "  " + PadLeft(parts[i].number, numberWidth) + "  " +
              PadRight(ListedType(records[i], parts[i]), typeWidth) + "  " + parts[i].text);
  }
  result.output += '\n';
  result.output += CountReport(keyPath, records.size(), counts);
  return result;
}

KeyToolResult CheckKeyFile(const std::string& keyPath, const std::string& siteKey, SiteKeyJudge judge) {
  const std::vector<KeyRecord> records = ReadAllRecords(keyPath, siteKey);
  KeyToolResult result;
  // Only the first record is enciphered under the site key. One that no
  // right key can give is a problem; one that holds what a wrong key gives,
  // but a right one may too, is a warning. A first record over 255 bytes is
  // told with the file's other damage below.
  SiteKeyCheck keyCheck;
  keyCheck.siteKey = siteKey;
  for (const KeyRecord& record : records) TakeKeyRecord(keyCheck, record);
  bool firstTold = false;  // record 1 is told as not reading under the SiteKey
  if (!records.empty() && !records[0].tooLong) {
    const SiteKeyVerdict verdict = judge(keyCheck);
    const SiteKeyVerdict suspicion = verdict.reads ? SuspectSiteKey(keyCheck) : SiteKeyVerdict{};
    if (!verdict.reads) {
      firstTold = true;
      result.problems.push_back(keyPath + ": record 1 does not read under the SiteKey (" + verdict.reason +
                                "): a wrong SiteKey, or a damaged file");
    } else if (!suspicion.reads) {
      result.warnings.push_back(keyPath + ": record 1: warning: it may not read under the SiteKey (" +
                                suspicion.reason +
                                "): if the SiteKey is wrong, the game's first question will not read in the game");
    }
  }
  AddReadingProblems(keyPath, records, result.problems);
  QuestionTypeCounts counts;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const KeyRecord& r = records[i];
    if (r.tooLong) continue;
    CountQuestionType(counts, ParseQuestionRecord(r.plaintext));
    const bool last = i + 1 == records.size();
    if (r.plaintext.empty()) {
      if (!last && !records[i + 1].ciphertext.empty()) {
        result.problems.push_back(keyPath + ": " + RecordLabel(i) +
                                  " is empty and a non-empty record follows it: that record has no key");
      }
    } else if (IsQuestionRecord(r.plaintext) || (i == 0 && firstTold)) {
      continue;
    } else if (SplitQuestion(r.plaintext).numbered) {
      // The night counts such a question nowhere; a right key gives it.
      result.warnings.push_back(keyPath + ": " + RecordLabel(i) +
                                ": warning: its type code is not one of 1 to 5, so the night counts this question "
                                "nowhere");
    } else {
      result.problems.push_back(
          keyPath + ": " + RecordLabel(i) +
          " does not begin with a question number, a dash and a type code 1 to 5 (a ciphertext that held "
          "255 255 or ended in 255 was cut there and spills into the record after it; a file under another "
          "site key reads wrong from record 1)");
    }
  }
  result.output = CountReport(keyPath, records.size(), counts);
  return result;
}

void WriteOutputFile(const std::string& path, const std::string& bytes, const std::string& keyPath) {
  struct stat output;
  struct stat key;
  if (sys::PathStatus(path, &output) == 0 && sys::PathStatus(keyPath, &key) == 0 && output.st_dev == key.st_dev &&
      output.st_ino == key.st_ino) {
    throw std::runtime_error(path + ": this is the key file itself, which is not written over with its text");
  }
  try {
    WorkingFile file(AsPath(path));
    file.Open(kTextChannel);
    PrintToFile(kTextChannel, {{bytes}}, false);
    file.PutInPlace();
  } catch (const FileFailure& failure) {
    throw std::runtime_error(path + ": cannot be written (" + failure.reason() + ")");
  }
}

}  // namespace mrak
