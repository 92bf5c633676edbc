// The player file GAME<n>.USR: records of seven fields, read field by field
// however they are spread over lines. The first record is the round header,
// whose field 7 holds the days remaining in the round; each further record is
// one player's, ranked by its field 4. The game writes the player records;
// this system writes the header, always as one field line.
#pragma once

#include <string>
#include <vector>

namespace mrak {

constexpr int kFieldsPerRecord = 7;

struct RoundHeader {
  std::vector<std::string> fields;  // seven texts
};

// Reads the next record of the player file open on the Input channel into
// `fields` (seven texts). Fields past the end of the file are empty. Gives the
// number of fields actually read, 0 to 7.
int ReadPlayerRecord(int channel, std::vector<std::string>& fields);

// The problem of a player file without a round header, for the night report.
std::string NoRoundHeaderProblem(const std::string& dbNumber);

// Reads the round header, the first seven fields of the file. False when the
// file ends before the seventh: such a file has no usable header.
bool ReadRoundHeader(int channel, RoundHeader& header);

}  // namespace mrak
