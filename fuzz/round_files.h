// The game directory of database 1 at its nightly pass, for the programs of
// the countdown and the ranking: the player file of the input and the
// round length Database.Cfg gives.
#pragma once

#include <cstddef>
#include <string>

#include "fuzz/fuzz_support.h"

namespace mrak::fuzz {

// Database.Cfg's days per cycle for database 1, and the days a new round
// gets from it: a whole number of at least 1, written without blanks, or 30.
struct RoundLength {
  const char* configured;  // nullptr: no Database.Cfg
  const char* days;
};
inline constexpr RoundLength kRoundLengths[] = {
    {nullptr, "30"},
    {"21", "21"},
    {"0", "30"},
    {"-4", "30"},
    {"2.5", "30"},
    {"abc", "30"},
    {"", "30"},
    {" 7", "7"},
    {"14days", "14"},
    {"1e3", "1"},
    {"99999999999999999999", "100000000000000000000"},
};
inline constexpr std::size_t kRoundLengthCount = sizeof kRoundLengths / sizeof kRoundLengths[0];

// Database.Cfg for database 1 with the round length, as a sysop writes it.
inline std::string ConfigWithRoundLength(const RoundLength& length) {
  return std::string("1,3,1,R,") + length.configured + "\r\n";
}

// A fresh game directory holding GAME1.USR (the rest of the input) and the
// Database.Cfg the input's first byte chooses; gives the round length.
inline const RoundLength& PutRoundFiles(Input& input, std::string& playerFile) {
  const RoundLength& length = kRoundLengths[input.Byte() % kRoundLengthCount];
  playerFile = input.Rest();
  FreshGameDirectory();
  PutFile("GAME1.USR", playerFile);
  if (length.configured) PutFile("Database.Cfg", ConfigWithRoundLength(length));
  return length;
}

}  // namespace mrak::fuzz
