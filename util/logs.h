// The run's small text logs: m-rak.err, GAME<n>.LOG and Ques.Err.
#pragma once

#include <string>
#include <vector>

namespace mrak {

// One line of a log. A stamped line begins with the date (mm-dd-yyyy) and the
// time (hh:mm:ss), each followed by a zone step, so its text starts in column 29.
struct LogLine {
  std::string text;
  bool stamped = false;
};

// Appends the lines to the log (created when missing) on the channel, each
// ended by CR LF, and closes the channel.
void AppendToLog(const std::string& log, int channel, const std::vector<LogLine>& lines);

}  // namespace mrak
