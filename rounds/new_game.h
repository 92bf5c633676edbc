// Building a database's next game from its question database.
#pragma once

#include <string>

namespace mrak {

// Rebuilds GAME<n>.KEY and GAME<n>.DAT from QUES<n>.KEY and QUES<n>.DAT, whole
// (straight selection) or with questionsPerRound questions picked at random and
// enciphered afresh. Leaves no file open.
void BuildNewGame(const std::string& dbNumber, const std::string& siteKey);

}  // namespace mrak
