// The site key's judgement weighed on right installations as hard as on wrong
// ones. Under its right key every question database builds its random game
// and raises nothing, whatever its texts look like. Under a wrong key the night
// still builds the game the configuration asks for (a random game differs from
// the right one in its first record at most), and reports a problem only where
// no right key could give the first record: over 255 bytes, or not beginning
// with a number and a dash.
#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bench/night_setup.h"
#include "keyfiles/cipher.h"
#include "keyfiles/key_tool.h"
#include "platform/cp437.h"
#include "run/check.h"
#include "run/run.h"
#include "tests/support/game_dir.h"
#include "tests/support/key_files.h"
#include "tests/support/night_checks.h"

namespace mrak {
namespace {

using testing::Files;

constexpr int kPicks = 5;

// A question database: its key file's bytes under `siteKey`.
struct Database {
  std::string what;
  std::string siteKey;
  std::string bytes;
};

Database Enciphered(const std::string& what, const std::string& siteKey, std::vector<std::string> records) {
  testing::MakeStorable(records, siteKey);
  return {what, siteKey, testing::KeyFileBytes(records, siteKey)};
}

// Records "n-t" and printable characters at random, 40 to 200 of them.
std::vector<std::string> RandomPrintable(unsigned seed, int count) {
  std::mt19937 random(seed);
  std::vector<std::string> records;
  for (int n = 1; n <= count; ++n) {
    std::string record = std::to_string(n) + "-" + std::to_string(1 + n % 5);
    const unsigned length = 40 + random() % 161;
    while (record.size() < length) record += static_cast<char>(32 + random() % 95);
    records.push_back(record);
  }
  return records;
}

std::vector<std::string> WithFirst(const std::string& first, int count = 30) {
  std::vector<std::string> records = {first};
  for (int n = 2; n <= count; ++n) records.push_back(testing::QuestionRecord(n, 1 + n % 5, 60));
  return records;
}

std::string Cp437(const std::string& utf8) { return Utf8ToCp437(utf8).bytes; }

// The bench's own question database `seed` (25 records of 100 bytes).
Database BenchDatabase(const std::string& dir, std::uint64_t seed) {
  const std::string path = dir + "/bench.KEY";
  bench::WriteQuestionFile(path, 25, 100, seed);
  return {"the bench's database " + std::to_string(seed), bench::kSiteKey, testing::ReadFileAt(path)};
}

std::vector<Database> RightKeyDatabases(const std::string& dir) {
  std::vector<Database> databases;
  for (std::uint64_t seed = 1; seed <= 4; ++seed) databases.push_back(BenchDatabase(dir, seed));
  for (unsigned seed = 1; seed <= 6; ++seed) {
    databases.push_back(Enciphered("random printable text " + std::to_string(seed), "Rnd-Key-" + std::to_string(seed),
                                   RandomPrintable(seed, 40)));
  }
  databases.push_back(
      Enciphered("a first record of type code 7", "MyGame-Key-2027", WithFirst("1-7Name the seventh planet.|Uranus")));
  std::string longest = "1-5";
  while (longest.size() < 255) longest += "abcdefghij klmnopqrst "[longest.size() % 22];
  databases.push_back(Enciphered("a first record of exactly 255 bytes", "MyGame-Key-2027", WithFirst(longest)));
  databases.push_back(Enciphered(
      "code page 437 accents and box characters", "Clé-du-Jeu-2027",
      WithFirst(Cp437("1-3Où se trouve le château de Chambord? ╔══╗ ░▒▓ Ñandú über Straße|Loire|Rhône|Seine|1"))));
  std::vector<std::string> shortRecords;
  for (const char* text : {"1-1Ja", "2-1Nein", "3-5Rom", "4-1Wahr", "5-5Köln", "6-1Oui", "7-5Ulm", "8-1Non"}) {
    shortRecords.push_back(Cp437(text));
  }
  databases.push_back(Enciphered("short records", "Kurz-Schluessel-27", shortRecords));
  return databases;
}

// Database 3 has no player file: tonight it gets a first game of 5 questions
// at random, over an old game.
Files Installation(const std::string& siteKey, const std::string& questions) {
  Files files;
  files["m-rak.ini"] = "SiteKey=" + siteKey + "\r\n";
  files["Database.Cfg"] = "3," + std::to_string(kPicks) + ",1,R,30\r\n";
  files["QUES3.KEY"] = questions;
  files["QUES3.DAT"] = "question data";
  files["GAME3.KEY"] = "the old game's questions";
  files["GAME3.DAT"] = "the old game's data";
  return files;
}

class SiteKey : public testing::GameDirTest {
 protected:
  int Night(const Files& files) {
    Install(files);
    return testing::RunNightKeepingErrors(errors);
  }

  // The random game was built: GAME3.KEY is new and holds its picks, read
  // under the SiteKey the night had.
  void ExpectRandomGame(const std::string& siteKey) {
    const testing::KeyFileReading game = testing::ReadKeyFileBack("GAME3.KEY", siteKey);
    EXPECT_EQ(game.problem, "");
    EXPECT_EQ(game.plaintexts.size(), static_cast<std::size_t>(kPicks)) << "no random game was built";
    EXPECT_EQ(ReadFile("GAME3.DAT"), "question data");
  }

  std::string errors;
};

TEST_F(SiteKey, EveryDatabaseUnderItsRightKeyBuildsItsGameAndRaisesNothing) {
  for (const Database& database : RightKeyDatabases(dir())) {
    SCOPED_TRACE(database.what);
    EXPECT_EQ(Night(Installation(database.siteKey, database.bytes)), kExitComplete) << errors;
    EXPECT_EQ(errors, "");
    ExpectRandomGame(database.siteKey);

    const KeyToolResult checked = CheckKeyFile(PathOf("QUES3.KEY"), database.siteKey);
    EXPECT_EQ(checked.problems, std::vector<std::string>{});
  }
}

// A first record over 255 bytes is damage; the records after it read on.
std::string DamagedFirstRecord() {
  const std::string damaged(300, 'x');
  std::vector<std::string> rest;
  for (int n = 2; n <= 30; ++n) rest.push_back(testing::QuestionRecord(n, 1 + n % 5, 60));
  testing::MakeStorable(rest, damaged);
  return damaged + "\xFF\xFF" + testing::KeyFileBytes(rest, damaged);
}

struct WrongCase {
  std::string what;
  std::string siteKey;
  std::string questions;
  std::string toolSays;  // m-rak-keys check's first problem
};

const std::string kNotRead =
    "record 1 does not read under the SiteKey (the first record does not begin with a number and a dash, as every "
    "question record does): a wrong SiteKey, or a damaged file";

TEST_F(SiteKey, AFirstRecordNoRightKeyGivesIsAProblemAndTheGameIsStillBuilt) {
  const std::string right = testing::QuestionDatabase(40, 70, 1);
  const std::vector<WrongCase> cases = {
      {"its first letter in the other case", "Night-key", right, kNotRead},
      {"a blank added at its start", " night-key", right, kNotRead},
      {"another key", "quiz-key", right, kNotRead},
      {"a first record over 255 bytes", testing::kNightSiteKey, DamagedFirstRecord(), "record 1 has 300 bytes"},
  };
  for (const WrongCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Night(Installation(c.siteKey, c.questions)), kExitProblems);
    EXPECT_NE(errors.find("m-rak: db 3: QUES3.KEY does not read under the SiteKey of m-rak.ini: "), std::string::npos)
        << errors;
    EXPECT_NE(errors.find("the game's first question may not read in the game"), std::string::npos) << errors;
    ExpectRandomGame(c.siteKey);

    const KeyToolResult checked = CheckKeyFile(PathOf("QUES3.KEY"), c.siteKey);
    ASSERT_FALSE(checked.problems.empty());
    EXPECT_NE(checked.problems[0].find(c.toolSays), std::string::npos) << checked.problems[0];
  }
}

// A mistype that keeps the first record's number and dash: a right key could
// give such a record, so the night builds the game and reports nothing of it.
// The control bytes the mistype puts into the record are a warning of --check
// and m-rak-keys check, which name the mistype, and change no exit status.
TEST_F(SiteKey, AMistypeThatKeepsTheNumberAndDashIsOnlyAWarningOfTheChecks) {
  const std::string questions = testing::QuestionDatabase(40, 70, 1);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"nigHt-key", "under the SiteKey with its character 4 in the other case"},
      {testing::kNightSiteKey + " ", "under the SiteKey without the blank at its end"},
      {"night-ke", "under the SiteKey with one character more at its end"},
  };
  for (const auto& [key, mistype] : cases) {
    SCOPED_TRACE("SiteKey \"" + key + "\"");
    EXPECT_EQ(Night(Installation(key, questions)), kExitComplete) << errors;
    EXPECT_EQ(errors.find("QUES3.KEY"), std::string::npos) << errors;
    ExpectRandomGame(key);

    Files withHerald = Installation(key, questions);
    withHerald["M-Herald"] = "#!/bin/sh\n";
    Install(withHerald);
    ::chmod(PathOf("M-Herald").c_str(), 0755);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(CheckInstallation({"GAME.CFG"}), kExitComplete);
    const std::string checkErrors = ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();
    EXPECT_NE(checkErrors.find("m-rak: db 3: QUES3.KEY may not read under the SiteKey of m-rak.ini: "),
              std::string::npos)
        << checkErrors;
    EXPECT_NE(checkErrors.find(mistype), std::string::npos) << checkErrors;

    const KeyToolResult checked = CheckKeyFile(PathOf("QUES3.KEY"), key);
    EXPECT_EQ(checked.problems, std::vector<std::string>{});
    ASSERT_EQ(checked.warnings.size(), 1u);
    EXPECT_NE(checked.warnings[0].find("record 1: warning: it may not read under the SiteKey ("), std::string::npos);
    EXPECT_NE(checked.warnings[0].find(mistype), std::string::npos) << checked.warnings[0];
  }
}

}  // namespace
}  // namespace mrak
