#include "platform/report.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"

namespace mrak {

namespace {

ReportOutput gMode = ReportOutput::None;
std::FILE* gStream = nullptr;
bool gStreamWorks = true;
std::vector<std::string> gKept;
std::set<std::string> gProblems;
std::map<std::string, std::string> gDatabaseProblems;

// True when the report's stream and standard error are one file (cron's
// "2>&1", or a terminal), so that a problem need be written only once.
bool StreamIsStandardError() {
  if (gStream == nullptr) return false;
  struct stat report {};
  struct stat error {};
  if (fstat(fileno(gStream), &report) != 0 || fstat(STDERR_FILENO, &error) != 0) return false;
  return report.st_dev == error.st_dev && report.st_ino == error.st_ino;
}

// The report only tells what happened; a stream that cannot take it (a closed
// pipe, a full disk) is left alone from then on, and the night goes on.
void Write(const std::string& line) {
  if (!gStreamWorks) return;
  const std::string text = line + "\n";
  if (std::fwrite(text.data(), 1, text.size(), gStream) != text.size() || std::fflush(gStream) != 0) {
    gStreamWorks = false;
  }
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
  gDatabaseProblems.clear();
}

void ReportLine(const std::string& text) {
  if (gMode == ReportOutput::None) return;
  const std::string line = DateTimeText() + " " + text;
  if (gMode == ReportOutput::Kept) {
    gKept.push_back(line);
  } else {
    Write(line);
  }
}

void ReportProblem(const std::string& text) {
  if (!gProblems.insert(text).second) return;
  if (gMode == ReportOutput::None || !StreamIsStandardError()) ReportToUser("m-rak: " + text);
  ReportLine("problem: " + text);
}

int ReportedProblemCount() { return static_cast<int>(gProblems.size()); }

void NoteDatabaseProblem(const std::string& dbNumber, const std::string& text) {
  if (text.empty()) {
    gDatabaseProblems.erase(dbNumber);
  } else {
    gDatabaseProblems[dbNumber] = text;
  }
}

std::string TakeDatabaseProblem(const std::string& dbNumber) {
  const auto found = gDatabaseProblems.find(dbNumber);
  if (found == gDatabaseProblems.end()) return "";
  std::string text = std::move(found->second);
  gDatabaseProblems.erase(found);
  return text;
}

void FinishReport() {
  if (gMode == ReportOutput::Kept) {
    for (const std::string& line : gKept) Write(line);
  }
  gKept.clear();
}

}  // namespace mrak
