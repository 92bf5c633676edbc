// Code page 437, the character set of every text of the game, and UTF-8, the
// character set of the terminals and editors it is shown and written in.
#pragma once

#include <cstddef>
#include <string>

namespace mrak {

// The code page 437 glyph of a byte as UTF-8 (control bytes too: 1 is a smiling
// face, 27 a left arrow), so no byte of a file ever reaches a terminal as a control.
// Byte 0 shows as a blank.
char32_t Cp437Glyph(unsigned char byte);  // the same glyph as a code point
std::string Cp437ToUtf8(unsigned char byte);
std::string Cp437ToUtf8(const std::string& text);

// UTF-8 text as code page 437 bytes. Every glyph of the table stands for its
// byte (the pictures of 1 to 31 and 127 included; a blank is 32, never 0), and
// the ASCII controls U+0000 to U+001F and U+007F stand for their own bytes too.
struct Utf8ToCp437Result {
  std::string bytes;  // the bytes of the characters before the first failure
  std::size_t failedAt =
      0;  // 0 when every character converted; else the position, in characters from 1, of the first that did not
  bool invalid = false;    // there the text is not UTF-8 (else: a character without a code page 437 form)
  char32_t character = 0;  // the character without a code page 437 form
};
Utf8ToCp437Result Utf8ToCp437(const std::string& utf8);

}  // namespace mrak
