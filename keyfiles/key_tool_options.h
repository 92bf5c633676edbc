// The command line of m-rak-keys: a command, its options and its operands.
#pragma once

#include <string>
#include <vector>

#include "keyfiles/key_tool.h"

namespace mrak {

struct KeyToolCommandLine {
  std::string command;                // as given ("" when none was): encode, decode, list, add, edit or check
  std::string iniPath;                // --ini PATH; "" when not given (m-rak.ini in the current directory)
  bool help = false;                  // --help or -h: the help of the command when it is one, else the general help
  bool version = false;               // --version
  KeyToolOptions options;             // --utf8 and --crlf
  std::vector<std::string> operands;  // the words after the command, in order
  std::string usageError;             // what to tell (without the program's name), or ""
};

// Reads the words after the program's name. Options may stand anywhere
// until "--", which ends them; the first other word is the command, the rest
// its operands. A usage error is an unknown option, --ini without a path;
// and, unless help or the version is asked for, a missing or unknown
// command, the wrong number of operands, an option the command does not
// take, or "-" as the key file.
KeyToolCommandLine ParseKeyToolCommandLine(const std::vector<std::string>& words);

}  // namespace mrak
