#include "run/options.h"

namespace mrak {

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
      options.usageError = "unknown option " + option + " (m-rak --help tells the options)";
      return options;
    }
  }
  if (options.force && !options.undo) {
    options.usageError = "--force goes with --undo only (m-rak --help tells the options)";
    return options;
  }
  options.commandLine.assign(arguments.begin() + static_cast<std::ptrdiff_t>(first), arguments.end());
  return options;
}

}  // namespace mrak
