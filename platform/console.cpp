/*
 * Writes land in one grid of cells kept in file-wide variables, with the cursor and colours beside
 * it, and a presenter picked by StartConsoleOutput copies that grid out. A change marks the grid
 * and asks for a throttled terminal refresh, while snapshots are written only on request and once
 * at the end. StopConsoleOutput switches presenting off, and is also hooked to program exit and
 * std::terminate. None of the shared state is locked, so the calls belong on one thread.
 */
#include "platform/console.h"

#include <time.h>

#include <cstdlib>
#include <exception>

#include "platform/terminal.h"

namespace mrak {
namespace {

// A terminal is refreshed at most this often unless a refresh is forced, so
// that a pass writing a line per record costs model writes, not screen updates.
constexpr long long kRefreshIntervalNs = 40'000'000;

ScreenCells gScreen;
int gCursorRow = 1;
int gCursorColumn = 1;
int gForeground = 7;
int gBackground = 0;

ConsoleOutput gOutput = ConsoleOutput::None;
std::FILE* gSnapshotStream = nullptr;
bool gModelChanged = false;
long long gLastRefreshNs = 0;
bool gSuspended = false;
bool gExitHookInstalled = false;
std::terminate_handler gPreviousTerminate = nullptr;
// Messages held back while the terminal shows the screen.
std::string gLastingMessages;

bool IsBlank(unsigned char character) { return character == ' ' || character == 0; }

long long MonotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void FillScreen(const Cell& cell) {
  for (auto& row : gScreen) {
    for (auto& c : row) c = cell;
  }
}

// No timer follows a refresh that came too early, so the last writes of a burst may stay undrawn
// until the next change after the interval or a forced PresentScreen.
void ModelChanged() {
  gModelChanged = true;
  if (gOutput == ConsoleOutput::Terminal) PresentScreen(false);
}

void WriteSnapshot() {
  std::string text;
  for (int row = 1; row <= kScreenRows; ++row) {
    // Byte 0 converts to a space as well, so the trim below drops both kinds of blank; byte 255
    // becomes a no-break space and stays.
    std::string line = Cp437ToUtf8(ScreenRowText(row));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line;
    text += '\n';
  }
  text += "\f\n";
  // The snapshots only show the run; a stream that cannot take them does not end it.
  std::fwrite(text.data(), 1, text.size(), gSnapshotStream);
  std::fflush(gSnapshotStream);
}

void PrintLastingMessages() {
  if (gLastingMessages.empty()) return;
  std::fwrite(gLastingMessages.data(), 1, gLastingMessages.size(), stderr);
  std::fflush(stderr);
  gLastingMessages.clear();
}

// The terminal must come back even when the run ends without StopConsoleOutput.
void StopAtExit() { StopConsoleOutput(); }

[[noreturn]] void StopAndTerminate() {
  StopConsoleOutput();
  // A terminate handler must not return, so abort covers a missing previous handler and one that
  // comes back.
  if (gPreviousTerminate) gPreviousTerminate();
  std::abort();
}

void InstallExitHooks() {
  // A second set_terminate would hand back StopAndTerminate itself as the previous handler, which
  // would then call itself without end.
  if (gExitHookInstalled) return;
  gExitHookInstalled = true;
  std::atexit(StopAtExit);
  gPreviousTerminate = std::set_terminate(StopAndTerminate);
}

}  // namespace

void ClearScreen() {
  Cell blank;
  blank.character = ' ';
  blank.foreground = gForeground & 15;
  blank.background = gBackground;
  blank.blink = gForeground >= 16;
  FillScreen(blank);
  gCursorRow = 1;
  gCursorColumn = 1;
  ModelChanged();
}

void SetCursor(int row, int column) {
  gCursorRow = row;
  gCursorColumn = column;
}

void SetColor(int foreground, int background) {
  gForeground = foreground & 31;
  gBackground = background & 7;
}

void WriteLine(const std::string& text) {
  // A cursor above the screen writes nothing but still moves down, so after SetCursor(0, 1) the
  // second line lands on row 1.
  if (gCursorRow >= 1 && gCursorRow <= kScreenRows) {
    Cell cell;
    cell.foreground = gForeground & 15;
    cell.background = gBackground;
    cell.blink = gForeground >= 16;
    auto& row = gScreen[gCursorRow - 1];
    long long column = gCursorColumn;
    for (unsigned char byte : text) {
      if (column > kScreenColumns) break;
      // Text starting left of the screen loses only its head: from column -1, "ABCD" drops A and B
      // and puts C in column 1.
      if (column >= 1) {
        cell.character = byte;
        row[column - 1] = cell;
      }
      ++column;
    }
    ModelChanged();
  }
  // Below the last row the cursor stays put: nothing is written there anyway.
  if (gCursorRow <= kScreenRows) ++gCursorRow;
  gCursorColumn = 1;
}

int CursorRow() { return gCursorRow; }
int CursorColumn() { return gCursorColumn; }

Cell ScreenCell(int row, int column) {
  if (row < 1 || row > kScreenRows || column < 1 || column > kScreenColumns) return Cell{};
  return gScreen[row - 1][column - 1];
}

std::string ScreenRowText(int row) {
  std::string text(kScreenColumns, ' ');
  if (row < 1 || row > kScreenRows) return text;
  for (int column = 0; column < kScreenColumns; ++column) {
    text[column] = static_cast<char>(gScreen[row - 1][column].character);
  }
  return text;
}

bool ScreenIsBlank() {
  for (const auto& row : gScreen) {
    for (const auto& cell : row) {
      if (!IsBlank(cell.character)) return false;
    }
  }
  return true;
}

int CurrentForeground() { return gForeground; }
int CurrentBackground() { return gBackground; }

void ResetConsole() {
  FillScreen(Cell{});
  gCursorRow = 1;
  gCursorColumn = 1;
  gForeground = 7;
  gBackground = 0;
  ModelChanged();
}

void StartConsoleOutput(ConsoleOutput mode, std::FILE* snapshotStream) {
  // The old presentation ends before the stream is replaced, so its final snapshot goes to the
  // stream it was started with.
  if (gOutput != ConsoleOutput::None) StopConsoleOutput();
  gSnapshotStream = snapshotStream ? snapshotStream : stdout;
  // A terminal that cannot be driven (an unknown type) still gets the run's
  // screens, as plain snapshots.
  if (mode == ConsoleOutput::Terminal && !StartTerminal()) mode = ConsoleOutput::Snapshots;
  gOutput = mode;
  gSuspended = false;
  if (mode == ConsoleOutput::Terminal) {
    DrawTerminal(gScreen);
    gModelChanged = false;
    gLastRefreshNs = MonotonicNs();
  }
  if (mode != ConsoleOutput::None) InstallExitHooks();
}

ConsoleOutput CurrentConsoleOutput() { return gOutput; }

void PresentScreen(bool force) {
  if (gOutput != ConsoleOutput::Terminal || gSuspended) return;
  if (!force && !gModelChanged) return;
  long long now = MonotonicNs();
  // The changed mark survives this return: after a drawing at 100 ms, an unforced call at 120 ms
  // is put off and one at 140 ms draws.
  if (!force && now - gLastRefreshNs < kRefreshIntervalNs) return;
  DrawTerminal(gScreen);
  gModelChanged = false;
  gLastRefreshNs = now;
}

void TakeSnapshot() {
  if (gOutput == ConsoleOutput::Snapshots) {
    WriteSnapshot();
  } else {
    PresentScreen(true);
  }
}

void StopConsoleOutput() {
  ConsoleOutput mode = gOutput;
  // Cleared before the work below, so a second call from the exit hook or the terminate handler
  // finds None and does not stop the terminal twice.
  gOutput = ConsoleOutput::None;
  if (mode == ConsoleOutput::Terminal) {
    // Draws changes the throttle held back; while suspended the screen is left to the child
    // program.
    if (!gSuspended) DrawTerminal(gScreen);
    StopTerminal();
  } else if (mode == ConsoleOutput::Snapshots && !ScreenIsBlank()) {
    WriteSnapshot();
  }
  gSuspended = false;
  PrintLastingMessages();
}

void SuspendConsoleOutput() {
  if (gOutput != ConsoleOutput::Terminal || gSuspended) return;
  SuspendTerminal();
  gSuspended = true;
}

void ResumeConsoleOutput() {
  if (gOutput != ConsoleOutput::Terminal || !gSuspended) return;
  gSuspended = false;
  ResumeTerminal(gScreen);
  gModelChanged = false;
  gLastRefreshNs = MonotonicNs();
}

void ReportToUser(const std::string& message) {
  // The newline is added after SafeLine, which would turn it into the picture of byte 10.
  std::string line = SafeLine(message) + "\n";
  if (gOutput == ConsoleOutput::Terminal) {
    gLastingMessages += line;
    RememberLastingMessage(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace mrak
