#include "platform/console.h"

#include <time.h>

#include <cstdlib>
#include <exception>

#include "platform/terminal.h"

namespace mrak {
namespace {

// The code page 437 glyph of every byte. Byte 0 shows as a blank; 1 to 31 and
// 127 show their pictures, so no byte of a file reaches a terminal as a control.
constexpr char32_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 0x00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 0x08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 0x10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 0x18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 0x20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 0x28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 0x30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 0x38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 0x40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 0x48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 0x50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 0x58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 0x60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 0x68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 0x70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 0x78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 0x88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 0x98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 0xA8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 0xB8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 0xC8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 0xD8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // 0xE8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // 0xF8
};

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

void ModelChanged() {
  gModelChanged = true;
  if (gOutput == ConsoleOutput::Terminal) PresentScreen(false);
}

void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

void WriteSnapshot() {
  std::string text;
  for (int row = 1; row <= kScreenRows; ++row) {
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
  if (gPreviousTerminate) gPreviousTerminate();
  std::abort();
}

void InstallExitHooks() {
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
  if (gCursorRow >= 1 && gCursorRow <= kScreenRows) {
    Cell cell;
    cell.foreground = gForeground & 15;
    cell.background = gBackground;
    cell.blink = gForeground >= 16;
    auto& row = gScreen[gCursorRow - 1];
    long long column = gCursorColumn;
    for (unsigned char byte : text) {
      if (column > kScreenColumns) break;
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

char32_t Cp437Glyph(unsigned char byte) { return kCp437[byte]; }

std::string Cp437ToUtf8(unsigned char byte) {
  std::string out;
  AppendUtf8(out, kCp437[byte]);
  return out;
}

std::string Cp437ToUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char byte : text) AppendUtf8(out, kCp437[byte]);
  return out;
}

void StartConsoleOutput(ConsoleOutput mode, std::FILE* snapshotStream) {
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
  gOutput = ConsoleOutput::None;
  if (mode == ConsoleOutput::Terminal) {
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
  std::string line = message + "\n";
  if (gOutput == ConsoleOutput::Terminal) {
    gLastingMessages += line;
    RememberLastingMessage(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace mrak
