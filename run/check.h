// m-rak --check: what tonight's run would do, and what is wrong, told without
// changing anything.
#pragma once

#include <string>
#include <vector>

namespace mrak {

// Reads the installation in the file directory and writes, on standard
// output, one line per database saying what tonight's run would do with it,
// and reports (ReportProblem) every problem a night would report that can be
// seen without running it. Writes, creates and deletes nothing, takes the
// game directory's lock only to read, starts no bulletin program and pauses
// nowhere. Gives the exit status: 0 nothing to report, 3 problems reported,
// 2 a command line or settings problem, 4 a night is running.
int CheckInstallation(const std::vector<std::string>& arguments);

// A line of --check's (and --undo's) output on standard output, its control
// bytes shown safely; and a complaint, "m-rak: <message>", on standard error.
void Say(const std::string& line);
void Complain(const std::string& message);

}  // namespace mrak
