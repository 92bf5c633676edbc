// The system-call layer: each call passes the count of file operations (where
// a test may make one fail, or kill the process), goes to the disk or to the
// file table in memory, and is noted in the test's trace when it succeeds.
#include "platform/system_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <utility>

#include "platform/file_system.h"
#include "platform/testing.h"

namespace mrak {

namespace {

// The disk, as the system calls reach it.
class Disk final : public FileSystem {
 public:
  int Open(const std::string& path, int flags, mode_t mode) override { return ::open(path.c_str(), flags, mode); }
  ssize_t Read(int fd, void* buffer, size_t count) override { return ::read(fd, buffer, count); }
  ssize_t ReadAt(int fd, void* buffer, size_t count, off_t offset) override {
    return ::pread(fd, buffer, count, offset);
  }
  ssize_t Write(int fd, const void* buffer, size_t count) override { return ::write(fd, buffer, count); }
  ssize_t WriteAt(int fd, const void* buffer, size_t count, off_t offset) override {
    return ::pwrite(fd, buffer, count, offset);
  }
  off_t Position(int fd) override { return ::lseek(fd, 0, SEEK_CUR); }
  int Status(int fd, struct stat* status) override { return ::fstat(fd, status); }
  int Sync(int fd) override { return ::fsync(fd); }
  int Truncate(int fd, off_t length) override { return ::ftruncate(fd, length); }
  int Close(int fd) override { return ::close(fd); }
  int SetModificationTime(int fd, const struct timespec& time) override {
    struct timespec times[2];
    times[0].tv_sec = 0;
    // futimens reads the access time from entry 0 and the modification time from entry 1.
    // UTIME_OMIT in tv_nsec makes it skip the entry, whatever tv_sec holds.
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = time;
    return ::futimens(fd, times);
  }
  int SetMode(int fd, mode_t mode) override { return ::fchmod(fd, mode); }
  int SetOwner(int fd, uid_t owner, gid_t group) override { return ::fchown(fd, owner, group); }
  int Rename(const std::string& from, const std::string& to) override {
    return std::rename(from.c_str(), to.c_str());
  }
  int Unlink(const std::string& path) override { return ::unlink(path.c_str()); }
  int Link(const std::string& from, const std::string& to) override {
    // With flags 0 linkat names a symbolic link itself rather than its target. POSIX leaves that
    // choice to the system for plain link().
    return ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0);
  }
  int MakeDirectory(const std::string& path, mode_t mode) override { return ::mkdir(path.c_str(), mode); }
  int RemoveDirectory(const std::string& path) override { return ::rmdir(path.c_str()); }
  int PathStatus(const std::string& path, struct stat* status) override { return ::stat(path.c_str(), status); }
  int LinkStatus(const std::string& path, struct stat* status) override { return ::lstat(path.c_str(), status); }
  int ListDirectory(const std::string& path, std::vector<std::string>& names) override;
  int Access(const std::string& path, int mode) override { return ::access(path.c_str(), mode); }
  int Lock(int fd, int operation) override { return ::flock(fd, operation); }
  std::string CanonicalPath(const std::string& path) override {
    // Given no buffer, realpath allocates the result with malloc, so the text is copied out and
    // the buffer freed here.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return "";
    std::string text = resolved;
    std::free(resolved);
    return text;
  }
  long LockHolder(int fd) override;
  bool HeldOpenForWriting(int fd) override;
  long WriterOf(int fd) override;
  int ShareContent(int, int) override {
    errno = EOPNOTSUPP;
    return -1;
  }
  int ListAttributes(const std::string& path, std::vector<std::string>& names) override;
  int GetAttribute(const std::string& path, const std::string& name, std::string& value) override;
  int SetAttribute(int fd, const std::string& name, const std::string& value) override {
    // Flags 0 creates the attribute or replaces an existing one. The size is passed along, so a
    // value may hold zero bytes.
    return ::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0);
  }
};

// Reads what `read` gives into a buffer it has sized beforehand (a size query
// with no buffer), again while the value grows between the two calls.
template <typename Read>
int ReadSized(std::string& bytes, Read read) {
  // Each round asks for the size, then for the bytes. If the query says 10 and the value has grown
  // to 14 by the second call, that call fails with ERANGE and the next round makes room for 14.
  // Any other error ends the loop at once; after five rounds the caller gets -1 with errno still
  // ERANGE.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const ssize_t size = read(nullptr, 0);
    if (size < 0) return -1;
    bytes.resize(static_cast<std::size_t>(size));
    const ssize_t got = read(bytes.data(), bytes.size());
    if (got >= 0) {
      // The value may also have shrunk since the size query, so the string is cut to what was
      // really read.
      bytes.resize(static_cast<std::size_t>(got));
      return 0;
    }
    if (errno != ERANGE) return -1;
  }
  return -1;
}

int Disk::ListAttributes(const std::string& path, std::vector<std::string>& names) {
  std::string list;
  if (ReadSized(list, [&](char* into, std::size_t size) { return ::listxattr(path.c_str(), into, size); }) != 0) {
    return -1;
  }
  // Cleared once the list has been read, so a failure leaves the caller's names as they were.
  names.clear();
  // The kernel gives the names end to end, each closed by a zero byte. For "user.a" and "user.b"
  // the list is 14 bytes: the first name ends at 6, the next begins at 7 and ends at 13, and `at`
  // becomes 14, which ends the loop. A last name without its zero byte would be taken to the end
  // of the list.
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t end = list.find('\0', at);
    names.push_back(list.substr(at, end - at));
    at = end == std::string::npos ? list.size() : end + 1;
  }
  return 0;
}

int Disk::GetAttribute(const std::string& path, const std::string& name, std::string& value) {
  return ReadSized(value, [&](char* into, std::size_t size) { return ::getxattr(path.c_str(), name.c_str(), into, size); });
}

int Disk::ListDirectory(const std::string& path, std::vector<std::string>& names) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return -1;
  // Names are added after whatever the vector already holds; unlike ListAttributes, this does not
  // clear it first.
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) names.emplace_back(name);
  }
  ::closedir(dir);
  return 0;
}

// From /proc/locks ("1: FLOCK  ADVISORY  WRITE 4242 08:01:1234 0 EOF").
long Disk::LockHolder(int fd) {
  // The lock table names a file by device and inode, not by path, so those are fetched first. Any
  // step that fails gives 0, the same answer as for no holder.
  struct stat locked;
  if (::fstat(fd, &locked) != 0) return 0;
  std::FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return 0;
  long holder = 0;
  char line[256];
  while (holder == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
    char kind[16], advisory[16], access[16];
    long pid = 0;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    // The number before the colon is skipped and not counted, which leaves seven fields. Device
    // numbers are hexadecimal and the inode decimal: "08:01:1234" is major 8, minor 1, inode 1234.
    // A process still waiting for a lock is listed with "->" before the kind, so the fields shift,
    // the pid fails to parse and the line is passed over. `major(` and `minor(` are the system's
    // macros; the bare names are the variables.
    if (std::sscanf(line, "%*[^:]: %15s %15s %15s %ld %x:%x:%llu", kind, advisory, access, &pid, &major, &minor,
                    &inode) == 7 &&
        std::strcmp(kind, "FLOCK") == 0 && inode == locked.st_ino && major == major(locked.st_dev) &&
        minor == minor(locked.st_dev)) {
      holder = pid;
    }
  }
  std::fclose(locks);
  return holder;
}

bool Disk::HeldOpenForWriting(int fd) {
  // A lease taken is given back at once; a writer opening the file meanwhile
  // would have the lease broken by SIGIO, whose usual action ends a process.
  struct sigaction ignore {};
  // SIGIO's action belongs to the whole process, so the previous one is kept here and put back
  // before returning.
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGIO, &ignore, &previous);
  bool held = false;
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
  } else {
    // EAGAIN is how the system refuses a read lease on a file that is open for writing. Other
    // errors, such as EACCES for another account's file, say nothing about writers and leave the
    // answer false.
    held = errno == EAGAIN;
  }
  ::sigaction(SIGIO, &previous, nullptr);
  return held;
}

// From the descriptors of every process the night may look at
// (/proc/PID/fd), and the flags each was opened with (/proc/PID/fdinfo).
long Disk::WriterOf(int fd) {
  // As in LockHolder, the file is recognised by inode and device, so it is found under whatever
  // name the other process opened it. The search stops at the first writer met.
  struct stat held;
  if (::fstat(fd, &held) != 0) return 0;
  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) return 0;
  const long self = static_cast<long>(::getpid());
  long writer = 0;
  while (writer == 0) {
    const dirent* process = ::readdir(processes);
    if (process == nullptr) break;
    char* end = nullptr;
    const long pid = std::strtol(process->d_name, &end, 10);
    // Entries such as "self" or "meminfo" are not processes: strtol gives 0 for them, or stops
    // before the end of the name. This process is left out, since its own descriptors are not what
    // is asked about.
    if (pid <= 0 || *end != '\0' || pid == self) continue;
    const std::string base = std::string("/proc/") + process->d_name;
    DIR* descriptors = ::opendir((base + "/fd").c_str());
    // The process may have ended since it was listed, or its descriptors may not be readable by
    // this account; the search goes on with the next one.
    if (descriptors == nullptr) continue;
    while (const dirent* descriptor = ::readdir(descriptors)) {
      if (descriptor->d_name[0] == '.') continue;
      struct stat open;
      // stat follows the entry under /proc/PID/fd to the open file itself, so this also works when
      // that file has since been renamed or deleted.
      if (::stat((base + "/fd/" + descriptor->d_name).c_str(), &open) != 0 || open.st_ino != held.st_ino ||
          open.st_dev != held.st_dev) {
        continue;
      }
      std::FILE* info = std::fopen((base + "/fdinfo/" + descriptor->d_name).c_str(), "re");
      if (info == nullptr) continue;
      char line[128];
      unsigned flags = 0;
      bool read = false;
      while (!read && std::fgets(line, sizeof line, info) != nullptr) read = std::sscanf(line, "flags: %o", &flags) == 1;
      std::fclose(info);
      // The flags are octal, and the access mode sits in their lowest bits: 0100001 masks to
      // O_WRONLY and counts as a writer, 0100000 masks to O_RDONLY and does not. O_RDWR counts
      // too.
      if (read && (flags & O_ACCMODE) != O_RDONLY) {
        writer = pid;
        // Leaves the inner loop; the outer one stops because `writer` is no longer 0. Both
        // directories are still closed on the way out.
        break;
      }
    }
    ::closedir(descriptors);
  }
  ::closedir(processes);
  return writer;
}

// Owns the table. gFiles merely points at it, and UseFileSystem sets the two together so that the
// pointer never outlives its table.
std::unique_ptr<FileSystem> gMemory;  // the file table in memory, when one is used
FileSystem* gFiles = nullptr;          // what stands behind the layer (nullptr: the disk)

// Looked up anew at each call, so a change of file system takes effect with the very next
// operation, even for descriptors opened before it.
FileSystem& Files() { return gFiles != nullptr ? *gFiles : TheDisk(); }

// Raised before an operation runs, so the first one after a reset is number 1. That is why 0 can
// mean "none" in the planned operations below.
long long gOperationCount = 0;
long long gFaultyOperation = 0;  // 0: no fault injected
int gFaultError = 0;
long long gKillOperation = 0;  // 0: no kill planned
bool gRefuseHardLinks = false;
long long gActionOperation = 0;  // 0: no action planned
std::function<void()> gAction;

// True when the operation about to run is the injected one; errno is then set.
bool Fails() {
  // Counts the operation first, then looks at the plans in a fixed order: kill, action, fault. All
  // of them come before the operation itself, so a killed or failed operation has changed nothing.
  // An operation that fails still uses up its number.
  ++gOperationCount;
  if (gKillOperation != 0 && gOperationCount == gKillOperation) ::raise(SIGKILL);
  if (gActionOperation != 0 && gOperationCount == gActionOperation) {
    // The plan is cleared and the function moved out before it runs. File operations the action
    // makes come through here as well and are counted; without the clearing they could set it off
    // again. The action may also plan a following one, which nothing here then overwrites.
    gActionOperation = 0;
    std::exchange(gAction, {})();
  }
  // The fault stays set but strikes one number: the next operation has a higher count and runs
  // normally, until the count is reset.
  if (gFaultyOperation == 0 || gOperationCount != gFaultyOperation) return false;
  errno = gFaultError;
  return true;
}

bool tracing = false;
std::vector<TracedFileOperation> trace;
// Filled by Open while tracing. A descriptor opened before the trace began is not in it, and its
// operations are noted with an empty path.
std::map<int, std::string> tracedPaths;  // descriptor -> the path it was opened with

void Note(FileOperationKind kind, const std::string& path, const std::string& renamedTo = "") {
  TracedFileOperation operation;
  operation.kind = kind;
  operation.path = path;
  operation.renamedTo = renamedTo;
  // Fails() has already counted this operation, so the number is the one InjectFileFault and
  // KillAtFileOperation would need to hit it.
  operation.number = gOperationCount;
  trace.push_back(std::move(operation));
}

// Notes an operation on a descriptor that succeeded (a result of 0 or more).
template <typename Result>
Result Traced(FileOperationKind kind, int fd, Result result) {
  // A failed call leaves no entry, and since nothing is done for it, errno reaches the caller as
  // the call set it.
  if (tracing && result >= 0) {
    const auto path = tracedPaths.find(fd);
    Note(kind, path == tracedPaths.end() ? "" : path->second);
  }
  return result;
}

// Notes a write that succeeded, with where its bytes went and what they were.
ssize_t TracedWrite(int fd, const void* buffer, ssize_t written, off_t offset) {
  if (tracing && written >= 0) {
    // Under the same condition Traced has just added an entry, so trace.back() is this write's.
    Traced(FileOperationKind::Write, fd, written);
    trace.back().offset = offset;
    // Keeps the bytes that were accepted, not those offered: a write of 10 that returns 3 is noted
    // with 3 bytes.
    trace.back().bytes.assign(static_cast<const char*>(buffer), static_cast<std::size_t>(written));
  }
  return written;
}

}  // namespace

FileSystem& TheDisk() {
  // Built at first use, so the layer can be called while other static objects are still being
  // constructed.
  static Disk disk;
  return disk;
}

// Takes ownership and destroys the table used before, with all it held. A null pointer puts the
// disk back behind the layer.
void UseFileSystem(std::unique_ptr<FileSystem> files) {
  gMemory = std::move(files);
  gFiles = gMemory.get();
}

FileSystem* CurrentMemoryFileSystem() { return gMemory.get(); }

namespace sys {

int Open(const std::string& path, int flags, mode_t mode) {
  if (Fails()) return -1;
  const int fd = Files().Open(path, flags, mode);
  if (tracing && fd >= 0) {
    // Replaces any path left from an earlier use of the same descriptor number.
    tracedPaths[fd] = path;
    Note(FileOperationKind::Open, path);
    trace.back().flags = flags;
  }
  return fd;
}

ssize_t Read(int fd, void* buffer, size_t count) {
  if (Fails()) return -1;
  return Traced(FileOperationKind::Read, fd, Files().Read(fd, buffer, count));
}

ssize_t ReadAt(int fd, void* buffer, size_t count, off_t offset) {
  if (Fails()) return -1;
  return Traced(FileOperationKind::Read, fd, Files().ReadAt(fd, buffer, count, offset));
}

ssize_t Write(int fd, const void* buffer, size_t count) {
  if (Fails()) return -1;
  // Asked before the write, because the write moves the position. Without a trace the extra call
  // is spared and the offset goes unused.
  const off_t offset = tracing ? Files().Position(fd) : -1;
  return TracedWrite(fd, buffer, Files().Write(fd, buffer, count), offset);
}

ssize_t WriteAt(int fd, const void* buffer, size_t count, off_t offset) {
  if (Fails()) return -1;
  return TracedWrite(fd, buffer, Files().WriteAt(fd, buffer, count, offset), offset);
}

int Status(int fd, struct stat* status) {
  if (Fails()) return -1;
  return Traced(FileOperationKind::Stat, fd, Files().Status(fd, status));
}

int Sync(int fd) {
  if (Fails()) return -1;
  return Traced(FileOperationKind::Sync, fd, Files().Sync(fd));
}

int Truncate(int fd, off_t length) {
  if (Fails()) return -1;
  const int result = Traced(FileOperationKind::Truncate, fd, Files().Truncate(fd, length));
  // A result of 0 while tracing means Traced has just added the entry; for a truncation its offset
  // holds the new length.
  if (tracing && result == 0) trace.back().offset = length;
  return result;
}

int Close(int fd) {
  // An injected failure still releases the descriptor, as a failing close does.
  if (Fails()) {
    // The real close may change errno, so the injected error is kept and put back for the caller.
    const int error = errno;
    Files().Close(fd);
    tracedPaths.erase(fd);
    errno = error;
    return -1;
  }
  // Traced must look up the path before the next line forgets it. The path is dropped even when
  // the close fails, since the system may give the same number to the next file opened.
  const int result = Traced(FileOperationKind::Close, fd, Files().Close(fd));
  tracedPaths.erase(fd);
  return result;
}

int SetModificationTime(int fd, const struct timespec& time) {
  if (Fails()) return -1;
  return Traced(FileOperationKind::SetTime, fd, Files().SetModificationTime(fd, time));
}

int SetMode(int fd, mode_t mode) {
  if (Fails()) return -1;
  return Traced(FileOperationKind::SetMode, fd, Files().SetMode(fd, mode));
}

int SetOwner(int fd, uid_t owner, gid_t group) {
  if (Fails()) return -1;
  return Traced(FileOperationKind::SetOwner, fd, Files().SetOwner(fd, owner, group));
}

int Rename(const std::string& from, const std::string& to) {
  if (Fails()) return -1;
  const int result = Files().Rename(from, to);
  // Operations on paths are noted directly, as there is no descriptor to look up.
  if (tracing && result == 0) Note(FileOperationKind::Rename, from, to);
  return result;
}

int Unlink(const std::string& path) {
  if (Fails()) return -1;
  const int result = Files().Unlink(path);
  if (tracing && result == 0) Note(FileOperationKind::Unlink, path);
  return result;
}

int Link(const std::string& from, const std::string& to) {
  if (Fails()) return -1;
  // Tested after the count, so a refused link takes an operation number just as a successful one
  // does. EPERM is what link gives on a file system without hard links.
  if (gRefuseHardLinks) {
    errno = EPERM;
    return -1;
  }
  const int result = Files().Link(from, to);
  if (tracing && result == 0) Note(FileOperationKind::Link, from, to);
  return result;
}

int MakeDirectory(const std::string& path, mode_t mode) {
  if (Fails()) return -1;
  const int result = Files().MakeDirectory(path, mode);
  if (tracing && result == 0) Note(FileOperationKind::MakeDirectory, path);
  return result;
}

int RemoveDirectory(const std::string& path) {
  if (Fails()) return -1;
  const int result = Files().RemoveDirectory(path);
  if (tracing && result == 0) Note(FileOperationKind::RemoveDirectory, path);
  return result;
}

// From here to CanonicalPath and the lock queries nothing passes Fails(): these calls shift no
// operation number, and no planned fault, kill or action falls on them.
int PathStatus(const std::string& path, struct stat* status) { return Files().PathStatus(path, status); }
int LinkStatus(const std::string& path, struct stat* status) { return Files().LinkStatus(path, status); }
int ListDirectory(const std::string& path, std::vector<std::string>& names) {
  return Files().ListDirectory(path, names);
}
int Access(const std::string& path, int mode) { return Files().Access(path, mode); }
int Lock(int fd, int operation) { return Files().Lock(fd, operation); }
std::string CanonicalPath(const std::string& path) { return Files().CanonicalPath(path); }
long LockHolder(int fd) { return Files().LockHolder(fd); }
bool HeldOpenForWriting(int fd) { return Files().HeldOpenForWriting(fd); }
long WriterOf(int fd) { return Files().WriterOf(fd); }
int ListAttributes(const std::string& path, std::vector<std::string>& names) {
  return Files().ListAttributes(path, names);
}
int GetAttribute(const std::string& path, const std::string& name, std::string& value) {
  return Files().GetAttribute(path, name, value);
}
int SetAttribute(int fd, const std::string& name, const std::string& value) {
  // Unlike the attribute calls above, this one changes the file and is therefore counted and
  // traced.
  if (Fails()) return -1;
  return Traced(FileOperationKind::SetAttribute, fd, Files().SetAttribute(fd, name, value));
}
int ShareContent(int from, int to) { return Files().ShareContent(from, to); }

mode_t CreationMask() {
  // umask has no call that merely reads it: it is set to 0, which returns the old mask, and then
  // put back. In between, the process's mask is 0.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

long long FileSizeLimit() {
  rlimit limit{};
  // A failed query is answered like an unlimited size, with -1.
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  return static_cast<long long>(limit.rlim_cur);
}

// Takes a plain C string, as building a std::string could allocate memory, which a signal handler
// must not do.
void UnlinkInSignalHandler(const char* path) { ::unlink(path); }

// Each call with true starts a new table and drops the changes kept in the one before; false drops
// them too and returns to the disk.
void KeepChangesInMemory(bool keep) { UseFileSystem(keep ? MakeMemoryFileSystem(true) : nullptr); }

bool ChangesKeptInMemory() { return gFiles != nullptr; }

std::vector<ProcessEntry> ProcessTable() {
  std::vector<ProcessEntry> table;
  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) return table;
  while (const dirent* process = ::readdir(processes)) {
    char* end = nullptr;
    const long pid = std::strtol(process->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    std::FILE* stat = std::fopen((std::string("/proc/") + process->d_name + "/stat").c_str(), "re");
    // A process can end between the listing and this open; it is then left out of the table.
    if (stat == nullptr) continue;
    char line[1024];
    const bool read = std::fgets(line, sizeof line, stat) != nullptr;
    std::fclose(stat);
    // "4242 (name, which may hold blanks and parentheses) S 4241 ..."
    const char* close = read ? std::strrchr(line, ')') : nullptr;
    char state = 0;
    long parent = 0;
    if (close != nullptr && std::sscanf(close + 1, " %c %ld", &state, &parent) == 2) {
      // Z is a zombie and X a dead process; every other state counts as still running, a stopped
      // one included.
      table.push_back({pid, parent, state == 'Z' || state == 'X'});
    }
  }
  ::closedir(processes);
  return table;
}

}  // namespace sys

void StartFileTrace() {
  trace.clear();
  tracedPaths.clear();
  tracing = true;
}

// The entries stay readable through FileTrace until the next StartFileTrace clears them.
void StopFileTrace() { tracing = false; }

// A reference to the live list: further traced operations add to it, so a caller that wants to
// compare two runs must copy it.
const std::vector<TracedFileOperation>& FileTrace() { return trace; }

// After a count reset, operation 3 with ENOSPC lets two operations through, makes the third return
// -1 with that errno without reaching the files, and lets the fourth run. Operation 0 plans no
// fault.
void InjectFileFault(long long operation, int error) {
  gFaultyOperation = operation;
  gFaultError = error;
}

void KillAtFileOperation(long long operation) { gKillOperation = operation; }

void RefuseHardLinks(bool refuse) { gRefuseHardLinks = refuse; }
void RunBeforeFileOperation(long long operation, std::function<void()> action) {
  // An empty function plans nothing, since calling one would throw. This must be read before the
  // next line moves the function away.
  gActionOperation = action ? operation : 0;
  gAction = std::move(action);
}

// Cancels the planned fault, kill and action. The operation count and the refusal of hard links
// stay as they are and have their own calls.
void ClearFileFault() {
  gFaultyOperation = 0;
  gFaultError = 0;
  gKillOperation = 0;
  gActionOperation = 0;
  gAction = {};
}

long long FileOperationCount() { return gOperationCount; }

void UseMemoryFiles() { UseFileSystem(MakeMemoryFileSystem(false)); }

void UseDiskFiles() { UseFileSystem(nullptr); }

void MakeMemoryDirectory(const std::string& path) {
  // Does nothing while the disk is in use. The call inside goes to the overload that takes a file
  // system, not back to this function.
  if (FileSystem* files = CurrentMemoryFileSystem()) MakeMemoryDirectory(*files, path);
}

// Plans already made stay in force and are measured against the new numbering.
void ResetFileOperationCount() { gOperationCount = 0; }

}  // namespace mrak
