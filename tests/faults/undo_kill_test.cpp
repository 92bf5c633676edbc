// Kills at each file operation of a night that keeps its set, and of an
// undo. A killed night leaves one whole kept set, the previous night's or its
// own, so the undo then brings back the directory before the one night or
// the other; an undo killed anywhere, run again, brings back the directory
// before the night.
#include <signal.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/testing.h"
#include "run/run.h"
#include "run/undo.h"
#include "tests/support/game_dir.h"
#include "tests/support/night_checks.h"
#include "tests/support/processes.h"

namespace mrak {
namespace {

using testing::Files;

// Database 1 counts down, 2 ends its round with a random game, 3 gets a
// first game, 4's line is judged ERROR: its round's end removes its game
// and m-rak.err grows.
Files KeptNight() {
  Files files = testing::ThreeDatabaseNight();
  files["Database.Cfg"] += "4,2,1\r\n";
  files["GAME4.USR"] = testing::PlayerFile("1", 2, 4);
  files["GAME4.KEY"] = testing::QuestionDatabase(2, 30, 904);
  files["GAME4.DAT"] = "old data 4";
  files["m-rak.err"] = "an old line\r\n";
  return files;
}

// The installation without the working files a killed run leaves (the next
// night removes them).
Files GameFilesOf(Files files) {
  std::erase_if(files, [](const auto& entry) { return testing::IsWorkingCopy(entry.first); });
  return files;
}

class KilledUndo : public testing::GameDirTest {
 protected:
  // Runs `body` in a child killed at file operation `operation` of it.
  int KilledAt(long long operation, const std::function<int()>& body) {
    return testing::WaitForChild(testing::StartInChild([operation, body] {
      ResetFileOperationCount();
      KillAtFileOperation(operation);
      return body();
    }));
  }

  static bool Completed(int status) { return status == kExitComplete || status == kExitProblems; }

  static int Night() {
    UseFakeClock(testing::NightlyStart());
    ResetConsole();
    ::testing::internal::CaptureStderr();
    const int status = RunMaintenance({"GAME.CFG"});
    ::testing::internal::GetCapturedStderr();
    return status;
  }

  static int Undo() {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int status = UndoLastNight({"GAME.CFG"}, false, false);
    ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();
    return status;
  }

  // The file operations `body` makes.
  static long long OperationsOf(const std::function<int()>& body) {
    ResetFileOperationCount();
    body();
    return FileOperationCount();
  }
};

TEST_F(KilledUndo, ANightKilledAtEachFileOperationLeavesOneWholeSet) {
  // The night before leaves its own set: a kill of tonight's before its set
  // takes that one's place is undone to the directory before last night.
  const Files twoNightsAgo = KeptNight();
  Install(twoNightsAgo);
  ASSERT_TRUE(Completed(Night()));
  const Files lastNight = testing::ReadInstallation(dir());
  ASSERT_FALSE(testing::Find(lastNight, "GAME4.KEY")) << "the line judged ERROR removed no game";
  const long long operations = OperationsOf(Night);
  ASSERT_GT(operations, 100);

  int undoneToLastNight = 0;
  for (long long k = 1; k <= operations; ++k) {
    Install(twoNightsAgo);
    ASSERT_TRUE(Completed(Night()));
    ASSERT_EQ(KilledAt(k, Night), 128 + SIGKILL) << "operation " << k;
    const int undone = Undo();
    const Files now = GameFilesOf(testing::ReadInstallation(dir()));
    EXPECT_EQ(undone, kExitComplete) << "killed at operation " << k << " of " << operations;
    EXPECT_TRUE(now == GameFilesOf(lastNight) || now == twoNightsAgo)
        << "killed at operation " << k << " of " << operations << ": the undo left neither night's directory";
    if (now == GameFilesOf(lastNight)) ++undoneToLastNight;
  }
  // Most kills fall after tonight's set took the previous one's place.
  EXPECT_GT(undoneToLastNight, operations / 2);
}

TEST_F(KilledUndo, AnUndoKilledAtEachFileOperationCanBeRunAgain) {
  const Files before = KeptNight();
  Install(before);
  ASSERT_TRUE(Completed(Night()));
  const long long operations = OperationsOf(Undo);
  ASSERT_GT(operations, 20);
  for (long long k = 1; k <= operations; ++k) {
    Install(before);
    ASSERT_TRUE(Completed(Night()));
    const Files night = testing::ReadInstallation(dir());
    ASSERT_EQ(KilledAt(k, Undo), 128 + SIGKILL) << "operation " << k;
    // Every file is as the night left it or as it was before.
    const Files killed = GameFilesOf(testing::ReadInstallation(dir()));
    for (const std::string& name : testing::NamesOf({&killed, &before, &night})) {
      const std::string* now = testing::Find(killed, name);
      const auto same = [now](const std::string* other) { return now ? other && *now == *other : !other; };
      EXPECT_TRUE(same(testing::Find(before, name)) || same(testing::Find(night, name)))
          << "killed at operation " << k << ": " << name << " is neither old nor new";
    }
    EXPECT_EQ(Undo(), kExitComplete) << "killed at operation " << k;
    EXPECT_EQ(GameFilesOf(testing::ReadInstallation(dir())), before) << "killed at operation " << k;
  }
}

}  // namespace
}  // namespace mrak
