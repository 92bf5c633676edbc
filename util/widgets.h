// Small screen pieces shared by the passes, drawn in the colour in effect.
#pragma once

#include <string>

namespace mrak {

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
