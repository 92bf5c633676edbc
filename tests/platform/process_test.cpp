#include "platform/process.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing.h"
#include "tests/support/game_dir.h"

namespace mrak {
namespace {

TEST(CommandLineTextTest, JoinsTheArgumentsAndDropsLeadingBlanks) {
  struct Case {
    std::vector<std::string> arguments;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{}, ""},
      {{"Game.Cfg"}, "Game.Cfg"},
      {{"  Game.Cfg", "Extra"}, "Game.Cfg Extra"},
      {{"", "b"}, "b"},
      {{"two words", "x"}, "two words x"},
      {{"trailing  "}, "trailing  "},
      {{" ", " "}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CommandLineText(c.arguments), c.text) << c.text;
}

class RunCommandTest : public testing::GameDirTest {
 protected:
  void WriteProgram(const std::string& name, const std::string& text) {
    WriteFile(name, text);
    ASSERT_EQ(::chmod(PathOf(name).c_str(), 0755), 0);
  }
};

TEST_F(RunCommandTest, GoesToTheRunnerWhenOneIsSet) {
  EXPECT_EQ(RunCommand("M-Herald", {"GAME.CFG"}).status, 0);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].program, "M-Herald");
  EXPECT_EQ(commands[0].arguments, std::vector<std::string>{"GAME.CFG"});

  SetCommandRunner([](const std::string&, const std::vector<std::string>&) { return 7; });
  EXPECT_EQ(RunCommand("M-Herald", {}).status, 7);
}

TEST_F(RunCommandTest, PassesEveryArgumentUnchangedToAProgramFoundInAnyCase) {
  SetCommandRunner({});
  const std::string out = PathOf("argv.out");
  WriteProgram("m-herald", "#!/bin/sh\nfor a in \"$@\"; do printf '%s|\\n' \"$a\"; done > '" + out + "'\nexit 3\n");
  const std::vector<std::string> arguments = {
      "Game Two.Cfg", "\"quoted\"", "it's", "a;rm -f x", "$(touch injected)", "`touch injected`", "*", "", "back\\slash",
  };
  EXPECT_EQ(RunCommand("M-Herald", arguments).status, 3);
  std::string expected;
  for (const std::string& argument : arguments) expected += argument + "|\n";
  EXPECT_EQ(ReadFile("argv.out"), expected);
  EXPECT_FALSE(Exists("injected"));
}

TEST_F(RunCommandTest, GivesTheChildsOutcome) {
  SetCommandRunner({});
  struct Case {
    const char* program;
    std::string text;  // written into the game directory; "" writes nothing
    bool executable;
    int result;
  };
  const std::vector<Case> cases = {
      {"ends0", "#!/bin/sh\nexit 0\n", true, 0},
      {"ends42", "#!/bin/sh\nexit 42\n", true, 42},
      {"killed", "#!/bin/sh\nkill -KILL $$\n", true, 128 + 9},
      {"noscript", "exit 4\n", true, -1},            // no interpreter line: not startable, and no shell is asked
      {"notexec", "#!/bin/sh\nexit 5\n", false, -1},  // not executable, and not on PATH either
      {"M-Herald-Missing", "", false, -1},
  };
  for (const Case& c : cases) {
    if (!c.text.empty()) {
      WriteFile(c.program, c.text);
      ASSERT_EQ(::chmod(PathOf(c.program).c_str(), c.executable ? 0755 : 0644), 0);
    }
    EXPECT_EQ(RunCommand(c.program, {}).status, c.result) << c.program;
  }
}

TEST_F(RunCommandTest, LooksInTheFileDirectoryBeforePath) {
  SetCommandRunner({});
  EXPECT_EQ(RunCommand("sh", {"-c", "exit 5"}).status, 5) << "found on PATH";
  WriteProgram("TRUE", "#!/bin/sh\nexit 9\n");
  EXPECT_EQ(RunCommand("true", {}).status, 9) << "the file directory comes first";
  EXPECT_EQ(RunCommand("false", {}).status, 1);
}

}  // namespace
}  // namespace mrak
