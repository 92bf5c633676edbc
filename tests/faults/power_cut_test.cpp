// Power cuts: a night's file operations, traced, are replayed on a small
// model of the disk, and at every operation the model builds the game
// directories a power cut there could leave (as ext4 with data=ordered can).
// Each distinct one is written into the game directory and followed by a
// complete night. Whatever the cut kept, every player and game file is whole,
// no new round plays the old game, each round's end that took effect has its
// recycle line logged once, and no log holds NUL bytes.
//
// The model keeps, for each file, what is on the disk and what still waits in
// memory (its data written since its last fsync), and for the directory its
// entries as of its last fsync and every entry operation since (create,
// rename, unlink). A cut loses:
// - a file's unsynced data whole, or from a 4 KiB block on (the blocks before
//   it reached the disk). The file's size may already stand where ext4 puts
//   it: past the lost bytes up to the end of the block the file already had,
//   or of the last block kept, so lost appended bytes read as NULs;
// - the directory's unsynced operations, the later ones first: the directory
//   is as it was after some prefix of them.
// A rename moves a name, not data: files are kept by their own number, as the
// disk keeps them by inode.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/channels.h"
#include "platform/game_directory.h"
#include "platform/testing.h"
#include "run/run.h"
#include "run/undo.h"
#include "tests/support/game_dir.h"
#include "tests/support/night_checks.h"
#include "util/logs.h"

namespace mrak {
namespace {

using testing::Files;

constexpr long long kBlock = 4096;
const std::vector<std::string> kArguments = {"GAME.CFG"};
const std::string kRecycleMessage = "*** Game Recycled By Maint. Program ***";

// One game directory a power cut can leave, and how the model came to it.
struct CutState {
  Files files;
  std::map<std::string, int> fileOf;  // entry name -> the model's file
  std::string how;
};

class DiskModel {
 public:
  // `files` stand in `dir`, all on the disk.
  DiskModel(const Files& files, std::string dir) : dir_(std::move(dir)) {
    for (const auto& [name, bytes] : files) {
      entries_[name] = static_cast<int>(files_.size());
      files_.push_back({bytes, bytes, -1});
    }
    synced_ = {entries_};
    keptSynced_ = {std::map<std::string, int>{}};
  }

  // Replays one traced operation; true when it changed what a cut can leave.
  bool Apply(const TracedFileOperation& operation) {
    const std::string name = NameOf(operation.path);
    switch (operation.kind) {
      case FileOperationKind::Open: return Open(operation, name);
      case FileOperationKind::Close: Close(operation.path); return false;
      case FileOperationKind::Write: {
        File* file = Target(operation);
        if (!file) return false;
        const std::size_t end = static_cast<std::size_t>(operation.offset) + operation.bytes.size();
        if (file->live.size() < end) file->live.resize(end, '\0');
        file->live.replace(static_cast<std::size_t>(operation.offset), operation.bytes.size(), operation.bytes);
        MarkDirty(*file, operation.offset);
        return true;
      }
      case FileOperationKind::Truncate: {
        File* file = Target(operation);
        if (!file) return false;
        file->live.resize(static_cast<std::size_t>(operation.offset), '\0');
        MarkDirty(*file, operation.offset);
        return true;
      }
      case FileOperationKind::Sync: {
        if (operation.path == dir_) {
          synced_ = {Top(entries_)};
          return true;
        }
        if (operation.path == keptDir_) {
          keptSynced_ = {Kept(entries_)};
          return true;
        }
        File* file = Target(operation);
        if (!file) return false;
        file->durable = file->live;
        file->dirtyFrom = -1;
        return true;
      }
      case FileOperationKind::Rename: {
        const std::string to = NameOf(operation.renamedTo);
        if (!Known(operation, name) || to.empty()) return false;
        if (to == name) return false;
        entries_[to] = entries_.at(name);
        entries_.erase(name);
        Changed(name);
        return true;
      }
      case FileOperationKind::Unlink:
        if (!Known(operation, name)) return false;
        entries_.erase(name);
        Changed(name);
        return true;
      // The kept set: a second name of a file, and its folder.
      case FileOperationKind::Link: {
        const std::string to = NameOf(operation.renamedTo);
        if (!Known(operation, name) || to.empty()) return false;
        entries_[to] = entries_.at(name);
        Changed(to);
        return true;
      }
      case FileOperationKind::MakeDirectory:
        entries_[name] = kFolder;
        Changed(name);
        return true;
      case FileOperationKind::RemoveDirectory:
        if (!Known(operation, name)) return false;
        entries_.erase(name);
        Changed(name);
        return true;
      case FileOperationKind::Read:
      case FileOperationKind::Stat:
      case FileOperationKind::SetTime:
      case FileOperationKind::SetMode:
      case FileOperationKind::SetOwner:
      case FileOperationKind::SetAttribute: return false;
    }
    return false;
  }

  // The game directories a cut now can leave (not yet told apart): each
  // prefix of the unsynced directory operations, each with every combination
  // of what became of the unsynced data of each file it names: all kept, all
  // lost (as on the disk, or with the size moved), or kept up to each block.
  // Where the combinations grow past kMostCombinations, the files' data is all
  // kept, all lost either way, or lost or cut for one file at a time.
  std::vector<CutState> States() const {
    std::vector<CutState> states;
    const std::size_t pending = synced_.size() - 1;
    const std::size_t keptPending = keptSynced_.size() - 1;
    for (std::size_t step = 0; step < (pending + 1) * (keptPending + 1); ++step) {
      const std::size_t kept = step / (keptPending + 1);
      const std::size_t keptKept = step % (keptPending + 1);
      // The kept set's entries stand only where its folder does.
      std::map<std::string, int> entries = synced_[kept];
      if (entries.count(kKeptSetFolder)) {
        entries.erase(kKeptSetFolder);
        entries.insert(keptSynced_[keptKept].begin(), keptSynced_[keptKept].end());
      } else if (keptKept > 0) {
        continue;
      }
      std::vector<std::pair<int, std::vector<Variant>>> dirty;  // file -> what may become of it, kept first
      std::size_t combinations = 1;
      for (const auto& [name, file] : entries) {
        if (files_[file].dirtyFrom < 0) continue;
        dirty.emplace_back(file, Variants(name, files_[file]));
        combinations *= dirty.back().second.size();
      }
      const auto state = [&](const std::vector<std::size_t>& choice) {
        CutState cut{{}, entries,
                     std::to_string(kept) + " of " + std::to_string(pending) + " directory operations kept, " +
                         std::to_string(keptKept) + " of " + std::to_string(keptPending) + " in " + kKeptSetFolder};
        for (const auto& [name, file] : entries) cut.files[name] = files_[file].live;
        for (std::size_t d = 0; d < dirty.size(); ++d) {
          const Variant& variant = dirty[d].second[choice[d]];
          if (choice[d] == 0) continue;
          for (const auto& [name, file] : entries) {
            if (file == dirty[d].first) cut.files[name] = variant.bytes;
          }
          cut.how += "; " + variant.how;
        }
        states.push_back(std::move(cut));
      };
      std::vector<std::size_t> choice(dirty.size(), 0);
      if (combinations <= kMostCombinations) {
        for (std::size_t c = 0; c < combinations; ++c) {
          std::size_t rest = c;
          for (std::size_t d = 0; d < dirty.size(); ++d) {
            choice[d] = rest % dirty[d].second.size();
            rest /= dirty[d].second.size();
          }
          state(choice);
        }
        continue;
      }
      for (std::size_t uniform : {0, 1, 2}) {
        std::fill(choice.begin(), choice.end(), uniform);
        state(choice);
      }
      for (std::size_t d = 0; d < dirty.size(); ++d) {
        std::fill(choice.begin(), choice.end(), 0);
        for (std::size_t v = 1; v < dirty[d].second.size(); ++v) {
          choice[d] = v;
          state(choice);
        }
      }
    }
    return states;
  }

  // The directory as the night left it, on the disk or not.
  std::map<std::string, int> Entries() const {
    std::map<std::string, int> top = Top(entries_);
    top.erase(kKeptSetFolder);
    return top;
  }
  Files Live() const {
    Files files;
    for (const auto& [name, file] : Entries()) files[name] = files_[file].live;
    return files;
  }
  // Where the trace left the model unable to follow it.
  const std::vector<std::string>& errors() const { return errors_; }

 private:
  struct File {
    std::string durable;     // on the disk
    std::string live;        // as the night sees it
    long long dirtyFrom;     // the first byte written since the last fsync, or -1
  };

  static constexpr std::size_t kMostCombinations = 256;

  // What a cut may have left of a file's unsynced data.
  struct Variant {
    std::string bytes;
    std::string how;
  };
  static std::vector<Variant> Variants(const std::string& name, const File& file) {
    std::vector<Variant> variants = {{file.live, ""},
                                     {file.durable, name + " lost its unsynced data"},
                                     {CutAt(file, 0), name + " lost its unsynced data, its size moved"}};
    for (long long block = (file.dirtyFrom / kBlock + 1) * kBlock; block < Size(file.live); block += kBlock) {
      variants.push_back({CutAt(file, block), name + " kept its unsynced data up to byte " + std::to_string(block)});
    }
    return variants;
  }

  static long long Size(const std::string& bytes) { return static_cast<long long>(bytes.size()); }

  // The file with its unsynced data kept below byte `block` and lost from
  // there on. Its size stands where ext4 can have put it: not below the size
  // on the disk, past the end of the disk's last block of the file or the
  // last block kept, never past the night's own size.
  static std::string CutAt(const File& file, long long block) {
    const long long durable = Size(file.durable);
    const long long allocated = (durable + kBlock - 1) / kBlock * kBlock;
    const long long size = std::min(Size(file.live), std::max({durable, block, allocated}));
    std::string bytes(static_cast<std::size_t>(size), '\0');
    for (long long i = 0; i < size; ++i) {
      if (i < block) {
        bytes[i] = file.live[i];
      } else if (i < durable) {
        bytes[i] = file.durable[i];
      }
    }
    return bytes;
  }

  static constexpr int kFolder = -1;  // the kept set's folder, among the entries

  static bool InKeptFolder(const std::string& name) { return name.rfind(kKeptSetFolder + "/", 0) == 0; }
  static std::map<std::string, int> Top(const std::map<std::string, int>& entries) {
    std::map<std::string, int> top;
    for (const auto& [name, file] : entries) {
      if (!InKeptFolder(name)) top[name] = file;
    }
    return top;
  }
  static std::map<std::string, int> Kept(const std::map<std::string, int>& entries) {
    std::map<std::string, int> kept;
    for (const auto& [name, file] : entries) {
      if (InKeptFolder(name)) kept[name] = file;
    }
    return kept;
  }
  // An entry was made, renamed or removed: not yet on the disk until its directory is flushed.
  void Changed(const std::string& name) {
    if (InKeptFolder(name)) {
      keptSynced_.push_back(Kept(entries_));
    } else {
      synced_.push_back(Top(entries_));
    }
  }

  static void MarkDirty(File& file, long long from) {
    file.dirtyFrom = file.dirtyFrom < 0 ? from : std::min(file.dirtyFrom, from);
  }

  // The entry name of a path in the directory (one in the kept set's folder
  // as "m-rak.undo/NAME"), or "".
  std::string NameOf(const std::string& path) const {
    if (path.size() <= dir_.size() + 1 || path.compare(0, dir_.size() + 1, dir_ + "/") != 0) return "";
    std::string name = path.substr(dir_.size() + 1);
    if (name.rfind("./", 0) == 0) name = name.substr(2);
    return name;
  }

  bool Known(const TracedFileOperation& operation, const std::string& name) {
    if (entries_.count(name)) return true;
    errors_.push_back("operation " + std::to_string(operation.number) + " works on " + operation.path +
                      ", which the model does not hold");
    return false;
  }

  bool Open(const TracedFileOperation& operation, const std::string& name) {
    if (operation.path == dir_ || operation.path == keptDir_) return false;
    if (name.empty()) {
      if ((operation.flags & O_ACCMODE) != O_RDONLY) {
        errors_.push_back("operation " + std::to_string(operation.number) + " opens " + operation.path +
                          " outside the game directory for writing");
      }
      return false;
    }
    bool changed = false;
    if (!entries_.count(name)) {
      if ((operation.flags & O_CREAT) == 0) return Known(operation, name);
      entries_[name] = static_cast<int>(files_.size());
      files_.push_back({"", "", -1});
      Changed(name);
      changed = true;
    }
    File& file = files_[entries_.at(name)];
    if ((operation.flags & O_TRUNC) != 0 && !file.live.empty()) {
      file.live.clear();
      MarkDirty(file, 0);
      changed = true;
    }
    open_[operation.path].push_back(entries_.at(name));
    return changed;
  }

  // A path opened twice on different files cannot tell which descriptor a
  // later operation used: the model gives up on that path until all close.
  void Close(const std::string& path) {
    auto found = open_.find(path);
    if (found == open_.end() || found->second.empty()) return;
    std::vector<int>& files = found->second;
    if (std::count(files.begin(), files.end(), files.front()) != static_cast<long>(files.size())) unsure_.insert(path);
    files.erase(files.begin());
    if (files.empty()) unsure_.erase(path);
  }

  File* Target(const TracedFileOperation& operation) {
    const auto found = open_.find(operation.path);
    const bool open = found != open_.end() && !found->second.empty();
    if (!open || unsure_.count(operation.path) ||
        std::count(found->second.begin(), found->second.end(), found->second.front()) !=
            static_cast<long>(found->second.size())) {
      errors_.push_back("operation " + std::to_string(operation.number) + " on " + operation.path +
                        " cannot be told to one file");
      return nullptr;
    }
    return &files_[found->second.front()];
  }

  std::string dir_;
  std::string keptDir_ = dir_ + "/" + kKeptSetFolder;
  std::vector<File> files_;
  std::map<std::string, int> entries_;
  // The directory on the disk (front), then after each unsynced operation;
  // and so the kept set's folder, whose entries its own flush makes durable.
  std::vector<std::map<std::string, int>> synced_;
  std::vector<std::map<std::string, int>> keptSynced_;
  std::map<std::string, std::vector<int>> open_;  // path -> the files of its open descriptors
  std::set<std::string> unsure_;
  std::vector<std::string> errors_;
};

TracedFileOperation Traced(FileOperationKind kind, const std::string& path, int flags = 0, long long offset = -1,
                           const std::string& bytes = "") {
  return {kind, path, "", 0, flags, offset, bytes};
}

// The model itself, on a short trace: a line appended to a log, a new file
// of two blocks, a note removed, none of it synced; then all of it synced.
TEST(DiskModelTest, ACutLosesUnsyncedDataByBlockAndTheLaterDirectoryOperationsFirst) {
  const std::string dir = "/games";
  const std::string log(100, 'a');
  DiskModel model({{"LOG", log}, {"NOTE", "1 2 3"}}, dir);
  const std::vector<TracedFileOperation> night = {
      Traced(FileOperationKind::Open, dir + "/LOG", O_RDWR),
      Traced(FileOperationKind::Write, dir + "/LOG", 0, 100, "line\r\n"),
      Traced(FileOperationKind::Open, dir + "/NEW", O_WRONLY | O_CREAT | O_EXCL),
      Traced(FileOperationKind::Write, dir + "/NEW", 0, 0, std::string(5000, 'x')),
      Traced(FileOperationKind::Unlink, dir + "/NOTE"),
  };
  for (const TracedFileOperation& operation : night) model.Apply(operation);

  std::set<Files> states;
  for (const CutState& state : model.States()) states.insert(state.files);
  // LOG: kept, lost, or lost with its size moved (NULs); NEW: missing, empty,
  // its first block, or whole; NOTE removed only where NEW's creation stands.
  EXPECT_EQ(states.size(), 3u + 9u + 9u);
  std::set<std::string> logs, news;
  for (const Files& state : states) {
    logs.insert(state.at("LOG"));
    news.insert(state.count("NEW") ? state.at("NEW") : "missing");
    EXPECT_TRUE(state.count("NOTE") || state.count("NEW"));
  }
  EXPECT_EQ(logs, (std::set<std::string>{log, log + "line\r\n", log + std::string(6, '\0')}));
  EXPECT_EQ(news, (std::set<std::string>{"missing", "", std::string(4096, 'x'), std::string(5000, 'x')}));

  model.Apply(Traced(FileOperationKind::Sync, dir + "/LOG"));
  model.Apply(Traced(FileOperationKind::Sync, dir + "/NEW"));
  model.Apply(Traced(FileOperationKind::Sync, dir));
  for (const CutState& state : model.States()) EXPECT_EQ(state.files, model.Live());
  EXPECT_TRUE(model.errors().empty()) << testing::Join(model.errors());
}

// `count` recycle lines of earlier rounds, one a month.
std::string EarlierRecycleLines(int count) {
  std::string lines;
  for (int i = 0; i < count; ++i) {
    const std::string month = std::to_string(1 + i % 12);
    LogStamp stamp{(month.size() < 2 ? "0" : "") + month + "-22-" + std::to_string(2000 + i / 12), "02:00:05"};
    lines += LogLineText({kRecycleMessage, stamp}) + "\r\n";
  }
  return lines;
}

// The installations of the nights below: database 1 counts its round down,
// 2 ends a round with a random game of 12 from 60 questions (its log holds
// earlier rounds' lines), 3 ends one with a straight game and no log yet (the
// night creates GAME3.LOG). Both round's ends replace an old game.
Files CountdownAndRoundEnds() {
  Files files;
  files["m-rak.ini"] = testing::kNightSettings;
  files["Database.Cfg"] = "1,12,5,R,30\r\n2,12,5,R,21\r\n3,100,5,S,20\r\n";
  for (int n = 1; n <= 3; ++n) {
    const std::string db = std::to_string(n);
    files["QUES" + db + ".KEY"] = testing::QuestionDatabase(60, 90, 100 * n);
    files["QUES" + db + ".DAT"] = "questions' data " + db;
  }
  files["GAME1.USR"] = testing::PlayerFile("5", 20, 1);
  files["GAME2.LOG"] = EarlierRecycleLines(3);
  for (int n : {2, 3}) {
    const std::string db = std::to_string(n);
    files["GAME" + db + ".KEY"] = testing::QuestionDatabase(4, 50, 7000 + n);
    files["GAME" + db + ".DAT"] = "old game data " + db;
    files["GAME" + db + ".USR"] = testing::PlayerFile("1", 25, n);
  }
  return files;
}

// The rounds that end in these nights, and the game each gets.
const std::set<int> kRoundEnds = {2, 3};
const std::map<int, testing::GamePlan> kPlans = {{2, {12}}};

std::size_t RecycleLines(const Files& files, int db) {
  const std::string* log = testing::Find(files, "GAME" + std::to_string(db) + ".LOG");
  const std::string line = kRecycleMessage + "\r\n";
  std::size_t count = 0;
  for (std::size_t at = log ? log->find(line) : std::string::npos; at != std::string::npos; at = log->find(line, at + 1)) {
    ++count;
  }
  return count;
}

enum Failure {
  kNotOldOrNew,
  kNewRoundOnOldGame,
  kLineLost,
  kLineTwice,
  kLineWithoutRoundEnd,
  kNulInLog,
  kLeftBehind,
  kNextNightFailed,
  kInconsistent,
  kUndoneWrong,
  kFailureKinds
};
const char* const kFailureText[kFailureKinds] = {
    "a player or game file neither old nor new",
    "a new round on the old game",
    "a recycle line lost",
    "a recycle line logged twice",
    "a recycle line logged for a round's end that did not take effect",
    "NUL bytes in a log",
    "a working file or note left",
    "the next night did not complete",
    "an inconsistent installation after the next night",
    "an undo that did not bring back the directory before the night",
};

class PowerCut : public testing::GameDirTest {
 protected:
  int Night() {
    UseFakeClock(testing::NightlyStart());
    ResetConsole();
    return RunMaintenance(kArguments);
  }

  // Traces the night of `before`, cuts it at each operation, and gives each
  // distinct state a next night, and an undo; every failure is reported, and
  // counted by kind.
  void CutEverywhere(const Files& before) {
    Install(before);
    StartFileTrace();
    const int status = Night();
    StopFileTrace();
    ASSERT_EQ(status, kExitComplete);
    const std::vector<TracedFileOperation> trace = FileTrace();
    const Files after = testing::ReadInstallation(dir());

    DiskModel model(before, dir());
    std::vector<CutState> states;
    std::vector<std::size_t> cutAt;  // the operation before which each state's cut fell
    std::set<std::size_t> seen;
    const auto collect = [&](std::size_t operation) {
      for (CutState& state : model.States()) {
        std::string key;
        for (const auto& [name, bytes] : state.files) key += name + '\0' + std::to_string(bytes.size()) + '\0' + bytes;
        if (!seen.insert(std::hash<std::string>()(key)).second) continue;
        states.push_back(std::move(state));
        cutAt.push_back(operation);
      }
    };
    collect(0);
    for (std::size_t i = 0; i < trace.size(); ++i) {
      if (model.Apply(trace[i])) collect(i + 1);
    }
    ASSERT_TRUE(model.errors().empty()) << testing::Join(model.errors());
    ASSERT_EQ(model.Live(), after) << "the model's replay of the night does not end where the night did";

    // A round's end's note names the new player file by its inode, which a
    // file written afresh does not keep: each state's note is given the
    // inode its file has there.
    std::map<unsigned long long, int> fileOfInode;
    for (const auto& [name, file] : model.Entries()) fileOfInode[InodeOf(name)] = file;

    int counts[kFailureKinds] = {};
    int failingStates = 0;
    int withNuls = 0;  // states whose logs hold NULs before the next night
    for (std::size_t s = 0; s < states.size(); ++s) {
      const CutState& state = states[s];
      for (const auto& [name, bytes] : state.files) {
        if (testing::IsLog(name) && bytes.find('\0') != std::string::npos) {
          ++withNuls;
          break;
        }
      }
      Install(state.files);
      RenumberNotes(state, fileOfInode);
      std::vector<Failure> failures;
      std::vector<std::string> problems;
      const auto fail = [&](Failure kind, const std::string& text) {
        if (std::find(failures.begin(), failures.end(), kind) == failures.end()) failures.push_back(kind);
        problems.push_back(std::string(kFailureText[kind]) + ": " + text);
      };
      CheckCutState(state.files, before, after, fail);
      ::testing::internal::CaptureStderr();
      const int next = Night();
      const std::string message = ::testing::internal::GetCapturedStderr();
      if (next != kExitComplete && next != kExitProblems) fail(kNextNightFailed, message);
      CheckNextNight(testing::ReadInstallation(dir()), before, fail);
      // Or the undo instead: the set the cut left covers what it changed.
      Install(state.files);
      RenumberNotes(state, fileOfInode);
      ::testing::internal::CaptureStdout();
      ::testing::internal::CaptureStderr();
      const int undone = UndoLastNight(kArguments, false, false);
      const std::string undoErrors = ::testing::internal::GetCapturedStderr();
      const std::string undoSaid = ::testing::internal::GetCapturedStdout();
      Files undoneFiles = testing::ReadInstallation(dir());
      std::erase_if(undoneFiles, [](const auto& entry) { return testing::IsWorkingCopy(entry.first); });
      if (undone != kExitComplete || undoneFiles != before) {
        std::string differing;
        for (const std::string& name : testing::NamesOf({&undoneFiles, &before})) {
          const std::string* was = testing::Find(before, name);
          const std::string* is = testing::Find(undoneFiles, name);
          if (!was || !is || *was != *is) differing += " " + name;
        }
        fail(kUndoneWrong, "status " + std::to_string(undone) + ", not as before:" + differing + "\n" + undoSaid +
                               undoErrors);
      }
      for (Failure kind : failures) ++counts[kind];
      if (!failures.empty() && ++failingStates <= 5) {
        ADD_FAILURE() << "cut before operation " << cutAt[s] + 1 << " of " << trace.size() << " ("
                      << (cutAt[s] < trace.size() ? trace[cutAt[s]].path : "the night's end") << "): " << state.how
                      << testing::Join(problems);
      }
    }
    std::cout << "[ power cut ] " << trace.size() + 1 << " cut points, " << states.size() << " distinct states ("
              << withNuls << " with NULs in a log), " << failingStates << " failing after the next night";
    for (int kind = 0; kind < kFailureKinds; ++kind) {
      if (counts[kind]) std::cout << "; " << counts[kind] << " with " << kFailureText[kind];
    }
    std::cout << "\n";
    EXPECT_EQ(failingStates, 0);
  }

 private:
  unsigned long long InodeOf(const std::string& name) const {
    struct stat status;
    return ::stat(PathOf(name).c_str(), &status) == 0 ? status.st_ino : 0;
  }

  void RenumberNotes(const CutState& state, const std::map<unsigned long long, int>& fileOfInode) const {
    for (const auto& [name, bytes] : state.files) {
      if (!name.ends_with(".MRAK-NEXT")) continue;
      const std::size_t digits = bytes.find_first_not_of("0123456789");
      if (digits == 0 || digits == std::string::npos) continue;
      const auto file = fileOfInode.find(std::stoull(bytes.substr(0, digits)));
      unsigned long long inode = 0;  // no file has it
      for (const auto& [entry, f] : state.fileOf) {
        if (file != fileOfInode.end() && f == file->second) inode = InodeOf(entry);
      }
      WriteFile(name, std::to_string(inode) + bytes.substr(digits));
    }
  }

  // What the cut itself left: every file the night replaces whole is its old
  // or its new content, a database in its new round plays its new game, and
  // a round's end that did not take effect is not logged.
  template <typename Fail>
  static void CheckCutState(const Files& cut, const Files& before, const Files& after, Fail fail) {
    for (const std::string& name : testing::NamesOf({&cut, &before, &after})) {
      if (!testing::IsReplacedWhole(name)) continue;
      const std::string* now = testing::Find(cut, name);
      const auto same = [now](const std::string* other) { return now ? other && *now == *other : !other; };
      if (!same(testing::Find(before, name)) && !same(testing::Find(after, name))) fail(kNotOldOrNew, name);
    }
    for (int n : kRoundEnds) {
      const std::string db = std::to_string(n);
      const std::string* header = testing::Find(cut, "GAME" + db + ".USR");
      if (header && *header == after.at("GAME" + db + ".USR")) {
        for (const std::string extension : {".KEY", ".DAT"}) {
          const std::string* game = testing::Find(cut, "GAME" + db + extension);
          if (!game || *game != after.at("GAME" + db + extension)) fail(kNewRoundOnOldGame, "GAME" + db + extension);
        }
      } else if (RecycleLines(cut, n) != RecycleLines(before, n)) {
        fail(kLineWithoutRoundEnd, "GAME" + db + ".LOG");
      }
    }
  }

  // What the next night left: each round ended once, logged once, on a new
  // game; the logs free of NULs; no working file or note; and all else as a
  // complete night leaves it.
  template <typename Fail>
  static void CheckNextNight(const Files& next, const Files& before, Fail fail) {
    Files kept;
    for (const auto& [name, bytes] : next) {
      if (testing::IsWorkingCopy(name)) {
        fail(kLeftBehind, name);
      } else {
        kept[name] = bytes;
      }
      if (testing::IsLog(name) && bytes.find('\0') != std::string::npos) fail(kNulInLog, name);
    }
    for (const std::string& problem : testing::CheckConsistent(kept, before, kPlans)) fail(kInconsistent, problem);
    for (int n : kRoundEnds) {
      const std::string db = std::to_string(n);
      const std::size_t lines = RecycleLines(next, n);
      const std::size_t wanted = RecycleLines(before, n) + 1;
      if (lines < wanted) fail(kLineLost, "GAME" + db + ".LOG");
      if (lines > wanted) fail(kLineTwice, "GAME" + db + ".LOG");
      const std::string* key = testing::Find(next, "GAME" + db + ".KEY");
      if (!key || *key == before.at("GAME" + db + ".KEY")) fail(kNewRoundOnOldGame, "GAME" + db + ".KEY after the next night");
    }
  }
};

TEST_F(PowerCut, CountdownRandomAndStraightRoundsEnd) { CutEverywhere(CountdownAndRoundEnds()); }

// GAME2.LOG's new line runs from byte 4071 into the next block; GAME3.LOG's
// from byte 8142.
TEST_F(PowerCut, RecycleLinesCrossABlock) {
  Files files = CountdownAndRoundEnds();
  files["GAME2.LOG"] = EarlierRecycleLines(59);
  files["GAME3.LOG"] = EarlierRecycleLines(118);
  CutEverywhere(files);
}

}  // namespace
}  // namespace mrak
