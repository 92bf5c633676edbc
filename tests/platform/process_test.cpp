#include "platform/process.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing.h"
#include "tests/support/game_dir.h"
#include "tests/support/processes.h"

namespace mrak {
namespace {

TEST(CommandLineTextTest, JoinsTheArgumentsAndDropsLeadingBlanks) {
  struct Case {
    std::vector<std::string> arguments;
    std::string text;
  };
  // The arguments are joined with one blank each and only then are leading blanks dropped: "" and
  // "b" give " b" and so "b", and two single blanks give three and so nothing. Blanks inside or at
  // the end stay.
  const std::vector<Case> cases = {
      {{}, ""},
      {{"Game.Cfg"}, "Game.Cfg"},
      {{"  Game.Cfg", "Extra"}, "Game.Cfg Extra"},
      {{"", "b"}, "b"},
      {{"two words", "x"}, "two words x"},
      {{"trailing  "}, "trailing  "},
      {{" ", " "}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CommandLineText(c.arguments), c.text) << c.text;
}

class RunCommandTest : public testing::GameDirTest {
 protected:
  void WriteProgram(const std::string& name, const std::string& text) {
    WriteFile(name, text);
    ASSERT_EQ(::chmod(PathOf(name).c_str(), 0755), 0);
  }
};

TEST_F(RunCommandTest, GoesToTheRunnerWhenOneIsSet) {
  EXPECT_EQ(RunCommand("M-Herald", {"GAME.CFG"}).status, 0);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].program, "M-Herald");
  EXPECT_EQ(commands[0].arguments, std::vector<std::string>{"GAME.CFG"});

  // With a runner in place, its return value is the status and no program has to exist.
  SetCommandRunner([](const std::string&, const std::vector<std::string>&) { return 7; });
  EXPECT_EQ(RunCommand("M-Herald", {}).status, 7);
}

TEST_F(RunCommandTest, PassesEveryArgumentUnchangedToAProgramFoundInAnyCase) {
  SetCommandRunner({});
  const std::string out = PathOf("argv.out");
  // The script prints each argument on a line of its own, ended by "|", so an empty argument still
  // shows and a split one would give two lines. The exit status of 3 proves that this script ran,
  // found under a name in another case.
  WriteProgram("m-herald", "#!/bin/sh\nfor a in \"$@\"; do printf '%s|\\n' \"$a\"; done > '" + out + "'\nexit 3\n");
  const std::vector<std::string> arguments = {
      "Game Two.Cfg", "\"quoted\"", "it's", "a;rm -f x", "$(touch injected)", "`touch injected`", "*", "", "back\\slash",
  };
  EXPECT_EQ(RunCommand("M-Herald", arguments).status, 3);
  std::string expected;
  for (const std::string& argument : arguments) expected += argument + "|\n";
  EXPECT_EQ(ReadFile("argv.out"), expected);
  // Two of the arguments would create this file if a shell ever evaluated them.
  EXPECT_FALSE(Exists("injected"));
}

TEST_F(RunCommandTest, GivesTheChildsOutcome) {
  SetCommandRunner({});
  struct Case {
    const char* program;
    std::string text;  // written into the game directory; "" writes nothing
    bool executable;
    int result;
  };
  const std::vector<Case> cases = {
      {"ends0", "#!/bin/sh\nexit 0\n", true, 0},
      {"ends42", "#!/bin/sh\nexit 42\n", true, 42},
      {"killed", "#!/bin/sh\nkill -KILL $$\n", true, 128 + 9},
      {"noscript", "exit 4\n", true, -1},            // no interpreter line: not startable, and no shell is asked
      {"notexec", "#!/bin/sh\nexit 5\n", false, -1},  // not executable, and not on PATH either
      {"M-Herald-Missing", "", false, -1},
  };
  for (const Case& c : cases) {
    if (!c.text.empty()) {
      WriteFile(c.program, c.text);
      ASSERT_EQ(::chmod(PathOf(c.program).c_str(), c.executable ? 0755 : 0644), 0);
    }
    EXPECT_EQ(RunCommand(c.program, {}).status, c.result) << c.program;
  }
}

TEST_F(RunCommandTest, LooksInTheFileDirectoryBeforePath) {
  SetCommandRunner({});
  EXPECT_EQ(RunCommand("sh", {"-c", "exit 5"}).status, 5) << "found on PATH";
  // The name differs in case from the "true" on PATH, which would give 0; the 9 shows that the
  // directory is searched first and without regard to case. "false" has no such file and still
  // comes from PATH.
  WriteProgram("TRUE", "#!/bin/sh\nexit 9\n");
  EXPECT_EQ(RunCommand("true", {}).status, 9) << "the file directory comes first";
  EXPECT_EQ(RunCommand("false", {}).status, 1);
}

// True once no process of the group is left (a zombie is gone too).
bool GroupEnded(pid_t group) {
  // Signal 0 sends nothing and only asks whether the group has a member. A killed process counts
  // until it has been reaped, so the question is repeated every 10 ms for about 2 seconds.
  for (int tries = 0; tries < 200; ++tries) {
    if (::kill(-group, 0) != 0 && errno == ESRCH) return true;
    ::usleep(10000);
  }
  return false;
}

// A bulletin program that never ends, and has started another program that
// would outlive it: both end once its time is up.
TEST_F(RunCommandTest, AProgramPastItsTimeIsEndedWithItsWholeGroup) {
  SetCommandRunner({});
  // $$ is the shell's own process ID and also the ID of its group. The sleep in the background is
  // in that group but would survive if only the shell were ended.
  WriteProgram("M-Herald", "#!/bin/sh\nsleep 1000 &\necho $$ > '" + PathOf("group") + "'\nsleep 1000\n");
  const auto started = std::chrono::steady_clock::now();
  const ChildOutcome outcome = RunCommand("M-Herald", {"GAME.CFG"}, 1);
  // The limit is 1 second and the script would last 1000, so anything under 10 shows that the
  // limit ended it, with room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_TRUE(outcome.timedOut);
  EXPECT_EQ(outcome.status, 128 + SIGTERM);
  const pid_t group = static_cast<pid_t>(std::stol(ReadFile("group")));
  EXPECT_TRUE(GroupEnded(group)) << "a program the bulletin program started is still running";

  // One that ends in its time is not ended.
  WriteProgram("Quick", "#!/bin/sh\nexit 4\n");
  const ChildOutcome quick = RunCommand("Quick", {}, 5);
  EXPECT_FALSE(quick.timedOut);
  EXPECT_EQ(quick.status, 4);
}

// SIGTERM to the night (systemd stopping it) ends the bulletin program's
// whole group too, not only the night.
TEST_F(RunCommandTest, TheNightsEndEndsTheProgramsGroup) {
  SetCommandRunner({});
  WriteProgram("M-Herald", "#!/bin/sh\nsleep 1000 &\necho $$ > '" + PathOf("group") + "'\nsleep 1000\n");
  // The night runs in a child process so that SIGTERM strikes it and not the test itself.
  const pid_t night = testing::StartInChild([] { return RunCommand("M-Herald", {}, 0).status; });
  // The shell creates the file before echo fills it, so the wait, 5 seconds at most, is for
  // content and not for the file to exist.
  for (int tries = 0; tries < 500 && testing::ReadFileAt(PathOf("group")).empty(); ++tries) ::usleep(10000);
  ASSERT_FALSE(testing::ReadFileAt(PathOf("group")).empty()) << "the bulletin program did not start";
  const pid_t group = static_cast<pid_t>(std::stol(ReadFile("group")));
  ASSERT_EQ(::kill(night, SIGTERM), 0);
  EXPECT_EQ(testing::WaitForChild(night), 128 + SIGTERM);
  EXPECT_TRUE(GroupEnded(group)) << "the bulletin program outlived the night";
}

// A program past its time that ignores SIGTERM is killed once the grace
// period is over; and one started by a night that ignores signals of its own
// accord (the program ignores SIGPIPE, SIGXFSZ and SIGHUP) starts with them
// at their defaults. (One the night was started with ignored stays ignored,
// which the night's own test of inherited signals checks.)
TEST_F(RunCommandTest, AProgramPastItsTimeEndsWhateverItOrTheNightIgnores) {
  SetCommandRunner({});
  struct Case {
    const char* what;
    std::string program;
    bool nightIgnores;
    int status;  // how the program ended
  };
  const std::string group = "echo $$ > '" + PathOf("group") + "'\n";
  const std::vector<Case> cases = {
      {"a program that ignores SIGTERM", "#!/bin/sh\n" + group + "trap '' TERM\nwhile :; do sleep 1; done\n", false,
       128 + SIGKILL},
      {"a night that ignores a closed pipe, a hang-up and a file-size limit", "#!/bin/sh\n" + group + "grep SigIgn /proc/$$/status > '" + PathOf("ignored") +
       "'\nexec sleep 1000\n", true, 128 + SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(PathOf("group").c_str());
    WriteProgram("M-Herald", c.program);
    const pid_t night = testing::StartInChild([&] {
      // As the program ignores SIGPIPE, SIGXFSZ and SIGHUP.
      if (c.nightIgnores) {
        for (int signal : {SIGPIPE, SIGXFSZ, SIGHUP}) ::signal(signal, SIG_IGN);
      }
      const ChildOutcome outcome = RunCommand("M-Herald", {}, 1);
      return outcome.timedOut ? outcome.status : 1;
    });
    // Ended within its second and the grace period, or it is stopped here.
    int status = -1;
    for (int tries = 0; tries < 2000 && ::waitpid(night, &status, WNOHANG) == 0; ++tries) ::usleep(10000);
    const std::string started = ReadFile("group");
    const pid_t program = started.empty() ? 0 : static_cast<pid_t>(std::stol(started));
    if (::waitpid(night, nullptr, WNOHANG) == 0) {
      ::kill(night, SIGKILL);
      ::waitpid(night, nullptr, 0);
      if (program > 0) ::kill(-program, SIGKILL);
      ADD_FAILURE() << "the program was not ended within 20 seconds";
      continue;
    }
    EXPECT_EQ(testing::StatusOf(status), c.status);
    EXPECT_TRUE(program > 0 && GroupEnded(program)) << "the program outlived its time";
    if (c.nightIgnores) {
      // The program started with those signals at their defaults.
      const std::string ignored = ReadFile("ignored");
      const std::size_t tab = ignored.find('\t');
      ASSERT_NE(tab, std::string::npos) << ignored;
      const unsigned long long mask = std::stoull(ignored.substr(tab + 1), nullptr, 16);
      for (int signal : {SIGPIPE, SIGXFSZ, SIGHUP}) {
        EXPECT_EQ(mask & (1ULL << (signal - 1)), 0u) << "signal " << signal << " is ignored in the program";
      }
    }
  }
}

// What stands in the way of a program, said as the sysop needs to hear it.
TEST_F(RunCommandTest, AProgramThatCannotRunIsToldForWhatItIs) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"nothing there", [] {}, "was not found in the game directory or on PATH"},
      {"not executable", [&] { WriteFile("M-Herald", "#!/bin/sh\n"); },
       "in the game directory is not executable (mode 0644), and none is on PATH"},
      {"a directory", [&] { ::mkdir(PathOf("M-Herald").c_str(), 0755); },
       "in the game directory is a directory, and none is on PATH"},
      {"a dangling link", [&] { ::symlink("nowhere", PathOf("M-Herald").c_str()); },
       "in the game directory is a link that leads nowhere, and none is on PATH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case uses the name M-Herald, so what the case before left has to go, a directory or a
    // link included.
    for (const std::string& entry : Entries()) std::filesystem::remove_all(PathOf(entry));
    c.arrange();
    const ProgramLookup lookup = FindProgram("M-Herald");
    EXPECT_EQ(lookup.file, "");
    EXPECT_EQ(lookup.why, c.why);
  }
  // A script without its first line is found but cannot be started: why is the system's own word.
  SetCommandRunner({});
  for (const std::string& entry : Entries()) std::filesystem::remove_all(PathOf(entry));
  WriteProgram("M-Herald", "exit 4\n");
  // The kernel refuses a text file without a "#!" line with ENOEXEC. Some ways of starting a
  // program then hand it to a shell, which would run it and give 4; the error shows that this does
  // not happen here.
  EXPECT_EQ(RunCommand("M-Herald", {}).startError, ENOEXEC);
}

}  // namespace
}  // namespace mrak
