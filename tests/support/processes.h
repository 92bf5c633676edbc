// Child processes of the tests: the built programs started as a user starts
// them (fork and exec, no shell), and a part of a test run in a forked child
// of its own (a night that is to be killed, an account that permissions bind).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace mrak::testing {

// How a child ended: its exit status, or 128 + the signal that ended it.
int StatusOf(int waitStatus);

// The environment of this process with the given "NAME=value" settings in place.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& settings);

// Starts argv[0] with the given arguments in `directory`, standard input from
// /dev/null, standard output and error to the given files (or to the write end
// of a pipe when outFd is not -1), the environment changed by `settings`.
// `beforeStart`, when given, runs in the child just before the program starts
// (to set a limit or give up the superuser's account); false ends the child
// with 126. Gives the child's pid, or -1.
pid_t StartProgram(const std::vector<std::string>& argv, const std::string& directory, const std::string& outPath,
                   const std::string& errPath, int outFd = -1, const std::vector<std::string>& settings = {},
                   const std::function<bool()>& beforeStart = {});

struct ProcessResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program to its end with standard output a plain file, not a terminal.
ProcessResult RunProgram(const std::vector<std::string>& argv, const std::string& directory,
                         const std::vector<std::string>& settings = {});

// The program's path on PATH, or "".
std::string FindOnPath(const std::string& program);

// True when MRAK_REQUIRE_TOOLS=1: the tools the end-to-end tests use (tmux,
// man, groff) must be there, and a test fails rather than skips without them.
bool ToolsRequired();

// Runs body in a forked child, which ends with body's result; gives its pid.
// The child shares nothing with this process afterwards: a test checks what
// it left behind, not its assertions.
pid_t StartInChild(const std::function<int()>& body);
// Waits for the child and gives StatusOf its end.
int WaitForChild(pid_t child);

// The account of RunUnprivileged: "nobody" when this process is the
// superuser, whom file permissions do not bind; otherwise this process's own.
struct Account {
  uid_t uid;
  gid_t gid;
};
Account UnprivilegedAccount();

// Runs body in a child as UnprivilegedAccount (groups given up, then the gid
// and uid set), and gives the child's status: body's result, or 126 when the
// child could not change its account.
int RunUnprivileged(const std::function<int()>& body);

}  // namespace mrak::testing
