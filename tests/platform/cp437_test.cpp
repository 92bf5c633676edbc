#include "platform/cp437.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mrak {
namespace {

// The code page's chart, written here rather than taken from the code or the
// C library: the glyph of every byte, 16 a row (byte 0 shows as a blank, 255
// is the no-break space).
const char* const kChart[16] = {
    " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼",  // 0x00
    "►◄↕‼¶§▬↨↑↓→←∟↔▲▼",  // 0x10
    " !\"#$%&'()*+,-./",  // 0x20
    "0123456789:;<=>?",  // 0x30
    "@ABCDEFGHIJKLMNO",  // 0x40
    "PQRSTUVWXYZ[\\]^_",  // 0x50
    "`abcdefghijklmno",  // 0x60
    "pqrstuvwxyz{|}~⌂",  // 0x70
    "ÇüéâäàåçêëèïîìÄÅ",  // 0x80
    "ÉæÆôöòûùÿÖÜ¢£¥₧ƒ",  // 0x90
    "áíóúñÑªº¿⌐¬½¼¡«»",  // 0xA0
    "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐",  // 0xB0
    "└┴┬├─┼╞╟╚╔╩╦╠═╬╧",  // 0xC0
    "╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀",  // 0xD0
    "αßΓπΣσµτΦΘΩδ∞φε∩",  // 0xE0
    "≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0",  // 0xF0
};

// A UTF-8 text cut into its characters.
std::vector<std::string> Characters(const std::string& utf8) {
  // A byte of the form 10xxxxxx continues a character; other bytes begin one. For é, C3 A9, the C3
  // opens a new string and the A9 joins it. The text must not begin with a continuation byte, as
  // back() would then be called on an empty vector.
  std::vector<std::string> characters;
  for (const char c : utf8) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) characters.emplace_back();
    characters.back() += c;
  }
  return characters;
}

TEST(Cp437ToUtf8, EveryByteShowsItsGlyphOfTheChart) {
  for (int row = 0; row < 16; ++row) {
    const std::vector<std::string> glyphs = Characters(kChart[row]);
    // A row of the wrong length ends the test here, before glyphs[column] could reach past the
    // vector.
    ASSERT_EQ(glyphs.size(), 16u) << "row " << row;
    for (int column = 0; column < 16; ++column) {
      // Row 8, column 2 is byte 130, which the chart shows as é.
      const int byte = row * 16 + column;
      EXPECT_EQ(Cp437ToUtf8(static_cast<unsigned char>(byte)), glyphs[column]) << "byte " << byte;
    }
  }
}

TEST(Utf8ToCp437, EveryGlyphOfTheTableGivesItsByteBack) {
  // Starts at 1 because bytes 0 and 32 share the blank, so byte 0 cannot come back as itself.
  for (int byte = 1; byte < 256; ++byte) {
    const Utf8ToCp437Result back = Utf8ToCp437(Cp437ToUtf8(static_cast<unsigned char>(byte)));
    // Positions count from 1, which leaves 0 to mean that the whole text was converted.
    EXPECT_EQ(back.failedAt, 0u) << "byte " << byte;
    EXPECT_EQ(back.bytes, std::string(1, static_cast<char>(byte))) << "byte " << byte;
  }
  // Byte 0 shows as a blank, and a blank is byte 32.
  EXPECT_EQ(Utf8ToCp437(Cp437ToUtf8(static_cast<unsigned char>(0))).bytes, " ");
}

TEST(Utf8ToCp437, TextsOfBothHalvesAndTheControls) {
  struct Case {
    std::string utf8;
    std::string bytes;
  };
  // Some literals are split because a hex escape swallows the hex digits after it: an e directly
  // behind \x82 would become part of the escape. The last case gives its length, 12, since the nul
  // inside would otherwise end the text after seven characters.
  const std::vector<Case> cases = {
      {"", ""},
      {"Plain ASCII 0-9 ~", "Plain ASCII 0-9 ~"},
      {"Crème brûlée",
       "Cr\x8Ame br\x96l\x82"
       "e"},
      {"Zürich, Ñuñoa, Málaga", "Z\x81rich, \xA5u\xA4oa, M\xA0laga"},
      {"╔═╗║╚╝░▒▓█", "\xC9\xCD\xBB\xBA\xC8\xBC\xB0\xB1\xB2\xDB"},
      {"½°±²µπΣ∞√≈£¥ß", "\xAB\xF8\xF1\xFD\xE6\xE3\xE4\xEC\xFB\xF7\x9C\x9D\xE1"},
      {"☺☻♥♦♣♠•◘○◙♂♀♪♫☼", "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F"},
      {"►◄↕‼¶§▬↨↑↓→←∟↔▲▼⌂", "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1A\x1B\x1C\x1D\x1E\x1F\x7F"},
      {"no-break\u00A0space", "no-break\xFFspace"},
      // The ASCII controls stand for their own bytes.
      {std::string("tab\tnul\0del\x7F", 12), std::string("tab\x09nul\x00"
                                                         "del\x7F",
                                                         12)},
  };
  for (const Case& c : cases) {
    const Utf8ToCp437Result result = Utf8ToCp437(c.utf8);
    EXPECT_EQ(result.failedAt, 0u) << c.utf8;
    EXPECT_EQ(result.bytes, c.bytes) << c.utf8;
  }
}

TEST(Utf8ToCp437, FirstCharacterThatCannotBeConvertedIsNamedByItsPosition) {
  struct Case {
    const char* situation;
    std::string utf8;
    std::size_t failedAt;
    bool invalid;
    char32_t character;
    std::string bytesBefore;
  };
  // failedAt counts characters, not bytes: é takes two bytes, yet the euro sign after it is at 2.
  // Conversion stops at the first failure, so the later quote in that text goes unreported.
  const std::vector<Case> cases = {
      {"a typographic quote", "It\u2019s", 3, false, 0x2019, "It"},
      {"a euro sign after an accent", "\u00E9\u20AC and more \u2019", 2, false, 0x20AC, "\x82"},
      {"a character beyond the first plane", "a\U0001F600", 2, false, 0x1F600, "a"},
      {"a C1 control", "x\u0085", 2, false, 0x85, "x"},
      {"a stray continuation byte", "ab\x80", 3, true, 0, "ab"},
      {"a sequence cut short at the end", "\u00E9\xC3", 2, true, 0, "\x82"},
      {"a sequence cut short inside", "\xC3(x", 1, true, 0, ""},
      {"an overlong slash", "\xC0\xAF", 1, true, 0, ""},
      {"an overlong three-byte form", "\xE0\x80\xAF", 1, true, 0, ""},
      {"a surrogate", "\xED\xA0\x80", 1, true, 0, ""},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", 1, true, 0, ""},
      {"a byte no UTF-8 sequence begins with", "ok\xFF", 3, true, 0, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.situation);
    const Utf8ToCp437Result result = Utf8ToCp437(c.utf8);
    EXPECT_EQ(result.failedAt, c.failedAt);
    EXPECT_EQ(result.invalid, c.invalid);
    // Invalid UTF-8 yields no character to compare; the 0 in those rows is filler.
    if (!c.invalid) {
      EXPECT_EQ(result.character, c.character);
    }
    EXPECT_EQ(result.bytes, c.bytesBefore);
  }
}

// A text is shown whole up to 80 characters; a longer one is cut to 79 and
// "…", so that the cut shows.
TEST(Shown, TextsUpTo80CharactersAreShownWholeLongerOnesCut) {
  struct Case {
    std::size_t length;
    std::size_t kept;  // the characters shown before a "…", or all
    bool cut;
  };
  const std::vector<Case> cases = {{0, 0, false}, {1, 1, false}, {79, 79, false}, {80, 80, false},
                                   {81, 79, true}, {200, 79, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string text(c.length, '\x82');  // é, two bytes in UTF-8
    std::string shown;
    for (std::size_t i = 0; i < c.kept; ++i) shown += "\u00E9";
    if (c.cut) shown += "\u2026";
    EXPECT_EQ(Shown(text), shown);
  }
}

}  // namespace
}  // namespace mrak
