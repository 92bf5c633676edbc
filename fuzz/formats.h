// The game's file formats as the fuzz programs hold the readers to them,
// written here from the formats a sysop reads (m-rak(5)) and the system's
// rules, apart from the code they check: text lines, field lines, the record
// cipher, key-file framing, the stamped log line, code page 437.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mrak::fuzz {

constexpr unsigned char kFF = 0xFF;
inline const std::string kByteOrderMark = "\xEF\xBB\xBF";

// ---- Text lines ----
// A line ends at CR LF, a lone CR or a lone LF; a last line without a line
// end is a line; nothing after the last line end is no line.
inline std::vector<std::string> TextLines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t end = std::min(bytes.find_first_of("\r\n", at), bytes.size());
    lines.emplace_back(bytes.substr(at, end - at));
    at = end;
    if (at < bytes.size() && bytes[at++] == '\r' && at < bytes.size() && bytes[at] == '\n') ++at;
  }
  return lines;
}

// Blanks (byte 32) at both ends taken off.
inline std::string Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

// ---- Field lines ----
// Each field in double quotes, joined by commas, then CR LF.
inline std::string FieldLine(const std::vector<std::string>& fields) {
  std::string line = "\"";
  for (std::size_t i = 0; i < fields.size(); ++i) line += fields[i] + (i + 1 < fields.size() ? "\",\"" : "\"");
  return line + "\r\n";
}

// Fields read one after another, however they are spread over lines: blanks
// before a field are skipped; a field in quotes is every byte up to the next
// quote, line ends included, and what stands after that quote up to the next
// comma or line end is dropped; any other field is every byte up to the next
// comma or line end (its trailing blanks kept). The comma or line end (CR LF
// counted once) that ends a field is taken with it, and so is the end of the
// file. A field starts wherever a byte is left, even a lone blank.
struct FieldReader {
  std::string_view bytes;
  std::size_t at = 0;

  bool AtEnd() const { return at >= bytes.size(); }
  std::string Next() {
    while (at < bytes.size() && bytes[at] == ' ') ++at;
    std::string field;
    if (at < bytes.size() && bytes[at] == '"') {
      const std::size_t close = std::min(bytes.find('"', at + 1), bytes.size());
      field = bytes.substr(at + 1, close - at - 1);
      at = std::min(close + 1, bytes.size());
      if (close < bytes.size()) at = std::min(bytes.find_first_of(",\r\n", at), bytes.size());
    } else {
      const std::size_t end = std::min(bytes.find_first_of(",\r\n", at), bytes.size());
      field = bytes.substr(at, end - at);
      at = end;
    }
    TakeEnd();
    return field;
  }
  // The rest of the line the reading stands in, then its line end.
  std::string Line() {
    const std::size_t end = std::min(bytes.find_first_of("\r\n", at), bytes.size());
    std::string line(bytes.substr(at, end - at));
    at = end;
    TakeEnd();
    return line;
  }

 private:
  void TakeEnd() {
    if (at >= bytes.size()) return;
    const char end = bytes[at++];
    if (end == '\r' && at < bytes.size() && bytes[at] == '\n') ++at;
  }
};

// ---- The record cipher ----
// out(e) = k(e) xor e xor in(e) for the positions e = 1 .. n (n at most 255),
// where the key stream k is the key's first character, then the key, then
// the plaintext: k(1) = key(1), k(e) = key(e - 1) for 2 <= e <= L + 1, and
// k(e) = plain(e - L - 1) after that (L the key's length). An empty key is
// the key "\0".
inline std::string Cipher(std::string_view key, std::string_view in, bool deciphering) {
  const std::string k = key.empty() ? std::string(1, '\0') : std::string(key);
  const std::size_t length = k.size();
  std::string out(in.size(), '\0');
  const std::string_view plain = deciphering ? std::string_view(out) : in;
  for (std::size_t e = 1; e <= in.size(); ++e) {
    const unsigned char stream = static_cast<unsigned char>(e == 1            ? k[0]
                                                            : e <= length + 1 ? k[e - 2]
                                                                              : plain[e - length - 2]);
    out[e - 1] = static_cast<char>(stream ^ static_cast<unsigned char>(e) ^ static_cast<unsigned char>(in[e - 1]));
  }
  return out;
}
inline std::string Encipher(std::string_view key, std::string_view plain) { return Cipher(key, plain, false); }
inline std::string Decipher(std::string_view key, std::string_view cipher) { return Cipher(key, cipher, true); }

// ---- Key files ----
// record* where record = ciphertext 255 255; 255 bytes pair from the left,
// so 255 255 always ends a record and a 255 before any other byte is data.
// A file that ends inside a record gives that record as far as it goes,
// less a lone 255 at the very end (half of its terminator).
struct KeyFileModel {
  std::vector<std::string> records;   // ciphertexts
  std::vector<long long> positions;   // of each record's first byte, from 1
  bool truncated = false;             // the last record has no terminator
  bool endsInHalfTerminator = false;  // the file ends in an unpaired 255
};

inline KeyFileModel FrameKeyFile(std::string_view bytes) {
  KeyFileModel model;
  std::string record;
  bool open = false;
  long long start = 1;
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char byte = static_cast<unsigned char>(bytes[i]);
    if (byte == kFF && i + 1 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) == kFF) {
      model.records.push_back(record);
      model.positions.push_back(start);
      record.clear();
      open = false;
      i += 2;
      start = static_cast<long long>(i) + 1;
    } else if (byte == kFF && i + 1 == bytes.size()) {
      open = true;
      model.endsInHalfTerminator = true;
      ++i;
    } else {
      record += static_cast<char>(byte);
      open = true;
      ++i;
    }
  }
  if (open) {
    model.records.push_back(record);
    model.positions.push_back(start);
    model.truncated = true;
  }
  return model;
}

// What the chain keeps of a record: all of it, or of one over 255 bytes its
// first 256, as much as the record after it can use as its key.
inline std::string KeptOfRecord(const std::string& ciphertext) { return ciphertext.substr(0, 256); }

// A ciphertext reads back as written only when it holds no 255 255 and does not end in 255.
inline bool FitsFraming(std::string_view ciphertext) {
  if (!ciphertext.empty() && static_cast<unsigned char>(ciphertext.back()) == kFF) return false;
  return ciphertext.find("\xFF\xFF") == std::string_view::npos;
}

// The plaintexts of a chain: record 1 under the site key, each later one
// under the stored record before it; "" for a record over 255 bytes.
inline std::vector<std::string> ChainPlaintexts(const std::vector<std::string>& ciphertexts,
                                                const std::string& siteKey) {
  std::vector<std::string> plaintexts;
  std::string key = siteKey;
  for (const std::string& ciphertext : ciphertexts) {
    plaintexts.push_back(ciphertext.size() > 255 ? "" : Decipher(key, ciphertext));
    key = ciphertext;
  }
  return plaintexts;
}

// ---- Questions ----
// A question record begins with its number (digits), a dash and a type code
// 1 to 5. The statistics count a record by the character after its first
// dash (without a dash, its first character), and a code other than 1 to 5
// nowhere.
inline int CountedType(std::string_view record) {
  const std::size_t dash = record.find('-');
  const std::size_t at = dash == std::string_view::npos ? 0 : dash + 1;
  if (at >= record.size() || record[at] < '1' || record[at] > '5') return 0;
  return record[at] - '0';
}
// A record that begins with a number and a dash, as every question record
// does; what no right site key fails to give in a first record.
inline bool IsNumbered(std::string_view record) {
  std::size_t digits = 0;
  while (digits < record.size() && record[digits] >= '0' && record[digits] <= '9') ++digits;
  return digits > 0 && digits < record.size() && record[digits] == '-';
}

inline bool IsQuestion(std::string_view record) {
  std::size_t digits = 0;
  while (digits < record.size() && record[digits] >= '0' && record[digits] <= '9') ++digits;
  return digits > 0 && digits + 1 < record.size() && record[digits] == '-' && record[digits + 1] >= '1' &&
         record[digits + 1] <= '5';
}

// ---- Stamped log lines ----
// The date in columns 1 on, the time from the start of the next 14-column
// print zone, the text from the start of the zone after that (each zone step
// at least one blank).
inline std::string StampedLine(const std::string& date, const std::string& time, const std::string& text) {
  std::string line;
  for (const std::string* part : {&date, &time}) {
    line += *part;
    line.append(14 - line.size() % 14, ' ');
  }
  return line + text;
}

// ---- Code page 437 ----
// The glyph of every byte, sixteen a row, as UTF-8; byte 0 shows as a blank.
inline const char* const kCp437Rows[16] = {
    " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼", "►◄↕‼¶§▬↨↑↓→←∟↔▲▼",  " !\"#$%&'()*+,-./", "0123456789:;<=>?",
    "@ABCDEFGHIJKLMNO", "PQRSTUVWXYZ[\\]^_", "`abcdefghijklmno",  "pqrstuvwxyz{|}~⌂",
    "ÇüéâäàåçêëèïîìÄÅ", "ÉæÆôöòûùÿÖÜ¢£¥₧ƒ",  "áíóúñÑªº¿⌐¬½¼¡«»",  "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐",
    "└┴┬├─┼╞╟╚╔╩╦╠═╬╧", "╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀",  "αßΓπΣσµτΦΘΩδ∞φε∩",  "≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0",
};

// The UTF-8 of each byte's glyph, taken from the rows above.
inline const std::vector<std::string>& Cp437Glyphs() {
  static const std::vector<std::string> glyphs = [] {
    std::vector<std::string> table;
    for (const char* row : kCp437Rows) {
      for (std::string_view rest(row); !rest.empty();) {
        std::size_t length = 1;
        while (length < rest.size() && (static_cast<unsigned char>(rest[length]) & 0xC0) == 0x80) ++length;
        table.emplace_back(rest.substr(0, length));
        rest.remove_prefix(length);
      }
    }
    return table;
  }();
  return glyphs;
}

// A text from outside as every output shows it: each byte's glyph, and a
// text of more than 80 characters cut to 79 and "…".
inline std::string ShownAsGlyphs(const std::string& bytes) {
  constexpr std::size_t kLimit = 80;
  const std::size_t kept = bytes.size() > kLimit ? kLimit - 1 : bytes.size();
  std::string shown;
  for (std::size_t i = 0; i < kept; ++i) shown += Cp437Glyphs()[static_cast<unsigned char>(bytes[i])];
  return bytes.size() > kLimit ? shown + "…" : shown;
}

}  // namespace mrak::fuzz
