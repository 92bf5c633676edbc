#include "run/overview.h"

#include "config/database_config.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/values.h"
#include "util/file_names.h"
#include "util/widgets.h"
#include "util/text.h"

namespace mrak {

namespace {

constexpr int kTableColumn = kPanelLeftColumn;
constexpr int kHeaderRow = 7;  // database n is on row n + 7
constexpr double kOverviewPause = 3;

const std::string kHeading = "Reading Database.Cfg File";
const std::string kHeader = "DB #  Q's/Round  Q's/Day  Random/Straight Days/Cycle";

// The value padded with blanks on the right, or cut, to the column's width.
std::string Column(const std::string& value, std::string::size_type width) {
  return (value + "     ").substr(0, width);
}

// The row of one database, from column 17: 48 characters of number and
// values, then the status word from column 65.
// Built by appending: GCC 12 gives a false -Wrestrict warning for
// `" " + std::string` once it is inlined here.
std::string RowText(const std::string& number, const DatabaseConfig& config) {
  std::string row = " ";
  row.append(Column(number, 2)).append(6, ' ').append(Column(config.questionsPerRound, 3)).append(8, ' ');
  row.append(Column(config.questionsPerDay, 3)).append(9, ' ').append(Column(config.selectionMode, 2));
  row.append(11, ' ').append(Column(config.daysPerCycle, 3)).append(config.status);
  return row;
}

}  // namespace

DatabaseConfig ShowConfigOverview(const std::string& dbNumber) {
  SetCursor(kHeadingRow, 30);
  SetColor(kBlinkingWhite, kRed);
  WriteLine(kHeading);
  SetColor(kYellow, kRed);
  SetCursor(kHeaderRow, kTableColumn);
  WriteLine(kHeader);

  const double current = TextToNumber(dbNumber);
  DatabaseConfig currentReading;
  std::string spinner;
  for (int n = 1; n <= kDatabaseCount; ++n) {
    const std::string number = TrimLeadingBlanks(NumberToText(n));
    DatabaseConfig config = ReadDatabaseConfig(number);
    if (n == current) currentReading = config;
    // A database that cannot be played shows only its number and its status.
    if (config.status == "ERROR" || config.status == "No DB") {
      config.questionsPerRound.clear();
      config.questionsPerDay.clear();
      config.selectionMode.clear();
      config.daysPerCycle.clear();
    }
    ShowSpinner(spinner);
    SetColor(n == current ? kBlinkingWhite : kYellow, kRed);
    SetCursor(n + kHeaderRow, kTableColumn);
    WriteLine(RowText(number, config));
    SetColor(kYellow, kRed);
  }
  Delay(kOverviewPause);
  return currentReading;
}

}  // namespace mrak
