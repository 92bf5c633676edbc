// A round's recycle line when GAME<n>.LOG cannot take it: a log the night's
// account may not write, one at the file size limit, a FIFO or a directory at
// its name, and an append that fails after the round's end took effect. The
// line is never lost: the round waits at its last day, or its note waits for
// the next night, the problem is told every night until the log is mended,
// and the other databases are worked on as on any night.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/report.h"
#include "platform/testing.h"
#include "run/run.h"
#include "tests/support/game_dir.h"
#include "tests/support/night_checks.h"
#include "tests/support/processes.h"

namespace mrak {
namespace {

using testing::Files;

const std::string kRecycled = "*** Game Recycled By Maint. Program ***";

// Database 1 counts down from 5, 2 ends its round (21 days a cycle), 3 gets a
// first game. GAME2.LOG holds older lines, more bytes than any other file.
Files Night() {
  Files files = testing::ThreeDatabaseNight();
  std::string older;
  while (older.size() < 8000) older += "12-01-2026    02:00:00      " + kRecycled + "\r\n";
  files["GAME2.LOG"] = older;
  return files;
}

std::size_t RecycleLines(const std::string& log) {
  std::size_t count = 0;
  for (std::size_t at = log.find(kRecycled); at != std::string::npos; at = log.find(kRecycled, at + 1)) ++count;
  return count;
}

class RecycleLog : public testing::GameDirTest {
 public:
  using GameDirTest::PathOf;

 protected:
  // Gives the game directory and its files to the account of the night.
  void GiveToNightsAccount() const {
    const testing::Account account = testing::UnprivilegedAccount();
    ASSERT_EQ(::chown(dir().c_str(), account.uid, account.gid), 0);
    for (const std::string& name : Entries()) {
      ::lchown(PathOf(name).c_str(), account.uid, account.gid);
    }
  }

  // A night as an account that permissions bind, its files' size held under
  // `sizeLimit` when that is not 0. Gives its status; its report in `report`.
  int NightAsAccount(rlim_t sizeLimit = 0) {
    GiveToNightsAccount();
    const std::string reportPath = dir() + "-report";
    const int status = testing::RunUnprivileged([&] {
      std::FILE* stream = std::fopen(reportPath.c_str(), "w");
      if (stream == nullptr) return 125;
      SetReportOutput(ReportOutput::Lines, stream);
      if (sizeLimit != 0) {
        std::signal(SIGXFSZ, SIG_IGN);  // as the program does
        const rlimit limit{sizeLimit, sizeLimit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 125;
      }
      UseFakeClock(testing::NightlyStart());
      const int night = RunMaintenance({"GAME.CFG"});
      std::fclose(stream);
      return night;
    });
    report = testing::ReadFileAt(reportPath);
    std::filesystem::remove(reportPath);
    return status;
  }

  std::string report;
};

struct LogCase {
  const char* what;
  std::function<void(RecycleLog&)> spoil;  // makes GAME2.LOG unable to take a line
  std::function<void(RecycleLog&)> mend;
  rlim_t limit;      // the night's file size limit, or 0
  const char* told;  // what the problem says of the log
  bool replaced;     // the mended log is a new one
};

TEST_F(RecycleLog, ALogThatCannotTakeTheLineKeepsTheRoundUntilItIsMended) {
  const Files before = Night();
  const rlim_t logSize = before.at("GAME2.LOG").size();
  const std::vector<LogCase> cases = {
      {"read-only", [](RecycleLog& t) { ::chmod(t.PathOf("GAME2.LOG").c_str(), 0444); },
       [](RecycleLog& t) { ::chmod(t.PathOf("GAME2.LOG").c_str(), 0664); }, 0, "Permission denied", false},
      {"file size limit", [](RecycleLog&) {}, [](RecycleLog&) {}, logSize + 20, "file size limit", false},
      {"FIFO", [](RecycleLog& t) {
         std::filesystem::remove(t.PathOf("GAME2.LOG"));
         ::mkfifo(t.PathOf("GAME2.LOG").c_str(), 0664);
       },
       [](RecycleLog& t) { std::filesystem::remove(t.PathOf("GAME2.LOG")); }, 0, "is a FIFO", true},
      {"directory", [](RecycleLog& t) {
         std::filesystem::remove(t.PathOf("GAME2.LOG"));
         std::filesystem::create_directory(t.PathOf("GAME2.LOG"));
       },
       [](RecycleLog& t) { std::filesystem::remove(t.PathOf("GAME2.LOG")); }, 0, "is a directory", true},
  };
  for (const LogCase& c : cases) {
    SCOPED_TRACE(c.what);
    Install(before);
    c.spoil(*this);
    // Two nights with the log as it is: the round waits, every night says why.
    for (int night = 1; night <= 2; ++night) {
      SCOPED_TRACE("night " + std::to_string(night));
      EXPECT_EQ(NightAsAccount(c.limit), kExitProblems) << report;
      EXPECT_EQ(report.find("night ended early"), std::string::npos) << report;
      EXPECT_NE(report.find("problem: db 2: GAME2.LOG"), std::string::npos) << report;
      EXPECT_NE(report.find(c.told), std::string::npos) << report;
      EXPECT_EQ(ReadFile("GAME2.USR"), before.at("GAME2.USR")) << "the round's end took effect";
      EXPECT_EQ(testing::ReadHeaderFields("GAME1.USR").back(), std::to_string(5 - night));
      EXPECT_TRUE(Exists("GAME3.KEY")) << "database 3 got no game";
    }
    // Mended, the next night ends the round and logs it once.
    c.mend(*this);
    EXPECT_EQ(NightAsAccount(), kExitComplete) << report;
    EXPECT_EQ(testing::ReadHeaderFields("GAME2.USR").back(), "21");
    const std::string log = ReadFile("GAME2.LOG");
    const std::size_t older = c.replaced ? 0 : RecycleLines(before.at("GAME2.LOG"));
    EXPECT_EQ(RecycleLines(log), older + 1) << log;
    EXPECT_FALSE(Exists("GAME2.LOG.MRAK-NEXT"));
  }
}

// The number of the first write to the named file in a traced night.
long long FirstWriteTo(const std::string& name) {
  for (const TracedFileOperation& operation : FileTrace()) {
    if (operation.kind == FileOperationKind::Write && operation.path.ends_with("/" + name)) return operation.number;
  }
  return 0;
}

// The append fails once the new round's header is in place: the note keeps
// the line for the next night, through a night whose append fails again and
// whose countdown rewrites the player file, until a night can log it.
TEST_F(RecycleLog, ALineThatFailedToGoInIsLoggedByALaterNight) {
  const Files before = Night();
  Install(before);
  StartFileTrace();
  ASSERT_EQ(RunMaintenance({"GAME.CFG"}), kExitComplete);
  StopFileTrace();
  const long long append = FirstWriteTo("GAME2.LOG");
  ASSERT_GT(append, 0);

  Install(before);
  InjectFileFault(append, ENOSPC);
  std::string errors;
  EXPECT_EQ(testing::RunNightKeepingErrors(errors), kExitProblems) << errors;
  EXPECT_EQ(errors.find("night ended early"), std::string::npos) << errors;
  EXPECT_NE(errors.find("db 2: GAME2.LOG"), std::string::npos) << errors;
  EXPECT_EQ(testing::ReadHeaderFields("GAME2.USR").back(), "21") << "the round's end did not take effect";
  EXPECT_TRUE(Exists("GAME3.KEY")) << "database 3 got no game";
  EXPECT_TRUE(Exists("GAME2.LOG.MRAK-NEXT")) << "the line's note was removed";
  EXPECT_EQ(ReadFile("GAME2.LOG"), before.at("GAME2.LOG"));

  // A night whose append fails too: it says so, and the round counts down.
  ::chmod(PathOf("GAME2.LOG").c_str(), 0444);
  EXPECT_EQ(NightAsAccount(), kExitProblems) << report;
  EXPECT_NE(report.find("GAME2.LOG"), std::string::npos) << report;
  EXPECT_EQ(testing::ReadHeaderFields("GAME2.USR").back(), "20");
  EXPECT_TRUE(Exists("GAME2.LOG.MRAK-NEXT")) << "the line's note was removed";

  ::chmod(PathOf("GAME2.LOG").c_str(), 0664);
  EXPECT_EQ(NightAsAccount(), kExitComplete) << report;
  EXPECT_EQ(RecycleLines(ReadFile("GAME2.LOG")), RecycleLines(before.at("GAME2.LOG")) + 1);
  EXPECT_FALSE(Exists("GAME2.LOG.MRAK-NEXT"));
}

}  // namespace
}  // namespace mrak
