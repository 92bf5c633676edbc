#include "platform/process.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/console.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/testing.h"

extern char** environ;

namespace mrak {
namespace {

CommandRunner gRunner;

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

// A name holding a '/' is a path of its own; otherwise the file directory
// first (any letter case), then each directory of PATH (exact name). An empty
// PATH entry does not stand for the current directory: the file directory has
// been searched already.
std::string FindProgram(const std::string& program) {
  if (program.empty()) return "";
  if (program.find('/') != std::string::npos) return IsExecutableFile(program) ? program : "";
  try {
    std::string local = ResolveFileName(program);
    if (IsExecutableFile(local)) return local;
  } catch (const FileFailure&) {
    // An unreadable file directory holds no program to start; PATH may.
  }
  const char* path = std::getenv("PATH");
  std::string directories = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= directories.size()) {
    size_t end = directories.find(':', start);
    if (end == std::string::npos) end = directories.size();
    std::string directory = directories.substr(start, end - start);
    if (!directory.empty()) {
      std::string candidate = directory + "/" + program;
      if (IsExecutableFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  return "";
}

namespace {

int WaitForChild(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Ended by a signal: reported as a shell does, 128 plus the signal number.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::string CommandLineText(const std::vector<std::string>& arguments) {
  std::string text;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) text += ' ';
    text += arguments[i];
  }
  size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first);
}

int RunCommand(const std::string& program, const std::vector<std::string>& arguments, std::string* found) {
  if (gRunner) {
    if (found) *found = program;
    return gRunner(program, arguments);
  }
  std::string file = FindProgram(program);
  if (found) *found = file;
  if (file.empty()) return -1;

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  // The child writes to the same streams: what is buffered here goes first.
  std::fflush(nullptr);
  SuspendConsoleOutput();
  pid_t child = 0;
  int result = -1;
  if (::posix_spawn(&child, file.c_str(), nullptr, nullptr, argv.data(), environ) == 0) {
    result = WaitForChild(child);
  }
  ResumeConsoleOutput();
  return result;
}

void SetCommandRunner(CommandRunner runner) { gRunner = std::move(runner); }

}  // namespace mrak
