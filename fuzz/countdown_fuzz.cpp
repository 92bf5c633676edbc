// Any bytes as GAME1.USR through the night's pass over database 1: a header
// with fewer than seven fields, or counting fewer than 1 day, leaves the file
// as it is (the first logged to m-rak.err); a header counting 2 or more
// days gives the copy m-rak(5) states, the header with one day less as a
// field line (a byte order mark before it dropped) followed by every line
// after it unchanged, each ended by CR LF; a header counting 1 ends the round
// with a one-line player file and its line in GAME1.LOG. Nothing is left
// behind. (The ranking of a round's end is ranking_fuzz's.)
//
// Input: a byte choosing the round length Database.Cfg gives, the file.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/database_config.h"
#include "fuzz/formats.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/round_files.h"
#include "platform/values.h"
#include "rounds/countdown.h"

namespace {

using mrak::fuzz::Require;
using Round = mrak::DatabasePass::Round;

const std::string kPlayerFile = "GAME1.USR";
const std::string kNoHeaderLine = "** Maintenance found no round header in GAME1.USR - file left as it is **\r\n";

// The day count written back: the header's count less one, as a number text
// without blanks that reads back as it (exactly, for whole days below 10^15).
bool IsLoweredCount(const std::string& text, double days) {
  if (text.empty() || text[0] == ' ') return false;
  if (days == std::floor(days) && std::fabs(days) < 1e15) return text == std::to_string(static_cast<long long>(days));
  if (!std::isfinite(days)) return true;
  return std::fabs(mrak::TextToNumber(text) - days) <= 1e-14 * std::max(1.0, std::fabs(days));
}

bool IsWorkingFile(const std::string& name) {
  return name == "GAME1.US1" || name == "GAME1.USS" || mrak::fuzz::EndsWith(name, ".MRAK-TMP") ||
         mrak::fuzz::EndsWith(name, ".MRAK-NEXT");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mrak::fuzz::Input input(data, size);
  std::string file;
  const mrak::fuzz::RoundLength& length = mrak::fuzz::PutRoundFiles(input, file);

  const mrak::DatabasePass pass =
      mrak::ProcessDatabase("1", "night-key", mrak::ReadDatabaseConfig("1", mrak::ConfigReading::LookOnly));

  for (const std::string& name : mrak::fuzz::Entries())
    Require(!IsWorkingFile(name), [&] { return name + " was left behind"; });
  const std::string now = mrak::fuzz::FileBytes(kPlayerFile).value_or("(missing)");
  const bool marked = mrak::fuzz::StartsWith(file, mrak::fuzz::kByteOrderMark);
  mrak::fuzz::FieldReader reader{file, marked ? 3u : 0u};
  std::vector<std::string> header;
  while (header.size() < 7 && !reader.AtEnd()) header.push_back(reader.Next());

  if (header.size() < 7) {
    Require(pass.round == Round::NoHeader, "a file without a round header was not told so");
    Require(now == file, "a file without a round header was changed");
    Require(mrak::fuzz::FileBytes("M-RAK.ERR") == kNoHeaderLine, "m-rak.err does not name the file once");
    return 0;
  }
  const double count = mrak::TextToNumber(header[6]);
  if (!(count >= 1)) {
    Require(pass.round == Round::Stuck && pass.days == header[6], "a header counting below 1 was not left stuck");
    Require(now == file, "a header counting below 1 was changed");
    return 0;
  }
  if (count - 1 != 0) {
    Require(!mrak::fuzz::FileBytes("M-RAK.ERR"), "a countdown logged to m-rak.err");
    Require(pass.round == Round::CountedDown, "the round was not counted down");
    Require(IsLoweredCount(pass.days, count - 1),
            [&] { return "the day count \"" + pass.days + "\" is not one less"; });
    header[6] = pass.days;
    std::string expected = mrak::fuzz::FieldLine(header);
    while (!reader.AtEnd()) expected += reader.Line() + "\r\n";
    Require(now == expected, "the copy is not the header with one day less and every line after it unchanged");
    return 0;
  }
  Require(pass.round == Round::Ended, "a header counting 1 did not end the round");
  mrak::fuzz::FieldReader ended{now};
  std::vector<std::string> fields;
  while (!ended.AtEnd()) fields.push_back(ended.Next());
  Require(fields.size() == 7 && fields[6] == length.days && mrak::fuzz::EndsWith(now, "\r\n"),
          "the new player file is not one header of the new round's length");
  const std::string log = mrak::fuzz::FileBytes("GAME1.LOG").value_or("");
  const std::string time = log.substr(std::min<std::size_t>(log.size(), 14), 8);
  Require(mrak::fuzz::StartsWith(time, "02:0") &&
              log == mrak::fuzz::StampedLine("12-22-2026", time, "*** Game Recycled By Maint. Program ***") + "\r\n",
          "GAME1.LOG does not hold the round's recycle line once");
  return 0;
}
