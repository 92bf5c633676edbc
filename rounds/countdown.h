// The nightly pass over one database: count its round down, or end it.
#pragma once

#include <string>

namespace mrak {

// Counts the round of database dbNumber down by a day, or on its last day logs
// the recycle, ranks the players and builds a new game; builds a new game for
// a database without a player file. Leaves no file open.
void ProcessDatabase(const std::string& dbNumber, const std::string& siteKey);

// RankPlayers, then BuildNewGame.
void RecycleGame(const std::string& dbNumber, const std::string& siteKey);

}  // namespace mrak
