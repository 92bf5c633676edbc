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

// Reads Database.Cfg afresh and judges database dbNumber ("1" to "10";
// leading blanks ignored). Never ends the run. May append to m-rak.err and
// leaves an empty QUES<n>.KEY behind where QUES<n>.DAT exists but the key does not.
DatabaseConfig ReadDatabaseConfig(const std::string& dbNumber);

}  // namespace mrak
