/*
 * Drives the night in the test's own process and reads the result from the emulated screen, the
 * fake clock, the game directory and the list of started commands. The drawing tests check cells
 * and the cursor directly; the others pass a command line to RunMaintenance and check its exit
 * status. Since a finished night leaves the screen blank, what it showed on the way is caught from
 * inside, by a command runner that reads cells or by snapshots.
 */
#include "run/run.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/testing.h"
#include "tests/support/game_dir.h"
#include "tests/support/snapshots.h"

namespace mrak {
namespace {

using testing::Row;
using testing::RowSlice;

class RunTest : public testing::GameDirTest {
 protected:
  void SetUp() override {
    GameDirTest::SetUp();
    // RunMaintenance stops with kExitUsage when no site key is set, so each test starts with one,
    // and the test of that refusal overwrites it.
    WriteFile("m-rak.ini", "SiteKey=night-key\r\n");
  }
};

void ExpectFrameCell(int row, int column, unsigned char character, int background) {
  const Cell cell = ScreenCell(row, column);
  EXPECT_EQ(cell.character, character) << row << "," << column;
  EXPECT_EQ(cell.foreground, 14) << row << "," << column;
  EXPECT_EQ(cell.background, background) << row << "," << column;
}

TEST_F(RunTest, TitleFrameAndLines) {
  ShowTitle();
  // 201, 187, 200 and 188 are the corners, 205 the level edges and 186 the upright ones; the
  // columns between the corners run from 16 to 69.
  ExpectFrameCell(2, 15, 201, 4);
  ExpectFrameCell(2, 70, 187, 4);
  ExpectFrameCell(21, 15, 200, 4);
  ExpectFrameCell(21, 70, 188, 4);
  for (int column = 16; column <= 69; ++column) {
    ExpectFrameCell(2, column, 205, 4);
    ExpectFrameCell(21, column, 205, 4);
  }
  for (int row = 3; row <= 20; ++row) {
    ExpectFrameCell(row, 15, 186, 4);
    ExpectFrameCell(row, 70, 186, 4);
    // Column 68 lies inside the frame and to the right of the title texts, so a blank on
    // background 4 there shows that the box is filled, not only outlined.
    ExpectFrameCell(row, 68, ' ', 4);
  }
  // Outside the frame the cleared screen stays grey on black.
  EXPECT_EQ(ScreenCell(1, 1).background, 0);
  EXPECT_EQ(ScreenCell(22, 15).background, 0);
  EXPECT_EQ(ScreenCell(10, 71).background, 0);

  EXPECT_EQ(RowSlice(3, 25, 36), "THE MINDRAKE");
  EXPECT_EQ(RowSlice(4, 34, 52), "Maintenance Program");
  EXPECT_EQ(RowSlice(5, 37, 49), "Version 0.995");
  EXPECT_EQ(ScreenCell(3, 25).foreground, 14);
  EXPECT_EQ(ScreenCell(3, 25).background, 4);
}

TEST_F(RunTest, DrawBoxLeavesCursorBelowAndYellowInEffect) {
  // The inner width 54 and height 18 are counted from the corner at row 2, column 15, so the far
  // corner is at row 2 + 18 + 1 = 21 and column 15 + 54 + 1 = 70. The cursor goes to the row after
  // it.
  DrawBox(54, 18, 2, 15, 4);
  EXPECT_EQ(CursorRow(), 22);
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(CurrentForeground(), 14);
  EXPECT_EQ(CurrentBackground(), 4);
}

TEST_F(RunTest, DrawBoxBlueBackgrounds) {
  // Background 1 clears the whole screen to black first; 0 draws blue over
  // what the screen holds.
  SetColor(7, 2);
  ClearScreen();
  DrawBox(4, 2, 5, 5, 1);
  EXPECT_EQ(ScreenCell(1, 1).background, 0);
  EXPECT_EQ(ScreenCell(5, 5).background, 1);
  EXPECT_EQ(ScreenCell(6, 6).background, 1);

  SetColor(7, 2);
  ClearScreen();
  DrawBox(4, 2, 5, 5, 0);
  EXPECT_EQ(ScreenCell(1, 1).background, 2);
  EXPECT_EQ(ScreenCell(5, 5).background, 1);
  EXPECT_EQ(ScreenCell(8, 10).character, 188);
}

TEST_F(RunTest, EmptyCommandLineShowsMessageAndTouchesNothing) {
  for (const auto& arguments : std::vector<std::vector<std::string>>{{}, {""}, {"", ""}}) {
    ResetConsole();
    EXPECT_EQ(RunMaintenance(arguments), kExitUsage);
    EXPECT_EQ(Row(1), "Invalid Command Line Parameters - Need .CFG file on Command Line");
    EXPECT_EQ(Row(3), "");  // no title
  }
  EXPECT_EQ(Entries(), std::vector<std::string>{"m-rak.ini"});
  EXPECT_TRUE(commands.empty());
}

TEST_F(RunTest, MissingSiteKeyStopsBeforeTheTitle) {
  const std::vector<std::string> inis = {"", "; no key here\r\nOther=1\r\n", "SiteKey=\r\n"};
  for (const auto& ini : inis) {
    WriteFile("m-rak.ini", ini);
    ResetConsole();
    EXPECT_EQ(RunMaintenance({"GAME.CFG"}), kExitUsage) << ini;
    EXPECT_EQ(Row(3), "");
  }
  // The last way to have no key is to have no file; the empty directory afterwards shows that the
  // refused run does not create one.
  std::filesystem::remove(PathOf("m-rak.ini"));
  EXPECT_EQ(RunMaintenance({"GAME.CFG"}), kExitUsage);
  EXPECT_TRUE(Entries().empty());
  EXPECT_TRUE(commands.empty());
}

TEST_F(RunTest, NightEndsWithCompletionPauseBulletinAndClearing) {
  std::string completionRow;
  int completionColumn = 0;
  std::vector<Cell> completionCells;  // columns 32 to 52 of row 19
  double startedAt = -1;
  std::vector<std::string> herald;
  SetCommandRunner([&](const std::string& program, const std::vector<std::string>& arguments) {
    EXPECT_EQ(program, "M-Herald");
    herald = arguments;
    startedAt = FakeClockElapsed();
    completionRow = Row(19);
    // find counts from 0 and columns from 1. If the text is missing, npos becomes -1 and the
    // column 0, which the check against 32 then reports.
    completionColumn = static_cast<int>(completionRow.find("Maintenance Complete!")) + 1;
    for (int column = 32; column <= 52; ++column) completionCells.push_back(ScreenCell(19, column));
    return 0;
  });

  WriteFile("Database.Cfg", "");  // no database is set up
  // A shell would join the double space and act on the $( ) and the semicolon, so their arrival
  // unchanged shows that the arguments reach the runner as they were given.
  const std::vector<std::string> arguments = {"game.cfg", "Two  Words", "$(x);y"};
  EXPECT_EQ(RunMaintenance(arguments), kExitComplete);

  EXPECT_EQ(herald, arguments);
  EXPECT_EQ(completionColumn, 32);
  // Written in the colours the last pass left, yellow on red as every pass
  // leaves them; the grey on black of the bulletin program comes only after.
  ASSERT_EQ(completionCells.size(), 21u);
  for (std::size_t i = 0; i < completionCells.size(); ++i) {
    SCOPED_TRACE("column " + std::to_string(32 + i));
    EXPECT_EQ(completionCells[i].foreground, 14);
    EXPECT_EQ(completionCells[i].background, 4);
    EXPECT_FALSE(completionCells[i].blink);
  }
  // An empty game directory: ten overviews of three seconds each, no database
  // has anything to pause for, then five seconds before the bulletin program.
  EXPECT_GE(startedAt, 35.0);
  EXPECT_LT(startedAt, 35.5);
  EXPECT_TRUE(ScreenIsBlank());
  EXPECT_EQ(CurrentForeground(), 7);
  EXPECT_EQ(CurrentBackground(), 0);
}

TEST_F(RunTest, PassesRunInOrderEachOverviewFirst) {
  // Every database has a round running, so every pass pauses on its overview
  // and then on its status line; the snapshots taken at the pauses show the order.
  for (int n = 1; n <= kDatabaseCount; ++n) {
    // The seventh field holds the days left. At 30 the round only counts down to 29, so no
    // database needs a new game.
    WriteFile("GAME" + std::to_string(n) + ".USR", "\"a\",\"b\",\"c\",\"d\",\"e\",\"f\",\"30\"\r\n");
  }
  WriteFile("Database.Cfg", "");  // no database has question files
  int status = -1;
  const std::string text = testing::SnapshotsTakenDuring([&] { status = RunMaintenance({"GAME.CFG"}); });
  EXPECT_EQ(status, kExitComplete);
  std::vector<std::string> other;
  std::string problem;
  const std::vector<testing::Snapshot> snapshots = testing::ParseSnapshots(text, &other, &problem);
  EXPECT_EQ(problem, "");

  std::vector<std::string> seen;
  for (const testing::Snapshot& snapshot : snapshots) {
    std::string screen;
    for (const std::string& row : snapshot.rows) screen += row + "\n";
    const std::size_t line = screen.find("Processing DB #");
    // The text before the number is 15 characters long, so "Processing DB #10 " gives the two
    // characters up to the next blank, and "pass 10". This is tested first, so a screen that also
    // showed the overview would count as the pass.
    if (line != std::string::npos) {
      seen.push_back("pass " + screen.substr(line + 15, screen.find(' ', line + 15) - line - 15));
    } else if (screen.find("Reading Database.Cfg File") != std::string::npos) {
      seen.push_back("overview");
    } else if (screen.find("Maintenance Complete!") != std::string::npos) {
      seen.push_back("complete");
    }
  }
  std::vector<std::string> expected;
  for (int n = 1; n <= kDatabaseCount; ++n) {
    expected.push_back("overview");
    expected.push_back("pass " + std::to_string(n));
  }
  expected.push_back("complete");
  EXPECT_EQ(seen, expected);
  for (int n = 1; n <= kDatabaseCount; ++n) {
    EXPECT_EQ(ReadFile("GAME" + std::to_string(n) + ".USR"), "\"a\",\"b\",\"c\",\"d\",\"e\",\"f\",\"29\"\r\n");
  }
}

}  // namespace
}  // namespace mrak
