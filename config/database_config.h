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
// regular file is reported as a problem. `line`, when given, receives the
// trimmed line of Database.Cfg that decided the reading (the database's own,
// or a line without a comma that ends every reading), "" when none did.
DatabaseConfig ReadDatabaseConfig(const std::string& dbNumber, ConfigReading reading = ConfigReading::Night,
                                  std::string* line = nullptr);

// The line that decided a reading, for messages: 'its line "1,10,5,R,30" of
// Database.Cfg', or why there is none.
std::string DescribeLine(const std::string& line);
// The problem of a reading judged "ERROR": 'its line "4,25,5" of Database.Cfg
// gives no selection mode: the database shows ERROR and gets no game', or why
// there is no line.
std::string JudgedLineProblem(const std::string& line, const DatabaseConfig& config);
// The problem of a random selection whose questions per round can never be
// picked (not a whole number of at least 1).
std::string UnpickableProblem(const std::string& line, const DatabaseConfig& config);

}  // namespace mrak
