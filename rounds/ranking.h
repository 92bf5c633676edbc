// The end-of-round ranking.
#pragma once

#include <string>
#include <vector>

#include "config/database_config.h"
#include "platform/game_directory.h"
#include "util/working_file.h"

namespace mrak {

// The new round's length when Database.Cfg gives none.
inline const std::string kDefaultDaysPerCycle = "30";

// A round's ranking before it takes effect: the new round header, complete in
// a working file beside GAME<n>.USR, its seven fields (the winner's fields 1
// to 6, or six empty fields when nobody played, and the days per cycle), and
// what it was made from.
struct Ranking {
  WorkingFile header;
  std::vector<std::string> fields;
  FileIdentity source;   // GAME<n>.USR as it was read
  DatabaseConfig config; // the reading the days per cycle came from
  bool daysDefaulted = false;  // Database.Cfg is there but gave no whole number of days of at least 1
};

// Reads GAME<n>.USR (the countdown has closed its channel), finds the round's
// winner among its player records by field 4 (a double-precision number,
// highest first, by the exchange sort the game has always used), writes the
// ordered list GAME<n>.USS (the winner first, then the other named players),
// reads the winner back from it, and builds the new one-line header of
// GAME<n>.USR: the winner's fields 1 to 6 and the database's days per cycle.
// The winner is the first record of the order whose field 1 is not empty. The
// days per cycle are the configured number when it is a whole number of at
// least 1 (written without blanks), else 30, so that the new round always
// ends. A player file of any size is taken, a byte order mark at its start is
// no part of it, and a last record cut short reads its missing fields as
// empty. GAME<n>.USS is deleted; the player file itself is not touched.
Ranking PrepareRanking(const std::string& dbNumber);

}  // namespace mrak
