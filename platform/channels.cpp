// Files on numbered channels: the channel table with each channel's buffer,
// and the text forms of the game's files (field lines, printed lines, plain
// lines).
#include "platform/channels.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/failure.h"
#include "platform/game_directory.h"
#include "platform/kept_set.h"
#include "platform/system_calls.h"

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
  FileIdentity opened;  // the file as it was when it was opened
  // The digest of the bytes read from the file, in order from its start,
  // and how many; -1 once a read skipped some, or when no digest is asked
  // for (DigestReads): the digest costs a pass over every byte.
  ContentHasher digest;
  long long digested = -1;
};

std::array<std::unique_ptr<Channel>, kMaxChannel + 1> gChannels;

[[noreturn]] void Fail(const std::string& name, int error) { throw FileFailure(name, FailureReason(error), error); }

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

// Writes the pending bytes. On a failure they are dropped (the run ends anyway)
// so that closing the channel does not write them again.
void Flush(Channel& c) {
  if (!c.dirty) return;
  size_t done = 0;
  int error = 0;
  while (done < c.length) {
    ssize_t n = sys::WriteAt(c.fd, c.buffer.get() + done, c.length - done, c.start + static_cast<long long>(done));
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
    n = sys::ReadAt(c.fd, c.buffer.get(), kChannelBufferSize, c.start);
  } while (n < 0 && errno == EINTR);
  if (n < 0) Fail(c.name, errno);
  c.length = static_cast<size_t>(n);
  c.size = std::max(c.size, c.start + n);
  if (c.digested >= c.start && c.start + n > c.digested) {
    const long long fresh = c.digested - c.start;
    c.digest.Add(c.buffer.get() + fresh, static_cast<size_t>(n - fresh));
    c.digested = c.start + n;
  } else if (c.digested >= 0 && c.digested < c.start) {
    c.digested = -1;
  }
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

constexpr char kLinkReason[] = "a symbolic link, which the run does not write through";

// A name holding a '/' is a path of the caller's own, not a name of the game directory.
bool IsPath(const std::string& name) { return name.find('/') != std::string::npos; }

bool PathExists(const std::string& path) {
  struct stat status;
  return sys::LinkStatus(path, &status) == 0;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Opens a file the run reads or appends to where it stands, or creates it
// when nothing does. A new file is created exclusively and never through a
// link; an existing one is opened without following a link.
int OpenOrCreate(const std::string& path, int flags) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = sys::Open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = sys::Open(path, flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      NoteFileCreated(path);
      GiveNewFileOwnership(fd, path);
    }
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
      case FileMode::Input: return sys::Open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      case FileMode::Output: return CreateAfresh(name);
      case FileMode::Append:
      case FileMode::Binary: {
        const int fd = sys::Open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd >= 0) NoteFileCreated(path);
        return fd;
      }
    }
  }
  switch (mode) {
    case FileMode::Input:
      return sys::Open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    case FileMode::Output:
      return CreateAfresh(name);
    case FileMode::Append:
      return OpenOrCreate(path, O_RDWR);
    case FileMode::Binary: {
      struct stat status;
      if (sys::LinkStatus(path, &status) != 0 && errno == ENOENT) KeepBeforeCreating(name);
      const int fd = OpenOrCreate(path, O_RDWR);
      if (fd >= 0 || (errno != ELOOP && errno != EACCES && errno != EPERM && errno != EROFS)) return fd;
      // A question database the maintenance account may only read (or one on
      // a read-only disk, or one the sysop keeps elsewhere behind a link) is
      // still read; only a write to it fails.
      return sys::Open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
  }
  return -1;
}

}  // namespace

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
      throw FileFailure(name, FailureReason(error) + " (nothing can be created in " + DirectoryOf(path) + ")", error);
    }
    Fail(name, error);
  }
  struct stat status;
  if (sys::Status(fd, &status) != 0) {
    const int error = errno;
    sys::Close(fd);
    Fail(name, error);
  }
  if (S_ISDIR(status.st_mode) || (!S_ISREG(status.st_mode) && !IsPath(name))) {
    sys::Close(fd);
    if (S_ISDIR(status.st_mode)) Fail(name, EISDIR);
    throw FileFailure(name, "not a regular file (" + KindText(status.st_mode) + ")");
  }

  auto c = std::make_unique<Channel>();
  c->fd = fd;
  c->mode = mode;
  c->name = name;
  c->buffer = std::make_unique_for_overwrite<char[]>(kChannelBufferSize);
  c->size = S_ISREG(status.st_mode) ? status.st_size : 0;
  c->opened = IdentityOfStatus(status);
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
    sys::Close(c->fd);
    throw;
  }
  if (sys::Close(c->fd) != 0) error = errno;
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

bool SkipByteOrderMark(int channel) {
  static constexpr std::string_view kMark = "\xEF\xBB\xBF";
  Channel& c = ReadingChannel(channel);
  if (c.start + static_cast<long long>(c.cursor) != 0 || Peek(c) < 0) return false;
  // The whole mark lies in the first buffer, which holds far more than three bytes.
  if (!std::string_view(c.buffer.get() + c.cursor, c.length - c.cursor).starts_with(kMark)) return false;
  c.cursor += kMark.size();
  return true;
}

FileIdentity OpenedFileIdentity(int channel) { return OpenChannel(channel).opened; }

void DigestReads(int channel) {
  Channel& c = OpenChannel(channel);
  if (c.start == 0 && c.length == 0) {
    c.digest = ContentHasher();
    c.digested = 0;
  }
}

FileIdentity ReadFileIdentity(int channel) {
  const Channel& c = OpenChannel(channel);
  FileIdentity read = c.opened;
  if (c.digested >= 0) read.content = c.digest.Value();
  return read;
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

void SyncFile(int channel) {
  Channel& c = OpenChannel(channel);
  Flush(c);
  if (sys::Sync(c.fd) != 0) Fail(c.name, errno);
}

std::string ReadWholeFile(const std::string& name, int channel) {
  OpenFile(name, FileMode::Input, channel);
  std::string bytes;
  try {
    for (std::string_view piece; !(piece = BufferedBytes(channel)).empty();) {
      bytes.append(piece);
      SkipBytes(channel, piece.size());
    }
  } catch (...) {
    CloseFileQuietly(channel);
    throw;
  }
  CloseFile(channel);
  return bytes;
}

void TruncateFile(int channel, long long length) {
  Channel& c = WritingChannel(channel);
  Flush(c);
  if (sys::Truncate(c.fd, static_cast<off_t>(length)) != 0) Fail(c.name, errno);
  c.start = std::min(c.start + static_cast<long long>(c.cursor), length);
  c.length = 0;
  c.cursor = 0;
  c.size = length;
}

}  // namespace mrak
