// What the fuzz programs share: a game directory in memory made afresh for
// each input (the file table of platform/testing.h, the listing kept as a
// night keeps it, the fake clock at a fixed moment), its files read and
// written through the system-call layer, the input taken apart, and a check
// that stops the program loudly.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/channels.h"
#include "platform/console.h"
#include "platform/game_directory.h"
#include "platform/report.h"
#include "platform/system_calls.h"
#include "platform/testing.h"

namespace mrak::fuzz {

// Stops the fuzz program with a message: libFuzzer keeps the input as a crash.
// (The programs run with stderr closed; run.sh replays a crash input to show it.)
[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "property broken: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}
inline void Require(bool condition, const char* what) {
  if (!condition) Fail(what);
}
inline void Require(bool condition, const std::string& what) {
  if (!condition) Fail(what);
}
// The message made only when the property is broken: `describe` gives it.
template <std::invocable Describe>
inline void Require(bool condition, Describe describe) {
  if (!condition) Fail(describe());
}

inline const std::string kGameDirectory = "/srv/game";

// Local time 2026-12-22 02:00:00: the moment every input's night starts at.
inline std::time_t NightlyMoment() {
  static const std::time_t moment = [] {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 22;
    t.tm_hour = 2;
    t.tm_isdst = -1;
    return std::mktime(&t);
  }();
  return moment;
}

// An empty game directory in a new file table, the file directory with its
// listing kept, a fresh report, a blank screen and the fake clock at the
// night's moment: each input starts from the same state, so that a crash
// input replays alone.
inline void FreshGameDirectory(const std::string& directory = kGameDirectory) {
  CloseAllFilesQuietly();
  UseMemoryFiles();
  MakeMemoryDirectory(directory);
  SetFileDirectory(directory);
  KeepFileDirectoryListing(true);
  UseFakeClock(NightlyMoment());
  StartReport();
  ResetConsole();
}

inline std::string PathIn(const std::string& name) { return FileDirectory() + "/" + name; }

// Writes the file of the game directory under exactly that name, as another
// program would (the listing hears of it).
inline void PutFile(const std::string& name, std::string_view bytes, mode_t mode = 0660) {
  const std::string path = PathIn(name);
  const int fd = sys::Open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  Require(fd >= 0, "cannot create " + name);
  Require(sys::Write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "cannot write " + name);
  sys::SetMode(fd, mode);
  sys::Close(fd);
  NoteFileCreated(path);
}

// The bytes of the file of the game directory under exactly that name.
inline std::optional<std::string> FileBytes(const std::string& name) {
  const int fd = sys::Open(PathIn(name), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  for (ssize_t n; (n = sys::Read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
  sys::Close(fd);
  return bytes;
}

// The entries of the game directory as they stand, sorted.
inline std::vector<std::string> Entries() {
  std::vector<std::string> names;
  sys::ListDirectory(FileDirectory(), names);
  std::sort(names.begin(), names.end());
  return names;
}

// An input taken apart from its start: flag bytes, then pieces.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : bytes_(reinterpret_cast<const char*>(data), size) {}
  // The next byte, or 0 past the end.
  unsigned Byte() { return at_ < bytes_.size() ? static_cast<unsigned char>(bytes_[at_++]) : 0u; }
  // The bytes up to the next `separator` (which is taken too), or the rest.
  std::string_view Piece(char separator) {
    const std::size_t end = std::min(bytes_.find(separator, at_), bytes_.size());
    const std::string_view piece = std::string_view(bytes_).substr(at_, end - at_);
    at_ = std::min(end + 1, bytes_.size());
    return piece;
  }
  std::string_view Rest() {
    const std::string_view rest = std::string_view(bytes_).substr(at_);
    at_ = bytes_.size();
    return rest;
  }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

// A program's arguments: the words between NUL bytes, which no argument can
// hold (none for no bytes).
inline std::vector<std::string> Words(std::string_view bytes) {
  std::vector<std::string> words;
  if (bytes.empty()) return words;
  for (std::size_t start = 0;;) {
    const std::size_t end = std::min(bytes.find('\0', start), bytes.size());
    words.emplace_back(bytes.substr(start, end - start));
    if (end == bytes.size()) return words;
    start = end + 1;
  }
}

inline bool StartsWith(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }
inline bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace mrak::fuzz
