// Files the run writes beside the game's files under names of their own: a
// replacement, put in place over the file it replaces in one step, and a
// scratch file (the ranking's ordered list, a round's end's note) that only
// lives while it is used.
#pragma once

#include <string>
#include <vector>

#include "util/file_utils.h"

namespace mrak {

// A replacement of `target`, built under TemporaryNameFor(target) and put in
// place whole: its content flushed to disk, the owner, group and mode of the
// file it replaces given to it (or those a new file of the directory takes:
// KeepOwnership, platform/game_directory.h), renamed over the target in one
// step (an existing target keeps its spelling), and the directory's entries
// flushed. While a night keeps its set (util/kept_set.h), the target as it
// was is kept there before the rename. At every moment the target holds its old or its complete new
// content. Until it is put in place, the end of a WorkingFile (its operation
// returning, or a failure unwinding through it) closes its channel and
// removes it, so a failure never leaves one behind and never touches the
// target.
class WorkingFile {
 public:
  // name: the working file's own name, when it is not TemporaryNameFor(target).
  explicit WorkingFile(std::string target, std::string name = {});
  WorkingFile(WorkingFile&& other) noexcept;
  // Takes the other's place; this one, unless put in place, is removed first.
  WorkingFile& operator=(WorkingFile&& other) noexcept;
  ~WorkingFile();

  // Creates the file afresh and opens it for Output on the channel.
  void Open(int channel);
  // Fills the file with a copy of source (CopyFile). On a failure the
  // working file is removed.
  CopyOutcome CopyFrom(const std::string& source);
  // Makes the file a second name of `file` (a hard link: no copy), where
  // the file system allows it; false when it does not.
  bool LinkFrom(const std::string& file);
  // Flushes the channel's data to disk and closes the channel.
  void Finish();
  // Puts the file in place as above. Throws FileFailure when that fails; the
  // target is then as it was.
  void PutInPlace();
  // The file whose owner, group and mode the file takes, in place of the
  // target's (a file put back from the kept set takes those it had).
  void TakeOwnershipOf(std::string file) { ownershipFrom_ = std::move(file); }
  // Does all that comes before the rename now (the flush, the owner, group
  // and mode, what the kept set keeps of the change), so that PutInPlace is
  // the rename alone and follows a last look at the target at once.
  void MakeReady();

  const std::string& name() const { return name_; }
  const std::string& target() const { return target_; }

 private:
  friend void PutInPlace(std::vector<WorkingFile>& files);
  // Flushes and closes the file and gives it its owner, group and mode.
  void GiveOwnership();
  // Renames the file over its target, made ready first if it is not.
  void Rename();
  void Discard() noexcept;

  std::string name_;
  std::string target_;
  std::string ownershipFrom_;  // "" for the target
  int channel_ = 0;      // open on this channel, or 0
  bool exists_ = false;  // the run has created it and not yet renamed or removed it
  bool ready_ = false;   // it has its owner, group and mode, and the kept set has it
};

// Puts every file in place, in order, and flushes the directory's entries
// once after the last (the files lie in one directory).
void PutInPlace(std::vector<WorkingFile>& files);

// A file that lives only while the run uses it: created afresh, and removed
// when the ScratchFile ends (also when a failure unwinds through it) unless
// Remove has done so.
class ScratchFile {
 public:
  explicit ScratchFile(std::string name);
  ScratchFile(ScratchFile&& other) noexcept;
  ScratchFile& operator=(ScratchFile&&) = delete;
  ~ScratchFile();

  // Creates the file afresh and opens it for Output on the channel.
  void Open(int channel);
  // Flushes the channel's data to disk and closes the channel.
  void Finish();
  // Closes the channel and deletes the file now; a failure to delete throws.
  void Remove();
  // Closes the channel and leaves the file for a later run.
  void Keep();

  const std::string& name() const { return name_; }

 private:
  std::string name_;
  int channel_ = 0;
  bool exists_ = false;
};

}  // namespace mrak
