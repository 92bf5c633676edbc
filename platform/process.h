// The command line and the child program.
#pragma once

#include <string>
#include <vector>

namespace mrak {

// The arguments joined by single blanks, leading blanks removed; letter case kept.
std::string CommandLineText(const std::vector<std::string>& arguments);

// The program file RunCommand would start for `program`, or "" when there is
// none (see RunCommand for where it is looked for).
std::string FindProgram(const std::string& program);

// Runs `program` with `arguments` (no shell: nothing in them can change what
// runs) and waits for it. The program is looked up first in the file directory
// (name matched without regard to case, an executable regular file), then on
// PATH (exact name; empty entries skipped); a name holding a '/' is a path of
// its own. argv[0] is `program` as given. The terminal is handed to the child
// for its run; the standard streams are inherited. Gives the child's exit
// status (128 plus the signal number when a signal ended it), or -1 when it
// could not be found or started. `found`, when given, receives the program
// file that was started ("" when none was found).
int RunCommand(const std::string& program, const std::vector<std::string>& arguments, std::string* found = nullptr);

}  // namespace mrak
