// A night in which two rounds end, stopped at every one of its file
// operations in turn (the process killed there, as a kill or a power cut
// would stop it), then followed by a complete night. A round's end takes
// effect in one step: each database is either as it was before its round
// ended, so the next night ends the round again from the same players, or
// wholly in its new round with its new game. So after the second night the
// game key is never the old one, and the recycle is logged exactly once.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/testing.h"
#include "run/run.h"
#include "tests/support/night_checks.h"
#include "tests/support/game_dir.h"

namespace mrak {
namespace {

using testing::Files;

const std::vector<std::string> kArguments = {"GAME.CFG"};

// Database 1 ends its round with a random game of 12 from 60 questions,
// database 3 with a straight game; both have an old game to replace.
Files RoundEnds() {
  Files files;
  files["m-rak.ini"] = testing::kNightSettings;
  files["Database.Cfg"] = "1,12,5,R,30\r\n3,100,5,S,20\r\n";
  for (int n : {1, 3}) {
    const std::string db = std::to_string(n);
    files["QUES" + db + ".KEY"] = testing::QuestionDatabase(60, 90, 100 * n);
    files["QUES" + db + ".DAT"] = "questions' data " + db;
    files["GAME" + db + ".KEY"] = testing::QuestionDatabase(4, 50, 7000 + n);  // the old game
    files["GAME" + db + ".DAT"] = "old game data " + db;
    files["GAME" + db + ".USR"] = testing::PlayerFile("1", 25, n);
  }
  return files;
}

class RoundEnd : public testing::GameDirTest {
 protected:
  int Night() {
    UseFakeClock(testing::NightlyStart());
    ResetConsole();
    return RunMaintenance(kArguments);
  }
};

// The order that makes a round's end one step, in the night's own file
// operations: each game file is renamed into place before the new header,
// the header before the recycle line is appended, and the line is appended
// once the ranking and the new game are done.
TEST_F(RoundEnd, GameFilesThenHeaderThenTheRecycleLine) {
  testing::WriteInstallation(dir(), RoundEnds());
  StartFileTrace();
  ASSERT_EQ(Night(), kExitComplete);
  StopFileTrace();
  const std::vector<TracedFileOperation>& trace = FileTrace();
  const auto position = [&](FileOperationKind kind, const std::string& path, const std::string& to = "") {
    for (std::size_t i = 0; i < trace.size(); ++i) {
      const TracedFileOperation& operation = trace[i];
      const bool samePath = operation.path.ends_with("/" + path);
      if (operation.kind == kind && samePath && (to.empty() || operation.renamedTo.ends_with("/" + to))) return i;
    }
    ADD_FAILURE() << "no such operation on " << path;
    return trace.size();
  };
  for (const std::string db : {"1", "3"}) {
    SCOPED_TRACE("database " + db);
    const std::size_t header = position(FileOperationKind::Rename, "GAME" + db + ".USR.MRAK-TMP", "GAME" + db + ".USR");
    const std::size_t key = position(FileOperationKind::Rename, "GAME" + db + ".KEY.MRAK-TMP", "GAME" + db + ".KEY");
    const std::size_t data = position(FileOperationKind::Rename, "GAME" + db + ".DAT.MRAK-TMP", "GAME" + db + ".DAT");
    const std::size_t log = position(FileOperationKind::Open, "GAME" + db + ".LOG");
    const std::size_t list = position(FileOperationKind::Unlink, "GAME" + db + ".USS");
    EXPECT_LT(key, header);
    EXPECT_LT(data, header);
    EXPECT_LT(header, log);
    EXPECT_LT(list, log) << "the ranking is done before the line is logged";
    // The last look at the player file (its open, to read what it holds now)
    // comes after the note is on the disk, the game's files are in place and
    // the header has its owner and mode; nothing but the look's own reading
    // comes between it and the header's rename.
    const std::size_t note = position(FileOperationKind::Sync, "GAME" + db + ".LOG.MRAK-NEXT");
    std::size_t look = header;
    while (look > 0 && !(trace[look].kind == FileOperationKind::Open && trace[look].path.ends_with("/GAME" + db + ".USR"))) {
      --look;
    }
    EXPECT_LT(note, look);
    EXPECT_LT(key, look);
    EXPECT_LT(data, look);
    for (std::size_t i = look + 1; i < header; ++i) {
      const FileOperationKind kind = trace[i].kind;
      const bool own = trace[i].path.ends_with("/GAME" + db + ".USR") &&
                       (kind == FileOperationKind::Stat || kind == FileOperationKind::Read ||
                        kind == FileOperationKind::Close);
      EXPECT_TRUE(own) << "operation " << i - look << " after the last look works on " << trace[i].path;
    }
  }
}

// A player's result the game appends at any moment of a round's end (just
// before any of the night's file operations from its first reading of the
// player file to its recycle line) is never lost: it is ranked (the result
// is the best, so its player heads the new round), it went into the new
// round's file, or the round's end did not take effect, said so, and the
// result stays in the player file. The one moment no look can guard is
// the instant before the header's rename itself, as at a countdown.
TEST_F(RoundEnd, AResultWrittenAtAnyMomentIsRankedOrKept) {
  const Files before = RoundEnds();
  testing::WriteInstallation(dir(), before);
  ResetFileOperationCount();
  StartFileTrace();
  ASSERT_EQ(Night(), kExitComplete);
  StopFileTrace();
  long long first = 0;
  long long last = 0;
  long long rename = 0;
  for (const TracedFileOperation& operation : FileTrace()) {
    if (first == 0 && operation.path.ends_with("/GAME1.USR")) first = operation.number;
    if (operation.kind == FileOperationKind::Rename && operation.renamedTo.ends_with("/GAME1.USR")) {
      rename = operation.number;
    }
    if (operation.kind == FileOperationKind::Write && operation.path.ends_with("/GAME1.LOG")) last = operation.number;
  }
  ASSERT_GT(first, 0);
  ASSERT_GT(last, first);

  const std::string late = testing::FieldLine({"Late Player", "city", "x", "999", "1", "since 1994", "last"});
  int failing = 0;
  for (long long k = first; k <= last && failing < 5; ++k) {
    if (k == rename) continue;
    testing::WriteInstallation(dir(), before);
    ResetFileOperationCount();
    RunBeforeFileOperation(k, [&] { std::ofstream(PathOf("GAME1.USR"), std::ios::binary | std::ios::app) << late; });
    const int status = Night();
    ClearFileFault();
    const std::vector<std::string> header = testing::ReadHeaderFields("GAME1.USR");
    const bool ended = header.size() == 7 && header[6] == "30";
    const bool kept = ReadFile("GAME1.USR").find(late) != std::string::npos;
    // A result appended once the new header is in place belongs to the new round.
    const bool ranked = ended && header[0] == "Late Player";
    if ((!ranked && !kept) || (!ended && status == kExitComplete)) {
      ++failing;
      ADD_FAILURE() << "a result written before operation " << k << " (of " << first << " to " << last
                    << ") was lost; the header: " << testing::Join(header);
    }
  }
}

// Its operations in parts, run side by side.
class RoundEndStopped : public RoundEnd, public ::testing::WithParamInterface<int> {};

TEST_P(RoundEndStopped, StoppedAnywhereTheRoundEndsOnceAndNeverOnTheOldGame) {
  const int part = GetParam();
  const Files before = RoundEnds();
  testing::WriteInstallation(dir(), before);
  ResetFileOperationCount();
  ASSERT_EQ(Night(), kExitComplete);
  const long long operations = FileOperationCount();
  ASSERT_GT(operations, 50);

  int failing = 0;
  for (long long k = 1 + part; k <= operations && failing < 5; k += testing::kSweepParts) {
    testing::WriteInstallation(dir(), before);
    const pid_t child = fork();
    if (child == 0) {
      ResetFileOperationCount();
      KillAtFileOperation(k);
      _exit(Night());
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "operation " << k << " was not reached";

    std::vector<std::string> problems;
    if (Night() != kExitComplete) problems.push_back("the next night did not complete");
    const Files after = testing::ReadInstallation(dir());
    for (int n : {1, 3}) {
      const std::string db = std::to_string(n);
      const std::string key = "GAME" + db + ".KEY";
      if (!after.count(key)) {
        problems.push_back(key + " is missing");
      } else if (after.at(key) == before.at(key)) {
        problems.push_back(key + " is still the old game's");
      }
      const std::string log = after.count("GAME" + db + ".LOG") ? after.at("GAME" + db + ".LOG") : "";
      const std::size_t lines = std::count(log.begin(), log.end(), '\n');
      if (lines != 1) problems.push_back("GAME" + db + ".LOG holds " + std::to_string(lines) + " recycle lines");
      const std::vector<std::string> header = testing::ReadHeaderFields("GAME" + db + ".USR");
      // The new round began in the stopped night (and was counted down once
      // since) or in the next one.
      const std::string cycle = n == 1 ? "30" : "20";
      const std::string counted = n == 1 ? "29" : "19";
      if (header.size() != 7 || (header[6] != cycle && header[6] != counted)) {
        problems.push_back("GAME" + db + ".USR's header is not a new round's");
      }
    }
    if (after.at("GAME3.KEY") != after.at("QUES3.KEY")) problems.push_back("GAME3.KEY is not its straight copy");
    if (!problems.empty()) {
      ++failing;
      ADD_FAILURE() << "stopped at operation " << k << " of " << operations << testing::Join(problems);
    }
  }
  std::cout << "[ stops    ] a night of two rounds' ends stopped at each of its " << operations << " file operations ("
            << testing::SweepPartName(part) << "), each followed by a complete night\n";
}

INSTANTIATE_TEST_SUITE_P(Parts, RoundEndStopped, ::testing::Range(0, testing::kSweepParts),
                         [](const ::testing::TestParamInfo<int>& info) { return testing::SweepPartName(info.param); });

}  // namespace
}  // namespace mrak
