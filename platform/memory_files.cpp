// A file table in memory behind the system-call layer: regular files and
// directories by their whole paths, with descriptors, positions, modes,
// owners and times, and the same results and error numbers as the disk for
// every call the programs make. Over the disk it is an overlay: an entry it
// does not hold (and has not removed) is the disk's, read where it lies; a
// regular file of the disk is copied into memory only when it is changed, so
// that a look at a night costs the memory of what the night writes.
#include <fcntl.h>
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
#include <set>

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

  ~Inode() {
    if (lowerFd >= 0) ::close(lowerFd);
  }
  bool IsDirectory() const { return S_ISDIR(mode); }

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
    inode->mode = (inode->mode & S_IFMT) | (mode & 07777);
    return 0;
  }
  int SetOwner(int fd, uid_t owner, gid_t group) override {
    Inode* inode = WritableInode(fd, false);
    if (!inode) return -1;
    if (owner != static_cast<uid_t>(-1)) inode->owner = owner;
    if (group != static_cast<gid_t>(-1)) inode->group = group;
    return 0;
  }
  int Rename(const std::string& from, const std::string& to) override;
  int Unlink(const std::string& path) override;
  int PathStatus(const std::string& path, struct stat* status) override { return StatusOf(path, status, true); }
  int LinkStatus(const std::string& path, struct stat* status) override { return StatusOf(path, status, false); }
  int ListDirectory(const std::string& path, std::vector<std::string>& names) override;
  int Access(const std::string& path, int mode) override {
    const std::string p = Normalize(path);
    if (const InodeRef* inode = Entry(p)) {
      if ((mode & X_OK) && !(*inode)->IsDirectory() && ((*inode)->mode & 0111) == 0) return Fail(EACCES);
      return 0;
    }
    if (OnDisk(p)) return ::access(p.c_str(), mode);
    return Fail(ENOENT);
  }
  int Lock(int fd, int operation) override {
    Handle* h = Find(fd);
    if (!h) return -1;
    return h->diskFd >= 0 ? ::flock(h->diskFd, operation) : 0;
  }
  std::string CanonicalPath(const std::string& path) override {
    const std::string p = Normalize(path);
    if (Entry(p)) return p;
    if (!OnDisk(p)) return "";
    char* resolved = ::realpath(p.c_str(), nullptr);
    if (resolved == nullptr) return "";
    std::string text = resolved;
    std::free(resolved);
    return text;
  }
  long LockHolder(int fd) override {
    Handle* h = Find(fd);
    return h && h->diskFd >= 0 ? TheDisk().LockHolder(h->diskFd) : 0;
  }
  bool HeldOpenForWriting(int fd) override {
    Handle* h = Find(fd);
    return h && h->diskFd >= 0 && TheDisk().HeldOpenForWriting(h->diskFd);
  }
  int ShareContent(int from, int to) override;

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

  // The table's own entry at a normalized path, or nullptr.
  InodeRef* Entry(const std::string& p) {
    const auto found = entries_.find(p);
    return found == entries_.end() ? nullptr : &found->second;
  }
  // True when the disk's entry at the path shows through.
  bool OnDisk(const std::string& p) const {
    if (!overDisk_ || removed_.count(p)) return false;
    for (std::string up = p; up != "/";) {
      up = Parent(up);
      if (removed_.count(up)) return false;
    }
    struct stat status;
    return ::lstat(p.c_str(), &status) == 0;
  }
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
  // Why a file cannot be made at the path: 0 when its directory exists.
  int ParentProblem(const std::string& p) {
    const std::string parent = Parent(p);
    if (DirectoryExists(parent)) return 0;
    if (Entry(parent) || OnDisk(parent)) return ENOTDIR;
    return ENOENT;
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
    if (!h->inode) {
      errno = EROFS;  // a file of the disk that the table does not change
      return nullptr;
    }
    if (content && (!h->Writable() || h->inode->IsDirectory())) {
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
    const std::string p = Normalize(path);
    if (InodeRef* inode = Entry(p)) {
      (*inode)->Describe(status);
      return 0;
    }
    if (!OnDisk(p)) return Fail(ENOENT);
    return follow ? ::stat(p.c_str(), status) : ::lstat(p.c_str(), status);
  }

  bool overDisk_;
  std::map<std::string, InodeRef> entries_;
  std::set<std::string> removed_;  // entries of the disk that the table has removed
  std::map<int, Handle> handles_;
  int nextFd_ = kFirstDescriptor;
  ino_t lastNumber_ = 0;
};

int MemoryFiles::Open(const std::string& path, int flags, mode_t mode) {
  const std::string p = Normalize(path);
  const bool writing = (flags & O_ACCMODE) != O_RDONLY;
  const bool exclusive = (flags & O_CREAT) && (flags & O_EXCL);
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
      if (writing) return Fail(EISDIR);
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
  if (const int problem = ParentProblem(p)) return Fail(problem);
  InodeRef created = NewInode(S_IFREG | (mode & 07777 & ~CreationMaskNow()));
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
  if (!inode.lower.empty()) return inode.LowerFd() < 0 ? -1 : ::pread(inode.lowerFd, buffer, count, offset);
  if (offset < 0) return Fail(EINVAL);
  if (static_cast<size_t>(offset) >= inode.data.size()) return 0;
  const size_t n = std::min(count, inode.data.size() - static_cast<size_t>(offset));
  std::memcpy(buffer, inode.data.data() + offset, n);
  return static_cast<ssize_t>(n);
}

ssize_t MemoryFiles::WriteAt(int fd, const void* buffer, size_t count, off_t offset) {
  Inode* inode = WritableInode(fd, true);
  if (!inode) return -1;
  if (offset < 0) return Fail(EINVAL);
  const size_t end = static_cast<size_t>(offset) + count;
  if (inode->data.size() < end) inode->data.resize(end, '\0');
  std::memcpy(inode->data.data() + offset, buffer, count);
  inode->modified = Now();
  return static_cast<ssize_t>(count);
}

int MemoryFiles::Truncate(int fd, off_t length) {
  Inode* inode = WritableInode(fd, true);
  if (!inode) return -1;
  if (length < 0) return Fail(EINVAL);
  inode->data.resize(static_cast<size_t>(length), '\0');
  inode->modified = Now();
  return 0;
}

int MemoryFiles::Rename(const std::string& from, const std::string& to) {
  const std::string f = Normalize(from);
  const std::string t = Normalize(to);
  InodeRef* source = TakeIn(f);
  if (!source) return Fail(Entry(f) || OnDisk(f) ? EROFS : ENOENT);
  if (const int problem = ParentProblem(t)) return Fail(problem);
  if (InodeRef* target = TakeIn(t)) {
    if (*target == *source) return 0;  // two names of one file: nothing to do
    if ((*target)->IsDirectory()) return Fail(EISDIR);
  } else if (OnDisk(t)) {
    removed_.insert(t);  // whatever the disk has there (a link, a FIFO) is replaced
  }
  InodeRef moved = *source;
  entries_.erase(f);
  if (overDisk_) removed_.insert(f);
  entries_[t] = std::move(moved);
  removed_.erase(t);
  return 0;
}

int MemoryFiles::Unlink(const std::string& path) {
  const std::string p = Normalize(path);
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

int MemoryFiles::ListDirectory(const std::string& path, std::vector<std::string>& names) {
  const std::string p = Normalize(path);
  if (!DirectoryExists(p)) return Fail(Entry(p) || OnDisk(p) ? ENOTDIR : ENOENT);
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

int MemoryFiles::ShareContent(int from, int to) {
  Handle* source = Find(from);
  if (!source) return -1;
  Inode* target = WritableInode(to, false);
  if (!target) return -1;
  if (!source->inode) {
    // A regular file of the disk: the copy's content stays where it lies.
    struct stat status;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", source->diskFd);
    if (::fstat(source->diskFd, &status) != 0 || !S_ISREG(status.st_mode)) return Fail(EOPNOTSUPP);
    char* resolved = ::realpath(link, nullptr);
    if (resolved == nullptr) return Fail(EOPNOTSUPP);
    target->data.clear();
    target->lower = resolved;
    std::free(resolved);
  } else {
    target->data = source->inode->data;
    target->lower = source->inode->lower;
  }
  if (target->lowerFd >= 0) ::close(target->lowerFd);
  target->lowerFd = -1;
  target->modified = Now();
  return 0;
}

}  // namespace

std::unique_ptr<FileSystem> MakeMemoryFileSystem(bool overDisk) { return std::make_unique<MemoryFiles>(overDisk); }

void MakeMemoryDirectory(FileSystem& files, const std::string& path) {
  static_cast<MemoryFiles&>(files).MakeDirectory(path);
}

}  // namespace mrak
