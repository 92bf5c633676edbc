// The one way a run fails: a file service met a failure the system does not
// foresee (a missing file opened for Input, reading past the end, a full disk,
// deleting a missing file). It is thrown by platform/ and caught once where the
// run ends, which restores the terminal, names the file and exits with status 1.
#pragma once

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace mrak {

class FileFailure : public std::runtime_error {
 public:
  // file: the name as the caller gave it; reason: what went wrong, e.g.
  // "No space left on device"; error: the operating system's error number
  // behind it, or 0 when the failure is the system's own.
  FileFailure(std::string file, std::string reason, int error = 0)
      : std::runtime_error(file + ": " + reason), file_(std::move(file)), reason_(std::move(reason)), error_(error) {}
  const std::string& file() const { return file_; }
  const std::string& reason() const { return reason_; }
  int error() const { return error_; }

 private:
  std::string file_;
  std::string reason_;
  int error_;
};

// The words of a failure for an operating-system error ("File not found" for
// a missing file, as the game's own messages have always said it).
inline std::string FailureReason(int error) {
  return error == ENOENT ? "File not found" : std::strerror(error);
}

}  // namespace mrak
