// A night of several recycles over large question databases, run in a child
// process and killed with SIGKILL at moments spread evenly over the night's
// wall time. After every kill each file the run replaces is its old or its
// complete new content, the databases were worked on in order, and the next
// night completes and leaves a consistent installation.
//
// MRAK_KILL_RUNS sets the number of kills (30 unless set; tests/kill-long.sh
// runs 200).
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/testing.h"
#include "run/run.h"
#include "tests/support/game_dir.h"
#include "tests/support/night_checks.h"
#include "tests/support/processes.h"

namespace mrak {
namespace {

using testing::Files;
using testing::GamePlan;
using Clock = std::chrono::steady_clock;

const std::vector<std::string> kArguments = {"GAME.CFG"};
constexpr int kQuestions = 1500;
constexpr std::size_t kRecordLength = 200;

// Databases 1 and 2 end their rounds and pick questions at random from 1,500;
// 3 ends its round and copies its questions whole; 4 has no player file and
// gets a random game; 5 counts a round of 3,000 players down; 6 ends its round
// without a question database and loses its game key.
Files LargeNight() {
  Files files;
  files["m-rak.ini"] = testing::kNightSettings;
  files["Database.Cfg"] = "1,150,5,R,30\r\n2,150,5,R,21\r\n3,100,5,S,20\r\n4,120,5,R,30\r\n5,200,5,R,30\r\n6,10,5,R,14\r\n";
  for (int n = 1; n <= 5; ++n) {
    const std::string db = std::to_string(n);
    files["QUES" + db + ".KEY"] = testing::QuestionDatabase(kQuestions, kRecordLength, 10000 * n);
    files["QUES" + db + ".DAT"] = std::string(20000, static_cast<char>('A' + n));
  }
  for (int n : {1, 2, 3, 5, 6}) {
    const std::string db = std::to_string(n);
    files["GAME" + db + ".KEY"] = testing::QuestionDatabase(40, 120, 900000 + 100 * n);
    files["GAME" + db + ".DAT"] = "old data " + db + "\r\n";
  }
  files["GAME1.USR"] = testing::PlayerFile("1", 400, 1);
  files["GAME2.USR"] = testing::PlayerFile("1", 400, 2);
  files["GAME3.USR"] = testing::PlayerFile("1", 50, 3);
  files["GAME5.USR"] = testing::PlayerFile("12", 3000, 5);
  files["GAME6.USR"] = testing::PlayerFile("1", 10, 6);
  return files;
}

const std::map<int, GamePlan> kPlans = {{1, {150}}, {2, {150}}, {4, {120}}, {5, {200}}};

int KillRuns() {
  const char* text = std::getenv("MRAK_KILL_RUNS");
  const int runs = text ? std::atoi(text) : 0;
  return runs > 0 ? runs : 30;
}

class KilledNight : public testing::GameDirTest {
 protected:
  // Starts the night in a child process on the fake clock.
  pid_t StartNight() {
    return testing::StartInChild([] {
      UseFakeClock(testing::NightlyStart());
      ResetConsole();
      return RunMaintenance(kArguments);
    });
  }

  int RunNightInProcess() {
    UseFakeClock(testing::NightlyStart());
    ResetConsole();
    return RunMaintenance(kArguments);
  }
};

TEST_F(KilledNight, EveryKillLeavesEveryFileWholeAndTheNextNightCompletes) {
  const Files before = LargeNight();

  // The fault-free night, timed as the kills will see it.
  testing::WriteInstallation(dir(), before);
  const Clock::time_point start = Clock::now();
  const pid_t reference = StartNight();
  ASSERT_GT(reference, 0);
  int status = testing::WaitForChild(reference);
  const Clock::duration nightTime = Clock::now() - start;
  ASSERT_EQ(status, kExitComplete);
  const Files after = testing::ReadInstallation(dir());
  ASSERT_TRUE(testing::CheckConsistent(after, before, kPlans).empty())
      << testing::Join(testing::CheckConsistent(after, before, kPlans));
  // Every database changed as meant: four new games, a round counted down,
  // a game key deleted.
  for (const char* name : {"GAME1.KEY", "GAME2.KEY", "GAME3.KEY", "GAME4.KEY", "GAME5.USR"}) {
    EXPECT_NE(testing::Find(after, name) ? *testing::Find(after, name) : "", before.count(name) ? before.at(name) : "")
        << name;
  }
  EXPECT_FALSE(after.count("GAME6.KEY"));
  // The same night in this process leaves the same files: the random picks
  // depend only on the fake clock.
  testing::WriteInstallation(dir(), before);
  ASSERT_EQ(RunNightInProcess(), kExitComplete);
  ASSERT_EQ(testing::ReadInstallation(dir()), after);

  const int runs = KillRuns();
  std::mt19937 jitter(20261222);
  int killedEarly = 0;
  int halfDone = 0;
  int failingRuns = 0;
  for (int i = 0; i < runs && failingRuns < 5; ++i) {
    testing::WriteInstallation(dir(), before);
    const auto delay = nightTime * i / runs + std::chrono::microseconds(jitter() % 8);
    const pid_t child = StartNight();
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(delay);
    kill(child, SIGKILL);
    status = testing::WaitForChild(child);

    std::vector<std::string> problems;
    const Files now = testing::ReadInstallation(dir());
    if (status == 128 + SIGKILL) {
      ++killedEarly;
      if (now != before && now != after) ++halfDone;
      problems = testing::CheckEndedEarly(now, before, after);
    } else if (status != kExitComplete) {
      problems.push_back("the night ended with status " + std::to_string(status));
    } else if (now != after) {
      problems.push_back("a complete night left other files than the fault-free one");
    }

    ::testing::internal::CaptureStderr();
    const int nextStatus = RunNightInProcess();
    const std::string message = ::testing::internal::GetCapturedStderr();
    if (nextStatus != kExitComplete) problems.push_back("the next night failed: " + message);
    const Files next = testing::ReadInstallation(dir());
    for (const auto& problem : testing::CheckConsistent(next, before, kPlans)) {
      problems.push_back("after the next night: " + problem);
    }
    // Each round that ended (1 to 3; 3 a straight game) plays a new game:
    // never a new round on the old game's questions.
    for (const char* key : {"GAME1.KEY", "GAME2.KEY", "GAME3.KEY"}) {
      if (next.count(key) && next.at(key) == before.at(key)) {
        problems.push_back(std::string("after the next night: ") + key + " is still the old game's");
      }
    }
    if (!problems.empty()) {
      ++failingRuns;
      ADD_FAILURE() << "kill " << i + 1 << " of " << runs << " after "
                    << std::chrono::duration_cast<std::chrono::microseconds>(delay).count() << " us"
                    << testing::Join(problems);
    }
  }
  std::cout << "[ kills    ] " << runs << " kills over a night of "
            << std::chrono::duration_cast<std::chrono::milliseconds>(nightTime).count() << " ms: " << killedEarly
            << " before the night ended, " << halfDone << " of them with the night's files half done\n";
}

}  // namespace
}  // namespace mrak
