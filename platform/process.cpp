#include "platform/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/failure.h"
#include "platform/game_directory.h"
#include "platform/system_calls.h"
#include "platform/testing.h"

extern char** environ;

namespace mrak {
namespace {

CommandRunner gRunner;

// A child's group gets this long to end after SIGTERM before SIGKILL.
constexpr double kTermGraceSeconds = 5;
constexpr long long kPollNs = 20'000'000;

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return sys::PathStatus(path, &st) == 0 && S_ISREG(st.st_mode) && sys::Access(path, X_OK) == 0;
}

// What stands at a path that is no program to start, or "" for nothing there.
std::string WhatStandsAt(const std::string& path) {
  struct stat status;
  if (sys::LinkStatus(path, &status) != 0) return "";
  if (S_ISLNK(status.st_mode) && sys::PathStatus(path, &status) != 0) return "is a link that leads nowhere";
  if (!S_ISREG(status.st_mode)) return "is " + KindText(status.st_mode);
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
  return std::string("is not executable (mode ") + mode + ")";
}

long long MonotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void SleepNs(long long ns) {
  timespec pause{static_cast<std::time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  nanosleep(&pause, nullptr);
}

// The child whose group the night's ending signals reach while it runs.
volatile sig_atomic_t gChildGroup = 0;
constexpr std::array<int, 2> kForwardedSignals = {SIGINT, SIGTERM};
std::array<struct sigaction, kForwardedSignals.size()> gPreviousActions{};

// Ends the child's group, then lets the signal take the effect it had
// before (the terminal put back, the program ended).
void ForwardToChildGroup(int signal) {
  const int savedErrno = errno;
  if (gChildGroup > 0) ::kill(-static_cast<pid_t>(gChildGroup), SIGTERM);
  for (std::size_t i = 0; i < kForwardedSignals.size(); ++i) {
    if (kForwardedSignals[i] == signal) ::sigaction(signal, &gPreviousActions[i], nullptr);
  }
  ::raise(signal);  // delivered once this handler returns
  errno = savedErrno;
}

void ForwardSignals(bool on) {
  for (std::size_t i = 0; i < kForwardedSignals.size(); ++i) {
    if (on) {
      struct sigaction action {};
      action.sa_handler = ForwardToChildGroup;
      sigemptyset(&action.sa_mask);
      ::sigaction(kForwardedSignals[i], &action, &gPreviousActions[i]);
    } else {
      ::sigaction(kForwardedSignals[i], &gPreviousActions[i], nullptr);
    }
  }
}

// True when the child has ended (its status in `status`).
bool Reaped(pid_t child, int& status) {
  for (;;) {
    const pid_t waited = ::waitpid(child, &status, WNOHANG);
    if (waited == child) return true;
    if (waited == 0) return false;
    if (errno != EINTR) {
      status = -1;
      return true;
    }
  }
}

int ExitStatus(int status) {
  if (status == -1) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Ended by a signal: reported as a shell does, 128 plus the signal number.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The terminal the night runs in the foreground of, or -1.
int ForegroundTerminal() {
  return ::isatty(STDIN_FILENO) && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp() ? STDIN_FILENO : -1;
}

// Gives the terminal's foreground to a process group, without the SIGTTOU
// that a change made from the background would bring.
void GiveForeground(int terminal, pid_t group) {
  if (terminal < 0) return;
  sigset_t ttou, previous;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::sigprocmask(SIG_BLOCK, &ttou, &previous);
  ::tcsetpgrp(terminal, group);
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

// A name holding a '/' is a path of its own; otherwise the file directory
// first (any letter case), then each directory of PATH (exact name). An empty
// PATH entry does not stand for the current directory: the file directory has
// been searched already.
ProgramLookup FindProgram(const std::string& program) {
  if (program.empty()) return {"", "has no name"};
  if (program.find('/') != std::string::npos) {
    if (IsExecutableFile(program)) return {program, ""};
    const std::string what = WhatStandsAt(program);
    return {"", what.empty() ? "was not found" : what};
  }
  std::string local;
  try {
    local = ResolveFileName(program);
  } catch (const FileFailure&) {
    // An unreadable file directory holds no program to start; PATH may.
  }
  if (!local.empty() && IsExecutableFile(local)) return {local, ""};
  const char* path = std::getenv("PATH");
  std::string directories = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= directories.size()) {
    size_t end = directories.find(':', start);
    if (end == std::string::npos) end = directories.size();
    std::string directory = directories.substr(start, end - start);
    if (!directory.empty()) {
      std::string candidate = directory + "/" + program;
      if (IsExecutableFile(candidate)) return {candidate, ""};
    }
    start = end + 1;
  }
  const std::string what = local.empty() ? "" : WhatStandsAt(local);
  if (what.empty()) return {"", "was not found in the game directory or on PATH"};
  return {"", "in the game directory " + what + ", and none is on PATH"};
}

std::string ProgramFile() { return sys::CanonicalPath("/proc/self/exe"); }

std::string CommandLineText(const std::vector<std::string>& arguments) {
  std::string text;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) text += ' ';
    text += arguments[i];
  }
  size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first);
}

ChildOutcome RunCommand(const std::string& program, const std::vector<std::string>& arguments,
                        double timeoutSeconds) {
  ChildOutcome outcome;
  if (gRunner) {
    outcome.file = program;
    outcome.status = gRunner(program, arguments);
    return outcome;
  }
  const ProgramLookup lookup = FindProgram(program);
  outcome.file = lookup.file;
  outcome.notFound = lookup.why;
  if (lookup.file.empty()) return outcome;

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  // The child runs in a group of its own, so that it and every program it
  // starts can be ended together, with the signals the night ignores (a
  // closed pipe, a hang-up, a file-size limit) back at their usual actions.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGPIPE, SIGHUP, SIGXFSZ, SIGINT, SIGTERM, SIGQUIT}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);

  // The child writes to the same streams: what is buffered here goes first.
  std::fflush(nullptr);
  SuspendConsoleOutput();
  const int terminal = ForegroundTerminal();
  pid_t child = 0;
  ForwardSignals(true);
  const int spawned = ::posix_spawn(&child, lookup.file.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    ForwardSignals(false);
    ResumeConsoleOutput();
    outcome.startError = spawned;
    return outcome;
  }
  gChildGroup = child;
  GiveForeground(terminal, child);

  const long long started = MonotonicNs();
  const long long allowed = timeoutSeconds > 0 ? static_cast<long long>(timeoutSeconds * 1e9) : 0;
  int status = 0;
  while (!Reaped(child, status)) {
    if (allowed > 0 && MonotonicNs() - started >= allowed) {
      outcome.timedOut = true;
      ::kill(-child, SIGTERM);
      const long long termed = MonotonicNs();
      while (!Reaped(child, status)) {
        if (MonotonicNs() - termed >= static_cast<long long>(kTermGraceSeconds * 1e9)) {
          ::kill(-child, SIGKILL);
          while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
          }
          break;
        }
        SleepNs(kPollNs);
      }
      break;
    }
    SleepNs(kPollNs);
  }
  // What it started and left behind in its group goes with it once its time is up.
  if (outcome.timedOut) ::kill(-child, SIGKILL);
  gChildGroup = 0;
  GiveForeground(terminal, ::getpgrp());
  ForwardSignals(false);
  ResumeConsoleOutput();
  outcome.status = ExitStatus(status);
  return outcome;
}

namespace {

volatile sig_atomic_t gEditorPid = 0;
constexpr std::array<int, 4> kEditorSignals = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
std::array<struct sigaction, kEditorSignals.size()> gEditorPrevious{};

// SIGINT and SIGQUIT reach the editor from the terminal itself; SIGTERM and
// SIGHUP are passed on, then take the effect they had before.
void OnSignalWhileEditing(int signal) {
  if (signal == SIGINT || signal == SIGQUIT) return;
  const int savedErrno = errno;
  if (gEditorPid > 0) ::kill(static_cast<pid_t>(gEditorPid), signal);
  for (std::size_t i = 0; i < kEditorSignals.size(); ++i) {
    if (kEditorSignals[i] == signal) ::sigaction(signal, &gEditorPrevious[i], nullptr);
  }
  ::raise(signal);
  errno = savedErrno;
}

}  // namespace

int RunEditor(const std::string& command, const std::string& file) {
  const std::string script = command + " \"$1\"";
  std::vector<char*> argv = {const_cast<char*>("/bin/sh"),      const_cast<char*>("-c"),
                             const_cast<char*>(script.c_str()), const_cast<char*>(command.c_str()),
                             const_cast<char*>(file.c_str()),   nullptr};
  std::fflush(nullptr);
  struct sigaction action {};
  action.sa_handler = OnSignalWhileEditing;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < kEditorSignals.size(); ++i) ::sigaction(kEditorSignals[i], &action, &gEditorPrevious[i]);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, "/bin/sh", nullptr, nullptr, argv.data(), environ);
  int status = -1;
  int error = spawned;
  if (spawned == 0) {
    gEditorPid = child;
    pid_t waited;
    do {
      waited = ::waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    error = waited < 0 ? errno : 0;
    gEditorPid = 0;
  }
  for (std::size_t i = 0; i < kEditorSignals.size(); ++i) ::sigaction(kEditorSignals[i], &gEditorPrevious[i], nullptr);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return status;
}

void SetCommandRunner(CommandRunner runner) { gRunner = std::move(runner); }

}  // namespace mrak
