// The one layer through which the programs reach the file system. Every open,
// read, write, status, sync, rename, deletion and directory listing goes
// through these functions and through nothing else, so that something other
// than the disk can stand behind them: the file table in memory that --check
// keeps its changes in, over the disk (KeepChangesInMemory), and that tests
// and fuzz programs run whole nights in (UseMemoryFiles, testing.h).
//
// Each behaves and fails exactly as the system call it is named after: -1
// with errno set, or what the call gives. Every call that changes or reads a
// file's content or its entry counts as one file operation, which a test may
// make fail or note in a trace (testing.h); the status, listing, access and
// lock calls do not count.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <string>
#include <vector>

namespace mrak::sys {

// Counted file operations.
int Open(const std::string& path, int flags, mode_t mode = 0666);
ssize_t Read(int fd, void* buffer, size_t count);
ssize_t ReadAt(int fd, void* buffer, size_t count, off_t offset);
ssize_t Write(int fd, const void* buffer, size_t count);
ssize_t WriteAt(int fd, const void* buffer, size_t count, off_t offset);
int Status(int fd, struct stat* status);
int Sync(int fd);
int Truncate(int fd, off_t length);
int Close(int fd);
// Sets the modification time and leaves the access time alone.
int SetModificationTime(int fd, const struct timespec& time);
int SetMode(int fd, mode_t mode);
// -1 for owner or group leaves that one as it is.
int SetOwner(int fd, uid_t owner, gid_t group);
// Sets an extended attribute (fsetxattr): an ACL, a user.* attribute.
int SetAttribute(int fd, const std::string& name, const std::string& value);
int Rename(const std::string& from, const std::string& to);
int Unlink(const std::string& path);
// A second name for the file at `from` (a hard link; not followed when it is a link).
int Link(const std::string& from, const std::string& to);
int MakeDirectory(const std::string& path, mode_t mode);
int RemoveDirectory(const std::string& path);

// Not counted.
int PathStatus(const std::string& path, struct stat* status);  // follows a link
int LinkStatus(const std::string& path, struct stat* status);  // the link itself
// The names in a directory, "." and ".." left out, in no particular order.
int ListDirectory(const std::string& path, std::vector<std::string>& names);
int Access(const std::string& path, int mode);
// An flock on an open file (a directory included).
int Lock(int fd, int operation);
// The path with every link and "." or ".." resolved, or "" when it does not exist.
std::string CanonicalPath(const std::string& path);
// The process holding an flock on the file open on fd, where it can be known, or 0.
long LockHolder(int fd);
// True when some process holds the regular file open on fd (opened for
// reading) open for writing, as far as the system can tell: a read lease
// cannot be had on a file that is open for writing. False when it cannot be
// told (a file of another account, a file system without leases).
bool HeldOpenForWriting(int fd);
// A process other than this one that holds the file open on fd open for
// writing, where it can be known (its descriptors can be read), or 0.
long WriterOf(int fd);
// Every process the system shows (/proc), each with its parent and whether it
// has ended and waits to be reaped (a zombie). Not a file operation: always
// the system's own, whatever stands behind the layer.
struct ProcessEntry {
  long pid;
  long parent;
  bool ended;
};
std::vector<ProcessEntry> ProcessTable();
// The names of a file's extended attributes, and one's value, following a
// link (listxattr, getxattr).
int ListAttributes(const std::string& path, std::vector<std::string>& names);
int GetAttribute(const std::string& path, const std::string& name, std::string& value);
// The permission bits that new files do not get (the process's umask).
mode_t CreationMask();
// The largest size a file may reach by this process's writes (its soft
// RLIMIT_FSIZE), or -1 when there is no such limit.
long long FileSizeLimit();
// Makes the file open on `to` share the content of the file open on `from`
// at no cost, where what stands behind the layer can (the file table in
// memory); -1 with EOPNOTSUPP elsewhere, so that the caller copies the bytes.
int ShareContent(int from, int to);

// Removes a file from inside a signal handler (async-signal-safe; neither
// counted nor traced): a private temporary file that must not outlive the
// program a signal ends.
void UnlinkInSignalHandler(const char* path);

// From now on until it is turned off, every change is kept in a file table in
// memory over the disk: what has not been changed is read from the disk,
// nothing on the disk is changed. For a look at what a night would do.
void KeepChangesInMemory(bool keep);
// True while the files are not the disk's alone (KeepChangesInMemory, or a
// test's file table in memory).
bool ChangesKeptInMemory();

}  // namespace mrak::sys
