#include "config/database_config.h"

#include "platform/files.h"
#include "platform/report.h"
#include "platform/values.h"
#include "util/file_names.h"
#include "util/file_utils.h"
#include "util/logs.h"

namespace mrak {

namespace {

// Database.Cfg and its error log share channel 20: the log is opened only
// while the configuration is closed. The question key file's length is taken
// on channel 8.
constexpr int kConfigChannel = 20;
constexpr int kKeyLengthChannel = 8;

const std::string kMissingConfigLine =
    "** Maintenance tried to open Database.Cfg file does not exist! See Docs! **";
const std::string kBadFormatLine = "Incorrect Data Format for Database.Cfg file - See Docs! **";

const std::string kError = "ERROR";
const std::string kNoDatabase = "No DB";

void AppendToErrorLog(const std::string& line) { AppendToLog(kErrorLogName, kConfigChannel, {{line}}); }

// Outcome of scanning one line of Database.Cfg.
enum class LineOutcome {
  PassedOver,  // field 1 names another database: go on with the next line
  EndsScan,    // the database's line, or a line that ends the scan anyway
};

// Walks one trimmed line. A comma, and every position past the line's end,
// closes the field being collected; a line whose last byte is not a comma
// stores the field in progress as the days per cycle, whichever field that is.
LineOutcome ScanLine(const std::string& line, double wanted, DatabaseConfig& config) {
  std::string collected;
  int fieldCounter = 0;
  for (std::string::size_type i = 0;; ++i) {
    const bool pastEnd = i >= line.size();
    if (!pastEnd && line[i] != ',') {
      collected += line[i];
      if (i + 1 == line.size()) {
        config.daysPerCycle = collected;
        return LineOutcome::EndsScan;
      }
      continue;
    }
    ++fieldCounter;
    switch (fieldCounter) {
      case 1:
        if (TextToNumber(collected) != wanted) return LineOutcome::PassedOver;
        break;
      case 2:
        config.questionsPerRound = collected;
        break;
      case 3:
        config.questionsPerDay = collected;
        break;
      case 4:
        config.selectionMode = collected;
        break;
      default:
        config.daysPerCycle = collected;
        return LineOutcome::EndsScan;
    }
    collected.clear();
  }
}

void MarkEmptyAsError(std::string& value) {
  if (value.empty()) value = kError;
}

}  // namespace

DatabaseConfig ReadDatabaseConfig(const std::string& dbNumber) {
  const std::string number = TrimLeadingBlanks(dbNumber);
  DatabaseConfig config;

  if (FileExists(kDatabaseConfigName) == 0) {
    AppendToErrorLog(kMissingConfigLine);
    config.status = kError;
    return config;
  }

  const double wanted = TextToNumber(number);
  OpenFile(kDatabaseConfigName, FileMode::Input, kConfigChannel);
  while (!AtEnd(kConfigChannel)) {
    const std::string line = TrimBlanks(ReadLine(kConfigChannel));
    if (ScanLine(line, wanted, config) == LineOutcome::EndsScan) break;
  }
  CloseFile(kConfigChannel);

  MarkEmptyAsError(config.questionsPerRound);
  MarkEmptyAsError(config.selectionMode);
  MarkEmptyAsError(config.daysPerCycle);
  MarkEmptyAsError(config.questionsPerDay);

  // A database is played only with both question files; their absence is not
  // a configuration problem and is not logged.
  if (FileExists(QuestionFileName(number, kDataFileExtension)) == 0) {
    config.status = kNoDatabase;
    return config;
  }
  // Opening for Binary creates a missing key file, empty. Anything else than
  // a file at its name (a FIFO, a link that leads nowhere) is taken as an
  // empty key file: nothing is created through it.
  const std::string keyFile = QuestionFileName(number, kKeyFileExtension);
  const FileEntry entry = FileEntryKind(keyFile);
  if (entry.kind == EntryKind::Other) {
    ReportProblem(keyFile + " is not a regular file (" + entry.what + "); database " + number + " is taken as having no questions");
    config.status = kNoDatabase;
    return config;
  }
  OpenFile(keyFile, FileMode::Binary, kKeyLengthChannel);
  const long long keyLength = FileLength(kKeyLengthChannel);
  CloseFile(kKeyLengthChannel);
  if (keyLength == 0) {
    config.status = kNoDatabase;
    return config;
  }

  // The questions per day are not needed to build a game and are not judged.
  if (config.questionsPerRound == kError || config.selectionMode == kError || config.daysPerCycle == kError) {
    AppendToErrorLog(kBadFormatLine);
    config.status = kError;
  }
  return config;
}

}  // namespace mrak
