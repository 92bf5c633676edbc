// Promises each kept by one step of the night or of m-rak-keys, checked at
// that step: the game directory stays locked while the bulletin program runs;
// a file the night creates is never one behind a link another hand planted; a
// round's end syncs the directory after its header's rename and before its
// recycle line; m-rak-keys flushes every key file it puts in place.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keyfiles/key_tool.h"
#include "platform/console.h"
#include "platform/testing.h"
#include "run/run.h"
#include "tests/support/file_trace.h"
#include "tests/support/game_dir.h"
#include "tests/support/night_checks.h"

namespace mrak {
namespace {

using testing::Files;

class CaughtFaults : public testing::GameDirTest {
 protected:
  void TearDown() override {
    testing::RemoveTree(outside_);
    GameDirTest::TearDown();
  }

  int RunNight() {
    ResetConsole();
    ::testing::internal::CaptureStderr();
    const int status = RunMaintenance({"GAME.CFG"});
    errors = ::testing::internal::GetCapturedStderr();
    return status;
  }

  // A folder beside the game directory, which no night may write.
  const std::string& Outside() {
    if (outside_.empty()) {
      outside_ = dir() + "-outside";
      std::filesystem::create_directory(outside_);
    }
    return outside_;
  }

  std::string errors;

 private:
  std::string outside_;
};

// M-Herald here is a script that asks, without waiting, for a share of the
// lock on the game directory (as --check takes one; a second night asks for
// all of it) and notes flock's status: 1 when the lock is held elsewhere.
TEST_F(CaughtFaults, TheBulletinProgramRunsWhileTheNightHoldsTheGameDirectory) {
  Files files = testing::ThreeDatabaseNight();
  files["M-Herald"] = "#!/bin/sh\nflock --nonblock --shared '" + dir() + "' true\necho $? > '" +
                      PathOf("HERALD.SAW") + "'\n";
  Install(files);
  ::chmod(PathOf("M-Herald").c_str(), 0755);
  SetCommandRunner({});  // the real M-Herald, started as a child
  ASSERT_EQ(RunNight(), kExitComplete) << errors;
  EXPECT_EQ(ReadFile("HERALD.SAW"), "1\n") << "flock's status: 0 when it got the lock, 127 without flock";
}

// At every pause a hard link to a file beside the game directory is planted
// at each name the night creates its working files and notes under: a link
// that neither refusing to follow symbolic links nor looking at the name
// tells from a file of the night's own. Then each removal of such a name
// fails in turn as if nothing stood there (ENOENT), as when another hand
// emptied the name and planted the link again before the night created its
// file. Only creating it exclusively keeps the night out of the outside file.
TEST_F(CaughtFaults, AnOutsideFileBehindAPlantedLinkSurvivesARemovalThatFailed) {
  std::vector<std::string> names;
  for (const std::string db : {"1", "2", "3"}) {
    for (const char* extension : {".US1", ".USS", ".USR.MRAK-TMP", ".KEY.MRAK-TMP", ".DAT.MRAK-TMP",
                                  ".LOG.MRAK-NEXT"}) {
      names.push_back("GAME" + db + extension);
    }
  }
  Files outsideFiles;
  for (const std::string& name : names) outsideFiles[name] = "an outside file planted at " + name;
  const std::set<std::string> planted(names.begin(), names.end());
  const auto night = [&](long long failingRemoval) {
    testing::WriteInstallation(Outside(), outsideFiles);
    Install(testing::ThreeDatabaseNight());
    SetPauseHook([&] {
      for (const std::string& name : names) ::link((Outside() + "/" + name).c_str(), PathOf(name).c_str());
    });
    if (failingRemoval > 0) InjectFileFault(failingRemoval, ENOENT);
    const int status = RunNight();
    ClearFileFault();
    SetPauseHook({});
    return status;
  };

  StartFileTrace();
  const int traced = night(0);
  StopFileTrace();
  ASSERT_EQ(traced, kExitComplete) << errors;
  // The removals that make way for a file created at the name (a scratch
  // file's own removal at its end is another matter: one that fails ends the
  // night).
  const std::vector<TracedFileOperation>& trace = FileTrace();
  std::vector<long long> removals;
  for (std::size_t i = 0; i + 1 < trace.size(); ++i) {
    const std::string name = std::filesystem::path(trace[i].path).filename().string();
    if (trace[i].kind != FileOperationKind::Unlink || !planted.count(name)) continue;
    const TracedFileOperation& next = trace[i + 1];
    if (next.kind == FileOperationKind::Open && next.path == trace[i].path && (next.flags & O_CREAT)) {
      removals.push_back(trace[i].number);
    }
  }
  ASSERT_FALSE(removals.empty()) << "no planted link was removed to make way for a file of the night";

  for (const long long removal : removals) {
    SCOPED_TRACE("the removal at file operation " + std::to_string(removal) + " failing");
    EXPECT_EQ(night(removal), kExitComplete) << errors;
    const Files now = testing::ReadInstallation(Outside());
    for (const auto& [name, bytes] : outsideFiles) {
      EXPECT_EQ(now.count(name) ? now.at(name) : "(gone)", bytes) << "the night wrote the outside file behind " << name;
    }
  }
}

// A round's end puts the new game's files in place, then the new round's
// header, and syncs the directory before its recycle line goes into
// GAME<n>.LOG: the line never reaches the disk for a round's end whose
// header's rename did not (the next night would end the round again and log
// it twice).
TEST_F(CaughtFaults, TheDirectoryIsSyncedBetweenTheHeadersRenameAndTheRecycleLine) {
  Install(testing::ThreeDatabaseNight());  // database 2 ends its round
  StartFileTrace();
  const int status = RunNight();
  StopFileTrace();
  ASSERT_EQ(status, kExitComplete) << errors;

  const std::vector<TracedFileOperation>& trace = FileTrace();
  std::size_t line = trace.size();
  for (std::size_t i = 0; i < trace.size() && line == trace.size(); ++i) {
    if (trace[i].kind == FileOperationKind::Write && trace[i].path == PathOf("GAME2.LOG")) line = i;
  }
  ASSERT_LT(line, trace.size()) << "no recycle line was written";
  std::size_t header = line;
  for (std::size_t i = line; i-- > 0 && header == line;) {
    if (trace[i].kind == FileOperationKind::Rename && trace[i].renamedTo == PathOf("GAME2.USR")) header = i;
  }
  ASSERT_LT(header, line) << "GAME2.USR was not renamed into place before its recycle line";
  bool synced = false;
  for (std::size_t i = header + 1; i < line; ++i) {
    synced = synced || (trace[i].kind == FileOperationKind::Sync && trace[i].path == dir());
  }
  EXPECT_TRUE(synced) << "the recycle line was written at file operation " << trace[line].number
                      << " with the header's rename at " << trace[header].number << " not yet synced";
}

// m-rak-keys replaces a key file whole: encode, add and edit each flush the
// file they put in place over QUES1.KEY before its rename.
TEST_F(CaughtFaults, TheKeyToolSyncsEveryKeyFileBeforeItsRename) {
  const std::string key = PathOf("QUES1.KEY");
  const std::string siteKey = testing::kNightSiteKey;
  struct Case {
    const char* command;
    std::function<KeyToolResult()> run;
  };
  const std::vector<Case> cases = {
      {"encode", [&] { return EncodeKeyFile({"QUES1.TXT", "1-1One|T|F|1\n2-2Two|a=b\n"}, key, siteKey, {}); }},
      {"add", [&] { return AddToKeyFile(key, {"MORE.TXT", "3-3Three|c=d\n"}, siteKey, {}); }},
      {"edit",
       [&] {
         const KeyToolEditor editor{"sed -i s/Two/Deux/", [](const KeyToolResult&) { return false; }};
         return EditKeyFile(key, siteKey, {}, editor);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    StartFileTrace();
    const KeyToolResult result = c.run();
    StopFileTrace();
    EXPECT_TRUE(result.problems.empty()) << testing::Join(result.problems);
    const testing::RenamesRead renames =
        testing::ReadRenames(FileTrace(), [](const std::string& name) { return name == "QUES1.KEY"; });
    EXPECT_EQ(renames.putInPlace, std::set<std::string>{"QUES1.KEY"});
    EXPECT_TRUE(renames.unsynced.empty()) << testing::Join(renames.unsynced);
  }
}

}  // namespace
}  // namespace mrak
