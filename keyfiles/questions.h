// Question records and the statistics panel of a question database.
#pragma once

#include <string>

namespace mrak {

// The character after the record's first dash; without a dash, the first
// character; "" for an empty record or one that ends at its first dash.
std::string ParseQuestionRecord(const std::string& record);

// Counts the records of QUES<n>.KEY by type code ("1" to "5"), shows the
// statistics panel on rows 7 to 15 and pauses three seconds. Gives the total;
// 0, with no panel and no pause, when the file is missing or empty.
int QuestionTypeStats(const std::string& dbNumber, const std::string& siteKey);

}  // namespace mrak
