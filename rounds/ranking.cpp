#include "rounds/ranking.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "config/database_config.h"
#include "platform/files.h"
#include "platform/values.h"
#include "rounds/player_file.h"
#include "util/file_names.h"
#include "util/file_utils.h"
#include "util/working_file.h"

namespace mrak {

namespace {

constexpr int kPlayerChannel = 10;
constexpr int kListChannel = 11;
constexpr int kRankingField = 4;
const std::string kDefaultDaysPerCycle = "30";

using Record = std::vector<std::string>;

// The player file as records: the round header first, then the players.
std::vector<Record> ReadPlayerRecords(const std::string& playerFile) {
  std::vector<Record> records;
  OpenFile(playerFile, FileMode::Input, kPlayerChannel);
  while (!AtEnd(kPlayerChannel)) {
    records.emplace_back();
    ReadPlayerRecord(kPlayerChannel, records.back());
  }
  CloseFile(kPlayerChannel);
  return records;
}

// The exchange sort of the ranking, over positions 1 to R of `order` (indices
// into the records), position R holding the empty record after the last
// player: for each position a, each later position b whose value is higher
// trades places with a. Equal values never trade. The order of the records
// that end up below the top depends on these exchanges, so the sort is kept
// as it is rather than replaced by a stable one.
void ExchangeSort(std::vector<std::size_t>& order, std::vector<double>& value) {
  const std::size_t last = order.size() - 1;
  for (std::size_t a = 1; a < last; ++a) {
    double top = value[a];
    for (std::size_t b = a + 1; b <= last; ++b) {
      if (top < value[b]) {
        std::swap(order[a], order[b]);
        std::swap(top, value[b]);
      }
    }
    value[a] = top;
  }
}

}  // namespace

void RankPlayers(const std::string& dbNumber) {
  const std::string n = TrimBlanks(dbNumber);
  const std::string playerFile = GameFileName(n, kPlayerFileExtension);
  WorkingFile list(GameFileName(n, kRankingListExtension));
  WorkingFile header(TemporaryNameFor(playerFile), playerFile);
  try {
    std::vector<Record> records = ReadPlayerRecords(playerFile);
    const std::size_t recordCount = records.size();  // R: the header and the players
    records.emplace_back(kFieldsPerRecord);          // the empty record after the last player

    std::vector<std::size_t> order(records.size());
    std::vector<double> value(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      order[i] = i;
      value[i] = TextToNumber(records[i][kRankingField - 1]);
    }
    ExchangeSort(order, value);

    list.Open(kListChannel);
    for (std::size_t a = 1; a <= recordCount; ++a) {
      const Record& record = records[order[a]];
      if (!record[0].empty()) WriteFields(kListChannel, record);
    }
    CloseFile(kListChannel);
    CloseAllFiles();

    std::string daysPerCycle = ReadDatabaseConfig(n).daysPerCycle;
    if (daysPerCycle.empty()) daysPerCycle = kDefaultDaysPerCycle;

    // The winner is read back from the ordered list; a round nobody played
    // leaves the list empty and the new header without a winner.
    Record winner;
    OpenFile(list.name(), FileMode::Input, kListChannel);
    ReadPlayerRecord(kListChannel, winner);
    CloseFile(kListChannel);

    winner.back() = daysPerCycle;
    header.Open(kListChannel);
    WriteFields(kListChannel, winner);
    header.PutInPlace();
    list.Remove();
  } catch (...) {
    CloseAllFilesQuietly();
    throw;
  }
}

}  // namespace mrak
