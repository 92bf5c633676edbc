// The game directory: where every file of the night lies (the current
// directory unless a test points it elsewhere), its names matched without
// regard to ASCII case, what stands at a name, the lock that makes a run the
// only one working there, and the changes of entries (deletion, renaming,
// creation afresh, flushing the entries to disk). A failure the system does
// not foresee throws FileFailure (failure.h).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

struct stat;

namespace mrak {

// The folder of the game directory where a night keeps what it changed, so
// that it can be taken back. It is no file of the game: the listing, the
// spellings and the look at a night leave it out.
inline const std::string kKeptSetFolder = "m-rak.undo";

// Where files are looked up; "." at start. Tests point it at a temporary folder.
void SetFileDirectory(const std::string& directory);
const std::string& FileDirectory();
// The game directory as the sysop knows it: its absolute path.
std::string GameDirectoryPath();
// The names of the file directory's entries ("." and ".." left out, and the
// kept set's folder), unsorted.
std::vector<std::string> FileDirectoryEntries();
// The names in a folder given by its path (relative to the file directory or
// absolute), unsorted; none when it cannot be read.
std::vector<std::string> FolderEntries(const std::string& folder);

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
  std::optional<unsigned long long> content;  // ContentHasher of its bytes
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> IdentifyFile(const std::string& name);
// The owner, group and permission bits of the file at a name.
struct FileOwner {
  unsigned owner = 0;
  unsigned group = 0;
  unsigned mode = 0;
  bool operator==(const FileOwner&) const = default;
};
std::optional<FileOwner> OwnerOf(const std::string& name);
// The identity a file's status gives (without a digest).
FileIdentity IdentityOfStatus(const struct stat& status);
// As IdentifyFile, with the digest of the file's bytes as they are now.
std::optional<FileIdentity> IdentifyFileContent(const std::string& name);
// A digest of bytes, taken a piece at a time in order, pieces of any length:
// the change checks of player files and the kept set's hashes. Four lanes of
// eight bytes are mixed side by side, so a file of a hundred megabytes takes
// some milliseconds.
class ContentHasher {
 public:
  void Add(const char* bytes, std::size_t count);
  unsigned long long Value() const;

 private:
  static constexpr std::size_t kLanes = 4;
  static constexpr std::size_t kStripe = 8 * kLanes;
  void MixStripe(const unsigned char* stripe);

  unsigned long long lanes_[kLanes] = {0x165667B19E3779F9ULL, 0x27D4EB2F165667C5ULL, 0x85EBCA77C2B2AE63ULL,
                                       0x61C8864E7A143579ULL};
  unsigned long long length_ = 0;
  unsigned char pending_[kStripe] = {};
  std::size_t pendingSize_ = 0;
};
// True when, as far as the system can tell, another program holds the
// regular file at the name open for writing (the game writing a player's
// result); false when it cannot be told.
bool HeldOpenForWriting(const std::string& name);

// The night waits for player files that another program holds open for
// writing this long at most, for all of them together.
constexpr double kWriterWaitSeconds = 60;
// How a wait for a file held open for writing went.
struct WriterWait {
  bool held = false;       // it was held open when looked at
  bool stillHeld = false;  // it still was when the night's wait ran out
  double waited = 0;       // seconds waited for it
  double allowed = 0;      // the seconds of waiting the night had left when it was met
  long holder = 0;         // the process holding it, where it can be known, else 0
};
// Waits while another program holds the named file open for writing, within
// what is left of the night's kWriterWaitSeconds. While the night is only
// looked at (StartWriterWaits(false)), notes a writer and does not wait.
WriterWait WaitForWriter(const std::string& name);
// Gives the night (true) or a look at it (false) its whole wait afresh.
void StartWriterWaits(bool wait);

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

// An account's and a group's names, or "uid N" and "gid N" where the system has none.
std::string AccountName(uid_t uid);
std::string GroupName(gid_t gid);

// The account a program started by root works as. Before it opens any file,
// a night, --check and m-rak-keys started by root take the game directory's
// owner and group, with that account's supplementary groups, so that every
// file they and M-Herald write is the game's account's, whatever the keeping
// of owners above manages; a game directory that root owns stays root's.
// Nothing changes for another account, nor while the files are kept in
// memory. The change is checked: root cannot be had back afterwards.
struct AccountTaken {
  enum Outcome { NotRoot, StaysRoot, Taken, Failed } outcome = NotRoot;
  std::string text;  // Taken: the line that says so; Failed: what could not be done
};
AccountTaken TakeGameDirectoryOwner();

// Creates the named file afresh for writing: whatever stands at the name (a
// file, a link, a leftover) is removed first and the new file is created
// exclusively, so nothing outside the game directory is ever written through
// the name. A path of the caller's own (a name holding a '/') is opened as it
// stands and emptied. A descriptor of the system-call layer, or -1 with errno set.
int CreateAfresh(const std::string& name);

// Throws when the file does not exist.
void DeleteFile(const std::string& name);
// Gives the file at `name` a second name `path` (a hard link), so that it
// lives on when the name is replaced or deleted. False when the file system
// has no hard links there (errno tells why); any other failure throws. What
// stands at `path` is removed first.
bool LinkFile(const std::string& name, const std::string& path);
// Makes the folder, with read, write and search for the owner and the group
// (the night's files are the game's account's too); an existing folder is
// left alone. Throws when it cannot be made.
// True when it made it.
bool MakeFolder(const std::string& path);
// Removes an empty folder; a missing one is left alone. Throws otherwise.
void RemoveFolder(const std::string& path);
// Sets the file's modification time (nanoseconds since the epoch).
void SetModificationTime(const std::string& name, long long modifiedNs);
// Puts the file `from` in place of `to` in one step (rename). An existing `to`
// keeps its spelling. Throws when `from` does not exist or the rename fails.
void RenameFile(const std::string& from, const std::string& to);

}  // namespace mrak
