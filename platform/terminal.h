// The full-screen presentation of the console model through ncursesw. Used by
// console.cpp only; the rest of the system talks to console.h.
#pragma once

#include <string>

#include "platform/screen_cells.h"

namespace mrak {


// Takes over standard output as a full screen: UTF-8 locale, colours, cursor
// hidden, and handlers that put the terminal back on SIGINT and SIGTERM before
// the signal ends the program. SIGHUP (the terminal went away) only ends the
// drawing: the night goes on. False when standard output is no
// terminal or one that cannot be driven (an unknown type, no cursor
// addressing); the terminal is then left as it was.
bool StartTerminal();
// Draws every cell that fits the terminal and refreshes it.
void DrawTerminal(const ScreenCells& cells);
// Puts the terminal back as it was before StartTerminal. Safe to call twice.
void StopTerminal();
// Hands the terminal to a child program and takes it back, redrawing the model.
void SuspendTerminal();
void ResumeTerminal(const ScreenCells& cells);
// Lasting messages that the signal handlers print after restoring the terminal.
void RememberLastingMessage(const std::string& message);

}  // namespace mrak
