// The 80x25 colour text screen. Every output goes to a model of cells; the
// terminal (ncursesw) and the snapshots written when output is not a terminal
// only present that model. Tests read the model directly.
#pragma once

#include <cstdio>
#include <string>

#include "platform/cp437.h"         // Cp437Glyph, Cp437ToUtf8: the glyphs the screen shows
#include "platform/screen_cells.h"  // Cell, kScreenRows, kScreenColumns

namespace mrak {

// PC text colours: 0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown,
// 7 grey, 8 dark grey, 9 light blue, ... 12 light red, 14 yellow, 15 bright white.
// A foreground of 16 or more is the same colour blinking (31 = blinking white).
// The colours the screens are drawn in.
constexpr int kBlack = 0;
constexpr int kRed = 4;
constexpr int kGrey = 7;
constexpr int kLightRed = 12;
constexpr int kYellow = 14;
constexpr int kBlinkingWhite = 31;

// Blanks the screen in the current colours (background, and the foreground
// and blink of the blank cells), cursor to (1, 1).
void ClearScreen();
// Rows 1 to 25, columns 1 to 80. A position off the screen is kept; whatever
// is written there is dropped.
void SetCursor(int row, int column);
// foreground 0 to 31 (16 and up blink), background 0 to 7; other values are
// taken as their low bits (foreground & 31, background & 7).
void SetColor(int foreground, int background);
// Writes text one byte per cell from the cursor rightwards in the current
// colours, then moves the cursor to column 1 of the next row. Bytes that would
// fall past column 80 or below row 25 are dropped; the screen never scrolls.
// Below the last row the cursor goes no further than row 26.
void WriteLine(const std::string& text);
int CursorRow();
int CursorColumn();

// The model, for presenters and tests.
Cell ScreenCell(int row, int column);
// The row's 80 characters as code page 437 bytes.
std::string ScreenRowText(int row);
// True when every cell holds a blank (32, or 0, which shows as one), whatever
// its colours.
bool ScreenIsBlank();
int CurrentForeground();  // as last given to SetColor (0 to 31)
int CurrentBackground();
// Back to the state at program start: blank, grey on black, cursor at (1, 1).
void ResetConsole();

// How the model is presented.
enum class ConsoleOutput {
  None,       // model only (in-process tests)
  Terminal,   // full screen through ncursesw
  Snapshots,  // plain text: the screen as 25 UTF-8 lines and a form-feed line
};

// Starts presenting, ending a presentation already running. Snapshots go to
// the given stream. Terminal becomes Snapshots when standard output is not a
// terminal that can be driven (an unknown type, no cursor addressing). Once a
// presentation has started, the terminal is also restored at exit and when
// the program ends through std::terminate.
void StartConsoleOutput(ConsoleOutput mode, std::FILE* snapshotStream = stdout);
ConsoleOutput CurrentConsoleOutput();
// Shows the model now: a terminal refresh (throttled unless forced: at most
// one every 40 ms by the real monotonic clock, whatever clock Delay reads), or
// in snapshot mode nothing (snapshots are taken by TakeSnapshot only). Every
// change of the model calls it unforced.
void PresentScreen(bool force);
// Snapshot mode: writes the screen as 25 lines, each the row as UTF-8 without
// trailing blanks, then a line holding only a form feed. Other modes: a forced
// refresh. Called at the start of every pause.
void TakeSnapshot();
// Ends presenting: restores the terminal (or writes the final snapshot unless
// the screen is blank), then prints the lasting messages on stderr.
void StopConsoleOutput();
// Leaves full screen for a child program and comes back afterwards.
void SuspendConsoleOutput();
void ResumeConsoleOutput();
// A message that must outlive the screen (a failure, the command-line message):
// on a terminal it is printed on stderr once the terminal is restored,
// otherwise at once.
void ReportToUser(const std::string& message);

}  // namespace mrak
