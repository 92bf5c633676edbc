// m-rak-keys: the tool of the people who keep question databases. This file
// reads the command line and prints; the work itself is keyfiles/key_tool.h's.
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/settings.h"
#include "keyfiles/key_tool.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitProblems = 1;
constexpr int kExitUsage = 2;

const char kProgram[] = "m-rak-keys";

const char kGeneralHelp[] =
    "Usage: m-rak-keys COMMAND [--ini PATH] ARGUMENTS\n"
    "\n"
    "Enciphers and checks question databases (QUES<n>.KEY) under the SiteKey of\n"
    "m-rak.ini in the current directory, or of the settings file given by --ini.\n"
    "\n"
    "Commands:\n"
    "  encode TEXT KEYFILE     one record for each line of TEXT\n"
    "  decode [--crlf] KEYFILE each record as one line on standard output\n"
    "  check KEYFILE           counts the records by question type, lists problems\n"
    "\n"
    "m-rak-keys COMMAND --help tells more. Exit status: 0 done, 1 problems found\n"
    "or a failure, 2 a usage error.\n";

const char kEncodeHelp[] =
    "Usage: m-rak-keys encode [--ini PATH] TEXT KEYFILE\n"
    "\n"
    "Enciphers each line of the text file TEXT as one record of KEYFILE, the\n"
    "first under the site key, each later one under the record before it, and\n"
    "replaces KEYFILE with the result. Lines end in LF or CR LF; the line end is\n"
    "not part of the record, and a last line without a line end is a line too.\n"
    "\n"
    "Nothing is written when a line cannot be carried: a CR inside it, more than\n"
    "255 characters, a ciphertext holding the bytes 255 255 or ending in 255\n"
    "(change the line a little; the lines after it change their ciphertexts\n"
    "too), or an empty line that a non-empty line follows. Every such line is\n"
    "named on standard error.\n";

const char kDecodeHelp[] =
    "Usage: m-rak-keys decode [--ini PATH] [--crlf] KEYFILE\n"
    "\n"
    "Writes each record of KEYFILE as one line on standard output, ended by LF,\n"
    "or by CR LF with --crlf. So decode gives back the text that encode took\n"
    "when its lines all ended in LF (or, with --crlf, all in CR LF) and its last\n"
    "line had a line end. Problems (a file that ends inside a record, a record\n"
    "over 255 bytes, a record holding a CR or LF) are named on standard error\n"
    "and give the exit status 1.\n";

const char kCheckHelp[] =
    "Usage: m-rak-keys check [--ini PATH] KEYFILE\n"
    "\n"
    "Reads KEYFILE under the site key and reports its record count and the\n"
    "count of each question type as the statistics panel shows them. Names on\n"
    "standard error every problem: a file that ends inside a record (no\n"
    "terminator), a record over 255 bytes, an empty record that a non-empty\n"
    "record follows, and a record that does not begin with a question number,\n"
    "a dash and a type code 1 to 5 (which is how a record shows whose ciphertext\n"
    "held 255 255 or ended in 255: it was cut there, and the record after it\n"
    "reads wrong as well). Exit status 1 when there was any.\n";

struct Arguments {
  std::string command;
  std::string iniPath = mrak::kSettingsFileName;
  bool crlf = false;
  bool help = false;
  std::vector<std::string> operands;
};

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

Arguments ParseArguments(const std::vector<std::string>& words) {
  Arguments a;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (!optionsEnded && w == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && (w == "--help" || w == "-h")) {
      a.help = true;
    } else if (!optionsEnded && w == "--ini") {
      if (i + 1 == words.size()) throw UsageError("--ini needs the path of a settings file");
      a.iniPath = words[++i];
    } else if (!optionsEnded && w.rfind("--ini=", 0) == 0) {
      a.iniPath = w.substr(6);
    } else if (!optionsEnded && w == "--crlf") {
      a.crlf = true;
    } else if (!optionsEnded && w.size() > 1 && w[0] == '-') {
      throw UsageError("unknown option " + w);
    } else if (a.command.empty()) {
      a.command = w;
    } else {
      a.operands.push_back(w);
    }
  }
  if (a.iniPath.empty()) throw UsageError("--ini needs the path of a settings file");
  return a;
}

const char* HelpFor(const std::string& command) {
  if (command == "encode") return kEncodeHelp;
  if (command == "decode") return kDecodeHelp;
  if (command == "check") return kCheckHelp;
  return kGeneralHelp;
}

void ExpectOperands(const Arguments& a, std::size_t count, const char* names) {
  if (a.operands.size() != count) {
    throw UsageError(a.command + " takes " + names + " (m-rak-keys " + a.command + " --help)");
  }
  if (a.crlf && a.command != "decode") throw UsageError("--crlf belongs to decode");
}

bool WriteOut(const std::string& bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && std::fflush(stdout) == 0;
}

// Prints what the command gave: its output, then each problem on standard error.
int Report(const mrak::KeyToolResult& result) {
  if (!WriteOut(result.output)) throw std::runtime_error("cannot write to standard output");
  for (const std::string& line : result.problems) std::fprintf(stderr, "%s: %s\n", kProgram, line.c_str());
  return result.problems.empty() ? kExitOk : kExitProblems;
}

int Run(const std::vector<std::string>& words) {
  const Arguments a = ParseArguments(words);
  if (a.help) {
    std::fputs(HelpFor(a.command), stdout);
    return kExitOk;
  }
  if (a.command.empty()) throw UsageError("no command (m-rak-keys --help)");
  if (a.command != "encode" && a.command != "decode" && a.command != "check") {
    throw UsageError("unknown command " + a.command + " (m-rak-keys --help)");
  }
  ExpectOperands(a, a.command == "encode" ? 2 : 1, a.command == "encode" ? "TEXT and KEYFILE" : "one KEYFILE");
  const std::string siteKey = mrak::ReadSiteKey(a.iniPath);
  if (a.command == "encode") return Report(mrak::EncodeKeyFile(a.operands[0], a.operands[1], siteKey));
  if (a.command == "decode") return Report(mrak::DecodeKeyFile(a.operands[0], siteKey, a.crlf));
  return Report(mrak::CheckKeyFile(a.operands[0], siteKey));
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& e) {
    std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
    return kExitUsage;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
    return kExitProblems;
  }
}
