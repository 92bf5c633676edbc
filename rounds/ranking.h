// The end-of-round ranking.
#pragma once

#include <string>
#include <vector>

#include "util/working_file.h"

namespace mrak {

// A round's ranking before it takes effect: the new round header, complete in
// a working file beside GAME<n>.USR, and its seven fields (the winner's fields
// 1 to 6, or six empty fields when nobody played, and the days per cycle).
struct Ranking {
  WorkingFile header;
  std::vector<std::string> fields;
};

// Closes every channel (the countdown's too) once GAME<n>.USR is read, finds
// the round's winner among its player records by field 4 (a double-precision
// number, highest first, by the exchange sort the game has always used),
// writes the ordered list GAME<n>.USS (the winner first, then the other named
// players), reads the winner back from it, and builds the new one-line header
// of GAME<n>.USR: the winner's fields 1 to 6 and the database's days per
// cycle ("30" when empty). The winner is the first record of the order whose
// field 1 is not empty. A player file of any size is taken, and a last record
// cut short reads its missing fields as empty. GAME<n>.USS is deleted; the
// player file itself is not touched.
Ranking PrepareRanking(const std::string& dbNumber);

// The winner PrepareRanking would find in GAME<n>.USR, its seven fields
// (empty when nobody played), read without writing anything.
std::vector<std::string> FindRoundWinner(const std::string& dbNumber);

// PrepareRanking, then the new header put in place of GAME<n>.USR.
void RankPlayers(const std::string& dbNumber);

}  // namespace mrak
