// m-rak-keys edit: a key file's text in the user's editor, then encoded over
// the key file when it passes the same judging as encode.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>

#include "keyfiles/key_tool.h"
#include "platform/channels.h"
#include "platform/cp437.h"
#include "platform/failure.h"
#include "platform/process.h"
#include "platform/system_calls.h"
#include "util/channel_numbers.h"

namespace mrak {

namespace {

// The name the edited text's lines go by in problems.
const char kEditedTextName[] = "edited text";

// The signals that end the program while a temporary text exists: the
// text is removed, and the signal then takes its usual effect. While the
// editor runs, RunEditor passes SIGTERM and SIGHUP on to it first and leaves
// SIGINT and SIGQUIT, which the terminal sends the editor itself, to it.
constexpr std::array<int, 4> kEndingSignals = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// What the signal handler needs, set only while the signals are blocked.
char gTemporaryPath[PATH_MAX];

void OnEndingSignal(int signal) {
  if (gTemporaryPath[0] != '\0') sys::UnlinkInSignalHandler(gTemporaryPath);
  ::signal(signal, SIG_DFL);
  ::raise(signal);  // delivered once the handler returns, with its usual effect
}

sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kEndingSignals) sigaddset(&set, signal);
  return set;
}

// Creates a file of a new name "<start>XXXXXX<end>" exclusively, mode 600.
int CreatePrivateFile(std::string& name, const std::string& start, const std::string& end) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string unique;
    for (int i = 0; i < 6; ++i) unique += kLetters[random() % (sizeof kLetters - 1)];
    name = start + unique + end;
    const int fd = sys::Open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// The decoded text in a private file, which is removed at the end of the
// object or by a signal that ends the program; the only one at a time.
class TemporaryText {
 public:
  TemporaryText(const std::string& keyPath, const std::string& text) {
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string directory = tmpdir && *tmpdir ? tmpdir : "/tmp";
    const std::size_t slash = keyPath.rfind('/');
    const std::string base = slash == std::string::npos ? keyPath : keyPath.substr(slash + 1);
    const std::string start = directory + "/m-rak-keys-" + base + "-";
    if (start.size() + 10 >= sizeof gTemporaryPath) {
      throw std::runtime_error(directory + ": the folder's name is too long");
    }

    const sigset_t ending = EndingSignals();
    sigset_t previous;
    ::sigprocmask(SIG_BLOCK, &ending, &previous);
    std::string name;
    const int fd = CreatePrivateFile(name, start, ".txt");
    const int error = errno;
    if (fd >= 0) {
      std::memcpy(gTemporaryPath, name.c_str(), name.size() + 1);
      struct sigaction action {};
      action.sa_handler = OnEndingSignal;
      action.sa_flags = SA_RESTART;
      sigemptyset(&action.sa_mask);
      for (std::size_t i = 0; i < kEndingSignals.size(); ++i) ::sigaction(kEndingSignals[i], &action, &saved_[i]);
    }
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (fd < 0) {
      throw std::runtime_error(directory + ": no temporary file can be made there (" + std::strerror(error) + ")");
    }
    path_ = name;

    std::size_t written = 0;
    while (written < text.size()) {
      const ssize_t n = sys::Write(fd, text.data() + written, text.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int writeError = errno;
        sys::Close(fd);
        Remove();
        throw std::runtime_error(name + ": cannot be written (" + std::strerror(writeError) + ")");
      }
      written += static_cast<std::size_t>(n);
    }
    if (sys::Close(fd) != 0) {
      const int closeError = errno;
      Remove();
      throw std::runtime_error(name + ": cannot be written (" + std::strerror(closeError) + ")");
    }
  }
  TemporaryText(const TemporaryText&) = delete;
  TemporaryText& operator=(const TemporaryText&) = delete;
  ~TemporaryText() { Remove(); }

  const std::string& path() const { return path_; }

  // The text as the editor left it (an editor may replace the file).
  std::string Read() const {
    try {
      return ReadWholeFile(path_, kKeyToolTextChannel);
    } catch (const FileFailure& failure) {
      throw std::runtime_error(path_ + ": the edited text cannot be read (" + failure.reason() + ")");
    }
  }

 private:
  void Remove() {
    if (path_.empty()) return;
    const sigset_t ending = EndingSignals();
    sigset_t previous;
    ::sigprocmask(SIG_BLOCK, &ending, &previous);
    sys::Unlink(path_);
    gTemporaryPath[0] = '\0';
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) ::sigaction(kEndingSignals[i], &saved_[i], nullptr);
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    path_.clear();
  }

  std::string path_;
  std::array<struct sigaction, kEndingSignals.size()> saved_{};
};

std::string EditorOutcome(const std::string& command, int status) {
  const std::string editor = "the editor \"" + command + "\"";
  if (WIFSIGNALED(status)) return editor + " was ended by signal " + std::to_string(WTERMSIG(status));
  return editor + " ended with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

}  // namespace

KeyToolResult EditKeyFile(const std::string& keyPath, const std::string& siteKey, const KeyToolOptions& options,
                          const KeyToolEditor& editor) {
  KeyToolOptions textOptions = options;
  textOptions.crlf = false;
  KeyToolResult decoded = DecodeKeyFile(keyPath, siteKey, textOptions);
  if (!decoded.problems.empty()) {
    decoded.output.clear();
    decoded.problems.push_back(keyPath + ": not edited, since its text would not give back every record as it is");
    return decoded;
  }

  TemporaryText text(keyPath, decoded.output);
  KeyToolResult result;
  for (;;) {
    const int status = RunEditor(editor.command, text.path());
    if (status < 0) {
      throw std::runtime_error("/bin/sh: the editor cannot be started (" + std::string(std::strerror(errno)) + ")");
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      result.problems.push_back(EditorOutcome(editor.command, status) + "; " + keyPath + " is left as it was");
      return result;
    }
    const std::string edited = text.Read();
    if (edited == decoded.output) {
      result.output = Shown(keyPath) + ": the text is unchanged; nothing written\n";
      return result;
    }
    KeyToolResult encoded = EncodeKeyFile({kEditedTextName, edited}, keyPath, siteKey, textOptions);
    if (encoded.problems.empty()) {
      encoded.output = Shown(keyPath) + ": replaced with the edited text\n";
      return encoded;
    }
    if (!editor.editAgain(encoded)) {
      result.problems.push_back(keyPath + " is left as it was");
      return result;
    }
  }
}

}  // namespace mrak
