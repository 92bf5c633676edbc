#include "util/logs.h"

#include "platform/clock.h"
#include "platform/channels.h"
#include "util/file_utils.h"

namespace mrak {

LogStamp StampNow() { return {DateText(), TimeText()}; }

namespace {

constexpr std::size_t kZoneWidth = 14;
const std::string kLineEnd = "\r\n";

// A text that starts a print zone, followed by the blanks up to the next one
// (at least one blank).
std::string ZoneOf(const std::string& text) { return text + std::string(kZoneWidth - text.size() % kZoneWidth, ' '); }

}  // namespace

std::string LogLineText(const LogLine& line) {
  if (!line.stamp) return line.text;
  return ZoneOf(line.stamp->date) + ZoneOf(line.stamp->time) + line.text;
}

void AppendToLog(const std::string& log, int channel, const std::vector<LogLine>& lines) {
  OpenFile(log, FileMode::Append, channel);
  for (const LogLine& line : lines) PrintToFile(channel, {{LogLineText(line)}});
  CloseFile(channel);
}

bool LogEndsWith(const std::string& log, int channel, const LogLine& line) {
  if (FileExists(log) == 0) return false;
  const std::string tail = LogLineText(line) + kLineEnd;
  OpenFile(log, FileMode::Input, channel);
  const long long length = FileLength(channel);
  const bool ends = length >= static_cast<long long>(tail.size()) &&
                    ReadBytes(channel, length - static_cast<long long>(tail.size()) + 1,
                              static_cast<long long>(tail.size())) == tail;
  CloseFile(channel);
  return ends;
}

}  // namespace mrak
