// Files on numbered channels: the channel table, the file directory and the
// text forms of the game's files (field lines, printed lines, plain lines).
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "platform/failure.h"
#include "platform/file_calls.h"
#include "platform/values.h"

namespace mrak {

namespace {

constexpr int kZoneWidth = 14;
constexpr char kCR = 13;
constexpr char kLF = 10;
constexpr char kQuote = '"';

// One open file. The buffer holds either bytes read from the file (`dirty`
// false) or bytes not yet written (`dirty` true); buffer[0] lies at file offset
// `start`, and the next byte is read or written at start + cursor. While
// writing, cursor equals length.
struct Channel {
  int fd = -1;
  FileMode mode = FileMode::Input;
  std::string name;  // as the caller gave it, for messages
  std::unique_ptr<char[]> buffer;
  long long start = 0;
  size_t length = 0;
  size_t cursor = 0;
  bool dirty = false;
  long long size = 0;  // the file's size as of the last write to it
  int column = 1;      // of the printed line being written
};

std::string gFileDirectory = ".";
std::array<std::unique_ptr<Channel>, kMaxChannel + 1> gChannels;

std::string Reason(int error) {
  if (error == ENOENT) return "File not found";
  return std::strerror(error);
}

[[noreturn]] void Fail(const std::string& name, int error) { throw FileFailure(name, Reason(error), error); }

std::string ChannelLabel(int channel) { return "channel " + std::to_string(channel); }

Channel& OpenChannel(int channel) {
  if (channel < 1 || channel > kMaxChannel || !gChannels[channel]) {
    throw FileFailure(ChannelLabel(channel), "Channel not open");
  }
  return *gChannels[channel];
}

bool Readable(const Channel& c) { return c.mode == FileMode::Input || c.mode == FileMode::Binary; }
bool Writable(const Channel& c) { return c.mode != FileMode::Input; }

Channel& ReadingChannel(int channel) {
  Channel& c = OpenChannel(channel);
  if (!Readable(c)) throw FileFailure(c.name, "Bad file mode");
  return c;
}

Channel& WritingChannel(int channel) {
  Channel& c = OpenChannel(channel);
  if (!Writable(c)) throw FileFailure(c.name, "Bad file mode");
  return c;
}

// A name the file services can take: not empty, no NUL, not a directory link.
void CheckName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) {
    throw FileFailure(name, "Bad file name");
  }
}

// Writes the pending bytes. On a failure they are dropped (the run ends anyway)
// so that closing the channel does not write them again.
void Flush(Channel& c) {
  if (!c.dirty) return;
  size_t done = 0;
  int error = 0;
  while (done < c.length) {
    ssize_t n = GuardedPwrite(c.fd, c.buffer.get() + done, c.length - done, c.start + static_cast<long long>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (n == 0) {
      error = ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  c.start += static_cast<long long>(done);
  c.size = std::max(c.size, c.start);
  c.length = 0;
  c.cursor = 0;
  c.dirty = false;
  if (error != 0) Fail(c.name, error);
}

// Loads the bytes from the current position on; false at the end of the file.
[[gnu::noinline]] bool Refill(Channel& c) {
  Flush(c);
  c.start += static_cast<long long>(c.cursor);
  c.length = 0;
  c.cursor = 0;
  ssize_t n;
  do {
    n = GuardedPread(c.fd, c.buffer.get(), kChannelBufferSize, c.start);
  } while (n < 0 && errno == EINTR);
  if (n < 0) Fail(c.name, errno);
  c.length = static_cast<size_t>(n);
  c.size = std::max(c.size, c.start + n);
  return n > 0;
}

// The next byte without taking it, or -1 at the end of the file.
// Called for nearly every byte read: the refill stays out of line.
inline int Peek(Channel& c) {
  if (c.dirty || c.cursor == c.length) [[unlikely]] {
    if (!Refill(c)) return -1;
  }
  return static_cast<unsigned char>(c.buffer[c.cursor]);
}

void Skip(Channel& c) { ++c.cursor; }

// Consumes a line end whose first byte has just been taken: CR LF counts once.
void FinishLineEnd(Channel& c, int first) {
  if (first == kCR && Peek(c) == kLF) Skip(c);
}

bool IsLineEnd(int b) { return b == kCR || b == kLF; }

void Write(Channel& c, const char* data, size_t count) {
  if (!c.dirty) {
    c.start += static_cast<long long>(c.cursor);
    c.length = 0;
    c.cursor = 0;
    c.dirty = true;
  }
  while (count > 0) {
    size_t n = std::min(count, kChannelBufferSize - c.length);
    std::memcpy(c.buffer.get() + c.length, data, n);
    c.length += n;
    c.cursor = c.length;
    data += n;
    count -= n;
    if (c.length == kChannelBufferSize) {
      Flush(c);
      c.dirty = count > 0;
    }
  }
}

void Write(Channel& c, const std::string& text) { Write(c, text.data(), text.size()); }

long long LogicalSize(const Channel& c) {
  return c.dirty ? std::max(c.size, c.start + static_cast<long long>(c.length)) : c.size;
}

// Reads the file directory's entries, "." and ".." left out, giving each
// name to `take`; false when the directory cannot be read.
template <typename Take>
bool ReadDirectoryEntries(Take take) {
  DIR* dir = ::opendir(gFileDirectory.c_str());
  if (dir == nullptr) return false;
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) take(name);
  }
  ::closedir(dir);
  return true;
}

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Names compared and hashed without regard to ASCII case.
struct CaseBlindHash {
  std::size_t operator()(const std::string& name) const {
    std::size_t hash = 14695981039346656037ULL;  // FNV-1a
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
// run's own creations, renames and deletions (NoteFile...).
struct DirectoryListing {
  bool kept = false;
  bool loaded = false;
  std::unordered_multiset<std::string, CaseBlindHash, CaseBlindEqual> names;
};
DirectoryListing gListing;

void AddToListing(const std::string& name) {
  const auto [first, last] = gListing.names.equal_range(name);
  if (std::find(first, last, name) == last) gListing.names.insert(name);
}

void RemoveFromListing(const std::string& name) {
  const auto [first, last] = gListing.names.equal_range(name);
  const auto found = std::find(first, last, name);
  if (found != last) gListing.names.erase(found);
}

// The listing, read from the directory when it is not yet.
DirectoryListing& LoadedListing() {
  if (!gListing.loaded) {
    gListing.names.clear();
    // A directory that cannot be read now is tried again at the next lookup.
    gListing.loaded = ReadDirectoryEntries([](const char* name) { gListing.names.emplace(name); });
  }
  return gListing;
}

// The entry name of a path in the file directory as ResolveFileName forms it
// (directory, '/', name), or "" for any other path.
std::string EntryNameOf(const std::string& path) {
  const std::size_t prefix = gFileDirectory.size();
  if (path.size() <= prefix + 1 || path.compare(0, prefix, gFileDirectory) != 0 || path[prefix] != '/') return "";
  if (path.find('/', prefix + 1) != std::string::npos) return "";
  std::string name = path.substr(prefix + 1);
  return name == "." || name == ".." ? "" : name;
}

std::vector<std::string> DirectoryEntries() {
  if (gListing.kept) {
    const DirectoryListing& listing = LoadedListing();
    return std::vector<std::string>(listing.names.begin(), listing.names.end());
  }
  std::vector<std::string> names;
  ReadDirectoryEntries([&names](const char* name) { names.emplace_back(name); });
  return names;
}

constexpr char kLinkReason[] = "a symbolic link, which the run does not write through";

// A name holding a '/' is a path of the caller's own, not a name of the game directory.
bool IsPath(const std::string& name) { return name.find('/') != std::string::npos; }

bool PathExists(const std::string& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string KindText(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a plain file";
}

// Opens a file the run reads or appends to where it stands, or creates it
// when nothing does. A new file is created exclusively and never through a
// link; an existing one is opened without following a link.
int OpenOrCreate(const std::string& path, int flags) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = GuardedOpen(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = GuardedOpen(path, flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || errno != EEXIST) return fd;
    // Something appeared at the name between the two opens: look again.
  }
  return -1;
}

// The open each mode asks of the system. Inputs are opened without blocking,
// so that a FIFO or a device at the name never holds the run up (OpenFile
// then refuses what is not a regular file), and may be reached through a
// link; whatever the run writes it writes to a file of the game directory
// itself, never through a link.
int OpenForMode(const std::string& name, const std::string& path, FileMode mode) {
  if (IsPath(name)) {
    // A path named by the caller is opened as it stands.
    switch (mode) {
      case FileMode::Input: return GuardedOpen(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      case FileMode::Output: return CreateAfresh(name);
      case FileMode::Append:
      case FileMode::Binary: return GuardedOpen(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    }
  }
  switch (mode) {
    case FileMode::Input:
      return GuardedOpen(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    case FileMode::Output:
      return CreateAfresh(name);
    case FileMode::Append:
      return OpenOrCreate(path, O_RDWR);
    case FileMode::Binary: {
      const int fd = OpenOrCreate(path, O_RDWR);
      if (fd >= 0 || (errno != ELOOP && errno != EACCES && errno != EPERM && errno != EROFS)) return fd;
      // A question database the maintenance account may only read (or one on
      // a read-only disk, or one the sysop keeps elsewhere behind a link) is
      // still read; only a write to it fails.
      return GuardedOpen(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
  }
  return -1;
}

}  // namespace

int CreateAfresh(const std::string& name) {
  const std::string path = ResolveFileName(name);
  if (IsPath(name)) return GuardedOpen(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (GuardedUnlink(path) != 0 && errno != ENOENT) return -1;
    const int fd = GuardedOpen(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

void SetFileDirectory(const std::string& directory) {
  gFileDirectory = directory.empty() ? "." : directory;
  gListing.loaded = false;
  gListing.names.clear();
}

void KeepFileDirectoryListing(bool keep) {
  gListing.kept = keep;
  gListing.loaded = false;
  gListing.names.clear();
}

void NoteFileCreated(const std::string& path) {
  if (!gListing.loaded) return;
  const std::string name = EntryNameOf(path);
  if (!name.empty()) AddToListing(name);
}

void NoteFileRemoved(const std::string& path) {
  if (!gListing.loaded) return;
  const std::string name = EntryNameOf(path);
  if (!name.empty()) RemoveFromListing(name);
}

void NoteFileRenamed(const std::string& from, const std::string& to) {
  // A rename between two names of one file (the same spelling, or two links
  // to it) leaves both where they are.
  if (!gListing.loaded || from == to || PathExists(from)) return;
  NoteFileRemoved(from);
  NoteFileCreated(to);
}

const std::string& FileDirectory() { return gFileDirectory; }

std::vector<std::string> FileDirectoryEntries() { return DirectoryEntries(); }

std::string ResolveFileName(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    return name.front() == '/' ? name : gFileDirectory + "/" + name;
  }
  std::string found;
  const auto consider = [&found, &name](const std::string& entry) {
    if (CaseBlindEqual()(entry, name) && (found.empty() || entry < found)) found = entry;
  };
  if (gListing.kept) {
    const auto [first, last] = LoadedListing().names.equal_range(name);
    std::for_each(first, last, consider);
  } else {
    ReadDirectoryEntries([&consider](const char* entry) { consider(entry); });
  }
  return gFileDirectory + "/" + (found.empty() ? ToUpperAscii(name) : found);
}

void OpenFile(const std::string& name, FileMode mode, int channel) {
  if (channel < 1 || channel > kMaxChannel) {
    throw FileFailure(name, "Bad channel number " + std::to_string(channel));
  }
  if (gChannels[channel]) throw FileFailure(name, ChannelLabel(channel) + " already open");
  CheckName(name);

  const std::string path = ResolveFileName(name);
  const int fd = OpenForMode(name, path, mode);
  if (fd < 0) {
    const int error = errno;
    if (error == ELOOP) throw FileFailure(name, kLinkReason, error);
    // A file the run cannot create says what is wrong: the game directory.
    if (mode != FileMode::Input && (error == EACCES || error == EROFS) && !PathExists(path)) {
      throw FileFailure(name, Reason(error) + " (nothing can be created in " + DirectoryOf(path) + ")", error);
    }
    Fail(name, error);
  }
  struct stat status;
  if (GuardedFstat(fd, &status) != 0) {
    const int error = errno;
    GuardedClose(fd);
    Fail(name, error);
  }
  if (S_ISDIR(status.st_mode) || (!S_ISREG(status.st_mode) && !IsPath(name))) {
    GuardedClose(fd);
    if (S_ISDIR(status.st_mode)) Fail(name, EISDIR);
    throw FileFailure(name, "not a regular file (" + KindText(status.st_mode) + ")");
  }

  auto c = std::make_unique<Channel>();
  c->fd = fd;
  c->mode = mode;
  c->name = name;
  c->buffer = std::make_unique_for_overwrite<char[]>(kChannelBufferSize);
  c->size = S_ISREG(status.st_mode) ? status.st_size : 0;
  if (mode == FileMode::Append) c->start = c->size;
  gChannels[channel] = std::move(c);
}

std::optional<FileIdentity> IdentifyFile(const std::string& name) {
  CheckName(name);
  struct stat status;
  if (::stat(ResolveFileName(name).c_str(), &status) != 0) return std::nullopt;
  return FileIdentity{static_cast<unsigned long long>(status.st_dev), static_cast<unsigned long long>(status.st_ino),
                      static_cast<long long>(status.st_size),
                      static_cast<long long>(status.st_mtim.tv_sec) * 1'000'000'000LL + status.st_mtim.tv_nsec};
}

FileEntry FileEntryKind(const std::string& name) {
  CheckName(name);
  const std::string path = ResolveFileName(name);
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) return {EntryKind::Missing, ""};
  if (S_ISLNK(status.st_mode) && ::stat(path.c_str(), &status) != 0) {
    return {EntryKind::Other, "a link that leads nowhere"};
  }
  if (S_ISREG(status.st_mode)) return {EntryKind::File, ""};
  return {EntryKind::Other, KindText(status.st_mode)};
}

void CloseFile(int channel) {
  if (channel < 1 || channel > kMaxChannel || !gChannels[channel]) return;
  std::unique_ptr<Channel> c = std::move(gChannels[channel]);
  int error = 0;
  try {
    Flush(*c);
  } catch (const FileFailure&) {
    GuardedClose(c->fd);
    throw;
  }
  if (GuardedClose(c->fd) != 0) error = errno;
  if (error != 0) Fail(c->name, error);
}

void CloseAllFiles() {
  // Every channel is closed even when one of them fails; the first failure is reported.
  std::unique_ptr<FileFailure> first;
  for (int channel = 1; channel <= kMaxChannel; ++channel) {
    try {
      CloseFile(channel);
    } catch (const FileFailure& failure) {
      if (!first) first = std::make_unique<FileFailure>(failure);
    }
  }
  if (first) throw *first;
}

void CloseFileQuietly(int channel) noexcept {
  try {
    CloseFile(channel);
  } catch (...) {
  }
}

void CloseAllFilesQuietly() noexcept {
  try {
    CloseAllFiles();
  } catch (...) {
  }
}

namespace {

// Takes the bytes from the position up to the first one for which `stops`
// holds, appending them to `text` unless it is null; gives that byte, not
// taken, or -1 at the end of the file. Scans the buffer a piece at a time.
template <typename Stops>
int TakeUntil(Channel& c, std::string* text, Stops stops) {
  for (;;) {
    if (Peek(c) < 0) return -1;
    const char* begin = c.buffer.get() + c.cursor;
    const char* end = c.buffer.get() + c.length;
    const char* stop = begin;
    while (stop != end && !stops(static_cast<unsigned char>(*stop))) ++stop;
    if (text) text->append(begin, stop);
    c.cursor += static_cast<size_t>(stop - begin);
    if (stop != end) return static_cast<unsigned char>(*stop);
  }
}

bool EndsField(int b) { return b == ',' || IsLineEnd(b); }

// Takes the byte that ended a field or a line (none at the end of the file),
// with the LF of a CR LF.
void TakeEnd(Channel& c, int b) {
  if (b < 0) return;
  Skip(c);
  FinishLineEnd(c, b);
}

}  // namespace

std::string ReadField(int channel) {
  Channel& c = ReadingChannel(channel);
  if (Peek(c) < 0) throw FileFailure(c.name, "Input past end of file");
  while (Peek(c) == ' ') Skip(c);

  std::string field;
  int b;
  if (Peek(c) == kQuote) {
    Skip(c);
    b = TakeUntil(c, &field, [](int x) { return x == kQuote; });
    // Whatever stands between the closing quote and the comma or line end is dropped.
    if (b >= 0) {
      Skip(c);
      b = TakeUntil(c, nullptr, EndsField);
    }
  } else {
    b = TakeUntil(c, &field, EndsField);
  }
  TakeEnd(c, b);
  return field;
}

std::string ReadLine(int channel) {
  Channel& c = ReadingChannel(channel);
  if (Peek(c) < 0) throw FileFailure(c.name, "Input past end of file");
  std::string line;
  TakeEnd(c, TakeUntil(c, &line, IsLineEnd));
  return line;
}

bool AtEnd(int channel) {
  Channel& c = OpenChannel(channel);
  if (!Readable(c)) return c.start + static_cast<long long>(c.cursor) >= LogicalSize(c);
  return Peek(c) < 0;
}

void WriteFields(int channel, const std::vector<std::string>& texts) {
  Channel& c = WritingChannel(channel);
  c.column = 1;
  if (texts.empty()) {
    Write(c, "\r\n", 2);
    return;
  }
  // Each text followed by what stands between it and the next: "a","b",...,"z" CR LF.
  Write(c, "\"", 1);
  for (size_t i = 0; i < texts.size(); ++i) {
    Write(c, texts[i]);
    Write(c, i + 1 < texts.size() ? "\",\"" : "\"\r\n", 3);
  }
}

void PrintToFile(int channel, const std::vector<PrintItem>& items, bool lineEnd) {
  Channel& c = WritingChannel(channel);
  std::string line;
  for (size_t i = 0; i < items.size(); ++i) {
    line += items[i].text;
    c.column += static_cast<int>(items[i].text.size());
    if (items[i].after == Joiner::Zone) {
      // The first zone start beyond the current column: at least one blank.
      int next = ((c.column - 1) / kZoneWidth + 1) * kZoneWidth + 1;
      line.append(static_cast<size_t>(next - c.column), ' ');
      c.column = next;
    }
  }
  if (lineEnd) {
    line += "\r\n";
    c.column = 1;
  }
  Write(c, line);
}

long long FileLength(int channel) { return LogicalSize(OpenChannel(channel)); }

long long FilePosition(int channel) {
  const Channel& c = OpenChannel(channel);
  return c.start + static_cast<long long>(c.cursor);
}

std::string ReadBytes(int channel, long long count) {
  Channel& c = ReadingChannel(channel);
  std::string bytes;
  while (count > 0 && Peek(c) >= 0) {
    size_t n = std::min(static_cast<size_t>(count), c.length - c.cursor);
    bytes.append(c.buffer.get() + c.cursor, n);
    c.cursor += n;
    count -= static_cast<long long>(n);
  }
  return bytes;
}

std::string_view BufferedBytes(int channel) {
  Channel& c = ReadingChannel(channel);
  if (Peek(c) < 0) return {};
  return std::string_view(c.buffer.get() + c.cursor, c.length - c.cursor);
}

void SkipBytes(int channel, std::size_t count) {
  Channel& c = ReadingChannel(channel);
  if (c.dirty) return;
  c.cursor += std::min(count, c.length - c.cursor);
}

void WriteBytes(int channel, std::string_view bytes) {
  Channel& c = WritingChannel(channel);
  Write(c, bytes.data(), bytes.size());
  c.column += static_cast<int>(bytes.size());
}

std::string ReadBytes(int channel, long long position, long long count) {
  SeekTo(channel, position);
  return ReadBytes(channel, count);
}

void SeekTo(int channel, long long position) {
  Channel& c = OpenChannel(channel);
  if (position < 1) throw FileFailure(c.name, "Bad record number " + std::to_string(position));
  const long long offset = position - 1;
  Flush(c);
  if (offset >= c.start && offset <= c.start + static_cast<long long>(c.length)) {
    c.cursor = static_cast<size_t>(offset - c.start);
  } else {
    c.start = offset;
    c.length = 0;
    c.cursor = 0;
  }
}

namespace {

int gLockFd = -1;

// The process holding an flock on the file at (device, inode), from
// /proc/locks ("1: FLOCK  ADVISORY  WRITE 4242 08:01:1234 0 EOF"), or 0.
long LockHolder(const struct stat& locked) {
  std::FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return 0;
  long holder = 0;
  char line[256];
  while (holder == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
    char kind[16], advisory[16], access[16];
    long pid = 0;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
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

}  // namespace

DirectoryLock LockFileDirectory(bool exclusive) {
  UnlockFileDirectory();
  const int fd = ::open(gFileDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {DirectoryLock::Failed, 0, errno};
  if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    const int error = errno;
    DirectoryLock result{error == EWOULDBLOCK ? DirectoryLock::HeldElsewhere : DirectoryLock::Failed, 0, error};
    struct stat status;
    if (result.outcome == DirectoryLock::HeldElsewhere && ::fstat(fd, &status) == 0) result.holder = LockHolder(status);
    ::close(fd);
    return result;
  }
  gLockFd = fd;
  return {DirectoryLock::Locked, 0, 0};
}

void UnlockFileDirectory() {
  if (gLockFd >= 0) ::close(gLockFd);
  gLockFd = -1;
}

void SyncFileDirectory() {
  const int fd = GuardedOpen(gFileDirectory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Fail(gFileDirectory, errno);
  const int synced = GuardedFsync(fd);
  const int error = errno;
  GuardedClose(fd);
  if (synced != 0) Fail(gFileDirectory, error);
}

void SyncFile(int channel) {
  Channel& c = OpenChannel(channel);
  Flush(c);
  if (GuardedFsync(c.fd) != 0) Fail(c.name, errno);
}

void TruncateFile(int channel, long long length) {
  Channel& c = WritingChannel(channel);
  Flush(c);
  if (GuardedFtruncate(c.fd, length) != 0) Fail(c.name, errno);
  c.start = std::min(c.start + static_cast<long long>(c.cursor), length);
  c.length = 0;
  c.cursor = 0;
  c.size = length;
}

void DeleteFile(const std::string& name) {
  CheckName(name);
  if (GuardedUnlink(ResolveFileName(name)) != 0) Fail(name, errno);
}

void RenameFile(const std::string& from, const std::string& to) {
  CheckName(from);
  CheckName(to);
  const std::string source = ResolveFileName(from);
  const std::string target = ResolveFileName(to);
  if (GuardedRename(source, target) != 0) Fail(from, errno);
}

}  // namespace mrak
