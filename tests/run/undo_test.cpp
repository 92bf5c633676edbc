// Taking a night back: every kind of night undone to the byte (names,
// bytes, modes, owners, groups, modification times), a player's result
// written after the night left in place unless forced, the second night of
// a day told, and the undo's own statuses.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/file.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/game_directory.h"
#include "platform/report.h"
#include "platform/testing.h"
#include "run/check.h"
#include "run/run.h"
#include "run/undo.h"
#include "tests/support/game_dir.h"
#include "tests/support/night_checks.h"
#include "util/kept_set.h"

namespace mrak {
namespace {

using testing::Files;

// A file as the undo must put it back.
struct Entry {
  std::string bytes;
  unsigned mode = 0;
  unsigned owner = 0;
  unsigned group = 0;
  long long modifiedNs = 0;
  bool operator==(const Entry&) const = default;
};
using Directory = std::map<std::string, Entry>;

std::ostream& operator<<(std::ostream& out, const Entry& entry) {
  return out << entry.bytes.size() << " bytes, mode " << std::oct << entry.mode << std::dec << ", " << entry.owner
             << ":" << entry.group << ", mtime " << entry.modifiedNs;
}

// A stopped night's round's end of database 3: its new header in place, its
// recycle line waiting in the note.
constexpr const char* kNote = "GAME3.LOG.MRAK-NEXT";

class UndoTest : public testing::GameDirTest {
 protected:
  // Every entry of the game directory but the kept set's folder.
  Directory Read() const {
    Directory directory;
    for (const auto& item : std::filesystem::directory_iterator(dir())) {
      const std::string name = item.path().filename().string();
      if (name == kKeptSetFolder) continue;
      struct stat status;
      EXPECT_EQ(::lstat(item.path().c_str(), &status), 0) << name;
      directory[name] = Entry{ReadFile(name), static_cast<unsigned>(status.st_mode), status.st_uid, status.st_gid,
                              status.st_mtim.tv_sec * 1'000'000'000LL + status.st_mtim.tv_nsec};
    }
    return directory;
  }

  // The installation with each file's own mode, owner, group and an old
  // modification time, so that a file put back wrong shows.
  void InstallAged(const Files& files) {
    Install(files);
    int k = 0;
    for (const auto& [name, bytes] : files) {
      const std::string path = PathOf(name);
      ++k;
      if (name != "m-rak.ini") ::chmod(path.c_str(), k % 2 ? 0640 : 0604);
      ::chown(path.c_str(), 52000 + k, 53000 + k);
      const timespec times[2] = {{1700000000 + k, 0}, {1700000000 + 1000 * k, 123456789}};
      ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
  }

  int Night() {
    std::string errors;
    return testing::RunNightKeepingErrors(errors);
  }

  struct Undone {
    int status;
    std::string out;
  };
  Undone Undo(bool force = false, bool lookOnly = false) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int status = UndoLastNight({"GAME.CFG"}, force, lookOnly);
    ::testing::internal::GetCapturedStderr();
    return {status, ::testing::internal::GetCapturedStdout()};
  }
};

// Database 1 counts down; 2 ends its round with a random game, 3 with a
// straight one; 4's line is judged ERROR and loses its game; 5 is a stopped
// night's round's end; 6 has a player file without a round header, 7 ends
// its round without a question database.
Files CountdownNight() {
  Files files = testing::ThreeDatabaseNight();
  files.erase("GAME2.USR");
  files["Database.Cfg"] = "1,3,1,R,30\r\n";
  return files;
}

Files RoundEndNight(const std::string& mode) {
  Files files = testing::ThreeDatabaseNight();
  files["Database.Cfg"] = "1,3,1,R,30\r\n2,3,1," + mode + ",21\r\n3,10,2,S,14\r\n";
  files["GAME2.LOG"] = "12-01-2026    02:00:09      *** Game Recycled By Maint. Program ***\r\n";
  return files;
}

Files ErrorLineNight() {
  Files files = testing::ThreeDatabaseNight();
  files["Database.Cfg"] = "1,3,1,R,30\r\n2,3,1\r\n3,10,2,S,14\r\n";
  files["m-rak.err"] = "an old line\r\n";
  return files;
}

Files ProblemNight() {
  Files files = testing::ThreeDatabaseNight();
  files["Database.Cfg"] = "1,3,1,R,30\r\n2,3,1,R,21\r\n3,10,2,S,14\r\n4,10,5,R,14\r\n";
  files["GAME4.USR"] = testing::PlayerFile("1", 3, 4);
  files["GAME4.KEY"] = testing::QuestionDatabase(2, 30, 904);
  files["GAME3.USR"] = testing::FieldLine({"only", "three", "fields"});
  files["Ques.Err"] = "";
  return files;
}

// With hard links, and on a file system without them (the kept files are copies).
class EveryKindOfNight : public UndoTest, public ::testing::WithParamInterface<bool> {
 protected:
  void TearDown() override {
    RefuseHardLinks(false);
    UndoTest::TearDown();
  }
};

TEST_P(EveryKindOfNight, IsUndoneToTheByte) {
  RefuseHardLinks(GetParam());
  struct Case {
    const char* what;
    Files files;
    bool stoppedRecycle = false;
  };
  const std::vector<Case> cases = {
      {"a countdown", CountdownNight()},
      {"a round's end with a random game", RoundEndNight("R")},
      {"a round's end with a straight game", RoundEndNight("S")},
      {"removals for a line judged ERROR", ErrorLineNight()},
      {"completing a stopped recycle", CountdownNight(), true},
      {"a night with problems", ProblemNight()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstallAged(c.files);
    if (c.stoppedRecycle) {
      WriteFile("GAME3.USR", testing::FieldLine({"Winner3", "", "", "9", "", "", "14"}));
      struct stat status;
      ASSERT_EQ(::stat(PathOf("GAME3.USR").c_str(), &status), 0);
      WriteFile(kNote, std::to_string(status.st_ino) + " 12-21-2026 02:00:31\r\n");
    }
    const Directory before = Read();
    const int night = Night();
    ASSERT_TRUE(night == kExitComplete || night == kExitProblems) << night;
    ASSERT_NE(Read(), before) << "the night changed nothing";
    if (c.stoppedRecycle) {
      ASSERT_FALSE(Exists(kNote)) << "the night did not complete the stopped recycle";
    }

    const Undone undone = Undo();
    EXPECT_EQ(undone.status, kExitComplete) << undone.out;
    const Directory after = Read();
    for (const auto& [name, entry] : before) {
      const auto found = after.find(name);
      if (found == after.end()) {
        ADD_FAILURE() << name << " is missing after the undo";
      } else {
        EXPECT_EQ(found->second, entry) << name << "\n" << undone.out;
      }
    }
    for (const auto& [name, entry] : after) EXPECT_TRUE(before.count(name)) << name << " was left by the night";
    EXPECT_FALSE(Exists(kKeptSetFolder)) << "a whole undo leaves no kept set";
    // One step back, and no redo.
    EXPECT_EQ(Undo().out.find("no night to undo"), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Links, EveryKindOfNight, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Copied" : "Linked");
                         });

TEST_F(UndoTest, APlayersResultWrittenAfterTheNightIsLeftUnlessForced) {
  InstallAged(testing::ThreeDatabaseNight());
  const Directory before = Read();
  ASSERT_EQ(Night(), kExitComplete);
  // The game writes a player's result into database 1's counted-down file.
  const std::string written = ReadFile("GAME1.USR") + testing::FieldLine({"New", "city", "x", "9", "1", "", ""});
  WriteFile("GAME1.USR", written);

  const Undone look = Undo(false, true);
  const Undone left = Undo();
  EXPECT_EQ(left.status, kExitProblems) << left.out;
  EXPECT_EQ(look.status, kExitProblems) << look.out;
  EXPECT_NE(left.out.find("left GAME1.USR: it was written after the night"), std::string::npos) << left.out;
  EXPECT_EQ(ReadFile("GAME1.USR"), written);
  Directory now = Read();
  for (const char* name : {"GAME2.USR", "GAME2.KEY", "GAME2.DAT"}) EXPECT_EQ(now[name], before.at(name)) << name;
  for (const char* name : {"GAME2.LOG", "GAME3.USR", "GAME3.KEY", "GAME3.DAT"}) EXPECT_FALSE(now.count(name)) << name;
  EXPECT_TRUE(Exists(kKeptSetList)) << "the set stays for --force";

  const Undone forced = Undo(true);
  EXPECT_EQ(forced.status, kExitComplete) << forced.out;
  EXPECT_NE(forced.out.find("restored GAME1.USR, overwriting what changed after the night"), std::string::npos)
      << forced.out;
  EXPECT_EQ(Read(), before);
  EXPECT_FALSE(Exists(kKeptSetFolder));
}

TEST_F(UndoTest, ALogAppendedAfterTheNightIsNotCutBackUnlessForced) {
  InstallAged(ErrorLineNight());
  const Directory before = Read();
  ASSERT_EQ(Night(), kExitProblems);
  const std::string log = ReadFile("m-rak.err");
  ASSERT_GT(log.size(), before.at("m-rak.err").bytes.size());
  WriteFile("m-rak.err", log + "the game's own line\r\n");

  const Undone left = Undo();
  EXPECT_EQ(left.status, kExitProblems) << left.out;
  EXPECT_NE(left.out.find("left m-rak.err: 21 bytes were appended after the night"), std::string::npos) << left.out;
  EXPECT_EQ(ReadFile("m-rak.err"), log + "the game's own line\r\n");

  const Undone forced = Undo(true);
  EXPECT_EQ(forced.status, kExitComplete) << forced.out;
  EXPECT_EQ(ReadFile("m-rak.err"), before.at("m-rak.err").bytes);
}

TEST_F(UndoTest, TheUndoSaysWhatItWouldDoAndDoesNothingWhenLookingOnly) {
  Install(testing::ThreeDatabaseNight());
  ASSERT_EQ(Night(), kExitComplete);
  const Directory night = Read();
  const Undone look = Undo(false, true);
  EXPECT_EQ(look.status, kExitComplete);
  EXPECT_EQ(Read(), night);
  // --check tells the night that can be undone: database 1 counted down, 2 a
  // round ended (its player file, game files and log), 3 a first game.
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  CheckInstallation({"GAME.CFG"});
  ::testing::internal::GetCapturedStderr();
  const std::string checked = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(checked.find("the last night (2026-12-22 02:00:00) can be undone: 7 files\n"), std::string::npos)
      << checked;
  EXPECT_EQ(Read(), night);

  const Undone undone = Undo();
  EXPECT_EQ(testing::UndoneFileLines(look.out), testing::UndoneFileLines(undone.out)) << look.out << undone.out;
  EXPECT_EQ(testing::UndoneFileLines(undone.out).size(), 7u) << undone.out;
}

TEST_F(UndoTest, ANightRunningRefusesTheUndoAndNoSetIsNothingToUndo) {
  Install(testing::ThreeDatabaseNight());
  const Undone none = Undo();
  EXPECT_EQ(none.status, kExitComplete);
  EXPECT_EQ(none.out.find("no night to undo"), 0u) << none.out;
  ASSERT_EQ(Night(), kExitComplete);
  // Another process's night holds the directory: a second descriptor's lock stands for it.
  const int held = ::open(dir().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  const Directory night = Read();
  EXPECT_EQ(Undo().status, kExitLocked);
  EXPECT_EQ(Undo(false, true).status, kExitLocked);
  EXPECT_EQ(Read(), night);
  ::close(held);
  EXPECT_EQ(Undo().status, kExitComplete);
}

TEST_F(UndoTest, ADamagedSetIsRefusedAndATornLastLineIsTheChangeNeverMade) {
  Install(testing::ThreeDatabaseNight());
  const Directory before = Read();
  ASSERT_EQ(Night(), kExitComplete);
  const std::string list = ReadFile(kKeptSetList);
  const Directory night = Read();
  // A fact of the middle altered: nothing is trusted, nothing changed.
  std::string damaged = list;
  damaged[list.find("left ") + 5] = 'X';
  WriteFile(kKeptSetList, damaged);
  EXPECT_EQ(Undo().status, kExitFileFailure);
  EXPECT_EQ(Read(), night);
  // A last line torn by a power cut covers a change that was never made.
  WriteFile(kKeptSetList, list + "left GAME9.USR 1 2 3 4 deadbeef *00");
  EXPECT_EQ(Undo().status, kExitComplete);
  EXPECT_EQ(Read(), before);
}

TEST_F(UndoTest, TheKeptSetsFolderIsNoFileOfTheGame) {
  Install(testing::ThreeDatabaseNight());
  ASSERT_EQ(Night(), kExitComplete);
  ASSERT_TRUE(Exists(kKeptSetFolder));
  for (bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "the night's kept listing" : "the directory read afresh");
    KeepFileDirectoryListing(kept);
    const std::vector<std::string> entries = FileDirectoryEntries();
    EXPECT_EQ(std::count(entries.begin(), entries.end(), kKeptSetFolder), 0);
    EXPECT_NE(std::count(entries.begin(), entries.end(), "GAME1.USR"), 0);
    EXPECT_TRUE(SpellingsOf(kKeptSetFolder).empty());
  }
  KeepFileDirectoryListing(false);
}

// The night report, for the warning of a second night on one day.
std::string NightReport(int& status) {
  std::FILE* stream = std::tmpfile();
  SetReportOutput(ReportOutput::Lines, stream);
  std::string errors;
  status = testing::RunNightKeepingErrors(errors);
  SetReportOutput(ReportOutput::None);
  std::rewind(stream);
  std::string report;
  for (int c; (c = std::fgetc(stream)) != EOF;) report += static_cast<char>(c);
  std::fclose(stream);
  return report;
}

TEST_F(UndoTest, ASecondNightOnOneDayIsToldAndANightOfTheNextDayIsNot) {
  Install(testing::ThreeDatabaseNight());
  int status = 0;
  const std::string first = NightReport(status);
  EXPECT_EQ(first.find("the last night ran"), std::string::npos) << first;
  struct Case {
    const char* what;
    double later;  // seconds after the last night's start
    bool warned;
  };
  for (const Case& c : std::vector<Case>{{"by hand the same morning", 3 * 3600, true},
                                         {"the next night's timer", 24 * 3600, false}}) {
    SCOPED_TRACE(c.what);
    UseFakeClock(testing::NightlyStart() + static_cast<std::time_t>(c.later));
    const std::string report = NightReport(status);
    EXPECT_EQ(status, kExitComplete) << report;  // a warning, not a problem
    EXPECT_NE(report.find("the last night ran 2026-12-2"), std::string::npos) << report;
    EXPECT_EQ(report.find("warning: a night already ran today") != std::string::npos, c.warned) << report;
    if (c.warned) {
      EXPECT_NE(report.find("m-rak --undo takes this night back"), std::string::npos) << report;
    }
  }
}

}  // namespace
}  // namespace mrak
