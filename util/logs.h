// The run's small text logs: m-rak.err, GAME<n>.LOG and Ques.Err.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace mrak {

// The moment a stamped log line tells: the date (mm-dd-yyyy) and the time (hh:mm:ss).
struct LogStamp {
  std::string date;
  std::string time;
};
LogStamp StampNow();

// One line of a log. A stamped line begins with the date and the time, each
// followed by a zone step, so its text starts in column 29.
struct LogLine {
  std::string text;
  std::optional<LogStamp> stamp = std::nullopt;
};

// The bytes of a line, without its line end: a stamped line's date and time
// each padded to the next 14-column print zone, then the text.
std::string LogLineText(const LogLine& line);

// Appends the lines to the log (created when missing) on the channel, each
// ended by CR LF, flushes the log to disk and closes the channel; a log it
// created has its directory entry flushed too. Once it returns, the lines
// survive a power cut.
void AppendToLog(const std::string& log, int channel, const std::vector<LogLine>& lines);

// A power cut during an append can leave the log at its new size with NUL
// bytes where the unwritten line was. Removes such a run of NULs from the
// end of the log, after its last line end (nothing else in the log is
// touched), flushed to disk; gives how many bytes it removed (0 for a
// missing log, or one not ending in a NUL).
long long RemoveNulTail(const std::string& log, int channel);

// True when the log exists and its last line is `line` (with its CR LF).
bool LogEndsWith(const std::string& log, int channel, const LogLine& line);

}  // namespace mrak
