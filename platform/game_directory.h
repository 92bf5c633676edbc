// The game directory: where every file of the night lies (the current
// directory unless a test points it elsewhere), its names matched without
// regard to ASCII case, what stands at a name, the lock that makes a run the
// only one working there, and the changes of entries (deletion, renaming,
// creation afresh, flushing the entries to disk). A failure the system does
// not foresee throws FileFailure (failure.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

struct stat;

namespace mrak {

// Where files are looked up; "." at start. Tests point it at a temporary folder.
void SetFileDirectory(const std::string& directory);
const std::string& FileDirectory();
// The game directory as the sysop knows it: its absolute path.
std::string GameDirectoryPath();
// The names of the file directory's entries ("." and ".." left out), unsorted.
std::vector<std::string> FileDirectoryEntries();

// Throws FileFailure ("Bad file name") for a name the file services cannot
// take: empty, "." or "..", or one holding a NUL.
void CheckName(const std::string& name);

// The path of a file name in the file directory: an existing entry whose name
// equals it without regard to ASCII case keeps its own spelling (of several
// such entries, the first in byte order of their names); otherwise the name in
// upper case, as DOS stores names. The directory is read afresh at every call,
// unless a listing of it is kept (below). A name holding a '/' is a path, used
// as given (absolute, or relative to the file directory) without looking at
// letter case.
std::string ResolveFileName(const std::string& name);
// Every entry of the file directory whose name equals `name` without regard
// to ASCII case, in byte order (the first is the one ResolveFileName takes).
std::vector<std::string> SpellingsOf(const std::string& name);

// While a listing is kept (a night keeps one for its length; the directory
// lock makes the run the only maintenance run writing the directory), the
// file directory is read once, at the first lookup, and the listing then
// follows the run's own creations, renames and deletions, so that a lookup
// costs the same however many files lie beside the game's. Changes that other
// programs make meanwhile are not seen until the listing is read again, the
// next night: a file another program creates under a spelling of its own
// (other than upper case) is not seen, its name resolving to the upper-case
// one, and one it deletes is still looked up under the spelling it had.
// Switching the listing on or off, or pointing the file directory elsewhere,
// drops what was read; with it off (the default), every lookup reads the
// directory afresh.
void KeepFileDirectoryListing(bool keep);
// The run created a file at the path (a channel's file); the listing follows.
void NoteFileCreated(const std::string& path);

// What stands at a name of the file directory: nothing, a regular file
// (directly or through a link), or something else (described in `what`: "a
// FIFO", "a link that leads nowhere", ...), which the run takes as missing.
// `link` tells a symbolic link at the name, whatever it leads to.
enum class EntryKind { Missing, File, Other };
struct FileEntry {
  EntryKind kind;
  std::string what;
  bool link = false;
};
FileEntry FileEntryKind(const std::string& name);
// What a file mode stands for, in words: "a directory", "a FIFO", ...
std::string KindText(unsigned mode);

// Why `bytes` more cannot be appended to the named file, as far as can be
// told before trying: something other than a plain file of the directory at
// the name ("it is a directory", "it is a symbolic link, ..."), a file the
// run's account may not write, or one the process's file size limit would
// stop; "" when nothing stands in the way. A missing file is judged as the
// one an append would create.
std::string WhyNoRoomToAppend(const std::string& name, long long bytes);

// Which file stands at a name, and as it was: so that a file read once can be
// known unchanged later (the same file, size and modification time, and
// where it was taken, a digest of its bytes: a rewrite of the same size
// within one tick of the file system's clock leaves the time as it was).
struct FileIdentity {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  long long size = 0;
  long long modifiedNs = 0;
  std::optional<unsigned long long> content;  // ContentDigest of its bytes
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> IdentifyFile(const std::string& name);
// The identity a file's status gives (without a digest).
FileIdentity IdentityOfStatus(const struct stat& status);
// As IdentifyFile, with the digest of the file's bytes as they are now.
std::optional<FileIdentity> IdentifyFileContent(const std::string& name);
// A digest of bytes, taken a piece at a time: start from kDigestStart and
// feed each piece in order.
inline constexpr unsigned long long kDigestStart = 14695981039346656037ULL;
unsigned long long ContentDigest(unsigned long long digest, const char* bytes, std::size_t count);
// True when, as far as the system can tell, another program holds the
// regular file at the name open for writing (the game writing a player's
// result); false when it cannot be told.
bool HeldOpenForWriting(const std::string& name);

// The lock that makes a run the only maintenance run working in the file
// directory: an flock on the directory itself. It dies with the process that
// holds it, so a run that was killed or lost power never blocks the next
// one, and nothing is created to hold it. A night takes it exclusively, a
// look that writes nothing shared; it is held until UnlockFileDirectory or
// the end of the process, and a child program does not inherit it.
struct DirectoryLock {
  enum Outcome { Locked, HeldElsewhere, Failed } outcome;
  long holder;  // HeldElsewhere: the holding process where it can be known, else 0
  int error;    // Failed: why
};
DirectoryLock LockFileDirectory(bool exclusive);
void UnlockFileDirectory();

// Flushes the entries of the directory that holds the named file (the file
// directory for a bare name) to disk: the renames and deletions made there
// so far survive a power cut.
void SyncDirectoryOf(const std::string& name);
void SyncFileDirectory();

// Owners and modes. A file the run replaces keeps the owner, group and mode
// of the file it replaces, and a file it creates takes the owner (as root)
// and the group of the directory it lies in, with read and write for the
// owner and the group and what the umask allows others: so that the game's
// account can go on writing every file, whichever account runs the night.
// What the run may not give (only root gives a file to another account, and
// only a member of a group gives a file to that group) is noted, told once
// a night (TakeUnkeptOwnership).
//
// Gives the file `name` (the replacement being built) what `target` has, or
// what a new file of its directory takes when `target` does not exist.
void KeepOwnership(const std::string& name, const std::string& target);
// Gives the file just created at `path`, open on the system-call layer's
// descriptor fd, what a new file of its directory takes.
void GiveNewFileOwnership(int fd, const std::string& path);
// What could not be given since the last call, one sentence per file.
std::vector<std::string> TakeUnkeptOwnership();

// Creates the named file afresh for writing: whatever stands at the name (a
// file, a link, a leftover) is removed first and the new file is created
// exclusively, so nothing outside the game directory is ever written through
// the name. A path of the caller's own (a name holding a '/') is opened as it
// stands and emptied. A descriptor of the system-call layer, or -1 with errno set.
int CreateAfresh(const std::string& name);

// Throws when the file does not exist.
void DeleteFile(const std::string& name);
// Puts the file `from` in place of `to` in one step (rename). An existing `to`
// keeps its spelling. Throws when `from` does not exist or the rename fails.
void RenameFile(const std::string& from, const std::string& to);

}  // namespace mrak
