// Files on numbered channels: the channel table, the file directory and the
// text forms of the game's files (field lines, printed lines, plain lines).
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/failure.h"
#include "platform/file_calls.h"
#include "platform/values.h"

namespace mrak {

namespace {

constexpr size_t kBufferSize = 64 * 1024;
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
bool Refill(Channel& c) {
  Flush(c);
  c.start += static_cast<long long>(c.cursor);
  c.length = 0;
  c.cursor = 0;
  ssize_t n;
  do {
    n = GuardedPread(c.fd, c.buffer.get(), kBufferSize, c.start);
  } while (n < 0 && errno == EINTR);
  if (n < 0) Fail(c.name, errno);
  c.length = static_cast<size_t>(n);
  c.size = std::max(c.size, c.start + n);
  return n > 0;
}

// The next byte without taking it, or -1 at the end of the file.
int Peek(Channel& c) {
  if (c.dirty || c.cursor == c.length) {
    if (!Refill(c)) return -1;
  }
  return static_cast<unsigned char>(c.buffer[c.cursor]);
}

void Skip(Channel& c) { ++c.cursor; }

int Take(Channel& c) {
  int b = Peek(c);
  if (b >= 0) Skip(c);
  return b;
}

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
    size_t n = std::min(count, kBufferSize - c.length);
    std::memcpy(c.buffer.get() + c.length, data, n);
    c.length += n;
    c.cursor = c.length;
    data += n;
    count -= n;
    if (c.length == kBufferSize) {
      Flush(c);
      c.dirty = count > 0;
    }
  }
}

void Write(Channel& c, const std::string& text) { Write(c, text.data(), text.size()); }

long long LogicalSize(const Channel& c) {
  return c.dirty ? std::max(c.size, c.start + static_cast<long long>(c.length)) : c.size;
}

// The names of the file directory's entries, "." and ".." left out.
std::vector<std::string> DirectoryEntries() {
  std::vector<std::string> names;
  DIR* dir = ::opendir(gFileDirectory.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

}  // namespace

void SetFileDirectory(const std::string& directory) { gFileDirectory = directory.empty() ? "." : directory; }

const std::string& FileDirectory() { return gFileDirectory; }

std::vector<std::string> FileDirectoryEntries() { return DirectoryEntries(); }

std::string ResolveFileName(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    return name.front() == '/' ? name : gFileDirectory + "/" + name;
  }
  std::string found;
  for (const std::string& entry : DirectoryEntries()) {
    if (EqualsIgnoringCase(entry, name) && (found.empty() || entry < found)) found = entry;
  }
  return gFileDirectory + "/" + (found.empty() ? ToUpperAscii(name) : found);
}

void OpenFile(const std::string& name, FileMode mode, int channel) {
  if (channel < 1 || channel > kMaxChannel) {
    throw FileFailure(name, "Bad channel number " + std::to_string(channel));
  }
  if (gChannels[channel]) throw FileFailure(name, ChannelLabel(channel) + " already open");
  CheckName(name);

  int flags = O_CLOEXEC;
  switch (mode) {
    case FileMode::Input: flags |= O_RDONLY; break;
    case FileMode::Output: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case FileMode::Append:
    case FileMode::Binary: flags |= O_RDWR | O_CREAT; break;
  }
  const std::string path = ResolveFileName(name);
  int fd = GuardedOpen(path, flags);
  if (fd < 0 && mode == FileMode::Binary && (errno == EACCES || errno == EPERM || errno == EROFS)) {
    // A question database the maintenance account may only read (or one on a
    // read-only disk) is still read; only a write to it would fail.
    fd = GuardedOpen(path, O_CLOEXEC | O_RDONLY);
  }
  if (fd < 0) Fail(name, errno);
  struct stat status;
  int error = 0;
  if (GuardedFstat(fd, &status) != 0) {
    error = errno;
  } else if (S_ISDIR(status.st_mode)) {
    error = EISDIR;
  }
  if (error != 0) {
    GuardedClose(fd);
    Fail(name, error);
  }

  auto c = std::make_unique<Channel>();
  c->fd = fd;
  c->mode = mode;
  c->name = name;
  c->buffer = std::make_unique<char[]>(kBufferSize);
  c->size = S_ISREG(status.st_mode) ? status.st_size : 0;
  if (mode == FileMode::Append) c->start = c->size;
  gChannels[channel] = std::move(c);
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

std::string ReadField(int channel) {
  Channel& c = ReadingChannel(channel);
  if (Peek(c) < 0) throw FileFailure(c.name, "Input past end of file");
  while (Peek(c) == ' ') Skip(c);

  std::string field;
  int b = Take(c);
  if (b == kQuote) {
    while ((b = Take(c)) >= 0 && b != kQuote) field += static_cast<char>(b);
    // Whatever stands between the closing quote and the comma or line end is dropped.
    while (b >= 0 && b != ',' && !IsLineEnd(b)) b = Take(c);
  } else {
    while (b >= 0 && b != ',' && !IsLineEnd(b)) {
      field += static_cast<char>(b);
      b = Take(c);
    }
  }
  FinishLineEnd(c, b);
  return field;
}

std::string ReadLine(int channel) {
  Channel& c = ReadingChannel(channel);
  if (Peek(c) < 0) throw FileFailure(c.name, "Input past end of file");
  std::string line;
  int b;
  while ((b = Take(c)) >= 0 && !IsLineEnd(b)) line += static_cast<char>(b);
  FinishLineEnd(c, b);
  return line;
}

bool AtEnd(int channel) {
  Channel& c = OpenChannel(channel);
  if (!Readable(c)) return c.start + static_cast<long long>(c.cursor) >= LogicalSize(c);
  return Peek(c) < 0;
}

void WriteFields(int channel, const std::vector<std::string>& texts) {
  Channel& c = WritingChannel(channel);
  std::string line;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) line += ',';
    line += kQuote;
    line += texts[i];
    line += kQuote;
  }
  line += "\r\n";
  Write(c, line);
  c.column = 1;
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

void SyncFile(int channel) {
  Channel& c = OpenChannel(channel);
  Flush(c);
  if (GuardedFsync(c.fd) != 0) Fail(c.name, errno);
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
