#include "rounds/new_game.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/database_config.h"
#include "keyfiles/cipher.h"
#include "keyfiles/key_file.h"
#include "keyfiles/questions.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/values.h"
#include "util/file_names.h"
#include "util/file_utils.h"
#include "util/logs.h"
#include "util/widgets.h"
#include "util/working_file.h"

namespace mrak {

namespace {

constexpr int kLengthChannel = 7;
constexpr int kQuestionChannel = 9;
constexpr int kQuesErrChannel = 14;
constexpr int kGameKeyChannel = 20;

// Draws are whole numbers from 0 to 9999; positions 1 to 9999 can be picked.
constexpr double kDrawRange = 10000;
constexpr int kHighestPosition = 9999;

constexpr int kCountLineWidth = 37;

// An unusable configuration: the database is left without a game.
void DropGame(const std::string& n) {
  DeleteIfPresent(GameFileName(n, kKeyFileExtension));
  DeleteIfPresent(GameFileName(n, kDataFileExtension));
}

void LogMissingQuestions(const std::string& n) {
  AppendToLog(kQuestionErrorLogName, kQuesErrChannel,
              {{"Maint. Program", true}, {"Ques" + n + ".KEY Does Not Exist! Cannot reset game!"}});
}

long long QuestionDatabaseLength(const std::string& n) {
  OpenFile(QuestionFileName(n, kKeyFileExtension), FileMode::Binary, kLengthChannel);
  const long long length = FileLength(kLengthChannel);
  CloseFile(kLengthChannel);
  return length;
}

// Straight selection: the whole question database becomes the game.
void CopyQuestionDatabase(const std::string& n) {
  const std::string gameKey = GameFileName(n, kKeyFileExtension);
  if (FileExists(QuestionFileName(n, kKeyFileExtension)) == 0) {
    DeleteIfPresent(gameKey);
    LogMissingQuestions(n);
    return;
  }
  if (QuestionDatabaseLength(n) == 0) {
    DeleteIfPresent(gameKey);
    return;
  }

  SetCursor(7, 26);
  WriteLine("Setting up for All Questions in DB");
  SetColor(kYellow, kRed);
  Delay(3);
  ReplaceWithCopy(QuestionFileName(n, kKeyFileExtension), gameKey);
  ReplaceWithCopy(QuestionFileName(n, kDataFileExtension), GameFileName(n, kDataFileExtension));
}

int DrawPosition() {
  const int draw = static_cast<int>(std::floor(RandomFraction() * kDrawRange));
  SetCursor(9, 38);
  SetColor(kBlack, kRed);
  std::string shown = " ";
  shown += NumberToText(draw);
  shown += ' ';
  WriteLine(shown);
  return draw;
}

// The search for position N walks the question database from its first record
// and shows " Searching w  " for w = 1 to N; each line covers the one before,
// so the last is all the screen keeps.
void ShowSearch(int position) {
  SetCursor(9, 32);
  SetColor(kYellow, kRed);
  WriteLine(" Searching " + NumberToText(position) + "  ");
}

void ShowWriting(const std::string& n, std::size_t pick, const std::string& questionsPerRound) {
  SetCursor(10, 20);
  WriteLine("WRITING QUESTIONS TO FILE #" + n + "  " + "NUMBER" + NumberToText(static_cast<double>(pick)) + " OF " +
            questionsPerRound);
}

// The plaintexts of a question database in order; a record longer than any
// plaintext can be (a damaged file) has none.
std::vector<std::optional<std::string>> ReadQuestionRecords(const std::string& fileName, const std::string& siteKey) {
  std::vector<std::optional<std::string>> records;
  ReadKeyFile(fileName, kQuestionChannel, siteKey, [&](const KeyRecord& record) {
    if (record.tooLong) {
      records.emplace_back();
    } else {
      records.emplace_back(record.plaintext);
    }
  });
  return records;
}

// The record a search for `position` ends on: that record, or the last one
// read when the file holds fewer. An empty database gives the empty record.
std::optional<std::string> RecordAt(const std::vector<std::optional<std::string>>& records, int position) {
  if (records.empty()) return std::string();
  const std::size_t index = std::min<std::size_t>(static_cast<std::size_t>(position), records.size()) - 1;
  return records[index];
}

// The pick table of a random selection while the picks are written: which
// positions are in it, and for each position the pick whose record it failed
// to carry (a replacement draw for that pick skips it).
struct PickTable {
  int questionTotal = 0;
  int drawable = 0;  // positions 1 to the smaller of questionTotal and 9999
  std::vector<char> inTable = std::vector<char>(kHighestPosition + 1, 0);
  std::vector<std::size_t> failedFor;
  int count = 0;   // drawable positions in the table
  int failed = 0;  // drawable positions dropped for the pick being written
};

PickTable MakePickTable(const std::vector<int>& picks, int questionTotal) {
  PickTable table;
  table.questionTotal = questionTotal;
  table.drawable = std::clamp(questionTotal, 0, kHighestPosition);
  table.failedFor.assign(kHighestPosition + 1, picks.size());
  for (int position : picks) {
    if (position < 1 || position > kHighestPosition || table.inTable[position]) {
      throw std::invalid_argument("picks must be different positions from 1 to 9999");
    }
    table.inTable[position] = 1;
    if (position <= table.drawable) ++table.count;
  }
  return table;
}

// Takes the position whose record cannot stand in pick `slot`'s place of the
// chain out of the table and draws another in its stead: a drawable position
// neither in the table nor failed for this pick. 0 when none is left.
int RedrawPick(PickTable& table, int position, std::size_t slot) {
  table.inTable[position] = 0;
  table.failedFor[position] = slot;
  if (position <= table.drawable) {
    --table.count;
    ++table.failed;
  }
  if (table.count + table.failed >= table.drawable) return 0;
  int draw;
  do {
    draw = DrawPosition();
  } while (draw < 1 || draw > table.questionTotal || table.inTable[draw] || table.failedFor[draw] == slot);
  table.inTable[draw] = 1;
  ++table.count;
  ShowSearch(draw);
  return draw;
}

void BuildGame(const std::string& n, const std::string& siteKey) {
  ClearPanel();
  const int questionTotal = QuestionTypeStats(n, siteKey);
  ClearPanel();
  SetCursor(kHeadingRow, 33);
  SetColor(kBlinkingWhite, kRed);
  WriteLine("Processing DB Number " + n);
  SetColor(kYellow, kRed);

  // The old game key stays until a new one replaces it in one step; only the
  // paths that end without a new game delete it. A run that fails or is
  // killed half way thus never leaves the game without its key.
  if (FileExists(QuestionFileName(n, kKeyFileExtension)) == 0) {
    DeleteIfPresent(GameFileName(n, kKeyFileExtension));
    return;
  }

  const DatabaseConfig config = ReadDatabaseConfig(n);
  const std::string mode = TrimBlanks(config.selectionMode);
  if (mode == "ERROR") {
    DropGame(n);
    return;
  }
  const double wanted = TextToNumber(config.questionsPerRound);
  if (wanted >= questionTotal || mode == "S") {
    CopyQuestionDatabase(n);
    return;
  }
  // Picking ends only on a whole count of questions.
  if (!(wanted >= 1 && wanted == std::floor(wanted))) {
    DropGame(n);
    return;
  }

  SetCursor(7, 30);
  WriteLine("Randomly Picking Questions");
  SetCursor(kStatusRow, 30);
  WriteLine("Initializing New Game !!!!");
  const std::string countLine = "Database #" + n + " Contains " + TrimLeadingBlanks(NumberToText(questionTotal)) +
                                " Questions" + std::string(20, ' ');
  SetCursor(8, 26);
  WriteLine(countLine.substr(0, kCountLineWidth));

  WriteGameQuestions(n, siteKey, PickQuestions(questionTotal, wanted), questionTotal, config.questionsPerRound);
  ReplaceWithCopy(QuestionFileName(n, kDataFileExtension), GameFileName(n, kDataFileExtension));
  Delay(5);
}

}  // namespace

void BuildNewGame(const std::string& dbNumber, const std::string& siteKey) {
  try {
    BuildGame(TrimBlanks(dbNumber), siteKey);
  } catch (...) {
    CloseAllFilesQuietly();
    throw;
  }
  CloseAllFiles();
}

std::vector<int> PickQuestions(int questionTotal, double wanted) {
  const int drawable = std::clamp(questionTotal, 0, kHighestPosition);
  std::vector<char> picked(kHighestPosition + 1, 0);
  std::vector<int> picks;
  SeedRandom(SecondsSinceMidnight());
  while (static_cast<double>(picks.size()) < wanted && static_cast<int>(picks.size()) < drawable) {
    const int draw = DrawPosition();
    if (draw < 1 || draw > questionTotal || picked[draw]) continue;
    picked[draw] = 1;
    picks.push_back(draw);
  }
  return picks;
}

std::vector<int> WriteGameQuestions(const std::string& dbNumber, const std::string& siteKey, std::vector<int> picks,
                                    int questionTotal, const std::string& questionsPerRound) {
  const std::string n = TrimBlanks(dbNumber);
  PickTable table = MakePickTable(picks, questionTotal);

  // Records can only be deciphered in order from the first, so the question
  // database is read once and every pick taken from memory.
  const std::vector<std::optional<std::string>> records =
      ReadQuestionRecords(QuestionFileName(n, kKeyFileExtension), siteKey);

  const std::string gameKey = GameFileName(n, kKeyFileExtension);
  WorkingFile game(TemporaryNameFor(gameKey), gameKey);
  game.Open(kGameKeyChannel);
  // The chain starts from the site key, as it would for appends to a missing
  // GAME<n>.KEY, and goes on under each ciphertext written.
  std::string key = siteKey;
  std::vector<int> written;
  for (std::size_t slot = 0; slot < picks.size(); ++slot) {
    int position = picks[slot];
    ShowSearch(position);
    std::optional<std::string> plaintext = RecordAt(records, position);
    table.failed = 0;
    while (position != 0 && !(plaintext && CiphertextFitsFraming(EncipherRecord(key, *plaintext)))) {
      position = RedrawPick(table, position, slot);
      if (position != 0) plaintext = RecordAt(records, position);
    }
    if (position == 0) break;  // no position left whose record can stand here

    key = AppendKeyRecord(key, *plaintext, kGameKeyChannel);
    written.push_back(position);
    ShowWriting(n, slot + 1, questionsPerRound);
  }
  SetColor(kYellow, kRed);
  game.PutInPlace();
  return written;
}

}  // namespace mrak
