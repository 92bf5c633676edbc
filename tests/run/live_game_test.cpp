// The night beside a game that is running: a player's result the game writes
// into GAME<n>.USR while the night works on it is never lost. The round's end
// ranks every player whose result reached the file before it took effect;
// a countdown whose player file changed under it copies it again; a player
// file another program keeps open for writing is waited for, then left.
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/report.h"
#include "platform/testing.h"
#include "run/check.h"
#include "run/run.h"
#include "tests/support/game_dir.h"
#include "tests/support/night_checks.h"
#include "tests/support/processes.h"

namespace mrak {
namespace {

using testing::FieldLine;
using testing::Files;

std::string LatePlayer(int number) {
  return FieldLine({"Late " + std::to_string(number), "city", "x", std::to_string(1000 + number), "1", "since 2026",
                    "last"});
}

void Append(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

class LiveGame : public testing::GameDirTest {
 protected:
  int RunNight() { return testing::RunNightKeepingErrors(errors); }
  std::string errors;
};

// Database 2's round ends; while the night builds its new game (the
// statistics' and the selection's pauses), the game writes new results,
// each better than every one before.
TEST_F(LiveGame, ResultsWrittenWhileTheRoundEndsAreRanked) {
  Install(testing::ThreeDatabaseNight());
  int written = 0;
  bool ending = false;
  SetPauseHook([&] {
    // The overview and the countdown's second come first; then the round's
    // end reads the players and pauses while it builds the new game, until
    // the new round (21 days) takes effect.
    const std::vector<std::string> header = testing::ReadHeaderFields("GAME2.USR");
    if (ending && header.size() == 7 && header[6] == "1") Append(PathOf("GAME2.USR"), LatePlayer(++written));
    if (ScreenRowText(18).find("Processing DB #2") != std::string::npos) ending = true;
  });
  const int status = RunNight();
  SetPauseHook({});
  EXPECT_EQ(status, kExitComplete) << errors;
  ASSERT_GE(written, 2) << "the round's end made no pause after its ranking began";
  // The winner is the last result the game wrote before the round's end took effect.
  const std::vector<std::string> header = testing::ReadHeaderFields("GAME2.USR");
  ASSERT_EQ(header.size(), 7u);
  EXPECT_EQ(header[0], "Late " + std::to_string(written));
  EXPECT_EQ(header[3], std::to_string(1000 + written));
  EXPECT_EQ(header[6], "21");
}

// A game rewrites GAME1.USR in place while the night counts it down, a
// player's result at a time, then stops; no result is lost, and the count
// goes down once.
TEST_F(LiveGame, ResultsWrittenDuringTheCountdownAreKept) {
  Files night = testing::ThreeDatabaseNight();
  night["GAME1.USR"] = testing::PlayerFile("5", 100000, 1);
  Install(night);
  const std::string path = PathOf("GAME1.USR");
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  constexpr int kRewrites = 10;
  const pid_t game = testing::StartInChild([&] {
    ::close(pipeEnds[1]);
    char go;
    if (::read(pipeEnds[0], &go, 1) != 1) return 1;
    for (int i = 1; i <= kRewrites; ++i) {
      // The game opens the file, reads it as it stands, adds its player and
      // writes it back in place.
      const int fd = ::open(path.c_str(), O_RDWR);
      if (fd < 0) return 2;
      std::string content;
      char block[65536];
      for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;) content.append(block, static_cast<size_t>(n));
      content += LatePlayer(i);
      if (::ftruncate(fd, 0) != 0 ||
          ::pwrite(fd, content.data(), content.size(), 0) != static_cast<ssize_t>(content.size())) {
        return 3;
      }
      ::close(fd);
      ::usleep(20000);
    }
    return 0;
  });
  ::close(pipeEnds[0]);
  // The game starts writing as the night's pass over database 1 begins.
  SetPauseHook([&] {
    if (ScreenRowText(18).find("Processing DB #1") != std::string::npos && pipeEnds[1] >= 0) {
      ::write(pipeEnds[1], "g", 1);
      ::close(pipeEnds[1]);
      pipeEnds[1] = -1;
    }
  });
  const int status = RunNight();
  SetPauseHook({});
  if (pipeEnds[1] >= 0) ::close(pipeEnds[1]);
  ASSERT_EQ(testing::WaitForChild(game), 0);

  const std::string after = ReadFile("GAME1.USR");
  for (int i = 1; i <= kRewrites; ++i) {
    EXPECT_NE(after.find(LatePlayer(i)), std::string::npos) << "the result of Late " << i << " was lost";
  }
  const std::string days = testing::ReadHeaderFields("GAME1.USR").back();
  if (status == kExitComplete) {
    EXPECT_EQ(days, "4");
  } else {
    // The game kept writing while the night copied: the night left the file
    // to the game, and said so.
    EXPECT_EQ(status, kExitProblems);
    EXPECT_NE(errors.find("db 1: GAME1.USR kept changing while the night worked on it"), std::string::npos) << errors;
  }
}

// Another program (the game) holds player files open for writing for the
// whole night: the night waits for them 60 s in all, however many there are,
// then leaves them as the game left them and says they were held open, not
// changed; --check says so at once and does not wait.
TEST_F(LiveGame, PlayerFilesHeldOpenForWritingAreWaitedFor60SecondsInAll) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the file's owner or the superuser can tell who holds it open";
  const Files night = testing::ThreeDatabaseNight();
  Install(night);
  const double before = FakeClockElapsed();
  ASSERT_EQ(RunNight(), kExitComplete) << errors;
  const double undisturbed = FakeClockElapsed() - before;

  struct Case {
    std::vector<std::string> held;
  };
  const std::vector<Case> cases = {{{"GAME1.USR"}}, {{"GAME2.USR"}}, {{"GAME1.USR", "GAME2.USR"}}};
  for (const Case& c : cases) {
    for (const bool check : {false, true}) {
      SCOPED_TRACE(testing::Join(c.held) + (check ? " --check" : " the night"));
      Files files = night;
      files["M-Herald"] = "#!/bin/sh\n";
      Install(files);
      ASSERT_EQ(::chmod(PathOf("M-Herald").c_str(), 0755), 0);
      std::vector<int> fds;
      for (const std::string& name : c.held) {
        fds.push_back(::open(PathOf(name).c_str(), O_WRONLY));
        ASSERT_GE(fds.back(), 0);
      }
      const pid_t game = testing::StartInChild([] {
        ::pause();
        return 0;
      });
      for (const int fd : fds) ::close(fd);
      const std::string process = "(process " + std::to_string(game) + ")";
      const double started = FakeClockElapsed();
      std::string out;
      int status = -1;
      if (check) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        status = CheckInstallation({"GAME.CFG"});
        errors = ::testing::internal::GetCapturedStderr();
        out = ::testing::internal::GetCapturedStdout();
      } else {
        status = RunNight();
      }
      const double elapsed = FakeClockElapsed() - started;
      ::kill(game, SIGTERM);
      testing::WaitForChild(game);
      EXPECT_EQ(errors.find("chang"), std::string::npos) << errors;
      EXPECT_EQ(out.find("chang"), std::string::npos) << out;
      for (const std::string& name : c.held) {
        const std::string db = name.substr(4, 1);
        if (check) {
          EXPECT_NE(out.find("db " + db + ": " + name + " is held open for writing by the game " + process +
                             ": the night will wait up to 60 s for it\n"),
                    std::string::npos)
              << out;
        } else {
          EXPECT_NE(errors.find("m-rak: db " + db + ": " + name + " was held open for writing by the game " +
                                process + " until the night's wait for player files held open, 60 s in all, ran out: "
                                "it is left as the game left it"),
                    std::string::npos)
              << errors;
          EXPECT_EQ(ReadFile(name), night.at(name));
        }
      }
      if (check) {
        EXPECT_EQ(status, kExitComplete) << errors;
        EXPECT_EQ(elapsed, 0) << "--check waited";
      } else {
        EXPECT_EQ(status, kExitProblems);
        EXPECT_GE(elapsed - undisturbed, 60);
        EXPECT_LE(elapsed - undisturbed, 61) << "the night waited longer than 60 s in all";
      }
    }
  }
}

// The game lets go of a player file while the night waits for it: the night
// counts its round down and says how long it waited, of its 60 s in all.
TEST_F(LiveGame, APlayerFileLetGoOfIsCountedDownAndTheWaitTold) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the file's owner or the superuser can tell who holds it open";
  const Files night = testing::ThreeDatabaseNight();
  Install(night);
  const int held = ::open(PathOf("GAME1.USR").c_str(), O_WRONLY);
  ASSERT_GE(held, 0);
  const pid_t game = testing::StartInChild([] {
    ::usleep(300000);
    return 0;
  });
  ::close(held);
  std::FILE* stream = std::tmpfile();
  SetReportOutput(ReportOutput::Lines, stream);
  const int status = RunNight();
  SetReportOutput(ReportOutput::None);
  const std::string report = testing::ReadFileAt("/proc/self/fd/" + std::to_string(fileno(stream)));
  std::fclose(stream);
  testing::WaitForChild(game);
  EXPECT_EQ(status, kExitComplete) << errors;
  EXPECT_NE(report.find("db 1: GAME1.USR was held open for writing by the game (process " + std::to_string(game) +
                        "): the night waited "),
            std::string::npos)
      << report;
  EXPECT_NE(report.find(" s for it, of the 60 s it waits in all for player files held open\n"), std::string::npos)
      << report;
  EXPECT_NE(report.find("db 1: counted down, 4 days left"), std::string::npos) << report;
}

// A game that rewrites a player file in place, with the same size, twice
// within one tick of the file system's clock leaves its modification time
// as the night saw it: here it is set back with utimensat. Written between
// the night's reading and its last look, at a countdown and at a round's
// end, the rewrite is seen and the night works on the file as it now is.
TEST_F(LiveGame, ASameSizeRewriteWithItsTimeSetBackIsSeen) {
  struct Case {
    const char* what;
    std::string file;
    FileOperationKind before;  // the rewrite comes just before the first such operation
    std::string on;            // on this file (the one renamed, for a rename)
    std::string from, to;      // the rewrite: the same number of bytes
  };
  const std::vector<Case> cases = {
      {"countdown", "GAME1.USR", FileOperationKind::Sync, "GAME1.US1", "\"Player 1\"", "\"Player X\""},
      {"round's end", "GAME2.USR", FileOperationKind::Rename, "GAME2.KEY.MRAK-TMP", "\"22\"", "\"99\""},
  };
  const auto operationNumber = [](FileOperationKind kind, const std::string& on) {
    for (const TracedFileOperation& operation : FileTrace()) {
      if (operation.kind == kind && operation.path.ends_with("/" + on)) return operation.number;
    }
    return 0LL;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Install(testing::ThreeDatabaseNight());
    StartFileTrace();
    ASSERT_EQ(RunNight(), kExitComplete) << errors;
    StopFileTrace();
    const long long at = operationNumber(c.before, c.on);
    ASSERT_GT(at, 0);

    Install(testing::ThreeDatabaseNight());
    const std::string path = PathOf(c.file);
    const std::string old = ReadFile(c.file);
    const std::size_t where = old.find(c.from);
    ASSERT_NE(where, std::string::npos);
    bool rewritten = false;
    RunBeforeFileOperation(at, [&] {
      struct stat info {};
      const int fd = ::open(path.c_str(), O_WRONLY);
      if (fd < 0 || ::fstat(fd, &info) != 0) return;
      rewritten = ::pwrite(fd, c.to.data(), c.to.size(), static_cast<off_t>(where)) ==
                  static_cast<ssize_t>(c.to.size());
      ::close(fd);
      const struct timespec times[2] = {{0, UTIME_OMIT}, info.st_mtim};
      rewritten = rewritten && ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
    });
    EXPECT_EQ(RunNight(), kExitComplete) << errors;
    ClearFileFault();
    ASSERT_TRUE(rewritten);
    if (c.file == "GAME1.USR") {
      EXPECT_NE(ReadFile("GAME1.USR").find("\"Player X\""), std::string::npos) << "the rewritten line was lost";
      EXPECT_EQ(testing::ReadHeaderFields("GAME1.USR").back(), "4");
    } else {
      EXPECT_EQ(testing::ReadHeaderFields("GAME2.USR").front(), "Player 3") << "the rewritten score was not ranked";
    }
  }
}

// Calls `look` before every file operation of the night from now on: each
// call plans the next one, so that nothing holds the look but the plan.
struct LookBeforeEach {
  std::function<void()> look;
  void operator()() const {
    look();
    RunBeforeFileOperation(FileOperationCount() + 1, *this);
  }
};

void BeforeEveryOperation(const std::function<void()>& look) {
  RunBeforeFileOperation(FileOperationCount() + 1, LookBeforeEach{look});
}

// A game that writes a result at every reading of the player file: the
// night reads it again, three readings in all, and works on the third when
// it is unchanged; a file that changed at all three is left as the game left
// it, and said so.
TEST_F(LiveGame, APlayerFileIsReadThreeTimesAtMost) {
  struct Case {
    const char* what;
    std::string file;
    FileOperationKind after;  // each reading ends with such an operation
    std::string on;
    int changes;
  };
  const std::vector<Case> cases = {
      {"countdown, changed twice", "GAME1.USR", FileOperationKind::Sync, "GAME1.US1", 2},
      {"countdown, changed thrice", "GAME1.USR", FileOperationKind::Sync, "GAME1.US1", 3},
      {"round's end, changed twice", "GAME2.USR", FileOperationKind::Unlink, "GAME2.USS", 2},
      {"round's end, changed thrice", "GAME2.USR", FileOperationKind::Unlink, "GAME2.USS", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Files before = testing::ThreeDatabaseNight();
    Install(before);
    int written = 0;
    std::size_t seen = 0;
    StartFileTrace();
    BeforeEveryOperation([&] {
      const std::vector<TracedFileOperation>& trace = FileTrace();
      for (; seen < trace.size(); ++seen) {
        const TracedFileOperation& operation = trace[seen];
        if (operation.kind == c.after && operation.path.ends_with("/" + c.on) && written < c.changes) {
          Append(PathOf(c.file), LatePlayer(++written));
        }
      }
    });
    const int status = RunNight();
    ClearFileFault();
    StopFileTrace();
    EXPECT_EQ(written, c.changes);
    std::string changed = before.at(c.file);
    for (int n = 1; n <= c.changes; ++n) changed += LatePlayer(n);
    const std::vector<std::string> header = testing::ReadHeaderFields(c.file);
    if (c.changes == 3) {
      EXPECT_EQ(status, kExitProblems);
      EXPECT_NE(errors.find(c.file + " kept changing"), std::string::npos) << errors;
      EXPECT_EQ(ReadFile(c.file), changed) << "not left as the game left it";
    } else if (c.file == "GAME1.USR") {
      EXPECT_EQ(status, kExitComplete) << errors;
      EXPECT_EQ(header.back(), "4");
      EXPECT_NE(ReadFile(c.file).find(LatePlayer(c.changes)), std::string::npos) << "the last result was lost";
    } else {
      EXPECT_EQ(status, kExitComplete) << errors;
      EXPECT_EQ(header.back(), "21");
      EXPECT_EQ(header.front(), "Late " + std::to_string(c.changes)) << "the last result was not ranked";
    }
  }
}

}  // namespace
}  // namespace mrak
