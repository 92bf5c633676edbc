#include "util/logs.h"

#include "platform/clock.h"
#include "platform/files.h"

namespace mrak {

void AppendToLog(const std::string& log, int channel, const std::vector<LogLine>& lines) {
  OpenFile(log, FileMode::Append, channel);
  for (const LogLine& line : lines) {
    if (line.stamped) {
      PrintToFile(channel, {{DateText(), Joiner::Zone}, {TimeText(), Joiner::Zone}, {line.text}});
    } else {
      PrintToFile(channel, {{line.text}});
    }
  }
  CloseFile(channel);
}

}  // namespace mrak
