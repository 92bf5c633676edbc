#include "util/widgets.h"

#include "platform/console.h"

namespace mrak {

namespace {

// The spinner's place on the title line.
constexpr int kSpinnerRow = 3;
constexpr int kSpinnerColumn = 65;

constexpr int kHeadingColumn = 30;
constexpr int kHeadingWidth = 30;

}  // namespace

void PrintCentered(const std::string& text) {
  std::string::size_type length = text.find_last_not_of(' ');
  length = (length == std::string::npos) ? 0 : length + 1;
  // Texts of 79 characters or more would start left of column 1; they start
  // at column 1 and lose what falls past column 80.
  int column = 1;
  if (length <= 78) column = (kScreenColumns - static_cast<int>(length)) / 2;
  SetCursor(CursorRow(), column);
  WriteLine(text);
}

void ShowSpinner(std::string& state) {
  SetCursor(kSpinnerRow, kSpinnerColumn);
  std::string next;
  if (state.empty()) {
    next = "/";
  } else if (state == "/") {
    next = "-";
  } else if (state == "-") {
    next = "\\";
  } else if (state == "\\") {
    next = "|";
  } else if (state == "|") {
    next = "";  // writes nothing: the "|" stays visible for one more step
  } else {
    return;
  }
  state = next;
  WriteLine(state);
}

void ClearPanel() {
  const std::string blanks(kPanelWidth, ' ');
  for (int row = kHeadingRow; row <= kStatusRow; ++row) {
    SetCursor(row, kPanelLeftColumn);
    WriteLine(blanks);
  }
}

void ClearHeading() {
  SetCursor(kHeadingRow, kHeadingColumn);
  WriteLine(std::string(kHeadingWidth, ' '));
}

void ClearStatusLine() {
  SetCursor(kStatusRow, kPanelLeftColumn);
  WriteLine(std::string(kPanelWidth, ' '));
}

}  // namespace mrak
