/*
 * Exercises the in-memory screen model, its translation from code page 437 to UTF-8 and the
 * snapshot output. Screen tests write through the cursor and colour calls, then read single cells
 * or whole rows back. Snapshot tests send the output to a temporary file and compare its entire
 * content with text assembled by SnapshotOf. The console is shared global state, so the fixture
 * resets it around each test, while the translation tests need no screen and run without the
 * fixture.
 */
#include "platform/console.h"

#include <iconv.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/testing.h"
#include "tests/support/game_dir.h"

namespace mrak {
namespace {

using ::mrak::testing::Row;

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetConsole(); }
  // The output is stopped before the stream is closed, because stopping can still write a final
  // snapshot into it. A test that has already stopped the output itself is passed over by the
  // check for None.
  void TearDown() override {
    if (CurrentConsoleOutput() != ConsoleOutput::None) StopConsoleOutput();
    if (stream_ != nullptr) std::fclose(stream_);
    ResetConsole();
  }

  // Presents the model as snapshots into a temporary file.
  void StartSnapshots() {
    stream_ = std::tmpfile();
    // A failed ASSERT leaves only this helper, not the calling test, so stream_ can still be null
    // when TearDown runs.
    ASSERT_NE(stream_, nullptr);
    StartConsoleOutput(ConsoleOutput::Snapshots, stream_);
  }

  // Gives everything written so far and may be called repeatedly in one test. The flush brings
  // buffered output into the file before it is read from the start; the final seek puts the
  // position back at the end, so that the next snapshot is appended and the stream may switch from
  // reading to writing.
  std::string Written() const {
    std::fflush(stream_);
    std::rewind(stream_);
    std::string text;
    char buffer[4096];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof(buffer), stream_)) > 0) text.append(buffer, count);
    std::fseek(stream_, 0, SEEK_END);
    return text;
  }

  std::FILE* stream_ = nullptr;
};

// Builds text from byte codes, since a zero byte in a plain literal would end the string early.
// Codes above 127 keep their bit pattern even where char is signed.
std::string Bytes(std::initializer_list<int> codes) {
  std::string text;
  for (int code : codes) text += static_cast<char>(code);
  return text;
}

// The snapshot of a screen whose rows are given from row 1; the rest blank.
std::string SnapshotOf(const std::vector<std::string>& rows) {
  std::string text;
  for (int row = 0; row < kScreenRows; ++row) {
    if (row < static_cast<int>(rows.size())) text += rows[row];
    text += '\n';
  }
  // A form feed on a line of its own closes each snapshot, so consecutive snapshots can be
  // compared by joining their texts.
  return text + "\f\n";
}

TEST_F(ConsoleTest, ColoursStayWithTheCellsTheyWereWrittenIn) {
  struct Case {
    int foreground, background;
    int cellForeground, cellBackground;
    bool blink;
  };
  // A foreground of 16 or more means blinking, with 16 taken off for the cell: 31 is stored as 15
  // with blink set, 23 as 7. The current foreground still reads back as the full 31.
  const std::vector<Case> cases = {
      {31, 4, 15, 4, true},   // blinking bright white on red
      {14, 4, 14, 4, false},  // yellow on red, not blinking
      {16, 0, 0, 0, true},    // blinking black
      {7, 0, 7, 0, false},
      {12, 1, 12, 1, false},
      {23, 7, 7, 7, true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SetColor(cases[i].foreground, cases[i].background);
    EXPECT_EQ(CurrentForeground(), cases[i].foreground);
    EXPECT_EQ(CurrentBackground(), cases[i].background);
    SetCursor(static_cast<int>(i) + 1, 10);
    WriteLine("AB");
  }
  // Every later SetColor left the earlier cells as they were written.
  for (size_t i = 0; i < cases.size(); ++i) {
    for (int column : {10, 11}) {
      Cell cell = ScreenCell(static_cast<int>(i) + 1, column);
      SCOPED_TRACE("SetColor(" + std::to_string(cases[i].foreground) + ", " + std::to_string(cases[i].background) +
                   ") column " + std::to_string(column));
      EXPECT_EQ(cell.foreground, cases[i].cellForeground);
      EXPECT_EQ(cell.background, cases[i].cellBackground);
      EXPECT_EQ(cell.blink, cases[i].blink);
    }
    // The cell before the text keeps the colours of the start.
    EXPECT_EQ(ScreenCell(static_cast<int>(i) + 1, 9).background, 0);
    EXPECT_FALSE(ScreenCell(static_cast<int>(i) + 1, 9).blink);
  }
}

TEST_F(ConsoleTest, ClearScreenFillsEveryCellInTheCurrentColours) {
  struct Case {
    int foreground, background;
  };
  // The leftover text is written in the colours of the previous round, so a clear that kept old
  // cells or old colours would show up.
  for (Case c : std::vector<Case>{{0, 0}, {14, 1}, {7, 4}}) {
    SetCursor(12, 30);
    WriteLine("left over");
    SetColor(c.foreground, c.background);
    ClearScreen();
    SCOPED_TRACE(std::to_string(c.foreground) + " on " + std::to_string(c.background));
    EXPECT_EQ(CursorRow(), 1);
    EXPECT_EQ(CursorColumn(), 1);
    EXPECT_TRUE(ScreenIsBlank());
    for (int row = 1; row <= kScreenRows; ++row) {
      for (int column = 1; column <= kScreenColumns; ++column) {
        Cell cell = ScreenCell(row, column);
        ASSERT_EQ(cell.character, ' ');
        ASSERT_EQ(cell.background, c.background) << row << "," << column;
        ASSERT_EQ(cell.foreground, c.foreground) << row << "," << column;
      }
    }
  }
}

TEST_F(ConsoleTest, WriteLineMovesTheCursorToTheNextRow) {
  SetCursor(3, 65);
  WriteLine("/");
  EXPECT_EQ(CursorRow(), 4);
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(ScreenCell(3, 65).character, '/');
  WriteLine("next");
  EXPECT_EQ(Row(4), "next");
  EXPECT_EQ(CursorRow(), 5);
}

TEST_F(ConsoleTest, TextOffTheScreenIsDroppedAndNothingScrolls) {
  SetCursor(1, 1);
  WriteLine("top");
  SetCursor(5, 78);
  WriteLine("ABCDE");
  // Columns 78 to 80 take "ABC"; index 77 of the row text is column 78.
  EXPECT_EQ(ScreenRowText(5).substr(77), "ABC");
  EXPECT_EQ(Row(6), "") << "no wrap onto the next row";

  SetCursor(25, 1);
  WriteLine("bottom");
  EXPECT_EQ(Row(25), "bottom");
  EXPECT_EQ(CursorRow(), 26);
  WriteLine("below the screen");
  WriteLine("further below");
  EXPECT_EQ(Row(1), "top") << "the screen must not scroll";
  EXPECT_EQ(Row(25), "bottom");

  // Writing on row 0 shows nothing but still moves the cursor on, to row 1, whose text must
  // survive.
  SetCursor(0, 1);
  WriteLine("above");
  SetCursor(8, -1);
  WriteLine("xyz");  // x and y fall left of column 1
  EXPECT_EQ(Row(8), "z");
  EXPECT_EQ(Row(1), "top");
}

TEST_F(ConsoleTest, BytesAreStoredAsTheyAre) {
  const std::string text = Bytes({0, 1, 13, 26, 27, 201, 205, 255, 10});
  SetCursor(2, 1);
  WriteLine(text);
  EXPECT_EQ(ScreenRowText(2).substr(0, text.size()), text);
  EXPECT_EQ(CursorRow(), 3) << "a line feed in the text is a character, not a new row";
}

TEST_F(ConsoleTest, ResetConsoleRestoresTheStartState) {
  SetColor(30, 5);
  SetCursor(10, 10);
  WriteLine("text");
  ResetConsole();
  EXPECT_TRUE(ScreenIsBlank());
  EXPECT_EQ(CurrentForeground(), 7);
  EXPECT_EQ(CurrentBackground(), 0);
  EXPECT_EQ(CursorRow(), 1);
  EXPECT_EQ(CursorColumn(), 1);
  Cell cell = ScreenCell(10, 10);
  EXPECT_EQ(cell.foreground, 7);
  EXPECT_EQ(cell.background, 0);
  EXPECT_FALSE(cell.blink);
}

TEST(Cp437Test, GlyphsOfTheFrameAndControlBytes) {
  struct Case {
    int byte;
    std::string glyph;
  };
  const std::vector<Case> cases = {
      {201, "╔"}, {205, "═"}, {187, "╗"}, {186, "║"}, {200, "╚"}, {188, "╝"},
      {176, "░"}, {177, "▒"}, {178, "▓"}, {1, "☺"},   {2, "☻"},   {27, "←"},
      {13, "♪"},  {10, "◙"},  {26, "→"},  {127, "⌂"}, {0, " "},   {255, "\u00A0"},
      {32, " "},  {65, "A"},  {126, "~"}, {128, "Ç"}, {225, "ß"}, {254, "■"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cp437ToUtf8(static_cast<unsigned char>(c.byte)), c.glyph) << "byte " << c.byte;
  }
  EXPECT_EQ(Cp437ToUtf8(Bytes({201, 205, 187, 'A', 27})), "╔═╗A←");
}

// The UTF-8 bytes of one code point, decoded; 0 when they are not exactly one.
char32_t DecodeOne(const std::string& text) {
  // Without the cast a signed char would be negative above 127, and the comparison with 0x80 would
  // go wrong.
  auto b = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  if (text.size() == 1 && b(0) < 0x80) return b(0);
  // Two bytes carry 5 and 6 bits: C2 A0 gives (2 << 6) | 32 = 160, the no-break space shown for
  // byte 255.
  if (text.size() == 2 && (b(0) & 0xE0) == 0xC0 && (b(1) & 0xC0) == 0x80) {
    return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  }
  if (text.size() == 3 && (b(0) & 0xF0) == 0xE0 && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80) {
    return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  }
  return 0;
}

TEST(Cp437Test, NoByteBecomesATerminalControl) {
  std::set<char32_t> seen;
  for (int byte = 0; byte < 256; ++byte) {
    std::string glyph = Cp437ToUtf8(static_cast<unsigned char>(byte));
    for (unsigned char out : glyph) {
      ASSERT_GE(out, 32) << "byte " << byte;
      ASSERT_NE(out, 127) << "byte " << byte;
    }
    char32_t code = DecodeOne(glyph);
    ASSERT_NE(code, 0u) << "byte " << byte << " is not one UTF-8 character";
    EXPECT_EQ(code, Cp437Glyph(static_cast<unsigned char>(byte))) << "byte " << byte;
    // C1 controls (128 to 159) would act on a terminal as well.
    EXPECT_FALSE(code >= 0x80 && code < 0xA0) << "byte " << byte;
    // Byte 0 is left out because it shares the blank with byte 32; the other 255 glyphs must all
    // differ.
    if (byte != 0) {
      EXPECT_TRUE(seen.insert(code).second) << "byte " << byte << " shares its glyph";
    }
  }
}

TEST(Cp437Test, UpperHalfAgreesWithTheSystemCodePageTable) {
  iconv_t converter = iconv_open("UTF-8", "IBM437");
  if (converter == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "the C library has no code page 437 table";
  // Only the upper half is compared, as system tables map the bytes below 32 to control codes, not
  // to glyphs.
  for (int byte = 128; byte < 256; ++byte) {
    char in = static_cast<char>(byte);
    char out[8] = {};
    char* inPointer = &in;
    char* outPointer = out;
    size_t inLeft = 1;
    size_t outLeft = sizeof(out);
    ASSERT_NE(iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft), static_cast<size_t>(-1)) << byte;
    // iconv moves outPointer past what it wrote, so the range from out to outPointer is exactly
    // the converted character.
    EXPECT_EQ(Cp437ToUtf8(static_cast<unsigned char>(byte)), std::string(out, outPointer)) << "byte " << byte;
  }
  iconv_close(converter);
}

TEST_F(ConsoleTest, SnapshotShowsTheRowsAsUtf8WithoutTrailingBlanks) {
  StartSnapshots();
  SetColor(14, 4);
  SetCursor(2, 3);
  WriteLine(Bytes({201, 205, 205, 187}));
  SetCursor(3, 3);
  WriteLine(Bytes({186}) + "hi" + Bytes({186}) + "    ");
  SetCursor(5, 1);
  // The escape byte comes out as an arrow and zero bytes as blanks: the one before "x" stays, the
  // two after it are trimmed with the trailing blanks.
  WriteLine(Bytes({27}) + "[2J" + Bytes({0, 'x', 0, 0}));
  SetCursor(25, 80);
  WriteLine("z");
  TakeSnapshot();

  const std::string written = Written();
  std::vector<std::string> rows(kScreenRows);
  rows[1] = "  ╔══╗";
  rows[2] = "  ║hi║";
  rows[4] = "←[2J x";
  rows[24] = std::string(79, ' ') + "z";
  EXPECT_EQ(written, SnapshotOf(rows));
  EXPECT_EQ(written.find('\x1b'), std::string::npos);
}

TEST_F(ConsoleTest, SnapshotsAreTakenByTakeSnapshotAndAtTheEnd) {
  StartSnapshots();
  SetCursor(1, 1);
  WriteLine("first");
  PresentScreen(true);
  EXPECT_EQ(Written(), "") << "presenting writes no snapshot";
  TakeSnapshot();
  SetCursor(2, 1);
  WriteLine("second");
  StopConsoleOutput();
  EXPECT_EQ(CurrentConsoleOutput(), ConsoleOutput::None);
  // Stopping adds the second snapshot, which shows both rows, and leaves the stream open for
  // reading.
  EXPECT_EQ(Written(), SnapshotOf({"first"}) + SnapshotOf({"first", "second"}));
}

TEST_F(ConsoleTest, NoFinalSnapshotOfABlankScreen) {
  StartSnapshots();
  SetCursor(4, 4);
  WriteLine("gone");
  SetColor(7, 4);
  // Blankness depends on the characters alone, so a coloured background does not bring about a
  // final snapshot.
  ClearScreen();  // blank, though red
  StopConsoleOutput();
  EXPECT_EQ(Written(), "");
}

TEST_F(ConsoleTest, DelayTakesASnapshotAsItBegins) {
  UseFakeClock(testing::NightlyStart());
  StartSnapshots();
  SetCursor(1, 1);
  WriteLine("before the pause");
  Delay(3);
  WriteLine("after the pause");
  // Read before the output stops, so the later line, written after Delay took its snapshot, is not
  // in the file.
  EXPECT_EQ(Written(), SnapshotOf({"before the pause"}));
  EXPECT_GE(FakeClockElapsed(), 3.0);
  // The fixture resets the console but not the clock, so the fake one must be removed here or it
  // would carry over into later tests.
  UseRealClock();
}

TEST_F(ConsoleTest, ReportToUserPrintsAtOnceWithoutATerminal) {
  // The report must reach stderr at once, both with no output running and with snapshots on. The
  // second capture spans the stop, where a message that had been held back would appear.
  for (bool snapshots : {false, true}) {
    if (snapshots) StartSnapshots();
    ::testing::internal::CaptureStderr();
    ReportToUser("GAME3.KEY: No space left on device");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "GAME3.KEY: No space left on device\n");
    ::testing::internal::CaptureStderr();
    if (snapshots) StopConsoleOutput();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "nothing held back to print at the end";
  }
}

}  // namespace
}  // namespace mrak
