// The end-of-round ranking.
#pragma once

#include <string>

namespace mrak {

// Closes every channel (the countdown's too) once GAME<n>.USR is read, orders
// its player records by field 4 (a double-precision number, highest first, by
// the exchange sort the game has always used) into GAME<n>.USS, and replaces
// GAME<n>.USR by a one-line header: the winner's fields 1 to 6 and the
// database's days per cycle ("30" when empty). The winner is the first record
// of the order whose field 1 is not empty; when there is none, fields 1 to 6
// of the new header are empty. A player file of any size is taken, and a last
// record cut short reads its missing fields as empty. The new header is built
// under a temporary name and renamed into place; GAME<n>.USS is deleted.
void RankPlayers(const std::string& dbNumber);

}  // namespace mrak
