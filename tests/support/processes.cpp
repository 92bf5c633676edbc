/*
 * Runs programs and function bodies in forked children and turns the way each one ended into a
 * single number. An ordinary exit keeps its own status, a signal gives 128 plus its number, 126
 * stands for a child that could not be prepared and 127 for a program that could not be started.
 * Whoever starts a child must also wait for it; the functions that return a status do both.
 */
#include "tests/support/processes.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "tests/support/game_dir.h"

extern char** environ;

namespace mrak::testing {

int StatusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  // A child killed by SIGKILL (9) gives 137, the same number a shell reports.
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& settings) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    // The name keeps its '=', so a setting for "PATHS=" does not replace the variable "PATH=".
    const std::string name = variable.substr(0, variable.find('=') + 1);
    const bool replaced = std::any_of(settings.begin(), settings.end(),
                                      [&](const std::string& setting) { return setting.starts_with(name); });
    if (!replaced) environment.push_back(variable);
  }
  environment.insert(environment.end(), settings.begin(), settings.end());
  return environment;
}

pid_t StartProgram(const std::vector<std::string>& argv, const std::string& directory, const std::string& outPath,
                   const std::string& errPath, int outFd, const std::vector<std::string>& settings,
                   const std::function<bool()>& beforeStart) {
  // The pointer arrays are filled before the fork, because allocating memory in the child is not
  // async-signal-safe. They point into `argv` and `environment`, which must stay unchanged until
  // execve.
  std::vector<char*> args;
  for (const std::string& argument : argv) args.push_back(const_cast<char*>(argument.c_str()));
  args.push_back(nullptr);
  const std::vector<std::string> environment = EnvironmentWith(settings);
  std::vector<char*> envp;
  for (const std::string& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // Child: only async-signal-safe calls from here on.
  if (::chdir(directory.c_str()) != 0) ::_exit(126);
  // The child has already changed directory, so relative output paths are taken from `directory`.
  const int in = ::open("/dev/null", O_RDONLY);
  const int out = outFd != -1 ? outFd : ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0 || err < 0) ::_exit(126);
  ::dup2(in, STDIN_FILENO);
  ::dup2(out, STDOUT_FILENO);
  ::dup2(err, STDERR_FILENO);
  // Runs after the redirections, so anything it prints lands in the program's output. execve does
  // not search PATH, so argv[0] must be a path, such as one from FindOnPath.
  if (beforeStart && !beforeStart()) ::_exit(126);
  ::execve(args[0], args.data(), envp.data());
  ::_exit(127);
}

ProcessResult RunProgram(const std::vector<std::string>& argv, const std::string& directory,
                         const std::vector<std::string>& settings) {
  // Output goes to files, not pipes, so a program that writes a lot cannot block while the parent
  // only waits.
  const std::string scratch = MakeTempDir("output");
  const std::string outPath = scratch + "/stdout";
  const std::string errPath = scratch + "/stderr";
  ProcessResult result;
  const pid_t pid = StartProgram(argv, directory, outPath, errPath, -1, settings);
  if (pid > 0) result.status = WaitForChild(pid);
  result.out = ReadFileAt(outPath);
  result.err = ReadFileAt(errPath);
  RemoveTree(scratch);
  return result;
}

std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  const std::string directories = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  // For "/a:/b" the entries tried are 0 to 2 and 3 to 5; start then becomes 6, past the size of 5,
  // and the loop ends.
  while (start <= directories.size()) {
    std::size_t end = directories.find(':', start);
    if (end == std::string::npos) end = directories.size();
    const std::string candidate = directories.substr(start, end - start) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

bool ToolsRequired() {
  const char* required = std::getenv("MRAK_REQUIRE_TOOLS");
  return required != nullptr && std::string(required) == "1";
}

pid_t StartInChild(const std::function<int()>& body) {
  const pid_t child = ::fork();
  // _exit skips the exit handlers and stdio buffers copied from the test process, which would
  // otherwise run or be written twice.
  if (child == 0) ::_exit(body());
  return child;
}

int WaitForChild(pid_t child) {
  int waitStatus = 0;
  while (::waitpid(child, &waitStatus, 0) < 0) {
    // A signal arriving in the parent only interrupts the wait, so it is taken up again.
    if (errno != EINTR) return -1;
  }
  return StatusOf(waitStatus);
}

Account UnprivilegedAccount() {
  if (::geteuid() != 0) return {::geteuid(), ::getegid()};
  const passwd* nobody = ::getpwnam("nobody");
  return nobody != nullptr ? Account{nobody->pw_uid, nobody->pw_gid} : Account{65534, 65534};
}

int RunUnprivileged(const std::function<int()>& body) {
  const Account account = UnprivilegedAccount();
  const bool superuser = ::geteuid() == 0;
  return WaitForChild(StartInChild([&] {
    // The order matters: once the user ID is given up, the process may no longer change its
    // groups. Only the child drops its rights; the test process keeps its own.
    if (superuser && (::setgroups(0, nullptr) != 0 || ::setgid(account.gid) != 0 || ::setuid(account.uid) != 0)) {
      return 126;
    }
    return body();
  }));
}

}  // namespace mrak::testing
