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

// Where the report goes, for the rest of the process (None at start).
void SetReportOutput(ReportOutput mode, std::FILE* stream = stdout);
// Starts a night's report afresh: no kept lines, no problems.
void StartReport();
// A dated line: the local date and time ("2026-12-24 02:00:41"), a blank, the text.
void ReportLine(const std::string& text);
// A problem: counted, and reported once a night however often it is met,
// as "m-rak: <text>" on standard error (ReportToUser) and as a report line
// "problem: <text>"; when the report goes to the same file as standard
// error, only the report line is written.
void ReportProblem(const std::string& text);
int ReportedProblemCount();

// A problem of one database that its pass finishes telling (with what the
// night did about it): noted where it is seen, taken by the pass. A later
// note for the database replaces it; an empty text clears it.
void NoteDatabaseProblem(const std::string& dbNumber, const std::string& text);
std::string TakeDatabaseProblem(const std::string& dbNumber);
// Writes the kept lines (Kept).
void FinishReport();

}  // namespace mrak
