// What a night keeps, while it runs, of the kept set it is building (the
// files it changed, as they were before, in the game directory's kept set
// folder): whether it keeps one at all, the set's number, the next kept
// file's number, the names whose state before the night is already kept,
// and what it appended to each log. A look at a night, the key tool and an
// undo keep nothing.
#pragma once

#include <map>
#include <set>
#include <string>

namespace mrak {

// A log the night appends to: its length and modification time before the
// night (length -1: the night created it), and every byte the night wrote to it.
struct KeptLog {
  long long length = -1;
  long long modifiedNs = 0;
  std::string appended;
};

struct NightKeeping {
  bool on = false;
  long long set = 0;        // the set's number, one more than the previous night's
  long long nextFile = 1;   // the number of the next kept file
  std::set<std::string> covered;  // names whose state before the night the set holds
  std::map<std::string, KeptLog> logs;
};

// What keeps, while a night keeps its set, a file the channels are about to
// create by opening a missing one (a question database's length taken
// creates it empty, as the game's files have always had it); the night's
// kept set sets it, so that an undo removes the file again.
using CreationKeeper = void (*)(const std::string& name);
void SetCreationKeeper(CreationKeeper keeper);
// Calls the keeper, when the night keeps its set and has set one.
void KeepBeforeCreating(const std::string& name);

// False while a bench measures nights without a kept set (SkipKeptSets, testing.h).
bool KeptSetsWanted();

// The kept set of the night that runs; off until a night starts one.
NightKeeping& TheNightKeeping();
// Stops keeping and forgets the night's set (kept on the disk as it stands).
void StopNightKeeping();

}  // namespace mrak
