/*
 * Sorts the arguments in two passes: a loop consumes the options in front, then a scan of the
 * remaining words looks for options placed too late. Nothing is printed or run here; the caller
 * learns of a refusal from a usageError that is not empty.
 */
#include "run/options.h"

#include "platform/cp437.h"

namespace mrak {

namespace {

// Keep in step with the option loop in ParseRunOptions: a word missing here is passed on as the
// game's own when it follows the configuration file name.
bool IsOwnOption(const std::string& word) {
  return word == "--screens" || word == "--check" || word == "--undo" || word == "--force" || word == "-h" ||
         word == "--help" || word == "-V" || word == "--version";
}

}  // namespace

RunOptions ParseRunOptions(const std::vector<std::string>& arguments) {
  RunOptions options;
  std::size_t first = 0;
  for (; first < arguments.size() && arguments[first].size() > 1 && arguments[first][0] == '-'; ++first) {
    const std::string& option = arguments[first];
    if (option == "--") {
      ++first;
      break;
    }
    if (option == "-h" || option == "--help") {
      options.help = true;
      return options;
    }
    if (option == "-V" || option == "--version") {
      options.version = true;
      return options;
    }
    if (option == "--screens") {
      options.screens = true;
    } else if (option == "--check") {
      options.check = true;
    } else if (option == "--undo") {
      options.undo = true;
    } else if (option == "--force") {
      options.force = true;
    } else {
      options.usageError = "unknown option " + Shown(option) + " (m-rak --help tells the options)";
      return options;
    }
  }
  // Tested after the loop, so --force and --undo may come in either order.
  if (options.force && !options.undo) {
    options.usageError = "--force goes with --undo only (m-rak --help tells the options)";
    return options;
  }
  // The loop steps past "--" before it stops, so "--" can only stand just before first.
  const bool ended = first > 0 && arguments[first - 1] == "--";
  options.commandLine.assign(arguments.begin() + static_cast<std::ptrdiff_t>(first), arguments.end());
  // One of m-rak's own options after the configuration file name would start
  // a night and be handed on to M-Herald; the command line as meant is told.
  if (ended || options.commandLine.size() < 2) return options;
  std::string before = "m-rak";
  for (std::size_t i = 0; i < first; ++i) before += " " + arguments[i];
  std::string after;
  bool late = false;
  // For "game.cfg --check x", before becomes "m-rak --check" and after " game.cfg x", which joined
  // give "m-rak --check game.cfg x".
  for (std::size_t i = 0; i < options.commandLine.size(); ++i) {
    const std::string& word = options.commandLine[i];
    const bool own = i > 0 && IsOwnOption(word);
    (own ? before : after) += " " + word;
    late = late || own;
  }
  if (!late) return options;
  RunOptions refused;
  refused.usageError = "options go before the configuration file name: " + before + after;
  return refused;
}

}  // namespace mrak
