// Building a database's next game from its question database.
#pragma once

#include <string>
#include <vector>

#include "config/database_config.h"
#include "keyfiles/questions.h"
#include "util/working_file.h"

namespace mrak {

// A new game as it is built, before its files are put in place: what it
// comes to, and the game files it replaces or removes.
struct NewGame {
  enum class Kind {
    NoQuestions,      // no QUES<n>.KEY: GAME<n>.KEY is removed
    EmptyQuestions,   // QUES<n>.KEY is empty: no game is written, GAME<n>.KEY is removed
    QuestionsGone,    // QUES<n>.KEY vanished before the straight copy (logged in Ques.Err)
    Unusable,         // an unusable configuration: GAME<n>.KEY and GAME<n>.DAT are removed
    NoConfiguration,  // no Database.Cfg: the game files stay as they are
    Straight,         // every question: copies of QUES<n>.KEY and QUES<n>.DAT
    Random,           // questions picked at random, enciphered afresh
  };
  Kind kind = Kind::NoQuestions;
  int questionTotal = 0;
  int picked = 0;  // questions written (random)
  std::vector<WorkingFile> files;      // complete, each to be renamed over its game file
  std::vector<std::string> removals;   // game files to delete
  std::vector<std::string> removed;    // the ones PutNewGameInPlace found and deleted
  bool configRead = false;             // the new game read Database.Cfg, into config:
  DatabaseConfig config;
  SiteKeyVerdict firstRecord;          // whether a right site key can give QUES<n>.KEY's first record
  std::string damage;                  // the problem of a damaged QUES<n>.KEY, or ""
};

// How a database's new game is chosen from its configuration and its question
// total: every question (questions per round at least the total, or mode
// "S"), questions picked at random (any other mode, with a whole number of at
// least 1 questions per round), or none (a selection mode of "ERROR", or a
// random selection that could never be picked).
enum class Selection { Straight, Random, Unusable };
Selection ChooseSelection(const DatabaseConfig& config, int questionTotal);

// Builds the game of database dbNumber (blanks at both ends ignored) from
// QUES<n>.KEY and QUES<n>.DAT, showing its screens and pausing as it goes,
// and gives it without touching the game files: shows the question
// statistics, and then
//  - without Database.Cfg: leaves the game files as they are (nothing tells
//    what the game should be, and a missing file must not cost a game);
//  - with no QUES<n>.KEY: removes GAME<n>.KEY;
//  - with a selection mode of "ERROR", or a random selection whose
//    questions per round is not a whole number of at least 1: removes
//    GAME<n>.KEY and GAME<n>.DAT (the configuration is unusable);
//  - straight selection (questions per round at least the question total, or
//    mode "S"): copies both question files whole, unless QUES<n>.KEY is empty
//    (then GAME<n>.KEY is removed); a missing QUES<n>.DAT leaves GAME<n>.DAT;
//  - random selection: picks the questions (PickQuestions), writes them
//    (WriteGameQuestions) and copies QUES<n>.DAT; unless the database's first
//    record does not read under the site key: a game enciphered afresh under
//    it could not be read, so the game files stay as they are.
// A copy that fails for any reason but a missing source throws FileFailure
// naming the game file; nothing is then put in place. Leaves no file open.
NewGame PrepareNewGame(const std::string& dbNumber, const std::string& siteKey);

// Removes the game files the game removes (game.removed tells which were
// there), without flushing the directory's entries.
void RemoveGameFiles(NewGame& game);
// RemoveGameFiles, then puts the game's files in place (PutInPlace), and
// makes the game directory's entries durable.
void PutNewGameInPlace(NewGame& game);

// PrepareNewGame, then PutNewGameInPlace: a database's first game.
NewGame BuildNewGame(const std::string& dbNumber, const std::string& siteKey);

// The two stages of a random selection.
//
// Seeds the random sequence from the clock and draws positions (each draw
// shown at (9, 38)) until `wanted` different ones from 1 to the smaller of
// questionTotal and 9999 are picked, or all of those are. In order of picking.
std::vector<int> PickQuestions(int questionTotal, double wanted);

// Writes the records at `picks` (positions from 1; one beyond the records
// present takes the last record) in that order, each enciphered afresh in one
// chain from siteKey, into the game file `game` (opened here). The screen ends
// each pick as the search for it leaves it: " Searching N  " on row 9, the
// pick's number of questionsPerRound on row 10. A record whose ciphertext the
// key-file framing cannot carry, in its place in the chain, is replaced by a
// fresh draw of a position not in the pick table; when no such position can
// be carried, writing ends there. Gives the positions written, in order.
std::vector<int> WriteGameQuestions(const std::string& dbNumber, const PickableQuestions& questions,
                                    const std::string& siteKey, std::vector<int> picks, int questionTotal,
                                    const std::string& questionsPerRound, WorkingFile& game);

}  // namespace mrak
