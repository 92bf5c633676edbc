// Question records and the statistics panel of a question database.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace mrak {

// The character after the record's first dash; without a dash, the first
// character; "" for an empty record or one that ends at its first dash.
std::string ParseQuestionRecord(const std::string& record);

// True for a record that begins as a question record does: its number (one
// or more digits), a dash and a type code 1 to 5.
bool IsQuestionRecord(const std::string& record);

// The label of each question type as the statistics panel shows it:
// kQuestionTypeLabels[0] for type code "1" up to [4] for "5".
inline constexpr std::array<const char*, 5> kQuestionTypeLabels = {"T/F", "MATCHING", "Multiple Choice",
                                                                   "Fill-In/Multiple Choice", "Fill-In"};
inline constexpr char kQuestionTypesHeading[] = "Number of each question type :";
inline constexpr char kTotalQuestionsLabel[] = "Total Questions";

// A question database's records counted by type code: byType[0] for "1"
// (T/F) up to byType[4] for "5" (Fill-In).
struct QuestionTypeCounts {
  std::array<int, 5> byType{};
};

// Adds one record of the type code; any code but "1" to "5" is counted nowhere.
void CountQuestionType(QuestionTypeCounts& counts, const std::string& typeCode);
int TotalQuestions(const QuestionTypeCounts& counts);

// One line of the statistics panel, written centred on its row.
struct PanelLine {
  int row;
  std::string text;
};

// The panel's lines for database dbNumber, rows 7 to 15 (row 9 stays as it is).
std::vector<PanelLine> QuestionStatsPanel(const std::string& dbNumber, const QuestionTypeCounts& counts);

// Counts the records of QUES<n>.KEY by type code ("1" to "5"), shows the
// statistics panel on rows 7 to 15 and pauses three seconds. Gives the total;
// 0, with no panel and no pause, when the file is missing or empty. A record
// over 255 bytes (a damaged file) is counted nowhere; the records after it
// still read, each under the one before.
int QuestionTypeStats(const std::string& dbNumber, const std::string& siteKey);

}  // namespace mrak
