// Reading and judging one database's line of Database.Cfg.
#pragma once

#include <string>

namespace mrak {

struct DatabaseConfig {
  std::string questionsPerRound;
  std::string questionsPerDay;
  std::string selectionMode;
  std::string daysPerCycle;
  std::string status;  // "", "ERROR" or "No DB"
  // Not shown on the screen: for what the night tells the sysop.
  std::string line;     // the trimmed line of Database.Cfg that decided the reading, "" when none did
  std::string problem;  // a reading judged "ERROR": why, in a sentence (JudgedLineProblem); else ""
};

// How a reading touches the game directory.
enum class ConfigReading {
  Night,     // as the night reads: logs to m-rak.err, may create an empty QUES<n>.KEY
  LookOnly,  // writes and creates nothing (m-rak --check)
};

// Reads Database.Cfg afresh and judges database dbNumber ("1" to "10";
// leading blanks ignored). Never ends the run. In a night's reading it may
// append to m-rak.err and leaves an empty QUES<n>.KEY behind where
// QUES<n>.DAT exists but the key does not. A question key file that is not a
// regular file is reported as a problem. A byte order mark before the first
// line (an editor of another system puts one there) is no part of it.
DatabaseConfig ReadDatabaseConfig(const std::string& dbNumber, ConfigReading reading = ConfigReading::Night);

// The reading's line as a sysop finds it: 'its line "4,25,5" of
// Database.Cfg', 'Database.Cfg has no line for it', or that a line without a
// comma ends every reading before its own.
std::string LineName(const DatabaseConfig& config);
// What is wrong with a reading's line: 'its line "4,25,5" of Database.Cfg
// gives no selection mode', 'Database.Cfg has no line for it', or that a
// line without a comma ends every reading before its own.
std::string LineFault(const DatabaseConfig& config);
// The problem of a reading judged "ERROR": its LineFault, then ": the
// database shows ERROR and gets no game".
std::string JudgedLineProblem(const DatabaseConfig& config);
// The problem of a random selection whose questions per round can never be
// picked (not a whole number of at least 1).
std::string UnpickableProblem(const DatabaseConfig& config);
// The problem of a new round that got `days` (the default) because the line
// gives no whole number of days per cycle of at least 1.
std::string DaysDefaultedProblem(const DatabaseConfig& config, const std::string& days);

}  // namespace mrak
