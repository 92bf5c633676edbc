// A SiteKey mistyped in m-rak.ini (a blank at its end, a letter in the other
// case, a character more) is told apart from the right one: the night builds
// no random game under it (the game could not read one enciphered under a
// wrong key), keeps the database's game files, and reports it; a straight
// game, a copy of the file's bytes, is built as before and the problem still
// reported; m-rak-keys check finds it too.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keyfiles/key_tool.h"
#include "run/check.h"
#include "run/run.h"
#include "tests/support/game_dir.h"
#include "tests/support/night_checks.h"

namespace mrak {
namespace {

using testing::Files;

const std::vector<std::string> kMistypedKeys = {
    testing::kNightSiteKey + " ",  // a blank at its end
    "night-Key",                   // a letter in the other case
    testing::kNightSiteKey + "s",  // a character more
    "night-ke",                    // a character less
};

// Database 3 has no player file: tonight it gets a first game, at random
// (5 of 40 questions) or all of them.
Files Installation(const std::string& siteKey, const std::string& mode) {
  Files files;
  files["m-rak.ini"] = "SiteKey=" + siteKey + "\r\n";
  files["Database.Cfg"] = "3,5,1," + mode + ",30\r\n";
  files["QUES3.KEY"] = testing::QuestionDatabase(40, 70, 1);
  files["QUES3.DAT"] = "question data";
  files["GAME3.KEY"] = testing::QuestionDatabase(3, 40, 900);
  files["GAME3.DAT"] = "the old game's data";
  return files;
}

class SiteKey : public testing::GameDirTest {
 protected:
  int Night(const Files& files) {
    Install(files);
    return testing::RunNightKeepingErrors(errors);
  }
  std::string errors;
};

TEST_F(SiteKey, AMistypedKeyBuildsNoRandomGameAndIsReported) {
  for (const std::string& key : kMistypedKeys) {
    SCOPED_TRACE("SiteKey \"" + key + "\"");
    const Files files = Installation(key, "R");
    EXPECT_EQ(Night(files), kExitProblems);
    EXPECT_NE(errors.find("m-rak: db 3: QUES3.KEY does not read under the SiteKey of m-rak.ini"),
              std::string::npos)
        << errors;
    EXPECT_EQ(ReadFile("GAME3.KEY"), files.at("GAME3.KEY")) << "a game was enciphered under the wrong key";
    EXPECT_EQ(ReadFile("GAME3.DAT"), files.at("GAME3.DAT"));
  }
}

TEST_F(SiteKey, AStraightGameIsBuiltUnderAMistypedKeyAndTheProblemReported) {
  const Files files = Installation(kMistypedKeys[0], "S");
  EXPECT_EQ(Night(files), kExitProblems);
  EXPECT_NE(errors.find("db 3: QUES3.KEY does not read under the SiteKey"), std::string::npos)
      << errors;
  EXPECT_EQ(ReadFile("GAME3.KEY"), files.at("QUES3.KEY"));
}

TEST_F(SiteKey, TheRightKeyRaisesNoAlarm) {
  const Files files = Installation(testing::kNightSiteKey, "R");
  EXPECT_EQ(Night(files), kExitComplete) << errors;
  EXPECT_NE(ReadFile("GAME3.KEY"), files.at("GAME3.KEY"));
}

TEST_F(SiteKey, CheckAndTheKeyToolTellAMistypedKey) {
  for (const std::string& key : kMistypedKeys) {
    SCOPED_TRACE("SiteKey \"" + key + "\"");
    Install(Installation(key, "R"));
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(CheckInstallation({"GAME.CFG"}), kExitProblems);
    const std::string checkErrors = ::testing::internal::GetCapturedStderr();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(checkErrors.find("db 3: QUES3.KEY does not read under the SiteKey"),
              std::string::npos)
        << checkErrors;

    const KeyToolResult checked = CheckKeyFile(PathOf("QUES3.KEY"), key);
    ASSERT_FALSE(checked.problems.empty());
    EXPECT_NE(checked.problems[0].find("record 1 does not read under the SiteKey"), std::string::npos)
        << checked.problems[0];
  }
  EXPECT_TRUE(CheckKeyFile(PathOf("QUES3.KEY"), testing::kNightSiteKey).problems.empty());
}

}  // namespace
}  // namespace mrak
