#include "rounds/player_file.h"

#include "platform/files.h"

namespace mrak {

int ReadPlayerRecord(int channel, std::vector<std::string>& fields) {
  fields.assign(kFieldsPerRecord, std::string());
  int read = 0;
  while (read < kFieldsPerRecord && !AtEnd(channel)) {
    fields[read] = ReadField(channel);
    ++read;
  }
  return read;
}

bool ReadRoundHeader(int channel, RoundHeader& header) {
  return ReadPlayerRecord(channel, header.fields) == kFieldsPerRecord;
}

}  // namespace mrak
