// The count of file operations, the fault a test has injected into it, and
// the trace of them a test may ask for.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>

#include "platform/file_calls.h"
#include "platform/files.h"
#include "platform/testing.h"

namespace mrak {

namespace {

// Counts each guarded call, from 1 after a reset, including calls that are made to fail.
long long gOperationCount = 0;
long long gFaultyOperation = 0;  // 0: no fault injected
int gFaultError = 0;
long long gKillOperation = 0;  // 0: no kill planned

// True when the operation about to run is the injected one; errno is then set.
bool Fails() {
  // This call also counts the operation, so a guarded function must ask exactly once, before its
  // system call.
  int error = NextFileOperationFault();
  if (error == 0) return false;
  errno = error;
  return true;
}

bool tracing = false;

std::vector<TracedFileOperation> trace;
// Filled only while tracing, so a file opened before the trace began is noted with an empty path.
std::map<int, std::string> tracedPaths;  // descriptor -> the path it was opened with

void Note(FileOperationKind kind, const std::string& path, const std::string& renamedTo = "") {
  TracedFileOperation operation;
  operation.kind = kind;
  operation.path = path;
  operation.renamedTo = renamedTo;
  // Fails has already counted this operation, so the number is the one InjectFileFault or
  // KillAtFileOperation would take to hit it in a repeat counted from the same start.
  operation.number = gOperationCount;
  trace.push_back(std::move(operation));
}

// Notes an operation on a descriptor that succeeded (a result of 0 or more).
template <typename Result>
Result Traced(FileOperationKind kind, int fd, Result result) {
  if (tracing && result >= 0) {
    const auto path = tracedPaths.find(fd);
    Note(kind, path == tracedPaths.end() ? "" : path->second);
  }
  return result;
}

// Notes a write that succeeded, with where its bytes went and what they were.
ssize_t TracedWrite(int fd, const void* buffer, ssize_t written, off_t offset) {
  if (tracing && written >= 0) {
    // Traced adds an entry under the same condition, so trace.back() is this write's; after a
    // short write, say 60 of 100 bytes, only those 60 are kept.
    Traced(FileOperationKind::Write, fd, written);
    trace.back().offset = offset;
    trace.back().bytes.assign(static_cast<const char*>(buffer), static_cast<std::size_t>(written));
  }
  return written;
}

}  // namespace

void StartFileTrace() {
  trace.clear();
  tracedPaths.clear();
  tracing = true;
}

void StopFileTrace() { tracing = false; }

// The reference is to the live list: traced operations append to it, which can invalidate
// iterators, and StartFileTrace empties it.
const std::vector<TracedFileOperation>& FileTrace() { return trace; }

// The number is absolute, not relative to now: with the count at 5, 6 fails the next operation,
// while 5 waits for a reset. An error of 0 makes nothing fail.
void InjectFileFault(long long operation, int error) {
  gFaultyOperation = operation;
  gFaultError = error;
}

void KillAtFileOperation(long long operation) { gKillOperation = operation; }

void ClearFileFault() {
  gFaultyOperation = 0;
  gFaultError = 0;
  gKillOperation = 0;
}

long long FileOperationCount() { return gOperationCount; }

void ResetFileOperationCount() { gOperationCount = 0; }

int NextFileOperationFault() {
  ++gOperationCount;
  // SIGKILL cannot be caught, so the process ends before the operation runs and no exit hook
  // cleans up; a kill comes before a fault on the same number.
  if (gKillOperation != 0 && gOperationCount == gKillOperation) ::raise(SIGKILL);
  if (gFaultyOperation != 0 && gOperationCount == gFaultyOperation) return gFaultError;
  return 0;
}

int GuardedOpen(const std::string& path, int flags, mode_t mode) {
  if (Fails()) return -1;
  const int fd = ::open(path.c_str(), flags, mode);
  if (fd >= 0 && (flags & O_CREAT) != 0) NoteFileCreated(path);
  if (tracing && fd >= 0) {
    tracedPaths[fd] = path;
    Note(FileOperationKind::Open, path);
    trace.back().flags = flags;
  }
  return fd;
}

ssize_t GuardedRead(int fd, void* buffer, size_t count) {
  if (Fails()) return -1;
  return Traced(FileOperationKind::Read, fd, ::read(fd, buffer, count));
}

ssize_t GuardedWrite(int fd, const void* buffer, size_t count) {
  if (Fails()) return -1;
  // Taken before the write moves the position; this lseek is not counted, so tracing does not
  // shift the operation numbers.
  const off_t offset = tracing ? ::lseek(fd, 0, SEEK_CUR) : -1;
  return TracedWrite(fd, buffer, ::write(fd, buffer, count), offset);
}

ssize_t GuardedPread(int fd, void* buffer, size_t count, off_t offset) {
  if (Fails()) return -1;
  return Traced(FileOperationKind::Read, fd, ::pread(fd, buffer, count, offset));
}

ssize_t GuardedPwrite(int fd, const void* buffer, size_t count, off_t offset) {
  if (Fails()) return -1;
  return TracedWrite(fd, buffer, ::pwrite(fd, buffer, count, offset), offset);
}

int GuardedFstat(int fd, struct stat* status) {
  if (Fails()) return -1;
  return Traced(FileOperationKind::Stat, fd, ::fstat(fd, status));
}

int GuardedFsync(int fd) {
  if (Fails()) return -1;
  return Traced(FileOperationKind::Sync, fd, ::fsync(fd));
}

int GuardedFtruncate(int fd, off_t length) {
  if (Fails()) return -1;
  const int result = Traced(FileOperationKind::Truncate, fd, ::ftruncate(fd, length));
  // For a truncation the offset field holds the new length.
  if (tracing && result == 0) trace.back().offset = length;
  return result;
}

int GuardedClose(int fd) {
  // An injected failure still releases the descriptor, as a failing close does.
  if (Fails()) {
    // The real close can change errno, so the injected error is kept across it.
    int error = errno;
    ::close(fd);
    tracedPaths.erase(fd);
    errno = error;
    return -1;
  }
  const int result = Traced(FileOperationKind::Close, fd, ::close(fd));
  // Erased only after Traced has looked up the path, and even when close fails, as the system may
  // hand the number to another file.
  tracedPaths.erase(fd);
  return result;
}

int GuardedSetModificationTime(int fd, const struct timespec& time) {
  if (Fails()) return -1;
  struct timespec times[2];
  // UTIME_OMIT leaves the access time as it is, and the seconds beside it are ignored.
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = time;
  return Traced(FileOperationKind::SetTime, fd, ::futimens(fd, times));
}

int GuardedRename(const std::string& from, const std::string& to) {
  if (Fails()) return -1;
  const int result = std::rename(from.c_str(), to.c_str());
  if (result == 0) NoteFileRenamed(from, to);
  if (tracing && result == 0) Note(FileOperationKind::Rename, from, to);
  return result;
}

int GuardedUnlink(const std::string& path) {
  if (Fails()) return -1;
  const int result = ::unlink(path.c_str());
  // Told of the removal only after it succeeded, whether or not a trace is on.
  if (result == 0) NoteFileRemoved(path);
  if (tracing && result == 0) Note(FileOperationKind::Unlink, path);
  return result;
}

}  // namespace mrak
