// Whole nights over damaged files: a truncated or merged question database, a
// player file of stray bytes, a Database.Cfg of binary junk. The night
// completes, every other database gets its usual result, and what it writes
// reads back whole.
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/testing.h"
#include "run/run.h"
#include "tests/support/game_dir.h"
#include "tests/support/key_files.h"
#include "tests/support/night_checks.h"

namespace mrak {
namespace {

using testing::Files;

// Database 1 counts down; 2 ends its round and picks 4 of 8 questions; 3 has
// no player file and copies its 8 questions whole.
Files Night() {
  Files files;
  files["m-rak.ini"] = testing::kNightSettings;
  files["Database.Cfg"] = "1,4,1,R,30\r\n2,4,1,R,30\r\n3,20,1,S,30\r\n";
  for (int n = 1; n <= 3; ++n) {
    files["QUES" + std::to_string(n) + ".KEY"] = testing::QuestionDatabase(8, 60, 100 * n);
    files["QUES" + std::to_string(n) + ".DAT"] = "data " + std::to_string(n) + "\r\n";
  }
  files["GAME1.USR"] = testing::PlayerFile("6", 4, 1);
  files["GAME2.USR"] = testing::PlayerFile("1", 4, 2);
  return files;
}

class DamagedNight : public testing::GameDirTest {
 protected:
  Files RunOn(const Files& files) {
    Install(files);
    ::testing::internal::CaptureStderr();
    status = RunMaintenance({"GAME.CFG"});
    message = ::testing::internal::GetCapturedStderr();
    return testing::ReadInstallation(dir());
  }

  int status = -1;
  std::string message;
};

TEST_F(DamagedNight, NightCompletesAndEveryGameKeyReadsBack) {
  struct Case {
    const char* damage;
    std::function<void(Files&)> apply;
    std::vector<std::string> unaffected;  // files that end as in an undamaged night
    bool reported = false;                // a problem the night tells the sysop of (status 3)
  };
  const std::vector<Case> cases = {
      {"question database 2 cut inside its last record",
       [](Files& f) { f["QUES2.KEY"].resize(f["QUES2.KEY"].size() - 9); },
       {"GAME1.USR", "GAME3.KEY", "GAME3.DAT"}},
      {"question database 2 ending in a lone 255",
       [](Files& f) { f["QUES2.KEY"].pop_back(); },
       {"GAME1.USR", "GAME3.KEY"}},
      {"question database 2 with two records run together into one too long",
       [](Files& f) {
         std::string& key = f["QUES2.KEY"];
         for (int terminator = 0; terminator < 4; ++terminator) {
           const std::size_t at = key.find("\xFF\xFF", 62 * terminator);
           key[at] = 'x';
           key[at + 1] = 'y';
         }
       },
       {"GAME1.USR", "GAME3.KEY"},
       true},
      {"question database 3 emptied", [](Files& f) { f["QUES3.KEY"].clear(); }, {"GAME1.USR", "GAME2.USR"}},
      {"player file 1 of stray bytes",
       [](Files& f) { f["GAME1.USR"] = std::string("\xFF\x00\x1A\"\r\n,,\"", 9); },
       {"GAME2.USR", "GAME2.KEY", "GAME3.KEY"},
       true},
      {"player file 2 cut inside a player record",
       [](Files& f) { f["GAME2.USR"].resize(f["GAME2.USR"].size() - 30); },
       {"GAME1.USR", "GAME3.KEY"}},
      {"Database.Cfg of binary junk after the lines",
       [](Files& f) { f["Database.Cfg"] += std::string("\x00\xFF,\x1A\r\r\n\"1\",,,,\n", 15); },
       {"GAME1.USR", "GAME2.USR", "GAME2.KEY", "GAME3.KEY"}},
  };

  const Files undamaged = RunOn(Night());
  ASSERT_EQ(status, kExitComplete) << message;

  for (const Case& c : cases) {
    Files before = Night();
    c.apply(before);
    const Files now = RunOn(before);
    EXPECT_EQ(status, c.reported ? kExitProblems : kExitComplete) << c.damage << ": " << message;
    EXPECT_EQ(message.find("m-rak: ") == 0, c.reported) << c.damage << ": " << message;
    for (const std::string& name : c.unaffected) {
      EXPECT_EQ(testing::Find(now, name) ? *testing::Find(now, name) : "<missing>", undamaged.at(name))
          << c.damage << ": " << name;
    }
    for (const auto& [name, bytes] : now) {
      EXPECT_FALSE(testing::IsWorkingCopy(name)) << c.damage << ": " << name << " left behind";
      // A game key reads back whole, unless it is a straight copy of a
      // damaged question database.
      if (const int n = testing::GameFileDatabase(name, "KEY")) {
        const std::string* source = testing::Find(now, "QUES" + std::to_string(n) + ".KEY");
        if (!source || *source != bytes) {
          EXPECT_EQ(testing::ReadKeyFileBack(name, testing::kNightSiteKey).problem, "") << c.damage;
        }
      }
      if (name.rfind("QUES", 0) == 0 || name == "Database.Cfg") {
        EXPECT_EQ(bytes, before.at(name)) << c.damage << ": " << name << " was changed";
      }
    }
    // A player file the ranking or the countdown could read is left with a
    // round header; one without a header stays as it was.
    for (const char* name : {"GAME1.USR", "GAME2.USR"}) {
      if (now.at(name) != before.at(name)) {
        EXPECT_EQ(testing::ReadHeaderFields(name).size(), 7u) << c.damage << ": " << name;
      }
    }
  }
}

// A damaged copy of database 2's questions whose tail holds no record's end
// (a sparse stretch of 64 MB): the night picks its game from the records
// before it, keeps no more of the run than a record can hold, and tells the
// sysop where the damage lies.
TEST_F(DamagedNight, ARunWithoutARecordsEndIsToldWithItsPlace) {
  Files files = Night();
  const std::size_t records = files.at("QUES2.KEY").size();
  Install(files);
  const long long tail = 64LL * 1024 * 1024;
  ASSERT_EQ(::truncate(PathOf("QUES2.KEY").c_str(), static_cast<off_t>(records + tail)), 0);
  ::testing::internal::CaptureStderr();
  const int status = RunMaintenance({"GAME.CFG"});
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, kExitProblems);
  EXPECT_EQ(errors, "m-rak: db 2: QUES2.KEY holds a record of " + std::to_string(tail) + " bytes from byte " +
                        std::to_string(records + 1) +
                        " on, more than a record can hold (255): the file is damaged there, and that record counts "
                        "as no question (m-rak-keys check QUES2.KEY)\n");
  const testing::KeyFileReading game = testing::ReadKeyFileBack("GAME2.KEY", testing::kNightSiteKey);
  EXPECT_EQ(game.problem, "");
  EXPECT_EQ(game.plaintexts.size(), 4u);
}

}  // namespace
}  // namespace mrak
