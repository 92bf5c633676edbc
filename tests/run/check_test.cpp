// m-rak --check: what tonight's run would do, database by database, and the
// problems it would report, told without writing, creating or deleting a
// file, without pausing and without the bulletin program.
#include "run/check.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing.h"
#include "run/run.h"
#include "tests/support/game_dir.h"
#include "tests/support/key_files.h"
#include "tests/support/night_checks.h"

namespace mrak {
namespace {

using testing::Files;

// The clean night of three databases, with a bulletin program, and a fifth
// database that has its data file but no key file (a night would leave an
// empty QUES5.KEY).
Files Installation() {
  Files files = testing::ThreeDatabaseNight();
  files["QUES5.DAT"] = "a database without its key file";
  // The first line has to name an interpreter that exists: --check looks at it, and a script
  // without one would be reported as a problem, so the clean case would no longer end with an
  // empty stderr.
  files["M-Herald"] = "#!/bin/sh\n";
  return files;
}

// Every entry's bytes and modification time.
std::map<std::string, std::pair<std::string, long long>> StateOf(const std::string& dir) {
  // Maps each file name to its bytes and its time in nanoseconds. The time catches a file
  // rewritten with the same bytes, and a name missing from or new in the map shows a deletion or a
  // creation.
  std::map<std::string, std::pair<std::string, long long>> state;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    state[entry.path().filename().string()] = {
        testing::ReadFileAt(entry.path().string()),
        static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec};
  }
  return state;
}

// Run does the whole check and keeps its status and both outputs for the test to judge; that
// nothing was changed, started or waited for is asserted in Run itself, so every test that calls
// it covers this too.
class Check : public testing::GameDirTest {
 protected:
  void Run(const Files& files, const std::function<void()>& prepare = {}) {
    Install(files);
    ::chmod(PathOf("M-Herald").c_str(), 0755);
    if (prepare) prepare();
    // Taken after the files are installed and made executable, so that only what CheckInstallation
    // does can make a difference.
    const auto before = StateOf(dir());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    status = CheckInstallation({"GAME.CFG"});
    errors = ::testing::internal::GetCapturedStderr();
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(StateOf(dir()) == before) << "a file was written, created or deleted";
    EXPECT_TRUE(commands.empty()) << "the bulletin program was started";
    EXPECT_EQ(FakeClockElapsed(), 0) << "a pause was made";
  }

  // Each Run overwrites these three, so a test with several cases has to judge one before it runs
  // the next.
  int status = -1;
  std::string out;
  std::string errors;
};

TEST_F(Check, SaysWhatTonightsRunWouldDoAndChangesNothing) {
  Run(Installation());
  EXPECT_EQ(status, kExitComplete) << errors;
  EXPECT_EQ(errors, "");
  // The winner the night's ranking would pick.
  const std::vector<std::string> header = {"Player 2", "city", "x", "86"};
  std::string expected =
      "db 1: counts the round down to 4 days\n"
      "db 2: ends the round: winner \"" + header[0] + "\" (" + header[3] +
      "), a new round of 21 days, and a game of 3 questions picked at random from 6\n"
      "db 3: builds a first game: a game of all 6 questions\n";
  // Database 5 is among these: its lone QUES5.DAT does not make it a database to work on.
  for (int n = 4; n <= 10; ++n) expected += "db " + std::to_string(n) + ": No DB\n";
  expected += "M-Herald: " + dir() + "/M-Herald\n";
  // The whole output is compared, so an extra line or another order of the databases fails as
  // well.
  EXPECT_EQ(out, expected);

  // The night agrees with it.
  Install(Installation());
  ::testing::internal::CaptureStderr();
  // This run really changes the directory, so it comes after --check and starts from freshly
  // installed files.
  RunMaintenance({"GAME.CFG"});
  ::testing::internal::GetCapturedStderr();
  const std::vector<std::string> newHeader = testing::ReadHeaderFields("GAME2.USR");
  // Stops the test here if the header is short, since fields 0 (the winner's name) and 3 (the
  // points, 86) are read next.
  ASSERT_EQ(newHeader.size(), 7u);
  EXPECT_EQ(newHeader[0], header[0]);
  EXPECT_EQ(newHeader[3], header[3]);
}

TEST_F(Check, EveryProblemItCanSeeIsReportedWithStatusThree) {
  struct Case {
    const char* situation;
    std::function<void(Files&)> damage;
    std::string problem;  // the start of the stderr line
    std::string line;     // the start of the database's line
  };
  // Each case does one damage and names the one problem it causes, along with the start of a
  // database's line, which shows that the other output is still given.
  const std::vector<Case> cases = {
      {"Database.Cfg missing", [](Files& f) { f.erase("Database.Cfg"); },
       "m-rak: Database.Cfg is missing or not a readable file", "db 3: builds a first game: no new game without"},
      {"a line judged ERROR", [](Files& f) { f["Database.Cfg"] = "1,3,1,R,30\r\n2,3,1\r\n3,10,2,S,14\r\n"; },
       "m-rak: db 2: its line \"2,3,1\" of Database.Cfg gives no selection mode",
       "db 2: ends the round: winner \"Player 2\" (86), a new round of 1 day, and no game (its configuration cannot "
       "be used), removing GAME2.KEY and GAME2.DAT"},
      {"questions per round that cannot be picked",
       [](Files& f) { f["Database.Cfg"] = "1,3,1,R,30\r\n2,ten,10,R,14\r\n3,10,2,S,14\r\n"; },
       "m-rak: db 2: its line \"2,ten,10,R,14\" of Database.Cfg asks for \"ten\" questions per round",
       "db 2: ends the round"},
      {"a player file without a round header", [](Files& f) { f["GAME1.USR"] = "\"only\",\"three\"\r\n"; },
       "m-rak: db 1: GAME1.USR has no round header", "db 1: leaves GAME1.USR as it is"},
      {"a question database under another site key",
       [](Files& f) { f["QUES3.KEY"] = testing::KeyFileBytes({"1-1One|T|F|1", "2-2Two|a=b"}, "another-key"); },
       "m-rak: db 3: QUES3.KEY does not read under the SiteKey of m-rak.ini", "db 3: builds a first game"},
      {"no bulletin program", [](Files& f) { f.erase("M-Herald"); },
       "m-rak: M-Herald was not found in the game directory or on PATH", "db 1: counts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.situation);
    // A fresh copy for each case, so that damages do not add up.
    Files files = Installation();
    c.damage(files);
    Run(files);
    EXPECT_EQ(status, kExitProblems);
    // With position 0, rfind can match only at the very start, so the problem has to open stderr.
    EXPECT_EQ(errors.rfind(c.problem, 0), 0u) << errors;
    // One newline means one problem: the damage is not told again for another database.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    // The newline put before both strings ties the match to the start of a line, and lets the
    // first line of the output match too.
    EXPECT_NE(("\n" + out).find("\n" + c.line), std::string::npos) << out;
  }
}

TEST_F(Check, WaitsForNoRunningNight) {
  // A night holds the directory.
  const int held = ::open(dir().c_str(), O_RDONLY | O_DIRECTORY);
  // A flock belongs to the open file description, so this one also stands against a separate open
  // of the directory in the same process. LOCK_NB makes the test fail at once instead of hanging
  // if the lock is taken.
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  Run(Installation());
  ::close(held);
  EXPECT_EQ(status, kExitLocked);
  // The run ends before it tells of any database.
  EXPECT_EQ(out, "");
  EXPECT_NE(errors.find("a maintenance run is working in this game directory"), std::string::npos) << errors;
}

TEST_F(Check, WithoutSettingsItEndsAsTheNightWould) {
  Files files = Installation();
  files.erase("m-rak.ini");
  Run(files);
  EXPECT_EQ(status, kExitUsage);
  EXPECT_EQ(out, "");
  EXPECT_NE(errors.find("m-rak.ini"), std::string::npos) << errors;
}

}  // namespace
}  // namespace mrak
