// The cells of the 80x25 colour text screen, as the console keeps them and
// the terminal draws them.
#pragma once

namespace mrak {

constexpr int kScreenRows = 25;
constexpr int kScreenColumns = 80;

struct Cell {
  unsigned char character = ' ';  // code page 437
  int foreground = 7;             // 0 to 15
  int background = 0;             // 0 to 7
  bool blink = false;
};

// The model as the console keeps it: row-major, kScreenRows * kScreenColumns cells.
using ScreenCells = Cell[kScreenRows][kScreenColumns];

}  // namespace mrak
