// The game files a night replaces: flushed to disk before they are renamed
// into place, whole under a failure at every file operation of a new game;
// and what a killed run leaves behind, cleaned up by the next.
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/failure.h"
#include "platform/channels.h"
#include "platform/testing.h"
#include "rounds/new_game.h"
#include "run/run.h"
#include "tests/support/file_contents.h"
#include "tests/support/file_trace.h"
#include "tests/support/game_dir.h"
#include "tests/support/night_checks.h"
#include "util/file_utils.h"

namespace mrak {
namespace {

using testing::Files;

using GameReplacement = testing::GameDirTest;

// Every file the night replaces reaches the disk before it takes the old
// one's place: between the last write to the file that is renamed into place
// (or its opening, which may have emptied it) and the rename, that file is
// synced. Database 1 counts down (GAME1.USR through GAME1.US1), 2 ends its
// round (a new GAME2.USR) and picks a random game, 3 copies its questions
// whole; each has an old game to replace.
TEST_F(GameReplacement, EveryReplacedFileIsSyncedBeforeItsRename) {
  Files night;
  night["m-rak.ini"] = testing::kNightSettings;
  night["Database.Cfg"] = "1,3,1,R,30\r\n2,3,1,R,30\r\n3,10,2,S,14\r\n";
  for (int n = 1; n <= 3; ++n) {
    const std::string db = std::to_string(n);
    night["QUES" + db + ".KEY"] = testing::QuestionDatabase(6, 40, 100 * n);
    night["QUES" + db + ".DAT"] = "question data of database " + db + "\r\n";
    night["GAME" + db + ".KEY"] = testing::QuestionDatabase(2, 30, 900 + n);
    night["GAME" + db + ".DAT"] = "old data " + db + "\r\n";
  }
  night["GAME1.USR"] = testing::PlayerFile("4", 3, 1);
  night["GAME2.USR"] = testing::PlayerFile("1", 4, 2);
  Install(night);

  StartFileTrace();
  const int status = RunMaintenance({"GAME.CFG"});
  StopFileTrace();
  ASSERT_EQ(status, kExitComplete);

  const testing::RenamesRead renames = testing::ReadRenames(FileTrace(), testing::IsReplacedWhole);
  EXPECT_TRUE(renames.unsynced.empty()) << testing::Join(renames.unsynced);
  for (const char* name : {"GAME1.USR", "GAME2.USR", "GAME2.KEY", "GAME2.DAT", "GAME3.KEY", "GAME3.DAT"}) {
    EXPECT_TRUE(renames.putInPlace.count(name)) << name << " was not renamed into place";
  }
  EXPECT_EQ(testing::ReadInstallation(dir()).at("GAME3.KEY"), night.at("QUES3.KEY"));
}

// Database 3's game rebuilt at random or whole under a failure at each of
// the build's file operations in turn. A build that ended (FileFailure) left
// GAME3.KEY and GAME3.DAT each as it was or as the fault-free build makes it,
// never missing. One that went on did so because FileExists gave 0 or a copy
// gave its result, and the build took another path: no questions found (a
// straight copy), no question database (no game key), no Database.Cfg (no
// usable configuration, no game files); each file is then absent, as it was,
// as the build makes it, or a copy of its question file. Either way no
// temporary file stays and every channel is closed again.
TEST_F(GameReplacement, FailingNewGameKeepsTheOldGameFiles) {
  struct Case {
    const char* selection;
    std::string configLine;
    int questions;
    std::string oldGameKey;
    std::vector<int> errors;
  };
  const std::string oldKeyFile = testing::QuestionDatabase(4, 30, 930);
  const std::string oldText = "the previous game's questions";  // not even a key file
  const std::vector<Case> cases = {
      {"2 of 6 at random", "3,2,1,R,30\r\n", 6, oldKeyFile, {ENOSPC, EIO}},
      {"all of 6", "3,2,1,S,30\r\n", 6, oldKeyFile, {ENOSPC, EIO}},
      {"4 of 10 at random", "3,4,2,R,30\r\n", 10, oldText, {EIO}},
      {"all of 10", "3,5,2,S,30\r\n", 10, oldText, {EIO}},
  };
  for (const Case& c : cases) {
    Files before;
    before["Database.Cfg"] = c.configLine;
    before["QUES3.KEY"] = testing::QuestionDatabase(c.questions, 40, 300);
    before["QUES3.DAT"] = "question data\r\n";
    before["GAME3.KEY"] = c.oldGameKey;
    before["GAME3.DAT"] = "old game data\r\n";

    Install(before);
    BuildNewGame("3", testing::kNightSiteKey);
    const long long operations = FileOperationCount();
    const Files after = testing::ReadInstallation(dir());
    ASSERT_NE(after.at("GAME3.KEY"), before.at("GAME3.KEY")) << c.selection;

    int failed = 0;
    for (const int error : c.errors) {
      for (long long k = 1; k <= operations; ++k) {
        SCOPED_TRACE(std::string(c.selection) + ", operation " + std::to_string(k) + " of " +
                     std::to_string(operations) + " failing with errno " + std::to_string(error));
        Install(before);
        InjectFileFault(k, error);
        bool ended = false;
        try {
          BuildNewGame("3", testing::kNightSiteKey);
        } catch (const FileFailure&) {
          ended = true;
          ++failed;
        }
        ClearFileFault();
        for (int channel : {7, 9, 14, 20}) {
          EXPECT_NO_THROW(OpenFile("QUES3.DAT", FileMode::Input, channel)) << "channel " << channel;
        }
        CloseAllFiles();
        const Files now = testing::ReadInstallation(dir());
        for (const auto& entry : now) EXPECT_FALSE(testing::IsWorkingCopy(entry.first)) << entry.first << " left";
        for (const auto& [name, source] : {std::pair{"GAME3.KEY", "QUES3.KEY"}, std::pair{"GAME3.DAT", "QUES3.DAT"}}) {
          std::vector<testing::PossibleContent> possible = {{"its old content", before.at(name)},
                                                            {"its new content", after.at(name)}};
          if (ended) {
            EXPECT_TRUE(now.count(name)) << name << " is missing";
          } else {
            possible.push_back({std::string("a copy of ") + source, before.at(source)});
          }
          if (now.count(name)) {
            EXPECT_TRUE(testing::ContentIsOneOf(name, now.at(name), possible));
          }
        }
      }
    }
    EXPECT_GT(failed, 0) << c.selection;  // some failures do end the build
  }
}

// The files a run killed half way can leave: the countdown's GAME1.US1 before
// its rename, the ranking's GAME2.USS after the new round header is in place,
// and half-built replacements of database 3's game files. The next night
// removes them all, and the half-built game key does not find its way into
// the new game.
TEST_F(GameReplacement, NextNightRemovesWhatAKilledRunLeft) {
  Files clean;
  clean["m-rak.ini"] = testing::kNightSettings;
  clean["Database.Cfg"] = "1,3,1,R,30\r\n2,3,1,R,30\r\n3,2,1,R,30\r\n";
  clean["QUES3.KEY"] = testing::QuestionDatabase(6, 40, 300);
  clean["QUES3.DAT"] = "question data\r\n";
  clean["GAME1.USR"] = testing::PlayerFile("9", 3, 1);
  clean["GAME2.USR"] = testing::PlayerFile("30", 0, 2);

  Install(clean);
  ASSERT_EQ(RunMaintenance({"GAME.CFG"}), kExitComplete);
  const Files expected = testing::ReadInstallation(dir());

  Files left = clean;
  left["GAME1.US1"] = testing::PlayerFile("8", 1, 1).substr(0, 40);
  left["GAME2.USS"] = testing::FieldLine({"Player 2", "city", "x", "86", "2", "since 1994", "last 2"});
  left[TemporaryNameFor("GAME3.KEY")] = testing::QuestionDatabase(2, 40, 300);
  left[TemporaryNameFor("GAME3.DAT")] = "quest";
  Install(left);
  ASSERT_EQ(RunMaintenance({"GAME.CFG"}), kExitComplete);
  EXPECT_EQ(testing::ReadInstallation(dir()), expected);
}

}  // namespace
}  // namespace mrak
