#include "config/database_config.h"

#include <optional>
#include <vector>

#include "platform/channels.h"
#include "platform/cp437.h"
#include "platform/game_directory.h"
#include "platform/report.h"
#include "platform/values.h"
#include "util/channel_numbers.h"
#include "util/file_names.h"
#include "util/file_utils.h"
#include "util/logs.h"
#include "util/text.h"

namespace mrak {

namespace {


const std::string kMissingConfigLine =
    "** Maintenance tried to open Database.Cfg file does not exist! See Docs! **";
const std::string kBadFormatLine = "Incorrect Data Format for Database.Cfg file - See Docs! **";

const std::string kByteOrderMark = "\xEF\xBB\xBF";
const std::string kError = "ERROR";
const std::string kNoDatabase = "No DB";

void AppendToErrorLog(const std::string& line) { AppendToLog(kErrorLogName, kErrorLogChannel, {{line}}); }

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

std::string LineName(const DatabaseConfig& config) {
  const std::string& line = config.line;
  if (line.empty()) return "Database.Cfg has no line for it";
  if (line.find(',') == std::string::npos) {
    return "Database.Cfg's line \"" + Shown(line) + "\", which holds no comma, ends every reading before its own";
  }
  return "its line \"" + Shown(line) + "\" of Database.Cfg";
}

bool HasOwnLine(const DatabaseConfig& config) {
  return !config.line.empty() && config.line.find(',') != std::string::npos;
}

std::string LineFault(const DatabaseConfig& config) {
  if (!HasOwnLine(config)) return LineName(config);
  std::vector<std::string> missing;
  if (config.questionsPerRound == kError) missing.push_back("no questions per round");
  if (config.selectionMode == kError) missing.push_back("no selection mode");
  if (config.daysPerCycle == kError) missing.push_back("no days per cycle");
  return missing.empty() ? LineName(config) : LineName(config) + " gives " + ListedWithAnd(missing);
}

std::string JudgedLineProblem(const DatabaseConfig& config) {
  return LineFault(config) + ": the database shows ERROR and gets no game";
}

std::string UnpickableProblem(const DatabaseConfig& config) {
  return LineName(config) + " asks for \"" + Shown(config.questionsPerRound) +
         "\" questions per round, not a whole number of at least 1, so no game can be picked";
}

std::string DaysDefaultedProblem(const DatabaseConfig& config, const std::string& days) {
  const std::string fault = HasOwnLine(config) ? LineName(config) + " gives no whole number of days per cycle (\"" +
                                                     Shown(config.daysPerCycle) + "\")"
                                               : LineName(config);
  return fault + ": the new round has " + days + " days";
}

DatabaseConfig ReadDatabaseConfig(const std::string& dbNumber, ConfigReading reading) {
  const std::string number = TrimLeadingBlanks(dbNumber);
  const bool night = reading == ConfigReading::Night;
  DatabaseConfig config;

  if (FileExists(kDatabaseConfigName) == 0) {
    if (night) AppendToErrorLog(kMissingConfigLine);
    config.status = kError;
    return config;
  }

  const double wanted = TextToNumber(number);
  OpenFile(kDatabaseConfigName, FileMode::Input, kConfigChannel);
  try {
    for (bool first = true; !AtEnd(kConfigChannel); first = false) {
      std::string text = ReadLine(kConfigChannel);
      if (first && text.starts_with(kByteOrderMark)) text.erase(0, kByteOrderMark.size());
      text = TrimBlanks(text);
      if (ScanLine(text, wanted, config) == LineOutcome::EndsScan) {
        config.line = text;
        break;
      }
    }
  } catch (...) {
    CloseFileQuietly(kConfigChannel);
    throw;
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
    ReportProblem(keyFile + " is not a regular file (" + entry.what + "); database " + number +
                  " is taken as having no questions");
    config.status = kNoDatabase;
    return config;
  }
  long long keyLength = 0;
  if (night) {
    OpenFile(keyFile, FileMode::Binary, kConfigKeyLengthChannel);
    keyLength = FileLength(kConfigKeyLengthChannel);
    CloseFile(kConfigKeyLengthChannel);  // a failure to close it has closed it
  } else if (const std::optional<FileIdentity> identity = IdentifyFile(keyFile)) {
    keyLength = identity->size;
  }
  if (keyLength == 0) {
    config.status = kNoDatabase;
    return config;
  }

  // The questions per day are not needed to build a game and are not judged.
  if (config.questionsPerRound == kError || config.selectionMode == kError || config.daysPerCycle == kError) {
    if (night) AppendToErrorLog(kBadFormatLine);
    config.status = kError;
  }
  // The database's pass tells the sysop of a judged line, with what the night did about it.
  if (config.status == kError) config.problem = JudgedLineProblem(config);
  return config;
}

}  // namespace mrak
