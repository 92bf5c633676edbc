// Files the run writes beside the game's files under names of their own: a
// replacement that is put in place over its target by one rename, or a
// scratch file (the ranking's ordered list) that only lives while it is used.
#pragma once

#include <string>

#include "util/file_utils.h"

namespace mrak {

// Until it is put in place, the end of a WorkingFile (its operation returning,
// or a failure unwinding through it) closes its channel and removes the file,
// so a failure never leaves one behind and never touches the target.
class WorkingFile {
 public:
  // name: the working file's own name (a replacement's is usually
  // TemporaryNameFor(target)); target: the file it replaces, or "" for a
  // scratch file.
  explicit WorkingFile(std::string name, std::string target = "");
  WorkingFile(WorkingFile&& other) noexcept;
  WorkingFile& operator=(WorkingFile&&) = delete;
  ~WorkingFile();

  // Creates the file afresh and opens it for Output on the channel.
  void Open(int channel);
  // Fills the file with a copy of source, flushed to disk (CopyFileSynced).
  // On a failure the working file is removed.
  CopyOutcome CopyFrom(const std::string& source);
  // Flushes the channel's data to disk and closes the channel.
  void Finish();
  // Finishes the file if it is open, then renames it over the target (an
  // existing target keeps its spelling). Throws FileFailure when that fails;
  // the target is then as it was.
  void PutInPlace();
  // Closes the channel and deletes the file now; a failure to delete throws.
  void Remove();

  const std::string& name() const { return name_; }
  const std::string& target() const { return target_; }

 private:
  void Discard() noexcept;

  std::string name_;
  std::string target_;
  int channel_ = 0;     // open on this channel, or 0
  bool exists_ = false; // the run has created it and not yet renamed or removed it
};

}  // namespace mrak
