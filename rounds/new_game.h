// Building a database's next game from its question database.
#pragma once

#include <string>
#include <vector>

namespace mrak {

// Rebuilds the game of database dbNumber (blanks at both ends ignored) from
// QUES<n>.KEY and QUES<n>.DAT: shows the question statistics, and then
//  - with no QUES<n>.KEY: deletes GAME<n>.KEY and stops there;
//  - with a selection mode of "ERROR", or a random selection whose
//    questions per round is not a whole number of at least 1: deletes
//    GAME<n>.KEY and GAME<n>.DAT (the configuration is unusable);
//  - straight selection (questions per round at least the question total, or
//    mode "S"): copies both question files whole, unless QUES<n>.KEY is empty
//    (then GAME<n>.KEY is deleted);
//  - random selection: picks the questions (PickQuestions), writes them
//    (WriteGameQuestions) and copies QUES<n>.DAT.
// Every file is replaced whole (built under a temporary name, then renamed),
// so the old GAME<n>.KEY stays until its replacement is in place.
// Leaves no file open.
void BuildNewGame(const std::string& dbNumber, const std::string& siteKey);

// The two stages of a random selection.
//
// Seeds the random sequence from the clock and draws positions (each draw
// shown at (9, 38)) until `wanted` different ones from 1 to the smaller of
// questionTotal and 9999 are picked, or all of those are. In order of picking.
std::vector<int> PickQuestions(int questionTotal, double wanted);

// Reads QUES<n>.KEY once and writes the records at `picks` (positions from 1;
// one beyond the records present takes the last record) in that order, each
// enciphered afresh in one chain from siteKey, into a new GAME<n>.KEY put in
// place when complete. The screen ends each pick as the search for it leaves
// it: " Searching N  " on row 9, the pick's number of questionsPerRound on
// row 10. A record whose ciphertext the key-file framing cannot carry, in its
// place in the chain, is replaced by a fresh draw of a position not in the
// pick table; when no such position can be carried, writing ends there.
// Gives the positions written, in order.
std::vector<int> WriteGameQuestions(const std::string& dbNumber, const std::string& siteKey, std::vector<int> picks,
                                    int questionTotal, const std::string& questionsPerRound);

}  // namespace mrak
