// Any bytes as GAME1.USR at a round's end: the new round header the ranking
// makes, held against the game's exchange sort restated below (of which
// m-rak(5) tells the gist): the players ordered by field 4
// (read as a number; one that does not begin with a number counts as 0),
// the winner the first of that order whose field 1 is not empty, its fields
// 1 to 6 (as they read back from the ordered list GAME1.USS, a field line)
// and the new round's length in one field line; six empty fields when
// nobody can win. Nothing is left behind.
//
// Input: a byte choosing the round length Database.Cfg gives, the file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/formats.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/round_files.h"
#include "platform/values.h"
#include "rounds/ranking.h"

namespace {

using mrak::fuzz::Require;
using Record = std::vector<std::string>;

const std::string kPlayerFile = "GAME1.USR";
// Beyond this many records only the winner's score is held to the rule: the
// sort below takes time that grows with the square of the count.
constexpr std::size_t kSortedRecords = 3000;

// The records of the file (a byte order mark first dropped), seven fields
// each, however spread over lines; the last cut short with empty fields.
std::vector<Record> Records(const std::string& file) {
  mrak::fuzz::FieldReader reader{file, mrak::fuzz::StartsWith(file, mrak::fuzz::kByteOrderMark) ? 3u : 0u};
  std::vector<Record> records;
  while (!reader.AtEnd()) {
    Record record(7);
    for (std::string& field : record) field = reader.AtEnd() ? "" : reader.Next();
    records.push_back(std::move(record));
  }
  return records;
}

// The game's exchange sort over positions 1 to R (R an empty record after
// the last player, of value 0): for each position a, each later position b
// whose record is worth more than the one now at a trades places with it.
// After the turn of a, position a holds its final record, so the first turn
// that leaves a named record there has found the winner. 0 when none.
std::size_t Winner(const std::vector<Record>& records) {
  std::vector<double> value;
  std::vector<std::size_t> order;
  for (std::size_t r = 0; r < records.size(); ++r) {
    value.push_back(mrak::TextToNumber(records[r][3]));
    order.push_back(r);
  }
  value.push_back(0);
  order.push_back(records.size());
  const auto named = [&](std::size_t r) { return r < records.size() && !records[r][0].empty(); };
  for (std::size_t a = 1; a < order.size(); ++a) {
    for (std::size_t b = a + 1; b < order.size(); ++b) {
      if (value[order[a]] < value[order[b]]) std::swap(order[a], order[b]);
    }
    if (named(order[a])) return order[a];
  }
  return 0;
}

// The winner's fields 1 to 6 as they read back from the ordered list, where
// the winner stands first as a field line (a field holding a quote reads
// back cut at it).
Record AsReadBack(const Record& record) {
  const std::string line = mrak::fuzz::FieldLine(record);
  mrak::fuzz::FieldReader reader{line};
  Record fields(6);
  for (std::string& field : fields) field = reader.AtEnd() ? "" : reader.Next();
  return fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mrak::fuzz::Input input(data, size);
  std::string file;
  const mrak::fuzz::RoundLength& length = mrak::fuzz::PutRoundFiles(input, file);

  mrak::Ranking ranking = mrak::PrepareRanking("1");
  const std::vector<std::string> fields = ranking.fields;
  ranking.header.PutInPlace();

  const std::vector<Record> records = Records(file);
  Record expected(6);
  if (records.size() <= kSortedRecords) {
    if (const std::size_t winner = Winner(records)) expected = AsReadBack(records[winner]);
  } else {
    // The winner is the best of the named players (the sort brings every
    // one of them past the positions before it).
    double best = 0;
    bool any = false;
    for (std::size_t r = 1; r < records.size(); ++r) {
      if (records[r][0].empty()) continue;
      const double value = mrak::TextToNumber(records[r][3]);
      if (!any || value > best) best = value;
      any = true;
    }
    if (any) {
      Require(!fields[0].empty() && mrak::TextToNumber(fields[3]) == best, "the winner is not a best player");
      expected.assign(fields.begin(), fields.begin() + 6);
    }
  }
  expected.push_back(length.days);
  Require(fields == expected, [&] {
    return "the new round header " + mrak::fuzz::FieldLine(fields) + " is not " + mrak::fuzz::FieldLine(expected) +
           ": the winner's fields and the round's length";
  });
  Require(mrak::fuzz::FileBytes(kPlayerFile) == mrak::fuzz::FieldLine(expected),
          "the new player file is not the one header line");
  const bool defaulted =
      length.configured && std::string(length.days) == "30" && std::string(length.configured) != "30";
  Require(ranking.daysDefaulted == defaulted, "the defaulted length told wrongly");
  for (const std::string& name : mrak::fuzz::Entries()) {
    Require(name != "GAME1.USS" && !mrak::fuzz::EndsWith(name, ".MRAK-TMP"), [&] { return name + " was left behind"; });
  }
  return 0;
}
