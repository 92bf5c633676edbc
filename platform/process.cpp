#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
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
#include <map>
#include <optional>
#include <set>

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

// The signals the night was started with ignored (NoteInheritedSignals).
constexpr std::array<int, 6> kInheritableSignals = {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGPIPE, SIGXFSZ};
std::set<int> gInheritedIgnored;

bool IgnoredNow(int signal) {
  struct sigaction current {};
  return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// The signal that told the night to end while the bulletin program ran.
volatile sig_atomic_t gEndSignal = 0;
constexpr std::array<int, 2> kEndingSignals = {SIGINT, SIGTERM};
std::array<struct sigaction, kEndingSignals.size()> gPreviousActions{};
std::array<bool, kEndingSignals.size()> gCaught{};

void NoteEndSignal(int signal) { gEndSignal = signal; }

// While the bulletin program runs, SIGINT and SIGTERM are noted, so that the
// night ends it and everything it started before it ends itself; a signal
// the night ignores stays ignored.
void CatchEndingSignals(bool on) {
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    if (on) {
      gCaught[i] = !IgnoredNow(kEndingSignals[i]);
      if (!gCaught[i]) continue;
      struct sigaction action {};
      action.sa_handler = NoteEndSignal;
      sigemptyset(&action.sa_mask);
      ::sigaction(kEndingSignals[i], &action, &gPreviousActions[i]);
    } else if (gCaught[i]) {
      ::sigaction(kEndingSignals[i], &gPreviousActions[i], nullptr);
      gCaught[i] = false;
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

// The processes below the night that are no children of `others` (the
// night's own children from before the bulletin program started, and theirs):
// with the night a subreaper, every program the bulletin program started,
// wherever it went, stays below it.
struct Descendants {
  std::vector<long> running;
  std::vector<long> children;  // the night's own among them, ended or not, to be reaped
};
Descendants FindDescendants(const std::set<long>& others) {
  const long self = static_cast<long>(::getpid());
  std::multimap<long, sys::ProcessEntry> byParent;
  for (const sys::ProcessEntry& entry : sys::ProcessTable()) byParent.emplace(entry.parent, entry);
  Descendants found;
  std::vector<long> queue = {self};
  while (!queue.empty()) {
    const long parent = queue.back();
    queue.pop_back();
    const auto [first, last] = byParent.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      const sys::ProcessEntry& entry = it->second;
      if (parent == self && others.count(entry.pid) != 0) continue;
      if (parent == self) found.children.push_back(entry.pid);
      if (!entry.ended) found.running.push_back(entry.pid);
      queue.push_back(entry.pid);
    }
  }
  return found;
}

std::set<long> ChildrenNow() {
  std::set<long> children;
  const long self = static_cast<long>(::getpid());
  for (const sys::ProcessEntry& entry : sys::ProcessTable()) {
    if (entry.parent == self) children.insert(entry.pid);
  }
  return children;
}

// Ends everything below the night that the bulletin program started, and
// the bulletin program itself if it still runs: SIGTERM, then SIGKILL to
// what remains kTermGraceSeconds later, reaping each that was handed to the
// night. Gives how many besides the bulletin program were running.
int EndDescendants(const std::set<long>& others, pid_t child, bool& childReaped, int& childStatus) {
  const auto reap = [&](const Descendants& found) {
    for (const long pid : found.children) {
      int status = 0;
      if (::waitpid(static_cast<pid_t>(pid), &status, WNOHANG) == pid && pid == child) {
        childReaped = true;
        childStatus = status;
      }
    }
  };
  Descendants found = FindDescendants(others);
  reap(found);
  found = FindDescendants(others);
  int started = 0;
  for (const long pid : found.running) started += pid != child ? 1 : 0;
  std::set<long> termed;
  if (!childReaped) ::kill(-child, SIGTERM);
  const long long termedAt = MonotonicNs();
  while (!found.running.empty() && MonotonicNs() - termedAt < static_cast<long long>(kTermGraceSeconds * 1e9)) {
    for (const long pid : found.running) {
      if (termed.insert(pid).second) ::kill(static_cast<pid_t>(pid), SIGTERM);
    }
    SleepNs(kPollNs);
    reap(found);
    found = FindDescendants(others);
  }
  // What heeds no SIGTERM gets SIGKILL, and is waited for a little while.
  const long long killedAt = MonotonicNs();
  while (!found.running.empty() && MonotonicNs() - killedAt < static_cast<long long>(kTermGraceSeconds * 1e9)) {
    for (const long pid : found.running) ::kill(static_cast<pid_t>(pid), SIGKILL);
    if (!childReaped) ::kill(-child, SIGKILL);
    SleepNs(kPollNs);
    reap(found);
    found = FindDescendants(others);
  }
  reap(found);
  return started;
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

namespace {

const std::string kNoFirstLine = "(a script needs a first line such as #!/bin/sh)";

// The start of a file, as much of it as the system reads for a script's
// interpreter; nothing when it cannot be read.
std::optional<std::string> FirstBytes(const std::string& file) {
  const int fd = sys::Open(file, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  char bytes[256];
  const ssize_t got = sys::Read(fd, bytes, sizeof bytes);
  sys::Close(fd);
  if (got < 0) return std::nullopt;
  return std::string(bytes, static_cast<std::size_t>(got));
}

}  // namespace

std::string StartProblem(const std::string& file) {
  const std::optional<std::string> start = FirstBytes(file);
  if (!start) return "";
  const std::string& first = *start;
  if (first.rfind("\x7f" "ELF", 0) == 0) return "";
  const std::string execFormat = std::string(std::strerror(ENOEXEC)) + " " + kNoFirstLine;
  if (first.rfind("#!", 0) != 0) return execFormat;
  // "#!" then blanks, the interpreter's path, and at most one argument; a CR
  // of a DOS line end is part of the path, as the system reads it.
  const std::size_t lineEnd = first.find('\n');
  const std::string line = first.substr(2, lineEnd == std::string::npos ? std::string::npos : lineEnd - 2);
  const std::size_t from = line.find_first_not_of(" \t");
  if (from == std::string::npos) return execFormat;
  const std::size_t to = line.find_first_of(" \t", from);
  const std::string interpreter = line.substr(from, to == std::string::npos ? std::string::npos : to - from);
  if (IsExecutableFile(interpreter)) return "";
  const std::string what = WhatStandsAt(interpreter);
  return "its first line names " + interpreter + ", which " + (what.empty() ? "does not exist" : what);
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
                        long long timeoutSeconds) {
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
  // closed pipe, a hang-up, a file-size limit) back at their usual actions,
  // but for those the night itself was started with ignored.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : kInheritableSignals) {
    if (gInheritedIgnored.count(signal) == 0 && !(IgnoredNow(signal) && (signal == SIGINT || signal == SIGTERM ||
                                                                        signal == SIGQUIT))) {
      sigaddset(&defaults, signal);
    }
  }
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);

  // The child writes to the same streams: what is buffered here goes first.
  std::fflush(nullptr);
  SuspendConsoleOutput();
  const int terminal = ForegroundTerminal();
  // Every program the child starts stays below the night, whatever session
  // or group it moves to, so that the night can end them all.
  const std::set<long> others = ChildrenNow();
  int wasSubreaper = 0;
  ::prctl(PR_GET_CHILD_SUBREAPER, &wasSubreaper, 0, 0, 0);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  pid_t child = 0;
  gEndSignal = 0;
  CatchEndingSignals(true);
  const int spawned = ::posix_spawn(&child, lookup.file.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    CatchEndingSignals(false);
    ::prctl(PR_SET_CHILD_SUBREAPER, wasSubreaper, 0, 0, 0);
    ResumeConsoleOutput();
    outcome.startError = spawned;
    return outcome;
  }
  GiveForeground(terminal, child);

  const long long started = MonotonicNs();
  int status = 0;
  bool reaped = false;
  while (!(reaped = Reaped(child, status))) {
    if (gEndSignal != 0) {
      outcome.endedBy = gEndSignal;
      break;
    }
    // Whole seconds compared, so that any time the settings hold is waited for.
    if (timeoutSeconds > 0 && (MonotonicNs() - started) / 1'000'000'000 >= timeoutSeconds) {
      outcome.timedOut = true;
      break;
    }
    SleepNs(kPollNs);
  }
  // Nothing it started outlives the night: what is still running when its
  // time is up, when the night is told to end, or when it has ended, is ended.
  // One that not even SIGKILL ended in its time (a process stuck in the
  // kernel) is not waited for longer: the night's end stays bounded.
  outcome.leftRunning = EndDescendants(others, child, reaped, status);
  if (!reaped && !Reaped(child, status)) status = -1;
  ::prctl(PR_SET_CHILD_SUBREAPER, wasSubreaper, 0, 0, 0);
  GiveForeground(terminal, ::getpgrp());
  CatchEndingSignals(false);
  ResumeConsoleOutput();
  outcome.status = ExitStatus(status);
  if (status != -1 && WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  return outcome;
}

void NoteInheritedSignals() {
  gInheritedIgnored.clear();
  for (int signal : kInheritableSignals) {
    if (IgnoredNow(signal)) gInheritedIgnored.insert(signal);
  }
}

std::string SignalName(int signal) {
  const char* abbreviation = sigabbrev_np(signal);
  return abbreviation != nullptr ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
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
