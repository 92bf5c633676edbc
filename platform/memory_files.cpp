// A file table in memory behind the system-call layer: regular files and
// directories by their whole paths, with descriptors, positions, modes,
// owners and times, and the same results and error numbers as the disk for
// every call the programs make (paths looked up a directory at a time, names
// too long, flock between descriptors, a file open for writing); permission
// bits are kept but not enforced, so that it answers as the disk answers the
// account root. Over the disk it is an overlay: an entry it
// does not hold (and has not removed) is the disk's, read where it lies; a
// regular file of the disk is copied into memory only when it is changed, so
// that a look at a night costs the memory of what the night writes.
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace mrak {

namespace {

constexpr int kFirstDescriptor = 1 << 20;
constexpr dev_t kMemoryDevice = 0x4d52414b;  // the device number of files that live in memory only
constexpr size_t kCopyPiece = 1 << 16;

// The permission bits that new files do not get.
mode_t CreationMaskNow() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

timespec Now() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

// One file's content and attributes. A file of the disk taken into the table
// keeps its content on the disk (`lower`) until it is changed.
struct Inode {
  dev_t device = kMemoryDevice;
  ino_t number = 0;
  mode_t mode = S_IFREG | 0644;
  uid_t owner = 0;
  gid_t group = 0;
  timespec modified{};
  std::string data;
  std::string lower;  // the disk file whose content this is, or ""
  int lowerFd = -1;   // open on `lower` for reading, once it is read
  // Its extended attributes once one was set; until then those of `lower`.
  std::optional<std::map<std::string, std::string>> attributes;

  ~Inode() {
    if (lowerFd >= 0) ::close(lowerFd);
  }
  bool IsDirectory() const { return S_ISDIR(mode); }
  // The flock on the file: the descriptor holding it exclusively, or those sharing it.
  int exclusiveLock = -1;
  std::set<int> sharedLocks;

  // The descriptor of the disk file the content lies in, opened when first needed.
  int LowerFd() {
    if (lowerFd < 0) lowerFd = ::open(lower.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    return lowerFd;
  }
  off_t Size() {
    if (lower.empty()) return static_cast<off_t>(data.size());
    struct stat status;
    return LowerFd() >= 0 && ::fstat(lowerFd, &status) == 0 ? status.st_size : 0;
  }
  // Takes the content from the disk into memory, before it is changed.
  bool CopyUp() {
    if (lower.empty()) return true;
    std::string content;
    char piece[kCopyPiece];
    for (off_t at = 0;;) {
      if (LowerFd() < 0) return false;
      const ssize_t n = ::pread(lowerFd, piece, sizeof piece, at);
      if (n < 0) return false;
      if (n == 0) break;
      content.append(piece, static_cast<size_t>(n));
      at += n;
    }
    data = std::move(content);
    lower.clear();
    ::close(lowerFd);
    lowerFd = -1;
    return true;
  }
  void Describe(struct stat* status) {
    std::memset(status, 0, sizeof *status);
    status->st_dev = device;
    status->st_ino = number;
    status->st_mode = mode;
    status->st_nlink = 1;
    status->st_uid = owner;
    status->st_gid = group;
    status->st_size = IsDirectory() ? 4096 : Size();
    status->st_blksize = 4096;
    status->st_blocks = (status->st_size + 511) / 512;
    status->st_mtim = modified;
    status->st_ctim = modified;
    status->st_atim = modified;
  }
};
using InodeRef = std::shared_ptr<Inode>;

// An open file: a file of the table, or one of the disk read where it lies.
struct Handle {
  InodeRef inode;
  int diskFd = -1;
  int flags = 0;
  off_t position = 0;
  bool Readable() const { return (flags & O_ACCMODE) != O_WRONLY; }
  bool Writable() const { return (flags & O_ACCMODE) != O_RDONLY; }
};

std::string Parent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A path as the system looks it up: absolute, each directory on the way
// checked, or the error the lookup gives.
struct Lookup {
  std::string path;            // without "." or ".." or repeated slashes
  bool trailingSlash = false;  // the path ends in '/': it must name a directory
  int error = 0;
};

// True when the process is of the group (its own or a supplementary one).
bool InGroup(gid_t group) {
  if (group == ::getegid()) return true;
  std::vector<gid_t> groups(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
  groups.resize(static_cast<size_t>(std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
  return std::find(groups.begin(), groups.end(), group) != groups.end();
}

class MemoryFiles final : public FileSystem {
 public:
  explicit MemoryFiles(bool overDisk) : overDisk_(overDisk) {
    if (!overDisk_) entries_["/"] = NewInode(S_IFDIR | 0755);
  }
  ~MemoryFiles() override {
    for (auto& [fd, handle] : handles_) {
      if (handle.diskFd >= 0) ::close(handle.diskFd);
    }
  }

  void MakeDirectory(const std::string& path) {
    const std::string p = Normalize(path);
    if (p != "/") MakeDirectory(Parent(p));
    if (!entries_.count(p)) entries_[p] = NewInode(S_IFDIR | 0755);
    removed_.erase(p);
  }

  int Open(const std::string& path, int flags, mode_t mode) override;
  ssize_t Read(int fd, void* buffer, size_t count) override {
    Handle* h = Find(fd);
    if (!h) return -1;
    const ssize_t n = ReadAt(fd, buffer, count, h->position);
    if (n > 0) h->position += n;
    return n;
  }
  ssize_t ReadAt(int fd, void* buffer, size_t count, off_t offset) override;
  ssize_t Write(int fd, const void* buffer, size_t count) override {
    Handle* h = Find(fd);
    if (!h) return -1;
    if (h->inode && (h->flags & O_APPEND)) h->position = h->inode->Size();
    const ssize_t n = WriteAt(fd, buffer, count, h->position);
    if (n > 0) h->position += n;
    return n;
  }
  ssize_t WriteAt(int fd, const void* buffer, size_t count, off_t offset) override;
  off_t Position(int fd) override {
    Handle* h = Find(fd);
    return h ? h->position : -1;
  }
  int Status(int fd, struct stat* status) override {
    Handle* h = Find(fd);
    if (!h) return -1;
    if (!h->inode) return ::fstat(h->diskFd, status);
    h->inode->Describe(status);
    return 0;
  }
  int Sync(int fd) override { return Find(fd) ? 0 : -1; }
  int Truncate(int fd, off_t length) override;
  int Close(int fd) override {
    const auto found = handles_.find(fd);
    if (found == handles_.end()) return Fail(EBADF);
    if (found->second.diskFd >= 0) ::close(found->second.diskFd);
    if (found->second.inode) Unlock(*found->second.inode, fd);
    handles_.erase(found);
    return 0;
  }
  int SetModificationTime(int fd, const struct timespec& time) override {
    Inode* inode = WritableInode(fd, false);
    if (!inode) return -1;
    inode->modified = time;
    return 0;
  }
  int SetMode(int fd, mode_t mode) override {
    Inode* inode = WritableInode(fd, false);
    if (!inode) return -1;
    const bool root = ::geteuid() == 0;
    if (!root && inode->owner != ::geteuid()) return Fail(EPERM);
    // Only a member of the file's group keeps the set-group-id bit of a file.
    if (!root && !inode->IsDirectory() && !InGroup(inode->group)) mode &= ~static_cast<mode_t>(S_ISGID);
    inode->mode = (inode->mode & S_IFMT) | (mode & 07777);
    return 0;
  }
  int SetOwner(int fd, uid_t owner, gid_t group) override {
    Inode* inode = WritableInode(fd, false);
    if (!inode) return -1;
    const uid_t keepOwner = static_cast<uid_t>(-1);
    const gid_t keepGroup = static_cast<gid_t>(-1);
    if (::geteuid() != 0) {
      // Only root gives a file away; its owner may give it a group of its own.
      if (owner != keepOwner && owner != inode->owner) return Fail(EPERM);
      if ((owner != keepOwner || group != keepGroup) && inode->owner != ::geteuid()) return Fail(EPERM);
      if (group != keepGroup && group != inode->group && !InGroup(group)) return Fail(EPERM);
    }
    if (owner != keepOwner) inode->owner = owner;
    if (group != keepGroup) inode->group = group;
    // As the system does at every change of owner, asked for or not: a
    // regular file loses its set-user-id bit, and its set-group-id bit when
    // the group may execute it.
    if (!inode->IsDirectory()) {
      inode->mode &= ~static_cast<mode_t>(S_ISUID);
      if (inode->mode & S_IXGRP) inode->mode &= ~static_cast<mode_t>(S_ISGID);
    }
    return 0;
  }
  int Rename(const std::string& from, const std::string& to) override;
  int Unlink(const std::string& path) override;
  int Link(const std::string& from, const std::string& to) override;
  int MakeDirectory(const std::string& path, mode_t mode) override;
  int RemoveDirectory(const std::string& path) override;
  int PathStatus(const std::string& path, struct stat* status) override { return StatusOf(path, status, true); }
  int LinkStatus(const std::string& path, struct stat* status) override { return StatusOf(path, status, false); }
  int ListDirectory(const std::string& path, std::vector<std::string>& names) override;
  int Access(const std::string& path, int mode) override {
    const Lookup l = Look(path);
    if (l.error) return Fail(l.error);
    if (l.trailingSlash && Exists(l.path) && !DirectoryExists(l.path)) return Fail(ENOTDIR);
    if (const InodeRef* inode = Entry(l.path)) {
      if ((mode & X_OK) && !(*inode)->IsDirectory() && ((*inode)->mode & 0111) == 0) return Fail(EACCES);
      return 0;
    }
    if (OnDisk(l.path)) return ::access(l.path.c_str(), mode);
    return Fail(ENOENT);
  }
  int Lock(int fd, int operation) override;
  std::string CanonicalPath(const std::string& path) override {
    const Lookup l = Look(path);
    if (l.error || (l.trailingSlash && !DirectoryExists(l.path))) return "";
    if (Entry(l.path)) return l.path;
    if (!OnDisk(l.path)) return "";
    char* resolved = ::realpath(l.path.c_str(), nullptr);
    if (resolved == nullptr) return "";
    std::string text = resolved;
    std::free(resolved);
    return text;
  }
  long LockHolder(int fd) override {
    Handle* h = Find(fd);
    if (!h) return 0;
    if (h->diskFd >= 0) return TheDisk().LockHolder(h->diskFd);
    return h->inode->exclusiveLock >= 0 || !h->inode->sharedLocks.empty() ? ::getpid() : 0;
  }
  // The system cannot give a read lease on a file that any descriptor holds open for writing.
  bool HeldOpenForWriting(int fd) override {
    Handle* h = Find(fd);
    if (!h) return false;
    if (h->diskFd >= 0) return TheDisk().HeldOpenForWriting(h->diskFd);
    for (const auto& [other, handle] : handles_) {
      if (handle.inode == h->inode && handle.Writable()) return true;
    }
    return false;
  }
  // The file table's writers are this process's own descriptors.
  long WriterOf(int fd) override {
    Handle* h = Find(fd);
    if (!h) return 0;
    return h->diskFd >= 0 ? TheDisk().WriterOf(h->diskFd) : 0;
  }
  int ShareContent(int from, int to) override;
  int ListAttributes(const std::string& path, std::vector<std::string>& names) override {
    std::map<std::string, std::string> attributes;
    if (AttributesAt(path, attributes) != 0) return -1;
    names.clear();
    for (const auto& [name, value] : attributes) names.push_back(name);
    return 0;
  }
  int GetAttribute(const std::string& path, const std::string& name, std::string& value) override {
    std::map<std::string, std::string> attributes;
    if (AttributesAt(path, attributes) != 0) return -1;
    const auto found = attributes.find(name);
    if (found == attributes.end()) return Fail(ENODATA);
    value = found->second;
    return 0;
  }
  int SetAttribute(int fd, const std::string& name, const std::string& value) override {
    Inode* inode = WritableInode(fd, false);
    if (!inode) return -1;
    if (!inode->attributes) {
      inode->attributes.emplace();
      if (!inode->lower.empty() && DiskAttributes(inode->lower, *inode->attributes) != 0) inode->attributes->clear();
    }
    (*inode->attributes)[name] = value;
    return 0;
  }

 private:
  static int Fail(int error) {
    errno = error;
    return -1;
  }

  InodeRef NewInode(mode_t mode) {
    auto inode = std::make_shared<Inode>();
    inode->number = ++lastNumber_;
    inode->mode = mode;
    inode->owner = ::geteuid();
    inode->group = ::getegid();
    inode->modified = Now();
    return inode;
  }

  // The path made absolute, with "." and ".." and repeated slashes taken out.
  std::string Normalize(const std::string& path) const {
    std::string whole = path;
    if (whole.empty() || whole[0] != '/') {
      std::string base = "/";
      if (overDisk_) {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) != nullptr) base = cwd;
      }
      whole = base + "/" + whole;
    }
    std::vector<std::string> parts;
    for (size_t start = 0; start <= whole.size();) {
      size_t end = whole.find('/', start);
      if (end == std::string::npos) end = whole.size();
      const std::string part = whole.substr(start, end - start);
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      start = end + 1;
    }
    std::string normal;
    for (const std::string& part : parts) normal += "/" + part;
    return normal.empty() ? "/" : normal;
  }

  // The path looked up as the system looks it up: read up to its first NUL,
  // each name on the way no longer than NAME_MAX, each one followed by more
  // of the path a directory (".." taken back only from a directory), the
  // whole shorter than PATH_MAX.
  Lookup Look(const std::string& given) {
    Lookup l;
    const std::string path = given.substr(0, given.find('\0'));
    if (path.empty()) {
      l.error = ENOENT;
      return l;
    }
    if (path.size() >= PATH_MAX) {
      l.error = ENAMETOOLONG;
      return l;
    }
    std::string whole = path;
    if (whole[0] != '/') whole = WorkingDirectory() + "/" + whole;
    std::string current = "/";
    size_t start = 0;
    while (start < whole.size()) {
      size_t end = whole.find('/', start);
      if (end == std::string::npos) end = whole.size();
      const std::string_view part(whole.data() + start, end - start);
      start = end + 1;
      if (part.empty() || part == ".") continue;
      if (part.size() > NAME_MAX) {
        l.error = ENAMETOOLONG;
        return l;
      }
      if (part == "..") {
        current = Parent(current);
        continue;
      }
      if (current.size() > 1) current += '/';
      current += part;
      // A name followed by more of the path must be a directory.
      if (whole.find_first_not_of('/', end) != std::string::npos && !DirectoryExists(current)) {
        l.error = Exists(current) ? ENOTDIR : ENOENT;
        return l;
      }
    }
    l.path = std::move(current);
    l.trailingSlash =
        path.back() == '/' || path.ends_with("/.") || path.ends_with("/..") || path == "." || path == "..";
    return l;
  }
  std::string WorkingDirectory() const {
    if (!overDisk_) return "";
    char cwd[4096];
    return ::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string();
  }

  // The table's own entry at a normalized path, or nullptr.
  InodeRef* Entry(const std::string& p) {
    const auto found = entries_.find(p);
    return found == entries_.end() ? nullptr : &found->second;
  }
  // True when the disk's entry at the path shows through.
  // The extended attributes of a disk file.
  static int DiskAttributes(const std::string& path, std::map<std::string, std::string>& attributes) {
    std::vector<std::string> names;
    if (TheDisk().ListAttributes(path, names) != 0) return -1;
    for (const std::string& name : names) {
      std::string value;
      if (TheDisk().GetAttribute(path, name, value) == 0) attributes[name] = value;
    }
    return 0;
  }
  // The extended attributes of what stands at the path (a link followed).
  int AttributesAt(const std::string& path, std::map<std::string, std::string>& attributes) {
    const Lookup l = Look(path);
    if (l.error) return Fail(l.error);
    if (const InodeRef* inode = Entry(l.path)) {
      if ((*inode)->attributes) {
        attributes = *(*inode)->attributes;
        return 0;
      }
      return (*inode)->lower.empty() ? 0 : DiskAttributes((*inode)->lower, attributes);
    }
    if (OnDisk(l.path)) return DiskAttributes(l.path, attributes);
    return Fail(ENOENT);
  }

  bool OnDisk(const std::string& p) const {
    if (!overDisk_ || removed_.count(p)) return false;
    for (std::string up = p; up != "/";) {
      up = Parent(up);
      if (removed_.count(up)) return false;
    }
    struct stat status;
    return ::lstat(p.c_str(), &status) == 0;
  }
  bool Exists(const std::string& p) { return Entry(p) || OnDisk(p); }
  // The disk's regular file at the path taken into the table (its content
  // left where it lies), or nullptr when no such file shows through.
  InodeRef* TakeIn(const std::string& p) {
    if (InodeRef* inode = Entry(p)) return inode;
    struct stat status;
    if (!OnDisk(p) || ::lstat(p.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
    auto inode = std::make_shared<Inode>();
    inode->device = status.st_dev;
    inode->number = status.st_ino;
    inode->mode = status.st_mode;
    inode->owner = status.st_uid;
    inode->group = status.st_gid;
    inode->modified = status.st_mtim;
    inode->lower = p;
    return &(entries_[p] = inode);
  }
  bool DirectoryExists(const std::string& p) {
    if (InodeRef* inode = Entry(p)) return (*inode)->IsDirectory();
    struct stat status;
    return OnDisk(p) && ::stat(p.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
  }
  Handle* Find(int fd) {
    const auto found = handles_.find(fd);
    if (found != handles_.end()) return &found->second;
    errno = EBADF;
    return nullptr;
  }
  Inode* WritableInode(int fd, bool content) {
    Handle* h = Find(fd);
    if (!h) return nullptr;
    if (content && !h->Writable()) {
      errno = EBADF;
      return nullptr;
    }
    if (!h->inode) {
      errno = EROFS;  // a file of the disk that the table does not change
      return nullptr;
    }
    if (content && h->inode->IsDirectory()) {
      errno = EBADF;
      return nullptr;
    }
    if (content && !h->inode->CopyUp()) return nullptr;
    return h->inode.get();
  }
  int AddHandle(Handle handle) {
    const int fd = nextFd_++;
    handles_[fd] = std::move(handle);
    return fd;
  }
  int StatusOf(const std::string& path, struct stat* status, bool follow) {
    const Lookup l = Look(path);
    if (l.error) return Fail(l.error);
    const std::string& p = l.path;
    if (l.trailingSlash && Exists(p) && !DirectoryExists(p)) return Fail(ENOTDIR);
    if (InodeRef* inode = Entry(p)) {
      (*inode)->Describe(status);
      return 0;
    }
    if (!OnDisk(p)) return Fail(ENOENT);
    return follow || l.trailingSlash ? ::stat(p.c_str(), status) : ::lstat(p.c_str(), status);
  }

  bool HasEntriesUnder(const std::string& p) {
    const std::string prefix = p + "/";
    const auto it = entries_.lower_bound(prefix);
    if (it != entries_.end() && it->first.starts_with(prefix)) return true;
    std::vector<std::string> disk;
    return OnDisk(p) && TheDisk().ListDirectory(p, disk) == 0 &&
           std::any_of(disk.begin(), disk.end(),
                       [&](const std::string& name) { return !removed_.count(prefix + name); });
  }
  static void Unlock(Inode& inode, int fd) {
    if (inode.exclusiveLock == fd) inode.exclusiveLock = -1;
    inode.sharedLocks.erase(fd);
  }

  bool overDisk_;
  std::map<std::string, InodeRef> entries_;
  std::set<std::string> removed_;  // entries of the disk that the table has removed
  std::map<int, Handle> handles_;
  int nextFd_ = kFirstDescriptor;
  ino_t lastNumber_ = 0;
};

int MemoryFiles::Open(const std::string& path, int flags, mode_t mode) {
  const Lookup l = Look(path);
  if (l.error) return Fail(l.error);
  const std::string& p = l.path;
  const bool writing = (flags & O_ACCMODE) != O_RDONLY;
  const bool exclusive = (flags & O_CREAT) && (flags & O_EXCL);
  if (l.trailingSlash) {
    if (!Exists(p)) return Fail((flags & O_CREAT) ? EISDIR : ENOENT);
    if (!DirectoryExists(p)) return Fail(ENOTDIR);
  }
  Handle handle;
  handle.flags = flags;

  InodeRef* inode = Entry(p);
  if (!inode && OnDisk(p)) {
    struct stat status;
    ::lstat(p.c_str(), &status);
    if (exclusive) return Fail(EEXIST);
    if (S_ISLNK(status.st_mode) && (flags & O_NOFOLLOW)) return Fail(ELOOP);
    if (S_ISREG(status.st_mode) && writing) {
      inode = TakeIn(p);
    } else {
      // Read where it lies: a file the night only reads, a directory, a
      // FIFO or a device (opened without blocking), or what a link leads to.
      if (writing && S_ISDIR(status.st_mode)) return Fail(EISDIR);
      const int readFlags = (flags & ~(O_ACCMODE | O_CREAT | O_EXCL | O_TRUNC | O_APPEND)) | O_RDONLY;
      handle.diskFd = ::open(p.c_str(), readFlags | O_CLOEXEC | (S_ISREG(status.st_mode) ? 0 : O_NONBLOCK));
      if (handle.diskFd < 0) return -1;
      handle.flags = readFlags;
      return AddHandle(std::move(handle));
    }
  }
  if (inode) {
    if (exclusive) return Fail(EEXIST);
    if ((*inode)->IsDirectory()) {
      if (writing || (flags & O_CREAT)) return Fail(EISDIR);
    } else if (flags & O_DIRECTORY) {
      return Fail(ENOTDIR);
    }
    if (writing && (flags & O_TRUNC)) {
      (*inode)->lower.clear();
      (*inode)->data.clear();
      (*inode)->modified = Now();
    }
    handle.inode = *inode;
    return AddHandle(std::move(handle));
  }

  if (!(flags & O_CREAT)) return Fail(ENOENT);
  InodeRef created = NewInode(S_IFREG | (mode & 07777 & ~CreationMaskNow()));
  // A directory with its set-group-id bit gives its group to the files made in it.
  struct stat parent;
  if (StatusOf(Parent(p), &parent, true) == 0 && (parent.st_mode & S_ISGID)) created->group = parent.st_gid;
  entries_[p] = created;
  removed_.erase(p);
  handle.inode = created;
  return AddHandle(std::move(handle));
}

ssize_t MemoryFiles::ReadAt(int fd, void* buffer, size_t count, off_t offset) {
  Handle* h = Find(fd);
  if (!h) return -1;
  if (!h->Readable()) return Fail(EBADF);
  if (!h->inode) return ::pread(h->diskFd, buffer, count, offset);
  Inode& inode = *h->inode;
  if (inode.IsDirectory()) return Fail(EISDIR);
  if (offset < 0) return Fail(EINVAL);
  if (!inode.lower.empty()) return inode.LowerFd() < 0 ? -1 : ::pread(inode.lowerFd, buffer, count, offset);
  if (static_cast<size_t>(offset) >= inode.data.size()) return 0;
  const size_t n = std::min(count, inode.data.size() - static_cast<size_t>(offset));
  std::memcpy(buffer, inode.data.data() + offset, n);
  return static_cast<ssize_t>(n);
}

ssize_t MemoryFiles::WriteAt(int fd, const void* buffer, size_t count, off_t offset) {
  Inode* inode = WritableInode(fd, true);
  if (!inode) return -1;
  if (offset < 0) return Fail(EINVAL);
  if (count == 0) return 0;  // nothing written, nothing changed, the size included
  // A file opened for appending is written at its end, whatever the offset.
  if (handles_[fd].flags & O_APPEND) offset = static_cast<off_t>(inode->data.size());
  const size_t end = static_cast<size_t>(offset) + count;
  if (inode->data.size() < end) inode->data.resize(end, '\0');
  std::memcpy(inode->data.data() + offset, buffer, count);
  inode->modified = Now();
  return static_cast<ssize_t>(count);
}

int MemoryFiles::Truncate(int fd, off_t length) {
  Handle* h = Find(fd);
  if (!h) return -1;
  if (!h->Writable() || (h->inode && h->inode->IsDirectory())) return Fail(EINVAL);
  Inode* inode = WritableInode(fd, true);
  if (!inode) return -1;
  if (length < 0) return Fail(EINVAL);
  inode->data.resize(static_cast<size_t>(length), '\0');
  inode->modified = Now();
  return 0;
}

int MemoryFiles::Rename(const std::string& from, const std::string& to) {
  const Lookup lf = Look(from);
  if (lf.error) return Fail(lf.error);
  const Lookup lt = Look(to);
  if (lt.error) return Fail(lt.error);
  const std::string& f = lf.path;
  const std::string& t = lt.path;
  InodeRef* found = TakeIn(f);
  if (!found)
    return Fail(Exists(f) ? (DirectoryExists(f) || !(lf.trailingSlash || lt.trailingSlash) ? EROFS : ENOTDIR) : ENOENT);
  const InodeRef source = *found;
  const bool directory = source->IsDirectory();
  if (!directory && (lf.trailingSlash || lt.trailingSlash)) return Fail(ENOTDIR);
  if (f == t) return 0;
  if (directory && (t.starts_with(f + "/") || f == "/")) return Fail(EINVAL);  // into itself
  if (InodeRef* target = TakeIn(t)) {
    if (*target == source) return 0;  // two names of one file: nothing to do
    if ((*target)->IsDirectory() != directory) return Fail(directory ? ENOTDIR : EISDIR);
    if (directory && HasEntriesUnder(t)) return Fail(ENOTEMPTY);
  } else if (OnDisk(t)) {
    struct stat status;
    if (::lstat(t.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return Fail(directory ? ENOTEMPTY : EISDIR);
    if (directory) return Fail(ENOTDIR);
    removed_.insert(t);  // whatever the disk has there (a link, a FIFO) is replaced
  }
  entries_.erase(f);
  if (overDisk_) removed_.insert(f);
  entries_[t] = source;
  removed_.erase(t);
  if (directory) {
    // What the directory holds goes with it.
    const std::string prefix = f + "/";
    std::vector<std::pair<std::string, InodeRef>> moved;
    for (auto it = entries_.lower_bound(prefix); it != entries_.end() && it->first.starts_with(prefix);) {
      moved.emplace_back(t + "/" + it->first.substr(prefix.size()), it->second);
      it = entries_.erase(it);
    }
    for (auto& [path, inode] : moved) entries_[path] = std::move(inode);
  }
  return 0;
}

int MemoryFiles::Unlink(const std::string& path) {
  const Lookup l = Look(path);
  if (l.error) return Fail(l.error);
  const std::string& p = l.path;
  if (l.trailingSlash && Exists(p)) return Fail(DirectoryExists(p) ? EISDIR : ENOTDIR);
  if (InodeRef* inode = Entry(p)) {
    if ((*inode)->IsDirectory()) return Fail(EISDIR);
    entries_.erase(p);
    if (overDisk_) removed_.insert(p);
    return 0;
  }
  if (!OnDisk(p)) return Fail(ENOENT);
  struct stat status;
  if (::lstat(p.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return Fail(EISDIR);
  removed_.insert(p);
  return 0;
}

// Both names then stand for one file of the table, as two links of the disk do.
int MemoryFiles::Link(const std::string& from, const std::string& to) {
  const Lookup lf = Look(from);
  if (lf.error) return Fail(lf.error);
  const Lookup lt = Look(to);
  if (lt.error) return Fail(lt.error);
  if (!Exists(lf.path)) return Fail(ENOENT);
  if (DirectoryExists(lf.path)) return Fail(EPERM);
  if (Exists(lt.path)) return Fail(EEXIST);
  if (!DirectoryExists(Parent(lt.path))) return Fail(ENOENT);
  InodeRef* source = TakeIn(lf.path);
  if (!source) return Fail(EPERM);  // a link or a special file of the disk: not taken in
  const InodeRef inode = *source;
  entries_[lt.path] = inode;
  removed_.erase(lt.path);
  return 0;
}

int MemoryFiles::MakeDirectory(const std::string& path, mode_t mode) {
  const Lookup l = Look(path);
  if (l.error) return Fail(l.error);
  if (Exists(l.path)) return Fail(EEXIST);
  if (!DirectoryExists(Parent(l.path))) return Fail(ENOENT);
  entries_[l.path] = NewInode(S_IFDIR | (mode & 07777 & ~CreationMaskNow()));
  removed_.erase(l.path);
  return 0;
}

int MemoryFiles::RemoveDirectory(const std::string& path) {
  const Lookup l = Look(path);
  if (l.error) return Fail(l.error);
  if (!Exists(l.path)) return Fail(ENOENT);
  if (!DirectoryExists(l.path)) return Fail(ENOTDIR);
  if (HasEntriesUnder(l.path)) return Fail(ENOTEMPTY);
  entries_.erase(l.path);
  if (overDisk_) removed_.insert(l.path);
  return 0;
}

int MemoryFiles::ListDirectory(const std::string& path, std::vector<std::string>& names) {
  const Lookup l = Look(path);
  if (l.error) return Fail(l.error);
  const std::string& p = l.path;
  if (!DirectoryExists(p)) return Fail(Exists(p) ? ENOTDIR : ENOENT);
  std::set<std::string> seen;
  const std::string prefix = p == "/" ? "/" : p + "/";
  for (auto it = entries_.lower_bound(prefix); it != entries_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
       ++it) {
    const std::string name = it->first.substr(prefix.size());
    if (!name.empty() && name.find('/') == std::string::npos) seen.insert(name);
  }
  if (OnDisk(p)) {
    std::vector<std::string> disk;
    TheDisk().ListDirectory(p, disk);
    for (const std::string& name : disk) {
      if (!removed_.count(prefix + name)) seen.insert(name);
    }
  }
  names.insert(names.end(), seen.begin(), seen.end());
  return 0;
}

// flock between the descriptors of the table: one exclusive holder or any
// number sharing. A lock that would have to wait is refused as if LOCK_NB
// were given: in one process, nothing would ever release it.
int MemoryFiles::Lock(int fd, int operation) {
  Handle* h = Find(fd);
  if (!h) return -1;
  if (h->diskFd >= 0) return ::flock(h->diskFd, operation);
  Inode& inode = *h->inode;
  switch (operation & ~LOCK_NB) {
    case LOCK_UN:
      Unlock(inode, fd);
      return 0;
    case LOCK_SH:
      if (inode.exclusiveLock >= 0 && inode.exclusiveLock != fd) return Fail(EWOULDBLOCK);
      Unlock(inode, fd);
      inode.sharedLocks.insert(fd);
      return 0;
    case LOCK_EX:
      if ((inode.exclusiveLock >= 0 && inode.exclusiveLock != fd) ||
          std::any_of(inode.sharedLocks.begin(), inode.sharedLocks.end(), [fd](int other) { return other != fd; })) {
        return Fail(EWOULDBLOCK);
      }
      Unlock(inode, fd);
      inode.exclusiveLock = fd;
      return 0;
    default:
      return Fail(EINVAL);
  }
}

int MemoryFiles::ShareContent(int from, int to) {
  Handle* source = Find(from);
  if (!source) return -1;
  Inode* target = WritableInode(to, false);
  if (!target) return -1;
  // A regular file of the disk, or one of the table whose content still lies
  // there: the copy keeps a descriptor of that very file (not its name, which
  // another file may take meanwhile) and reads through it.
  int lowerFd = -1;
  std::string lower;
  if (!source->inode) {
    struct stat status;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", source->diskFd);
    if (::fstat(source->diskFd, &status) != 0 || !S_ISREG(status.st_mode)) return Fail(EOPNOTSUPP);
    char* resolved = ::realpath(link, nullptr);
    if (resolved == nullptr) return Fail(EOPNOTSUPP);
    lower = resolved;
    std::free(resolved);
    lowerFd = ::fcntl(source->diskFd, F_DUPFD_CLOEXEC, 0);
  } else if (!source->inode->lower.empty()) {
    lower = source->inode->lower;
    const int fd = source->inode->LowerFd();
    lowerFd = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  }
  if (!lower.empty() && lowerFd < 0) return Fail(EOPNOTSUPP);
  if (target->lowerFd >= 0) ::close(target->lowerFd);
  target->lowerFd = lowerFd;
  target->lower = lower;
  target->data = lower.empty() ? source->inode->data : std::string();
  target->modified = Now();
  return 0;
}

}  // namespace

std::unique_ptr<FileSystem> MakeMemoryFileSystem(bool overDisk) { return std::make_unique<MemoryFiles>(overDisk); }

void MakeMemoryDirectory(FileSystem& files, const std::string& path) {
  static_cast<MemoryFiles&>(files).MakeDirectory(path);
}

}  // namespace mrak
