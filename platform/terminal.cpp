#include "platform/terminal.h"

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <langinfo.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>

#include "platform/cp437.h"

namespace mrak {
namespace {

// PC colour number (0 to 7) to the terminal's: the PC puts blue at 1 and red
// at 4, the terminal the other way round.
constexpr short kTerminalColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                      COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kHandledSignalCount = sizeof(kHandledSignals) / sizeof(kHandledSignals[0]);

SCREEN* gScreen = nullptr;
// 16 when the terminal has the bright colours, 8 when brightness is shown as
// bold, 0 without colours.
int gColours = 0;

// What the signal handlers need, prepared beforehand: the handlers may only
// write bytes and reset the terminal's modes.
volatile sig_atomic_t gTerminalTaken = 0;
volatile sig_atomic_t gTerminalGone = 0;
int gTerminalFd = -1;
termios gShellModes;
bool gHaveShellModes = false;
char gResetSequence[512];
size_t gResetLength = 0;
char gLastingText[8192];
volatile sig_atomic_t gLastingLength = 0;
struct sigaction gPreviousActions[kHandledSignalCount];
bool gHandlersInstalled = false;

void WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t written = ::write(fd, data, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    length -= static_cast<size_t>(written);
  }
}

void RestoreOnSignal(int signal) {
  int savedErrno = errno;
  if (gTerminalTaken) {
    WriteAll(gTerminalFd, gResetSequence, gResetLength);
    if (gHaveShellModes) ::tcsetattr(gTerminalFd, TCSANOW, &gShellModes);
  }
  WriteAll(STDERR_FILENO, gLastingText, static_cast<size_t>(gLastingLength));
  // The handler was installed to run once: the signal, raised again, now takes
  // its default action as soon as this handler returns.
  ::raise(signal);
  errno = savedErrno;
}

// Appends a terminfo string without its padding ("$<5>"), which only slow
// terminals of old needed.
void AppendCapability(const char* name) {
  char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return;
  for (const char* p = value; *p != '\0'; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* end = std::strchr(p, '>');
      if (end != nullptr) {
        p = end;
        continue;
      }
    }
    if (gResetLength + 1 < sizeof(gResetSequence)) gResetSequence[gResetLength++] = *p;
  }
}

// A hang-up means the terminal went away: the screen is no longer shown, but
// the night's work goes on (nothing that cannot be written ends it).
void LoseTerminal(int) {
  gTerminalGone = 1;
  gTerminalTaken = 0;
}

void InstallSignalHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = RestoreOnSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : kHandledSignals) sigaddset(&action.sa_mask, signal);
  action.sa_flags = SA_RESETHAND;
  for (int i = 0; i < kHandledSignalCount; ++i) {
    if (kHandledSignals[i] == SIGHUP) continue;
    // A signal the night was started with ignored stays ignored.
    ::sigaction(kHandledSignals[i], nullptr, &gPreviousActions[i]);
    if (gPreviousActions[i].sa_handler == SIG_IGN) continue;
    ::sigaction(kHandledSignals[i], &action, &gPreviousActions[i]);
  }
  struct sigaction hangUp;
  std::memset(&hangUp, 0, sizeof(hangUp));
  hangUp.sa_handler = LoseTerminal;
  sigemptyset(&hangUp.sa_mask);
  for (int i = 0; i < kHandledSignalCount; ++i) {
    if (kHandledSignals[i] == SIGHUP) ::sigaction(SIGHUP, &hangUp, &gPreviousActions[i]);
  }
  gHandlersInstalled = true;
}

void RemoveSignalHandlers() {
  if (!gHandlersInstalled) return;
  for (int i = 0; i < kHandledSignalCount; ++i) ::sigaction(kHandledSignals[i], &gPreviousActions[i], nullptr);
  gHandlersInstalled = false;
}

void UseUtf8Locale() {
  std::setlocale(LC_CTYPE, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

// The colour pair of a PC foreground and background. Pair 0 is the terminal's
// own default colours, so it is used (for grey on black, the PC's colours at
// start) only by a terminal with no pair to spare.
short gFirstPair = 1;
short PairOf(int foreground, int background) {
  return static_cast<short>(gFirstPair + ((foreground ^ 7) * 8) + background);
}

void SetUpColours() {
  gColours = 0;
  if (!has_colors() || start_color() == ERR) return;
  if (COLORS >= 16 && COLOR_PAIRS >= 16 * 8) {
    gColours = 16;
  } else if (COLORS >= 8 && COLOR_PAIRS >= 8 * 8) {
    gColours = 8;
  } else {
    return;
  }
  gFirstPair = COLOR_PAIRS > gColours * 8 ? 1 : 0;
  if (gFirstPair == 0) assume_default_colors(COLOR_WHITE, COLOR_BLACK);
  for (int foreground = 0; foreground < gColours; ++foreground) {
    short terminalForeground = static_cast<short>(kTerminalColour[foreground & 7] + (foreground & 8));
    for (int background = 0; background < 8; ++background) {
      short pair = PairOf(foreground, background);
      if (pair != 0) init_pair(pair, terminalForeground, kTerminalColour[background]);
    }
  }
}

void DrawCells(const ScreenCells& cells) {
  int rows = LINES < kScreenRows ? LINES : kScreenRows;
  int columns = COLS < kScreenColumns ? COLS : kScreenColumns;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      const Cell& cell = cells[row][column];
      attr_t attributes = cell.blink ? A_BLINK : A_NORMAL;
      short pair = 0;
      if (gColours == 16) {
        pair = PairOf(cell.foreground, cell.background);
      } else {
        if (cell.foreground >= 8) attributes |= A_BOLD;
        if (gColours == 8) {
          pair = PairOf(cell.foreground & 7, cell.background);
        } else if (cell.background != 0) {
          attributes |= A_REVERSE;
        }
      }
      wchar_t glyph[2] = {static_cast<wchar_t>(Cp437Glyph(cell.character)), L'\0'};
      cchar_t drawn;
      setcchar(&drawn, glyph, attributes, pair, nullptr);
      // The terminal's last cell cannot be written without scrolling in some
      // terminals; curses reports that and draws it all the same.
      mvwadd_wch(stdscr, row, column, &drawn);
    }
  }
}

}  // namespace

bool StartTerminal() {
  if (gScreen != nullptr) return true;
  std::fflush(stdout);
  gTerminalFd = fileno(stdout);
  gHaveShellModes = ::tcgetattr(gTerminalFd, &gShellModes) == 0;
  UseUtf8Locale();
  if (!::isatty(gTerminalFd)) return false;
  gScreen = newterm(nullptr, stdout, stdin);
  if (gScreen == nullptr) return false;
  set_term(gScreen);
  // A terminal without cursor addressing cannot show the screen in place.
  char* addressing = tigetstr("cup");
  if (addressing == nullptr || addressing == reinterpret_cast<char*>(-1)) {
    endwin();
    delscreen(gScreen);
    gScreen = nullptr;
    return false;
  }
  noecho();
  cbreak();
  nodelay(stdscr, TRUE);
  leaveok(stdscr, TRUE);
  curs_set(0);
  SetUpColours();

  gResetLength = 0;
  AppendCapability("sgr0");
  AppendCapability("op");
  AppendCapability("cnorm");
  AppendCapability("rmcup");
  gLastingLength = 0;
  gTerminalTaken = 1;
  InstallSignalHandlers();
  return true;
}

void DrawTerminal(const ScreenCells& cells) {
  if (gScreen == nullptr || !gTerminalTaken) return;
  DrawCells(cells);
  wrefresh(stdscr);
  // The program takes no input; reading lets curses notice a resized terminal.
  bool resized = false;
  for (int i = 0; i < 64; ++i) {
    int key = wgetch(stdscr);
    if (key == ERR) break;
    if (key == KEY_RESIZE) resized = true;
  }
  if (resized) {
    werase(stdscr);
    DrawCells(cells);
    wrefresh(stdscr);
  }
}

void StopTerminal() {
  if (gScreen == nullptr) return;
  if (gTerminalTaken && !gTerminalGone) {
    gTerminalTaken = 0;
    endwin();
  }
  delscreen(gScreen);
  gScreen = nullptr;
  RemoveSignalHandlers();
  gLastingLength = 0;
}

void SuspendTerminal() {
  if (gScreen == nullptr || !gTerminalTaken) return;
  def_prog_mode();
  gTerminalTaken = 0;
  endwin();
  std::fflush(stdout);
}

void ResumeTerminal(const ScreenCells& cells) {
  if (gScreen == nullptr || gTerminalTaken || gTerminalGone) return;
  reset_prog_mode();
  gTerminalTaken = 1;
  // The child may have left anything on the screen: repaint every cell.
  clearok(curscr, TRUE);
  DrawTerminal(cells);
}

void RememberLastingMessage(const std::string& message) {
  size_t length = static_cast<size_t>(gLastingLength);
  size_t room = sizeof(gLastingText) - length;
  size_t count = message.size() < room ? message.size() : room;
  std::memcpy(gLastingText + length, message.data(), count);
  gLastingLength = static_cast<sig_atomic_t>(length + count);
}

}  // namespace mrak
