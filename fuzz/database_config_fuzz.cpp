// Any bytes as Database.Cfg, one database's reading per input: its five
// fields, the line that decided them, its status, what it logs to m-rak.err
// and what it leaves in the game directory, each held against the reading
// rules as m-rak(5) states them (restated below, apart from the reader).
//
// Input: a byte for the database (its number, and blanks before it), a byte
// for the game directory (QUES<n>.DAT and QUES<n>.KEY, the reading's kind,
// Database.Cfg present and its spelling, an old m-rak.err), Database.Cfg.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/database_config.h"
#include "fuzz/formats.h"
#include "fuzz/fuzz_support.h"
#include "platform/values.h"

namespace {

using mrak::fuzz::Require;

const std::string kMissingLine = "** Maintenance tried to open Database.Cfg file does not exist! See Docs! **\r\n";
const std::string kFormatLine = "Incorrect Data Format for Database.Cfg file - See Docs! **\r\n";
const std::string kOldLog = "** an old line **\r\n";

std::vector<std::string> SplitAtCommas(const std::string& line) {
  std::vector<std::string> parts(1);
  for (char c : line) {
    if (c == ',') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

// The reading rules: lines (a byte order mark before the first dropped),
// each trimmed of blanks at its ends; empty lines passed over; a line
// without a comma ends the reading, its text standing as the days per
// cycle; the first line whose field 1 reads as the database's number is its
// line. Of that line, fields 2 to 5 are the questions per round, per day,
// the selection mode and the days per cycle; a line that ends in a comma
// gives empty fields up to the fifth, and one that ends sooner without a
// comma gives its last field as the days per cycle. Every value left empty
// reads ERROR.
mrak::DatabaseConfig ExpectedFields(std::string cfg, int number) {
  mrak::DatabaseConfig expected;
  if (mrak::fuzz::StartsWith(cfg, mrak::fuzz::kByteOrderMark)) cfg.erase(0, 3);
  std::string* values[4] = {&expected.questionsPerRound, &expected.questionsPerDay, &expected.selectionMode,
                            &expected.daysPerCycle};
  for (const std::string& raw : mrak::fuzz::TextLines(cfg)) {
    const std::string line = mrak::fuzz::Trimmed(raw);
    if (line.empty()) continue;
    if (line.find(',') == std::string::npos) {
      expected.daysPerCycle = line;
      expected.line = line;
      break;
    }
    const std::vector<std::string> parts = SplitAtCommas(line);
    if (mrak::TextToNumber(parts[0]) != number) continue;
    expected.line = line;
    if (line.back() == ',' || parts.size() >= 5) {
      for (std::size_t f = 1; f < 5 && f < parts.size(); ++f) *values[f - 1] = parts[f];
    } else {
      for (std::size_t f = 1; f + 1 < parts.size(); ++f) *values[f - 1] = parts[f];
      expected.daysPerCycle = parts.back();
    }
    break;
  }
  for (std::string* value : values) {
    if (value->empty()) *value = "ERROR";
  }
  return expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mrak::fuzz::Input input(data, size);
  const unsigned which = input.Byte();
  const unsigned files = input.Byte();
  const std::string cfg(input.Rest());
  const int number = static_cast<int>(which % 10) + 1;
  const std::string n = std::to_string(number);
  const unsigned dataFile = files & 3;        // none, a file, a directory, a file in another spelling
  const unsigned keyFile = (files >> 2) & 3;  // none, empty, with bytes, a directory
  const bool night = !(files & 0x10);
  const bool withCfg = !(files & 0x20);
  const std::string cfgName = files & 0x40 ? "database.cfg" : "Database.Cfg";

  mrak::fuzz::FreshGameDirectory();
  if (withCfg) mrak::fuzz::PutFile(cfgName, cfg);
  const std::string dataName = dataFile == 3 ? "Ques" + n + ".dat" : "QUES" + n + ".DAT";
  if (dataFile == 1 || dataFile == 3) mrak::fuzz::PutFile(dataName, "data");
  if (dataFile == 2) mrak::MakeMemoryDirectory(mrak::fuzz::PathIn(dataName));
  const std::string keyName = "QUES" + n + ".KEY";
  if (keyFile == 1 || keyFile == 2) mrak::fuzz::PutFile(keyName, keyFile == 1 ? "" : "\x01\x02\xFF\xFF");
  if (keyFile == 3) mrak::MakeMemoryDirectory(mrak::fuzz::PathIn(keyName));
  if (files & 0x80) mrak::fuzz::PutFile("M-RAK.ERR", kOldLog);
  const std::vector<std::string> before = mrak::fuzz::Entries();

  const mrak::DatabaseConfig config = mrak::ReadDatabaseConfig(
      (which & 0x80 ? "  " : "") + n, night ? mrak::ConfigReading::Night : mrak::ConfigReading::LookOnly);

  std::string log = files & 0x80 ? kOldLog : "";
  std::vector<std::string> after = before;
  mrak::DatabaseConfig expected;
  if (!withCfg) {
    expected.status = "ERROR";
    if (night) log += kMissingLine;
  } else {
    expected = ExpectedFields(cfg, number);
    const bool questions = dataFile == 1 || dataFile == 3;
    if (!questions || keyFile != 2) {
      expected.status = "No DB";
      if (questions && keyFile == 0 && night) after.push_back(keyName);  // left behind empty
    } else if (expected.questionsPerRound == "ERROR" || expected.selectionMode == "ERROR" ||
               expected.daysPerCycle == "ERROR") {
      expected.status = "ERROR";
      if (night) log += kFormatLine;
    }
  }
  const std::string context = "database " + n;
  Require(config.questionsPerRound == expected.questionsPerRound, [&] { return context + ": questions per round"; });
  Require(config.questionsPerDay == expected.questionsPerDay, [&] { return context + ": questions per day"; });
  Require(config.selectionMode == expected.selectionMode, [&] { return context + ": selection mode"; });
  Require(config.daysPerCycle == expected.daysPerCycle, [&] { return context + ": days per cycle"; });
  Require(config.status == expected.status, [&] { return context + ": status \"" + config.status + "\""; });
  Require(config.line == expected.line, [&] { return context + ": the line that decided the reading"; });
  Require(config.problem.empty() == (!withCfg || config.status != "ERROR"),
          [&] { return context + ": the problem told wrongly"; });

  if (!log.empty() && std::find(after.begin(), after.end(), "M-RAK.ERR") == after.end()) after.push_back("M-RAK.ERR");
  std::sort(after.begin(), after.end());
  Require(mrak::fuzz::Entries() == after, [&] { return context + ": the reading left the game directory otherwise"; });
  Require(mrak::fuzz::FileBytes("M-RAK.ERR").value_or("") == log,
          [&] { return context + ": m-rak.err is not as the reading logs"; });
  if (withCfg) Require(mrak::fuzz::FileBytes(cfgName) == cfg, "Database.Cfg was changed");
  if (keyFile == 0 && after.size() > before.size() && std::find(after.begin(), after.end(), keyName) != after.end()) {
    Require(mrak::fuzz::FileBytes(keyName) == "", [&] { return keyName + " left behind is not empty"; });
  }
  return 0;
}
