// The built m-rak started as a user starts it, for the runs that end early:
// --help and --version, an unknown option, a missing configuration file name,
// a settings problem, a file failure; and a Database.Cfg whose values hold
// control bytes.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/console.h"
#include "tests/e2e/harness.h"

namespace mrak::e2e {
namespace {

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    root = MakeTempDir("command-line");
    game = root + "/game";
    heraldRecord = HeraldRecordOf(game);
    std::filesystem::create_directory(game);
    ASSERT_EQ(InstallSample(game), "");
  }
  void TearDown() override { RemoveTree(root); }

  bool HeraldStarted() const { return std::filesystem::exists(heraldRecord); }

  // m-rak with these arguments, started in `directory` (the game directory unless named).
  ProcessResult RunMrak(const std::vector<std::string>& arguments, const std::string& directory = "") const {
    std::vector<std::string> argv = {kProgram};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProgram(argv, directory.empty() ? game : directory);
  }

  std::string root, game, heraldRecord;
};

TEST_F(CommandLine, HelpAndVersionTouchNoFile) {
  struct Case {
    std::vector<std::string> arguments;
    std::string outStart;
  };
  const std::vector<Case> cases = {
      {{"--help"}, "Usage: m-rak [--screens] GAME.CFG"},  {{"-h"}, "Usage: m-rak [--screens] GAME.CFG"},
      {{"--version"}, "m-rak 0.995\n"},                   {{"-V"}, "m-rak 0.995\n"},
      {{"--screens", "--help", "GAME.CFG"}, "Usage: m-rak"}, {{"-V", "GAME.CFG"}, "m-rak 0.995\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const DirectoryState before = ReadDirectoryState(game);
    const ProcessResult result = RunMrak(c.arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.out.starts_with(c.outStart)) << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(ReadDirectoryState(game) == before);
    EXPECT_FALSE(HeraldStarted());
  }
  // The help names every exit status.
  const std::string help = RunProgram({kProgram, "--help"}, game).out;
  for (const char* status : {"0 the night completed with nothing to report", "1 a file\nfailure",
                             "2 a command line or settings problem", "3 it completed with problems reported",
                             "4 another run is working"}) {
    EXPECT_NE(help.find(status), std::string::npos) << status;
  }
}

// Options come before the game's configuration name: an unknown one is a
// usage error, so that a mistyped option never starts a night as the name.
TEST_F(CommandLine, AnUnknownOptionIsAUsageErrorAndTouchesNothing) {
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"--bogus"}, {"-x", "GAME.CFG"}, {"--screens", "--bogus", "GAME.CFG"}, {"--check", "-q"}}) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const DirectoryState before = ReadDirectoryState(game);
    const ProcessResult result = RunMrak(arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("m-rak: unknown option -")) << result.err;
    EXPECT_NE(result.err.find("--help"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
    EXPECT_TRUE(ReadDirectoryState(game) == before);
    EXPECT_FALSE(HeraldStarted());
  }
}

// One of m-rak's own options after the configuration file name would start a
// real night and reach M-Herald: it is refused before anything is touched,
// with the command line as it was meant. After "--" it is the game's.
TEST_F(CommandLine, AnOptionAfterTheConfigurationFileNameIsRefused) {
  struct Case {
    std::vector<std::string> arguments;
    std::string meant;
  };
  const std::vector<Case> cases = {
      {{"GAME.CFG", "--check"}, "m-rak --check GAME.CFG"},
      {{"--screens", "GAME.CFG", "node", "7", "--check"}, "m-rak --screens --check GAME.CFG node 7"},
      {{"--check", "GAME.CFG", "--screens"}, "m-rak --check --screens GAME.CFG"},
      {{"GAME.CFG", "-V"}, "m-rak -V GAME.CFG"},
      {{"GAME.CFG", "--help", "--odd"}, "m-rak --help GAME.CFG --odd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const DirectoryState before = ReadDirectoryState(game);
    const ProcessResult result = RunMrak(c.arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "m-rak: options go before the configuration file name: " + c.meant + "\n");
    EXPECT_TRUE(ReadDirectoryState(game) == before);
    EXPECT_FALSE(HeraldStarted());
  }
  // Ended by "--", the options are over: the word is the game's.
  const ProcessResult check = RunProgram({kProgram, "--check", "--", "GAME.CFG", "--check"}, game);
  EXPECT_EQ(check.err.find("options go before"), std::string::npos) << check.err;
  EXPECT_NE(check.out.find("db 1: "), std::string::npos) << check.out;
}

// Started where no game lies, the run says that it runs in the game
// directory and names the one it was started in, instead of asking for an
// m-rak.ini there; where a game's file lies, m-rak.ini is what is missing.
TEST_F(CommandLine, ADirectoryWithoutAGameIsTold) {
  struct Case {
    const char* what;
    std::vector<std::string> files;  // the directory's files, each empty
    bool told;                        // the wrong directory is told
  };
  const std::vector<Case> cases = {
      {"an empty directory", {}, true},
      {"a directory of other files", {"notes.txt", "GAME.CFG", "GAME11.USR"}, true},
      {"a player file", {"game3.usr"}, false},
      {"a Database.Cfg", {"DATABASE.CFG"}, false},
  };
  for (const Case& c : cases) {
    const std::string elsewhere = root + "/elsewhere";
    std::filesystem::remove_all(elsewhere);
    std::filesystem::create_directory(elsewhere);
    for (const std::string& name : c.files) WriteFileAt(elsewhere + "/" + name, "");
    const std::string told = "m-rak: m-rak runs in the game directory, and " + elsewhere +
                             ", where it was started, holds no m-rak.ini, Database.Cfg or GAME<n>.USR: change into "
                             "the game directory first; nothing was touched\n";
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"GAME.CFG"}, {"--check", "GAME.CFG"}}) {
      SCOPED_TRACE(std::string(c.what) + ", " + ::testing::PrintToString(arguments));
      const DirectoryState before = ReadDirectoryState(elsewhere);
      const ProcessResult result = RunMrak(arguments, elsewhere);
      EXPECT_EQ(result.status, 2);
      if (c.told) {
        EXPECT_EQ(result.err, told);
      } else {
        EXPECT_EQ(result.err.rfind("m-rak: m-rak.ini: cannot read the settings file", 0), 0u) << result.err;
      }
      EXPECT_TRUE(ReadDirectoryState(elsewhere) == before);
    }
  }
}

TEST_F(CommandLine, WithoutConfigurationFileNameShowsTheMessageOnceAndTouchesNothing) {
  const std::string message = "Invalid Command Line Parameters - Need .CFG file on Command Line";
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{}, {""}, {"   "}, {"--"}, {"--screens"}, {"--screens", "--", ""}}) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const DirectoryState before = ReadDirectoryState(game);
    const ProcessResult result = RunMrak(arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "m-rak: " + message + " (m-rak --help tells more)\n");
    const bool screens = !arguments.empty() && arguments[0] == "--screens";
    if (screens) {
      // The screen as the run leaves it: the message on row 1, nothing else.
      std::vector<std::string> other;
      std::string problem;
      const std::vector<Snapshot> snapshots = ParseSnapshots(result.out, &other, &problem);
      EXPECT_EQ(problem, "");
      ASSERT_EQ(snapshots.size(), 1u);
      EXPECT_EQ(snapshots[0].rows[0], message);
      for (int row = 2; row <= 25; ++row) EXPECT_EQ(snapshots[0].rows[row - 1], "") << row;
    } else {
      EXPECT_EQ(result.out, "");
    }
    EXPECT_TRUE(ReadDirectoryState(game) == before);
    EXPECT_FALSE(HeraldStarted());
  }
}

// The --check habit after editing Database.Cfg: what tonight's run would do
// with the sample, and its one problem, with nothing touched and no pause.
TEST_F(CommandLine, CheckTellsTonightsWorkAndTouchesNothing) {
  const DirectoryState before = ReadDirectoryState(game);
  const auto started = std::chrono::steady_clock::now();
  const ProcessResult result = RunProgram({kProgram, "--check", "GAME.CFG"}, game);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << "no pause";
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.err,
            "m-rak: db 4: its line \"4,25,5\" of Database.Cfg gives no selection mode: the database shows ERROR and "
            "gets no game; it has no game files to remove\n");
  std::string expected =
      "db 1: counts the round down to 11 days\n"
      "db 2: ends the round: winner \"Lena Fisk\" (480), a new round of 7 days, and a game of 5 questions picked "
      "at random from 25\n"
      "db 3: builds a first game: a game of all 20 questions\n"
      "db 4: builds a first game: no game (its configuration cannot be used)\n";
  for (int n = 5; n <= 10; ++n) expected += "db " + std::to_string(n) + ": No DB\n";
  expected += "M-Herald: " + game + "/M-Herald\n";
  EXPECT_EQ(result.out, expected);
  EXPECT_TRUE(ReadDirectoryState(game) == before);
  EXPECT_FALSE(HeraldStarted());
}

// The sample's night taken back by the built program, to the byte and the
// modification time; --force without --undo is a usage error.
TEST_F(CommandLine, UndoTakesTheNightBackAndForceGoesWithUndoOnly) {
  const DirectoryState before = ReadDirectoryState(game);
  const ProcessResult forceAlone = RunProgram({kProgram, "--force", "GAME.CFG"}, game);
  EXPECT_EQ(forceAlone.status, 2);
  EXPECT_NE(forceAlone.err.find("--force goes with --undo only"), std::string::npos) << forceAlone.err;
  EXPECT_TRUE(ReadDirectoryState(game) == before);

  ASSERT_EQ(RunProgram({kProgram, "GAME.CFG"}, game).status, 3);  // database 4's line is incomplete
  const DirectoryState night = ReadDirectoryState(game);
  const ProcessResult look = RunProgram({kProgram, "--undo", "--check", "GAME.CFG"}, game);
  EXPECT_EQ(look.status, 0) << look.out << look.err;
  EXPECT_TRUE(look.out.starts_with("would undo the night of ")) << look.out;
  EXPECT_NE(look.out.find("would restore GAME2.USR\n"), std::string::npos) << look.out;
  EXPECT_TRUE(ReadDirectoryState(game) == night);

  const ProcessResult undone = RunProgram({kProgram, "--undo", "GAME.CFG"}, game);
  EXPECT_EQ(undone.status, 0) << undone.out << undone.err;
  EXPECT_NE(undone.out.find("restored GAME2.USR\n"), std::string::npos) << undone.out;
  EXPECT_TRUE(ReadDirectoryState(game) == before) << undone.out;
  EXPECT_EQ(ControlBytesIn(undone.out), "");
}

TEST_F(CommandLine, SettingsProblemEndsTheRunBeforeAnyFileIsTouched) {
  struct Case {
    std::string what;
    std::string settings;  // "" removes m-rak.ini
  };
  const std::string secret = "Do-Not-Print-Me";
  for (const Case& c : std::vector<Case>{
           {"no settings file", ""},
           {"no SiteKey line", "; only a comment\r\nOtherKey=" + secret + "\r\n"},
           {"an empty SiteKey", "SiteKey=\r\n"},
       }) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(game + "/m-rak.ini");
    if (!c.settings.empty()) WriteFileAt(game + "/m-rak.ini", c.settings);
    const DirectoryState before = ReadDirectoryState(game);
    const ProcessResult result = RunProgram({kProgram, "GAME.CFG"}, game);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("m-rak.ini"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("SiteKey"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find(secret), std::string::npos) << result.err;
    EXPECT_EQ(ControlBytesIn(result.out), "");
    EXPECT_TRUE(ReadDirectoryState(game) == before);
    EXPECT_FALSE(HeraldStarted());
  }
}

TEST_F(CommandLine, FileFailureEndsTheRunNamingTheFile) {
  // The error log cannot be written: the first overview judges database 4's
  // incomplete line and must append to it.
  std::filesystem::create_directory(game + "/m-rak.err");
  const DirectoryState before = ReadDirectoryState(game);
  const ProcessResult result = RunProgram({kProgram, "GAME.CFG"}, game);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("m-rak.err"), std::string::npos) << result.err;
  // Of the night only its kept set is left, which the night started before
  // its first change; it covers none.
  DirectoryState now = ReadDirectoryState(game);
  EXPECT_EQ(now.erase("m-rak.undo"), 1u);
  EXPECT_TRUE(now == before);
  EXPECT_FALSE(HeraldStarted());
  EXPECT_EQ(ControlBytesIn(result.out), "");
}

// Reads the child's output from the pipe until its first snapshot is complete
// or a minute has passed.
std::string ReadFirstSnapshot(int fd) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (out.find("\f\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 200) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

TEST_F(CommandLine, ControlBytesOfDatabaseCfgShowAsTheirGlyphs) {
  // Database 1's line holds, in its four values: ESC [ 2 J BEL (erase the
  // screen, ring the bell), BEL NUL DEL, ESC c (reset the terminal), and
  // BS SO 155 (back space, shift out, the 8-bit control sequence introducer).
  const std::string line = std::string("1,\x1b[2J\x07,\x07") + '\0' + "\x7f,\x1b" "c,\x08\x0e\x9b\r\n";
  WriteFileAt(game + "/Database.Cfg", line + "2,5,5,R,7\r\n");

  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t pid = StartProgram({kProgram, "--screens", "GAME.CFG"}, game, "", root + "/stderr", pipeFds[1]);
  close(pipeFds[1]);
  ASSERT_GT(pid, 0);
  const std::string out = ReadFirstSnapshot(pipeFds[0]);
  // The first pause is enough: the overview shows every value.
  kill(pid, SIGKILL);
  int waitStatus = 0;
  waitpid(pid, &waitStatus, 0);
  close(pipeFds[0]);

  const std::string first = out.substr(0, out.find("\f\n") + 2);
  std::vector<std::string> other;
  std::string problem;
  const std::vector<Snapshot> snapshots = ParseSnapshots(first, &other, &problem);
  ASSERT_EQ(snapshots.size(), 1u) << out;
  EXPECT_EQ(problem, "");
  EXPECT_EQ(ControlBytesIn(out), "");
  EXPECT_NE(first.find("\xE2\x86\x90"), std::string::npos) << "the glyph of ESC";
  // Each value where the overview puts it, as code page 437 glyphs; NUL shows as a blank.
  const std::string row8 = snapshots[0].rows[7];
  struct Value {
    int from, to;
    std::string glyphs;
  };
  for (const Value& value : std::vector<Value>{{26, 28, "\xE2\x86\x90[2"},
                                               {37, 39, "\xE2\x80\xA2 \xE2\x8C\x82"},
                                               {49, 50, "\xE2\x86\x90" "c"},
                                               {62, 64, "\xE2\x97\x98\xE2\x99\xAB\xC2\xA2"}}) {
    std::string shown;
    for (unsigned char byte : snapshots[0].Slice(8, value.from, value.to)) shown += Cp437ToUtf8(byte);
    EXPECT_EQ(shown, value.glyphs) << "columns " << value.from << " to " << value.to;
  }
}

}  // namespace
}  // namespace mrak::e2e
