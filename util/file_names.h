// The names of a database's files. Names are matched without regard to
// letter case, and the files the run creates get upper-case names, so each
// name is spelled here once.
#pragma once

#include <string>

namespace mrak {

// Databases are numbered 1 to 10.
constexpr int kDatabaseCount = 10;

// "GAME" + n + "." + extension: the game's files, GAME<n>.USR (the player
// file), GAME<n>.KEY and GAME<n>.DAT (the game's questions), GAME<n>.LOG (the
// recycle log) and the player file's working copies.
std::string GameFileName(const std::string& dbNumber, const std::string& extension);
std::string GameFileName(int dbNumber, const std::string& extension);
// "QUES" + n + "." + extension: the question database QUES<n>.KEY and its
// companion file QUES<n>.DAT.
std::string QuestionFileName(const std::string& dbNumber, const std::string& extension);

inline const std::string kPlayerFileExtension = "USR";
inline const std::string kKeyFileExtension = "KEY";
inline const std::string kDataFileExtension = "DAT";
inline const std::string kRecycleLogExtension = "LOG";
// The countdown's rewritten player file and the ranking's ordered list.
inline const std::string kCountdownCopyExtension = "US1";
inline const std::string kRankingListExtension = "USS";

// A round's end that waits for its recycle line to reach GAME<n>.LOG leaves
// a note of its own name plus this.
inline const std::string kRecycleNoteSuffix = ".MRAK-NEXT";

// The logs shared by all databases.
inline const std::string kErrorLogName = "m-rak.err";
inline const std::string kQuestionErrorLogName = "Ques.Err";
// The configuration of the ten databases.
inline const std::string kDatabaseConfigName = "Database.Cfg";

}  // namespace mrak
