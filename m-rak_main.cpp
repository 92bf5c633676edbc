// m-rak: the nightly maintenance run of the quiz game, started in the game
// directory with the game's configuration file name as its argument.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/process.h"
#include "platform/report.h"
#include "run/check.h"
#include "run/options.h"
#include "run/run.h"
#include "run/undo.h"

namespace {

const char kUsage[] =
    "Usage: m-rak [--screens] GAME.CFG [MORE...]\n"
    "       m-rak --check GAME.CFG\n"
    "       m-rak --undo [--force] [--check] GAME.CFG\n"
    "\n"
    "Runs the nightly maintenance of the quiz game in the current directory:\n"
    "counts every database's round down, ranks the players when a round ends,\n"
    "builds each new game's questions, then starts M-Herald with the same\n"
    "arguments (GAME.CFG and what follows it, unchanged). Settings: SiteKey in\n"
    "m-rak.ini.\n"
    "\n"
    "In a terminal the night shows its screen; otherwise it writes the night\n"
    "report, one dated line per database and per problem. Problems also go to\n"
    "standard error.\n"
    "\n"
    "  --screens      write the screens instead of the report when standard\n"
    "                 output is not a terminal (25 lines and a form feed a pause)\n"
    "  --check        say what tonight's run would do and what is wrong, and\n"
    "                 change nothing\n"
    "  --undo         put the game directory back as it was before the last\n"
    "                 night, from what the night kept in m-rak.undo; a file\n"
    "                 written after the night is left and told (with --check:\n"
    "                 say what it would do, and change nothing)\n"
    "  --force        with --undo: put back files written after the night too\n"
    "  -h, --help     show this text and exit\n"
    "  -V, --version  show the version and exit\n"
    "  --             end the options: what follows is the command line\n"
    "\n"
    "Exit status: 0 the night completed with nothing to report, 1 a file\n"
    "failure ended it early, 2 a command line or settings problem (nothing\n"
    "touched), 3 it completed with problems reported, 4 another run is working\n"
    "in this game directory (nothing touched). --undo: 0 all was put back,\n"
    "3 a file was left, 4 a night is running.\n";

}  // namespace

int main(int argc, char** argv) {
  mrak::NoteInheritedSignals();
  const mrak::RunOptions options = mrak::ParseRunOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (options.version) {
    std::printf("m-rak %s\n", mrak::kVersionText.c_str());
    return 0;
  }
  if (!options.usageError.empty()) {
    std::fprintf(stderr, "%s\n", mrak::SafeLine("m-rak: " + options.usageError).c_str());
    return mrak::kExitUsage;
  }

  // Output nobody reads, a terminal that went away and a file-size limit must
  // not end the night: a write then fails like any other (a closed pipe stops
  // that output; a file over the limit is a file failure, its old content kept).
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGHUP, SIG_IGN);

  if (options.undo) return mrak::UndoLastNight(options.commandLine, options.force, options.check);
  if (options.check) return mrak::CheckInstallation(options.commandLine);

  // In a terminal the screen shows the night and the report follows once the
  // terminal is given back; otherwise the report (or, asked for, the screens)
  // is the night's output.
  if (isatty(STDOUT_FILENO)) {
    mrak::StartConsoleOutput(mrak::ConsoleOutput::Terminal);
    mrak::SetReportOutput(mrak::ReportOutput::Kept);
  } else if (options.screens) {
    mrak::StartConsoleOutput(mrak::ConsoleOutput::Snapshots);
  } else {
    mrak::SetReportOutput(mrak::ReportOutput::Lines);
  }
  int status = mrak::kExitFileFailure;
  try {
    status = mrak::RunMaintenance(options.commandLine);
  } catch (const std::exception& unexpected) {
    mrak::ReportToUser(std::string("m-rak: ") + unexpected.what());
  }
  mrak::StopConsoleOutput();
  mrak::FinishReport();
  return status;
}
