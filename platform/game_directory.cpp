// The game directory: case-blind lookup of names, the kept listing, the kind
// and identity of an entry, the lock, and the changes of entries.
#include "platform/game_directory.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "platform/clock.h"
#include "platform/failure.h"
#include "platform/system_calls.h"
#include "platform/values.h"

namespace mrak {

namespace {

// Turns file names into paths in one directory, matching ASCII letters without regard to case, and
// does the run's looking, locking, creating, linking, renaming and deleting there. Bare names go
// through ResolveFileName, which takes its candidates from a fresh read of the directory or, while
// a listing is kept, from memory. Changes of entries made here report the resulting path to the
// listing, or later lookups would give stale spellings. Namespace-level variables hold the
// directory, the listing, the lock's descriptor, the ownership notes and the remaining wait for
// writers, so these functions share one state per process. SetFileDirectory and
// KeepFileDirectoryListing both drop what was read.
std::string gFileDirectory = ".";

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Names compared and hashed without regard to ASCII case.
struct CaseBlindHash {
  std::size_t operator()(const std::string& name) const {
    std::size_t hash = 14695981039346656037ULL;  // FNV-1a
    // The folding here must be the same as in CaseBlindEqual: two names that compare equal have to
    // hash alike, or equal_range would miss spellings.
    for (char c : name) hash = (hash ^ static_cast<unsigned char>(UpperAscii(c))) * 1099511628211ULL;
    return hash;
  }
};
struct CaseBlindEqual {
  bool operator()(const std::string& a, const std::string& b) const {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
    }
    return true;
  }
};

// The listing of the file directory a night keeps: its entries' names, the
// spellings of one name side by side, read once and then changed only by the
// run's own creations, renames and deletions.
struct DirectoryListing {
  // kept says that a listing is wanted, loaded that names mirrors the directory. With kept set and
  // loaded still false, the next lookup does the reading.
  bool kept = false;
  bool loaded = false;
  std::unordered_multiset<std::string, CaseBlindHash, CaseBlindEqual> names;
};
DirectoryListing gListing;

// equal_range finds the names that differ in case at most, and the exact comparison then decides.
// "a.dat" is added beside "A.DAT", but a second "A.DAT" is not, which matters because a multiset
// would store it twice.
void AddToListing(const std::string& name) {
  const auto [first, last] = gListing.names.equal_range(name);
  if (std::find(first, last, name) == last) gListing.names.insert(name);
}

// Takes out the exact spelling alone. Erasing by key would also drop the other spellings of the
// name, whose files are still on disk.
void RemoveFromListing(const std::string& name) {
  const auto [first, last] = gListing.names.equal_range(name);
  const auto found = std::find(first, last, name);
  if (found != last) gListing.names.erase(found);
}

// The listing, read from the directory when it is not yet.
DirectoryListing& LoadedListing() {
  if (!gListing.loaded) {
    gListing.names.clear();
    std::vector<std::string> names;
    // A directory that cannot be read now is tried again at the next lookup.
    gListing.loaded = sys::ListDirectory(gFileDirectory, names) == 0;
    // The kept set's folder is left out while loading, so lookups and FileDirectoryEntries need no
    // filter of their own when a listing is kept.
    for (std::string& name : names) {
      if (name != kKeptSetFolder) gListing.names.insert(std::move(name));
    }
  }
  return gListing;
}

// The entry name of a path in the file directory as ResolveFileName forms it
// (directory, '/', name), or "" for any other path.
std::string EntryNameOf(const std::string& path) {
  const std::size_t prefix = gFileDirectory.size();
  // For the directory "." and the path "./A.DAT" the prefix is 1 long, the '/' stands at index 1
  // and the name starts at index 2. The size test comes first so that path[prefix] exists and the
  // name has at least one character.
  if (path.size() <= prefix + 1 || path.compare(0, prefix, gFileDirectory) != 0 || path[prefix] != '/') return "";
  // A further '/' means that the entry lies in a subfolder, which the listing does not cover.
  if (path.find('/', prefix + 1) != std::string::npos) return "";
  std::string name = path.substr(prefix + 1);
  return name == "." || name == ".." ? "" : name;
}

void NoteFileRemoved(const std::string& path) {
  if (!gListing.loaded) return;
  const std::string name = EntryNameOf(path);
  if (!name.empty()) RemoveFromListing(name);
}

bool PathExists(const std::string& path) {
  struct stat status;
  return sys::LinkStatus(path, &status) == 0;
}

void NoteFileRenamed(const std::string& from, const std::string& to) {
  // A rename between two names of one file (the same spelling, or two links
  // to it) leaves both where they are.
  if (!gListing.loaded || from == to || PathExists(from)) return;
  NoteFileRemoved(from);
  NoteFileCreated(to);
}

// Every entry name equal to `name` without regard to case, unsorted.
template <typename Take>
void EachSpelling(const std::string& name, Take take) {
  // The entries handed to take belong to the listing here, so take must not add or remove names
  // while the walk goes on.
  if (gListing.kept) {
    const auto [first, last] = LoadedListing().names.equal_range(name);
    std::for_each(first, last, take);
    return;
  }
  std::vector<std::string> names;
  sys::ListDirectory(gFileDirectory, names);
  for (const std::string& entry : names) {
    if (entry != kKeptSetFolder && CaseBlindEqual()(entry, name)) take(entry);
  }
}

bool IsPath(const std::string& name) { return name.find('/') != std::string::npos; }

// The open descriptor is the lock: it stays here from LockFileDirectory to UnlockFileDirectory,
// and -1 means that none is held.
int gLockFd = -1;

// Sentences that Give collects and TakeUnkeptOwnership hands out and clears.
std::vector<std::string> gUnkeptOwnership;

// "a/b/C.DAT" gives "a/b", "/C.DAT" gives "/", and a bare "C.DAT" gives ".".
std::string DirectoryPartOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// What a file should have: the owner, group and mode of `like` (the file it
// replaces), or of a new file of the directory `directory`.
struct Ownership {
  uid_t owner;
  gid_t group;
  mode_t mode;
  // The extended attributes of the file replaced: its access ACL
  // (system.posix_acl_access), user.*, security.* and the like.
  std::vector<std::pair<std::string, std::string>> attributes = {};
};

// The extended attributes of the file at the path; none where its file
// system holds none.
std::vector<std::pair<std::string, std::string>> AttributesOf(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<std::string> names;
  // Attributes that cannot be listed or read are passed over without a note, so a replacement is
  // given just those that could be read.
  if (sys::ListAttributes(path, names) != 0) return attributes;
  for (const std::string& name : names) {
    std::string value;
    if (sys::GetAttribute(path, name, value) == 0) attributes.emplace_back(name, value);
  }
  return attributes;
}

Ownership NewFileOwnership(const std::string& directory) {
  // Just the bits for others follow the umask. With 022, 0666 becomes 0644, of which 4 is left,
  // and the mode is 0664; with 027 nothing is left and it is 0660. The group may write in both
  // cases.
  const mode_t others = 0666 & ~sys::CreationMask() & 0007;
  struct stat status;
  if (sys::PathStatus(directory, &status) != 0) return {::geteuid(), ::getegid(), 0660 | others};
  // Root can give a file away, so the directory's owner is wanted; another account can only want
  // itself. The group is the directory's for both.
  return {::geteuid() == 0 ? status.st_uid : ::geteuid(), status.st_gid, 0660 | others};
}

// Gives the file open on fd what it should have; notes what it could not.
void Give(int fd, const std::string& shown, const Ownership& wanted) {
  struct stat status;
  if (sys::Status(fd, &status) != 0) return;
  const bool root = ::geteuid() == 0;
  std::vector<std::string> unkept;
  if (root && (status.st_uid != wanted.owner || status.st_gid != wanted.group)) {
    if (sys::SetOwner(fd, wanted.owner, wanted.group) != 0) unkept.push_back("its owner and group");
  } else if (!root) {
    // The owner -1 leaves the owner as it is, so an account that is not root asks for a change of
    // group alone, which the system grants for groups it belongs to.
    if (status.st_gid != wanted.group && sys::SetOwner(fd, static_cast<uid_t>(-1), wanted.group) != 0) {
      unkept.push_back("its group " + GroupName(wanted.group) + " (the night's account is not of that group)");
    }
    if (status.st_uid != wanted.owner) {
      unkept.push_back("its owner " + AccountName(wanted.owner) + " (only root can give a file to another account)");
    }
  }
  // The attributes after the owner, the ACL among them, which sets the
  // group's bits of the mode to its mask: the mode follows.
  for (const auto& [name, value] : wanted.attributes) {
    if (sys::SetAttribute(fd, name, value) == 0) continue;
    unkept.push_back(name == "system.posix_acl_access" ? "its ACL" : "its extended attribute " + name);
  }
  // Setting an ACL may have changed the mode since the first look, so the comparison below needs
  // the status read again.
  if (!wanted.attributes.empty() && sys::Status(fd, &status) != 0) return;
  // The mode last: giving a file away clears its set-id bits.
  if ((status.st_mode & 07777) != wanted.mode && sys::SetMode(fd, wanted.mode) != 0) unkept.push_back("its mode");
  if (unkept.empty()) return;
  // Told as it stands now, after what could be given.
  if (sys::Status(fd, &status) != 0) return;
  std::string text = shown + " now belongs to " + AccountName(status.st_uid) + ":" + GroupName(status.st_gid) +
                     "; it could not keep ";
  for (std::size_t i = 0; i < unkept.size(); ++i) {
    // The last part is joined with " or " and the earlier ones with commas: three parts read "its
    // group, its ACL or its mode".
    if (i > 0) text += i + 1 == unkept.size() ? " or " : ", ";
    text += unkept[i];
  }
  gUnkeptOwnership.push_back(text);
}

void SyncDirectory(const std::string& directory) {
  const int fd = sys::Open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw FileFailure(directory, FailureReason(errno), errno);
  const int synced = sys::Sync(fd);
  // The error is saved before the close, which may overwrite errno.
  const int error = errno;
  sys::Close(fd);
  if (synced != 0) throw FileFailure(directory, FailureReason(error), error);
}

}  // namespace

// getpwuid returns storage that its next call may overwrite, so the name is copied into a string
// at once.
std::string AccountName(uid_t uid) {
  const passwd* account = ::getpwuid(uid);
  return account != nullptr ? account->pw_name : "uid " + std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  const group* g = ::getgrgid(gid);
  return g != nullptr ? g->gr_name : "gid " + std::to_string(gid);
}

void CheckName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) {
    throw FileFailure(name, "Bad file name");
  }
}

void SetFileDirectory(const std::string& directory) {
  // An empty directory becomes ".", because paths are formed as directory, '/', name, and an empty
  // prefix would turn every bare name into one at the root.
  gFileDirectory = directory.empty() ? "." : directory;
  gListing.loaded = false;
  gListing.names.clear();
}

const std::string& FileDirectory() { return gFileDirectory; }

std::string GameDirectoryPath() {
  const std::string path = sys::CanonicalPath(gFileDirectory);
  // Where no canonical path can be had, the directory is shown as it was set.
  return path.empty() ? gFileDirectory : path;
}

std::vector<std::string> FileDirectoryEntries() {
  if (gListing.kept) {
    const DirectoryListing& listing = LoadedListing();
    return std::vector<std::string>(listing.names.begin(), listing.names.end());
  }
  std::vector<std::string> names;
  sys::ListDirectory(gFileDirectory, names);
  std::erase(names, kKeptSetFolder);
  return names;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  sys::ListDirectory(folder.front() == '/' ? folder : gFileDirectory + "/" + folder, names);
  return names;
}

void KeepFileDirectoryListing(bool keep) {
  gListing.kept = keep;
  gListing.loaded = false;
  gListing.names.clear();
}

void NoteFileCreated(const std::string& path) {
  // With nothing loaded there is nothing to follow: the first lookup reads the directory with the
  // new file already in it.
  if (!gListing.loaded) return;
  const std::string name = EntryNameOf(path);
  if (!name.empty()) AddToListing(name);
}

std::string ResolveFileName(const std::string& name) {
  // IsPath has found a '/', so the name is not empty and front() is valid.
  if (IsPath(name)) return name.front() == '/' ? name : gFileDirectory + "/" + name;
  std::string found;
  EachSpelling(name, [&found](const std::string& entry) {
    // An empty found means no candidate yet. With "Player.dat" and "PLAYER.DAT" on disk, the
    // second wins for any spelling asked for, since 'L' sorts before 'l'; the result does not
    // depend on the order in which entries come.
    if (found.empty() || entry < found) found = entry;
  });
  return gFileDirectory + "/" + (found.empty() ? ToUpperAscii(name) : found);
}

std::vector<std::string> SpellingsOf(const std::string& name) {
  std::vector<std::string> spellings;
  if (IsPath(name)) return spellings;
  EachSpelling(name, [&spellings](const std::string& entry) { spellings.push_back(entry); });
  std::sort(spellings.begin(), spellings.end());
  return spellings;
}

std::string KindText(unsigned mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a plain file";
}

// The name itself is looked at first and a link is followed afterwards, so that a link can be told
// from what it leads to.
FileEntry FileEntryKind(const std::string& name) {
  CheckName(name);
  const std::string path = ResolveFileName(name);
  struct stat status;
  if (sys::LinkStatus(path, &status) != 0) return {EntryKind::Missing, "", false};
  const bool link = S_ISLNK(status.st_mode);
  // This second look overwrites status with that of the link's target, which the tests below then
  // judge; link keeps what was seen at the name.
  if (link && sys::PathStatus(path, &status) != 0) return {EntryKind::Other, "a link that leads nowhere", true};
  if (S_ISREG(status.st_mode)) return {EntryKind::File, "", link};
  return {EntryKind::Other, KindText(status.st_mode), link};
}

// The tests go from what stands at the name to the right to write and then to the size limit, and
// the first obstacle found is the answer. Nothing is opened or changed, so a later append can
// still fail.
std::string WhyNoRoomToAppend(const std::string& name, long long bytes) {
  const FileEntry entry = FileEntryKind(name);
  if (entry.link) return "it is a symbolic link, which the night does not write through";
  if (entry.kind == EntryKind::Other) return "it is " + entry.what;
  const std::string path = ResolveFileName(name);
  long long size = 0;
  if (entry.kind == EntryKind::File) {
    struct stat status;
    if (sys::PathStatus(path, &status) == 0) size = status.st_size;
    if (sys::Access(path, W_OK) != 0) return FailureReason(errno) + " (the night's account may not write it)";
  } else if (sys::Access(DirectoryPartOf(path), W_OK | X_OK) != 0) {
    return FailureReason(errno) + " (nothing can be created in " + DirectoryPartOf(path) + ")";
  }
  const long long limit = sys::FileSizeLimit();
  // A negative limit means that none applies. With a limit of 1000, a file of 900 bytes can take
  // 100 more, reaching it exactly, but not 101.
  if (limit >= 0 && size + bytes > limit) {
    return "its " + std::to_string(size) + " bytes and " + std::to_string(bytes) +
           " more would pass the file size limit of " + std::to_string(limit) + " bytes (ulimit -f)";
  }
  return "";
}

std::optional<FileIdentity> IdentifyFile(const std::string& name) {
  CheckName(name);
  struct stat status;
  // PathStatus follows links, as the S_ISLNK handling in FileEntryKind relies on, so the identity
  // is that of the file a link leads to.
  if (sys::PathStatus(ResolveFileName(name), &status) != 0) return std::nullopt;
  return IdentityOfStatus(status);
}

FileIdentity IdentityOfStatus(const struct stat& status) {
  // The time is joined into one count of nanoseconds: 2 s and 5 ns become 2000000005. content
  // stays empty, so this identity never equals one that carries a digest.
  return FileIdentity{static_cast<unsigned long long>(status.st_dev), static_cast<unsigned long long>(status.st_ino),
                      static_cast<long long>(status.st_size),
                      static_cast<long long>(status.st_mtim.tv_sec) * 1'000'000'000LL + status.st_mtim.tv_nsec,
                      std::nullopt};
}

namespace {

// Both multipliers are odd, so multiplying by them modulo 2^64 loses no information: different
// inputs to one multiplication stay different.
constexpr unsigned long long kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr unsigned long long kPrime2 = 0xC2B2AE3D27D4EB4FULL;

// Building the word byte by byte gives the same digest on machines of either byte order. The bytes
// 01 02 followed by six zeros give 0x0201.
unsigned long long LittleEndianWord(const unsigned char* bytes) {
  unsigned long long word = 0;
  for (int i = 7; i >= 0; --i) word = (word << 8) | bytes[i];
  return word;
}

}  // namespace

void ContentHasher::MixStripe(const unsigned char* stripe) {
  // Lane 0 takes bytes 0 to 7 of the stripe, lane 3 bytes 24 to 31. The rotation brings high bits
  // down, where the next multiplication can spread them again.
  for (std::size_t lane = 0; lane < kLanes; ++lane) {
    unsigned long long& state = lanes_[lane];
    state ^= LittleEndianWord(stripe + 8 * lane) * kPrime2;
    state = ((state << 31) | (state >> 33)) * kPrime1;
  }
}

// Mixes whole stripes of 32 bytes and keeps the rest in pending_, so the way the input is cut does
// not alter the digest. With 10 bytes pending and 40 added, 22 fill the stripe, it is mixed, and
// the last 18 become pending.
void ContentHasher::Add(const char* bytes, std::size_t count) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes);
  length_ += count;
  std::size_t at = 0;
  if (pendingSize_ != 0) {
    at = std::min(kStripe - pendingSize_, count);
    std::memcpy(pending_ + pendingSize_, data, at);
    pendingSize_ += at;
    // The piece was used up without filling the stripe. Going on would overwrite the pending bytes
    // from the start.
    if (pendingSize_ < kStripe) return;
    MixStripe(pending_);
    pendingSize_ = 0;
  }
  for (; at + kStripe <= count; at += kStripe) MixStripe(data + at);
  // Fewer than 32 bytes are left here, so pending_ is never full between calls.
  pendingSize_ = count - at;
  std::memcpy(pending_, data + at, pendingSize_);
}

// Works on a copy of the state, so it may be called midway and more bytes added afterwards. The
// length goes in first, then the lanes in order, then the pending bytes one at a time.
unsigned long long ContentHasher::Value() const {
  unsigned long long h = length_;
  for (unsigned long long lane : lanes_) h = (h ^ lane) * kPrime1 + kPrime2;
  for (std::size_t i = 0; i < pendingSize_; ++i) h = (h ^ pending_[i]) * kPrime1;
  // The closing shifts and multiplications let high and low bits affect each other, so that a
  // small difference in the input reaches the whole result.
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDULL;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ULL;
  h ^= h >> 33;
  return h;
}

std::optional<FileIdentity> IdentifyFileContent(const std::string& name) {
  CheckName(name);
  const std::string path = ResolveFileName(name);
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the check for a regular
  // file then leaves such an entry unread.
  const int fd = sys::Open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat status;
  std::optional<unsigned long long> digest;
  if (sys::Status(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    ContentHasher hasher;
    char block[65536];
    bool whole = true;
    for (off_t at = 0;;) {
      const ssize_t n = sys::ReadAt(fd, block, sizeof block, at);
      // An interrupted read is repeated at the same offset. Another error clears whole, so a
      // digest of part of the file is never given out.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) whole = false;
      if (n <= 0) break;
      hasher.Add(block, static_cast<std::size_t>(n));
      at += n;
    }
    if (whole) digest = hasher.Value();
  }
  sys::Close(fd);
  // The name is looked at last: a file renamed over it meanwhile is another identity.
  std::optional<FileIdentity> identity = IdentifyFile(name);
  // digest is tested before status is used, because it is set only after status was filled. If the
  // name now leads to another inode or device, the identity is returned without a digest.
  if (identity && digest && identity->inode == static_cast<unsigned long long>(status.st_ino) &&
      identity->device == static_cast<unsigned long long>(status.st_dev)) {
    identity->content = digest;
  }
  return identity;
}

std::optional<FileOwner> OwnerOf(const std::string& name) {
  CheckName(name);
  struct stat status;
  if (sys::PathStatus(ResolveFileName(name), &status) != 0) return std::nullopt;
  return FileOwner{status.st_uid, status.st_gid, static_cast<unsigned>(status.st_mode & 07777)};
}

bool HeldOpenForWriting(const std::string& name) {
  CheckName(name);
  // O_NOFOLLOW makes the open fail on a symbolic link, which therefore counts as not held.
  const int fd = sys::Open(ResolveFileName(name), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = sys::HeldOpenForWriting(fd);
  sys::Close(fd);
  return held;
}

namespace {

// Counted in whole milliseconds, so that the waits add up to the night's exactly.
constexpr long long kWriterPollMs = 100;
constexpr long long kWriterWaitMs = static_cast<long long>(kWriterWaitSeconds * 1000);
bool gWaitForWriters = true;
// One budget for all files: WaitForWriter draws it down, and StartWriterWaits alone fills it up
// again.
long long gWriterWaitLeftMs = kWriterWaitMs;

// The process holding the named file open for writing, or 0.
long WriterOfFile(const std::string& name) {
  const int fd = sys::Open(ResolveFileName(name), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  const long writer = sys::WriterOf(fd);
  sys::Close(fd);
  return writer;
}

}  // namespace

// Polls until the file is let go or the shared budget is used up. With 250 ms left and a writer
// that stays, the steps are 100, 100 and 50 ms; the next held file is then reported with allowed 0
// and without a wait.
WriterWait WaitForWriter(const std::string& name) {
  WriterWait wait;
  if (!HeldOpenForWriting(name)) return wait;
  wait.held = true;
  // Taken before the loop below reduces the budget.
  wait.allowed = static_cast<double>(gWriterWaitLeftMs) / 1000;
  wait.holder = WriterOfFile(name);
  if (!gWaitForWriters) return wait;
  long long waitedMs = 0;
  while (gWriterWaitLeftMs > 0 && HeldOpenForWriting(name)) {
    const long long step = std::min(kWriterPollMs, gWriterWaitLeftMs);
    Wait(static_cast<double>(step) / 1000);
    gWriterWaitLeftMs -= step;
    waitedMs += step;
  }
  wait.waited = static_cast<double>(waitedMs) / 1000;
  // Looked at once more after the last step, since the writer may have finished during it. While
  // budget remains, the loop ended because the file was free.
  wait.stillHeld = gWriterWaitLeftMs == 0 && HeldOpenForWriting(name);
  return wait;
}

void StartWriterWaits(bool wait) {
  gWaitForWriters = wait;
  gWriterWaitLeftMs = kWriterWaitMs;
}

DirectoryLock LockFileDirectory(bool exclusive) {
  // An flock belongs to the open file description, so a lock this process still held through an
  // earlier descriptor would conflict with the new one. It is let go first, and when the new
  // attempt fails no lock is held at all.
  UnlockFileDirectory();
  const int fd = sys::Open(gFileDirectory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {DirectoryLock::Failed, 0, errno};
  // LOCK_NB makes a conflict return at once with EWOULDBLOCK instead of waiting for the other run.
  if (sys::Lock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    const int error = errno;
    DirectoryLock result{error == EWOULDBLOCK ? DirectoryLock::HeldElsewhere : DirectoryLock::Failed, 0, error};
    if (result.outcome == DirectoryLock::HeldElsewhere) result.holder = sys::LockHolder(fd);
    sys::Close(fd);
    return result;
  }
  gLockFd = fd;
  return {DirectoryLock::Locked, 0, 0};
}

// Closing the descriptor gives up the lock. Setting -1 makes a repeated call do nothing.
void UnlockFileDirectory() {
  if (gLockFd >= 0) sys::Close(gLockFd);
  gLockFd = -1;
}

void SyncDirectoryOf(const std::string& name) {
  const std::string path = ResolveFileName(name);
  const std::size_t slash = path.rfind('/');
  SyncDirectory(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash));
}

void SyncFileDirectory() { SyncDirectory(gFileDirectory); }

// Must run before the rename that puts name in place of target, while the file to be replaced can
// still be looked at. If name cannot be opened, nothing is given and nothing noted.
void KeepOwnership(const std::string& name, const std::string& target) {
  const std::string path = ResolveFileName(name);
  const std::string targetPath = ResolveFileName(target);
  struct stat like;
  const Ownership wanted = sys::PathStatus(targetPath, &like) == 0
                               ? Ownership{like.st_uid, like.st_gid, static_cast<mode_t>(like.st_mode & 07777),
                                           AttributesOf(targetPath)}
                               : NewFileOwnership(DirectoryPartOf(targetPath));
  const int fd = sys::Open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  Give(fd, target, wanted);
  sys::Close(fd);
}

void GiveNewFileOwnership(int fd, const std::string& path) {
  const std::size_t slash = path.rfind('/');
  Give(fd, slash == std::string::npos ? path : path.substr(slash + 1), NewFileOwnership(DirectoryPartOf(path)));
}

std::vector<std::string> TakeUnkeptOwnership() { return std::exchange(gUnkeptOwnership, {}); }

// Gives up root in the order groups, group id, user id, because the first two need the privilege
// that the last one drops. Then it checks that the change took hold and cannot be undone.
AccountTaken TakeGameDirectoryOwner() {
  if (::geteuid() != 0 || sys::ChangesKeptInMemory()) return {};
  struct stat status;
  if (sys::PathStatus(gFileDirectory, &status) != 0) {
    return {AccountTaken::Failed, GameDirectoryPath() + ": " + FailureReason(errno)};
  }
  if (status.st_uid == 0) return {AccountTaken::StaysRoot, ""};
  const uid_t owner = status.st_uid;
  const gid_t group = status.st_gid;
  const std::string account = AccountName(owner);
  const std::string groupName = GroupName(group);
  // Reads errno when called, so it has to follow the failed step directly.
  const auto failed = [&](const char* step) {
    return AccountTaken{AccountTaken::Failed, "cannot work as the game directory's owner " + account + ", group " +
                                                  groupName + " (" + step + ": " + FailureReason(errno) +
                                                  "); nothing was touched"};
  };
  // The account's own supplementary groups, or the directory's group alone
  // for an owner the system has no name for.
  const passwd* entry = ::getpwuid(owner);
  // Without this step the process would keep the supplementary groups root started with, and their
  // rights.
  if (entry != nullptr ? ::initgroups(entry->pw_name, group) != 0 : ::setgroups(1, &group) != 0) {
    return failed("setting its groups");
  }
  if (::setgid(group) != 0) return failed("setgid");
  // Called by root, setuid sets the real, effective and saved user ids together, which is what
  // rules out going back.
  if (::setuid(owner) != 0) return failed("setuid");
  // The comparisons below set no errno, so one is put there for the message.
  errno = EPERM;
  if (::getuid() != owner || ::geteuid() != owner || ::getgid() != group || ::getegid() != group) {
    return failed("the change did not hold");
  }
  // Success is the failure here: an account that can become root again has not given it up.
  if (::setuid(0) == 0) {
    errno = EPERM;
    return failed("root could be had back");
  }
  return {AccountTaken::Taken,
          "started by root: works as the game directory's owner " + account + ", group " + groupName};
}

int CreateAfresh(const std::string& name) {
  const std::string path = ResolveFileName(name);
  if (IsPath(name)) return sys::Open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
  // Another program may create the name between the removal and the exclusive open, which then
  // fails with EEXIST. The pair is tried three times, after which -1 is returned with that errno;
  // other errors end it at once.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (sys::Unlink(path) == 0) {
      NoteFileRemoved(path);
    } else if (errno != ENOENT) {
      return -1;
    }
    const int fd = sys::Open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) NoteFileCreated(path);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

void DeleteFile(const std::string& name) {
  CheckName(name);
  const std::string path = ResolveFileName(name);
  if (sys::Unlink(path) != 0) throw FileFailure(name, FailureReason(errno), errno);
  NoteFileRemoved(path);
}

bool LinkFile(const std::string& name, const std::string& path) {
  CheckName(name);
  CheckName(path);
  const std::string source = ResolveFileName(name);
  const std::string target = ResolveFileName(path);
  if (sys::Unlink(target) != 0 && errno != ENOENT) throw FileFailure(path, FailureReason(errno), errno);
  if (sys::Link(source, target) == 0) {
    NoteFileCreated(target);
    return true;
  }
  const int error = errno;
  // These errors say that a link cannot be made here, among them another file system (EXDEV) and a
  // file at its limit of links (EMLINK). The caller can then choose another way; whatever stood at
  // the target is already gone.
  if (error == EPERM || error == EXDEV || error == EMLINK || error == EOPNOTSUPP || error == ENOSYS) return false;
  throw FileFailure(name, FailureReason(error), error);
}

bool MakeFolder(const std::string& path) {
  CheckName(path);
  const std::string target = ResolveFileName(path);
  if (sys::MakeDirectory(target, 0770 | (0007 & ~sys::CreationMask())) == 0) {
    NoteFileCreated(target);
    // It takes the owner and group a new file of its directory takes, with
    // search where a new file has read.
    Ownership wanted = NewFileOwnership(DirectoryPartOf(target));
    // With a umask of 022 a new file's mode is 0664, so the folder gets 0770, 4 for others to read
    // and 1 to search: 0775. Making the folder alone gives 0755, since the system takes the umask
    // off the group's bits too.
    wanted.mode = 0770 | (wanted.mode & 0007) | ((wanted.mode & 0004) ? 0001 : 0);
    const int fd = sys::Open(target, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      // For a bare name rfind gives npos, and npos + 1 wraps to 0, so the whole name is shown.
      Give(fd, path.substr(path.rfind('/') + 1), wanted);
      sys::Close(fd);
    }
    return true;
  }
  const int error = errno;
  struct stat status;
  // A folder that already stands there, or is reached through a link, counts as success and keeps
  // its owner and mode; false tells the caller that it was not made now.
  if (error == EEXIST && sys::PathStatus(target, &status) == 0 && S_ISDIR(status.st_mode)) return false;
  const std::string shown = path.substr(path.rfind('/') + 1);
  throw FileFailure(shown, error == EEXIST ? "not a folder (" + KindText(status.st_mode) + ")" : FailureReason(error),
                    error);
}

void RemoveFolder(const std::string& path) {
  CheckName(path);
  const std::string target = ResolveFileName(path);
  // A folder already missing is also taken out of the listing, which may still hold it if another
  // program removed it.
  if (sys::RemoveDirectory(target) == 0 || errno == ENOENT) {
    NoteFileRemoved(target);
    return;
  }
  throw FileFailure(path, FailureReason(errno), errno);
}

void SetModificationTime(const std::string& name, long long modifiedNs) {
  CheckName(name);
  const std::string path = ResolveFileName(name);
  const int fd = sys::Open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw FileFailure(name, FailureReason(errno), errno);
  // 1500000000 ns are split into 1 s and 500000000 ns.
  timespec time{static_cast<time_t>(modifiedNs / 1'000'000'000LL), static_cast<long>(modifiedNs % 1'000'000'000LL)};
  const int set = sys::SetModificationTime(fd, time);
  const int error = errno;
  sys::Close(fd);
  if (set != 0) throw FileFailure(name, FailureReason(error), error);
}

void RenameFile(const std::string& from, const std::string& to) {
  CheckName(from);
  CheckName(to);
  const std::string source = ResolveFileName(from);
  // Resolved before the rename, so that an existing "Player.dat" is replaced under that spelling
  // when "PLAYER.DAT" is asked for, rather than gaining a second entry beside it.
  const std::string target = ResolveFileName(to);
  if (sys::Rename(source, target) != 0) throw FileFailure(from, FailureReason(errno), errno);
  NoteFileRenamed(source, target);
}

}  // namespace mrak
