/*
 * Turns the words of the command line into a KeyToolCommandLine in two passes: the first sorts
 * them into options, command and operands, the second judges the command against a table of
 * operand counts. The second pass runs only when the first found no error and neither help nor the
 * version was asked for, so "decode --help" is accepted without a KEYFILE. Errors travel as text
 * in usageError, where an empty string means none, and the caller decides how to show them.
 */
#include "keyfiles/key_tool_options.h"

#include <cstddef>

namespace mrak {

namespace {

struct Command {
  const char* name;
  std::size_t minOperands;
  std::size_t maxOperands;
  const char* operands;  // for the usage error
  bool takesUtf8;
};

// Both bounds are inclusive. CommandProblem indexes operands[1] for encode and operands[0] for the
// others once the count has passed, so a minimum must not fall below 2 for encode or 1 for the
// rest.
const Command kCommands[] = {
    {"encode", 2, 2, "TEXT and KEYFILE", true},
    {"decode", 1, 2, "KEYFILE and perhaps OUTPUT", true},
    {"list", 1, 2, "KEYFILE and perhaps OUTPUT", true},
    {"add", 1, 2, "KEYFILE and perhaps RECORD", true},
    {"edit", 1, 1, "one KEYFILE", true},
    {"check", 1, 1, "one KEYFILE", false},
};

const Command* FindCommand(const std::string& name) {
  for (const Command& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

const char kNoIniPath[] = "--ini needs the path of a settings file";

// The words as options, command and operands; "" or the usage error.
std::string ReadWords(const std::vector<std::string>& words, KeyToolCommandLine& a) {
  bool optionsEnded = false;
  bool iniGiven = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (!optionsEnded && w == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && (w == "--help" || w == "-h")) {
      a.help = true;
    } else if (!optionsEnded && w == "--version") {
      a.version = true;
    } else if (!optionsEnded && w == "--ini") {
      // The next word is the path whatever it looks like: "--ini --utf8" names a file called
      // --utf8.
      if (i + 1 == words.size()) return kNoIniPath;
      a.iniPath = words[++i];
      iniGiven = true;
    } else if (!optionsEnded && w.rfind("--ini=", 0) == 0) {
      a.iniPath = w.substr(6);
      iniGiven = true;
    } else if (!optionsEnded && w == "--crlf") {
      a.options.crlf = true;
    } else if (!optionsEnded && w == "--utf8") {
      a.options.utf8 = true;
    } else if (!optionsEnded && w.size() > 1 && w[0] == '-') {
      // A lone "-" is too short to come here and goes on as the command or an operand.
      return "unknown option " + w;
    } else if (a.command.empty()) {
      a.command = w;
    } else {
      a.operands.push_back(w);
    }
  }
  // Tested after the loop, so the last --ini decides: "--ini= --ini x" passes with x, while "--ini
  // x --ini=" is an error.
  if (iniGiven && a.iniPath.empty()) return kNoIniPath;
  return "";
}

// What is wrong with the command and its operands, or "".
std::string CommandProblem(const KeyToolCommandLine& a) {
  if (a.command.empty()) return "no command (m-rak-keys --help)";
  const Command* command = FindCommand(a.command);
  if (!command) return "unknown command " + a.command + " (m-rak-keys --help)";
  if (a.operands.size() < command->minOperands || a.operands.size() > command->maxOperands) {
    return a.command + " takes " + command->operands + " (m-rak-keys " + a.command + " --help)";
  }
  if (a.options.crlf && a.command != "decode") return "--crlf belongs to decode";
  if (a.options.utf8 && !command->takesUtf8) return "--utf8 does not belong to " + a.command;
  // Key files are named: standard input and output carry texts only.
  const std::string& keyFile = a.command == "encode" ? a.operands[1] : a.operands[0];
  if (keyFile == "-") return a.command + ": KEYFILE must name a key file; - stands only for a text";
  return "";
}

}  // namespace

KeyToolCommandLine ParseKeyToolCommandLine(const std::vector<std::string>& words) {
  KeyToolCommandLine a;
  a.usageError = ReadWords(words, a);
  if (a.usageError.empty() && !a.help && !a.version) a.usageError = CommandProblem(a);
  return a;
}

}  // namespace mrak
