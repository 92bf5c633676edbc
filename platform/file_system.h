// What stands behind the system-call layer (system_calls.h): the disk, or a
// file table in memory. Used by system_calls.cpp and memory_files.cpp only.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <memory>
#include <string>
#include <vector>

namespace mrak {

// Each member behaves as the system call of its name: -1 with errno set.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual int Open(const std::string& path, int flags, mode_t mode) = 0;
  virtual ssize_t Read(int fd, void* buffer, size_t count) = 0;
  virtual ssize_t ReadAt(int fd, void* buffer, size_t count, off_t offset) = 0;
  virtual ssize_t Write(int fd, const void* buffer, size_t count) = 0;
  virtual ssize_t WriteAt(int fd, const void* buffer, size_t count, off_t offset) = 0;
  virtual off_t Position(int fd) = 0;
  virtual int Status(int fd, struct stat* status) = 0;
  virtual int Sync(int fd) = 0;
  virtual int Truncate(int fd, off_t length) = 0;
  virtual int Close(int fd) = 0;
  virtual int SetModificationTime(int fd, const struct timespec& time) = 0;
  virtual int SetMode(int fd, mode_t mode) = 0;
  virtual int SetOwner(int fd, uid_t owner, gid_t group) = 0;
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  virtual int Unlink(const std::string& path) = 0;
  virtual int Link(const std::string& from, const std::string& to) = 0;
  virtual int MakeDirectory(const std::string& path, mode_t mode) = 0;
  virtual int RemoveDirectory(const std::string& path) = 0;
  virtual int PathStatus(const std::string& path, struct stat* status) = 0;
  virtual int LinkStatus(const std::string& path, struct stat* status) = 0;
  virtual int ListDirectory(const std::string& path, std::vector<std::string>& names) = 0;
  virtual int Access(const std::string& path, int mode) = 0;
  virtual int Lock(int fd, int operation) = 0;
  virtual std::string CanonicalPath(const std::string& path) = 0;
  virtual long LockHolder(int fd) = 0;
  virtual bool HeldOpenForWriting(int fd) = 0;
  virtual long WriterOf(int fd) = 0;
  virtual int ShareContent(int from, int to) = 0;
  // Extended attributes (ACLs among them): listed and read by path,
  // following a link; set on a descriptor.
  virtual int ListAttributes(const std::string& path, std::vector<std::string>& names) = 0;
  virtual int GetAttribute(const std::string& path, const std::string& name, std::string& value) = 0;
  virtual int SetAttribute(int fd, const std::string& name, const std::string& value) = 0;
};

FileSystem& TheDisk();

// A file table in memory. Over the disk, what it does not hold (and has not
// removed) is read from the disk and copied into memory only when it is
// changed; otherwise it holds only what was written into it (its root
// directory "/" exists from the start).
std::unique_ptr<FileSystem> MakeMemoryFileSystem(bool overDisk);
// A directory of a file table in memory (and its parents).
void MakeMemoryDirectory(FileSystem& files, const std::string& path);

// The file system behind the layer from now on (nullptr: the disk).
void UseFileSystem(std::unique_ptr<FileSystem> files);
FileSystem* CurrentMemoryFileSystem();

}  // namespace mrak
