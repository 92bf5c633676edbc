// The one way a run fails: a file service met a failure the system does not
// foresee (a missing file opened for Input, reading past the end, a full disk,
// deleting a missing file). It is thrown by platform/ and caught once where the
// run ends, which restores the terminal, names the file and exits with status 1.
#pragma once

#include <stdexcept>
#include <string>

namespace mrak {

class FileFailure : public std::runtime_error {
 public:
  // file: the name as the caller gave it; reason: what went wrong, e.g.
  // "No space left on device".
  FileFailure(std::string file, std::string reason)
      : std::runtime_error(file + ": " + reason), file_(std::move(file)), reason_(std::move(reason)) {}
  const std::string& file() const { return file_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string file_;
  std::string reason_;
};

}  // namespace mrak
