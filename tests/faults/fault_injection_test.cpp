// A whole night of several databases in assorted states, run once without
// faults to count its file operations, then once for every operation failing
// with each of three errors (each error's operations in parts, run side by
// side). After each run: the run went on or ended with
// status 1 and a message naming a file; no player file, game key or game data
// file is partial or missing; a following run without faults completes and
// leaves a consistent installation.
#include <cerrno>
#include <cstring>
#include <iostream>
#include <ostream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/game_directory.h"
#include "platform/testing.h"
#include "platform/values.h"
#include "run/run.h"
#include "tests/support/file_contents.h"
#include "tests/support/game_dir.h"
#include "tests/support/night_checks.h"
#include "util/file_utils.h"
#include "util/text.h"

namespace mrak {
namespace {

using testing::Files;
using testing::GamePlan;

const std::vector<std::string> kArguments = {"GAME.CFG"};

// Database 1 counts down; 2 ends its round and picks 3 of 6 questions at
// random; 3 has no player file and copies its questions whole; 4 ends its
// round with an unusable line and loses its game; 5 ends its round with no
// question database and loses its game key; 6 has an empty player file; 7
// counts down from 2; 8 to 10 have nothing.
Files SmallNight() {
  Files files;
  files["m-rak.ini"] = testing::kNightSettings;
  files["Database.Cfg"] = "1,3,1,R,30\r\n2,3,1,R,30\r\n3,10,2,S,14\r\n4,2,1\r\n7,2,2,R,9\r\n";
  for (int n = 1; n <= 4; ++n) {
    const std::string db = std::to_string(n);
    files["QUES" + db + ".KEY"] = testing::QuestionDatabase(6, 40, 100 * n);
    files["QUES" + db + ".DAT"] = "question data of database " + db + "\r\n";
  }
  files["GAME1.USR"] = testing::PlayerFile("4", 3, 1);
  files["GAME1.KEY"] = testing::QuestionDatabase(2, 30, 901);
  files["GAME1.DAT"] = "old data 1\r\n";
  files["GAME2.USR"] = testing::PlayerFile("1", 4, 2);
  files["GAME2.KEY"] = testing::QuestionDatabase(3, 30, 902);
  files["GAME2.DAT"] = "old data 2\r\n";
  files["GAME2.LOG"] = "an older recycle line\r\n";
  files["GAME4.USR"] = testing::PlayerFile("1", 2, 4);
  files["GAME4.KEY"] = testing::QuestionDatabase(2, 30, 904);
  files["GAME4.DAT"] = "old data 4\r\n";
  files["GAME5.USR"] = testing::PlayerFile("1", 2, 5);
  files["GAME5.KEY"] = testing::QuestionDatabase(2, 30, 905);
  files["GAME5.DAT"] = "old data 5\r\n";
  files["GAME6.USR"] = "";
  files["GAME7.USR"] = testing::PlayerFile("2", 0, 7);
  return files;
}

// Databases 1 and 2 pick three questions when they get a new game.
const std::map<int, GamePlan> kPlans = {{1, {3}}, {2, {3}}};

// The header the ranking writes when its reading of Database.Cfg found no
// file (FileExists failed): the configured days per cycle become "30".
std::string WithDefaultDaysPerCycle(const std::string& header) {
  const std::size_t lastField = header.rfind(",\"");
  return header.substr(0, lastField) + ",\"30\"\r\n";
}

struct ErrorCase {
  int error;
  const char* name;
};

void PrintTo(const ErrorCase& errorCase, std::ostream* out) { *out << errorCase.name; }

class NightUnderFaults : public testing::GameDirTest,
                         public ::testing::WithParamInterface<std::tuple<ErrorCase, int>> {
 protected:
  // One night from the given files, with the fake clock at its usual start.
  int RunNight(const Files& files) {
    Install(files);
    return RunMaintenance(kArguments);
  }

  // A message of the form "m-rak: <file>: <reason>" naming a file of the night.
  // The failure that ended the night is the message's last line (problems
  // the night reported before it come first).
  bool NamesAFileOfTheNight(const std::string& messages, const std::set<std::string>& names) {
    const std::string trimmed = messages.substr(0, messages.find_last_not_of('\n') + 1);
    const std::string message = trimmed.substr(trimmed.rfind('\n') == std::string::npos ? 0 : trimmed.rfind('\n') + 1);
    const std::string prefix = "m-rak: ";
    if (message.rfind(prefix, 0) != 0) return false;
    const std::size_t end = message.find(": ", prefix.size());
    if (end == std::string::npos) return false;
    const std::string file = message.substr(prefix.size(), end - prefix.size());
    // The night's kept set, which it writes before what it covers.
    if (file == kKeptSetFolder || file.rfind(kKeptSetFolder + "/", 0) == 0) return true;
    for (const std::string& name : names) {
      if (EqualsIgnoringCase(file, name) || EqualsIgnoringCase(file, TemporaryNameFor(name))) return true;
    }
    return false;
  }
};

TEST_P(NightUnderFaults, EveryFileOperationFailingLeavesEveryFileWhole) {
  const auto [errorCase, part] = GetParam();
  const Files before = SmallNight();

  // Databases 4 and 6 are problems the night reports (an unusable line, no
  // round header): a complete night ends with status 3.
  ASSERT_EQ(RunNight(before), kExitProblems);
  const long long operations = FileOperationCount();
  const Files after = testing::ReadInstallation(dir());
  ASSERT_TRUE(testing::CheckConsistent(after, before, kPlans).empty())
      << testing::Join(testing::CheckConsistent(after, before, kPlans));
  // The paths the night is meant to take: database 4 loses its game, 5 its
  // game key, 3 gets a copy of its questions, 1 and 7 count down.
  EXPECT_FALSE(after.count("GAME4.KEY") || after.count("GAME4.DAT") || after.count("GAME5.KEY"));
  EXPECT_EQ(after.at("GAME5.DAT"), before.at("GAME5.DAT"));
  EXPECT_EQ(after.at("GAME3.KEY"), before.at("QUES3.KEY"));
  EXPECT_EQ(testing::ReadHeaderFields("GAME1.USR").back(), "3");
  EXPECT_EQ(testing::ReadHeaderFields("GAME7.USR").back(), "1");
  EXPECT_EQ(after.at("GAME6.USR"), "");
  // The night is repeatable: the same operations and the same files again.
  ASSERT_EQ(RunNight(before), kExitProblems);
  ASSERT_EQ(FileOperationCount(), operations);
  ASSERT_EQ(testing::ReadInstallation(dir()), after);

  std::set<std::string> names = testing::NamesOf({&before, &after});
  for (int n = 1; n <= kDatabaseCount; ++n) {
    for (const char* extension : {".USR", ".KEY", ".DAT", ".US1", ".USS", ".LOG"}) {
      names.insert("GAME" + std::to_string(n) + extension);
    }
    names.insert("GAME" + std::to_string(n) + ".LOG.MRAK-NEXT");  // a round's end's note
  }
  names.insert("Ques.Err");
  names.insert("m-rak.err");
  names.insert(dir());  // the game directory itself, whose entries are synced after each pass

  int ended = 0;
  int wentOn = 0;
  int failingCases = 0;
  for (long long k = 1 + part; k <= operations && failingCases < 5; k += testing::kSweepParts) {
    Install(before);
    InjectFileFault(k, errorCase.error);
    ::testing::internal::CaptureStderr();
    const int status = RunMaintenance(kArguments);
    const std::string message = ::testing::internal::GetCapturedStderr();
    ClearFileFault();
    const Files now = testing::ReadInstallation(dir());

    std::vector<std::string> problems;
    if (status == kExitFileFailure) {
      ++ended;
      if (!NamesAFileOfTheNight(message, names)) problems.push_back("the message names no file: " + message);
      for (const auto& problem : testing::CheckEndedEarly(now, before, after)) problems.push_back(problem);
    } else if (status == kExitComplete || status == kExitProblems) {
      // The failure was one the run goes on after (FileExists gave 0, and a
      // file it took as missing may be reported as a problem): the run is
      // complete and consistent, and each player file is old or new.
      ++wentOn;
      // A recycle line the log did not take waits in its note, which the
      // night names, for the next night.
      Files settled = now;
      for (int n = 1; n <= kDatabaseCount; ++n) {
        const std::string log = "GAME" + std::to_string(n) + ".LOG";
        if (message.find("db " + std::to_string(n) + ": " + log + " did not take the recycle line") != std::string::npos) {
          settled.erase(log + ".MRAK-NEXT");
        }
      }
      for (const auto& problem : testing::CheckConsistent(settled, before, kPlans)) problems.push_back(problem);
      for (const auto& [name, bytes] : now) {
        if (!testing::GameFileDatabase(name, "USR")) continue;
        std::vector<testing::PossibleContent> known;
        if (const std::string* old = testing::Find(before, name)) known.push_back({"its old content", *old});
        if (const std::string* fresh = testing::Find(after, name)) {
          known.push_back({"its new content", *fresh});
          known.push_back({"its new content with the default days per cycle", WithDefaultDaysPerCycle(*fresh)});
        }
        const std::string mismatch = testing::ContentMismatch(name, bytes, known);
        if (!mismatch.empty()) problems.push_back(mismatch);
      }
    } else {
      problems.push_back("exit status " + std::to_string(status));
    }

    // The next night, without faults, completes from whatever was left.
    ResetConsole();
    UseFakeClock(testing::NightlyStart());
    ::testing::internal::CaptureStderr();
    const int nextStatus = RunMaintenance(kArguments);
    const std::string nextMessage = ::testing::internal::GetCapturedStderr();
    if (nextStatus != kExitProblems) problems.push_back("the next night failed: " + nextMessage);
    for (const auto& problem : testing::CheckConsistent(testing::ReadInstallation(dir()), before, kPlans)) {
      problems.push_back("after the next night: " + problem);
    }

    if (!problems.empty()) {
      ++failingCases;
      ADD_FAILURE() << "operation " << k << " of " << operations << " failing with " << errorCase.name
                    << " (status " << status << ", " << message << ")" << testing::Join(problems);
    }
  }
  std::cout << "[ faults   ] " << testing::SweepPartName(part) << " of " << operations << " file operations failing with "
            << errorCase.name << ": " << ended << " runs ended with status 1, " << wentOn << " went on\n";
}

INSTANTIATE_TEST_SUITE_P(Errors, NightUnderFaults,
                         ::testing::Combine(::testing::Values(ErrorCase{ENOSPC, "ENOSPC"}, ErrorCase{EIO, "EIO"},
                                                              ErrorCase{EACCES, "EACCES"}),
                                            ::testing::Range(0, testing::kSweepParts)),
                         [](const ::testing::TestParamInfo<std::tuple<ErrorCase, int>>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  testing::SweepPartName(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace mrak
