/*
 * Checks the screen helpers by reading the screen back cell by cell after each call. Where a test
 * fills the screen with '#' first, a cell written by mistake shows up, and a colour set after the
 * fill tells written cells from untouched ones. The cursor position each helper leaves behind is
 * checked as well.
 */
#include "util/widgets.h"

#include <string>
#include <vector>

#include "platform/console.h"
#include "tests/support/game_dir.h"

namespace mrak {
namespace {

using testing::FillScreen;
using testing::GameDirTest;
using testing::RowSlice;

using WidgetsTest = GameDirTest;

TEST_F(WidgetsTest, PrintCenteredStartsWhereTheTextWithoutTrailingBlanksIsCentred) {
  struct Case {
    std::string text;
    int startColumn;
  };
  // The columns agree with (80 - L) / 2 rounded down, L being the length without trailing blanks:
  // 11 gives 34.5, so 34. For 79 that would be 0, so the text starts at column 1.
  const std::vector<Case> cases = {
      {"       Question Totals", 29},   // seven leading blanks count: L = 22
      {"", 40},                        // L = 0
      {"    ", 40},                    // blanks only: L = 0, the blanks are still written
      {"0123456789", 35},              // L = 10, columns 35 to 44
      {"0123456789A", 34},             // L = 11
      {"abc   ", 38},                  // trailing blanks do not count but are written
      {std::string(78, 'x'), 1},       // L = 78
      {std::string(79, 'y'), 1},       // too long to centre: from column 1
      {std::string(80, 'z') + "w", 1},  // and cut at column 80
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("text of " + std::to_string(c.text.size()) + " bytes: \"" + c.text + "\"");
    FillScreen();
    SetColor(14, 4);
    SetCursor(12, 5);
    PrintCentered(c.text);

    std::string expected = std::string(c.startColumn - 1, '#') + c.text;
    if (expected.size() < kScreenColumns) expected += std::string(kScreenColumns - expected.size(), '#');
    // Cuts the 81-byte text to the row, dropping its "w"; row 13 staying all '#' shows that it
    // does not wrap.
    expected.resize(kScreenColumns);
    EXPECT_EQ(ScreenRowText(12), expected);
    EXPECT_EQ(ScreenRowText(11), std::string(kScreenColumns, '#'));
    EXPECT_EQ(ScreenRowText(13), std::string(kScreenColumns, '#'));
    // An empty text writes no cell, so there is no colour to check at column 40.
    if (!c.text.empty()) {
      const Cell first = ScreenCell(12, c.startColumn);
      EXPECT_EQ(first.foreground, 14);
      EXPECT_EQ(first.background, 4);
    }
    EXPECT_EQ(CursorRow(), 13);
    EXPECT_EQ(CursorColumn(), 1);
  }
}

TEST_F(WidgetsTest, PrintCenteredFirstNonBlankOfTwentyTwoStandsAtColumn36) {
  SetCursor(9, 1);
  PrintCentered("       Question Totals");
  EXPECT_EQ(RowSlice(9, 29, 35), std::string(7, ' '));
  EXPECT_EQ(RowSlice(9, 36, 50), "Question Totals");
  // Offset 35 is column 36: start column 29 plus the seven leading blanks.
  EXPECT_EQ(ScreenRowText(9).find_first_not_of(' '), 35u);
}

TEST_F(WidgetsTest, TenSpinnerStepsRunTheFiveStepCycleTwice) {
  FillScreen();
  SetColor(14, 4);
  struct Step {
    std::string state;    // after the call
    char visible;         // at (3, 65) after the call
  };
  // The fifth call empties the state but leaves '|' on the screen, and the sixth starts again from
  // "" with '/'.
  const std::vector<Step> steps = {
      {"/", '/'}, {"-", '-'}, {"\\", '\\'}, {"|", '|'}, {"", '|'},
      {"/", '/'}, {"-", '-'}, {"\\", '\\'}, {"|", '|'}, {"", '|'},
  };
  std::string state;
  int call = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE("call " + std::to_string(++call));
    ShowSpinner(state);
    EXPECT_EQ(state, step.state);
    EXPECT_EQ(ScreenCell(3, 65).character, step.visible);
    EXPECT_EQ(ScreenCell(3, 65).foreground, 14);
    EXPECT_EQ(ScreenCell(3, 65).background, 4);
    EXPECT_EQ(CursorRow(), 4);
    EXPECT_EQ(CursorColumn(), 1);
    std::string row3 = ScreenRowText(3);
    // Column 65 is index 64; masking it lets the rest of the row be compared with the fill.
    row3[64] = '#';
    EXPECT_EQ(row3, std::string(kScreenColumns, '#')) << "only (3, 65) is written";
  }
}

TEST_F(WidgetsTest, SpinnerWithAnUnknownStateWritesNothingAndKeepsIt) {
  // "||", "/ " and the two backslashes begin with a known state, so matching on the first
  // character alone would fail here.
  for (const std::string unknown : {"x", "||", "/ ", " ", "\\\\", "*"}) {
    SCOPED_TRACE("state \"" + unknown + "\"");
    ResetConsole();
    SetCursor(20, 7);
    std::string state = unknown;
    ShowSpinner(state);
    EXPECT_EQ(state, unknown);
    EXPECT_TRUE(ScreenIsBlank());
    // The cursor has moved from (20, 7) to the spinner's cell although nothing was written; after
    // a known state it stands at (4, 1).
    EXPECT_EQ(CursorRow(), 3);
    EXPECT_EQ(CursorColumn(), 65);
  }
}

TEST_F(WidgetsTest, ClearPanelBlanksOnlyRows6To18Columns17To69) {
  FillScreen();
  SetColor(14, 4);
  ClearPanel();
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      const bool inside = row >= 6 && row <= 18 && column >= 17 && column <= 69;
      const Cell cell = ScreenCell(row, column);
      // Streamed: GCC 12 gives a false -Wrestrict warning for `"(" + std::string` inlined here.
      SCOPED_TRACE(::testing::Message() << "(" << row << ", " << column << ")");
      ASSERT_EQ(cell.character, inside ? ' ' : '#');
      // Outside the panel the fill's 7 on 0 must remain, which is why 14 on 4 is set only after
      // FillScreen.
      ASSERT_EQ(cell.foreground, inside ? 14 : 7);
      ASSERT_EQ(cell.background, inside ? 4 : 0);
    }
  }
  EXPECT_EQ(CursorRow(), 19);
  EXPECT_EQ(CursorColumn(), 1);
}

}  // namespace
}  // namespace mrak
