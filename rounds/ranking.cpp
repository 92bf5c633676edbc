#include "rounds/ranking.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "config/database_config.h"
#include "platform/channels.h"
#include "platform/game_directory.h"
#include "platform/values.h"
#include "rounds/player_file.h"
#include "util/channel_numbers.h"
#include "util/file_names.h"
#include "util/file_utils.h"
#include "util/working_file.h"
#include "util/text.h"

namespace mrak {

namespace {

constexpr int kPlayerChannel = kRankingReadChannel;
constexpr int kListChannel = kRankingListChannel;
constexpr int kRankingField = 4;

using Record = std::vector<std::string>;

// What the ranking keeps of each record of the player file: its ranking value
// and whether it names a player. Record 0 is the round header; after the last
// player stands an empty record (value 0, no name) that takes part in the
// ordering but is never written out.
// The first player record in file order with the highest value is the one the
// first exchange pass leaves at position 1, and most often the winner; it is
// kept whole (`top`, its number, 0 while none is read), so that the list need
// not read the file again to find it.
struct Standings {
  std::vector<double> value;
  std::vector<char> named;
  std::size_t top = 0;
  Record topRecord;
};

// Opens the player file for reading, past a byte order mark.
void OpenPlayerFile(const std::string& playerFile) {
  OpenFile(playerFile, FileMode::Input, kPlayerChannel);
  DigestReads(kPlayerChannel);
  SkipByteOrderMark(kPlayerChannel);
}

Standings ReadStandings(const std::string& playerFile, FileIdentity& source) {
  Standings standings;
  Record record;
  OpenPlayerFile(playerFile);
  while (!AtEnd(kPlayerChannel)) {
    ReadPlayerRecord(kPlayerChannel, record);
    const double value = TextToNumber(record[kRankingField - 1]);
    const std::size_t number = standings.value.size();
    if (number > 0 && (standings.top == 0 || value > standings.value[standings.top])) {
      standings.top = number;
      standings.topRecord = record;
    }
    standings.value.push_back(value);
    standings.named.push_back(record[0].empty() ? 0 : 1);
  }
  source = ReadFileIdentity(kPlayerChannel);
  CloseFile(kPlayerChannel);
  standings.value.push_back(0);
  standings.named.push_back(0);
  return standings;
}

// The winner: the first record whose field 1 is not empty in the order of the
// exchange sort the game has always used, over positions 1 to R (R the empty
// record): for each position a, each later position b whose value is higher
// trades places with a; equal values never trade. A stable sort would pick
// another winner among records that tie, so the exchanges are made exactly as
// the sort makes them, but only until the winner's position is reached:
// after the pass for position a, positions 1 to a hold their final records,
// so the first pass that leaves a named record at its position ends the
// ranking. Gives the winner's record number, or 0 when no record names a player.
std::size_t FindWinner(const Standings& standings) {
  const std::size_t last = standings.value.size() - 1;
  std::vector<std::uint32_t> order(last + 1);
  for (std::size_t i = 0; i <= last; ++i) order[i] = static_cast<std::uint32_t>(i);
  for (std::size_t a = 1; a <= last; ++a) {
    double top = standings.value[order[a]];
    for (std::size_t b = a + 1; b <= last; ++b) {
      if (top < standings.value[order[b]]) {
        std::swap(order[a], order[b]);
        top = standings.value[order[a]];
      }
    }
    if (standings.named[order[a]]) return order[a];
  }
  return 0;
}

// The record of the player file with the given number (from 0, the header).
Record ReadRecordNumber(const std::string& playerFile, std::size_t number) {
  Record record;
  OpenPlayerFile(playerFile);
  for (std::size_t i = 0; i <= number && !AtEnd(kPlayerChannel); ++i) ReadPlayerRecord(kPlayerChannel, record);
  CloseFile(kPlayerChannel);
  return record;
}

// The ordered list GAME<n>.USS: the winner first, then every other player
// record that names a player, in the player file's order.
void WriteOrderedList(const std::string& playerFile, const Standings& standings, ScratchFile& list) {
  const std::size_t winner = FindWinner(standings);
  list.Open(kListChannel);
  if (winner != 0) {
    WriteFields(kListChannel, winner == standings.top ? standings.topRecord : ReadRecordNumber(playerFile, winner));
    Record record;
    OpenPlayerFile(playerFile);
    ReadPlayerRecord(kPlayerChannel, record);  // the round header
    for (std::size_t i = 1; !AtEnd(kPlayerChannel); ++i) {
      ReadPlayerRecord(kPlayerChannel, record);
      if (i != winner && !record[0].empty()) WriteFields(kListChannel, record);
    }
    CloseFile(kPlayerChannel);
  }
  list.Finish();
}

// The new round's days: a whole number of at least 1 as the configuration
// gives it, written without blanks; otherwise the default, so that the
// round always ends.
std::string NewRoundDays(const std::string& daysPerCycle, bool& defaulted) {
  const double days = TextToNumber(daysPerCycle);
  defaulted = !(days >= 1 && days == std::floor(days));
  return defaulted ? kDefaultDaysPerCycle : TrimLeadingBlanks(NumberToText(days, Precision::Double));
}

}  // namespace

Ranking PrepareRanking(const std::string& dbNumber) {
  const std::string n = TrimBlanks(dbNumber);
  const std::string playerFile = GameFileName(n, kPlayerFileExtension);
  ScratchFile list(GameFileName(n, kRankingListExtension));
  Ranking ranking{WorkingFile(playerFile), {}, {}, {}, false};
  try {
    WriteOrderedList(playerFile, ReadStandings(playerFile, ranking.source), list);

    // Without Database.Cfg the round gets the default quietly: the missing
    // file is reported once a night on its own.
    ranking.config = ReadDatabaseConfig(n);
    const bool configured = FileExists(kDatabaseConfigName) != 0;
    const std::string days = NewRoundDays(ranking.config.daysPerCycle, ranking.daysDefaulted);
    ranking.daysDefaulted = ranking.daysDefaulted && configured;

    // The winner is read back from the ordered list; a round nobody played
    // leaves the list empty and the new header without a winner.
    OpenFile(list.name(), FileMode::Input, kListChannel);
    ReadPlayerRecord(kListChannel, ranking.fields);
    CloseFile(kListChannel);

    ranking.fields.back() = days;
    ranking.header.Open(kNewHeaderChannel);
    WriteFields(kNewHeaderChannel, ranking.fields);
    ranking.header.Finish();
    list.Remove();
  } catch (...) {
    for (int channel : {kPlayerChannel, kListChannel, kNewHeaderChannel}) CloseFileQuietly(channel);
    throw;
  }
  return ranking;
}

}  // namespace mrak
