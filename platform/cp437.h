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

// How many characters of a text from a file or the game directory are shown
// in the night report, in messages and in lists before it is cut.
constexpr std::size_t kShownLength = 80;

// A text from a file or from the game directory (a player's name, a line of
// Database.Cfg, a file name) as the outputs show it: each byte as its code
// page 437 glyph in UTF-8 (a control byte as its picture, byte 0 as a blank),
// so no byte of a file reaches a terminal, a log reader or a mail raw; one of
// more than `limit` characters is cut to limit - 1 and "…".
std::string Shown(const std::string& bytes, std::size_t limit = kShownLength);

// A line about to be written to the report, standard error or standard
// output, made safe: its valid UTF-8 left as it is, every control character
// (C0, DEL, C1) and every byte that is not part of valid UTF-8 shown as its
// code page 437 glyph. Every line that leaves the programs passes here.
std::string SafeLine(const std::string& line);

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
