// Question records and the statistics panel of a question database.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keyfiles/key_check.h"
#include "keyfiles/key_file.h"
#include "platform/game_directory.h"

namespace mrak {

// The character after the record's first dash; without a dash, the first
// character; "" for an empty record or one that ends at its first dash.
std::string ParseQuestionRecord(const std::string& record);

// True for a record that begins as a question record does: its number (one
// or more digits), a dash and a type code 1 to 5.
bool IsQuestionRecord(const std::string& record);
// True for one that begins with its number and a dash, whatever follows.
bool IsNumberedRecord(std::string_view record);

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

// The records a random selection can pick: positions 1 to 9,999 of a question
// database (a draw never goes higher), kept in one arena as they were read,
// and the file they were read from as it was then.
constexpr int kHighestPickablePosition = 9999;
struct PickableQuestions {
  std::string arena;
  std::vector<std::size_t> starts{0};  // record k (from 1) is arena[starts[k-1], starts[k])
  std::vector<char> readable;          // [k-1]: false for a record over 255 bytes (no plaintext)
  std::optional<FileIdentity> source;
};

// Keeps the record as the next pickable one, while fewer than 9,999 are kept.
void KeepPickable(PickableQuestions& questions, const KeyRecord& record);
// The plaintext a search for `position` ends on: that record, or the last one
// read when the database holds fewer; the empty record for an empty one;
// nothing for a record over 255 bytes.
std::optional<std::string_view> PickableRecord(const PickableQuestions& questions, int position);
// Reads the pickable records of a question database on the channel (Binary:
// a missing file is created empty, as a search of it would).
PickableQuestions ReadPickableQuestions(const std::string& fileName, int channel, const std::string& siteKey);

// The problem of a question database whose first record no right site key
// can give (`why`, the verdict's reason): the usual sign of a wrong SiteKey.
std::string UnreadableFirstRecordProblem(const std::string& dbNumber, const std::string& why);
// The warning of one whose first record holds what a wrong site key gives
// (`why`, SuspectSiteKey's reason), which a right key may give too.
std::string SuspectFirstRecordWarning(const std::string& dbNumber, const std::string& why);
// Reads QUES<n>.KEY's first record, when the file exists and is not empty,
// and judges whether a right site key can give it (it can for a missing or
// empty file). Writes nothing.
SiteKeyVerdict JudgeQuestionDatabaseKey(const std::string& dbNumber, const std::string& siteKey,
                                        SiteKeyJudge judge = JudgeSiteKey);
// SuspectSiteKey of QUES<n>.KEY, read from its first record as far as the
// check learns from (a bounded part of it). Writes nothing.
SiteKeyVerdict SuspectQuestionDatabaseKey(const std::string& dbNumber, const std::string& siteKey);

// What a reading of a whole question database saw besides the counts.
struct QuestionReading {
  PickableQuestions pickable;  // kept only when asked for (QuestionTypeStats)
  SiteKeyVerdict firstRecord;  // whether the first record reads under the site key
  // The first record over 255 bytes (a damaged file), when there is one:
  // its length and where it begins (from 1); 0 when there is none.
  long long damageLength = 0;
  long long damagePosition = 0;
  SiteKeyJudge judge = JudgeSiteKey;  // what judges the first record
};

// The problem of a question database holding a record over 255 bytes.
std::string DamagedQuestionsProblem(const std::string& dbNumber, const QuestionReading& reading);

// Counts the records of QUES<n>.KEY by type code, reading it whole (the
// caller has made sure it exists), and tells in `reading` (when given)
// whether its first record reads. `eachRecord`, when given, sees every
// record. Shows nothing and writes nothing.
QuestionTypeCounts CountQuestionTypes(const std::string& dbNumber, const std::string& siteKey,
                                      const std::function<void(const KeyRecord&)>& eachRecord = {},
                                      QuestionReading* reading = nullptr);

// Counts the records of QUES<n>.KEY by type code ("1" to "5"), shows the
// statistics panel on rows 7 to 15 and pauses three seconds. Gives the total;
// 0, with no panel and no pause, when the file is missing or empty. A record
// over 255 bytes (a damaged file) is counted nowhere; the records after it
// still read, each under the one before. When `reading` is given, it tells
// whether the first record reads, and the pickable records are kept in it
// from the same reading, so the file is deciphered once.
int QuestionTypeStats(const std::string& dbNumber, const std::string& siteKey, QuestionReading* reading = nullptr);

}  // namespace mrak
