// The system's own file utilities, working on files by name rather than on
// channels. Neither ever ends the run: every failure is a result.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace mrak {

// -1 when the file can be opened for reading, otherwise 0 (an empty name, a
// missing file). Anything but a regular file at the name (a FIFO, a device, a
// directory, a link that leads nowhere) counts as missing and is reported as
// a problem. The name is cut at 79 characters or a NUL.
int FileExists(const std::string& name);

// The block CopyFile moves with each read and write.
constexpr std::size_t kCopyBlockSize = 256 * 1024;

// What a copy came to: its result code, as DOS reports it, and the
// operating system's error of the step that failed (0 for a complete copy).
// sourceMissing tells a source that does not exist from every other failure.
struct CopyOutcome {
  int code = 0;
  int error = 0;
  bool sourceMissing = false;
};

// Copies source over target whole in blocks of kCopyBlockSize, up to the
// first block that falls short (the target created afresh: what stood at its
// name is removed, never written through), gives the target the source's
// modification time and flushes it to disk before it is closed. Result
// codes, as DOS reports them:
//   0  a complete copy bearing the source's time
//   2  an empty name; a missing source (no target is created); or, once the
//      source is open, a failure to create, read, write or flush the target
//      (a full disk); a target created before the failure stays as far as it
//      was written
//   3 path not found, 4 no handle left, 5 access denied (opening the source;
//      a directory as source too)
//   19 read-only file system, 21 no medium, 31 I/O or other device failure
//      (opening the source, or closing or flushing the files; a device
//      failure while closing is the result even when the target's close
//      succeeds)
// A target that is the source itself is left alone with 2. Names are cut at 79
// characters or a NUL and matched without regard to case (ResolveFileName).
CopyOutcome CopyFile(const std::string& source, const std::string& target);

// Deletes the file when FileExists finds it, and says whether it did; a
// failure to delete throws FileFailure.
bool DeleteIfPresent(const std::string& name);

// The name under which a replacement for `name` is built before it is renamed
// into place ("GAME3.KEY" -> "GAME3.KEY.MRAK-TMP"; of a path, only the last
// part is upper-cased).
std::string TemporaryNameFor(const std::string& name);

// True for the names of the run's working files, in any letter case: a
// replacement being built (*.MRAK-TMP), the countdown's GAME<n>.US1, the
// ranking's GAME<n>.USS and a round's end's note (*.MRAK-NEXT). They exist only while a run works on them, so one
// found when a run starts was left by a run that was cut short.
bool IsWorkingFileName(const std::string& name);
// Deletes every working file of the file directory but those named in
// `kept` (in any letter case: a round's end's note that still waits for its
// log); one that cannot be deleted is left (the next working file of its
// name is created afresh).
void RemoveLeftoverWorkingFiles(const std::vector<std::string>& kept = {});

}  // namespace mrak
