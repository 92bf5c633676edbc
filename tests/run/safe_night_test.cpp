// A night in a game directory that other hands reach into: another run
// holding it, links planted at the names of the run's working files, a
// missing Database.Cfg, a settings file in the wrong shape.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/testing.h"
#include "run/run.h"
#include "tests/support/night_checks.h"
#include "tests/support/game_dir.h"

namespace mrak {
namespace {

using testing::Files;

const std::vector<std::string> kArguments = {"GAME.CFG"};

// Database 1 counts a round down, 2 ends one with a random game, 3 ends one
// with a straight game, 4 has no player file and gets a random game.
Files Installation() {
  Files files;
  files["m-rak.ini"] = testing::kNightSettings;
  files["Database.Cfg"] = "1,10,5,R,30\r\n2,10,5,R,21\r\n3,100,5,S,20\r\n4,12,5,R,30\r\n";
  for (int n = 1; n <= 4; ++n) {
    const std::string db = std::to_string(n);
    files["QUES" + db + ".KEY"] = testing::QuestionDatabase(40, 80, 100 * n);
    files["QUES" + db + ".DAT"] = "questions' data " + db;
    files["GAME" + db + ".KEY"] = testing::QuestionDatabase(5, 60, 5000 + 100 * n);
    files["GAME" + db + ".DAT"] = "old game data " + db;
  }
  files["GAME1.USR"] = testing::PlayerFile("9", 20, 1);
  files["GAME2.USR"] = testing::PlayerFile("1", 20, 2);
  files["GAME3.USR"] = testing::PlayerFile("1", 20, 3);
  return files;
}

class SafeNight : public testing::GameDirTest {
 protected:
  void SetUp() override {
    GameDirTest::SetUp();
    outside_ = dir() + "-outside";
    std::filesystem::create_directory(outside_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(outside_, ignored);
    GameDirTest::TearDown();
  }

  int RunNight(std::string* errors = nullptr) {
    ResetConsole();
    ::testing::internal::CaptureStderr();
    const int status = RunMaintenance(kArguments);
    const std::string captured = ::testing::internal::GetCapturedStderr();
    if (errors) *errors = captured;
    return status;
  }

  std::string outside_;  // a folder beside the game directory, which no night may touch
};

TEST_F(SafeNight, ASecondRunTouchesNothingWhileAnotherHoldsTheDirectory) {
  testing::WriteInstallation(dir(), Installation());
  const Files before = testing::ReadInstallation(dir());
  // Another run's hold on the directory, as its lock would be.
  const int other = open(dir().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  std::string errors;
  EXPECT_EQ(RunNight(&errors), 4);
  EXPECT_NE(errors.find("m-rak: another maintenance run is working in " + dir()), std::string::npos) << errors;
  EXPECT_NE(errors.find("process " + std::to_string(getpid())), std::string::npos) << errors;
  EXPECT_EQ(testing::ReadInstallation(dir()), before);
  EXPECT_TRUE(commands.empty());
  close(other);

  // Once it is let go, the next night runs.
  EXPECT_EQ(RunNight(&errors), 0) << errors;
  EXPECT_NE(testing::ReadInstallation(dir()), before);
}

// Links at every name under which the run writes a working file, planted
// before the night (where the clean-up at its start removes them) and again
// at every pause (after it). Some lead to files outside the game directory,
// some to names there that do not exist yet.
TEST_F(SafeNight, NoFileOutsideTheGameDirectoryIsWrittenThroughALink) {
  testing::WriteInstallation(dir(), Installation());
  const std::string victim = outside_ + "/victim";
  testing::WriteInstallation(outside_, {{"victim", "precious"}});
  std::vector<std::string> names;
  for (int n = 1; n <= 10; ++n) {
    const std::string db = std::to_string(n);
    for (const std::string& name : {"GAME" + db + ".US1", "GAME" + db + ".USS", "GAME" + db + ".USR.MRAK-TMP",
                                    "GAME" + db + ".KEY.MRAK-TMP", "GAME" + db + ".DAT.MRAK-TMP"}) {
      names.push_back(name);
    }
  }
  int planted = 0;
  const auto plant = [&] {
    for (const std::string& name : names) {
      const std::string link = PathOf(name);
      const std::string target = (planted++ % 2 == 0) ? victim : outside_ + "/new-" + name;
      if (symlink(target.c_str(), link.c_str()) != 0) continue;  // something of the run's own stands there
    }
  };
  plant();
  // A dangling link where the configuration check would create an empty question key.
  symlink((outside_ + "/created").c_str(), PathOf("QUES5.KEY").c_str());
  WriteFile("QUES5.DAT", "a database whose key is a link to nowhere");
  SetPauseHook(plant);

  std::string errors;
  const int status = RunNight(&errors);
  SetPauseHook({});
  EXPECT_TRUE(status == 0 || status == 3) << status << errors;
  EXPECT_EQ(testing::ReadInstallation(outside_), (Files{{"victim", "precious"}}));
  for (int n = 1; n <= 4; ++n) {
    struct stat info {};
    const std::string name = "GAME" + std::to_string(n) + ".KEY";
    ASSERT_EQ(lstat(PathOf(name).c_str(), &info), 0) << name;
    EXPECT_TRUE(S_ISREG(info.st_mode)) << name << " is not a regular file";
  }
  for (int n = 1; n <= 3; ++n) {
    struct stat info {};
    const std::string name = "GAME" + std::to_string(n) + ".USR";
    ASSERT_EQ(lstat(PathOf(name).c_str(), &info), 0) << name;
    EXPECT_TRUE(S_ISREG(info.st_mode)) << name << " is not a regular file";
  }
}

// A game file that is a link (here the recycle log) leaves its database as
// it is, the link and what it leads to untouched; the night goes on.
TEST_F(SafeNight, ALogThatIsALinkIsNotWrittenThrough) {
  const Files installation = Installation();
  testing::WriteInstallation(dir(), installation);
  testing::WriteInstallation(outside_, {{"victim", "precious"}});
  symlink((outside_ + "/victim").c_str(), PathOf("GAME2.LOG").c_str());
  std::string errors;
  EXPECT_EQ(RunNight(&errors), 3);
  EXPECT_NE(errors.find("m-rak: db 2: GAME2.LOG is a symbolic link"), std::string::npos) << errors;
  EXPECT_EQ(testing::ReadInstallation(outside_), (Files{{"victim", "precious"}}));
  EXPECT_EQ(ReadFile("GAME2.USR"), installation.at("GAME2.USR"));
  EXPECT_EQ(ReadFile("GAME2.KEY"), installation.at("GAME2.KEY"));
  char target[256] = "";
  EXPECT_GT(readlink(PathOf("GAME2.LOG").c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), outside_ + "/victim");
}

// Without Database.Cfg no database loses its game; the rounds go on as their
// headers say, and the sysop hears of it.
TEST_F(SafeNight, AMissingDatabaseCfgDestroysNoGame) {
  Files installation = Installation();
  installation.erase("Database.Cfg");
  testing::WriteInstallation(dir(), installation);
  std::string errors;
  EXPECT_EQ(RunNight(&errors), 3);
  EXPECT_NE(errors.find("Database.Cfg"), std::string::npos) << errors;
  const Files after = testing::ReadInstallation(dir());
  for (int n = 1; n <= 4; ++n) {
    for (const std::string extension : {".KEY", ".DAT"}) {
      const std::string name = "GAME" + std::to_string(n) + extension;
      ASSERT_TRUE(after.count(name)) << name << " was removed";
      EXPECT_EQ(after.at(name), installation.at(name)) << name;
    }
  }
  // Database 1 was counted down, 2 and 3 began new rounds of 30 days (the
  // days per cycle a missing configuration gives).
  EXPECT_EQ(testing::ReadHeaderFields("GAME1.USR").back(), "8");
  EXPECT_EQ(testing::ReadHeaderFields("GAME2.USR").back(), "30");
  EXPECT_EQ(testing::ReadHeaderFields("GAME3.USR").back(), "30");
  // The configuration's error log keeps its form: one line per reading.
  EXPECT_NE(after.at("M-RAK.ERR").find("** Maintenance tried to open Database.Cfg file does not exist! See Docs! **\r\n"),
            std::string::npos);
}

// A straight game whose data file cannot be copied (the disk fills while it
// is written) ends the night naming the game file; the game keeps both its
// old files, never a new key beside an old data file, and the round whose
// end needed them is left to end again.
TEST_F(SafeNight, AFailedCopyOfAGameFileEndsTheNightWithTheOldGameWhole) {
  const Files installation = Installation();
  testing::WriteInstallation(dir(), installation);
  StartFileTrace();
  ASSERT_EQ(RunNight(), 0);
  StopFileTrace();
  long long copyWrite = 0;
  for (const TracedFileOperation& operation : FileTrace()) {
    if (operation.kind == FileOperationKind::Write && operation.path.ends_with("/GAME3.DAT.MRAK-TMP")) {
      copyWrite = operation.number;
    }
  }
  ASSERT_GT(copyWrite, 0);

  testing::WriteInstallation(dir(), installation);
  ResetFileOperationCount();
  InjectFileFault(copyWrite, ENOSPC);
  std::string errors;
  const int status = RunNight(&errors);
  ClearFileFault();
  EXPECT_EQ(status, 1);
  EXPECT_NE(errors.find("m-rak: GAME3.DAT: cannot be copied from QUES3.DAT: No space left on device"),
            std::string::npos)
      << errors;
  const Files after = testing::ReadInstallation(dir());
  EXPECT_EQ(after.at("GAME3.KEY"), installation.at("GAME3.KEY"));
  EXPECT_EQ(after.at("GAME3.DAT"), installation.at("GAME3.DAT"));
  EXPECT_EQ(after.at("GAME3.USR"), installation.at("GAME3.USR"));
  EXPECT_FALSE(after.count("GAME3.LOG"));
  for (const auto& [name, bytes] : after) EXPECT_FALSE(testing::IsWorkingCopy(name)) << name;
}

TEST_F(SafeNight, SettingsThatAreNotAFileEndTheRunAsASettingsProblem) {
  Files installation = Installation();
  installation.erase("m-rak.ini");
  testing::WriteInstallation(dir(), installation);
  std::filesystem::create_directory(PathOf("m-rak.ini"));
  std::string errors;
  EXPECT_EQ(RunNight(&errors), 2);
  EXPECT_NE(errors.find("m-rak: m-rak.ini: Is a directory"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("underflow"), std::string::npos) << errors;
  std::filesystem::remove(PathOf("m-rak.ini"));
  EXPECT_EQ(testing::ReadInstallation(dir()), installation);
}

TEST_F(SafeNight, SettingsOtherAccountsCanReachAreWarnedOfEveryNight) {
  struct Case {
    mode_t mode;
    bool warned;
  };
  for (const Case c : {Case{0600, false}, Case{0400, false}, Case{0640, true}, Case{0604, true}, Case{0620, true},
                       Case{0602, true}}) {
    SCOPED_TRACE(c.mode);
    testing::WriteInstallation(dir(), Installation());
    chmod(PathOf("m-rak.ini").c_str(), c.mode);
    std::string errors;
    const int status = RunNight(&errors);
    EXPECT_EQ(status, 0) << errors;
    EXPECT_EQ(errors.find("m-rak: m-rak.ini can be") != std::string::npos, c.warned) << errors;
    EXPECT_EQ(errors.find("night-key"), std::string::npos) << "the site key is never shown";
  }
}

}  // namespace
}  // namespace mrak
