#include "rounds/countdown.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/failure.h"
#include "platform/channels.h"
#include "platform/game_directory.h"
#include "platform/report.h"
#include "platform/testing.h"
#include "tests/support/file_contents.h"
#include "tests/support/game_dir.h"
#include "tests/support/snapshots.h"

namespace mrak {
namespace {

using testing::FieldLine;
using testing::FillScreen;
using testing::Filler;
using testing::GameDirTest;
using testing::RowSlice;

const std::string kSiteKey = "Test-Site-Key";

std::string Header(const std::string& days) { return FieldLine({"Ann", "", "3", "40", "5", "6", days}); }

const std::string kPlayerLines =
    "\"Bob\",\"x,y\",\"3\",\"45\",\"6\",\"7\",\"8\"\r\n"
    "Carol , 1,2,3,4,5,6\r\n";

// The pass over a database after an overview that read its line.
DatabasePass Pass(const std::string& dbNumber) {
  return ProcessDatabase(dbNumber, kSiteKey, ReadDatabaseConfig(dbNumber, ConfigReading::LookOnly));
}

// The heading on row 6 and the status line on row 18, as every pass ends.
void ExpectStatusLinesCleared() {
  EXPECT_EQ(RowSlice(6, 30, 59), std::string(30, ' '));
  EXPECT_EQ(RowSlice(18, 17, 69), std::string(53, ' '));
}

class CountdownTest : public GameDirTest {
 protected:
  void SetUp() override {
    GameDirTest::SetUp();
    FillScreen();
  }

  // Runs the pass and gives the screens shown at its pauses.
  std::vector<testing::Snapshot> PassShowingPauses(const std::string& dbNumber) {
    const std::string text = testing::SnapshotsTakenDuring([&] { Pass(dbNumber); });
    std::vector<std::string> other;
    std::string problem;
    const std::vector<testing::Snapshot> screens = testing::ParseSnapshots(text, &other, &problem);
    EXPECT_EQ(problem, "");
    EXPECT_TRUE(other.empty());
    return screens;
  }
};

TEST_F(CountdownTest, CountdownStoresTheLoweredDayCount) {
  struct Case {
    std::string dbNumber;
    std::string days;
    std::string lowered;
  };
  // A count below 1 is a round that could never end: it is shown and left as
  // it stands rather than counted further down.
  const std::vector<Case> cases = {
      {"3", "30", "29"},      {"3", "0", "0"},  {"3", "-3", "-3"},      {"3", "2.5", "1.5"},
      {"3", "ERROR", "ERROR"}, {"3", " 2", "1"}, {" 10 ", "30", "29"}, {"3", "0.1", "0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("days \"" + c.days + "\"");
    const std::string n = c.dbNumber == "3" ? "3" : "10";
    const std::string playerFile = "GAME" + n + ".USR";
    WriteFile(playerFile, Header(c.days) + kPlayerLines);
    FillScreen();
    const double before = FakeClockElapsed();

    const auto screens = PassShowingPauses(c.dbNumber);

    const std::string status = "Processing DB #" + n + "      Days Remaining in Round :" + c.lowered;
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].rows.at(17), Filler(16) + status + Filler(80 - 16 - static_cast<int>(status.size())));
    EXPECT_GE(FakeClockElapsed() - before, 1.0);
    EXPECT_EQ(ReadFile(playerFile), Header(c.lowered) + kPlayerLines);
    EXPECT_EQ(Entries(), std::vector<std::string>{playerFile});
    ExpectStatusLinesCleared();
    EXPECT_EQ(RowSlice(6, 29, 29) + RowSlice(6, 60, 60) + RowSlice(18, 16, 16) + RowSlice(18, 70, 70), "####");
    std::remove(PathOf(playerFile).c_str());
  }
}

TEST_F(CountdownTest, CountdownCopiesEveryPlayerLineAsItIs) {
  struct Case {
    std::string name;
    std::string after;      // the lines after the header
    std::string rewritten;  // as they stand afterwards
    char spinner;           // at (3, 65)
  };
  const std::vector<Case> cases = {
      {"header only", "", "", '#'},
      {"one line", "\"Bob\",\"1\",\"2\",\"3\",\"4\",\"5\",\"6\"\r\n", "\"Bob\",\"1\",\"2\",\"3\",\"4\",\"5\",\"6\"\r\n", '/'},
      {"an empty line among them", "a,1\r\n\r\nb,2\r\n", "a,1\r\n\r\nb,2\r\n", '\\'},
      {"a last line without CR LF", "a,1\r\nb,2", "a,1\r\nb,2\r\n", '-'},
      {"bytes of every kind", std::string("x\0\x1a\xff\"y", 6) + "\r\n", std::string("x\0\x1a\xff\"y", 6) + "\r\n", '/'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetCursor(3, 65);
    WriteLine("#");
    WriteFile("GAME3.USR", Header("30") + c.after);

    Pass("3");

    EXPECT_EQ(ReadFile("GAME3.USR"), Header("29") + c.rewritten);
    EXPECT_EQ(ScreenCell(3, 65).character, static_cast<unsigned char>(c.spinner));
    EXPECT_FALSE(Exists("GAME3.US1"));
  }
}

TEST_F(CountdownTest, RewriteKeepsThePlayerFilesSpelling) {
  WriteFile("game3.usr", Header("12") + kPlayerLines);
  Pass("3");
  EXPECT_EQ(Entries(), std::vector<std::string>{"game3.usr"});
  EXPECT_EQ(ReadFile("game3.usr"), Header("11") + kPlayerLines);
}

TEST_F(CountdownTest, LastDayLogsTheRecycleAndStartsANewRound) {
  const std::string earlier = "an earlier line\r\n";
  WriteFile("GAME3.LOG", earlier);
  WriteFile("GAME3.KEY", "the finished round's questions");
  WriteFile("GAME3.USR", Header("1") + kPlayerLines);
  WriteFile("Database.Cfg", "3,10,2,R,30\r\n");

  const auto screens = PassShowingPauses("3");

  ASSERT_GE(screens.size(), 1u);
  const std::string status = "Processing DB #3      Days Remaining in Round :0";
  EXPECT_EQ(screens[0].rows.at(17).substr(16, status.size() + 1), status + "#");
  // Date, time and message in print zones, at the moment after the pause.
  EXPECT_EQ(ReadFile("GAME3.LOG"),
            earlier + "12-22-2026    02:00:01      *** Game Recycled By Maint. Program ***\r\n");
  // Bob (45) beats Ann's header and Carol (3); the round gets its 30 days.
  EXPECT_EQ(ReadFile("GAME3.USR"), FieldLine({"Bob", "x,y", "3", "45", "6", "7", "30"}));
  // The new game ran: with no question database it only removed the old game.
  EXPECT_FALSE(Exists("GAME3.KEY"));
  EXPECT_FALSE(Exists("GAME3.US1"));
  EXPECT_FALSE(Exists("GAME3.USS"));
  ExpectStatusLinesCleared();
  // Every channel is closed: channel 1 can be opened again.
  EXPECT_NO_THROW(OpenFile("GAME3.USR", FileMode::Input, 1));
}

// A power cut after a round's end took effect can leave its note, and the
// log at its new size with NULs where the recycle line was.
TEST_F(CountdownTest, AStoppedRecycleRemovesTheNulsAPowerCutLeftThenLogsItsLine) {
  const std::string earlier = "an earlier line\r\n";
  WriteFile("GAME3.USR", Header("30") + kPlayerLines);
  WriteFile("GAME3.LOG", earlier + std::string(69, '\0'));
  WriteFile("GAME3.LOG.MRAK-NEXT", std::to_string(IdentifyFile("GAME3.USR")->inode) + " 12-22-2026 02:00:01\r\n");
  StartReport();
  ::testing::internal::CaptureStderr();
  CompleteStoppedRecycles();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "m-rak: GAME3.LOG ended in 69 NUL bytes, left where a power cut kept its recycle line from the disk; they "
            "were removed before the line was logged\n");
  EXPECT_EQ(ReadFile("GAME3.LOG"), earlier + "12-22-2026    02:00:01      *** Game Recycled By Maint. Program ***\r\n");
  EXPECT_FALSE(Exists("GAME3.LOG.MRAK-NEXT"));
}

TEST_F(CountdownTest, MissingPlayerFileGetsANewGameAndNoPlayerFile) {
  WriteFile("GAME3.KEY", "an old game");
  WriteFile("Database.Cfg", "3,10,2,R,30\r\n");
  const auto screens = PassShowingPauses("3");

  for (const auto& screen : screens) EXPECT_EQ(screen.rows.at(17).find("Processing DB #"), std::string::npos);
  EXPECT_FALSE(Exists("GAME3.KEY"));
  EXPECT_FALSE(Exists("GAME3.USR"));
  EXPECT_FALSE(Exists("GAME3.LOG"));
  ExpectStatusLinesCleared();
}

TEST_F(CountdownTest, PlayerFileWithoutRoundHeaderIsLeftAsItIs) {
  struct Case {
    std::string name;
    std::string file;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"an empty line", "\r\n"},
      {"three fields", "\"a\",\"b\",\"1\"\r\n"},
      {"six fields over two lines", "\"a\",\"b\"\r\n\"c\",\"d\",\"e\",\"1\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(PathOf("M-RAK.ERR").c_str());
    WriteFile("GAME3.USR", c.file);
    FillScreen();
    const double before = FakeClockElapsed();

    std::vector<testing::Snapshot> screens;
    ASSERT_NO_THROW(screens = PassShowingPauses("3"));

    EXPECT_EQ(ReadFile("GAME3.USR"), c.file);
    ASSERT_EQ(screens.size(), 1u);
    const std::string status = "No round header in GAME3.USR - file left as it is";
    EXPECT_EQ(screens[0].rows.at(17), Filler(16) + status + Filler(80 - 16 - static_cast<int>(status.size())));
    EXPECT_GE(FakeClockElapsed() - before, 1.0);
    EXPECT_EQ(ReadFile("M-RAK.ERR"),
              "** Maintenance found no round header in GAME3.USR - file left as it is **\r\n");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"GAME3.USR", "M-RAK.ERR"}));
    ExpectStatusLinesCleared();
    EXPECT_NO_THROW(OpenFile("GAME3.USR", FileMode::Input, 1));
    CloseAllFiles();
  }
}

// Whichever file operation of a countdown fails, the player file is either
// the old one or the complete new one, and no copy is left behind; a failure
// that the pass cannot step around ends it with the FileFailure.
TEST_F(CountdownTest, FailedRewriteLeavesThePlayerFileWhole) {
  const std::string before = Header("30") + kPlayerLines;
  const std::string after = Header("29") + kPlayerLines;
  WriteFile("GAME3.USR", before);
  ResetFileOperationCount();
  StartFileTrace();
  Pass("3");
  StopFileTrace();
  const long long operations = FileOperationCount();
  ASSERT_EQ(ReadFile("GAME3.USR"), after);
  // The rename that puts the new file in place (the game directory's sync and
  // the night report's look at Database.Cfg follow it).
  long long rename = 0;
  for (const TracedFileOperation& operation : FileTrace()) {
    if (operation.kind == FileOperationKind::Rename) rename = operation.number;
  }
  ASSERT_GT(rename, 0);

  for (int error : {ENOSPC, EIO}) {
    for (long long k = 1; k <= operations; ++k) {
      SCOPED_TRACE("operation " + std::to_string(k) + " fails with errno " + std::to_string(error));
      WriteFile("GAME3.USR", before);
      ResetFileOperationCount();
      InjectFileFault(k, error);
      bool failed = false;
      try {
        Pass("3");
      } catch (const FileFailure&) {
        failed = true;
      }
      ClearFileFault();
      CloseAllFiles();

      const std::string now = ReadFile("GAME3.USR");
      if (failed) {
        if (k <= rename) {
          EXPECT_TRUE(testing::ContentIsOneOf("GAME3.USR", now, {{"its old content", before}}));
        } else {
          EXPECT_TRUE(testing::ContentIsOneOf("GAME3.USR", now, {{"its new content", after}}));
        }
      } else {
        EXPECT_TRUE(
            testing::ContentIsOneOf("GAME3.USR", now, {{"its old content", before}, {"its new content", after}}));
      }
      if (k == rename) {
        EXPECT_TRUE(failed);
      }
      for (const std::string& entry : Entries()) EXPECT_NE(entry, "GAME3.US1");
      for (const std::string& entry : Entries()) {
        if (entry != "GAME3.USR") std::remove(PathOf(entry).c_str());
      }
    }
  }
}

}  // namespace
}  // namespace mrak
