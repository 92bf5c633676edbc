// The player file GAME<n>.USR: records of seven fields, the first record the
// round header whose field 7 holds the days remaining in the round.
#pragma once

#include <string>
#include <vector>

namespace mrak {

constexpr int kFieldsPerRecord = 7;

struct RoundHeader {
  std::vector<std::string> fields;  // seven texts
};

std::string PlayerFileName(const std::string& dbNumber);  // "GAME3.USR"

}  // namespace mrak
