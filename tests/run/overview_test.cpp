/*
 * Draws the configuration table on the emulated screen and compares it cell by cell with what
 * Database.Cfg and the question files call for. Each test writes those files, calls
 * ShowConfigOverview with the current database's number as text, then reads back the screen, the
 * cursor, the fake clock or M-RAK.ERR. Database n stands in row n + 7. The screen is filled
 * beforehand, so a blank the table drew differs from a cell it never touched. Screen and clock
 * carry over from one draw to the next within a test.
 */
#include "run/overview.h"

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/testing.h"
#include "tests/support/game_dir.h"

namespace mrak {
namespace {

using testing::Filler;
using testing::FillScreen;
using testing::GameDirTest;
using testing::RowSlice;

// Expected in M-RAK.ERR for a database whose line cannot be used.
const std::string kFormatLine = "Incorrect Data Format for Database.Cfg file - See Docs! **\r\n";
// Expected once for each attempt to read the absent file, so its count tells how often the file
// was tried.
const std::string kMissingLine = "** Maintenance tried to open Database.Cfg file does not exist! See Docs! **\r\n";

// Columns 17 to 64 of a table row, from pieces already as wide as their
// columns: number 2, questions per round 3, per day 3, mode 2, days 3.
std::string Layout(const std::string& number, const std::string& perRound, const std::string& perDay,
                   const std::string& mode, const std::string& days) {
  // The widths add up to 48: the number falls in columns 18 and 19, questions per round in 26 to
  // 28, per day in 37 to 39, the mode in 49 and 50, and the days in 62 to 64. A piece of another
  // width would shift everything after it.
  return " " + number + std::string(6, ' ') + perRound + std::string(8, ' ') + perDay + std::string(9, ' ') + mode +
         std::string(11, ' ') + days;
}

class OverviewTest : public GameDirTest {
 protected:
  void SetUp() override {
    GameDirTest::SetUp();
    // Must come before any drawing, since it would cover the table.
    FillScreen();
  }

  // The contents are mere placeholders; rows still come out sound with them.
  void WriteQuestionFiles(int n) {
    WriteFile("QUES" + std::to_string(n) + ".DAT", "questions");
    WriteFile("QUES" + std::to_string(n) + ".KEY", "enciphered");
  }

  // Databases 1, 2 and 10 sound (2 with a four-digit round), 3 with a line
  // ending in a comma, 4 configured without question files, 5 to 9 unconfigured.
  void WriteMixedInstallation() {
    WriteFile("Database.Cfg", "1,25,5,R,30\r\n2,1234,12,S,7\r\n3,25,5,R,\r\n4,20,4,S,10\r\n10,40,8,S,14\r\n");
    // Database 4 is left out on purpose: its line is complete, so only the absent files can make
    // its row say "No DB".
    for (int n : {1, 2, 3, 10}) WriteQuestionFiles(n);
  }
};

TEST_F(OverviewTest, TableRowsAreLaidOutToTheColumn) {
  WriteMixedInstallation();
  ShowConfigOverview("3");

  // The slice takes one column more on each side; the filler still there proves the title covers
  // columns 30 to 54 and no more.
  EXPECT_EQ(RowSlice(6, 29, 55), "#Reading Database.Cfg File#");
  EXPECT_EQ(RowSlice(7, 16, 69), "#DB #  Q's/Round  Q's/Day  Random/Straight Days/Cycle#");

  const std::string none3 = "   ";
  struct Expected {
    int row;
    std::string fromColumn17;
  };
  // Row 9 cuts 1234 to "123" to keep its column width. A status word takes columns 65 to 69,
  // leaving 11 of filler up to column 80; a sound row leaves 16.
  const std::vector<Expected> rows = {
      {8, Layout("1 ", "25 ", "5  ", "R ", "30 ") + Filler(16)},
      {9, Layout("2 ", "123", "12 ", "S ", "7  ") + Filler(16)},
      {10, Layout("3 ", none3, none3, "  ", none3) + "ERROR" + Filler(11)},
      {11, Layout("4 ", none3, none3, "  ", none3) + "No DB" + Filler(11)},
      {12, Layout("5 ", none3, none3, "  ", none3) + "No DB" + Filler(11)},
      {16, Layout("9 ", none3, none3, "  ", none3) + "No DB" + Filler(11)},
      {17, Layout("10", "40 ", "8  ", "S ", "14 ") + Filler(16)},
  };
  for (const Expected& e : rows) {
    SCOPED_TRACE("row " + std::to_string(e.row));
    EXPECT_EQ(ScreenRowText(e.row), Filler(16) + e.fromColumn17);
  }
  EXPECT_EQ(ScreenRowText(18), Filler(kScreenColumns));
  // One report in all, from database 3; rows that say "No DB" write none.
  EXPECT_EQ(ReadFile("M-RAK.ERR"), kFormatLine);
}

TEST_F(OverviewTest, ColoursSpinnerCursorAndPause) {
  WriteMixedInstallation();
  // The clock starts at zero, so the time read at the end is the overview's own.
  ASSERT_EQ(FakeClockElapsed(), 0);
  ShowConfigOverview("3");

  for (int column = 30; column <= 54; ++column) {
    EXPECT_TRUE(ScreenCell(6, column).blink) << column;
    EXPECT_EQ(ScreenCell(6, column).foreground, 15) << column;
    EXPECT_EQ(ScreenCell(6, column).background, 4) << column;
  }
  for (int row = 7; row <= 17; ++row) {
    // The header ends at 68, sound rows at 64, rows with a status at 69.
    const int lastColumn = row == 7 ? 68 : (row <= 9 || row == 17 ? 64 : 69);
    for (int column = 17; column <= lastColumn; ++column) {
      const Cell cell = ScreenCell(row, column);
      // Streamed: GCC 12 gives a false -Wrestrict warning for `"(" + std::string` inlined here.
      SCOPED_TRACE(::testing::Message() << "(" << row << ", " << column << ")");
      // Row 10 is database 3, the current one: bright white and blinking where the others are
      // steady yellow. An assertion stops at the first wrong cell instead of reporting hundreds.
      ASSERT_EQ(cell.blink, row == 10);
      ASSERT_EQ(cell.foreground, row == 10 ? 15 : 14);
      ASSERT_EQ(cell.background, 4);
    }
  }

  const Cell spinner = ScreenCell(3, 65);
  EXPECT_EQ(spinner.character, '|');
  EXPECT_EQ(spinner.foreground, 14);
  EXPECT_EQ(spinner.background, 4);
  EXPECT_FALSE(spinner.blink);
  // The spinner may touch one cell only; its neighbours are still filler.
  EXPECT_EQ(RowSlice(3, 64, 66), "#|#");

  EXPECT_EQ(CursorRow(), 18);
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(CurrentForeground(), 14);
  EXPECT_EQ(CurrentBackground(), 4);

  // At least the three seconds of the pause, with less than one more for the rest of the drawing.
  EXPECT_GE(FakeClockElapsed(), 3.0);
  EXPECT_LT(FakeClockElapsed(), 4.0);
}

TEST_F(OverviewTest, OnlyTheCurrentDatabaseBlinks) {
  WriteMixedInstallation();
  struct Case {
    std::string dbNumber;
    int blinkingRow;  // 0: none
  };
  // The text is matched by its numeric value, so "3.0" marks row 10 as "3" does. Numbers outside 1
  // to 10 mark no row, not even the header in row 7, where 0 would fall.
  const std::vector<Case> cases = {
      {"1", 8}, {"3", 10}, {"3.0", 10}, {"8", 15}, {"10", 17}, {"0", 0}, {"11", 0}, {"-3", 0}, {"abc", 0}, {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("DbNumber \"" + c.dbNumber + "\"");
    // Clears the blinking row of the previous case, which shares this screen.
    ResetConsole();
    ShowConfigOverview(c.dbNumber);
    for (int row = 8; row <= 17; ++row) {
      // Column 17 is the blank before the number and column 26 starts the questions per round, so
      // both padding and values must blink.
      EXPECT_EQ(ScreenCell(row, 17).blink, row == c.blinkingRow) << "row " << row;
      EXPECT_EQ(ScreenCell(row, 26).blink, row == c.blinkingRow) << "row " << row;
    }
    // The spinner after the blinking row, and whatever follows the table, are yellow again.
    EXPECT_FALSE(ScreenCell(3, 65).blink);
    EXPECT_EQ(CurrentForeground(), 14);
  }
}

TEST_F(OverviewTest, MissingConfigurationShowsErrorOnEveryRowAndLogsEachRead) {
  // With question files for all ten, no row can fall back to "No DB" and each must show the
  // configuration's failure.
  for (int n = 1; n <= 10; ++n) WriteQuestionFiles(n);
  ShowConfigOverview("5");
  for (int n = 1; n <= 10; ++n) {
    const std::string number = n < 10 ? std::to_string(n) + " " : "10";
    EXPECT_EQ(RowSlice(n + 7, 17, 80), Layout(number, "   ", "   ", "  ", "   ") + "ERROR" + Filler(11))
        << "database " << n;
  }
  std::string tenReports;
  // Ten equal lines, one per row: a failed read is not remembered for the next database.
  for (int n = 1; n <= 10; ++n) tenReports += kMissingLine;
  EXPECT_EQ(ReadFile("M-RAK.ERR"), tenReports);
}

TEST_F(OverviewTest, RedrawReadsTheConfigurationAfresh) {
  WriteMixedInstallation();
  ShowConfigOverview("1");
  // Database 2 loses its line but keeps its question files, which makes it "ERROR" and not "No
  // DB".
  WriteFile("Database.Cfg", "1,50,10,S,7\r\n");
  ShowConfigOverview("2");
  EXPECT_EQ(RowSlice(8, 17, 80), Layout("1 ", "50 ", "10 ", "S ", "7  ") + Filler(16));
  EXPECT_EQ(RowSlice(9, 17, 80), Layout("2 ", "   ", "   ", "  ", "   ") + "ERROR" + Filler(11));
  // The screen is not reset between the two draws, so the second one itself must take the blinking
  // off row 8.
  EXPECT_FALSE(ScreenCell(8, 17).blink);
  EXPECT_TRUE(ScreenCell(9, 17).blink);
  // Two draws, each with its pause of three seconds.
  EXPECT_GE(FakeClockElapsed(), 6.0);
}

}  // namespace
}  // namespace mrak
