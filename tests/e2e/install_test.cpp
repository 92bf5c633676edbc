// Installing the build into a prefix: both programs and a manual page for
// each, which the manual reader renders without a warning.
#include <unistd.h>

#include <cctype>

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

TEST_F(Install, ProgramsAndManualPagesLandUnderThePrefix) {
  for (const std::string& program : kPrograms) {
    const std::string binary = prefix + "/bin/" + program;
    EXPECT_EQ(access(binary.c_str(), X_OK), 0) << binary;
    const std::string page = prefix + "/share/man/man1/" + program + ".1";
    EXPECT_EQ(ReadFileAt(page), ReadFileAt(std::string(MRAK_SOURCE_DIR) + "/docs/" + program + ".1")) << page;
  }
  // The installed program is the built one.
  const ProcessResult version = RunProgram({prefix + "/bin/m-rak", "--version"}, prefix);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "m-rak 0.995\n");
}

TEST_F(Install, ManualPagesRenderWithoutWarnings) {
  const std::string man = FindOnPath("man");
  const std::string groff = FindOnPath("groff");
  if (man.empty() || groff.empty()) {
    if (ToolsRequired()) FAIL() << "man or groff is not on PATH, and MRAK_REQUIRE_TOOLS=1 asks for every tool";
    GTEST_SKIP() << "man or groff is not installed (tests/run-all.sh installs man-db)";
  }
  const std::vector<std::string> reader = {"MANWIDTH=80", "MANPAGER=cat", "PAGER=cat", "LC_ALL=C.UTF-8"};
  for (const std::string& program : kPrograms) {
    SCOPED_TRACE(program);
    const std::string page = prefix + "/share/man/man1/" + program + ".1";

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
      std::string upper = program;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      EXPECT_TRUE(rendered.out.starts_with(upper + "(1)")) << rendered.out.substr(0, 80);
      for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "FILES", "EXAMPLES"}) {
        EXPECT_NE(rendered.out.find(std::string("\n") + section + "\n"), std::string::npos) << section;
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
