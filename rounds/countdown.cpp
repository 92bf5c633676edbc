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
#include "util/file_names.h"
#include "util/file_utils.h"
#include "util/logs.h"
#include "util/widgets.h"
#include "util/working_file.h"

namespace mrak {

namespace {

constexpr int kPlayerChannel = 1;
constexpr int kCopyChannel = 2;
constexpr int kRecycleLogChannel = 14;
constexpr int kErrorLogChannel = 20;

const std::string kRecycleMessage = "*** Game Recycled By Maint. Program ***";

void ShowStatus(const std::string& text) {
  SetCursor(kStatusRow, kPanelLeftColumn);
  SetColor(kLightRed, kRed);
  WriteLine(text);
  SetColor(kYellow, kRed);
}

// A player file without a complete round header cannot be counted down or
// ranked; it stays as the game left it, and the night's log says so.
void ReportMissingHeader(const std::string& n) {
  const std::string playerFile = GameFileName(n, kPlayerFileExtension);
  ShowStatus("No round header in " + playerFile + " - file left as it is");
  Delay(1);
  AppendToLog(kErrorLogName, kErrorLogChannel,
              {{"** Maintenance found no round header in " + playerFile + " - file left as it is **"}});
}

// Writes the header with the lowered count and every later line of the player
// file (open on channel 1) into GAME<n>.US1, then puts that in place of
// GAME<n>.USR in one step.
void CountDown(const std::string& n, const RoundHeader& header, const std::string& daysText) {
  WorkingFile copy(GameFileName(n, kCountdownCopyExtension), GameFileName(n, kPlayerFileExtension));
  try {
    copy.Open(kCopyChannel);
    std::vector<std::string> fields(header.fields.begin(), header.fields.begin() + kFieldsPerRecord - 1);
    fields.push_back(daysText);
    WriteFields(kCopyChannel, fields);
    std::string spinner;
    while (!AtEnd(kPlayerChannel)) {
      ShowSpinner(spinner);
      PrintToFile(kCopyChannel, {{ReadLine(kPlayerChannel)}});
    }
    copy.Finish();
    CloseAllFiles();
    copy.PutInPlace();
  } catch (...) {
    CloseAllFilesQuietly();
    throw;
  }
}

}  // namespace

void ProcessDatabase(const std::string& dbNumber, const std::string& siteKey) {
  const std::string n = TrimBlanks(dbNumber);
  ClearHeading();

  const std::string playerFile = GameFileName(n, kPlayerFileExtension);
  if (FileExists(playerFile) == 0) {
    BuildNewGame(n, siteKey);
  } else {
    OpenFile(playerFile, FileMode::Input, kPlayerChannel);
    RoundHeader header;
    if (!ReadRoundHeader(kPlayerChannel, header)) {
      CloseFile(kPlayerChannel);
      ReportMissingHeader(n);
    } else {
      // The day count is a double-precision number; a field that does not begin
      // with a number counts as 0, so only a header reading 1 ends the round.
      const double days = TextToNumber(header.fields[kFieldsPerRecord - 1]) - 1;
      const std::string daysText = TrimLeadingBlanks(NumberToText(days, Precision::Double));
      ShowStatus("Processing DB #" + n + "      Days Remaining in Round :" + daysText);
      Delay(1);

      if (days == 0) {
        AppendToLog(GameFileName(n, kRecycleLogExtension), kRecycleLogChannel, {{kRecycleMessage, true}});
        RecycleGame(n, siteKey);  // the ranking closes channel 1 before it replaces the file
      } else {
        CountDown(n, header, daysText);
      }
    }
  }
  ClearHeading();
  ClearStatusLine();
}

void RecycleGame(const std::string& dbNumber, const std::string& siteKey) {
  RankPlayers(dbNumber);
  BuildNewGame(dbNumber, siteKey);
}

}  // namespace mrak
