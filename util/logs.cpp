#include "util/logs.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/channels.h"
#include "platform/game_directory.h"
#include "platform/report.h"
#include "util/file_utils.h"
#include "util/kept_set.h"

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
  // A log that is a link (to a file kept elsewhere) is neither written
  // through nor replaced: the night goes on without its lines.
  if (FileEntryKind(log).link) {
    ReportProblem(log + " is a symbolic link, which the night does not write through: its lines of tonight were not "
                  "logged (make it a plain file of the game directory)");
    return;
  }
  const bool created = !IdentifyFile(log);
  std::string bytes;
  for (const LogLine& line : lines) bytes += LogLineText(line) + kLineEnd;
  KeepBeforeAppending(log, bytes);
  OpenFile(log, FileMode::Append, channel);
  try {
    WriteBytes(channel, bytes);
    SyncFile(channel);
  } catch (...) {
    CloseFileQuietly(channel);
    throw;
  }
  CloseFile(channel);
  if (created) SyncDirectoryOf(log);
}

long long RemoveNulTail(const std::string& log, int channel) {
  if (FileExists(log) == 0) return 0;
  OpenFile(log, FileMode::Input, channel);
  const long long length = FileLength(channel);
  long long kept = length;
  // Read back from the end a block at a time; a line end is no NUL, so the
  // run never reaches past the last one.
  constexpr long long kBlock = 4096;
  for (bool more = kept > 0; more;) {
    const long long from = std::max(kept - kBlock, 0LL);
    const std::string bytes = ReadBytes(channel, from + 1, kept - from);
    const std::size_t last = bytes.find_last_not_of('\0');
    kept = last == std::string::npos ? from : from + static_cast<long long>(last) + 1;
    more = last == std::string::npos && kept > 0;
  }
  CloseFile(channel);
  if (kept == length) return 0;
  OpenFile(log, FileMode::Append, channel);
  TruncateFile(channel, kept);
  SyncFile(channel);
  CloseFile(channel);
  return length - kept;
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
