#include "run/options.h"

#include "platform/cp437.h"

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
    } else {
      options.usageError = "unknown option " + Shown(option) + " (m-rak --help tells the options)";
      return options;
    }
  }
  options.commandLine.assign(arguments.begin() + static_cast<std::ptrdiff_t>(first), arguments.end());
  return options;
}

}  // namespace mrak
