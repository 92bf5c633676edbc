// Any words as m-rak-keys' arguments (split at NUL bytes): the command, its
// options and operands, and every usage error, as m-rak-keys(1) and the
// tool's help state them, restated below apart from the reader.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "keyfiles/key_tool_options.h"

namespace {

using mrak::fuzz::Require;

struct CommandForm {
  std::string name;
  std::size_t fewest, most;
  std::string operands;
  bool utf8;
};

// encode TEXT KEYFILE; decode KEYFILE [OUTPUT]; list KEYFILE [OUTPUT];
// add KEYFILE [RECORD]; edit KEYFILE; check KEYFILE (without --utf8).
const CommandForm kForms[] = {
    {"encode", 2, 2, "TEXT and KEYFILE", true},
    {"decode", 1, 2, "KEYFILE and perhaps OUTPUT", true},
    {"list", 1, 2, "KEYFILE and perhaps OUTPUT", true},
    {"add", 1, 2, "KEYFILE and perhaps RECORD", true},
    {"edit", 1, 1, "one KEYFILE", true},
    {"check", 1, 1, "one KEYFILE", false},
};

// Options stand anywhere until "--": --help or -h, --version, --ini PATH or
// --ini=PATH (the path must not be empty), --crlf, --utf8; any other word
// longer than "-" that begins with '-' is a usage error. The first other
// word is the command, the rest its operands. Unless help or the version is
// asked for, the command must be one of the six, with its count of
// operands, --crlf only with decode, --utf8 not with check, and its key file
// not "-".
mrak::KeyToolCommandLine Expected(const std::vector<std::string>& words) {
  mrak::KeyToolCommandLine a;
  bool ended = false, iniGiven = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    const bool option = !ended && w.size() > 1 && w[0] == '-';
    if (option && w == "--") {
      ended = true;
    } else if (option && (w == "--help" || w == "-h")) {
      a.help = true;
    } else if (option && w == "--version") {
      a.version = true;
    } else if (option && w == "--ini") {
      if (i + 1 == words.size()) {
        a.usageError = "--ini needs the path of a settings file";
        return a;
      }
      a.iniPath = words[++i];
      iniGiven = true;
    } else if (option && w.compare(0, 6, "--ini=") == 0) {
      a.iniPath = w.substr(6);
      iniGiven = true;
    } else if (option && w == "--crlf") {
      a.options.crlf = true;
    } else if (option && w == "--utf8") {
      a.options.utf8 = true;
    } else if (option) {
      a.usageError = "unknown option " + w;
      return a;
    } else if (a.command.empty()) {
      a.command = w;
    } else {
      a.operands.push_back(w);
    }
  }
  if (iniGiven && a.iniPath.empty()) {
    a.usageError = "--ini needs the path of a settings file";
    return a;
  }
  if (a.help || a.version) return a;
  const CommandForm* form = nullptr;
  for (const CommandForm& f : kForms) form = f.name == a.command ? &f : form;
  if (a.command.empty()) {
    a.usageError = "no command (m-rak-keys --help)";
  } else if (!form) {
    a.usageError = "unknown command " + a.command + " (m-rak-keys --help)";
  } else if (a.operands.size() < form->fewest || a.operands.size() > form->most) {
    a.usageError = a.command + " takes " + form->operands + " (m-rak-keys " + a.command + " --help)";
  } else if (a.options.crlf && a.command != "decode") {
    a.usageError = "--crlf belongs to decode";
  } else if (a.options.utf8 && !form->utf8) {
    a.usageError = "--utf8 does not belong to " + a.command;
  } else if (a.operands[a.command == "encode" ? 1 : 0] == "-") {
    a.usageError = a.command + ": KEYFILE must name a key file; - stands only for a text";
  }
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> words = mrak::fuzz::Words(mrak::fuzz::Input(data, size).Rest());
  const mrak::KeyToolCommandLine got = mrak::ParseKeyToolCommandLine(words);
  const mrak::KeyToolCommandLine expected = Expected(words);
  Require(got.usageError == expected.usageError, [&] { return "the usage error differs: " + got.usageError; });
  if (!expected.usageError.empty()) return 0;
  Require(got.command == expected.command && got.operands == expected.operands, "the command or its operands differ");
  Require(got.iniPath == expected.iniPath, "the settings path differs");
  Require(got.help == expected.help && got.version == expected.version, "help or the version read wrongly");
  Require(got.options.utf8 == expected.options.utf8 && got.options.crlf == expected.options.crlf,
          "--utf8 or --crlf read wrongly");
  return 0;
}
