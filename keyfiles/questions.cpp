/*
 * Reads question databases, counts their records by type code and shows the result as a centred
 * panel. Each reading goes through ReadKeyFile, which hands the records one by one to a callback.
 * The whole-file count feeds several users from that one pass: the type counts, the check of the
 * first record, the first damaged record and, for QuestionTypeStats, the arena of pickable
 * records. The site key judgements read only a bounded number of records and leave the screen
 * alone. QuestionTypeStats is where the screen is written, after the counting is done.
 */
#include "keyfiles/questions.h"

#include <algorithm>

#include "keyfiles/cipher.h"
#include "keyfiles/key_file.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/channels.h"
#include "platform/game_directory.h"
#include "platform/values.h"
#include "util/channel_numbers.h"
#include "util/file_names.h"
#include "util/file_utils.h"
#include "util/widgets.h"

namespace mrak {

namespace {

// The question database's length is taken on one channel, its records read on another.
constexpr int kLengthChannel = kQuestionLengthChannel;
constexpr int kReadChannel = kQuestionReadChannel;
constexpr double kPanelSeconds = 3;

}  // namespace

std::string UnreadableFirstRecordProblem(const std::string& dbNumber, const std::string& why) {
  const std::string file = QuestionFileName(dbNumber, kKeyFileExtension);
  return "db " + dbNumber + ": " + file + " does not read under the SiteKey of m-rak.ini: " + why +
         "; the game's first question may not read in the game (a wrong SiteKey, or a damaged file: m-rak-keys "
         "check " + file + ")";
}

// Says "may" where UnreadableFirstRecordProblem is certain, since a right key can also give such a
// first record.
std::string SuspectFirstRecordWarning(const std::string& dbNumber, const std::string& why) {
  const std::string file = QuestionFileName(dbNumber, kKeyFileExtension);
  return "db " + dbNumber + ": " + file + " may not read under the SiteKey of m-rak.ini: " + why +
         "; if the SiteKey is wrong, the game's first question will not read in the game (m-rak-keys check " +
         file + ")";
}

// Meant for a reading whose damageLength is not 0; the text is built from the two fields without
// looking whether damage was found.
std::string DamagedQuestionsProblem(const std::string& dbNumber, const QuestionReading& reading) {
  const std::string file = QuestionFileName(dbNumber, kKeyFileExtension);
  return "db " + dbNumber + ": " + file + " holds a record of " + std::to_string(reading.damageLength) +
         " bytes from byte " + std::to_string(reading.damagePosition) +
         " on, more than a record can hold (255): the file is damaged there, and that record counts as no question "
         "(m-rak-keys check " + file + ")";
}

namespace {

// QUES<n>.KEY's records from its first on, at most `limit` of them, as the
// site key's check takes them; none for a missing or empty file.
SiteKeyCheck ReadSiteKeyCheck(const std::string& dbNumber, const std::string& siteKey, long long limit) {
  SiteKeyCheck check;
  check.siteKey = siteKey;
  const std::string file = QuestionFileName(dbNumber, kKeyFileExtension);
  // Asked before ReadKeyFile, since opening a missing key file would create it empty, and the
  // judgements must write nothing.
  if (FileExists(file) == 0) return check;
  const std::optional<FileIdentity> identity = IdentifyFile(file);
  // A file whose identity cannot be had counts as empty: the check goes back without a first
  // record.
  if (!identity || identity->size == 0) return check;
  ReadKeyFile(
      file, kReadChannel, siteKey, [&](const KeyRecord& record) { TakeKeyRecord(check, record); }, limit);
  return check;
}

}  // namespace

SiteKeyVerdict JudgeQuestionDatabaseKey(const std::string& dbNumber, const std::string& siteKey, SiteKeyJudge judge) {
  const SiteKeyCheck check = ReadSiteKeyCheck(dbNumber, siteKey, 1);
  // With no first record the judge is not called, and the default verdict stands for a missing or
  // empty file.
  return check.haveFirst ? judge(check) : SiteKeyVerdict{};
}

SiteKeyVerdict SuspectQuestionDatabaseKey(const std::string& dbNumber, const std::string& siteKey) {
  // Records enough to fill the check's sample, whatever the file's size.
  constexpr long long kRecordsToLearnFrom = 1000;
  return SuspectSiteKey(ReadSiteKeyCheck(dbNumber, siteKey, kRecordsToLearnFrom));
}

std::string ParseQuestionRecord(const std::string& record) {
  const std::size_t dash = record.find('-');
  if (dash == std::string::npos) return record.substr(0, 1);
  // For "41-1Paris" the dash is at 2, so the code is "1". For "41-" the start equals the size,
  // where substr gives "" instead of throwing.
  return record.substr(dash + 1, 1);
}

namespace {

// The count of digits a record begins with.
std::size_t LeadingDigits(std::string_view record) {
  std::size_t digits = 0;
  while (digits < record.size() && record[digits] >= '0' && record[digits] <= '9') ++digits;
  return digits;
}

}  // namespace

bool IsNumberedRecord(std::string_view record) {
  const std::size_t digits = LeadingDigits(record);
  // The size is compared before the index is used, so a record of digits alone, "41", is refused
  // without reading past its end. "-1" fails for want of a digit.
  return digits > 0 && digits < record.size() && record[digits] == '-';
}

bool IsQuestionRecord(const std::string& record) {
  const std::size_t digits = LeadingDigits(record);
  // Stricter than the numbered form: "41-6x" is numbered but no question, and "41-" ends before a
  // type code could stand.
  return IsNumberedRecord(record) && digits + 1 < record.size() && record[digits + 1] >= '1' &&
         record[digits + 1] <= '5';
}

void CountQuestionType(QuestionTypeCounts& counts, const std::string& typeCode) {
  // The range check also keeps the index within byType: "1" goes to element 0 and "5" to element
  // 4.
  if (typeCode.size() != 1 || typeCode[0] < '1' || typeCode[0] > '5') return;
  ++counts.byType[typeCode[0] - '1'];
}

namespace {

// CountQuestionType of ParseQuestionRecord(record), without making the type
// code a text of its own: the statistics count every record of a database.
void CountTypeCode(QuestionTypeCounts& counts, std::string_view record) {
  const std::size_t dash = record.find('-');
  // Must pick the same character as ParseQuestionRecord. No number is asked for before the dash,
  // so "abc-3x" counts as type 3 although IsQuestionRecord refuses it. A dash at the very end puts
  // `at` at the size, which the next line catches.
  const std::size_t at = dash == std::string_view::npos ? 0 : dash + 1;
  if (at >= record.size() || record[at] < '1' || record[at] > '5') return;
  ++counts.byType[record[at] - '1'];
}

}  // namespace

int TotalQuestions(const QuestionTypeCounts& counts) {
  int total = 0;
  for (int count : counts.byType) total += count;
  return total;
}

std::vector<PanelLine> QuestionStatsPanel(const std::string& dbNumber, const QuestionTypeCounts& counts) {
  // Seven leading blanks on every line, eight on the MATCHING and Fill-In
  // lines; they count in the centring.
  const auto count = [&](int type, const char* blanks) {
    // Types 1 to 5 land on rows 10 to 14, and the labels are indexed from 0, hence the two
    // different offsets.
    return PanelLine{9 + type, blanks + std::string(kQuestionTypeLabels[type - 1]) + " = " +
                                   NumberToText(counts.byType[type - 1])};
  };
  return {
      {7, "       Statistics on QUES" + dbNumber + ".DAT"},
      {8, std::string("       ") + kQuestionTypesHeading},
      count(1, "       "),
      count(2, "        "),
      count(3, "       "),
      count(4, "       "),
      count(5, "        "),
      {15, std::string("       ") + kTotalQuestionsLabel + NumberToText(TotalQuestions(counts))},
  };
}

void KeepPickable(PickableQuestions& questions, const KeyRecord& record) {
  if (questions.readable.size() >= kHighestPickablePosition) return;
  questions.arena += record.plaintext;
  // Starts begins as {0} and gains one end per record, so it stays one longer than readable.
  // PickableRecord relies on that when it reads starts[index + 1].
  questions.starts.push_back(questions.arena.size());
  // A record that is too long still takes its position, marked unreadable; leaving it out would
  // shift each later record down by one.
  questions.readable.push_back(record.tooLong ? 0 : 1);
}

std::optional<std::string_view> PickableRecord(const PickableQuestions& questions, int position) {
  const std::size_t count = questions.readable.size();
  if (count == 0) return std::string_view();
  // Clamps the position into 1 to count before making it an index: with 3 records, position 7
  // gives index 2 and position 0 gives index 0.
  const std::size_t index = std::min<std::size_t>(static_cast<std::size_t>(std::max(position, 1)), count) - 1;
  if (!questions.readable[index]) return std::nullopt;
  // The view points into the arena, so it holds only until the arena changes or goes away.
  return std::string_view(questions.arena).substr(questions.starts[index],
                                                   questions.starts[index + 1] - questions.starts[index]);
}

PickableQuestions ReadPickableQuestions(const std::string& fileName, int channel, const std::string& siteKey) {
  PickableQuestions questions;
  // Taken before the reading, so a change to the file while it is read does not pass as the state
  // the records came from.
  questions.source = IdentifyFile(fileName);
  ReadKeyFile(
      fileName, channel, siteKey, [&](const KeyRecord& record) { KeepPickable(questions, record); },
      kHighestPickablePosition);
  return questions;
}

QuestionTypeCounts CountQuestionTypes(const std::string& dbNumber, const std::string& siteKey,
                                      const std::function<void(const KeyRecord&)>& eachRecord,
                                      QuestionReading* reading) {
  QuestionTypeCounts counts;
  SiteKeyCheck check;
  check.siteKey = siteKey;
  ReadKeyFile(QuestionFileName(dbNumber, kKeyFileExtension), kReadChannel, siteKey, [&](const KeyRecord& record) {
    if (reading) {
      TakeKeyRecord(check, record);
      // A damageLength of 0 means none found yet, so later damage does not replace the first. The
      // fields are not reset here: pass a fresh reading.
      if (record.tooLong && reading->damageLength == 0) {
        reading->damageLength = record.length;
        reading->damagePosition = record.position;
      }
    }
    if (eachRecord) eachRecord(record);
    // A record that is too long is still shown to eachRecord above, but has no plaintext to take a
    // type code from.
    if (!record.tooLong) CountTypeCode(counts, record.plaintext);
  });
  // Judged after the last record, when the check has taken in the whole file.
  if (reading) reading->firstRecord = reading->judge(check);
  return counts;
}

int QuestionTypeStats(const std::string& dbNumber, const std::string& siteKey, QuestionReading* reading) {
  const std::string questionFile = QuestionFileName(dbNumber, kKeyFileExtension);
  // Leaves before OpenFile, whose Binary mode would create the missing file. This return and the
  // one for an empty file leave `reading` as it was.
  if (FileExists(questionFile) == 0) return 0;

  OpenFile(questionFile, FileMode::Binary, kLengthChannel);
  const long long length = FileLength(kLengthChannel);
  CloseFile(kLengthChannel);
  if (length == 0) return 0;

  PickableQuestions* keep = reading ? &reading->pickable : nullptr;
  // Starts from a new object, so records of an earlier reading do not stay in front of these.
  if (keep) {
    *keep = PickableQuestions();
    keep->source = IdentifyFile(questionFile);
    // The pickable records take at most the file's size: room for them made
    // at once spares the arena its growing.
    keep->arena.reserve(static_cast<std::size_t>(
        std::min<long long>(length, static_cast<long long>(kHighestPickablePosition) * kMaxRecordLength)));
  }
  // Lives outside the callback, so the spinner's state carries over from one record to the next.
  std::string spinner;
  const QuestionTypeCounts counts = CountQuestionTypes(
      dbNumber, siteKey,
      [&](const KeyRecord& record) {
        ShowSpinner(spinner);
        if (keep) KeepPickable(*keep, record);
      },
      reading);

  for (const PanelLine& line : QuestionStatsPanel(dbNumber, counts)) {
    SetCursor(line.row, 1);
    PrintCentered(line.text);
  }
  Delay(kPanelSeconds);
  // Counts types 1 to 5 only, so the total can be below the number of records, even 0 after a
  // panel was shown.
  return TotalQuestions(counts);
}

}  // namespace mrak
