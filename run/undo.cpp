#include "run/undo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/channels.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/failure.h"
#include "platform/game_directory.h"
#include "platform/process.h"
#include "platform/report.h"
#include "run/check.h"
#include "run/run.h"
#include "util/channel_numbers.h"
#include "util/file_utils.h"
#include "util/kept_set.h"
#include "util/working_file.h"

namespace mrak {

namespace {

// What stands at a name of the set now, beside what the night left there.
enum class Now { AsBefore, AsLeft, Changed };
struct Judgement {
  Now now = Now::Changed;
  std::string why;      // Changed: what happened after the night
  bool stuck = false;   // Changed in a way not even --force can put back (a log cut shorter)
};

constexpr long long kCopyPiece = 256 * 1024;

std::string Bytes(long long count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

// `length` bytes of the log from `from` on (counted from 0), read on the undo's channel.
std::string PartOf(const std::string& log, long long from, long long length) {
  if (length <= 0) return "";
  OpenFile(log, FileMode::Input, kUndoSourceChannel);
  std::string part;
  try {
    part = ReadBytes(kUndoSourceChannel, from + 1, length);
  } catch (...) {
    CloseFileQuietly(kUndoSourceChannel);
    throw;
  }
  CloseFile(kUndoSourceChannel);
  return part;
}

// True when `tail` is what the night appended as far as it reached the disk:
// its bytes, where a power cut kept them, or the NULs it leaves in their place.
bool NightsOwnAppend(const std::string& tail, const std::string& appended) {
  if (tail.size() > appended.size()) return false;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    if (tail[i] != appended[i] && tail[i] != '\0') return false;
  }
  return true;
}

Judgement JudgeLog(const KeptFile& file) {
  const std::optional<FileIdentity> now = IdentifyFile(file.name);
  const long long before = std::max(file.size, 0LL);
  if (!now) {
    if (file.size < 0) return {Now::AsBefore, ""};
    return {Now::Changed, "it is gone"};
  }
  if (file.size >= 0 && now->size == file.size) return {Now::AsBefore, ""};
  if (now->size < before) return {Now::Changed, "it is shorter than before the night", true};
  const long long night = static_cast<long long>(file.appended.size());
  const std::string tail = PartOf(file.name, before, std::min(now->size - before, night));
  if (now->size - before <= night && NightsOwnAppend(tail, file.appended)) return {Now::AsLeft, ""};
  if (tail == file.appended) return {Now::Changed, Bytes(now->size - before - night) + " were appended after the night"};
  return {Now::Changed, "it was changed after the night"};
}

Judgement Judge(const KeptFile& file) {
  if (file.before == KeptFile::Before::Log) return JudgeLog(file);
  const FileEntry entry = FileEntryKind(file.name);
  if (entry.kind == EntryKind::Other) return {Now::Changed, entry.what + " stands there now"};
  const std::optional<std::string> hash = FileContentHash(file.name);
  const bool keptBefore = file.before == KeptFile::Before::File;
  if (!hash) {
    if (!keptBefore || file.after == KeptFile::After::Missing) return {keptBefore ? Now::AsLeft : Now::AsBefore, ""};
    return {Now::Changed, "it is gone"};
  }
  if (file.after == KeptFile::After::File && *hash == file.hash) return {Now::AsLeft, ""};
  if (keptBefore && FileContentHash(file.kept) == hash) return {Now::AsBefore, ""};
  return {Now::Changed, file.after == KeptFile::After::Missing ? "a file stands there again"
                                                                : "it was written after the night"};
}

// The log cut back to its length before the night, with the modification
// time it had, by the replacement rule.
void CutBack(const KeptFile& file) {
  WorkingFile cut(file.name);
  cut.Open(kUndoChannel);
  OpenFile(file.name, FileMode::Input, kUndoSourceChannel);
  try {
    for (long long at = 0; at < file.size; at += kCopyPiece) {
      WriteBytes(kUndoChannel, ReadBytes(kUndoSourceChannel, at + 1, std::min(kCopyPiece, file.size - at)));
    }
  } catch (...) {
    CloseFileQuietly(kUndoSourceChannel);
    throw;
  }
  CloseFile(kUndoSourceChannel);
  cut.Finish();
  SetModificationTime(cut.name(), file.modifiedNs);
  cut.PutInPlace();
}

void PutBack(const KeptFile& file) {
  // The kept file itself goes back where the file system allows it (the
  // very file, its inode too), else a copy of it.
  WorkingFile restored(file.name);
  restored.TakeOwnershipOf(file.kept);
  if (!restored.LinkFrom(file.kept)) {
    const CopyOutcome copy = restored.CopyFrom(file.kept);
    if (copy.code != 0) throw FileFailure(file.kept, FailureReason(copy.error), copy.error);
  }
  restored.PutInPlace();
}

void Remove(const std::string& name) {
  DeleteFile(name);
  SyncDirectoryOf(name);
}

// The words of one file's line: what the undo did, or would do (a look).
struct Words {
  const char* did;
  const char* would;
};
std::string Told(const Words& words, bool lookOnly) { return lookOnly ? words.would : words.did; }

// Acts on one file (unless lookOnly) and gives its line; `left` counts what stays.
std::string Undo(const KeptFile& file, bool force, bool lookOnly, int& left) {
  const std::string name = Shown(file.name);
  const Judgement judgement = Judge(file);
  if (judgement.now == Now::AsBefore) return name + ": " + Told({"as before the night", "as before the night"}, lookOnly);
  if (judgement.now == Now::Changed && (!force || judgement.stuck)) {
    ++left;
    return Told({"left ", "would leave "}, lookOnly) + name + ": " + judgement.why +
           (force ? "" : " (m-rak --undo --force puts it back all the same)");
  }
  const std::string over = judgement.now == Now::Changed ? ", overwriting what changed after the night (" +
                                                               judgement.why + ")"
                                                         : "";
  if (file.before == KeptFile::Before::File) {
    if (!lookOnly) PutBack(file);
    return Told({"restored ", "would restore "}, lookOnly) + name + over;
  }
  if (file.before == KeptFile::Before::Log && file.size >= 0) {
    if (!lookOnly) CutBack(file);
    return Told({"cut back ", "would cut back "}, lookOnly) + name + " to its " + Bytes(file.size) + " of before "
           "the night" + over;
  }
  if (!lookOnly) Remove(file.name);
  return Told({"removed ", "would remove "}, lookOnly) + name + " (the night created it)" + over;
}

}  // namespace

int UndoLastNight(const std::vector<std::string>& arguments, bool force, bool lookOnly) {
  StartReport();
  if (CommandLineText(arguments).empty()) {
    Complain("--undo needs the game's configuration file name too, as the night has it (m-rak --help)");
    return kExitUsage;
  }
  const std::string directory = GameDirectoryPath();
  const DirectoryLock lock = LockFileDirectory(!lookOnly);
  if (lock.outcome == DirectoryLock::HeldElsewhere) {
    Complain("a maintenance run is working in " + directory +
             (lock.holder != 0 ? " (process " + std::to_string(lock.holder) + ")" : "") + "; undo after it");
    return kExitLocked;
  }
  if (lock.outcome == DirectoryLock::Failed) {
    Complain(directory + ": " + std::strerror(lock.error));
    return kExitFileFailure;
  }
  int status = kExitComplete;
  try {
    KeptSet set;
    std::string why;
    switch (ReadKeptSet(set, why)) {
      case KeptSetReading::Missing:
        Say("no night to undo: " + directory + " keeps none (" + kKeptSetFolder + ")");
        break;
      case KeptSetReading::Damaged:
        Complain(why + ": the last night cannot be undone, and nothing was changed");
        status = kExitFileFailure;
        break;
      case KeptSetReading::Whole: {
        Say(std::string(lookOnly ? "would undo" : "undoing") + " the night of " + set.date + " " + set.time);
        int left = 0;
        for (const KeptFile& file : set.files) Say(Undo(file, force, lookOnly, left));
        if (left > 0) {
          status = kExitProblems;
          const std::string files = std::to_string(left) + (left == 1 ? " file" : " files");
          Say(lookOnly ? files + " would be left as they are"
                       : files + " left as they are; the night's kept set stays for m-rak --undo --force");
        } else if (!lookOnly) {
          DropKeptSet();
          Say("the night is undone; its kept set is removed");
        }
        break;
      }
    }
  } catch (const FileFailure& failure) {
    CloseAllFilesQuietly();
    Complain(std::string("undo ended early: ") + failure.what() +
             "; every file keeps its old or its new content, and m-rak --undo can be run again");
    status = kExitFileFailure;
  }
  UnlockFileDirectory();
  return status;
}

std::string UndoableNightLine() {
  KeptSet set;
  std::string why;
  switch (ReadKeptSet(set, why)) {
    case KeptSetReading::Missing: return "";
    case KeptSetReading::Damaged: return "the last night cannot be undone: " + why;
    case KeptSetReading::Whole: break;
  }
  return "the last night (" + set.date + " " + set.time + ") can be undone: " + std::to_string(set.files.size()) +
         (set.files.size() == 1 ? " file" : " files");
}

}  // namespace mrak
