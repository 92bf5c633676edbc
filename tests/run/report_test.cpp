// The night report and the exit status of whole nights: a dated line per
// database, and each problem a sysop must hear of, once, on standard error
// and in the report, with the status 3 that says the night had some.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/report.h"
#include "platform/testing.h"
#include "run/check.h"
#include "run/run.h"
#include "tests/support/game_dir.h"
#include "tests/support/key_files.h"
#include "tests/support/night_checks.h"

namespace mrak {
namespace {

using testing::Files;

Files CleanNight() { return testing::ThreeDatabaseNight(); }

class NightReport : public testing::GameDirTest {
 protected:
  // A night with its report written as cron gets it; gives the report's lines
  // without their dates.
  std::vector<std::string> RunNight(const Files& files, const std::function<void()>& prepare = {}) {
    Install(files);
    if (prepare) prepare();
    std::FILE* stream = std::tmpfile();
    offsets.clear();
    SetReportOutput(ReportOutput::Lines, stream);
    ::testing::internal::CaptureStderr();
    status = RunMaintenance({"GAME.CFG"});
    errors = ::testing::internal::GetCapturedStderr();
    SetReportOutput(ReportOutput::None);
    std::string text;
    std::rewind(stream);
    for (int c; (c = std::fgetc(stream)) != EOF;) text += static_cast<char>(c);
    std::fclose(stream);
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find('\n', start);
      const std::string line = text.substr(start, end - start);
      // "2026-12-22 02:00:03 " before every line, the fake clock's date; the
      // first and the last line add the local time's offset ("+01:00 ").
      EXPECT_EQ(line.substr(0, 14), "2026-12-22 02:") << line;
      std::string text = line.substr(20);
      const bool offset = text.size() > 7 && (text[0] == '+' || text[0] == '-') && text[3] == ':' && text[6] == ' ';
      offsets.push_back(offset);
      lines.push_back(offset ? text.substr(7) : text);
      start = end + 1;
    }
    return lines;
  }

  int status = -1;
  std::string errors;
  std::vector<bool> offsets;  // which lines carry the UTC offset
};

TEST_F(NightReport, ACleanNightSaysWhatEachDatabaseDidAndEndsWithZero) {
  const std::vector<std::string> report = RunNight(CleanNight());
  EXPECT_EQ(status, kExitComplete);
  EXPECT_EQ(errors, "");
  // The winner of database 2 is its best player (PlayerFile's scores).
  const std::vector<std::string> header = testing::ReadHeaderFields("GAME2.USR");
  ASSERT_EQ(header.size(), 7u);
  const std::vector<std::string> expected = {
      "m-rak 0.995 in " + dir() + ": GAME.CFG",
      "db 1: counted down, 4 days left",
      "db 2: round ended; winner \"" + header[0] + "\" (" + header[3] +
          "); new round of 21 days; new game: 3 questions picked at random from 6",
      "db 3: first game: all 6 questions",
      "db 4: No DB",
      "db 5: No DB",
      "db 6: No DB",
      "db 7: No DB",
      "db 8: No DB",
      "db 9: No DB",
      "db 10: No DB",
      "M-Herald: M-Herald ended with status 0",
      "night complete: 10 databases, 0 problems",
  };
  EXPECT_EQ(report, expected);
  // The first and the last line tell the local time's offset from UTC, so
  // that a night across a change of the clock reads right.
  std::vector<bool> offsetLines(expected.size(), false);
  offsetLines.front() = offsetLines.back() = true;
  EXPECT_EQ(offsets, offsetLines);
}

// Each problem: what is done to the clean night, the stderr line it gives
// (its start), and the database line the report shows for it.
TEST_F(NightReport, EveryProblemIsReportedOnceAndMakesTheStatusThree) {
  struct Case {
    const char* situation;
    std::function<void(Files&)> damage;
    std::string problem;
    std::string databaseLine;
  };
  const std::vector<Case> cases = {
      {"Database.Cfg missing", [](Files& f) { f.erase("Database.Cfg"); },
       "m-rak: Database.Cfg is missing or not a readable file: no database gets a new game tonight",
       "db 3: first game: none without Database.Cfg; the game files stay"},
      {"a line judged ERROR, its game removed", [](Files& f) { f["Database.Cfg"] = "1,3,1,R,30\r\n2,3,1\r\n3,10,2,S,14\r\n"; },
       "m-rak: db 2: its line \"2,3,1\" of Database.Cfg gives no selection mode: the database shows ERROR and gets no "
       "game; the night removed GAME2.KEY and GAME2.DAT",
       "db 2: round ended; winner"},
      {"no line for the database", [](Files& f) { f["Database.Cfg"] = "1,3,1,R,30\r\n2,3,1,R,21\r\n"; },
       "m-rak: db 3: Database.Cfg has no line for it: the database shows ERROR and gets no game; it had no game files "
       "to remove",
       "db 3: first game: none, its configuration cannot be used"},
      {"questions per round that cannot be picked",
       [](Files& f) { f["Database.Cfg"] = "1,3,1,R,30\r\n2,ten,10,R,14\r\n3,10,2,S,14\r\n"; },
       "m-rak: db 2: its line \"2,ten,10,R,14\" of Database.Cfg asks for \"ten\" questions per round, not a whole "
       "number of at least 1, so no game can be picked; the night removed GAME2.KEY and GAME2.DAT",
       "db 2: round ended; winner"},
      {"a player file without a round header", [](Files& f) { f["GAME1.USR"] = "\"only\",\"three\",\"fields\"\r\n"; },
       "m-rak: db 1: GAME1.USR has no round header", "db 1: GAME1.USR has no round header: left as it is"},
      {"a question database under another site key",
       [](Files& f) { f["QUES3.KEY"] = testing::KeyFileBytes({"1-1One|T|F|1", "2-2Two|a=b"}, "another-key"); },
       "m-rak: db 3: QUES3.KEY does not read under the SiteKey of m-rak.ini", "db 3: first game: "},
      {"the site key wrong for a database that only counts down",
       [](Files& f) { f["QUES1.KEY"] = testing::KeyFileBytes({"1-1One|T|F|1", "2-2Two|a=b"}, "another-key"); },
       "m-rak: db 1: QUES1.KEY does not read under the SiteKey of m-rak.ini",
       "db 1: counted down, 4 days left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.situation);
    Files files = CleanNight();
    c.damage(files);
    const std::vector<std::string> report = RunNight(files);
    EXPECT_EQ(status, kExitProblems);
    EXPECT_EQ(errors.rfind(c.problem, 0), 0u) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << "one line, once: " << errors;
    // The report says it too, as its own line, and counts it at the end.
    const std::string problem = "problem: " + errors.substr(7, errors.size() - 8);
    EXPECT_NE(std::find(report.begin(), report.end(), problem), report.end()) << problem;
    bool shown = false;
    for (const std::string& line : report) shown = shown || line.rfind(c.databaseLine, 0) == 0;
    EXPECT_TRUE(shown) << c.databaseLine;
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report.back(), "night complete: 10 databases, 1 problem");
  }
}

TEST_F(NightReport, AMissingBulletinProgramIsAProblem) {
  SetCommandRunner({});  // the real search: there is no M-Herald here
  const std::vector<std::string> report = RunNight(CleanNight());
  EXPECT_EQ(status, kExitProblems);
  EXPECT_EQ(errors.rfind("m-rak: M-Herald was not found in the game directory or on PATH", 0), 0u) << errors;
  ASSERT_GE(report.size(), 2u);
  EXPECT_EQ(report[report.size() - 2].rfind("problem: M-Herald was not found", 0), 0u);
}

// A question database that vanishes between its existence test and the
// straight copy is logged in Ques.Err and reported (the disappearance is a
// failed existence test).
TEST_F(NightReport, AQuestionDatabaseThatVanishesIsAProblem) {
  Install(CleanNight());
  ResetFileOperationCount();
  ::testing::internal::CaptureStderr();
  RunMaintenance({"GAME.CFG"});
  ::testing::internal::GetCapturedStderr();
  const long long operations = FileOperationCount();
  bool seen = false;
  for (long long k = 1; k <= operations && !seen; ++k) {
    Install(CleanNight());
    InjectFileFault(k, ENOENT);
    ::testing::internal::CaptureStderr();
    status = RunMaintenance({"GAME.CFG"});
    errors = ::testing::internal::GetCapturedStderr();
    ClearFileFault();
    if (!Exists("QUES.ERR")) continue;
    seen = true;
    EXPECT_EQ(status, kExitProblems);
    EXPECT_NE(errors.find("m-rak: db 3: QUES3.KEY vanished while the new game was built"), std::string::npos)
        << errors;
  }
  EXPECT_TRUE(seen);
}

TEST_F(NightReport, ANightThatEndsEarlySaysWhereAndWhy) {
  // The ranking list of database 2 cannot be written: the night ends there.
  const std::vector<std::string> report =
      RunNight(CleanNight(), [this] { std::filesystem::create_directory(PathOf("GAME2.USS")); });
  EXPECT_EQ(status, kExitFileFailure);
  EXPECT_NE(errors.find("m-rak: GAME2.USS: Is a directory"), std::string::npos) << errors;
  ASSERT_FALSE(report.empty());
  EXPECT_EQ(report.back().rfind("night ended early at db 2: GAME2.USS: Is a directory", 0), 0u) << report.back();
  EXPECT_EQ(report[1], "db 1: counted down, 4 days left");
}

// A count of one is worded in the singular, by the night and by --check
// alike: a round counted down to its last day, a new round of one day, a
// game of one question.
TEST_F(NightReport, ACountOfOneIsWordedInTheSingular) {
  Files files = CleanNight();
  files["Database.Cfg"] = "1,3,1,R,30\r\n2,1,1,R,1\r\n3,10,2,S,14\r\n";
  files["GAME1.USR"] = testing::PlayerFile("2", 3, 1);
  files["QUES3.KEY"] = testing::QuestionDatabase(1, 40, 300);
  const std::vector<std::string> report = RunNight(files);
  ASSERT_GE(report.size(), 4u);
  const std::vector<std::string> night(report.begin() + 1, report.begin() + 4);
  const std::string winner = "winner \"Player 2\" (86)";
  EXPECT_EQ(night, (std::vector<std::string>{
                       "db 1: counted down, 1 day left",
                       "db 2: round ended; " + winner + "; new round of 1 day; new game: 1 question picked at random "
                       "from 6",
                       "db 3: first game: all 1 question"}));

  Install(files);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  CheckInstallation({"GAME.CFG"});
  ::testing::internal::GetCapturedStderr();
  const std::string check = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(check.substr(0, check.find("db 4:")),
            "db 1: counts the round down to 1 day\n"
            "db 2: ends the round: " + winner + ", a new round of 1 day, and a game of 1 question picked at random "
            "from 6\n"
            "db 3: builds a first game: a game of all 1 question\n");
}

}  // namespace
}  // namespace mrak
