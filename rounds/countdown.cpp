#include "rounds/countdown.h"

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/values.h"
#include "rounds/new_game.h"
#include "rounds/player_file.h"
#include "rounds/ranking.h"
#include "util/file_utils.h"
#include "util/widgets.h"

namespace mrak {

namespace {

constexpr int kPlayerChannel = 1;
constexpr int kCopyChannel = 2;
constexpr int kRecycleLogChannel = 14;
constexpr int kErrorLogChannel = 20;

const std::string kRecycleMessage = "*** Game Recycled By Maint. Program ***";
const std::string kErrorLog = "m-rak.err";

// The heading on row 6 and the status line on row 18.
void ClearStatusLines() {
  SetCursor(6, 30);
  WriteLine(std::string(30, ' '));
  SetCursor(18, 17);
  WriteLine(std::string(53, ' '));
}

void ShowStatus(const std::string& text) {
  SetCursor(18, 17);
  SetColor(kLightRed, kRed);
  WriteLine(text);
  SetColor(kYellow, kRed);
}

void LogRecycle(const std::string& n) {
  OpenFile("GAME" + n + ".LOG", FileMode::Append, kRecycleLogChannel);
  PrintToFile(kRecycleLogChannel, {{DateText(), Joiner::Zone}, {TimeText(), Joiner::Zone}, {kRecycleMessage}});
  CloseFile(kRecycleLogChannel);
}

// A player file without a complete round header cannot be counted down or
// ranked; it stays as the game left it, and the night's log says so.
void ReportMissingHeader(const std::string& n) {
  const std::string playerFile = PlayerFileName(n);
  ShowStatus("No round header in " + playerFile + " - file left as it is");
  Delay(1);
  OpenFile(kErrorLog, FileMode::Append, kErrorLogChannel);
  PrintToFile(kErrorLogChannel, {{"** Maintenance found no round header in " + playerFile + " - file left as it is **"}});
  CloseFile(kErrorLogChannel);
}

// After a failure: every channel closed and the half-built copy gone, without
// letting a second failure hide the first.
void DiscardCopy(const std::string& copyName) {
  try {
    CloseAllFiles();
  } catch (const std::exception&) {
  }
  try {
    if (FileExists(copyName) == -1) DeleteFile(copyName);
  } catch (const std::exception&) {
  }
}

// Writes the header with the lowered count and every later line of the player
// file (open on channel 1) into GAME<n>.US1, then puts that in place of
// GAME<n>.USR in one step.
void CountDown(const std::string& n, const RoundHeader& header, const std::string& daysText) {
  const std::string copyName = "GAME" + n + ".US1";
  try {
    OpenFile(copyName, FileMode::Output, kCopyChannel);
    std::vector<std::string> fields(header.fields.begin(), header.fields.begin() + kFieldsPerRecord - 1);
    fields.push_back(daysText);
    WriteFields(kCopyChannel, fields);
    std::string spinner;
    while (!AtEnd(kPlayerChannel)) {
      ShowSpinner(spinner);
      PrintToFile(kCopyChannel, {{ReadLine(kPlayerChannel)}});
    }
    SyncFile(kCopyChannel);
    CloseAllFiles();
    RenameFile(copyName, PlayerFileName(n));
  } catch (...) {
    DiscardCopy(copyName);
    throw;
  }
}

}  // namespace

void ProcessDatabase(const std::string& dbNumber, const std::string& siteKey) {
  const std::string n = TrimBlanks(dbNumber);
  SetCursor(6, 30);
  WriteLine(std::string(30, ' '));

  const std::string playerFile = PlayerFileName(n);
  if (FileExists(playerFile) == 0) {
    BuildNewGame(n, siteKey);
    ClearStatusLines();
    return;
  }

  OpenFile(playerFile, FileMode::Input, kPlayerChannel);
  RoundHeader header;
  if (!ReadRoundHeader(kPlayerChannel, header)) {
    CloseFile(kPlayerChannel);
    ReportMissingHeader(n);
    ClearStatusLines();
    return;
  }

  // The day count is a double-precision number; a field that does not begin
  // with a number counts as 0, so only a header reading 1 ends the round.
  const double days = TextToNumber(header.fields[kFieldsPerRecord - 1]) - 1;
  const std::string daysText = TrimLeadingBlanks(NumberToText(days, Precision::Double));
  ShowStatus("Processing DB #" + n + "      Days Remaining in Round :" + daysText);
  Delay(1);

  if (days == 0) {
    LogRecycle(n);
    RecycleGame(n, siteKey);  // the ranking closes channel 1 before it replaces the file
  } else {
    CountDown(n, header, daysText);
  }
  ClearStatusLines();
}

void RecycleGame(const std::string& dbNumber, const std::string& siteKey) {
  RankPlayers(dbNumber);
  BuildNewGame(dbNumber, siteKey);
}

}  // namespace mrak
