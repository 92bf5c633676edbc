// Something other than a plain file at a game file's name (a directory, a
// FIFO): the night leaves that database as it is, says so naming the file
// and its kind, and works on the others; --check says the same.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run/check.h"
#include "run/run.h"
#include "tests/support/game_dir.h"
#include "tests/support/night_checks.h"

namespace mrak {
namespace {

using testing::Files;

struct KindCase {
  std::string name;  // the game file's name
  bool fifo;         // a FIFO there, else a directory
};

// The regular files of the game directory (a FIFO is not opened).
Files RegularFiles(const std::string& dir) {
  Files files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file()) files[entry.path().filename().string()] = testing::ReadFileAt(entry.path().string());
  }
  return files;
}

class GameFileKinds : public testing::GameDirTest {};

TEST_F(GameFileKinds, ADatabaseWithAFileOfTheWrongKindIsLeftAndTheNightGoesOn) {
  // Database 1 counts down, 2 ends its round, 3 gets a first game.
  Files before = testing::ThreeDatabaseNight();
  before["GAME2.LOG"] = "";
  const std::vector<KindCase> cases = {
      {"GAME2.KEY", false}, {"GAME2.DAT", false}, {"GAME2.USR", false}, {"GAME2.LOG", false},
      {"GAME2.KEY", true},  {"GAME2.LOG", true},  {"GAME3.KEY", false}, {"GAME3.USR", true},
  };
  for (const KindCase& c : cases) {
    const std::string kind = c.fifo ? "a FIFO" : "a directory";
    SCOPED_TRACE(c.name + " is " + kind);
    const int db = c.name[4] - '0';
    const std::string problem = "db " + std::to_string(db) + ": " + c.name + " is " + kind;
    for (bool check : {true, false}) {
      SCOPED_TRACE(check ? "--check" : "the night");
      Install(before);
      std::filesystem::remove(PathOf(c.name));
      ASSERT_EQ(c.fifo ? ::mkfifo(PathOf(c.name).c_str(), 0664) : ::mkdir(PathOf(c.name).c_str(), 0775), 0);
      const Files spoilt = RegularFiles(dir());
      std::string errors;
      int status;
      if (check) {
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        status = CheckInstallation({"GAME.CFG"});
        errors = ::testing::internal::GetCapturedStderr();
        ::testing::internal::GetCapturedStdout();
      } else {
        status = testing::RunNightKeepingErrors(errors);
      }
      EXPECT_EQ(status, kExitProblems) << errors;
      EXPECT_NE(errors.find("m-rak: " + problem), std::string::npos) << errors;
      EXPECT_EQ(errors.find(".MRAK-TMP"), std::string::npos) << errors;
      if (check) continue;
      const Files after = RegularFiles(dir());
      struct stat info {};
      ASSERT_EQ(::lstat(PathOf(c.name).c_str(), &info), 0);
      EXPECT_EQ(c.fifo ? S_ISFIFO(info.st_mode) : S_ISDIR(info.st_mode), true);
      // The database is as it was; the others were worked on.
      for (const auto& [name, bytes] : spoilt) {
        const std::string* now = testing::Find(after, name);
        if (testing::DatabaseOf(name) == db) {
          EXPECT_TRUE(now && *now == bytes) << name << " changed";
        }
      }
      EXPECT_EQ(testing::ReadHeaderFields("GAME1.USR").back(), "4");
      if (db != 2) {
        EXPECT_EQ(testing::ReadHeaderFields("GAME2.USR").back(), "21");
      }
      if (db != 3) {
        EXPECT_TRUE(Exists("GAME3.KEY"));
      }
    }
  }
}

}  // namespace
}  // namespace mrak
