// The night report: a few dated lines that say what the night did, database
// by database, and the problems a sysop must hear of.
#pragma once

#include <cstdio>
#include <string>

namespace mrak {

enum class ReportOutput {
  None,     // no report lines (in-process tests; the screens are wanted instead)
  Lines,    // each line written to the stream as it happens
  Kept,     // lines kept until FinishReport (the screen shows the night meanwhile)
};

// How much a line matters. When the report goes to the journal (systemd's
// JOURNAL_STREAM names the report's stream), each line begins with the
// priority the journal reads there: <3> for a night that ended early, <4>
// for a problem or a warning, <6> for the rest; so that `journalctl -p
// warning` lists just the problems. Elsewhere no line carries one.
enum class Importance { Failure, Problem, News };

// Where the report goes, for the rest of the process (None at start).
void SetReportOutput(ReportOutput mode, std::FILE* stream = stdout);
// Starts a night's report afresh: no kept lines, no problems.
void StartReport();
// A dated line: the local date and time ("2026-12-24 02:00:41"), a blank, the
// text; with `offset`, the local time's offset from UTC after the time
// ("2026-12-24 02:00:41 +01:00"), as the night's first and last lines give it
// so that a night across a change of the clock reads right.
void ReportLine(const std::string& text, Importance importance = Importance::News, bool offset = false);
// A problem: counted, and reported once a night however often it is met,
// as "m-rak: <text>" on standard error (TellUser) and as a report line
// "problem: <text>"; when the report goes to the same file as standard
// error, only the report line is written.
void ReportProblem(const std::string& text);
int ReportedProblemCount();
// A warning: the settings as read may not be what the sysop meant. Told as a
// problem is, once, as "warning: <text>", but not counted as a problem.
void ReportWarning(const std::string& text);
// "m-rak: <text>" on standard error (through the console, which holds it back
// while a terminal shows the screen), with the journal's priority when
// standard error is the journal.
void TellUser(const std::string& text, Importance importance);
// A night that ends early: "m-rak: <told>" on standard error, and the
// report's dated line `line` with the offset, both at the journal's error
// priority; where the report goes to standard error itself (the journal, as
// systemd connects both; cron's 2>&1), the report's line alone says it.
void ReportEarlyEnd(const std::string& told, const std::string& line);
// Writes the kept lines (Kept).
void FinishReport();

}  // namespace mrak
