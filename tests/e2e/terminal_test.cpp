// The built m-rak in a real terminal emulator (tmux), started from a shell in
// the pane as a user starts it: the frame, the colours and the blinking row
// read from the pane at the pauses, the terminal as it is left afterwards, a
// terminal smaller than the screen, and control bytes of Database.Cfg.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace mrak::e2e {
namespace {

// One cell of the pane as tmux reports it. Colours are the terminal's (ANSI
// order: 1 red, 3 yellow, 7 white; 8 to 15 the bright ones), -1 the default.
struct PaneCell {
  std::string glyph = " ";
  int foreground = -1;
  int background = -1;
  bool bold = false;
  bool blink = false;
};
using Pane = std::vector<std::vector<PaneCell>>;  // [row - 1][column - 1]

void ApplySelectGraphicRendition(const std::string& parameters, PaneCell& pen) {
  std::vector<int> values;
  std::size_t start = 0;
  while (start <= parameters.size()) {
    std::size_t end = parameters.find(';', start);
    if (end == std::string::npos) end = parameters.size();
    const std::string value = parameters.substr(start, end - start);
    values.push_back(value.empty() ? 0 : std::atoi(value.c_str()));
    start = end + 1;
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    const int value = values[i];
    if (value == 0) {
      pen = PaneCell{};
    } else if (value == 1) {
      pen.bold = true;
    } else if (value == 22) {
      pen.bold = false;
    } else if (value == 5) {
      pen.blink = true;
    } else if (value == 25) {
      pen.blink = false;
    } else if (value >= 30 && value <= 37) {
      pen.foreground = value - 30;
    } else if (value >= 90 && value <= 97) {
      pen.foreground = value - 90 + 8;
    } else if (value == 39) {
      pen.foreground = -1;
    } else if (value >= 40 && value <= 47) {
      pen.background = value - 40;
    } else if (value >= 100 && value <= 107) {
      pen.background = value - 100 + 8;
    } else if (value == 49) {
      pen.background = -1;
    } else if ((value == 38 || value == 48) && i + 1 < values.size()) {
      int colour = -1;
      if (values[i + 1] == 5 && i + 2 < values.size()) {
        colour = values[i + 2];
        i += 2;
      } else if (values[i + 1] == 2) {
        i += 4;
      }
      (value == 38 ? pen.foreground : pen.background) = colour;
    }
  }
}

// The text of `capture-pane -e -p`: lines of UTF-8 characters and colour
// sequences, the colours carrying over from one line to the next.
Pane ParsePane(const std::string& capture) {
  Pane pane;
  PaneCell pen;
  std::vector<PaneCell> row;
  for (std::size_t i = 0; i < capture.size();) {
    const unsigned char byte = static_cast<unsigned char>(capture[i]);
    if (byte == '\n') {
      pane.push_back(row);
      row.clear();
      ++i;
    } else if (byte == 0x1b && i + 1 < capture.size() && capture[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < capture.size() && !(capture[end] >= 0x40 && capture[end] <= 0x7e)) ++end;
      if (end < capture.size() && capture[end] == 'm') ApplySelectGraphicRendition(capture.substr(i + 2, end - i - 2), pen);
      i = end + 1;
    } else {
      const std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
      PaneCell cell = pen;
      cell.glyph = capture.substr(i, length);
      row.push_back(cell);
      i += length;
    }
  }
  if (!row.empty()) pane.push_back(row);
  return pane;
}

PaneCell CellAt(const Pane& pane, int row, int column) {
  if (row < 1 || row > static_cast<int>(pane.size())) return PaneCell{};
  const std::vector<PaneCell>& cells = pane[row - 1];
  if (column < 1 || column > static_cast<int>(cells.size())) return PaneCell{};
  return cells[column - 1];
}

std::string TextAt(const Pane& pane, int row, int from, int to) {
  std::string text;
  for (int column = from; column <= to; ++column) text += CellAt(pane, row, column).glyph;
  return text;
}

// Yellow (PC 14) and bright white (PC 15) as the terminal shows them: a bright
// colour, or the plain one in bold on a terminal of eight colours.
bool IsYellow(const PaneCell& cell) { return cell.foreground == 11 || (cell.foreground == 3 && cell.bold); }
bool IsBrightWhite(const PaneCell& cell) { return cell.foreground == 15 || (cell.foreground == 7 && cell.bold); }
bool OnRed(const PaneCell& cell) { return cell.background == 1; }

// The rows of the overview table (8 to 17) whose database number blinks.
std::set<int> BlinkingTableRows(const Pane& pane) {
  std::set<int> rows;
  for (int row = 8; row <= 17; ++row) {
    if (CellAt(pane, row, 18).blink) rows.insert(row);
  }
  return rows;
}

bool ShowsOverviewPause(const Pane& pane) { return TextAt(pane, 6, 30, 54) == "Reading Database.Cfg File"; }

// A night in a tmux pane: the game directory, the file the pane's shell writes
// the exit status to, and what was seen of it.
struct PaneNight {
  std::string name;
  int width = 80, height = 25;
  std::string game, status;
  std::string lastCapture;
  bool stable = false;  // the last two captures were the same: a pause
};

class TerminalNight : public ::testing::Test {
 protected:
  static std::string Tmux(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {tmux, "-S", socket, "-f", "/dev/null"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProgram(argv, root).out;
  }

  static std::string Capture(PaneNight& night) {
    const std::string capture = Tmux({"capture-pane", "-e", "-p", "-t", night.name});
    night.stable = capture == night.lastCapture;
    night.lastCapture = capture;
    return capture;
  }

  static std::string Flags(const PaneNight& night) {
    std::string flags = Tmux({"display-message", "-p", "-t", night.name, "#{alternate_on} #{cursor_flag}"});
    if (!flags.empty() && flags.back() == '\n') flags.pop_back();
    return flags;
  }

  static bool Ended(const PaneNight& night) { return std::filesystem::exists(night.status); }

  static std::string Prepare(PaneNight& night) {
    const std::string home = root + "/" + night.name;
    night.game = home + "/game";
    night.status = home + "/status";
    std::filesystem::create_directories(night.game);
    return InstallSample(night.game);
  }

  static void Start(const PaneNight& night) {
    Tmux({"new-session", "-d", "-s", night.name, "-x", std::to_string(night.width), "-y",
          std::to_string(night.height), "sh '" + root + "/night.sh' '" + night.game + "' '" + kProgram + "' '" +
                                           night.status + "'"});
  }

  static void SetUpTestSuite() {
    tmux = FindOnPath("tmux");
    if (tmux.empty()) return;
    root = MakeTempDir("terminal");
    socket = root + "/tmux.sock";
    // The pane's shell runs the night, writes its exit status, and stays, so
    // that the terminal can be examined after the program has ended.
    WriteFileAt(root + "/night.sh",
               "cd \"$1\" || exit 1\n"
               "\"$2\" GAME.CFG\n"
               "echo \"$?\" > \"$3.tmp\"\n"
               "mv \"$3.tmp\" \"$3\"\n"
               "exec sleep 3600\n");
    full.name = "full";
    small.name = "small";
    small.width = 40;
    small.height = 12;
    control.name = "control";
    for (PaneNight* night : {&full, &small, &control}) {
      setupProblem += Prepare(*night);
    }
    if (!setupProblem.empty()) return;
    // Database 1's values hold ESC [ 2 J (erase the screen), BEL, ESC c (reset
    // the terminal) and SO (shift to the line-drawing character set).
    WriteFileAt(control.game + "/Database.Cfg", "1,\x1b[2J\x07,5,\x1b" "c,\x0e\x0f\r\n");
    for (PaneNight* night : {&full, &small, &control}) Start(*night);

    bool controlDone = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (std::chrono::steady_clock::now() < deadline && !(Ended(full) && Ended(small) && controlDone)) {
      if (!Ended(full)) {
        const Pane pane = ParsePane(Capture(full));
        if (full.stable && ShowsOverviewPause(pane)) {
          if (firstPause.empty()) {
            firstPause = pane;
            flagsWhileRunning = Flags(full);
          }
          const std::set<int> blinking = BlinkingTableRows(pane);
          if (blinkingRowsByPause.empty() || blinkingRowsByPause.back() != blinking) {
            blinkingRowsByPause.push_back(blinking);
          }
        }
      }
      if (!controlDone) {
        controlPane = ParsePane(Capture(control));
        if (control.stable && ShowsOverviewPause(controlPane)) {
          controlFlags = Flags(control);
          Tmux({"kill-session", "-t", "control"});
          controlDone = true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    if (!Ended(full) || !Ended(small)) setupProblem = "the nights in tmux did not end within five minutes";
    if (!controlDone) setupProblem += "; the control-byte night never reached its first pause";
    flagsAfterFull = Flags(full);
    flagsAfterSmall = Flags(small);
    // The whole normal screen with its history, wrapped lines joined.
    paneAfterFull = Tmux({"capture-pane", "-p", "-J", "-S", "-", "-t", "full"});
  }

  static void TearDownTestSuite() {
    if (tmux.empty()) return;
    Tmux({"kill-server"});
    RemoveTree(root);
  }

  void SetUp() override {
    if (tmux.empty()) {
      if (ToolsRequired()) FAIL() << "tmux is not on PATH, and MRAK_REQUIRE_TOOLS=1 asks for every tool";
      GTEST_SKIP() << "tmux is not installed: the terminal tests need it (tests/run-all.sh installs it)";
    }
    ASSERT_EQ(setupProblem, "");
  }

  static std::string tmux, root, socket, setupProblem;
  static PaneNight full, small, control;
  static Pane firstPause, controlPane;
  static std::vector<std::set<int>> blinkingRowsByPause;
  static std::string flagsWhileRunning, flagsAfterFull, flagsAfterSmall, controlFlags, paneAfterFull;
};

std::string TerminalNight::tmux, TerminalNight::root, TerminalNight::socket, TerminalNight::setupProblem;
PaneNight TerminalNight::full, TerminalNight::small, TerminalNight::control;
Pane TerminalNight::firstPause, TerminalNight::controlPane;
std::vector<std::set<int>> TerminalNight::blinkingRowsByPause;
std::string TerminalNight::flagsWhileRunning, TerminalNight::flagsAfterFull, TerminalNight::flagsAfterSmall,
    TerminalNight::controlFlags, TerminalNight::paneAfterFull;

void ExpectYellowOnRed(const Pane& pane, int row, int column, const std::string& glyph) {
  const PaneCell cell = CellAt(pane, row, column);
  EXPECT_EQ(cell.glyph, glyph) << row << "," << column;
  EXPECT_TRUE(IsYellow(cell)) << row << "," << column << " foreground " << cell.foreground;
  EXPECT_TRUE(OnRed(cell)) << row << "," << column << " background " << cell.background;
  EXPECT_FALSE(cell.blink) << row << "," << column;
}

void ExpectFrame(const Pane& pane) {
  ExpectYellowOnRed(pane, 2, 15, "╔");
  ExpectYellowOnRed(pane, 2, 70, "╗");
  ExpectYellowOnRed(pane, 21, 15, "╚");
  ExpectYellowOnRed(pane, 21, 70, "╝");
  for (int column = 16; column <= 69; ++column) {
    ExpectYellowOnRed(pane, 2, column, "═");
    ExpectYellowOnRed(pane, 21, column, "═");
  }
  for (int row = 3; row <= 20; ++row) {
    ExpectYellowOnRed(pane, row, 15, "║");
    ExpectYellowOnRed(pane, row, 70, "║");
    EXPECT_TRUE(OnRed(CellAt(pane, row, 16))) << "inside the frame, row " << row;
  }
  // Outside the frame the screen keeps the colours it was cleared in.
  EXPECT_FALSE(OnRed(CellAt(pane, 1, 1)));
  EXPECT_FALSE(OnRed(CellAt(pane, 10, 14)));
}

TEST_F(TerminalNight, FrameAndTitleInYellowOnRed) {
  ASSERT_FALSE(firstPause.empty());
  ExpectFrame(firstPause);
  EXPECT_EQ(TextAt(firstPause, 3, 25, 36), "THE MINDRAKE");
  for (int column = 25; column <= 36; ++column) {
    ExpectYellowOnRed(firstPause, 3, column, std::string(1, "THE MINDRAKE"[column - 25]));
  }
  EXPECT_EQ(TextAt(firstPause, 4, 34, 52), "Maintenance Program");
  EXPECT_EQ(TextAt(firstPause, 5, 37, 49), "Version 0.995");
}

TEST_F(TerminalNight, OverviewHeadingAndCurrentRowBlink) {
  ASSERT_FALSE(firstPause.empty());
  for (int column = 30; column <= 54; ++column) {
    const PaneCell cell = CellAt(firstPause, 6, column);
    EXPECT_TRUE(cell.blink && IsBrightWhite(cell) && OnRed(cell)) << "heading, column " << column;
  }
  // The first pass: database 1's row blinks bright white, the others are steady yellow.
  for (int row = 8; row <= 17; ++row) {
    const PaneCell number = CellAt(firstPause, row, 18);
    EXPECT_EQ(number.glyph, std::to_string(row - 7).substr(0, 1)) << row;
    EXPECT_TRUE(OnRed(number)) << row;
    if (row == 8) {
      EXPECT_TRUE(number.blink && IsBrightWhite(number)) << row;
    } else {
      EXPECT_TRUE(!number.blink && IsYellow(number)) << row;
    }
  }
  // Pass by pass the highlight moves down the table, one row at a time.
  std::vector<std::set<int>> expected;
  for (int row = 8; row <= 17; ++row) expected.push_back({row});
  EXPECT_EQ(blinkingRowsByPause, expected);
}

TEST_F(TerminalNight, TerminalIsFullScreenWhileRunningAndNormalAfterwards) {
  // alternate screen, cursor shown
  EXPECT_EQ(flagsWhileRunning, "1 0");
  EXPECT_EQ(flagsAfterFull, "0 1");
  EXPECT_EQ(flagsAfterSmall, "0 1");
  // The sample's one problem (database 4's line) makes the status 3.
  EXPECT_EQ(ReadFileAt(full.status), "3\n");
  // The bulletin program wrote to the normal screen, which is what stays.
  EXPECT_NE(paneAfterFull.find("M-Herald ran"), std::string::npos) << paneAfterFull;
  EXPECT_EQ(paneAfterFull.find("MINDRAKE"), std::string::npos) << paneAfterFull;
}

// Once the terminal is given back, the night report stands on the normal
// screen after the bulletin program's output, so the person who watched
// sees what the night did; the problem is written once (standard error is
// the same terminal).
TEST_F(TerminalNight, ReportFollowsOnTheNormalScreen) {
  const std::size_t herald = paneAfterFull.find("M-Herald ran");
  ASSERT_NE(herald, std::string::npos) << paneAfterFull;
  std::size_t previous = herald;
  for (const std::string line :
       {"db 1: counted down, 11 days left", "db 3: first game: all 20 questions",
        "problem: db 4: its line \"4,25,5\" of Database.Cfg", "night complete: 10 databases, 1 problem"}) {
    const std::size_t at = paneAfterFull.find(line);
    EXPECT_NE(at, std::string::npos) << line << "\n" << paneAfterFull;
    if (at == std::string::npos) continue;
    EXPECT_GT(at, previous) << line;
    previous = at;
  }
  const std::string problem = "db 4: its line";
  EXPECT_EQ(paneAfterFull.find(problem), paneAfterFull.rfind(problem)) << paneAfterFull;
}

TEST_F(TerminalNight, SmallTerminalChangesNoFileDifferently) {
  EXPECT_EQ(ReadFileAt(small.status), "3\n");
  const DirectoryState inFull = ReadDirectoryState(full.game);
  const DirectoryState inSmall = ReadDirectoryState(small.game);
  ASSERT_EQ(Names(inSmall), Names(inFull));
  for (const auto& [name, file] : inFull) {
    const std::string& bytes = inSmall.at(name).bytes;
    if (name == "GAME2.KEY") {
      // Picked at random: five distinct questions of QUES2 in one chain.
      bool complete = false;
      const std::vector<std::string> picked = KeyFilePlaintexts(bytes, kSampleSiteKey, &complete);
      EXPECT_TRUE(complete);
      EXPECT_EQ(std::set<std::string>(picked.begin(), picked.end()).size(), 5u);
      const std::vector<std::string> ques2 = TextLines(ReadFileAt(kSampleDir + "/questions/QUES2.TXT"));
      for (const std::string& record : picked) {
        EXPECT_NE(std::find(ques2.begin(), ques2.end(), record), ques2.end()) << record;
      }
      EXPECT_EQ(bytes, KeyFileOf(picked, kSampleSiteKey));
    } else if (name == "GAME2.LOG") {
      // The same line but for its date and time.
      ASSERT_EQ(bytes.size(), file.bytes.size());
      EXPECT_EQ(bytes.substr(22), file.bytes.substr(22));
    } else {
      EXPECT_EQ(bytes, file.bytes) << name;
    }
  }
}

TEST_F(TerminalNight, ControlBytesOfDatabaseCfgNeverReachTheTerminal) {
  // Shown as their glyphs: the frame is whole, nothing was erased or reset,
  // and the terminal is still in full-screen mode with its cursor hidden.
  ExpectFrame(controlPane);
  EXPECT_EQ(TextAt(controlPane, 3, 25, 36), "THE MINDRAKE");
  EXPECT_EQ(TextAt(controlPane, 8, 26, 28), "←[2");
  EXPECT_EQ(TextAt(controlPane, 8, 49, 50), "←c");
  EXPECT_EQ(TextAt(controlPane, 8, 62, 63), "♫☼");
  EXPECT_EQ(TextAt(controlPane, 9, 18, 18), "2");
  EXPECT_EQ(controlFlags, "1 0");
}

}  // namespace
}  // namespace mrak::e2e
