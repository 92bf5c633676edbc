// The count of file operations and the fault a test has injected into it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/file_calls.h"
#include "platform/files.h"
#include "platform/testing.h"

namespace mrak {

namespace {

long long gOperationCount = 0;
long long gFaultyOperation = 0;  // 0: no fault injected
int gFaultError = 0;
long long gKillOperation = 0;  // 0: no kill planned

// True when the operation about to run is the injected one; errno is then set.
bool Fails() {
  int error = NextFileOperationFault();
  if (error == 0) return false;
  errno = error;
  return true;
}

}  // namespace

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
  if (gKillOperation != 0 && gOperationCount == gKillOperation) ::raise(SIGKILL);
  if (gFaultyOperation != 0 && gOperationCount == gFaultyOperation) return gFaultError;
  return 0;
}

int GuardedOpen(const std::string& path, int flags, mode_t mode) {
  if (Fails()) return -1;
  return ::open(path.c_str(), flags, mode);
}

ssize_t GuardedRead(int fd, void* buffer, size_t count) {
  if (Fails()) return -1;
  return ::read(fd, buffer, count);
}

ssize_t GuardedWrite(int fd, const void* buffer, size_t count) {
  if (Fails()) return -1;
  return ::write(fd, buffer, count);
}

ssize_t GuardedPread(int fd, void* buffer, size_t count, off_t offset) {
  if (Fails()) return -1;
  return ::pread(fd, buffer, count, offset);
}

ssize_t GuardedPwrite(int fd, const void* buffer, size_t count, off_t offset) {
  if (Fails()) return -1;
  return ::pwrite(fd, buffer, count, offset);
}

int GuardedFstat(int fd, struct stat* status) {
  if (Fails()) return -1;
  return ::fstat(fd, status);
}

int GuardedFsync(int fd) {
  if (Fails()) return -1;
  return ::fsync(fd);
}

int GuardedClose(int fd) {
  // An injected failure still releases the descriptor, as a failing close does.
  if (Fails()) {
    int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return ::close(fd);
}

int GuardedSetModificationTime(int fd, const struct timespec& time) {
  if (Fails()) return -1;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = time;
  return ::futimens(fd, times);
}

int GuardedRename(const std::string& from, const std::string& to) {
  if (Fails()) return -1;
  return std::rename(from.c_str(), to.c_str());
}

int GuardedUnlink(const std::string& path) {
  if (Fails()) return -1;
  return ::unlink(path.c_str());
}

}  // namespace mrak
