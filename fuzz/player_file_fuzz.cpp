// Any bytes as a player file GAME1.USR: reading its fields and lines always
// ends, the nightly pass over it never fails, and the ranking always leaves a
// one-line header naming the best player (or none), with nothing left behind.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/channels.h"
#include "platform/values.h"
#include "rounds/countdown.h"
#include "rounds/ranking.h"
#include "util/file_utils.h"
#include "util/text.h"

namespace {

using mrak::fuzz::Require;
using Record = std::vector<std::string>;

constexpr int kFields = 7;
constexpr int kChannel = 1;
const std::string kPlayerFile = "GAME1.USR";

std::string dir;

std::vector<std::string> ReadAllFields(std::size_t size) {
  std::vector<std::string> fields;
  mrak::OpenFile(kPlayerFile, mrak::FileMode::Input, kChannel);
  while (!mrak::AtEnd(kChannel)) {
    fields.push_back(mrak::ReadField(kChannel));
    Require(fields.size() <= size, "more fields than bytes: ReadField does not advance");
  }
  mrak::CloseFile(kChannel);
  return fields;
}

void CheckLines(std::size_t size) {
  std::size_t count = 0;
  std::size_t bytes = 0;
  mrak::OpenFile(kPlayerFile, mrak::FileMode::Input, kChannel);
  while (!mrak::AtEnd(kChannel)) {
    const std::string line = mrak::ReadLine(kChannel);
    Require(line.find_first_of("\r\n") == std::string::npos, "a line holds a line break");
    ++count;
    bytes += line.size();
    // Every line but the last is followed by at least one byte of line end.
    Require(bytes + count - 1 <= size, "lines hold more bytes than the file");
  }
  mrak::CloseFile(kChannel);
}

std::vector<Record> GroupIntoRecords(const std::vector<std::string>& fields) {
  std::vector<Record> records;
  for (std::size_t i = 0; i < fields.size(); i += kFields) {
    Record record(kFields);
    for (int f = 0; f < kFields && i + f < fields.size(); ++f) record[f] = fields[i + f];
    records.push_back(record);
  }
  return records;
}

bool HoldsQuote(const Record& record) {
  for (int f = 0; f < kFields - 1; ++f) {
    if (record[f].find('"') != std::string::npos) return true;
  }
  return false;
}

void CheckNothingLeftBehind() {
  for (const std::string& name : mrak::fuzz::EntriesOf(dir)) {
    Require(name != "GAME1.US1" && name != "GAME1.USS", "temporary copy left behind: " + name);
    Require(name.find(".MRAK-TMP") == std::string::npos, "temporary file left behind: " + name);
  }
}

// The ranking's new player file: one field line of seven fields, the last one
// daysPerCycle, the others those of the best player whose field 1 is not empty.
void CheckNewHeader(const std::vector<Record>& records, const std::string& daysPerCycle) {
  const std::vector<std::string> fields = ReadAllFields(1 << 20);
  Require(fields.size() == kFields, "the new player file is not exactly one record");
  Require(fields[6] == daysPerCycle, "the new header's field 7 is not the days per cycle");

  bool anyCandidate = false;
  bool quoted = false;
  double best = 0;
  for (std::size_t r = 1; r < records.size(); ++r) {
    if (records[r][0].empty()) continue;
    const double value = mrak::TextToNumber(records[r][3]);
    if (!anyCandidate || value > best) best = value;
    anyCandidate = true;
    quoted = quoted || HoldsQuote(records[r]);
  }
  if (!anyCandidate) {
    for (int f = 0; f < kFields - 1; ++f) Require(fields[f].empty(), "a header with no winner holds a name");
    return;
  }
  Require(mrak::TextToNumber(fields[3]) == best, "the winner is not a best player");
  if (quoted) return;  // a field holding a quote does not read back as written
  bool found = false;
  for (std::size_t r = 1; r < records.size() && !found; ++r) {
    if (records[r][0].empty() || mrak::TextToNumber(records[r][3]) != best) continue;
    found = std::equal(records[r].begin(), records[r].begin() + kFields - 1, fields.begin());
  }
  Require(found, "the new header is no best player's record");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  dir = mrak::fuzz::StartScratchDirectory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string path = dir + "/" + kPlayerFile;
  mrak::fuzz::WriteWholeFile(path, input);

  const std::vector<std::string> fields = ReadAllFields(size);
  CheckLines(size);
  const std::vector<Record> records = GroupIntoRecords(fields);

  // The nightly pass.
  mrak::ProcessDatabase("1", "site", mrak::ReadDatabaseConfig("1", mrak::ConfigReading::LookOnly));
  CheckNothingLeftBehind();
  if (input.starts_with("\xEF\xBB\xBF")) {
    // A byte order mark is no part of the file: the fields read above include it.
  } else if (fields.size() < kFields || !(mrak::TextToNumber(fields[6]) >= 1)) {
    Require(mrak::fuzz::ReadWholeFile(path) == input, "a player file without a header was changed");
  } else {
    const double days = mrak::TextToNumber(fields[6]) - 1;
    if (days == 0) {
      CheckNewHeader(records, "30");
    } else {
      mrak::OpenFile(kPlayerFile, mrak::FileMode::Input, kChannel);
      Record header(kFields);
      for (auto& field : header) field = mrak::ReadField(kChannel);
      mrak::CloseFile(kChannel);
      Require(header[6] == mrak::TrimLeadingBlanks(mrak::NumberToText(days, mrak::Precision::Double)),
              "the day count was not lowered by one");
      if (!HoldsQuote(records[0])) {
        Require(std::equal(header.begin(), header.begin() + kFields - 1, records[0].begin()),
                "the countdown changed the header's fields 1 to 6");
      }
    }
  }

  // The ranking on its own, with no Database.Cfg.
  mrak::fuzz::WriteWholeFile(path, input);
  mrak::PrepareRanking("1").header.PutInPlace();
  CheckNothingLeftBehind();
  if (!input.starts_with("\xEF\xBB\xBF")) CheckNewHeader(records, "30");

  mrak::fuzz::RemoveIfPresent(dir + "/M-RAK.ERR");
  mrak::fuzz::RemoveIfPresent(dir + "/GAME1.LOG");
  return 0;
}
