// The nightly pass over one database: count its round down, or end it.
#pragma once

#include <string>
#include <vector>

#include "rounds/new_game.h"

namespace mrak {

// The pass over database dbNumber (blanks at both ends ignored), after the
// configuration overview. Shows the lowered day count of GAME<n>.USR on row
// 18 and pauses a second; then either rewrites the player file with the
// lowered count (every player line copied unchanged), or, when the count
// reaches 0, calls RecycleGame. A database without a player file gets a new
// game. Clears rows 6 and 18 on every path and leaves no file open; the game
// directory's entries are made durable after every file put in place. Ends
// with the night report's line of the database (ReportLine), after the
// problems the pass met (ReportProblem).
//
// The rewritten player file is built as GAME<n>.US1 and renamed over
// GAME<n>.USR once complete: a failure leaves GAME<n>.USR as it was, deletes
// GAME<n>.US1 and ends the run (FileFailure).
//
// A player file that ends before its header's seventh field (an empty file
// included) is left byte for byte as it is: a line on row 18 says so for a
// second, and one line naming the file goes to "m-rak.err".
void ProcessDatabase(const std::string& dbNumber, const std::string& siteKey);

// What a round's end came to: the new round's header fields and the new game.
struct RoundEnd {
  std::vector<std::string> header;
  NewGame game;
};

// Ends the round: ranks the players and builds the new game (PrepareRanking,
// PrepareNewGame), then puts the new game's files in place and the new round
// header last, and appends the recycle line to GAME<n>.LOG, stamped with the
// moment the round's end began. A failure before the header is in place
// leaves the round as it was, unlogged.
RoundEnd RecycleGame(const std::string& dbNumber, const std::string& siteKey);

// Finishes what a night stopped during a round's end left: where the round's
// end took effect (the player file is the new header), its recycle line is
// appended to GAME<n>.LOG unless the log already ends with it; either way the
// note that waited for it (GAME<n>.LOG.MRAK-NEXT) is removed. Called before a
// night's first pass.
void CompleteStoppedRecycles();

}  // namespace mrak
