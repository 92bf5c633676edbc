// The end-of-round ranking.
#pragma once

#include <string>

namespace mrak {

// Orders the players of GAME<n>.USR by field 4, highest first, and replaces the
// file by a one-line header: the winner's fields 1 to 6 and the database's
// days per cycle ("30" when empty). Closes every channel first.
void RankPlayers(const std::string& dbNumber);

}  // namespace mrak
