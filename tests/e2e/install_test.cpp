// Installing the build into a prefix: both programs, a manual page for each
// and the page on the game directory's files, which the manual reader renders
// without a warning; the systemd units, the account they run as, and the
// example game directory.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <set>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace mrak::e2e {
namespace {

class Install : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix = MakeTempDir("install");
    const std::string cmake = FindOnPath("cmake");
    if (cmake.empty()) {
      problem = "cmake is not on PATH";
      return;
    }
    installed = RunProgram({cmake, "--install", MRAK_BINARY_DIR, "--prefix", prefix}, prefix);
  }
  static void TearDownTestSuite() { RemoveTree(prefix); }

  void SetUp() override {
    ASSERT_EQ(problem, "");
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  }

  static std::string prefix, problem;
  static ProcessResult installed;
};

std::string Install::prefix, Install::problem;
ProcessResult Install::installed;

const std::vector<std::string> kPrograms = {"m-rak", "m-rak-keys"};

struct Page {
  std::string name, section;
  std::vector<std::string> headings;  // the sections a reader looks for
};
const std::vector<Page> kPages = {
    {"m-rak", "1", {"NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "FILES", "EXAMPLES", "SEE ALSO"}},
    {"m-rak-keys", "1", {"NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "FILES", "EXAMPLES", "SEE ALSO"}},
    {"m-rak", "5", {"NAME", "DESCRIPTION", "CODE PAGE 437", "FILES", "EXAMPLES", "SEE ALSO"}},
};

std::string PagePath(const std::string& prefix, const Page& page) {
  return prefix + "/share/man/man" + page.section + "/" + page.name + "." + page.section;
}

TEST_F(Install, ProgramsAndManualPagesLandUnderThePrefix) {
  for (const std::string& program : kPrograms) {
    const std::string binary = prefix + "/bin/" + program;
    EXPECT_EQ(access(binary.c_str(), X_OK), 0) << binary;
  }
  for (const Page& page : kPages) {
    const std::string path = PagePath(prefix, page);
    const std::string source = std::string(MRAK_SOURCE_DIR) + "/docs/" + page.name + "." + page.section;
    EXPECT_EQ(ReadFileAt(path), ReadFileAt(source)) << path;
  }
  // The installed program is the built one.
  const ProcessResult version = RunProgram({prefix + "/bin/m-rak", "--version"}, prefix);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "m-rak 0.995\n");
}

TEST_F(Install, UnitsAccountAndExampleGameDirectoryLandUnderThePrefix) {
  const std::string source = MRAK_SOURCE_DIR;
  for (const auto& [installed, original] : std::vector<std::pair<std::string, std::string>>{
           {"lib/systemd/system/m-rak@.service", "packaging/m-rak@.service"},
           {"lib/systemd/system/m-rak@.timer", "packaging/m-rak@.timer"},
           {"lib/sysusers.d/m-rak.conf", "packaging/m-rak.sysusers"},
           {"share/doc/m-rak/changelog", "packaging/changelog"},
           {"share/doc/m-rak/copyright", "packaging/copyright"}}) {
    EXPECT_EQ(ReadFileAt(prefix + "/" + installed), ReadFileAt(source + "/" + original)) << installed;
  }

  // The example game directory is the sample installation with the files of
  // packaging/example in place of the sample's own, M-Herald still
  // executable, with each question text enciphered under its site key.
  const std::string example = prefix + "/share/doc/m-rak/examples/game";
  const DirectoryState sample = ReadDirectoryState(kSampleDir + "/game");
  const DirectoryState replaced = ReadDirectoryState(source + "/packaging/example");
  const DirectoryState installed = ReadDirectoryState(example);
  for (const auto& [name, file] : sample) {
    ASSERT_TRUE(installed.count(name)) << name;
    EXPECT_EQ(installed.at(name).bytes, replaced.count(name) ? replaced.at(name).bytes : file.bytes) << name;
  }
  for (const auto& [name, file] : replaced) EXPECT_TRUE(sample.count(name)) << name << " replaces no sample file";
  // Unlike the sample's, every line of the example's Database.Cfg is whole:
  // five fields, and one line for each database that has question files.
  std::set<std::string> configured;
  for (const std::string& line : TextLines(installed.at("Database.Cfg").bytes)) {
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 4) << line;
    configured.insert(line.substr(0, line.find(',')));
  }
  for (const auto& [name, file] : installed) {
    if (name.starts_with("QUES") && name.ends_with(".DAT")) {
      EXPECT_TRUE(configured.count(name.substr(4, name.size() - 8))) << name << " has no line in Database.Cfg";
    }
  }
  EXPECT_EQ(access((example + "/M-Herald").c_str(), X_OK), 0);
  const std::vector<std::string> bases = SampleQuestionBases();
  ASSERT_FALSE(bases.empty());
  EXPECT_EQ(installed.size(), sample.size() + bases.size());
  for (const std::string& base : bases) {
    SCOPED_TRACE(base);
    const std::string text = ReadFileAt(kSampleDir + "/questions/" + base + ".TXT");
    EXPECT_EQ(ReadFileAt(prefix + "/share/doc/m-rak/examples/questions/" + base + ".TXT"), text);
    ASSERT_TRUE(installed.count(base + ".KEY"));
    bool complete = true;
    EXPECT_EQ(KeyFilePlaintexts(installed.at(base + ".KEY").bytes, kSampleSiteKey, &complete), TextLines(text));
    EXPECT_TRUE(complete);
  }
}

// A night in the installed example would change the package's own files: it
// is refused before anything is touched, and told to copy the example first.
// A look at it (--check) changes nothing and is made.
TEST_F(Install, ANightInTheInstalledExampleIsRefused) {
  const std::string example = prefix + "/share/doc/m-rak/examples/game";
  const DirectoryState before = ReadDirectoryState(example);
  const ProcessResult night = RunProgram({prefix + "/bin/m-rak", "GAME.CFG"}, example);
  EXPECT_EQ(night.status, 2);
  EXPECT_EQ(night.err, "m-rak: " + example + " is the installed example game directory, whose files belong to the "
                       "package: copy it first (cp -r " + example + " /srv/game) and run the night in the copy; "
                       "nothing was touched\n");
  EXPECT_TRUE(ReadDirectoryState(example) == before);
  const ProcessResult check = RunProgram({prefix + "/bin/m-rak", "--check", "GAME.CFG"}, example);
  EXPECT_NE(check.out.find("db 1: "), std::string::npos) << check.out << check.err;
  EXPECT_TRUE(ReadDirectoryState(example) == before);
}

TEST_F(Install, ManualPagesRenderWithoutWarnings) {
  const std::string man = FindOnPath("man");
  const std::string groff = FindOnPath("groff");
  if (man.empty() || groff.empty()) {
    if (ToolsRequired()) FAIL() << "man or groff is not on PATH, and MRAK_REQUIRE_TOOLS=1 asks for every tool";
    GTEST_SKIP() << "man or groff is not installed (tests/run-all.sh installs man-db)";
  }
  const std::vector<std::string> reader = {"MANWIDTH=80", "MANPAGER=cat", "PAGER=cat", "LC_ALL=C.UTF-8"};
  for (const Page& entry : kPages) {
    SCOPED_TRACE(entry.name + "(" + entry.section + ")");
    const std::string page = PagePath(prefix, entry);

    const ProcessResult checked = RunProgram({groff, "-man", "-ww", "-z", page}, prefix);
    EXPECT_EQ(checked.status, 0);
    EXPECT_EQ(checked.err, "");

    for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{{"-l"}, {"--warnings", "-l"}}) {
      std::vector<std::string> argv = {man};
      argv.insert(argv.end(), options.begin(), options.end());
      argv.push_back(page);
      const ProcessResult rendered = RunProgram(argv, prefix, reader);
      EXPECT_EQ(rendered.status, 0);
      EXPECT_EQ(rendered.err, "");
      // The page's own name heads it, and every section a reader looks for is there.
      std::string upper = entry.name;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      EXPECT_TRUE(rendered.out.starts_with(upper + "(" + entry.section + ")")) << rendered.out.substr(0, 80);
      for (const std::string& heading : entry.headings) {
        EXPECT_NE(rendered.out.find("\n" + heading + "\n"), std::string::npos) << heading;
      }
      // No word is broken at a line end: file and program names stay whole.
      for (const std::string& line : TextLines(rendered.out)) {
        EXPECT_FALSE(line.ends_with("-") || line.ends_with("\u2010")) << line;
      }
      // No line runs past the width asked for.
      for (const std::string& line : TextLines(rendered.out)) {
        std::size_t columns = 0;
        for (unsigned char byte : line) columns += (byte & 0xC0) != 0x80;
        EXPECT_LE(columns, 80u) << line;
      }
    }
  }
}

}  // namespace
}  // namespace mrak::e2e
