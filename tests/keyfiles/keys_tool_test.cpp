// m-rak-keys run as a process in a temporary folder holding an m-rak.ini.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keyfiles/cipher.h"
#include "keyfiles/key_file.h"
#include "tests/support/game_dir.h"
#include "tests/support/key_files.h"

namespace mrak {
namespace {

using testing::GameDirTest;
using testing::KeyFileBytes;

const std::string kTool = MRAK_BINARY_DIR "/m-rak-keys";
const std::string kSiteKey = "Tool-Test-Key-77";
const std::string T = "\xFF\xFF";

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

class KeysToolTest : public GameDirTest {
 protected:
  void SetUp() override {
    GameDirTest::SetUp();
    ASSERT_EQ(::access(kTool.c_str(), X_OK), 0) << kTool << " is not built (build the m-rak-keys target)";
    WriteFile("m-rak.ini", "; test installation\r\nSiteKey=" + kSiteKey + "\r\n");
  }

  // Runs the tool in the game directory; its output goes to files outside it.
  Outcome Run(const std::vector<std::string>& arguments, const std::string& siteKey = kSiteKey) {
    const std::string outPath = dir() + ".out";
    const std::string errPath = dir() + ".err";
    const pid_t child = ::fork();
    if (child == 0) {
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(kTool.c_str()));
      for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0 || err < 0 || ::chdir(dir().c_str()) != 0) ::_exit(127);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      ::execv(kTool.c_str(), argv.data());
      ::_exit(127);
    }
    Outcome o;
    int wait = 0;
    EXPECT_EQ(::waitpid(child, &wait, 0), child);
    EXPECT_TRUE(WIFEXITED(wait));
    o.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
    o.out = ReadPath(outPath);
    o.err = ReadPath(errPath);
    ::unlink(outPath.c_str());
    ::unlink(errPath.c_str());
    // The site key is never shown, whatever the command.
    EXPECT_EQ(o.out.find(siteKey), std::string::npos) << o.out;
    EXPECT_EQ(o.err.find(siteKey), std::string::npos) << o.err;
    return o;
  }

  static std::string ReadPath(const std::string& path) {
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return bytes;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return bytes;
  }
};

const std::vector<std::string> kQuestions = {
    "1-1Bats are mammals.|True|False|1",
    "2-2Match each country to its capital.|France=Paris|Japan=Tokyo",
    "3-3Which planet is the largest?|Mercury|Jupiter|Mars|Venus|2",
    "4-4The hardest natural substance is ____.|quartz|diamond|granite|iron|2",
    "5-5The capital city of Canada is ____.|Ottawa",
    "6-1Sound travels faster than light.|True|False|2",
};

std::string Joined(const std::vector<std::string>& lines, const std::string& lineEnd) {
  std::string text;
  for (const std::string& line : lines) text += line + lineEnd;
  return text;
}

TEST_F(KeysToolTest, EncodeThenDecodeGivesTheTextBackByteForByte) {
  struct Case {
    const char* situation;
    std::string lineEnd;
    std::vector<std::string> decodeOptions;
  };
  const std::vector<Case> cases = {{"LF text", "\n", {}}, {"CR LF text", "\r\n", {"--crlf"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.situation);
    const std::string text = Joined(kQuestions, c.lineEnd);
    WriteFile("QUES1.TXT", text);
    const Outcome encoded = Run({"encode", "QUES1.TXT", "QUES1.KEY"});
    EXPECT_EQ(encoded.status, 0) << encoded.err;
    EXPECT_EQ(encoded.err, "");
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

TEST_F(KeysToolTest, CheckReportsCountsAsThePanelShowsThem) {
  WriteFile("QUES2.KEY", KeyFileBytes(kQuestions, kSiteKey));
  const Outcome checked = Run({"check", "QUES2.KEY"});
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_EQ(checked.err, "");
  // The panel's lines from its second on, with their leading blanks.
  const std::string expected =
      "QUES2.KEY: 6 records\n"
      "       Number of each question type :\n"
      "       T/F =  2\n"
      "        MATCHING =  1\n"
      "       Multiple Choice =  1\n"
      "       Fill-In/Multiple Choice =  1\n"
      "        Fill-In =  1\n"
      "       Total Questions 6\n";
  EXPECT_EQ(checked.out, expected);
  EXPECT_NE(checked.out.find("       T/F =  2\n"), std::string::npos);
}

TEST_F(KeysToolTest, SettingsFileCanBeNamedAndMustHoldTheSiteKey) {
  WriteFile("QUES3.KEY", KeyFileBytes(kQuestions, "Other-Key"));
  WriteFile("other.ini", "SiteKey=Other-Key\n");
  const Outcome named = Run({"decode", "--ini", PathOf("other.ini"), "QUES3.KEY"}, "Other-Key");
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
  std::string p = "2-1Statement number two is true.|True|False|1";
  const std::vector<std::size_t> places = endingIn255 ? std::vector<std::size_t>{p.size() - 1} : std::vector<std::size_t>{10, 11};
  for (std::size_t e : places) {
    const std::string c = EncipherRecord(key, p);
    p[e] = static_cast<char>(p[e] ^ c[e] ^ '\xFF');
  }
  const std::string c = EncipherRecord(key, p);
  EXPECT_FALSE(CiphertextFitsFraming(c));
  EXPECT_EQ(c.back() == '\xFF', endingIn255);
  return p;
}

TEST_F(KeysToolTest, EncodeRefusesLinesTheKeyFileCannotCarryAndWritesNothing) {
  const std::string first = kQuestions[0];
  const std::string unframable = UnframableQuestion(EncipherRecord(kSiteKey, first), true);
  struct Case {
    const char* situation;
    std::string text;
    std::string named;
  };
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
    EXPECT_NE(o.err.find(c.named), std::string::npos) << o.err;
    EXPECT_EQ(ReadFile("QUES4.KEY"), "previous contents");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"QUES4.KEY", "QUES4.TXT", "m-rak.ini"}));
  }
  // An empty line at the end is an empty last record, which reads back.
  WriteFile("QUES4.TXT", first + "\n\n");
  EXPECT_EQ(Run({"encode", "QUES4.TXT", "QUES4.KEY"}).status, 0);
  EXPECT_EQ(Run({"decode", "QUES4.KEY"}).out, first + "\n\n");
}

TEST_F(KeysToolTest, CheckNamesEveryProblemOfADamagedFile) {
  const std::string good = KeyFileBytes(kQuestions, kSiteKey);
  // What a writer without the framing test would have written: record 2's
  // ciphertext ends in 255, so reading cuts it and record 3 reads wrong.
  const std::string c1 = EncipherRecord(kSiteKey, kQuestions[0]);
  const std::string c2 = EncipherRecord(c1, UnframableQuestion(c1, true));
  const std::string c3 = EncipherRecord(c2, kQuestions[2]);
  const std::string c1b = EncipherRecord(kSiteKey, kQuestions[0]);
  const std::string c2b = EncipherRecord(c1b, UnframableQuestion(c1b, false));  // holds 255 255
  const std::string c3b = EncipherRecord(c2b, kQuestions[2]);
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
      {"another site key", KeyFileBytes(kQuestions, "Wrong-Key"), "record 1 does not begin with a question number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.situation);
    WriteFile("QUES5.KEY", c.bytes);
    const Outcome o = Run({"check", "QUES5.KEY"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("QUES5.KEY: " + c.problem), std::string::npos) << o.err;
    EXPECT_EQ(ReadFile("QUES5.KEY"), c.bytes);
  }
}

TEST_F(KeysToolTest, DecodeOfATruncatedFileWritesWhatReadsAndFails) {
  const std::string good = KeyFileBytes(kQuestions, kSiteKey);
  WriteFile("QUES6.KEY", good.substr(0, good.size() - 1));
  const Outcome o = Run({"decode", "QUES6.KEY"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, Joined(kQuestions, "\n"));
  EXPECT_NE(o.err.find("record 6 has no terminator"), std::string::npos) << o.err;
}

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
      {{"check", "QUES1.KEY"}, 1},             // missing key file
      {{"encode", "NOPE.TXT", "QUES1.KEY"}, 1}, // missing text
  };
  for (const Case& c : cases) {
    const Outcome o = Run(c.arguments);
    EXPECT_EQ(o.status, c.status) << ::testing::PrintToString(c.arguments);
    EXPECT_EQ(o.out, "");
    ASSERT_FALSE(o.err.empty());
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "one line: " << o.err;
  }
  EXPECT_EQ(Entries(), std::vector<std::string>{"m-rak.ini"});  // the missing key file was not created

  WriteFile("QUES1.TXT", kQuestions[0] + "\n");
  const Outcome noFolder = Run({"encode", "QUES1.TXT", "nope/QUES1.KEY"});
  EXPECT_EQ(noFolder.status, 1);
  EXPECT_EQ(noFolder.err.rfind("m-rak-keys: nope/QUES1.KEY: cannot be written", 0), 0u) << noFolder.err;

  for (const std::string command : {"encode", "decode", "check"}) {
    const Outcome help = Run({command, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: m-rak-keys " + command, 0), 0u) << help.out;
  }
  EXPECT_EQ(Run({"--help"}).status, 0);
}

}  // namespace
}  // namespace mrak
