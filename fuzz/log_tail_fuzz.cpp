// Any bytes as a log, with any line looked for at its end: the NULs a power
// cut can leave at the end are removed, and nothing else; the last line is
// found exactly when the log ends with it and its CR LF; a line appended
// lands after what is there. Lines are held to the stamped form as
// fuzz/formats.h states it.
//
// Input: a flag byte (the log missing, the line stamped), the line's date,
// time and text each ended by a line feed, then the log.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/formats.h"
#include "fuzz/fuzz_support.h"
#include "util/logs.h"

namespace {

using mrak::fuzz::Require;

constexpr int kChannel = 14;
const std::string kLog = "GAME1.LOG";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mrak::fuzz::Input input(data, size);
  const unsigned flags = input.Byte();
  const std::string date(input.Piece('\n'));
  const std::string time(input.Piece('\n'));
  const std::string text(input.Piece('\n'));
  const std::string log(input.Rest());
  const bool present = !(flags & 1);
  const bool stamped = flags & 2;
  mrak::fuzz::FreshGameDirectory();
  if (present) mrak::fuzz::PutFile(kLog, log);

  const std::size_t kept = log.find_last_not_of('\0') + 1;  // 0 for a log of NULs only
  const long long removed = mrak::RemoveNulTail(kLog, kChannel);
  Require(removed == (present ? static_cast<long long>(log.size() - kept) : 0), "another count of NULs removed");
  const std::string now = present ? log.substr(0, kept) : "";
  Require(mrak::fuzz::FileBytes(kLog) == (present ? std::optional<std::string>(now) : std::nullopt),
          "the log is not itself less its NUL tail");

  mrak::LogLine line{text};
  if (stamped) line.stamp = mrak::LogStamp{date, time};
  const std::string expected = (stamped ? mrak::fuzz::StampedLine(date, time, text) : text) + "\r\n";
  Require(mrak::LogEndsWith(kLog, kChannel, line) == (present && mrak::fuzz::EndsWith(now, expected)),
          "the log's last line told wrongly");
  mrak::AppendToLog(kLog, kChannel, {line});
  Require(mrak::fuzz::FileBytes(kLog) == now + expected, "the appended line is not at the end");
  Require(mrak::LogEndsWith(kLog, kChannel, line), "the line just appended is not the last");
  return 0;
}
