// m-rak: the nightly maintenance run of the quiz game, started in the game
// directory with the game's configuration file name as its argument.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "platform/console.h"
#include "run/run.h"

namespace {

const char kUsage[] =
    "Usage: m-rak GAME.CFG\n"
    "\n"
    "Runs the nightly maintenance of the quiz game in the current directory:\n"
    "counts every database's round down, ranks the players when a round ends,\n"
    "builds each new game's questions, then starts M-Herald with the same\n"
    "arguments. Settings: SiteKey in m-rak.ini.\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Exit status: 0 complete, 1 a file failure ended the run,\n"
    "2 no configuration file name or a settings problem.\n";

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  // Either word alone must never start a night's maintenance by accident.
  if (arguments.size() == 1 && arguments[0] == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (arguments.size() == 1 && arguments[0] == "--version") {
    std::printf("m-rak %s\n", mrak::kVersionText.c_str());
    return 0;
  }

  // Output nobody reads, a terminal that went away and a file-size limit must
  // not end the night: a write then fails like any other (a closed pipe stops
  // that output; a file over the limit is a file failure, its old content kept).
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGHUP, SIG_IGN);
  mrak::StartConsoleOutput(isatty(STDOUT_FILENO) ? mrak::ConsoleOutput::Terminal : mrak::ConsoleOutput::Snapshots);
  int status = mrak::kExitFileFailure;
  try {
    status = mrak::RunMaintenance(arguments);
  } catch (const std::exception& unexpected) {
    mrak::ReportToUser(std::string("m-rak: ") + unexpected.what());
  }
  mrak::StopConsoleOutput();
  return status;
}
