// The command line and the child program.
#pragma once

#include <string>
#include <vector>

namespace mrak {

// The arguments joined by single blanks, leading blanks removed; letter case kept.
std::string CommandLineText(const std::vector<std::string>& arguments);

// Runs `program` with `arguments` (no shell: nothing in them can change what
// runs) and waits for it. The program is looked up first in the file directory
// (name matched without regard to case, an executable regular file), then on
// PATH (exact name; empty entries skipped); a name holding a '/' is a path of
// its own. argv[0] is `program` as given. The terminal is handed to the child
// for its run; the standard streams are inherited. Gives the child's exit
// status (128 plus the signal number when a signal ended it), or -1 when it
// could not be found or started; callers do not examine it.
int RunCommand(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace mrak
