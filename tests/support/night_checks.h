// Whole installations for the tests of whole nights (faults, kills, damaged
// input): the night's question databases and player files, the kinds of files
// an installation holds, and the checks that a run which ended early left
// every file whole and that a complete run left a consistent installation.
#pragma once

#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/game_dir.h"

namespace mrak::testing {

inline const std::string kNightSiteKey = "night-key";
inline const std::string kNightSettings = "SiteKey=" + kNightSiteKey + "\r\n";

// A question record of the type code, padded with letters to `length`.
std::string QuestionRecord(int number, int type, std::size_t length);
// A question database under kNightSiteKey: `count` records of every type in
// turn (QuestionRecord, made storable), numbered from firstNumber.
std::string QuestionDatabase(int count, std::size_t length, int firstNumber = 1);

// A clean night of three databases under kNightSettings: database 1 counts a
// round down from 5, 2 ends one (days per cycle 21) with a random game of 3
// from 6 questions over an old game, 3 has no player file and gets all its 6
// questions.
Files ThreeDatabaseNight();

// One night of m-rak in the file directory as cron starts it (GAME.CFG): its
// exit status, with what it wrote to standard error kept in `errors`.
int RunNightKeepingErrors(std::string& errors);

// The first seven fields of a player file of the file directory, or fewer
// when it ends before.
std::vector<std::string> ReadHeaderFields(const std::string& name);

// The database number of a GAME<n>.<extension> name (any letter case), or 0.
int GameFileDatabase(const std::string& name, const std::string& extension);
// The database of a game file (USR, KEY, DAT, LOG), or 0.
int DatabaseOf(const std::string& name);
// Game files replaced whole by the run: the player file and the game's two files.
bool IsReplacedWhole(const std::string& name);
// Logs only ever grow.
bool IsLog(const std::string& name);
// Copies that exist only while a run works on them.
bool IsWorkingCopy(const std::string& name);

// The file names of all the installations together.
std::set<std::string> NamesOf(std::initializer_list<const Files*> installations);

// After a run that ended early (a failure that ended it, or a kill), given
// the files before the run and after a complete fault-free run: every file the
// run replaces is its old content or its complete new content (or absent where
// one of the two lacks it), every log holds its old lines and at most the new
// ones, nothing else changed, and the databases were worked on in order: every
// database before the last one touched is completely done.
std::vector<std::string> CheckEndedEarly(const Files& now, const Files& before, const Files& after);

// What a database's game may hold after any run: its old game, a straight
// copy of its question database, or `picks` different records of it.
struct GamePlan {
  int picks = 0;  // 0: no random selection for this database
};

// After a run that completed: no working copy is left, nothing but the game
// files and the logs changed, the logs kept their old lines, every player file
// has a round header (or is the game's own file left as it was), and every
// game key reads back whole with records of its question database only.
std::vector<std::string> CheckConsistent(const Files& now, const Files& before, const std::map<int, GamePlan>& plans);

// A random game's question file written as the night writes it: the records
// of QUES<n>.KEY at `picks`, read as the night reads them, into a working
// file put in place of GAME<n>.KEY (WriteGameQuestions). Gives the positions
// written.
std::vector<int> WriteGameKey(const std::string& dbNumber, const std::string& siteKey, const std::vector<int>& picks,
                              int questionTotal, const std::string& questionsPerRound);

// What m-rak --undo --check said, in the words of the undo that does it
// ("would restore" as "restored", ...), with only the lines of the files.
std::vector<std::string> UndoneFileLines(const std::string& said);

// The problems, one an indented line, for a failure message.
std::string Join(const std::vector<std::string>& problems);

// The sweeps that run a night once for each of its file operations are cut
// into this many parts, each a test of its own that ctest runs beside the
// others: part p (from 0) takes the operations p + 1, p + 1 + kSweepParts, ...
// so that the parts cost alike and together take every operation.
constexpr int kSweepParts = 6;
// "part3of6" for part 2.
std::string SweepPartName(int part);

}  // namespace mrak::testing
