#include "platform/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace mrak {
namespace {

// The code page 437 glyph of every byte. Byte 0 shows as a blank; 1 to 31 and
// 127 show their pictures, so no byte of a file reaches a terminal as a control.
constexpr char32_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 0x00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 0x08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 0x10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 0x18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 0x20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 0x28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 0x30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 0x38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 0x40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 0x48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 0x50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 0x58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 0x60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 0x68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 0x70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 0x78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 0x88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 0x98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 0xA8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 0xB8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 0xC8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 0xD8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // 0xE8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // 0xF8
};

void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Every character with a code page 437 form and its byte, by code point: the
// glyphs of bytes 1 to 255, and the ASCII controls as their own bytes.
using ByteOfCharacter = std::pair<char32_t, unsigned char>;
constexpr std::size_t kFormCount = 255 + 33;

const std::array<ByteOfCharacter, kFormCount>& FormsByCharacter() {
  static const std::array<ByteOfCharacter, kFormCount> forms = [] {
    std::array<ByteOfCharacter, kFormCount> table{};
    std::size_t n = 0;
    for (int byte = 1; byte < 256; ++byte) table[n++] = {kCp437[byte], static_cast<unsigned char>(byte)};
    for (int control = 0; control < 32; ++control) {
      table[n++] = {static_cast<char32_t>(control), static_cast<unsigned char>(control)};
    }
    table[n++] = {0x7F, 0x7F};
    std::sort(table.begin(), table.end());
    return table;
  }();
  return forms;
}

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The code point of the UTF-8 sequence at text[at], and its length in
// `length`; 0 for a sequence that is not UTF-8 (an overlong form, a
// surrogate, beyond U+10FFFF, a missing or stray continuation byte).
std::size_t DecodeUtf8(const std::string& text, std::size_t at, char32_t& code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const std::size_t left = text.size() - at;
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;  // the range of the second byte, narrower after some lead bytes
  unsigned char high = 0xBF;
  if (lead < 0x80) {
    code = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
  } else {
    return 0;
  }
  if (left < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if (!IsContinuation(byte(i))) return 0;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  return length;
}

}  // namespace

char32_t Cp437Glyph(unsigned char byte) { return kCp437[byte]; }

std::string Cp437ToUtf8(unsigned char byte) {
  std::string out;
  AppendUtf8(out, kCp437[byte]);
  return out;
}

std::string Shown(const std::string& bytes, std::size_t limit) {
  if (bytes.size() <= limit) return Cp437ToUtf8(bytes);
  return Cp437ToUtf8(bytes.substr(0, limit > 0 ? limit - 1 : 0)) + "\u2026";
}

std::string SafeLine(const std::string& line) {
  std::string out;
  out.reserve(line.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
  const std::size_t n = line.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char b = bytes[i];
    // The length of a valid UTF-8 sequence at i (no overlong form, no
    // surrogate, nothing past U+10FFFF), or 0.
    std::size_t length = 0;
    char32_t code = 0;
    if (b < 0x80) {
      length = 1;
      code = b;
    } else if (b >= 0xC2 && b <= 0xF4) {
      const std::size_t need = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      code = b & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
      std::size_t k = 1;
      for (; k < need && i + k < n && (bytes[i + k] & 0xC0) == 0x80; ++k) code = (code << 6) | (bytes[i + k] & 0x3F);
      const bool whole = k == need && !(need == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) &&
                         !(need == 4 && (code < 0x10000 || code > 0x10FFFF));
      if (whole) length = need;
    }
    const bool control = code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F);
    if (length == 0 || control) {
      // Not shown as it stands: each of its bytes as its glyph.
      const std::size_t end = length == 0 ? i + 1 : i + length;
      for (; i < end; ++i) AppendUtf8(out, kCp437[bytes[i]]);
      continue;
    }
    out.append(line, i, length);
    i += length;
  }
  return out;
}

std::string Cp437ToUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char byte : text) AppendUtf8(out, kCp437[byte]);
  return out;
}

Utf8ToCp437Result Utf8ToCp437(const std::string& utf8) {
  const auto& forms = FormsByCharacter();
  Utf8ToCp437Result result;
  result.bytes.reserve(utf8.size());
  std::size_t at = 0;
  for (std::size_t position = 1; at < utf8.size(); ++position) {
    char32_t code = 0;
    const std::size_t length = DecodeUtf8(utf8, at, code);
    if (length == 0) {
      result.failedAt = position;
      result.invalid = true;
      return result;
    }
    const auto form = std::lower_bound(forms.begin(), forms.end(), ByteOfCharacter{code, 0});
    if (form == forms.end() || form->first != code) {
      result.failedAt = position;
      result.character = code;
      return result;
    }
    result.bytes += static_cast<char>(form->second);
    at += length;
  }
  return result;
}

}  // namespace mrak
