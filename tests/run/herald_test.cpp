// The bulletin program at the end of a night, as another team's program can
// be: one that hangs stops only itself, and one that cannot run is told for
// what it is.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/report.h"
#include "platform/testing.h"
#include "run/check.h"
#include "run/run.h"
#include "tests/support/game_dir.h"
#include "tests/support/night_checks.h"
#include "tests/support/processes.h"

namespace mrak {
namespace {

using testing::Files;

class Herald : public testing::GameDirTest {
 protected:
  void SetUp() override {
    GameDirTest::SetUp();
    SetCommandRunner({});  // the real bulletin program of the game directory
  }

  // The clean night of three databases with `program` as its bulletin program.
  void InstallHerald(const std::string& program, const std::string& timeout) {
    Files files = testing::ThreeDatabaseNight();
    files["m-rak.ini"] = testing::kNightSettings + "HeraldTimeout=" + timeout + "\r\n";
    files["M-Herald"] = program;
    Install(files);
    ASSERT_EQ(::chmod(PathOf("M-Herald").c_str(), 0755), 0);
  }

  // A bulletin program that ignores SIGTERM and hangs, having started a
  // program in a session of its own, one in a process group of its own (as
  // job control starts it) and one that ignores SIGTERM; each notes its
  // process in a file of its name.
  std::string Straggler() const {
    const std::string d = dir();
    return "#!/bin/bash\n"
           "setsid -f bash -c \"echo \\$\\$ > '" + d + "/session.pid'; exec sleep 1000\"\n"
           "set -m\n"
           "sleep 1000 &\n"
           "echo $! > '" + d + "/group.pid'\n"
           "set +m\n"
           "bash -c \"trap '' TERM; echo \\$\\$ > '" + d + "/deaf.pid'; exec sleep 1000\" &\n"
           "trap '' TERM\n"
           "echo $$ > '" + d + "/herald.pid'\n"
           "sleep 1000\n";
  }
  // A night in a child of its own, its report written to reportPath, started
  // as `atStart` leaves the process.
  pid_t StartNight(const std::string& reportPath, const std::function<void()>& atStart = {}) {
    return testing::StartInChild([&] {
      if (atStart) atStart();
      std::FILE* report = std::fopen(reportPath.c_str(), "w");
      if (report == nullptr) return 99;
      SetReportOutput(ReportOutput::Lines, report);
      const int status = RunMaintenance({"GAME.CFG"});
      FinishReport();
      std::fclose(report);
      return status;
    });
  }

  const std::vector<std::string> kStragglers = {"session.pid", "group.pid", "deaf.pid", "herald.pid"};

  bool StragglersStarted() const {
    for (int tries = 0; tries < 1000; ++tries) {
      bool all = true;
      for (const std::string& name : kStragglers) all = all && !testing::ReadFileAt(PathOf(name)).empty();
      if (all) return true;
      ::usleep(10000);
    }
    return false;
  }

  // The programs of the straggler still running (a zombie not counted).
  std::vector<std::string> StillRunning() const {
    std::vector<std::string> running;
    for (const std::string& name : kStragglers) {
      const pid_t pid = static_cast<pid_t>(std::stol(ReadFile(name)));
      const std::string stat = testing::ReadFileAt("/proc/" + std::to_string(pid) + "/stat");
      const std::size_t close = stat.rfind(')');
      if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z') running.push_back(name);
    }
    return running;
  }
};

// At HeraldTimeout every program the bulletin program started is ended with
// it, whatever group or session it went to and whether it heeds SIGTERM.
TEST_F(Herald, NothingItStartedOutlivesItsTime) {
  InstallHerald(Straggler(), "1");
  ::testing::internal::CaptureStderr();
  const auto started = std::chrono::steady_clock::now();
  const int status = RunMaintenance({"GAME.CFG"});
  const auto took = std::chrono::steady_clock::now() - started;
  const std::string errors = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(StragglersStarted());
  EXPECT_EQ(status, kExitProblems);
  EXPECT_NE(errors.find("did not end within 1 second (HeraldTimeout in m-rak.ini): it and the programs it started "
                        "were ended"),
            std::string::npos)
      << errors;
  EXPECT_EQ(StillRunning(), std::vector<std::string>{});
  EXPECT_LT(took, std::chrono::seconds(9)) << "SIGKILL came later than 5 s after SIGTERM";
}

// SIGTERM or SIGINT to the night while the bulletin program runs ends it and
// everything it started (SIGKILL 5 s after SIGTERM), and the report still
// ends with its closing line.
TEST_F(Herald, TheNightsEndEndsEverythingItStartedAndTheReportIsClosed) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
    InstallHerald(Straggler(), "0");
    const std::string reportPath = dir() + ".report";
    const pid_t night = StartNight(reportPath);
    ASSERT_TRUE(StragglersStarted());
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(night, signal), 0);
    const int status = testing::WaitForChild(night);
    const auto took = std::chrono::steady_clock::now() - signalled;
    const std::string report = testing::ReadFileAt(reportPath);
    ::unlink(reportPath.c_str());
    EXPECT_EQ(StillRunning(), std::vector<std::string>{});
    EXPECT_GE(took, std::chrono::milliseconds(4900)) << "the TERM-ignoring bulletin program got no 5 s";
    EXPECT_LT(took, std::chrono::seconds(8));
    EXPECT_EQ(status, kExitProblems);
    EXPECT_NE(report.find("was ended, with every program it started, when the night was told to end"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("night complete: 10 databases, 1 problem\n"), std::string::npos) << report;
  }
  for (const std::string& name : kStragglers) ::unlink(PathOf(name).c_str());
}

// A signal the night was started with ignored (SIGINT of a command a script
// put in the background, SIGHUP under nohup) stays ignored, is not passed
// on, and stays ignored for the bulletin program too.
TEST_F(Herald, ASignalTheNightIgnoresFromItsStartIsNotPassedOn) {
  InstallHerald("#!/bin/sh\nsed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status > '" + PathOf("ignored") +
                    "'\necho $$ > '" + PathOf("herald.pid") + "'\nsleep 2\n",
                "0");
  const std::string reportPath = dir() + ".report";
  const pid_t night = StartNight(reportPath, [] {
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    NoteInheritedSignals();
  });
  for (int tries = 0; tries < 1000 && testing::ReadFileAt(PathOf("herald.pid")).empty(); ++tries) ::usleep(10000);
  ASSERT_FALSE(testing::ReadFileAt(PathOf("herald.pid")).empty());
  ASSERT_EQ(::kill(night, SIGINT), 0);
  EXPECT_EQ(testing::WaitForChild(night), kExitComplete);
  const std::string report = testing::ReadFileAt(reportPath);
  ::unlink(reportPath.c_str());
  EXPECT_NE(report.find("/M-Herald ended with status 0\n"), std::string::npos) << report;
  EXPECT_NE(report.find("night complete: 10 databases, 0 problems\n"), std::string::npos) << report;
  const unsigned long long ignored = std::stoull(ReadFile("ignored"), nullptr, 16);
  EXPECT_TRUE(ignored & (1ULL << (SIGINT - 1))) << "M-Herald does not ignore SIGINT";
  EXPECT_TRUE(ignored & (1ULL << (SIGHUP - 1))) << "M-Herald does not ignore SIGHUP";
}

// --check tries what the night will try, without starting the program: its
// first line and the interpreter it names; both say the same of it.
TEST_F(Herald, CheckTellsTheBulletinProgramThatCannotStartAsTheNightDoes) {
  struct Case {
    const char* what;
    std::string program;
    std::string why;  // after "M-Herald (DIR/M-Herald) could not be started: "
  };
  const std::vector<Case> cases = {
      {"a script without its first line", "exit 0\n",
       "Exec format error (a script needs a first line such as #!/bin/sh)"},
      {"an interpreter that is not there", "#!/usr/bin/python9\nprint(1)\n",
       "its first line names /usr/bin/python9, which does not exist"},
      {"an interpreter with an argument that is not there", "#! /usr/bin/python9 -u\n",
       "its first line names /usr/bin/python9, which does not exist"},
      {"an interpreter that is a directory", "#!/usr\n", "its first line names /usr, which is a directory"},
      {"a first line naming nothing", "#!\n", "Exec format error (a script needs a first line such as #!/bin/sh)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string problem = "m-rak: M-Herald (" + dir() + "/M-Herald) could not be started: " + c.why;
    InstallHerald(c.program, "5");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(RunMaintenance({"GAME.CFG"}), kExitProblems);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), problem + ": the bulletins were not made\n");

    InstallHerald(c.program, "5");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(CheckInstallation({"GAME.CFG"}), kExitProblems);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), problem + ": the bulletins would not be made\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout().find("M-Herald: "), std::string::npos);
  }
  // One that can start is named, and nothing is said against it.
  InstallHerald("#!/bin/sh\nexit 0\n", "5");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(CheckInstallation({"GAME.CFG"}), kExitComplete);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("M-Herald: " + dir() + "/M-Herald\n"), std::string::npos);
}

TEST_F(Herald, ABulletinProgramThatCannotEndOrRunIsAProblem) {
  struct Case {
    const char* what;
    std::string program;  // M-Herald's text
    mode_t mode;
    std::string problem;  // after "m-rak: M-Herald "
  };
  const std::vector<Case> cases = {
      {"one that never ends", "#!/bin/sh\nsleep 1000 &\nsleep 1000\n", 0755,
       "(" + std::string() + "DIR/M-Herald) did not end within 1 second (HeraldTimeout in m-rak.ini): it and the "
       "programs it started were ended"},
      {"a script without its first line", "exit 0\n", 0755,
       "(DIR/M-Herald) could not be started: Exec format error (a script needs a first line such as #!/bin/sh): the "
       "bulletins were not made"},
      {"one that a signal ends", "#!/bin/sh\nkill -USR1 $$\n", 0755,
       "(DIR/M-Herald) was ended by signal " + std::to_string(SIGUSR1) +
           " (SIGUSR1): its bulletins may not all have been made"},
      {"one that is not executable", "#!/bin/sh\n", 0644,
       "in the game directory is not executable (mode 0644), and none is on PATH: the bulletins were not made"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Files files = testing::ThreeDatabaseNight();
    files["m-rak.ini"] = testing::kNightSettings + "HeraldTimeout=1\r\n";
    files["M-Herald"] = c.program;
    Install(files);
    ASSERT_EQ(::chmod(PathOf("M-Herald").c_str(), c.mode), 0);
    ::testing::internal::CaptureStderr();
    const int status = RunMaintenance({"GAME.CFG"});
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, kExitProblems);
    std::string problem = c.problem;
    const std::size_t at = problem.find("DIR");
    if (at != std::string::npos) problem.replace(at, 3, dir());
    EXPECT_EQ(errors, "m-rak: M-Herald " + problem + "\n");
  }
}

}  // namespace
}  // namespace mrak
