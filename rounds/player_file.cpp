/*
 * Reads records from wherever the channel stands, so the round header must be read before any
 * player's record.
 */
#include "rounds/player_file.h"

#include "platform/channels.h"
#include "util/file_names.h"

namespace mrak {

std::string NoRoundHeaderProblem(const std::string& dbNumber) {
  return "db " + dbNumber + ": " + GameFileName(dbNumber, kPlayerFileExtension) +
         " has no round header (its first record is not seven fields): the file is left as it is, and its round "
         "is neither counted down nor ended";
}

int ReadPlayerRecord(int channel, std::vector<std::string>& fields) {
  // Callers reuse one buffer, so a short last record must not keep the previous one's texts.
  fields.assign(kFieldsPerRecord, std::string());
  int read = 0;
  // Ten fields in the file give 7, then 3.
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
