// m-rak-keys: the tool of the people who keep question databases. This file
// reads the command line and prints; the work itself is keyfiles/key_tool.h's.
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/settings.h"
#include "keyfiles/key_tool.h"
#include "keyfiles/key_tool_options.h"
#include "platform/cp437.h"
#include "platform/game_directory.h"
#include "util/version.h"

namespace {

constexpr int kKeysExitOk = 0;
// Also the status of any failure that ends in an exception other than a usage error.
constexpr int kKeysExitProblems = 1;
constexpr int kKeysExitUsage = 2;

const char kProgram[] = "m-rak-keys";
// The name the lines of add's RECORD operand go by in problems.
const char kRecordOperandName[] = "RECORD";
// A list is shortened to this width on a terminal whose width cannot be told.
constexpr int kDefaultTerminalWidth = 80;

// The help texts are written by fputs, not as a printf format, so a percent sign in them would
// need no doubling. They state what the parser and the commands accept, so a change to an option
// or an operand has to be made here as well.
const char kGeneralHelp[] =
    "Usage: m-rak-keys COMMAND [OPTIONS] ARGUMENTS\n"
    "\n"
    "Enciphers, reads, edits and checks question databases (QUES<n>.KEY) under\n"
    "the SiteKey of m-rak.ini in the current directory, or of the settings file\n"
    "given by --ini.\n"
    "\n"
    "Commands:\n"
    "  encode TEXT KEYFILE      one record for each line of the file TEXT\n"
    "  decode KEYFILE [OUTPUT]  each record as one line\n"
    "  list KEYFILE [OUTPUT]    the records numbered, with their types, and counts\n"
    "  add KEYFILE [RECORD]     appends RECORD, or the lines of standard input\n"
    "  edit KEYFILE             the records as text in $VISUAL, $EDITOR or vi\n"
    "  check KEYFILE            counts the records by question type, lists problems\n"
    "A TEXT or OUTPUT of - is standard input or standard output.\n"
    "\n"
    "Options:\n"
    "  --utf8       texts in and out are UTF-8, converted from and to code page 437\n"
    "               (encode, decode, list, add, edit); without it they are bytes\n"
    "  --crlf       decode: end each line with CR LF\n"
    "  --ini PATH   read the SiteKey from the settings file PATH\n"
    "  --help, -h   this text, or a command's: m-rak-keys COMMAND --help\n"
    "  --version    the version\n"
    "\n"
    "Example:\n"
    "  cd /srv/game\n"
    "  m-rak-keys encode --utf8 questions/QUES1.TXT QUES1.KEY\n"
    "  m-rak-keys list --utf8 QUES1.KEY\n"
    "  m-rak-keys add --utf8 QUES1.KEY '41-1Paris is in France.|True|False|1'\n"
    "  m-rak-keys edit --utf8 QUES1.KEY\n"
    "  m-rak-keys check QUES1.KEY\n"
    "  m-rak-keys decode --utf8 QUES1.KEY QUES1.back.txt\n"
    "\n"
    "Exit status: 0 done, 1 problems found or a failure, 2 a usage error.\n";

const char kEncodeHelp[] =
    "Usage: m-rak-keys encode [--utf8] [--ini PATH] TEXT KEYFILE\n"
    "\n"
    "Enciphers each line of the text file TEXT (- for standard input) as one\n"
    "record of KEYFILE, the first under the site key, each later one under the\n"
    "record before it, and replaces KEYFILE with the result. Lines end in LF or\n"
    "CR LF; the line end is not part of the record, and a last line without a\n"
    "line end is a line too.\n"
    "\n"
    "With --utf8 the text is UTF-8 and every character is stored as its code\n"
    "page 437 byte (the pictures of the bytes 1 to 31 and 127 too, except the\n"
    "two that stand for CR and LF); a byte order mark at the start is dropped.\n"
    "Without it the text's bytes are stored as they are.\n"
    "\n"
    "Nothing is written when a line cannot be carried: with --utf8, bytes that\n"
    "are not UTF-8 or a character with no code page 437 form (named by line and\n"
    "column); a CR inside it, more than 255 characters, a ciphertext holding\n"
    "the bytes 255 255 or ending in 255 (change the line a little; the lines\n"
    "after it change their ciphertexts too), or an empty line that a non-empty\n"
    "line follows. Every such line is named on standard error.\n"
    "\n"
    "A line that does not begin with a question number, a dash and a type code\n"
    "1 to 5 is written, with a warning on standard error: the night counts a\n"
    "question of another type code nowhere.\n";

const char kDecodeHelp[] =
    "Usage: m-rak-keys decode [--utf8] [--crlf] [--ini PATH] KEYFILE [OUTPUT]\n"
    "\n"
    "Writes each record of KEYFILE as one line, ended by LF, or by CR LF with\n"
    "--crlf, on standard output, or into the file OUTPUT, which is replaced\n"
    "(- is standard output). With --utf8 the lines are UTF-8, each code page\n"
    "437 byte as its glyph (a byte 0 as U+0000), so that encode --utf8 takes\n"
    "them back; without it they are the records' bytes. So decode gives back\n"
    "the text that encode took when its lines all ended in LF (or, with\n"
    "--crlf, all in CR LF) and its last line had a line end.\n"
    "\n"
    "Problems (a file that ends inside a record, a record over 255 bytes, a\n"
    "record holding a CR or LF) are named on standard error and give the exit\n"
    "status 1.\n";

const char kListHelp[] =
    "Usage: m-rak-keys list [--utf8] [--ini PATH] KEYFILE [OUTPUT]\n"
    "\n"
    "Lists the records of KEYFILE, one line each: its position, question\n"
    "number, the label of its type as the statistics panel names it, and the\n"
    "text after the type code; then the record count and the count of each\n"
    "question type as the night's statistics panel counts them. On a terminal\n"
    "each line is shortened to the terminal's width. The list goes to standard\n"
    "output, or into the file OUTPUT (- is standard output). --utf8 and\n"
    "problems as for decode.\n";

// In the sample record 41 is the question number and the 1 after the dash is the type code, T/F on
// the statistics panel.
const char kAddHelp[] =
    "Usage: m-rak-keys add [--utf8] [--ini PATH] KEYFILE [RECORD]\n"
    "\n"
    "Appends RECORD, the text of a question record such as\n"
    "'41-1Paris is in France.|True|False|1', or each line of\n"
    "standard input when RECORD is - or not given, as records of KEYFILE, as\n"
    "the night appends to a game's questions: the first under the last record\n"
    "of the file (under the site key when it is empty). KEYFILE must exist\n"
    "(encode makes a new one), and is replaced whole. Nothing is written when a\n"
    "line cannot be carried (as for encode, and a non-empty line after an\n"
    "empty last record); --utf8 and the warnings as for encode.\n";

const char kEditHelp[] =
    "Usage: m-rak-keys edit [--utf8] [--ini PATH] KEYFILE\n"
    "\n"
    "Decodes KEYFILE into a private temporary file (mode 600, in $TMPDIR or\n"
    "/tmp) and opens it in $VISUAL, else $EDITOR, else vi (the setting may hold\n"
    "arguments: it is run as /bin/sh -c '<editor> \"$1\"' with the file as $1).\n"
    "When the editor exits with status 0 and the text changed, the text is\n"
    "judged as encode judges it and KEYFILE is replaced with it. When a line\n"
    "cannot be carried, the problems are named and, when standard input is a\n"
    "terminal, \"Edit again? [Y/n]\" reopens the editor on the text as it was\n"
    "left. An unchanged text, an editor that fails, or an answer of no leave\n"
    "KEYFILE as it was (exit status 1 but for the unchanged text). The\n"
    "temporary file is always removed, also when a signal ends the program.\n"
    "A key file that decode would not give back whole is not edited.\n";

const char kCheckHelp[] =
    "Usage: m-rak-keys check [--ini PATH] KEYFILE\n"
    "\n"
    "Reads KEYFILE under the site key and reports its record count and the\n"
    "count of each question type as the statistics panel counts them. Names on\n"
    "standard error every problem: a file that ends inside a record (no\n"
    "terminator), a record over 255 bytes, an empty record that a non-empty\n"
    "record follows, and a record that does not begin with a question number\n"
    "and a dash (which is how a record shows whose ciphertext held 255 255 or\n"
    "ended in 255: it was cut there, and the record after it reads wrong as\n"
    "well; and how a file under another site key reads). Exit status 1 when\n"
    "there was any. Warns, leaving the status as it is, of a record whose type\n"
    "code is not one of 1 to 5, and of a first record that holds control bytes\n"
    "no later record holds, as most mistyped site keys give (naming the\n"
    "likeliest mistype).\n";

// Each command's help text, by its name.
struct CommandHelp {
  const char* name;
  const char* help;
};

// A command missing from this table still runs, but its --help shows the general text.
const CommandHelp kCommandHelps[] = {
    {"encode", kEncodeHelp}, {"decode", kDecodeHelp}, {"list", kListHelp},
    {"add", kAddHelp},       {"edit", kEditHelp},     {"check", kCheckHelp},
};

// Falls back to the general help for a name not in the table, which includes the "" of a plain
// --help without a command.
const char* HelpOf(const std::string& command) {
  for (const CommandHelp& entry : kCommandHelps) {
    if (command == entry.name) return entry.help;
  }
  return kGeneralHelp;
}

// A type of its own so that main can give status 2 for it. It derives from std::runtime_error, so
// its catch clause must stand before the one for std::exception, or usage errors would end with
// status 1.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

bool WriteOut(const std::string& bytes) {
  // The flush is part of the test: fwrite may only fill the buffer, and a full disk or a closed
  // pipe then shows up at fflush. Empty output passes, since 0 bytes written equals a size of 0.
  return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && std::fflush(stdout) == 0;
}

// A message on standard error: nothing in it (a path, a line of a text)
// reaches the terminal as a control.
void Tell(const std::string& message) {
  // The line end is added after SafeLine has run, so that it is not taken for one of the controls
  // to be made harmless.
  const std::string line = mrak::SafeLine(std::string(kProgram) + ": " + message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Warnings come first, so the problems, which decide the exit status, stand last on the screen.
void PrintMessages(const mrak::KeyToolResult& result) {
  for (const std::string& line : result.warnings) Tell(line);
  for (const std::string& line : result.problems) Tell(line);
}

// A report of lines made safe to show, line by line.
std::string SafeLines(const std::string& text) {
  std::string safe;
  // Cuts at each LF and puts it back after the piece is made safe, because SafeLine takes one
  // line. For "a\nb" the pieces are 0 to 1 and 2 to 3; start then becomes 4 and the loop ends.
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    safe += mrak::SafeLine(text.substr(start, end - start));
    // Adds an LF only where the text had one, so a last line without a line end stays without.
    if (end < text.size()) safe += '\n';
    start = end + 1;
  }
  return safe;
}

// Prints what the command gave: its output (into the file `outputPath` when
// one is named), then each warning and problem on standard error.
int Report(const mrak::KeyToolResult& result, const std::string& outputPath = "", const std::string& keyPath = "") {
  // The output goes out before the messages and also when there are problems, so a damaged file
  // still gives what could be read. If the writing fails, the exception skips the messages and
  // only the failure is told.
  if (!outputPath.empty()) {
    mrak::WriteOutputFile(outputPath, result.output, keyPath);
  } else if (!WriteOut(result.output)) {
    throw std::runtime_error("cannot write to standard output");
  }
  PrintMessages(result);
  // Warnings leave the status at 0; a single problem makes it 1.
  return result.problems.empty() ? kKeysExitOk : kKeysExitProblems;
}

bool StandardOutputIsUtf8Terminal() {
  if (!::isatty(STDOUT_FILENO)) return false;
  // A C program starts in the "C" locale, where nl_langinfo would not tell the user's character
  // set, so the environment's locale is taken for a moment. When it cannot be set, the answer is
  // no.
  if (!std::setlocale(LC_CTYPE, "")) return false;
  // Compared before the locale is put back, because a later setlocale may overwrite the string
  // nl_langinfo returned.
  const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  // Puts back the locale the program started with, so character handling elsewhere does not come
  // to depend on the environment.
  std::setlocale(LC_CTYPE, "C");
  return utf8;
}

// The width a list is shortened to: the terminal's, when standard output is one.
int ListWidth() {
  // A pipe or a file has no width; 0 stands for not shortening.
  if (!::isatty(STDOUT_FILENO)) return 0;
  struct winsize size {};
  // The call can succeed and still report 0 columns, so the width is tested too before it is
  // believed.
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  const char* columns = std::getenv("COLUMNS");
  if (columns && *columns) {
    char* end = nullptr;
    const long value = std::strtol(columns, &end, 10);
    // The whole value must be a number: "120" is taken, while "120x" leaves end at the x and is
    // passed over. The upper bound also refuses the largest long, which strtol gives on overflow,
    // and keeps the cast to int within range.
    if (*end == '\0' && value > 0 && value < 100000) return static_cast<int>(value);
  }
  return kDefaultTerminalWidth;
}

std::string EditorCommand() {
  for (const char* name : {"VISUAL", "EDITOR"}) {
    const char* value = std::getenv(name);
    // A variable set to nothing counts as not set, so an empty VISUAL lets EDITOR have its turn.
    if (value && *value) return value;
  }
  return "vi";
}

// After an edited text failed its check: shows why, and asks on the terminal
// whether to edit again. No terminal, no more input, or no: false.
bool AskToEditAgain(const mrak::KeyToolResult& failed) {
  PrintMessages(failed);
  // Without a terminal there is nobody to ask, and reading an answer would take it from whatever
  // is piped in.
  if (!::isatty(STDIN_FILENO)) return false;
  for (;;) {
    // The prompt goes to standard error beside the problems it follows, and is flushed because it
    // has no line end.
    std::fputs("Edit again? [Y/n] ", stderr);
    std::fflush(stderr);
    char line[256];
    if (!std::fgets(line, sizeof line, stdin)) {
      // At the end of input no Enter was typed, so this ends the prompt's line before anything
      // else is printed.
      std::fputc('\n', stderr);
      return false;
    }
    // fgets keeps the line end, so CR, LF and blanks are taken off the end and blanks off the
    // front: "  yes \n" becomes "yes".
    std::string answer(line);
    while (!answer.empty() && std::strchr("\r\n ", answer.back())) answer.pop_back();
    while (!answer.empty() && answer.front() == ' ') answer.erase(0, 1);
    // Enter alone means yes, as the capital Y in the prompt says. Any answer outside these two
    // lists, "YES" among them, asks the question again.
    if (answer.empty() || answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes") return true;
    if (answer == "n" || answer == "N" || answer == "no" || answer == "No") return false;
  }
}

int Run(const std::vector<std::string>& words) {
  const mrak::KeyToolCommandLine a = mrak::ParseKeyToolCommandLine(words);
  // Thrown instead of printed here, so that main alone ties the message to its exit status. From
  // here on the operands can be indexed without a check, since the parser has refused a wrong
  // count for each command.
  if (!a.usageError.empty()) throw UsageError(a.usageError);
  // Version and help are answered before the account is changed or the settings are read, so they
  // work in a directory without m-rak.ini. When both are asked for, the version wins.
  if (a.version) {
    std::printf("%s %s\n", kProgram, mrak::kVersionText.c_str());
    return kKeysExitOk;
  }
  if (a.help) {
    std::fputs(HelpOf(a.command), stdout);
    return kKeysExitOk;
  }
  // Root works as the game directory's owner, as the night does, before it
  // opens a file: every key file it writes is the game's account's.
  const mrak::AccountTaken account = mrak::TakeGameDirectoryOwner();
  // Only a failed change of account stops the run; with any other outcome the work goes on under
  // the account now in force.
  if (account.outcome == mrak::AccountTaken::Failed) throw std::runtime_error(account.text);
  const std::string siteKey = mrak::ReadSiteKey(a.iniPath.empty() ? mrak::kSettingsFileName : a.iniPath);
  // A copy, because the command line is const and list sets its width below.
  mrak::KeyToolOptions options = a.options;

  if (a.command == "encode") {
    return Report(mrak::EncodeKeyFile(mrak::ReadKeyToolText(a.operands[0]), a.operands[1], siteKey, options));
  }
  if (a.command == "add") {
    // The count is tested first, so operands[1] is looked at only when it exists.
    const bool fromInput = a.operands.size() == 1 || a.operands[1] == "-";
    // Without this note the program would seem to hang while it waits for typing. It goes to
    // standard error and is left out for piped input.
    if (fromInput && ::isatty(STDIN_FILENO)) {
      std::fprintf(stderr, "%s: reading the records to add, one a line, from the terminal (end with Ctrl-D)\n",
                   kProgram);
    }
    // Both sources become a KeyToolText, so the operand is judged by the same code as a text read
    // from input, only under the name RECORD.
    const mrak::KeyToolText text =
        fromInput ? mrak::ReadKeyToolText("-") : mrak::KeyToolText{kRecordOperandName, a.operands[1]};
    return Report(mrak::AddToKeyFile(a.operands[0], text, siteKey, options));
  }
  if (a.command == "edit") {
    return Report(mrak::EditKeyFile(a.operands[0], siteKey, options, {EditorCommand(), AskToEditAgain}));
  }
  if (a.command == "check") {
    mrak::KeyToolResult checked = mrak::CheckKeyFile(a.operands[0], siteKey);
    // The report is cleaned here because Report writes output bytes as they are, which decode
    // needs for its texts.
    checked.output = SafeLines(checked.output);
    return Report(checked);
  }

  // decode and list: to standard output unless a file is named.
  const std::string outputPath = a.operands.size() == 2 && a.operands[1] != "-" ? a.operands[1] : "";
  const bool toStandardOutput = outputPath.empty();
  // Set only for a list on standard output, so a list written into a named file is not cut to the
  // terminal's width.
  if (toStandardOutput && a.command == "list") options.width = ListWidth();
  // Only decode and list get this far: the other commands returned above, and the parser refuses
  // unknown ones.
  const mrak::KeyToolResult result = a.command == "decode" ? mrak::DecodeKeyFile(a.operands[0], siteKey, options)
                                                           : mrak::ListKeyFile(a.operands[0], siteKey, options);
  const int status = Report(result, outputPath, a.operands[0]);
  // Told after the output, so the hint is not scrolled away by a long list. It looks at the
  // terminal only when bytes were sent there unconverted, and does not change the status.
  if (toStandardOutput && !a.options.utf8 && StandardOutputIsUtf8Terminal()) {
    Tell("the texts are code page 437 bytes, which a UTF-8 terminal shows wrong; --utf8 shows them properly");
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // Skips argv[0], the program's name, which the parser does not expect among its words.
    return Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& e) {
    Tell(e.what());
    return kKeysExitUsage;
  } catch (const std::exception& e) {
    // Failures thrown anywhere below Run, such as an unwritable output, end here as one line on
    // standard error.
    Tell(e.what());
    return kKeysExitProblems;
  }
}
