// The sysop's files as other tools leave them: saved with a byte order mark,
// in two spellings of one name, Database.Cfg gone; and the night's report
// where systemd's journal reads it, each line with its priority.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/report.h"
#include "run/run.h"
#include "tests/support/game_dir.h"
#include "tests/support/night_checks.h"

namespace mrak {
namespace {

using testing::Files;

const std::string kMark = "\xEF\xBB\xBF";

class OutsideInput : public testing::GameDirTest {
 protected:
  int Night(const Files& files) {
    Install(files);
    return testing::RunNightKeepingErrors(errors);
  }

  // The report of the night in the game directory as it stands, written to a
  // stream that JOURNAL_STREAM names when `journal` is set; the night must
  // end with `expectedStatus`.
  std::string ReportOfNight(bool journal, int expectedStatus) {
    std::FILE* stream = std::tmpfile();
    struct stat status {};
    EXPECT_EQ(::fstat(fileno(stream), &status), 0);
    if (journal) {
      const std::string id = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
      ::setenv("JOURNAL_STREAM", id.c_str(), 1);
    }
    SetReportOutput(ReportOutput::Lines, stream);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(RunMaintenance({"GAME.CFG"}), expectedStatus);
    ::testing::internal::GetCapturedStderr();
    SetReportOutput(ReportOutput::None);
    ::unsetenv("JOURNAL_STREAM");
    const std::string report = testing::ReadFileAt("/proc/self/fd/" + std::to_string(fileno(stream)));
    std::fclose(stream);
    return report;
  }

  std::string errors;
};

// A byte order mark before m-rak.ini's first line, Database.Cfg's first line
// or a player file's round header is no part of them; a header written anew
// carries none, and the players' lines are copied as they stand.
TEST_F(OutsideInput, AByteOrderMarkIsNoPartOfTheFile) {
  const Files clean = testing::ThreeDatabaseNight();
  Files marked = clean;
  for (const char* name : {"m-rak.ini", "Database.Cfg", "GAME1.USR", "GAME2.USR"}) marked[name] = kMark + clean.at(name);
  EXPECT_EQ(Night(marked), kExitComplete) << errors;
  const Files withMarks = testing::ReadInstallation(dir());

  EXPECT_EQ(Night(clean), kExitComplete) << errors;
  const Files without = testing::ReadInstallation(dir());
  // Database 1 counted down, 2 ended its round with its 21 days: as without the marks.
  EXPECT_EQ(withMarks.at("GAME1.USR"), without.at("GAME1.USR"));
  EXPECT_EQ(withMarks.at("GAME2.USR"), without.at("GAME2.USR"));
  EXPECT_EQ(testing::ReadHeaderFields("GAME2.USR").back(), "21");
}

// Two spellings of one name stand side by side: the night uses the first in
// byte order, as before, and says so once, naming both.
TEST_F(OutsideInput, TwoSpellingsOfOneNameAreReported) {
  Files files = testing::ThreeDatabaseNight();
  files["ques3.key"] = files.at("QUES3.KEY");
  files["QUES3.KEY"] = "";
  files["DATABASE.CFG"] = "1,1,1,S,1\r\n";
  EXPECT_EQ(Night(files), kExitProblems);
  EXPECT_NE(errors.find("m-rak: DATABASE.CFG and Database.Cfg stand in the game directory, names the night does not "
                        "tell apart: it uses DATABASE.CFG (remove or rename the other)\n"),
            std::string::npos)
      << errors;
  EXPECT_NE(errors.find("m-rak: QUES3.KEY and ques3.key stand in the game directory, names the night does not tell "
                        "apart: it uses QUES3.KEY (remove or rename the other)\n"),
            std::string::npos)
      << errors;
}

// Without Database.Cfg every database keeps every game file, also one that
// has no question database.
TEST_F(OutsideInput, AMissingDatabaseCfgKeepsEveryGameFile) {
  Files files = testing::ThreeDatabaseNight();
  files.erase("Database.Cfg");
  files["GAME5.KEY"] = testing::QuestionDatabase(2, 30, 500);
  files["GAME5.DAT"] = "data 5";
  EXPECT_EQ(Night(files), kExitProblems);
  EXPECT_EQ(ReadFile("GAME5.KEY"), files.at("GAME5.KEY"));
  EXPECT_EQ(ReadFile("GAME5.DAT"), files.at("GAME5.DAT"));
  EXPECT_EQ(ReadFile("GAME2.KEY"), files.at("GAME2.KEY"));
}

// With the report going to the journal (JOURNAL_STREAM names its stream)
// every line begins with its priority: <3> a night that ended early, <4> a
// problem or a warning, <6> the rest; elsewhere no line does.
TEST_F(OutsideInput, TheJournalTellsProblemsFromNews) {
  Files files = testing::ThreeDatabaseNight();
  files["Database.Cfg"] += "2,3,1\r\n";  // only read after database 2's own line: no problem
  files["GAME1.USR"] = "\"only\",\"three\",\"fields\"\r\n";
  for (bool journal : {true, false}) {
    SCOPED_TRACE(journal ? "the journal" : "a file");
    Install(files);
    ::chmod(PathOf("m-rak.ini").c_str(), 0640);  // a warning
    const std::string report = ReportOfNight(journal, kExitProblems);
    int problems = 0, warnings = 0, news = 0;
    for (std::size_t start = 0; start < report.size();) {
      const std::size_t end = report.find('\n', start);
      const std::string line = report.substr(start, end - start);
      start = end + 1;
      if (!journal) {
        EXPECT_NE(line[0], '<') << line;
        continue;
      }
      const std::string text = line.substr(3 + 20);
      if (text.rfind("problem: ", 0) == 0) {
        EXPECT_EQ(line.substr(0, 3), "<4>") << line;
        ++problems;
      } else if (text.rfind("warning: ", 0) == 0) {
        EXPECT_EQ(line.substr(0, 3), "<4>") << line;
        ++warnings;
      } else {
        EXPECT_EQ(line.substr(0, 3), "<6>") << line;
        ++news;
      }
    }
    if (journal) {
      EXPECT_EQ(problems, 1);
      EXPECT_EQ(warnings, 1);
      EXPECT_GT(news, 10);
    }
  }

  // A night that ends early is an error.
  Install(files);
  ::mkdir(PathOf("GAME2.USS").c_str(), 0755);
  const std::string report = ReportOfNight(true, kExitFileFailure);
  const std::size_t last = report.rfind('\n', report.size() - 2);
  EXPECT_EQ(report.substr(last + 1, 3), "<3>") << report;
}

// Where standard error is the report's own stream (the journal, as systemd
// connects both, or cron's 2>&1), a night that ends early says so in one
// line, the dated one, and that line alone stands at the journal's error
// priority; elsewhere standard error tells it too.
TEST_F(OutsideInput, ANightThatEndsEarlyIsOneErrorLineInTheJournal) {
  for (const char* stage : {"m-rak.ini", "m-rak.err", "GAME2.USS"}) {
    SCOPED_TRACE(stage);
    Files files = testing::ThreeDatabaseNight();
    files["Database.Cfg"] = "1,3,1\r\n2,3,1,R,21\r\n3,10,2,S,14\r\n";  // m-rak.err gains a line at once
    if (std::string(stage) == "m-rak.ini") files.erase("m-rak.ini");
    Install(files);
    if (std::string(stage) != "m-rak.ini") ::mkdir(PathOf(stage).c_str(), 0755);
    std::FILE* stream = std::tmpfile();
    struct stat status {};
    ASSERT_EQ(::fstat(fileno(stream), &status), 0);
    ::setenv("JOURNAL_STREAM", (std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino)).c_str(), 1);
    std::fflush(stderr);
    const int savedError = ::dup(STDERR_FILENO);
    ::dup2(fileno(stream), STDERR_FILENO);
    SetReportOutput(ReportOutput::Lines, stream);
    const int night = RunMaintenance({"GAME.CFG"});
    SetReportOutput(ReportOutput::None);
    std::fflush(stderr);
    ::dup2(savedError, STDERR_FILENO);
    ::close(savedError);
    ::unsetenv("JOURNAL_STREAM");
    const std::string journal = testing::ReadFileAt("/proc/self/fd/" + std::to_string(fileno(stream)));
    std::fclose(stream);
    EXPECT_NE(night, kExitComplete);
    std::vector<std::string> errors;
    for (std::size_t start = 0; start < journal.size();) {
      const std::size_t end = journal.find('\n', start);
      if (journal.compare(start, 3, "<3>") == 0) errors.push_back(journal.substr(start, end - start));
      start = end + 1;
    }
    ASSERT_EQ(errors.size(), 1u) << journal;
    EXPECT_NE(errors[0].find(" night ended early"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find(stage), std::string::npos) << errors[0];
  }
}

}  // namespace
}  // namespace mrak
