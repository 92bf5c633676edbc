// The nightly pass over one database: count its round down, or end it, and
// what the pass came to.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/database_config.h"
#include "platform/game_directory.h"
#include "rounds/new_game.h"

namespace mrak {

// A problem a pass met, and what it meant for the database's game files.
struct PassProblem {
  enum class Consequence {
    None,                 // the text says it all
    GameFilesRemoved,     // the night removed `removed`
    NoGameFilesToRemove,  // the night had no game files to remove
    GameFilesStay,        // no new game was built, so the game files stay
  };
  PassProblem(std::string text, Consequence consequence = Consequence::None, std::vector<std::string> removed = {})
      : text(std::move(text)), consequence(consequence), removed(std::move(removed)) {}
  std::string text;  // "db 4: its line "4,25,5" of Database.Cfg gives no selection mode: ..."
  Consequence consequence;
  std::vector<std::string> removed;
};

// What a database's pass did: to the round, to the game, and the problems it
// met. The night report and m-rak --check tell it (run/telling.h).
struct DatabasePass {
  enum class Round {
    NoPlayerFile,  // no GAME<n>.USR: the database got a first game (or has none: No DB)
    CountedDown,   // days: the new count
    Ended,         // header: the new round's header; game: its new game
    NoHeader,      // GAME<n>.USR has no round header: left as it is
    Stuck,         // the header's count is below 1 (days), so the round can never end: left as it is
    NotPlain,      // leftFile is leftKind ("a symbolic link", "a directory", ...): the database is left as it is
    Busy,          // GAME<n>.USR kept changing: left as the game left it
    HeldOpen,      // GAME<n>.USR stayed open for writing through the night's wait: left as the game left it
    LogRefuses,    // GAME<n>.LOG cannot take the recycle line: the round stays at its last day
  };
  Round round = Round::NoPlayerFile;
  std::string days;
  std::vector<std::string> header;
  std::optional<NewGame> game;
  std::string leftFile;
  std::string leftKind;
  WriterWait writer;  // how the pass met a player file held open for writing
  std::vector<PassProblem> problems;

  // A database that has nothing to play and had nothing removed ("No DB").
  bool NoDatabase() const;
};

// The pass over database dbNumber (blanks at both ends ignored), after the
// configuration overview, whose reading of this database is `overview`.
// Shows the lowered day count of GAME<n>.USR on row 18 and pauses a second;
// then either rewrites the player file with the lowered count (every player
// line copied unchanged), or, when the count reaches 0, calls RecycleGame. A
// database without a player file gets a new game. Clears rows 6 and 18 on
// every path and leaves no file open.
//
// The rewritten player file is built as GAME<n>.US1 and put in place of
// GAME<n>.USR once complete, provided GAME<n>.USR is still the file it was
// read from: a player file that changed meanwhile (the game wrote a result)
// is read and copied again, a few times at most, and one that another
// program holds open for writing is waited for, within the night's wait for
// player files (WaitForWriter); after that it stays as the game left it. A failure leaves GAME<n>.USR as it was,
// deletes GAME<n>.US1 and ends the run (FileFailure).
//
// A player file that ends before its header's seventh field (an empty file
// included) is left byte for byte as it is: a line on row 18 says so for a
// second, and one line naming the file goes to "m-rak.err". So is one whose
// header counts fewer than 1 day, a round that could never end. A database
// one of whose game files (GAME<n>.USR, .KEY, .DAT, .LOG) is a symbolic link
// is left as it is, the link and what it leads to untouched; so is one with
// something other than a plain file at such a name (a directory, a FIFO, a
// device). lineWaits: the recycle line of an earlier round's end still waits
// in its note (CompleteStoppedRecycles kept it tonight), so a round's end
// does not take effect.
DatabasePass ProcessDatabase(const std::string& dbNumber, const std::string& siteKey, const DatabaseConfig& overview,
                             bool lineWaits = false);

// What a round's end came to: the new round's header fields and the new
// game, or the reason it did not take effect.
struct RoundEnd {
  bool tookEffect = false;
  std::string logRefuses;  // why GAME<n>.LOG cannot take the line, so the round's end did not take effect
  std::string unlogged;    // why the line, after the round's end took effect, waits in its note
  std::vector<std::string> placed;  // a round's end that did not take effect: the new game's files put in place
  std::vector<std::string> header;
  NewGame game;
  bool daysDefaulted = false;  // Database.Cfg gave no usable days per cycle: 30
  DatabaseConfig config;       // the reading the days came from
  WriterWait writer;           // how the player file's writer was waited for
};

// " (process 4242)" for a known holder of a player file held open, else "".
std::string HolderText(const WriterWait& writer);

// Ends the round: ranks the players and builds the new game (PrepareRanking,
// PrepareNewGame), then puts the new game's files in place and the new round
// header last, and appends the recycle line to GAME<n>.LOG, stamped with the
// moment the round's end began. The player file must still be the one the
// ranking read (it is ranked again if the game wrote to it meanwhile); when
// it keeps changing, the round's end does not take effect. Nor does it when
// GAME<n>.LOG cannot take the line (WhyNoRoomToAppend), or an earlier line
// still waits in its note (lineWaits): the round stays at its last day until a night
// can log it. A failure before the header is in place leaves the round as
// it was, unlogged; an append that fails after it leaves the note for the
// next night (CompleteStoppedRecycles) and is told in `unlogged`.
RoundEnd RecycleGame(const std::string& dbNumber, const std::string& siteKey, bool lineWaits = false);

// Finishes what a night stopped during a round's end left: where the round's
// end took effect (the player file is the new header, or the note says it
// took effect), its recycle line is appended to GAME<n>.LOG unless the log
// already ends with it, and the note that waited for it
// (GAME<n>.LOG.MRAK-NEXT) is removed. A log that cannot take the line is a
// problem told tonight: the note stays, marked as a round's end that took
// effect, for the next night. Called before a night's first pass, and before
// the leftovers of a stopped night are removed (RemoveLeftoverWorkingFiles),
// since a note is a working file that must be read first. Gives the notes
// kept.
std::vector<std::string> CompleteStoppedRecycles();

}  // namespace mrak
