// The nightly run: title screen, the ten database passes, the hand-over to
// the bulletin program.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "run/telling.h"

#include "util/file_names.h"
#include "util/version.h"

namespace mrak {


// Exit statuses of a run.
constexpr int kExitComplete = 0;     // the night completed with nothing to report
constexpr int kExitFileFailure = 1;  // a file failure ended it early
constexpr int kExitUsage = 2;        // a command line or settings problem: nothing touched
constexpr int kExitProblems = 3;     // the night completed with problems reported
constexpr int kExitLocked = 4;       // another run holds the game directory: nothing touched

// The name of the bulletin program the night hands over to.
inline const std::string kBulletinProgram = "M-Herald";

// The night's passes over the ten databases, as a night or a look at one
// (--check) makes them: a stopped night's round's end completed and its
// leftovers removed, the names in two spellings and a missing Database.Cfg
// reported, the title drawn, then for each database the overview, the pass,
// its problems reported and its line given to `say` in the telling's words.
// `current` names the database whose pass runs, for a failure that ends it.
void RunPasses(const std::string& siteKey, Telling telling, const std::function<void(const std::string&)>& say,
               std::string& current);

// The whole run in the file directory, with the given program arguments,
// holding the directory's lock (LockFileDirectory) from before the first file
// is touched to its end, the bulletin program included. Gives the exit
// status; a file failure is reported (ReportToUser) and gives 1.
int RunMaintenance(const std::vector<std::string>& arguments);

// For a run started in a directory that holds none of a game's files (no
// m-rak.ini, Database.Cfg or GAME<n>.USR): what to tell, naming the
// directory (its absolute path); otherwise "".
std::string NotAGameDirectory(const std::string& directory);

// A path of a file of the game directory as the sysop knows it (by the
// directory's absolute path); any other path as it is.
std::string ShownPath(const std::string& path);

void ShowTitle();
// A yellow double-line frame whose inside is width x height, top-left corner at
// (topRow, leftColumn). Background 1 first clears the screen black; 0 is taken as 1.
void DrawBox(int width, int height, int topRow, int leftColumn, int background);

}  // namespace mrak
