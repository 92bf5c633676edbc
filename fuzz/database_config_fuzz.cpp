// Any bytes as Database.Cfg: the scan of every database's line never fails,
// gives only the status words it knows, and logs exactly one format line per
// usable database it judges "ERROR".
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/database_config.h"
#include "fuzz/fuzz_support.h"
#include "run/run.h"

namespace {

using mrak::fuzz::Require;

const std::string kFormatLine = "Incorrect Data Format for Database.Cfg file - See Docs! **\r\n";
// Databases 1 to 5 have both question files; 6 to 10 have none.
constexpr int kWithQuestionFiles = 5;

std::string dir;

bool HoldsLineBreakOrComma(const std::string& value) { return value.find_first_of(",\r\n") != std::string::npos; }

bool SameConfig(const mrak::DatabaseConfig& a, const mrak::DatabaseConfig& b) {
  return a.questionsPerRound == b.questionsPerRound && a.questionsPerDay == b.questionsPerDay &&
         a.selectionMode == b.selectionMode && a.daysPerCycle == b.daysPerCycle && a.status == b.status;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  dir = mrak::fuzz::StartScratchDirectory();
  for (int n = 1; n <= kWithQuestionFiles; ++n) {
    mrak::fuzz::WriteWholeFile(dir + "/QUES" + std::to_string(n) + ".DAT", "data");
    mrak::fuzz::WriteWholeFile(dir + "/QUES" + std::to_string(n) + ".KEY", "\x01\x02\xFF\xFF");
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mrak::fuzz::WriteWholeFile(dir + "/Database.Cfg", std::string(reinterpret_cast<const char*>(data), size));
  mrak::fuzz::RemoveIfPresent(dir + "/M-RAK.ERR");

  int judgedError = 0;
  for (int n = 1; n <= mrak::kDatabaseCount; ++n) {
    const std::string number = std::to_string(n);
    const mrak::DatabaseConfig config = mrak::ReadDatabaseConfig(number);
    const std::string context = "database " + number;

    Require(config.status == "" || config.status == "ERROR" || config.status == "No DB", context + ": status word");
    Require(n > kWithQuestionFiles ? config.status == "No DB" : config.status != "No DB",
            context + ": question files judged wrongly");
    for (const std::string* value :
         {&config.questionsPerRound, &config.questionsPerDay, &config.selectionMode, &config.daysPerCycle}) {
      // Database.Cfg exists, so an empty value reads "ERROR".
      Require(!value->empty(), context + ": empty value");
      Require(!HoldsLineBreakOrComma(*value), context + ": value holds a comma or a line break");
    }
    if (config.status == "") {
      Require(config.questionsPerRound != "ERROR" && config.selectionMode != "ERROR" && config.daysPerCycle != "ERROR",
              context + ": usable with an ERROR value");
    }
    if (config.status == "ERROR") ++judgedError;

    // Leading blanks of the number are ignored.
    const std::string logBefore = mrak::fuzz::ReadWholeFile(dir + "/M-RAK.ERR");
    Require(SameConfig(mrak::ReadDatabaseConfig("  " + number), config), context + ": leading blanks change the result");
    const std::string logAfter = mrak::fuzz::ReadWholeFile(dir + "/M-RAK.ERR");
    Require(logAfter.size() >= logBefore.size() && logAfter.compare(0, logBefore.size(), logBefore) == 0,
            context + ": the log lost lines");
    mrak::fuzz::WriteWholeFile(dir + "/M-RAK.ERR", logBefore);
  }

  std::string expectedLog;
  for (int i = 0; i < judgedError; ++i) expectedLog += kFormatLine;
  Require(mrak::fuzz::ReadWholeFile(dir + "/M-RAK.ERR") == expectedLog, "m-rak.err is not one format line per ERROR");
  Require(mrak::fuzz::ReadWholeFile(dir + "/Database.Cfg") == std::string(reinterpret_cast<const char*>(data), size),
          "Database.Cfg was changed");
  return 0;
}
