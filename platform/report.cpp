#include "platform/report.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/cp437.h"

namespace mrak {

namespace {

ReportOutput gMode = ReportOutput::None;
std::FILE* gStream = nullptr;
bool gStreamWorks = true;
std::vector<std::string> gKept;
std::set<std::string> gProblems;

bool SameFile(int a, int b) {
  struct stat first {};
  struct stat second {};
  if (fstat(a, &first) != 0 || fstat(b, &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// True when the report's stream and standard error are one file (cron's
// "2>&1", or a terminal), so that a problem need be written only once.
bool StreamIsStandardError() { return gStream != nullptr && SameFile(fileno(gStream), STDERR_FILENO); }

// True when the descriptor is the journal's stream: JOURNAL_STREAM holds its
// "device:inode", which systemd sets for the program's output.
bool IsJournal(int fd) {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  char* rest = nullptr;
  const unsigned long long device = std::strtoull(stream, &rest, 10);
  if (rest == stream || *rest != ':') return false;
  const char* inodeText = rest + 1;
  const unsigned long long inode = std::strtoull(inodeText, &rest, 10);
  if (rest == inodeText || *rest != '\0') return false;
  struct stat status {};
  return fstat(fd, &status) == 0 && status.st_dev == device && status.st_ino == inode;
}

std::string JournalPrefix(int fd, Importance importance) {
  if (!IsJournal(fd)) return "";
  switch (importance) {
    case Importance::Failure: return "<3>";
    case Importance::Problem: return "<4>";
    case Importance::News: return "<6>";
  }
  return "";
}

// The report only tells what happened; a stream that cannot take it (a closed
// pipe, a full disk) is left alone from then on, and the night goes on.
void Write(const std::string& line) {
  if (!gStreamWorks) return;
  const std::string text = SafeLine(line) + "\n";
  if (std::fwrite(text.data(), 1, text.size(), gStream) != text.size() || std::fflush(gStream) != 0) {
    gStreamWorks = false;
  }
}

// A problem or a warning, once a night.
void TellOnce(const std::string& text, const std::string& label) {
  if (!gProblems.insert(label + text).second) return;
  if (gMode == ReportOutput::None || !StreamIsStandardError()) TellUser(text, Importance::Problem);
  ReportLine(label + text, Importance::Problem);
}

}  // namespace

void SetReportOutput(ReportOutput mode, std::FILE* stream) {
  gMode = mode;
  gStream = stream != nullptr ? stream : stdout;
  gStreamWorks = true;
}

void StartReport() {
  gKept.clear();
  gProblems.clear();
}

void ReportLine(const std::string& text, Importance importance, bool offset) {
  if (gMode == ReportOutput::None) return;
  std::string line = DateTimeText();
  if (offset) line.append(" ").append(UtcOffsetText());
  line.append(" ").append(text);
  if (gMode == ReportOutput::Kept) {
    gKept.push_back(line);
  } else {
    Write(JournalPrefix(fileno(gStream), importance) + line);
  }
}

void ReportProblem(const std::string& text) { TellOnce(text, "problem: "); }

int ReportedProblemCount() {
  int problems = 0;
  for (const std::string& told : gProblems) problems += told.rfind("problem: ", 0) == 0 ? 1 : 0;
  return problems;
}

void ReportWarning(const std::string& text) { TellOnce(text, "warning: "); }

void TellUser(const std::string& text, Importance importance) {
  ReportToUser(JournalPrefix(STDERR_FILENO, importance) + "m-rak: " + text);
}

void ReportEarlyEnd(const std::string& told, const std::string& line) {
  if (gMode != ReportOutput::Lines || !StreamIsStandardError()) TellUser(told, Importance::Failure);
  ReportLine(line, Importance::Failure, true);
}

void FinishReport() {
  if (gMode == ReportOutput::Kept) {
    for (const std::string& line : gKept) Write(line);
  }
  gKept.clear();
}

}  // namespace mrak
