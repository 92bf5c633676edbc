// m-rak --undo: the game directory put back as it was before the last night,
// from the set the night kept (util/kept_set.h).
#pragma once

#include <string>
#include <vector>

namespace mrak {

// Puts back every file of the last night's kept set that is still as the
// night left it: a file it replaced or removed from the kept one (its bytes,
// owner, group, mode and modification time), a file it created removed, a
// log cut back to its length before the night. A file written after the
// night is left and told (the game wrote a player's result), unless `force`:
// then it is put back all the same and the line says what was overwritten.
// Each change follows the night's replacement rule, so an undo stopped at
// any moment leaves every file old or new and can be run again. One line on
// standard output for each file. When nothing was left the set is removed:
// there is one step back, and no redo. With `lookOnly` (--undo --check) it
// says what it would do and changes nothing.
//
// Holds the game directory's lock (exclusively, or to read for a look);
// gives 0 when all was (or would be) put back, 3 when something was (or
// would be) left, 4 while a night runs, 2 for a command line without
// GAME.CFG, 1 when a file failure ended it.
int UndoLastNight(const std::vector<std::string>& arguments, bool force, bool lookOnly);

// The line --check gives about the kept set: "the last night (DATE TIME) can
// be undone: N files", or why it cannot be; "" when there is no set.
std::string UndoableNightLine();

}  // namespace mrak
