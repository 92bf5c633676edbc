// The nightly pass over one database: count its round down, or end it.
#pragma once

#include <string>

namespace mrak {

// The pass over database dbNumber (blanks at both ends ignored), after the
// configuration overview. Shows the lowered day count of GAME<n>.USR on row
// 18 and pauses a second; then either rewrites the player file with the
// lowered count (every player line copied unchanged), or, when the count
// reaches 0, logs the recycle to GAME<n>.LOG and calls RecycleGame. A database
// without a player file gets a new game. Clears rows 6 and 18 on every path
// and leaves no file open.
//
// The rewritten player file is built as GAME<n>.US1 and renamed over
// GAME<n>.USR once complete: a failure leaves GAME<n>.USR as it was, deletes
// GAME<n>.US1 and ends the run (FileFailure).
//
// A player file that ends before its header's seventh field (an empty file
// included) is left byte for byte as it is: a line on row 18 says so for a
// second, and one line naming the file goes to "m-rak.err".
void ProcessDatabase(const std::string& dbNumber, const std::string& siteKey);

// RankPlayers, then BuildNewGame.
void RecycleGame(const std::string& dbNumber, const std::string& siteKey);

}  // namespace mrak
