// m-rak-keys run as a process in a temporary folder holding an m-rak.ini.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "keyfiles/cipher.h"
#include "keyfiles/key_file.h"
#include "keyfiles/questions.h"
#include "rounds/new_game.h"
#include "tests/support/game_dir.h"
#include "tests/support/night_checks.h"
#include "tests/support/key_files.h"

// Drives the built m-rak-keys program from outside: a test puts key files and texts into a scratch
// game directory, starts the tool there as a child process, and compares its exit status, output,
// messages and the bytes left on disk. The fixture's Run is the one path to the tool: it builds
// the environment, optional terminals, arguments and redirections, forks, and gathers the result
// in an Outcome. Expected key files are built in the test process with the cipher and key file
// helpers, so the tool's output is held against those and not against itself. Editor scripts
// report back through files in a folder beside the game directory.
extern char** environ;

namespace mrak {
namespace {

using testing::GameDirTest;
using testing::KeyFileBytes;

// The path is fixed at build time, so the tests run the tool of this build tree and not one found
// through PATH.
const std::string kTool = MRAK_BINARY_DIR "/m-rak-keys";
const std::string kSampleQuestions = MRAK_SOURCE_DIR "/sample/questions/";
const std::string kSiteKey = "Tool-Test-Key-77";
// The two bytes 255 that end a record in a key file. The damage test joins ciphertexts with it by
// hand, to build files that encode refuses to write.
const std::string T = "\xFF\xFF";

// Exactly one of status and signal is set after a run that ended: an exit leaves signal at 0, and
// a death by signal leaves status at -1. A test that expects a signal must therefore look at
// signal, not at status.
struct Outcome {
  int status = -1;  // the exit status; -1 when a signal ended the tool
  int signal = 0;   // the signal that ended it
  std::string out;
  std::string err;
};

// Callers name the fields in designated initializers, which C++ accepts only in declaration order,
// so moving a field here breaks calls such as {.environment, .terminalOutput, .columns}. The empty
// default on each field lets a call name just the ones it needs.
struct RunOptions {
  std::string input = {};                     // standard input's bytes
  std::vector<std::string> environment = {};  // NAME=value, over the test's own environment
  bool terminalOutput = false;                // standard output is a terminal ...
  unsigned short columns = 0;                 // ... this many columns wide (0: it cannot tell)
  bool terminalInput = false;                 // standard input is a terminal on which `input` was typed
  std::function<void(pid_t)> whileRunning = {};
};

// Settings that the environment of the test run may hold and that change what
// the tool does; every run starts without them.
const std::vector<std::string> kClearedSettings = {"VISUAL", "EDITOR", "TMPDIR",  "COLUMNS",
                                                   "LANG",   "LC_ALL", "LC_CTYPE"};

// Cuts at the first '=', so LC_ALL=C.UTF-8 gives LC_ALL. Without an '=' find returns npos and the
// whole string is the name, which lets a bare name pass through as it is.
std::string NameOf(const std::string& setting) { return setting.substr(0, setting.find('=')); }

// Adds the tool's surroundings to the game directory: a settings file with the site key, and a
// sibling folder for what must not show up in the game directory. Many tests list that directory
// exactly with Entries, so a helper that left a file in it would fail them.
class KeysToolTest : public GameDirTest {
 protected:
  void SetUp() override {
    GameDirTest::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so a tool that was not built is
    // told once with its path instead of as a row of odd exit codes.
    ASSERT_EQ(::access(kTool.c_str(), X_OK), 0) << kTool << " is not built (build the m-rak-keys target)";
    WriteFile("m-rak.ini", "; test installation\r\nSiteKey=" + kSiteKey + "\r\n");
    // Beside the game directory: the temporary folder given to the tool, and
    // the editor scripts with what they record.
    side_ = dir() + ".side";
    // Makes the side folder as well, since create_directories also creates missing parents; the
    // editor scripts are written into that one.
    std::filesystem::create_directories(TempDir());
  }

  void TearDown() override {
    // With an error_code the removal reports failure instead of throwing, so a leftover that
    // cannot be deleted does not stop the base class from cleaning up the game directory.
    std::error_code ignored;
    std::filesystem::remove_all(side_, ignored);
    GameDirTest::TearDown();
  }

  const std::string& Side() const { return side_; }
  std::string TempDir() const { return side_ + "/tmp"; }
  // Gives full paths of whatever lies in the folder the tool received as TMPDIR. After an edit the
  // list must be empty, as the decoded questions would otherwise stay readable on disk.
  std::vector<std::string> TempEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(TempDir())) names.push_back(entry.path().string());
    return names;
  }

  // An editor: a shell script beside the game directory, run as `sh PATH`;
  // $SIDE names the folder it is in.
  std::string Editor(const std::string& name, const std::string& body) const {
    // Writing the same name again replaces the earlier script, so a loop over cases can reuse one
    // file. The file gets no execute permission, which is why the returned command starts with sh.
    const std::string path = side_ + "/" + name;
    WriteSideFile(path, "#!/bin/sh\n" + body);
    return "sh " + path;
  }

  // ASSERT macros return from the function without a value, so this helper has to return void. A
  // failure ends only the helper, and the calling function goes on.
  static void WriteSideFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }

  // Runs the tool in the game directory; its output goes to files outside it.
  Outcome Run(const std::vector<std::string>& arguments, const RunOptions& options = {},
              const std::string& siteKey = kSiteKey) {
    // The three files lie beside the game directory for the same reason as the side folder: a test
    // that lists the directory must see only what the tool made there.
    const std::string outPath = dir() + ".out";
    const std::string errPath = dir() + ".err";
    const std::string inPath = dir() + ".in";
    WriteSideFile(inPath, options.terminalInput ? "" : options.input);

    std::vector<std::string> environment;
    // Copies the inherited settings except the cleared ones and those that options sets anew.
    // Dropping the latter matters because a name given twice is usually looked up by its first
    // entry: an inherited LC_ALL would win over the one the test appends further down.
    for (char** e = environ; *e; ++e) {
      const std::string setting = *e;
      bool cleared = false;
      for (const std::string& name : kClearedSettings) cleared = cleared || NameOf(setting) == name;
      for (const std::string& given : options.environment) cleared = cleared || NameOf(setting) == NameOf(given);
      if (!cleared) environment.push_back(setting);
    }
    // A test that names no TMPDIR gets the fixture's folder, so that TempEntries sees what an edit
    // leaves behind. A test that brings its own, as the one with a blank and a quote in the path,
    // must inspect that folder itself.
    bool tmpdirGiven = false;
    for (const std::string& given : options.environment) tmpdirGiven = tmpdirGiven || NameOf(given) == "TMPDIR";
    if (!tmpdirGiven) environment.push_back("TMPDIR=" + TempDir());
    environment.push_back("SIDE=" + side_);  // where the editor scripts keep what they record
    environment.insert(environment.end(), options.environment.begin(), options.environment.end());

    // In raw mode the terminal passes output through unchanged. With the usual settings it would
    // turn each LF into CR LF, and comparisons with the expected listing would fail.
    termios raw{};
    ::cfmakeraw(&raw);
    winsize size{};
    size.ws_col = options.columns;
    size.ws_row = 24;
    // A value of -1 means that this end was not opened. The closing code further down tests for
    // it, since either terminal can be used without the other.
    int outMaster = -1, outSlave = -1, inMaster = -1, inSlave = -1;
    if (options.terminalOutput) {
      EXPECT_EQ(::openpty(&outMaster, &outSlave, nullptr, &raw, &size), 0);
    }
    if (options.terminalInput) {
      // Lines as a keeper types them: Enter ends a line, ^D the input; no echo.
      EXPECT_EQ(::openpty(&inMaster, &inSlave, nullptr, nullptr, &size), 0);
      termios typing{};
      ::tcgetattr(inSlave, &typing);
      // Echo is switched off before anything is typed, as the terminal would otherwise send the
      // input back to the master side. Line editing stays on, so byte 4 at the start of a line
      // still counts as the end of the input.
      typing.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      ::tcsetattr(inSlave, TCSANOW, &typing);
      // The answers are typed before the tool exists. The terminal keeps them until someone reads
      // the slave side, so no second thread is needed to feed a prompt.
      EXPECT_EQ(::write(inMaster, options.input.data(), options.input.size()),
                static_cast<ssize_t>(options.input.size()));
    }

    // The pointers lead into arguments, environment and kTool, which stay unchanged until the
    // exec. Both lists are finished before the fork, so the child needs no memory allocation, and
    // both must end in a null pointer. The const_cast only satisfies execve's signature, which
    // does not take const strings.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kTool.c_str()));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    // Between the fork and execve the child makes little more than system calls and leaves with
    // _exit. An ordinary exit would run the test program's exit handlers and flush its buffered
    // output a second time.
    const pid_t child = ::fork();
    if (child == 0) {
      ::setpgid(0, 0);  // a group of its own, as a shell's job, which a terminal's ^C reaches whole
      const int in = options.terminalInput ? inSlave : ::open(inPath.c_str(), O_RDONLY);
      const int out = options.terminalOutput ? outSlave : ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // Status 127 stands apart from the 0, 1 and 2 the tests expect of the tool, so a failed
      // setup or exec shows in the status. The paths were opened before the chdir, so a relative
      // game directory would not be applied twice.
      if (in < 0 || out < 0 || err < 0 || ::chdir(dir().c_str()) != 0) ::_exit(127);
      ::dup2(in, STDIN_FILENO);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      ::execve(kTool.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    // The parent has to give up its copy of the slave side. While any process holds it open, the
    // read loop on the master would wait for more output and the test would hang.
    if (outSlave >= 0) ::close(outSlave);
    if (inSlave >= 0) ::close(inSlave);
    // The hook runs before the child is waited for, so its process id cannot have passed to
    // another process. It also runs before the terminal is read, so it has to return for the
    // output to be collected.
    if (options.whileRunning) options.whileRunning(child);

    Outcome o;
    if (outMaster >= 0) {
      // Read the terminal until every holder of its other end has closed it.
      char buffer[4096];
      // The output is drained before waitpid, because a tool that fills the terminal's buffer
      // would block in its write while the parent waited for its end. On Linux the read fails once
      // the last slave end is closed, which ends the loop like an end of file.
      for (ssize_t n; (n = ::read(outMaster, buffer, sizeof buffer)) > 0;) {
        o.out.append(buffer, static_cast<std::size_t>(n));
      }
    }
    int wait = 0;
    EXPECT_EQ(::waitpid(child, &wait, 0), child);
    // Whatever the tool left running in its group (an editor a signal did not reach) ends here.
    ::kill(-child, SIGKILL);
    // The two tests exclude each other, so the field that does not apply keeps its default from
    // Outcome.
    if (WIFEXITED(wait)) o.status = WEXITSTATUS(wait);
    if (WIFSIGNALED(wait)) o.signal = WTERMSIG(wait);
    if (outMaster >= 0) {
      ::close(outMaster);
    } else {
      // Only a run without an output terminal wrote this file; with a terminal, o.out has already
      // been filled by the loop above.
      o.out = ReadPath(outPath);
    }
    // The master of the input terminal stays open until the tool has ended. Closing it earlier
    // would hang up the terminal under a tool that still waits for an answer.
    if (inMaster >= 0) ::close(inMaster);
    o.err = ReadPath(errPath);
    ::unlink(outPath.c_str());
    ::unlink(errPath.c_str());
    ::unlink(inPath.c_str());
    // The site key is never shown, whatever the command.
    EXPECT_EQ(o.out.find(siteKey), std::string::npos) << o.out;
    // The check runs on the result of each call, so a new command or message is covered without a
    // line of its own. A test whose settings file holds another key has to pass it as siteKey, as
    // otherwise the wrong text would be searched for.
    EXPECT_EQ(o.err.find(siteKey), std::string::npos) << o.err;
    return o;
  }

  // A file that cannot be opened gives an empty string, the same as an empty file. Where the
  // difference matters, a test has to ask for the file's existence itself.
  static std::string ReadPath(const std::string& path) {
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return bytes;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return bytes;
  }

  // Tells a replaced file from one left alone or rewritten in place. A new file renamed over the
  // old one has another inode, because both existed at the same moment; equal bytes alone would
  // not show whether the file was touched.
  ino_t Inode(const std::string& name) const {
    struct stat status {};
    EXPECT_EQ(::stat(PathOf(name).c_str(), &status), 0) << name;
    return status.st_ino;
  }

 private:
  std::string side_;
};

// Waits until the file exists (an editor script's sign that it runs).
bool AppearsWithin(const std::string& path, std::chrono::seconds limit) {
  // The steady clock keeps the limit true when the system time is set during the test. The file is
  // looked for before the time is checked, so one that is already there counts even under a limit
  // of zero.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (::access(path.c_str(), F_OK) != 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// One question of each type code from 1 to 5 and a second one of type 1, so a count listing must
// show 2, 1, 1, 1, 1 and a total of 6. Several tests rely on these counts and on there being six
// records.
const std::vector<std::string> kQuestions = {
    "1-1Bats are mammals.|True|False|1",
    "2-2Match each country to its capital.|France=Paris|Japan=Tokyo",
    "3-3Which planet is the largest?|Mercury|Jupiter|Mars|Venus|2",
    "4-4The hardest natural substance is ____.|quartz|diamond|granite|iron|2",
    "5-5The capital city of Canada is ____.|Ottawa",
    "6-1Sound travels faster than light.|True|False|2",
};

// The line end follows the last line too, so n lines give n line ends. A test for a text without a
// final LF passes the bare question instead.
std::string Joined(const std::vector<std::string>& lines, const std::string& lineEnd = "\n") {
  std::string text;
  for (const std::string& line : lines) text += line + lineEnd;
  return text;
}

// The plaintexts of a key file of the game directory, read as the night reads them.
std::vector<std::string> NightReads(const std::string& name) {
  std::vector<std::string> records;
  // Always reads under kSiteKey, so it does not suit a file written under another key. The flags
  // are checked per record because a cut or overlong one would still deliver a plaintext to
  // compare.
  ReadKeyFile(name, 30, kSiteKey, [&](const KeyRecord& record) {
    EXPECT_FALSE(record.truncated) << name;
    EXPECT_FALSE(record.tooLong) << name;
    records.push_back(record.plaintext);
  });
  return records;
}

TEST_F(KeysToolTest, EncodeThenDecodeGivesTheTextBackByteForByte) {
  struct Case {
    const char* situation;
    std::string lineEnd;
    std::vector<std::string> decodeOptions;
  };
  // For CR LF text the CR belongs to the line end and is not stored. Both cases must therefore
  // give the same key file, and decode needs --crlf to bring the CRs back.
  const std::vector<Case> cases = {{"LF text", "\n", {}}, {"CR LF text", "\r\n", {"--crlf"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.situation);
    const std::string text = Joined(kQuestions, c.lineEnd);
    WriteFile("QUES1.TXT", text);
    const Outcome encoded = Run({"encode", "QUES1.TXT", "QUES1.KEY"});
    EXPECT_EQ(encoded.status, 0) << encoded.err;
    EXPECT_EQ(encoded.err, "");
    // Compares with bytes from the helper and not just with a decode. An error made alike in
    // encoding and decoding would cancel out in the round trip and stay hidden.
    EXPECT_EQ(ReadFile("QUES1.KEY"), KeyFileBytes(kQuestions, kSiteKey));

    std::vector<std::string> decode = {"decode"};
    decode.insert(decode.end(), c.decodeOptions.begin(), c.decodeOptions.end());
    decode.push_back("QUES1.KEY");
    const Outcome decoded = Run(decode);
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_EQ(decoded.out, text);
  }
  // Only the key file was written; no temporary file is left beside it.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"QUES1.KEY", "QUES1.TXT", "m-rak.ini"}));
}

TEST_F(KeysToolTest, DashIsStandardInputForEncodeAndAddAndStandardOutputForDecodeAndList) {
  const Outcome encoded = Run({"encode", "-", "QUES1.KEY"}, {.input = Joined({kQuestions[0], kQuestions[1]})});
  EXPECT_EQ(encoded.status, 0) << encoded.err;
  const Outcome added = Run({"add", "QUES1.KEY", "-"}, {.input = Joined({kQuestions[2]})});
  EXPECT_EQ(added.status, 0) << added.err;
  // Leaves out both the operand and the final line end: add then reads standard input by itself,
  // and a last line without LF still counts as a record.
  const Outcome addedWithoutOperand = Run({"add", "QUES1.KEY"}, {.input = kQuestions[3]});
  EXPECT_EQ(addedWithoutOperand.status, 0) << addedWithoutOperand.err;
  EXPECT_EQ(ReadFile("QUES1.KEY"),
            KeyFileBytes({kQuestions[0], kQuestions[1], kQuestions[2], kQuestions[3]}, kSiteKey));

  const std::string text = Joined({kQuestions[0], kQuestions[1], kQuestions[2], kQuestions[3]});
  EXPECT_EQ(Run({"decode", "QUES1.KEY", "-"}).out, text);
  // Both listings are made through a file, so the width of a terminal plays no part and the lines
  // can be compared whole.
  EXPECT_EQ(Run({"list", "QUES1.KEY", "-"}).out, Run({"list", "QUES1.KEY"}).out);
  // A named output file is written whole, and never over the key file.
  const Outcome toFile = Run({"decode", "QUES1.KEY", "QUES1.BACK"});
  EXPECT_EQ(toFile.status, 0) << toFile.err;
  EXPECT_EQ(toFile.out, "");
  EXPECT_EQ(ReadFile("QUES1.BACK"), text);
  const std::string key = ReadFile("QUES1.KEY");
  // The prefix ./ makes a different string that leads to the same file, so a plain comparison of
  // the two names would not notice it. Writing here would destroy the only copy of the questions.
  const Outcome overKey = Run({"decode", "QUES1.KEY", "./QUES1.KEY"});
  EXPECT_EQ(overKey.status, 1);
  EXPECT_NE(overKey.err.find("the key file itself"), std::string::npos) << overKey.err;
  EXPECT_EQ(ReadFile("QUES1.KEY"), key);

  // Problems name standard input by its lines.
  const Outcome refused = Run({"encode", "-", "QUES2.KEY"}, {.input = kQuestions[0] + "\n" + std::string(300, 'x')});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("m-rak-keys: standard input:2: the line has 300 characters"), std::string::npos)
      << refused.err;
  EXPECT_EQ(Entries(), (std::vector<std::string>{"QUES1.BACK", "QUES1.KEY", "m-rak.ini"}));
}

TEST_F(KeysToolTest, Utf8TextsAreStoredAsCodePage437AndComeBackTheSame) {
  struct Case {
    const char* situation;
    std::string utf8;
    std::string cp437;
  };
  // Some literals are split after a \x escape because the escape takes in as many hexadecimal
  // digits as follow: "\x82e" would be one number, while "\x82" "e" is a byte and a letter. The
  // last case passes lengths since its text holds a zero byte: 33 bytes in UTF-8, 32 in code page
  // 437, where the no-break space takes one byte instead of two.
  const std::vector<Case> cases = {
      {"accents", "1-1Crème brûlée is a French dessert.|Vrai|Faux|1",
       "1-1Cr\x8Ame br\x96l\x82"
       "e is a French dessert.|Vrai|Faux|1"},
      {"accented capitals", "2-3Which city is in España?|Málaga|Zürich|Ñuñoa|1",
       "2-3Which city is in Espa\xA4"
       "a?|M\xA0laga|Z\x81rich|\xA5u\xA4oa|1"},
      {"box drawing", "3-5╔══╗ ║ ╚══╝ ░▒▓█ is called ____.|a box",
       "3-5\xC9\xCD\xCD\xBB \xBA \xC8\xCD\xCD\xBC \xB0\xB1\xB2\xDB is called ____.|a box"},
      {"symbols", "4-4½ of 90° ± 2 is ____.|45|π|Σ|∞|1", "4-4\xAB of 90\xF8 \xF1 2 is ____.|45|\xE3|\xE4|\xEC|1"},
      {"pictures of control bytes", "5-2Match ☺ and ♥|☺=smile|♥=heart|→=arrow|⌂=house",
       "5-2Match \x01 and \x03|\x01=smile|\x03=heart|\x1A=arrow|\x7F=house"},
      {"a no-break space and a byte 0", std::string("6-1Gap\u00A0and nul\0here|True|False|1", 33),
       std::string("6-1Gap\xFF"
                   "and nul\0here|True|False|1",
                   32)},
  };
  std::vector<std::string> utf8;
  std::vector<std::string> cp437;
  for (const Case& c : cases) {
    utf8.push_back(c.utf8);
    cp437.push_back(c.cp437);
  }
  WriteFile("QUES1.TXT", Joined(utf8));
  const Outcome encoded = Run({"encode", "--utf8", "QUES1.TXT", "QUES1.KEY"});
  EXPECT_EQ(encoded.status, 0) << encoded.err;
  EXPECT_EQ(encoded.err, "");
  const std::vector<std::string> read = NightReads("QUES1.KEY");
  ASSERT_EQ(read.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(read[i], cases[i].cp437) << cases[i].situation;
  EXPECT_EQ(ReadFile("QUES1.KEY"), KeyFileBytes(cp437, kSiteKey));

  EXPECT_EQ(Run({"decode", "--utf8", "QUES1.KEY"}).out, Joined(utf8));
  EXPECT_EQ(Run({"decode", "QUES1.KEY"}).out, Joined(cp437));

  // A byte order mark that an editor put at the start is no character of the text.
  WriteFile("QUES2.TXT", "\xEF\xBB\xBF" + Joined(utf8));
  // A mark kept as text would stand before the first question number and shift the whole first
  // ciphertext, and with it the following ones, as each is the key of the next. Equal files show
  // that it was dropped.
  EXPECT_EQ(Run({"encode", "--utf8", "QUES2.TXT", "QUES2.KEY"}).status, 0);
  EXPECT_EQ(ReadFile("QUES2.KEY"), ReadFile("QUES1.KEY"));

  // Without --utf8 the bytes are stored as they are, and the tool says what --utf8 would do.
  const Outcome raw = Run({"encode", "QUES1.TXT", "QUES3.KEY"});
  EXPECT_EQ(raw.status, 0);
  EXPECT_EQ(raw.err,
            "m-rak-keys: QUES1.TXT:1: warning: the line looks like UTF-8 text, whose bytes are stored as they are; "
            "--utf8 converts it to code page 437\n");
  EXPECT_EQ(ReadFile("QUES3.KEY"), KeyFileBytes(utf8, kSiteKey));
}

TEST_F(KeysToolTest, CharacterWithoutCodePage437FormIsRefusedByLineAndColumn) {
  struct Case {
    const char* situation;
    std::string line2;
    std::string problem;
  };
  // Columns count characters, from 1, and not bytes. In the first case 2-1Café has 7 characters
  // but 8 bytes, and the quote after it is reported in column 8. The notes and the inverse circle
  // do have code page 437 forms, but these are the bytes 13 and 10 that end lines.
  const std::vector<Case> cases = {
      {"a typographic quote after an accent", "2-1Café’s menu|True|False|1",
       "QUES7.TXT:2:8: \"’\" (U+2019) has no code page 437 form"},
      {"a character beyond the first plane", "2-1Smile 😀|True|False|1",
       "QUES7.TXT:2:10: \"😀\" (U+1F600) has no code page 437 form"},
      {"bytes that are not UTF-8", "2-1Caf\xE9|True|False|1", "QUES7.TXT:2:7: the text is not UTF-8 there"},
      {"the picture of a CR", "2-1Note ♪|True|False|1",
       "QUES7.TXT:2:9: \"♪\" stands for byte 13, a CR, which a record cannot carry"},
      {"the picture of an LF", "2-1◙|True|False|1",
       "QUES7.TXT:2:4: \"◙\" stands for byte 10, an LF, which a record cannot carry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.situation);
    WriteFile("QUES7.TXT", kQuestions[0] + "\n" + c.line2 + "\n" + kQuestions[2] + "\n");
    // The old contents need not be a valid key file. They only have to be recognizable, to show
    // that a refused encode leaves an existing target as it was.
    WriteFile("QUES7.KEY", "previous contents");
    const Outcome o = Run({"encode", "--utf8", "QUES7.TXT", "QUES7.KEY"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "m-rak-keys: " + c.problem + "\nm-rak-keys: QUES7.KEY: not written\n");
    EXPECT_EQ(ReadFile("QUES7.KEY"), "previous contents");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"QUES7.KEY", "QUES7.TXT", "m-rak.ini"}));
  }
}

// The labels are set flush right to the longest, Fill-In/Multiple Choice. The whole output is
// compared, so a change in the spacing alone fails this test.
TEST_F(KeysToolTest, CheckReportsCountsAsThePanelCountsThemWithAlignedLabels) {
  WriteFile("QUES2.KEY", KeyFileBytes(kQuestions, kSiteKey));
  const Outcome checked = Run({"check", "QUES2.KEY"});
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_EQ(checked.err, "");
  EXPECT_EQ(checked.out,
            "QUES2.KEY: 6 records\n"
            "Number of each question type :\n"
            "                    T/F =  2\n"
            "               MATCHING =  1\n"
            "        Multiple Choice =  1\n"
            "Fill-In/Multiple Choice =  1\n"
            "                Fill-In =  1\n"
            "        Total Questions    6\n");
}

TEST_F(KeysToolTest, SettingsFileCanBeNamedAndMustHoldTheSiteKey) {
  WriteFile("QUES3.KEY", KeyFileBytes(kQuestions, "Other-Key"));
  WriteFile("other.ini", "SiteKey=Other-Key\n");
  // The m-rak.ini in the game directory still holds the other site key, under which this file
  // would not read. The right text can come only from the file named with --ini.
  const Outcome named = Run({"decode", "--ini", PathOf("other.ini"), "QUES3.KEY"}, {}, "Other-Key");
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(named.out, Joined(kQuestions, "\n"));

  WriteFile("m-rak.ini", "; no key here\n");
  const Outcome missing = Run({"check", "QUES3.KEY"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("SiteKey"), std::string::npos) << missing.err;
  EXPECT_EQ(missing.out, "");
}

// A question record whose ciphertext under `key` the framing cannot carry,
// made by choosing plaintext bytes: C(e) = k(e) xor e xor P(e), and k(e)
// draws on nothing at or after e, so P(e) sets C(e) alone.
std::string UnframableQuestion(const std::string& key, bool endingIn255) {
  // The key is the site key for a first record and the ciphertext before it for a later one, so
  // the result is unframable in that one place of a chain only. The changed bytes lie behind the
  // 2-1 at the start, which keeps the record a question of type 1.
  std::string p = "2-1Statement number two is true.|True|False|1";
  const std::vector<std::size_t> places =
      endingIn255 ? std::vector<std::size_t>{p.size() - 1} : std::vector<std::size_t>{10, 11};
  for (std::size_t e : places) {
    // The ciphertext is computed anew for each place, because changing byte 10 may change the key
    // that applies to byte 11. The places must therefore also come in ascending order.
    const std::string c = EncipherRecord(key, p);
    // Flipping bits of the plaintext flips the same bits of the ciphertext at this place. If c[e]
    // is 0x41, the change is 0x41 xor 0xFF = 0xBE, and 0x41 xor 0xBE gives the wanted 0xFF.
    p[e] = static_cast<char>(p[e] ^ c[e] ^ '\xFF');
  }
  const std::string c = EncipherRecord(key, p);
  // Confirms that the construction worked, since a framable result would make the tests built on
  // it pass or fail for the wrong reason. The second check keeps the two forms apart: 255 at the
  // end, or the pair 255 255 inside.
  EXPECT_FALSE(CiphertextFitsFraming(c));
  EXPECT_EQ(c.back() == '\xFF', endingIn255);
  return p;
}

TEST_F(KeysToolTest, EncodeRefusesLinesTheKeyFileCannotCarryAndWritesNothing) {
  const std::string first = kQuestions[0];
  // The bad question is to stand second, so it is made under the first question's ciphertext.
  // Under the site key itself it would be an ordinary record here.
  const std::string unframable = UnframableQuestion(EncipherRecord(kSiteKey, first), true);
  struct Case {
    const char* situation;
    std::string text;
    std::string named;
  };
  // The bad line is the second one except in the last case, where the empty line comes first. An
  // empty record has an empty ciphertext and would leave the record after it without a key, so the
  // empty line is named and not its successor.
  const std::vector<Case> cases = {
      {"a CR inside a line", first + "\n2-1Two\rlines|T|F|1\n", "QUES4.TXT:2:"},
      {"a CR at the end of a last line without LF", first + "\n2-1End|T|F|1\r", "QUES4.TXT:2:"},
      {"a line over 255 characters", first + "\n" + std::string(256, 'x') + "\n", "QUES4.TXT:2:"},
      {"a ciphertext ending in 255", first + "\n" + unframable + "\n", "QUES4.TXT:2:"},
      {"an empty line before a non-empty one", "\n" + first + "\n", "QUES4.TXT:1:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.situation);
    WriteFile("QUES4.TXT", c.text);
    WriteFile("QUES4.KEY", "previous contents");
    const Outcome o = Run({"encode", "QUES4.TXT", "QUES4.KEY"});
    EXPECT_EQ(o.status, 1);
    // Only the file and line number are looked for, so the wording of these messages may change
    // without touching this test.
    EXPECT_NE(o.err.find(c.named), std::string::npos) << o.err;
    EXPECT_EQ(ReadFile("QUES4.KEY"), "previous contents");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"QUES4.KEY", "QUES4.TXT", "m-rak.ini"}));
  }
  // An empty line at the end is an empty last record, which reads back.
  WriteFile("QUES4.TXT", first + "\n\n");
  EXPECT_EQ(Run({"encode", "QUES4.TXT", "QUES4.KEY"}).status, 0);
  EXPECT_EQ(Run({"decode", "QUES4.KEY"}).out, first + "\n\n");
}

TEST_F(KeysToolTest, RecordsTheNightCountsNowhereAreWrittenWithAWarningAndCheckNamesThem) {
  // Records 2 and 3 differ in kind: one has a number, a dash and an unknown type code, the other
  // has no such start at all. Encode accepts both with a warning, while check fails the file
  // because of the second kind.
  const std::vector<std::string> records = {kQuestions[0], "2-9A question of no type.|x", "Plain words, no number.",
                                            kQuestions[2]};
  WriteFile("QUES5.TXT", Joined(records));
  const Outcome encoded = Run({"encode", "QUES5.TXT", "QUES5.KEY"});
  EXPECT_EQ(encoded.status, 0) << encoded.err;
  EXPECT_EQ(encoded.err,
            "m-rak-keys: QUES5.TXT:2: warning: the type code is not one of 1 to 5, so the night counts this question "
            "nowhere\n"
            "m-rak-keys: QUES5.TXT:3: warning: the line does not begin with a question number, a dash and a type "
            "code 1 to 5\n");
  EXPECT_EQ(ReadFile("QUES5.KEY"), KeyFileBytes(records, kSiteKey));

  const Outcome added = Run({"add", "QUES5.KEY", "5-0Zero is no type either.|x"});
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.err,
            "m-rak-keys: RECORD:1: warning: the type code is not one of 1 to 5, so the night counts this question "
            "nowhere\n");

  const Outcome checked = Run({"check", "QUES5.KEY"});
  // Record 3 alone causes the status 1. Records 2 and 5, with the type codes 9 and 0, give
  // warnings, and just records 1 and 4 enter the total of 2.
  EXPECT_EQ(checked.status, 1);
  // A question of no type is one a right key gives: a warning; a record that
  // is no question record at all is a problem.
  EXPECT_EQ(checked.err.substr(0, checked.err.find('\n') + 1),
            "m-rak-keys: QUES5.KEY: record 2: warning: its type code is not one of 1 to 5, so the night counts this "
            "question nowhere\n");
  EXPECT_NE(checked.err.find("m-rak-keys: QUES5.KEY: record 3 does not begin with a question number, a dash and "
                             "a type code 1 to 5 (a ciphertext that held 255 255"),
            std::string::npos)
      << checked.err;
  EXPECT_NE(checked.err.find("m-rak-keys: QUES5.KEY: record 5: warning: its type code is not one of 1 to 5, so "
                             "the night counts this question nowhere\n"),
            std::string::npos)
      << checked.err;
  // The night counts them nowhere: two questions in all.
  EXPECT_NE(checked.out.find("        Total Questions    2\n"), std::string::npos) << checked.out;
}

TEST_F(KeysToolTest, CheckNamesEveryProblemOfADamagedFile) {
  const std::string good = KeyFileBytes(kQuestions, kSiteKey);
  // What a writer without the framing test would have written: record 2's
  // ciphertext ends in 255, so reading cuts it and record 3 reads wrong.
  const std::string c1 = EncipherRecord(kSiteKey, kQuestions[0]);
  // The ciphertext's last 255 and the terminator make three such bytes in a row. Reading takes the
  // first two as the end, so record 2 loses a byte and the third stays at the front of record 3.
  const std::string c2 = EncipherRecord(c1, UnframableQuestion(c1, true));
  const std::string c3 = EncipherRecord(c2, kQuestions[2]);
  const std::string c1b = EncipherRecord(kSiteKey, kQuestions[0]);
  // Here the pair stands at the places 10 and 11, so reading ends record 2 after 10 bytes and
  // takes the rest of it for record 3, which then has the wrong start and the wrong key.
  const std::string c2b = EncipherRecord(c1b, UnframableQuestion(c1b, false));  // holds 255 255
  const std::string c3b = EncipherRecord(c2b, kQuestions[2]);
  // Stands directly as a ciphertext of 300 bytes. The record after it is enciphered under it, so
  // the length of record 2 is the only damage put into that file.
  const std::string overLong(300, 'x');
  struct Case {
    const char* situation;
    std::string bytes;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"missing terminator at the end", good.substr(0, good.size() - 2), "record 6 has no terminator"},
      {"ciphertext ending in 255", c1 + T + c2 + T + c3 + T, "record 3 does not begin with a question number"},
      {"ciphertext holding 255 255", c1b + T + c2b + T + c3b + T, "record 3 does not begin with a question number"},
      {"record over 255 bytes", c1 + T + overLong + T + EncipherRecord(overLong, kQuestions[1]) + T,
       "record 2 has 300 bytes"},
      {"empty record followed by another", KeyFileBytes({kQuestions[0], "", kQuestions[1]}, kSiteKey),
       "record 2 is empty and a non-empty record follows it"},
      {"another site key", KeyFileBytes(kQuestions, "Wrong-Key"),
       "record 1 does not read under the SiteKey (the first record does not begin with a number and a dash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.situation);
    WriteFile("QUES5.KEY", c.bytes);
    const Outcome o = Run({"check", "QUES5.KEY"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("QUES5.KEY: " + c.problem), std::string::npos) << o.err;
    // Check only reports: it must leave even a damaged file as it found it.
    EXPECT_EQ(ReadFile("QUES5.KEY"), c.bytes);
  }
}

TEST_F(KeysToolTest, DecodeOfATruncatedFileWritesWhatReadsAndFails) {
  const std::string good = KeyFileBytes(kQuestions, kSiteKey);
  // Cuts one byte, so half of the last terminator is still there. The six records are complete and
  // are written out, and the status 1 with the message tells a script that the file was not whole.
  WriteFile("QUES6.KEY", good.substr(0, good.size() - 1));
  const Outcome o = Run({"decode", "QUES6.KEY"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, Joined(kQuestions, "\n"));
  EXPECT_NE(o.err.find("record 6 has no terminator"), std::string::npos) << o.err;
}

TEST_F(KeysToolTest, ListShowsTheSampleDatabasesRecordByRecordWithTheNightsCounts) {
  for (const std::string n : {"1", "2", "3", "4"}) {
    // The four files are made by the tool from the sample texts, so the listings below depend on
    // those texts. Changing a sample question or its type code means changing the expected counts
    // here.
    const Outcome encoded = Run({"encode", kSampleQuestions + "QUES" + n + ".TXT", "QUES" + n + ".KEY"});
    ASSERT_EQ(encoded.status, 0) << encoded.err;
  }
  const Outcome four = Run({"list", "QUES4.KEY"});
  EXPECT_EQ(four.status, 0) << four.err;
  EXPECT_EQ(four.err, "");
  EXPECT_EQ(four.out,
            " #  No.  Type                     Text\n"
            " 1    1  Multiple Choice          In which year did the Berlin Wall fall?|1979|1985|1989|1991|3\n"
            " 2    2  T/F                      The pyramids of Giza were built by the ancient Romans.|True|False|2\n"
            " 3    3  Fill-In                  The ship that sank on its first voyage in 1912 was the ____.|Titanic\n"
            " 4    4  Fill-In/Multiple Choice  The first President of the United States was ____.|Lincoln|Washington|"
            "Jefferson|Adams|2\n"
            " 5    5  MATCHING                 Match each empire to its capital.|Roman=Rome|Aztec=Tenochtitlan|"
            "Inca=Cusco|Byzantine=Constantinople\n"
            " 6    6  Multiple Choice          Who painted the Mona Lisa?|Michelangelo|Raphael|Leonardo da Vinci|"
            "Donatello|3\n"
            " 7    7  T/F                      The printing press was invented before the telephone.|True|False|1\n"
            " 8    8  Fill-In                  The Magna Carta was signed in the year ____.|1215\n"
            " 9    9  Fill-In/Multiple Choice  The Great Fire of London took place in ____.|1066|1492|1666|1805|3\n"
            "10   10  Multiple Choice          Which civilization built Machu Picchu?|Maya|Aztec|Inca|Olmec|3\n"
            "\n"
            "QUES4.KEY: 10 records\n"
            "Number of each question type :\n"
            "                    T/F =  2\n"
            "               MATCHING =  1\n"
            "        Multiple Choice =  3\n"
            "Fill-In/Multiple Choice =  2\n"
            "                Fill-In =  2\n"
            "        Total Questions    10\n");

  struct Case {
    std::string n;
    std::string firstLine;
    std::string counts;
  };
  const std::vector<Case> cases = {
      {"1",
       " 1    1  T/F                      The Great Wall of China can be seen from the Moon with the naked eye."
       "|True|False|2\n",
       "QUES1.KEY: 40 records\nNumber of each question type :\n                    T/F =  8\n"
       "               MATCHING =  8\n        Multiple Choice =  8\nFill-In/Multiple Choice =  8\n"
       "                Fill-In =  8\n        Total Questions    40\n"},
      {"2", " 1    1  T/F                      An atom's nucleus holds protons and neutrons.|True|False|1\n",
       "QUES2.KEY: 25 records\nNumber of each question type :\n                    T/F =  5\n"
       "               MATCHING =  5\n        Multiple Choice =  5\nFill-In/Multiple Choice =  5\n"
       "                Fill-In =  5\n        Total Questions    25\n"},
      {"3",
       " 1    1  Multiple Choice          Which country has the largest population?|India|Russia|Brazil|Canada|1\n",
       "QUES3.KEY: 20 records\nNumber of each question type :\n                    T/F =  5\n"
       "               MATCHING =  2\n        Multiple Choice =  5\nFill-In/Multiple Choice =  4\n"
       "                Fill-In =  4\n        Total Questions    20\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("QUES" + c.n);
    const Outcome o = Run({"list", "QUES" + c.n + ".KEY"});
    EXPECT_EQ(o.status, 0) << o.err;
    const std::size_t lines = static_cast<std::size_t>(std::count(o.out.begin(), o.out.end(), '\n'));
    // The counts text begins with "QUES1.KEY: ", which is 11 characters, so stoul reads the number
    // behind it and stops at the blank. For 40 records that makes 1 + 40 + 1 + 8 = 50 lines. It
    // holds because a listing into a file gives each record one line.
    EXPECT_EQ(lines, 1 + std::stoul(c.counts.substr(11)) + 1 + 8);  // heading, records, blank, counts
    EXPECT_EQ(o.out.substr(o.out.find('\n') + 1, c.firstLine.size()), c.firstLine);
    // The first LF ends the last record's line and the second is the blank line, so this also
    // shows that the counts close the output.
    EXPECT_TRUE(o.out.ends_with("\n\n" + c.counts)) << o.out;
  }
}

TEST_F(KeysToolTest, ListNamesRecordsOfNoTypeAndShowsTheTextsInUtf8) {
  // Five records, one for each form the type column can take: a real type, an unknown code, no
  // number, a number without a code, and an empty record. The empty one has to be the last, since
  // encode refuses an empty line before a non-empty one.
  WriteFile("QUES8.TXT", "7-1Ça va ? ☺|Oui|Non|1\n123-9Of no type.|x\nNo number at all.\n45-\n\n");
  ASSERT_EQ(Run({"encode", "--utf8", "QUES8.TXT", "QUES8.KEY"}).status, 0);
  const Outcome o = Run({"list", "--utf8", "QUES8.KEY"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out,
            "#  No.  Type                     Text\n"
            "1    7  T/F                      Ça va ? ☺|Oui|Non|1\n"
            "2  123  (type code 9)            Of no type.|x\n"
            "3       (not a question)         No number at all.\n"
            "4   45  (no type code)           \n"
            "5       (empty)                  \n"
            "\n"
            "QUES8.KEY: 5 records\n"
            "Number of each question type :\n"
            "                    T/F =  1\n"
            "               MATCHING =  0\n"
            "        Multiple Choice =  0\n"
            "Fill-In/Multiple Choice =  0\n"
            "                Fill-In =  0\n"
            "        Total Questions    1\n");
}

TEST_F(KeysToolTest, ListIsShortenedToTheTerminalsWidthOnlyOnATerminal) {
  // The third text holds an accent, one byte in the key file and two in the UTF-8 output. It shows
  // whether the cut counts characters or bytes.
  WriteFile("QUES1.KEY", KeyFileBytes({kQuestions[0], kQuestions[2], "3-1Tr\x8As court.|Vrai|Faux|1"}, kSiteKey));
  const std::string counts =
      "\n"
      "QUES1.KEY: 3 records\n"
      "Number of each question type :\n"
      "                    T/F =  2\n"
      "               MATCHING =  0\n"
      "        Multiple Choice =  1\n"
      "Fill-In/Multiple Choice =  0\n"
      "                Fill-In =  0\n"
      "        Total Questions    3\n";
  // The text column starts after 33 columns, so 44 leave 11: eight characters and three dots.
  // "Très cou..." has 11 characters but 12 bytes and is still cut at the same column as the
  // others.
  const std::string narrow =
      "#  No.  Type                     Text\n"
      "1    1  T/F                      Bats are...\n"
      "2    3  Multiple Choice          Which pl...\n"
      "3    3  T/F                      Très cou...\n" +
      counts;
  struct Case {
    const char* situation;
    unsigned short columns;
    std::vector<std::string> environment;
    std::string out;
  };
  // The terminal's own width comes first, so COLUMNS=100 changes nothing at 44 columns. COLUMNS
  // counts when the terminal reports 0, and 80 when that is missing too: 80 - 33 leaves 47 for the
  // text, which is 44 characters of the second question and three dots.
  const std::vector<Case> cases = {
      {"a terminal of 44 columns", 44, {"COLUMNS=100"}, narrow},
      {"a terminal that cannot tell its width, and COLUMNS", 0, {"COLUMNS=44"}, narrow},
      {"a terminal that cannot tell, without COLUMNS: 80 columns",
       0,
       {},
       "#  No.  Type                     Text\n"
       "1    1  T/F                      Bats are mammals.|True|False|1\n"
       "2    3  Multiple Choice          Which planet is the largest?|Mercury|Jupiter...\n"
       "3    3  T/F                      Très court.|Vrai|Faux|1\n" +
           counts},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.situation);
    const Outcome o = Run({"list", "--utf8", "QUES1.KEY"},
                          {.environment = c.environment, .terminalOutput = true, .columns = c.columns});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, c.out);
  }
  // Into a file, the lines stay whole.
  const Outcome piped = Run({"list", "--utf8", "QUES1.KEY"}, {.environment = {"COLUMNS=40"}});
  EXPECT_NE(piped.out.find("|Mercury|Jupiter|Mars|Venus|2\n"), std::string::npos) << piped.out;
}

TEST_F(KeysToolTest, OnAUtf8TerminalDecodeAndListSayOnceThatUtf8ShowsTheTexts) {
  WriteFile("QUES1.KEY", KeyFileBytes({"1-1Tr\x8As bien.|Vrai|Faux|1"}, kSiteKey));
  const std::string hint =
      "m-rak-keys: the texts are code page 437 bytes, which a UTF-8 terminal shows wrong; --utf8 shows them "
      "properly\n";
  struct Case {
    const char* situation;
    std::vector<std::string> arguments;
    std::string locale;
    bool terminal;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"decode on a UTF-8 terminal", {"decode", "QUES1.KEY"}, "LC_ALL=C.UTF-8", true, hint},
      {"list on a UTF-8 terminal", {"list", "QUES1.KEY"}, "LC_ALL=C.UTF-8", true, hint},
      {"the locale from LANG", {"decode", "QUES1.KEY"}, "LANG=C.UTF-8", true, hint},
      {"with --utf8", {"decode", "--utf8", "QUES1.KEY"}, "LC_ALL=C.UTF-8", true, ""},
      {"a terminal of another code set", {"decode", "QUES1.KEY"}, "LC_ALL=C", true, ""},
      {"no terminal", {"decode", "QUES1.KEY"}, "LC_ALL=C.UTF-8", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.situation);
    // Run drops LANG, LC_ALL and LC_CTYPE of the surrounding environment, so the one setting given
    // here decides the code set. An inherited LC_ALL would otherwise override the case that sets
    // LANG.
    const Outcome o = Run(c.arguments, {.environment = {c.locale}, .terminalOutput = c.terminal, .columns = 80});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, c.err);
  }
}

// A key file the tool replaces keeps its access ACL and its user attribute,
// as an editor or cp -a keeps them.
TEST_F(KeysToolTest, AddKeepsTheKeyFilesAclAndAttributes) {
  WriteFile("QUES3.TXT", Joined({kQuestions[0], kQuestions[1]}));
  ASSERT_EQ(Run({"encode", "QUES3.TXT", "QUES3.KEY"}).status, 0);
  const std::string path = PathOf("QUES3.KEY");
  // The mode is set before the ACL, because a chmod on a file that has an ACL changes the ACL's
  // mask entry, and the bytes read back would then differ from acl.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  const std::string acl = testing::AccessAclGranting(52003, 0640);
  // Not every file system stores these attributes, so a refusal skips the test instead of failing
  // it. The size 5 is that of "sysop" without the closing zero byte.
  if (::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0 ||
      ::setxattr(path.c_str(), "user.origin", "sysop", 5, 0) != 0) {
    GTEST_SKIP() << "the file system of " << dir() << " holds no ACLs or user attributes";
  }
  const ino_t before = Inode("QUES3.KEY");
  const Outcome added = Run({"add", "QUES3.KEY", kQuestions[2]});
  EXPECT_EQ(added.status, 0) << added.err;
  // If the tool had appended in place, the attributes would have survived by themselves. Only with
  // a new inode does their presence show that they were carried over.
  ASSERT_NE(Inode("QUES3.KEY"), before);  // replaced whole
  char value[256];
  const ssize_t aclSize = ::getxattr(path.c_str(), "system.posix_acl_access", value, sizeof value);
  // The call returns -1 when the attribute is gone. That has to be caught before the cast to an
  // unsigned size, and the empty string then fails the comparison with a readable message.
  EXPECT_EQ(aclSize < 0 ? "" : std::string(value, static_cast<std::size_t>(aclSize)), acl);
  const ssize_t originSize = ::getxattr(path.c_str(), "user.origin", value, sizeof value);
  EXPECT_EQ(originSize < 0 ? "" : std::string(value, static_cast<std::size_t>(originSize)), "sysop");
}

TEST_F(KeysToolTest, AddedRecordsChainAsTheNightAppendsAndTheNightsRandomGameReadsThemAll) {
  WriteFile("QUES3.TXT", Joined({kQuestions[0], kQuestions[1], kQuestions[2]}));
  ASSERT_EQ(Run({"encode", "QUES3.TXT", "QUES3.KEY"}).status, 0);
  ::chmod(PathOf("QUES3.KEY").c_str(), 0640);
  const ino_t before = Inode("QUES3.KEY");

  const Outcome one = Run({"add", "QUES3.KEY", kQuestions[3]});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.err, "");
  EXPECT_NE(Inode("QUES3.KEY"), before);  // replaced whole
  const Outcome two =
      Run({"add", "--utf8", "QUES3.KEY"}, {.input = kQuestions[4] + "\r\n7-1Noël is in winter.|Vrai|Faux|1\r\n"});
  EXPECT_EQ(two.status, 0) << two.err;
  const std::vector<std::string> all = {kQuestions[0], kQuestions[1], kQuestions[2],
                                        kQuestions[3], kQuestions[4], "7-1No\x89l is in winter.|Vrai|Faux|1"};
  EXPECT_EQ(ReadFile("QUES3.KEY"), KeyFileBytes(all, kSiteKey));
  // It keeps its permissions, and nothing is left beside it.
  struct stat status {};
  ASSERT_EQ(::stat(PathOf("QUES3.KEY").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"QUES3.KEY", "QUES3.TXT", "m-rak.ini"}));

  // The night counts every record and picks each of them for a random game.
  EXPECT_EQ(QuestionTypeStats("3", kSiteKey), 6);
  // A permutation of 1 to 6, so each record is read once and out of its stored order. The picks
  // count from 1, which is why the comparison below takes all[picks[i] - 1].
  const std::vector<int> picks = {6, 2, 4, 1, 5, 3};
  EXPECT_EQ(testing::WriteGameKey("3", kSiteKey, picks, 6, "6"), picks);
  const std::vector<std::string> game = NightReads("GAME3.KEY");
  ASSERT_EQ(game.size(), picks.size());
  for (std::size_t i = 0; i < picks.size(); ++i) EXPECT_EQ(game[i], all[picks[i] - 1]);

  // A file that ends inside its last record gets the terminator completed
  // first, as the night's append does, and goes on from the record as it reads.
  const std::string good = KeyFileBytes({kQuestions[0], kQuestions[1]}, kSiteKey);
  // With 1 the file ends in a single 255, with 2 the terminator is missing altogether. Both must
  // end as the same bytes as a file that was never cut, so only the missing part may be added.
  for (std::size_t cut : {1, 2}) {
    SCOPED_TRACE(std::to_string(cut) + " bytes of the terminator missing");
    WriteFile("QUES4.KEY", good.substr(0, good.size() - cut));
    const Outcome o = Run({"add", "QUES4.KEY", kQuestions[2]});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err,
              "m-rak-keys: QUES4.KEY: warning: the file ends inside its last record; its terminator was completed "
              "before the new records\n");
    EXPECT_EQ(ReadFile("QUES4.KEY"), KeyFileBytes({kQuestions[0], kQuestions[1], kQuestions[2]}, kSiteKey));
  }
  // An empty key file takes its first record under the site key.
  WriteFile("QUES5.KEY", "");
  EXPECT_EQ(Run({"add", "QUES5.KEY", kQuestions[0]}).status, 0);
  EXPECT_EQ(ReadFile("QUES5.KEY"), KeyFileBytes({kQuestions[0]}, kSiteKey));
}

TEST_F(KeysToolTest, AddRefusesWhatCannotBeCarriedAndLeavesTheFileByteForByte) {
  const std::string good = KeyFileBytes({kQuestions[0], kQuestions[1]}, kSiteKey);
  // The ciphertext of the last record in good, found by following the chain from the site key. It
  // is the key for whatever add appends, so the unframable question has to be made for exactly
  // this key.
  const std::string last = EncipherRecord(EncipherRecord(kSiteKey, kQuestions[0]), kQuestions[1]);
  struct Case {
    const char* situation;
    std::string file;
    std::vector<std::string> arguments;  // after add QUES2.KEY
    std::string input;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"a line over 255 characters",
       good,
       {std::string(256, 'y')},
       "",
       "RECORD:1: the line has 256 characters; a record holds at most 255"},
      {"a CR inside", good, {"3-1One\rtwo|T|F|1"}, "", "RECORD:1: the line holds a CR, which a record cannot carry"},
      {"a ciphertext under the last record's that ends in 255",
       good,
       {"--", UnframableQuestion(last, true)},
       "",
       "RECORD:1: the line's ciphertext holds 255 255 or ends in 255"},
      {"the second of two lines of standard input",
       good,
       {},
       kQuestions[2] + "\n4-1Two\rparts|T|F|1\n",
       "standard input:2: the line holds a CR"},
      {"a character outside code page 437",
       good,
       {"--utf8", "3-1It’s|T|F|1"},
       "",
       "RECORD:1:6: \"’\" (U+2019) has no code page 437 form"},
      {"a record after an empty last record",
       KeyFileBytes({kQuestions[0], ""}, kSiteKey),
       {kQuestions[2]},
       "",
       "RECORD:1: the key file's last record is empty, so a record after it would have no key"},
      {"nothing to add", good, {}, "", "standard input: no line to add"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.situation);
    WriteFile("QUES2.KEY", c.file);
    // The inode is compared along with the bytes, so a tool that replaced the file with an equal
    // copy would fail too. In the case with two lines the first one is good, and it must not be
    // written either.
    const ino_t before = Inode("QUES2.KEY");
    std::vector<std::string> arguments = {"add", "QUES2.KEY"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const Outcome o = Run(arguments, {.input = c.input});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("m-rak-keys: " + c.problem), std::string::npos) << o.err;
    EXPECT_TRUE(o.err.ends_with("m-rak-keys: QUES2.KEY: not written\n")) << o.err;
    EXPECT_EQ(ReadFile("QUES2.KEY"), c.file);
    EXPECT_EQ(Inode("QUES2.KEY"), before);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"QUES2.KEY", "m-rak.ini"}));
  }

  // A key file to add to must exist: encode makes a new one.
  const Outcome missing = Run({"add", "QUES9.KEY", kQuestions[0]});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "m-rak-keys: QUES9.KEY: No such file or directory (add appends to an existing key file; encode makes a "
            "new one)\n");
  EXPECT_FALSE(Exists("QUES9.KEY"));
}

// Editing. Each editor below is a script; the tool runs it as the shell runs
// `$EDITOR "$1"`, with TMPDIR pointing at a folder of the test's own.

TEST_F(KeysToolTest, EditReplacesTheKeyFileWholeWhenTheEditorChangedTheText) {
  WriteFile("QUES1.KEY", KeyFileBytes(kQuestions, kSiteKey));
  ::chmod(PathOf("QUES1.KEY").c_str(), 0640);
  const ino_t before = Inode("QUES1.KEY");
  const std::string seen = Side() + "/seen";
  // Mode, path and text are recorded before the change, as sed -i puts a new file in the place of
  // the old one. For the same reason the tool passes only if it reads the text again by its name
  // and not through a file it kept open.
  const std::string editor = Editor("change.sh", R"(stat -c '%a' "$1" > "$SIDE/seen.mode"
printf '%s' "$1" > "$SIDE/seen.path"
cp "$1" "$SIDE/seen.text"
sed -i 's/^1-1Bats are mammals/1-1Cats are mammals/' "$1"
)");
  const Outcome o = Run({"edit", "QUES1.KEY"}, {.environment = {"EDITOR=" + editor}});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "QUES1.KEY: replaced with the edited text\n");
  EXPECT_EQ(o.err, "");
  std::vector<std::string> changed = kQuestions;
  changed[0] = "1-1Cats are mammals.|True|False|1";
  EXPECT_EQ(ReadFile("QUES1.KEY"), KeyFileBytes(changed, kSiteKey));
  EXPECT_NE(Inode("QUES1.KEY"), before);
  struct stat status {};
  ASSERT_EQ(::stat(PathOf("QUES1.KEY").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);

  // The editor had the decoded text in a private file of the temporary folder,
  // which is gone afterwards.
  EXPECT_EQ(ReadPath(seen + ".mode"), "600\n");
  const std::string path = ReadPath(seen + ".path");
  // Only the fixed start and end of the name are tested, since the part between them may differ
  // from run to run.
  EXPECT_TRUE(path.starts_with(TempDir() + "/m-rak-keys-QUES1.KEY-")) << path;
  EXPECT_TRUE(path.ends_with(".txt")) << path;
  EXPECT_EQ(ReadPath(seen + ".text"), Joined(kQuestions));
  EXPECT_EQ(TempEntries(), std::vector<std::string>{});
  EXPECT_EQ(Entries(), (std::vector<std::string>{"QUES1.KEY", "m-rak.ini"}));
}

TEST_F(KeysToolTest, EditInUtf8AndTheEditorSettingAsTheShellTakesIt) {
  WriteFile("QUES1.KEY", KeyFileBytes({"1-1Un caf\x82 cr\x8Ame.|Vrai|Faux|1", kQuestions[1]}, kSiteKey));
  // The setting holds arguments, VISUAL wins over EDITOR, and the file's name
  // (in a folder with a blank, a quote and a $ in its name) is never part of the command.
  const std::string tmp = Side() + "/tmp it's $HOME";
  std::filesystem::create_directories(tmp);
  // With --accent as the first argument the text file arrives as the second. The separate codes 3
  // and 4 show up in the tool's message when the arguments were split wrongly or the text did not
  // come as UTF-8.
  const std::string editor = Editor("utf8.sh",
                                    "[ \"$1\" = --accent ] || exit 3\n"
                                    "grep -q 'café crème' \"$2\" || exit 4\n"
                                    "sed -i 's/café crème/thé glacé ☺/' \"$2\"\n");
  const Outcome o = Run({"edit", "--utf8", "QUES1.KEY"},
                        {.environment = {"VISUAL=" + editor + " --accent", "EDITOR=false", "TMPDIR=" + tmp}});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(ReadFile("QUES1.KEY"), KeyFileBytes({"1-1Un th\x82 glac\x82 \x01.|Vrai|Faux|1", kQuestions[1]}, kSiteKey));
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

TEST_F(KeysToolTest, EditLeavesTheKeyFileByteForByteWhenTheEditDoesNotPass) {
  const std::string original = KeyFileBytes(kQuestions, kSiteKey);
  struct Case {
    const char* situation;
    std::string script;
    std::vector<std::string> options;
    int status;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"the editor exits 1",
       "sed -i 's/Bats/Cats/' \"$1\"\nexit 1\n",
       {},
       1,
       "",
       "m-rak-keys: the editor \"sh " + Side() + "/editor.sh\" ended with status 1; QUES1.KEY is left as it was\n"},
      {"the text is unchanged", "touch \"$1\"\n", {}, 0, "QUES1.KEY: the text is unchanged; nothing written\n", ""},
      {"a CR put inside a line",
       "sed -i \"2s/Match/Ma$(printf '\\r')tch/\" \"$1\"\n",
       {},
       1,
       "",
       "m-rak-keys: edited text:2: the line holds a CR, which a record cannot carry\n"
       "m-rak-keys: QUES1.KEY: not written\n"
       "m-rak-keys: QUES1.KEY is left as it was\n"},
      {"an empty line put before the others",
       "sed -i '1s/^/\\n/' \"$1\"\n",
       {},
       1,
       "",
       "m-rak-keys: edited text:1: the line is empty and a non-empty line follows it, which would have no key\n"
       "m-rak-keys: QUES1.KEY: not written\n"
       "m-rak-keys: QUES1.KEY is left as it was\n"},
      {"a line made too long",
       "printf '7-1%0300d|T|F|1\\n' 0 >> \"$1\"\n",
       {},
       1,
       "",
       "m-rak-keys: edited text:7: the line has 309 characters; a record holds at most 255\n"
       "m-rak-keys: QUES1.KEY: not written\n"
       "m-rak-keys: QUES1.KEY is left as it was\n"},
      {"a character outside code page 437",
       "sed -i 's/Bats/Bat’s/' \"$1\"\n",
       {"--utf8"},
       1,
       "",
       "m-rak-keys: edited text:1:7: \"’\" (U+2019) has no code page 437 form\n"
       "m-rak-keys: QUES1.KEY: not written\n"
       "m-rak-keys: QUES1.KEY is left as it was\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.situation);
    WriteFile("QUES1.KEY", original);
    const ino_t before = Inode("QUES1.KEY");
    std::vector<std::string> arguments = {"edit"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back("QUES1.KEY");
    // The script has the same name in each case, because the expected message of the first case
    // quotes the editor command in full.
    const Outcome o = Run(arguments, {.environment = {"EDITOR=" + Editor("editor.sh", c.script)}});
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.err.find("Edit again?"), std::string::npos) << "no terminal to ask on";
    EXPECT_EQ(ReadFile("QUES1.KEY"), original);
    EXPECT_EQ(Inode("QUES1.KEY"), before);
    EXPECT_EQ(TempEntries(), std::vector<std::string>{});
    EXPECT_EQ(Entries(), (std::vector<std::string>{"QUES1.KEY", "m-rak.ini"}));
  }

  // A key file that decode would not give back whole is not opened at all.
  const std::string ran = Side() + "/ran";
  WriteFile("QUES1.KEY", original.substr(0, original.size() - 1));
  const Outcome damaged =
      Run({"edit", "QUES1.KEY"}, {.environment = {"EDITOR=" + Editor("touch.sh", R"(touch "$SIDE/ran")")}});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_NE(damaged.err.find("QUES1.KEY: record 6 has no terminator"), std::string::npos) << damaged.err;
  EXPECT_NE(damaged.err.find("QUES1.KEY: not edited"), std::string::npos) << damaged.err;
  EXPECT_NE(::access(ran.c_str(), F_OK), 0);
  EXPECT_EQ(ReadFile("QUES1.KEY"), original.substr(0, original.size() - 1));
}

TEST_F(KeysToolTest, EditAsksOnTheTerminalToEditAgainAfterAFailedCheck) {
  const std::string original = KeyFileBytes(kQuestions, kSiteKey);
  // The first run makes line 1 too long; a second run puts a good line in its place.
  const std::string runs = Side() + "/runs";
  // Each run adds a line to a file, and the script tells the first run from the later ones by the
  // number of lines. The first run appends 300 zeros to question 1, and a later run replaces that
  // line, so the second check passes.
  const std::string editor = Editor("twice.sh", R"(echo run >> "$SIDE/runs"
if [ $(wc -l < "$SIDE/runs") = 1 ]; then
  sed -i "1s/\$/$(printf '%0300d' 0)/" "$1"
else
  sed -i '1s/.*/1-1Owls are birds.|True|False|1/' "$1"
fi
)");
  struct Case {
    const char* situation;
    std::string typed;
    int runs;
    bool replaced;
  };
  // Byte 4 is what ^D sends, so the last case answers the question with the end of the input. It
  // counts as no, while an unknown answer such as maybe only leads to the question being asked
  // once more.
  const std::vector<Case> cases = {
      {"yes by Enter", "\n", 2, true},
      {"yes, after an answer that is neither", "maybe\ny\n", 2, true},
      {"no", "n\n", 1, false},
      {"the end of the input", "\x04", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.situation);
    WriteFile("QUES1.KEY", original);
    ::unlink(runs.c_str());
    const Outcome o =
        Run({"edit", "QUES1.KEY"}, {.input = c.typed, .environment = {"EDITOR=" + editor}, .terminalInput = true});
    // Each run of the script wrote four bytes, "run" and an LF, so the file's size gives the
    // number of runs: 8 bytes for two.
    EXPECT_EQ(ReadPath(runs).size(), c.runs * std::string("run\n").size());
    EXPECT_NE(o.err.find("m-rak-keys: edited text:1: the line has "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("Edit again? [Y/n] "), std::string::npos) << o.err;
    std::vector<std::string> records = kQuestions;
    if (c.replaced) {
      records[0] = "1-1Owls are birds.|True|False|1";
      EXPECT_EQ(o.status, 0) << o.err;
      EXPECT_EQ(o.out, "QUES1.KEY: replaced with the edited text\n");
    } else {
      EXPECT_EQ(o.status, 1);
      EXPECT_TRUE(o.err.ends_with("m-rak-keys: QUES1.KEY is left as it was\n")) << o.err;
    }
    EXPECT_EQ(ReadFile("QUES1.KEY"), KeyFileBytes(records, kSiteKey));
    EXPECT_EQ(TempEntries(), std::vector<std::string>{});
  }
}

TEST_F(KeysToolTest, EditRemovesItsTemporaryFileWhenASignalEndsIt) {
  const std::string original = KeyFileBytes(kQuestions, kSiteKey);
  const std::string ready = Side() + "/ready";
  // An editor that never finishes by itself.
  const std::string editor = Editor("wait.sh", R"(touch "$SIDE/ready"
while :; do sleep 0.05; done
)");
  struct Case {
    const char* situation;
    int signal;
    bool toGroup;  // as a terminal sends it, to the tool and the editor alike
  };
  const std::vector<Case> cases = {
      {"SIGTERM to the tool", SIGTERM, false},
      {"SIGHUP to the tool", SIGHUP, false},
      {"SIGINT from the terminal", SIGINT, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.situation);
    WriteFile("QUES1.KEY", original);
    ::unlink(ready.c_str());
    const Outcome o = Run({"edit", "QUES1.KEY"}, {.environment = {"EDITOR=" + editor}, .whileRunning = [&](pid_t tool) {
                                                    // Waiting for the script makes sure that the signal
                                                    // meets a tool with its temporary file written and
                                                    // its editor started. The file ready was removed
                                                    // before each case, so it cannot be one from the
                                                    // case before.
                                                    if (!AppearsWithin(ready, std::chrono::seconds(20))) {
                                                      // Without this the tool would wait for its editor
                                                      // and Run would wait for the tool. Killing the group
                                                      // lets Run finish, and the failure is recorded
                                                      // first.
                                                      ADD_FAILURE() << "the editor did not start";
                                                      ::kill(-tool, SIGKILL);
                                                      return;
                                                    }
                                                    // One file must be there while the editor runs.
                                                    // Otherwise the empty list at the end would also
                                                    // hold for a tool that had not made a temporary file
                                                    // yet.
                                                    EXPECT_EQ(TempEntries().size(), 1u);
                                                    ::kill(c.toGroup ? -tool : tool, c.signal);
                                                  }});
    if (c.toGroup) {
      // The editor is ended by it; the tool, which leaves it to the editor, ends the edit.
      EXPECT_EQ(o.status, 1);
      EXPECT_NE(o.err.find("QUES1.KEY is left as it was"), std::string::npos) << o.err;
    } else {
      // The tool has to clean up and still die by the same signal, so its parent sees a signal and
      // not an ordinary exit status.
      EXPECT_EQ(o.signal, c.signal);
    }
    EXPECT_EQ(TempEntries(), std::vector<std::string>{});
    EXPECT_EQ(ReadFile("QUES1.KEY"), original);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"QUES1.KEY", "m-rak.ini"}));
  }
}

// Started by root in a game directory another account owns, the tool works
// as that account before it opens a file: a key file it writes is the
// account's, a text only root may read cannot be read, and an m-rak.ini the
// account cannot read is told with whose it is.
TEST_F(KeysToolTest, RootWorksAsTheGameDirectorysOwner) {
  // The test gives files to other accounts with chown, which takes the superuser; for anyone else
  // it is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser takes another account";
  // Given as a number, so that no account of this name has to exist. The messages expected below
  // then show uid 52002 for the account next to it.
  constexpr uid_t kOwner = 52001;
  ASSERT_EQ(::chown(dir().c_str(), kOwner, kOwner), 0);
  ASSERT_EQ(::chmod(dir().c_str(), 0755), 0);
  ASSERT_EQ(::chown(PathOf("m-rak.ini").c_str(), kOwner, kOwner), 0);

  // The text comes through standard input, which Run opens before the tool starts. The test of the
  // written file's owner thus does not depend on which text files that account may read.
  RunOptions fromInput;
  fromInput.input = kQuestions[0] + "\n";
  const Outcome written = Run({"encode", "-", "QUES5.KEY"}, fromInput);
  EXPECT_EQ(written.status, 0) << written.err;
  struct stat info {};
  ASSERT_EQ(::stat(PathOf("QUES5.KEY").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kOwner);
  EXPECT_EQ(info.st_gid, kOwner);

  const std::string rootsText = Side() + "/roots.txt";
  WriteSideFile(rootsText, kQuestions[0] + "\n");
  ASSERT_EQ(::chmod(rootsText.c_str(), 0600), 0);
  // The file belongs to root with mode 0600. Had the tool opened it before taking the owner's
  // account, the encode would have worked and QUES6.KEY would be there.
  const Outcome unread = Run({"encode", rootsText, "QUES6.KEY"});
  EXPECT_EQ(unread.status, 1) << "the tool read a text only root may read";
  EXPECT_FALSE(Exists("QUES6.KEY"));

  struct Unread {
    uid_t owner;
    std::string advice;  // after "m-rak.ini: cannot be read (Permission denied); it belongs to "
  };
  // The advice depends on the owner. A file of some other account can be read by running as that
  // account, but one of root's cannot help a tool that leaves root's account behind, so there the
  // file has to change hands.
  for (const Unread& c : std::vector<Unread>{
           {kOwner + 1, "uid 52002, group gid 52002, mode 0600: run as that account or as root"},
           {0, "root, group root, mode 0600: give it to the account that owns the game directory"}}) {
    ASSERT_EQ(::chown(PathOf("m-rak.ini").c_str(), c.owner, c.owner), 0);
    const Outcome noKey = Run({"check", "QUES5.KEY"});
    EXPECT_EQ(noKey.status, 1);
    EXPECT_EQ(noKey.err, "m-rak-keys: m-rak.ini: cannot be read (Permission denied); it belongs to " + c.advice + "\n");
  }
}

// Status 2 stands for a command line the tool does not accept, status 1 for a proper command that
// failed. The cases with status 1 therefore use correct arguments and a file that is missing.
TEST_F(KeysToolTest, UsageErrorsAndMissingFiles) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
  };
  const std::vector<Case> cases = {
      {{}, 2},
      {{"bogus", "QUES1.KEY"}, 2},
      {{"encode", "QUES1.TXT"}, 2},
      {{"check"}, 2},
      {{"check", "--frobnicate", "QUES1.KEY"}, 2},
      {{"check", "--crlf", "QUES1.KEY"}, 2},
      {{"check", "--utf8", "QUES1.KEY"}, 2},
      {{"list", "--crlf", "QUES1.KEY"}, 2},
      {{"decode", "QUES1.KEY", "a", "b"}, 2},
      {{"decode", "-"}, 2},
      {{"encode", "QUES1.TXT", "-"}, 2},
      {{"add"}, 2},
      {{"add", "-", "1-1x"}, 2},
      {{"edit"}, 2},
      {{"edit", "QUES1.KEY", "QUES2.KEY"}, 2},
      {{"check", "QUES1.KEY"}, 1},  // missing key file
      {{"list", "QUES1.KEY"}, 1},
      {{"decode", "QUES1.KEY", "OUT.TXT"}, 1},
      {{"edit", "QUES1.KEY"}, 1},
      {{"add", "QUES1.KEY", "1-1x|T|F|1"}, 1},
      {{"encode", "NOPE.TXT", "QUES1.KEY"}, 1},  // missing text
  };
  for (const Case& c : cases) {
    const Outcome o = Run(c.arguments);
    EXPECT_EQ(o.status, c.status) << ::testing::PrintToString(c.arguments);
    EXPECT_EQ(o.out, "");
    ASSERT_FALSE(o.err.empty());
    // The first LF must also be the last byte, so a message without an LF and one of two lines
    // both fail here.
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "one line: " << o.err;
  }
  // Covers the commands that name a target as well: neither OUT.TXT nor QUES1.KEY may be left
  // behind when the source could not be read.
  EXPECT_EQ(Entries(), std::vector<std::string>{"m-rak.ini"});  // no missing file was created

  WriteFile("QUES1.TXT", kQuestions[0] + "\n");
  const Outcome noFolder = Run({"encode", "QUES1.TXT", "nope/QUES1.KEY"});
  EXPECT_EQ(noFolder.status, 1);
  // Searching backwards from position 0 can match only there, so a result of 0 means that the text
  // starts with this message. The system's own reason may follow it.
  EXPECT_EQ(noFolder.err.rfind("m-rak-keys: nope/QUES1.KEY: cannot be written", 0), 0u) << noFolder.err;

  // Help needs no key file, and its status 0 keeps it apart from the usage errors above. A command
  // added to the tool should be added to this list too.
  for (const std::string command : {"encode", "decode", "list", "add", "edit", "check"}) {
    const Outcome help = Run({command, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: m-rak-keys " + command, 0), 0u) << help.out;
  }
  const Outcome help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("  edit KEYFILE "), std::string::npos) << help.out;

  const Outcome version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "m-rak-keys 0.995\n");
  EXPECT_EQ(version.err, "");
}

}  // namespace
}  // namespace mrak
