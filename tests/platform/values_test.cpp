/*
 * Pins down the exact text that numbers turn into and the number a text is read as, which bytes
 * count as blanks or letters, and the sequence the random generator yields. The larger groups walk
 * a table of inputs and print the input beside a mismatch, so a failing row names itself. A round
 * trip joins the two conversions: what NumberToText writes, TextToNumber must read back exactly.
 * The random generator keeps its state between calls, so the tests that draw from it seed it first
 * and do not depend on the order they run in.
 */
#include "platform/values.h"
#include "util/text.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mrak {
namespace {

struct NumberCase {
  double value;
  Precision precision;
  std::string text;
};

TEST(NumberToText, WritesSignOrBlankThenDigitsWithoutTrailingZeros) {
  const std::vector<NumberCase> cases = {
      // The forms every file and screen line relies on.
      {29, Precision::Single, " 29"},
      {0, Precision::Single, " 0"},
      {-1, Precision::Single, "-1"},
      {1.5, Precision::Single, " 1.5"},
      {0.5, Precision::Single, " .5"},
      {-0.5, Precision::Single, "-.5"},
      {-0.0, Precision::Single, " 0"},
      {100, Precision::Single, " 100"},
      {0.25, Precision::Double, " .25"},
      {-4, Precision::Double, "-4"},
      {29, Precision::Double, " 29"},
      // Single: 7 significant digits of the value rounded to single precision.
      {1234567, Precision::Single, " 1234567"},
      {12345678, Precision::Single, " 12345680"},
      {3.14159265358979, Precision::Single, " 3.141593"},
      {1.0 / 3.0, Precision::Single, " .3333333"},
      {2.0 / 3.0, Precision::Single, " .6666667"},
      {0.1, Precision::Single, " .1"},
      {0.1 + 0.2, Precision::Single, " .3"},
      {0.000123, Precision::Single, " .000123"},
      {1.0000015, Precision::Single, " 1.000002"},  // the single value lies above the halfway point
      {16777217, Precision::Single, " 16777220"},
      // Double: 16 significant digits.
      {1.0000015, Precision::Double, " 1.0000015"},
      {1.0 / 3.0, Precision::Double, " .3333333333333333"},
      {0.1 + 0.2, Precision::Double, " .3"},
      {123456789.5, Precision::Double, " 123456789.5"},
      {1234567890123456789.0, Precision::Double, " 1234567890123457000"},
      {-2.5, Precision::Double, "-2.5"},
      // No exponent form in either direction.
      {1e8, Precision::Single, " 100000000"},
      {-1e20, Precision::Double, "-100000000000000000000"},
      {1.5e-9, Precision::Double, " .0000000015"},
      {1e39, Precision::Single, " inf"},
      {-std::numeric_limits<double>::infinity(), Precision::Double, "-inf"},
  };
  for (const NumberCase& c : cases) {
    EXPECT_EQ(NumberToText(c.value, c.precision), c.text)
        << c.value << (c.precision == Precision::Single ? " single" : " double");
  }
  EXPECT_EQ(NumberToText(std::nan(""), Precision::Double), " nan");
}

TEST(NumberToText, DefaultsToSinglePrecision) {
  EXPECT_EQ(NumberToText(1.0 / 3.0), " .3333333");
}

TEST(NumberToText, ReadsBackThroughTextToNumber) {
  // These values need no more than 16 significant digits, so Double text loses nothing and exact
  // equality is fair. The positive ones come back with a leading blank, which TextToNumber has to
  // skip.
  for (double value : {29.0, -1.0, 0.5, 1.5, -3.25, 12345.678, 1e20, 1.5e-9, 987654321.125}) {
    EXPECT_EQ(TextToNumber(NumberToText(value, Precision::Double)), value) << value;
  }
}

struct ReadCase {
  std::string text;
  double value;
};

// Reading stops at the first character that cannot continue the number, so "1e5" gives 1 and "1,5"
// gives 1. Leading blanks are skipped but a tab is not, and a sign must touch its digits: "- 5"
// gives 0.
TEST(TextToNumber, ReadsTheLeadingNumberAndIgnoresTheRest) {
  const std::vector<ReadCase> cases = {
      {"12-", 12},     {" 7", 7},        {"abc", 0},        {"3.5x", 3.5},    {"", 0},
      {"30", 30},      {"-3", -3},       {"+4", 4},         {".5", 0.5},      {"-.25", -0.25},
      {"1.2.3", 1.2},  {"1e5", 1},       {"  -2.5 ", -2.5}, {"-", 0},         {".", 0},
      {"- 5", 0},      {"007", 7},       {"2.", 2},         {"ERROR", 0},     {" 2", 2},
      {"12 34", 12},   {"\t5", 0},       {"29\r\n", 29},    {"1,5", 1},       {"-0", 0},
  };
  for (const ReadCase& c : cases) {
    EXPECT_EQ(TextToNumber(c.text), c.value) << '"' << c.text << '"';
  }
  // Negative zero compares equal to 0, so the table above cannot tell them apart; only the sign
  // bit shows that "-0" yields a plain zero.
  EXPECT_FALSE(std::signbit(TextToNumber("-0")));
  EXPECT_FALSE(std::signbit(TextToNumber("-0.000")));
}

// 400 nines lie far above the largest double, about 1.8e308, and become infinity with the sign
// kept. A point, 400 zeros and a 1 lie below the smallest positive double and become 0.
TEST(TextToNumber, DigitsBeyondTheDoubleRange) {
  EXPECT_EQ(TextToNumber(std::string(400, '9')), std::numeric_limits<double>::infinity());
  EXPECT_EQ(TextToNumber("-" + std::string(400, '9')), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(TextToNumber("." + std::string(400, '0') + "1"), 0);
}

struct TrimCase {
  std::string text;
  std::string leading;
  std::string trailing;
  std::string both;
};

TEST(TrimBlanks, RemovesOnlyByte32) {
  const std::vector<TrimCase> cases = {
      {"", "", "", ""},
      {"   ", "", "", ""},
      {" 3 ", "3 ", " 3", "3"},
      {"  a b  ", "a b  ", "  a b", "a b"},
      {"\t x\t", "\t x\t", "\t x\t", "\t x\t"},  // a tab is not a blank
      {"10", "10", "10", "10"},
  };
  for (const TrimCase& c : cases) {
    EXPECT_EQ(TrimLeadingBlanks(c.text), c.leading) << '"' << c.text << '"';
    EXPECT_EQ(TrimTrailingBlanks(c.text), c.trailing) << '"' << c.text << '"';
    EXPECT_EQ(TrimBlanks(c.text), c.both) << '"' << c.text << '"';
  }
}

TEST(LetterCase, OnlyAsciiLettersChange) {
  EXPECT_EQ(ToUpperAscii("game3.usr"), "GAME3.USR");
  EXPECT_EQ(ToUpperAscii("m-rak.err"), "M-RAK.ERR");
  EXPECT_EQ(ToUpperAscii("Ques\x84\x94z"), "QUES\x84\x94Z");  // code page 437 letters stay
  EXPECT_TRUE(EqualsIgnoringCase("Database.cfg", "DATABASE.CFG"));
  EXPECT_TRUE(EqualsIgnoringCase("", ""));
  EXPECT_FALSE(EqualsIgnoringCase("GAME3.USR", "GAME3.US"));
  EXPECT_FALSE(EqualsIgnoringCase("GAME3.US1", "GAME3.USS"));
  EXPECT_FALSE(EqualsIgnoringCase("\x84", "\x8e"));
  // These two bytes, 0x40 and 0x60, differ by 0x20 just as an upper and lower case letter do, so a
  // comparison that merely ignored that bit would wrongly match them.
  EXPECT_FALSE(EqualsIgnoringCase("@", "`"));  // neighbours of the letters
}

TEST(RandomFraction, FollowsTheSequenceFromTheSeed) {
  SeedRandom(0);
  // Fixes the first fraction after seed 0: 12820163 / 16777216, about 0.764. A change to the
  // generator's constants or to its seeding shows up here even if the sequence stays repeatable.
  EXPECT_EQ(RandomFraction(), double(0xC39EC3) / (1 << 24));

  SeedRandom(7200.0);
  std::vector<double> first;
  for (int i = 0; i < 50; ++i) first.push_back(RandomFraction());
  // Seeding again with the same value must discard the state left by the first fifty draws.
  SeedRandom(7200.0);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(RandomFraction(), first[i]) << i;

  // A seed one clock tick later starts elsewhere.
  SeedRandom(7200.0 + 1 / 18.2);
  std::vector<double> other;
  for (int i = 0; i < 50; ++i) other.push_back(RandomFraction());
  EXPECT_NE(other, first);
}

// The generator must run through the whole 24-bit range before it repeats: 2^24 draws hit 2^24
// different fractions, and the next one is the first again.
TEST(RandomFraction, VisitsEveryFractionOncePerPeriod) {
  constexpr std::uint32_t kPeriod = 1u << 24;
  SeedRandom(12345.5);
  std::vector<bool> seen(kPeriod, false);
  const double start = RandomFraction();
  double r = start;
  std::uint32_t draws = 0;
  for (; draws < kPeriod; ++draws) {
    // Multiplying by a power of two is exact in a double, so a fraction on the 2^-24 grid gives a
    // whole number here and no rounding can hide one that is off it.
    const double scaled = r * kPeriod;
    // The range is checked before the cast, which keeps the index into seen within its bounds.
    if (r < 0 || r >= 1 || scaled != std::floor(scaled)) break;
    const auto state = static_cast<std::uint32_t>(scaled);
    if (seen[state]) break;
    seen[state] = true;
    r = RandomFraction();
  }
  // An early break leaves draws short of the period, so this one comparison covers all three ways
  // the loop can stop.
  EXPECT_EQ(draws, kPeriod) << "a fraction out of range, off the 2^-24 grid, or repeated (" << r << ")";
  EXPECT_EQ(r, start);
}

}  // namespace
}  // namespace mrak
