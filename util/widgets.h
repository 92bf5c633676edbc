// Small screen pieces shared by the passes, drawn in the colour in effect.
#pragma once

#include <string>

namespace mrak {

// The working panel inside the title frame: rows 6 to 18, columns 17 to 69.
// A pass shows its heading on row 6 and its status line on row 18.
constexpr int kHeadingRow = 6;
constexpr int kStatusRow = 18;
constexpr int kPanelLeftColumn = 17;
constexpr int kPanelWidth = 53;

// Blanks the heading: row 6, columns 30 to 59.
void ClearHeading();
// Blanks the status line: row 18, columns 17 to 69.
void ClearStatusLine();

// Writes text on the cursor's row from column (80 - L) / 2, L being its length
// without trailing blanks (leading blanks count); cursor to the next row.
void PrintCentered(const std::string& text);

// Advances the caller's spinner state and writes it at (3, 65):
// "" -> "/" -> "-" -> "\" -> "|" -> "" (writes nothing). Any other state is
// left as it is and nothing is written.
void ShowSpinner(std::string& state);

// Blanks rows 6 to 18, columns 17 to 69; cursor ends at (19, 1).
void ClearPanel();

}  // namespace mrak
