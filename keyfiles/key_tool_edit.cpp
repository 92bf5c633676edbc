// m-rak-keys edit: a key file's text in the user's editor, then encoded over
// the key file when it passes the same judging as encode.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "keyfiles/key_tool.h"

extern char** environ;

namespace mrak {

namespace {

// The name the edited text's lines go by in problems.
const char kEditedTextName[] = "edited text";

// The signals that end the program while a temporary text exists. A terminal
// sends SIGINT and SIGQUIT to the editor's whole process group, so while the
// editor runs they are the editor's to act on (an editor ended by one ends
// the edit); SIGTERM and SIGHUP are passed on to the editor, and then the
// temporary text is removed and the program ends by the signal.
constexpr std::array<int, 4> kEndingSignals = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// What the signal handler needs, set only while the signals are blocked.
char gTemporaryPath[PATH_MAX];
volatile std::sig_atomic_t gEditorRunning = 0;
volatile std::sig_atomic_t gEditorPid = 0;

void OnEndingSignal(int signal) {
  if (gEditorRunning && (signal == SIGINT || signal == SIGQUIT)) return;
  if (gEditorPid > 0) ::kill(static_cast<pid_t>(gEditorPid), signal);
  if (gTemporaryPath[0] != '\0') ::unlink(gTemporaryPath);
  ::signal(signal, SIG_DFL);
  ::raise(signal);  // delivered once the handler returns, with its usual effect
}

sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kEndingSignals) sigaddset(&set, signal);
  return set;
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
    std::string name = directory + "/m-rak-keys-" + base + "-XXXXXX.txt";
    if (name.size() >= sizeof gTemporaryPath) throw std::runtime_error(directory + ": the folder's name is too long");

    const sigset_t ending = EndingSignals();
    sigset_t previous;
    ::sigprocmask(SIG_BLOCK, &ending, &previous);
    const int fd = ::mkstemps(name.data(), 4);  // mode 600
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
      const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int writeError = errno;
        ::close(fd);
        Remove();
        throw std::runtime_error(name + ": cannot be written (" + std::strerror(writeError) + ")");
      }
      written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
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
    std::ifstream in(path_, std::ios::binary);
    if (!in) throw std::runtime_error(path_ + ": the edited text cannot be read (" + std::strerror(errno) + ")");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error(path_ + ": the edited text cannot be read");
    return text;
  }

 private:
  void Remove() {
    if (path_.empty()) return;
    const sigset_t ending = EndingSignals();
    sigset_t previous;
    ::sigprocmask(SIG_BLOCK, &ending, &previous);
    ::unlink(path_.c_str());
    gTemporaryPath[0] = '\0';
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) ::sigaction(kEndingSignals[i], &saved_[i], nullptr);
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    path_.clear();
  }

  std::string path_;
  std::array<struct sigaction, kEndingSignals.size()> saved_{};
};

// Runs the editor on the file as a shell runs it, with the file's name as the
// shell's $1, so that nothing in the name can change what runs. Gives the
// wait status.
int RunEditor(const std::string& command, const std::string& path) {
  const std::string script = command + " \"$1\"";
  std::vector<char*> argv = {const_cast<char*>("/bin/sh"),      const_cast<char*>("-c"),
                             const_cast<char*>(script.c_str()), const_cast<char*>(command.c_str()),
                             const_cast<char*>(path.c_str()),   nullptr};
  std::fflush(nullptr);
  gEditorRunning = 1;
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, "/bin/sh", nullptr, nullptr, argv.data(), environ);
  if (spawned != 0) {
    gEditorRunning = 0;
    throw std::runtime_error("/bin/sh: the editor cannot be started (" + std::string(std::strerror(spawned)) + ")");
  }
  gEditorPid = child;
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  const int error = errno;
  gEditorPid = 0;
  gEditorRunning = 0;
  if (waited < 0) {
    throw std::runtime_error("the editor's end cannot be told (" + std::string(std::strerror(error)) + ")");
  }
  return status;
}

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
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      result.problems.push_back(EditorOutcome(editor.command, status) + "; " + keyPath + " is left as it was");
      return result;
    }
    const std::string edited = text.Read();
    if (edited == decoded.output) {
      result.output = keyPath + ": the text is unchanged; nothing written\n";
      return result;
    }
    KeyToolResult encoded = EncodeKeyFile({kEditedTextName, edited}, keyPath, siteKey, textOptions);
    if (encoded.problems.empty()) {
      encoded.output = keyPath + ": replaced with the edited text\n";
      return encoded;
    }
    if (!editor.editAgain(encoded)) {
      result.problems.push_back(keyPath + " is left as it was");
      return result;
    }
  }
}

}  // namespace mrak
