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
#include "util/file_utils.h"
#include "util/widgets.h"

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

void DeleteIfPresent(const std::string& name) {
  if (FileExists(name) == -1) DeleteFile(name);
}

// An unusable configuration: the database is left without a game.
void DropGame(const std::string& n) {
  DeleteIfPresent("GAME" + n + ".KEY");
  DeleteIfPresent("GAME" + n + ".DAT");
}

void LogMissingQuestions(const std::string& n) {
  OpenFile("Ques.Err", FileMode::Append, kQuesErrChannel);
  PrintToFile(kQuesErrChannel, {{DateText(), Joiner::Zone}, {TimeText(), Joiner::Zone}, {"Maint. Program"}});
  PrintToFile(kQuesErrChannel, {{"Ques" + n + ".KEY Does Not Exist! Cannot reset game!"}});
  CloseFile(kQuesErrChannel);
}

// Straight selection: the whole question database becomes the game.
void CopyQuestionDatabase(const std::string& n) {
  if (FileExists("QUES" + n + ".KEY") == 0) {
    DeleteIfPresent("GAME" + n + ".KEY");
    LogMissingQuestions(n);
    return;
  }
  OpenFile("Ques" + n + ".KEY", FileMode::Binary, kLengthChannel);
  const long long length = FileLength(kLengthChannel);
  CloseFile(kLengthChannel);
  if (length == 0) {
    DeleteIfPresent("GAME" + n + ".KEY");
    return;
  }

  SetCursor(7, 26);
  WriteLine("Setting up for All Questions in DB");
  SetColor(kYellow, kRed);
  Delay(3);
  ReplaceWithCopy("Ques" + n + ".KEY", "Game" + n + ".KEY");
  ReplaceWithCopy("Ques" + n + ".DAT", "Game" + n + ".DAT");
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

void DiscardFile(const std::string& name) {
  try {
    CloseAllFiles();
  } catch (const std::exception&) {
  }
  try {
    DeleteIfPresent(name);
  } catch (const std::exception&) {
  }
}

void BuildGame(const std::string& n, const std::string& siteKey) {
  ClearPanel();
  const int questionTotal = QuestionTypeStats(n, siteKey);
  ClearPanel();
  SetCursor(6, 33);
  SetColor(kBlinkingWhite, kRed);
  WriteLine("Processing DB Number " + n);
  SetColor(kYellow, kRed);

  // The old game key stays until a new one replaces it in one step; only the
  // paths that end without a new game delete it. A run that fails or is
  // killed half way thus never leaves the game without its key.
  if (FileExists("QUES" + n + ".KEY") == 0) {
    DeleteIfPresent("GAME" + n + ".KEY");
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
  SetCursor(18, 30);
  WriteLine("Initializing New Game !!!!");
  const std::string countLine = "Database #" + n + " Contains " + TrimLeadingBlanks(NumberToText(questionTotal)) +
                                " Questions" + std::string(20, ' ');
  SetCursor(8, 26);
  WriteLine(countLine.substr(0, kCountLineWidth));

  WriteGameQuestions(n, siteKey, PickQuestions(questionTotal, wanted), questionTotal, config.questionsPerRound);
  ReplaceWithCopy("Ques" + n + ".DAT", "Game" + n + ".DAT");
  Delay(5);
}

}  // namespace

void BuildNewGame(const std::string& dbNumber, const std::string& siteKey) {
  try {
    BuildGame(TrimBlanks(dbNumber), siteKey);
  } catch (...) {
    try {
      CloseAllFiles();
    } catch (const std::exception&) {
    }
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
  const int drawable = std::clamp(questionTotal, 0, kHighestPosition);

  // The pick table, and for each position the slot whose record it failed to
  // carry (replacements for that slot skip it).
  std::vector<char> inTable(kHighestPosition + 1, 0);
  std::vector<std::size_t> failedFor(kHighestPosition + 1, picks.size());
  int tableCount = 0;
  for (int position : picks) {
    if (position < 1 || position > kHighestPosition || inTable[position]) {
      throw std::invalid_argument("picks must be different positions from 1 to 9999");
    }
    inTable[position] = 1;
    if (position <= drawable) ++tableCount;
  }

  // Records can only be deciphered in order from the first, so the question
  // database is read once and every pick taken from memory.
  const std::vector<std::optional<std::string>> records = ReadQuestionRecords("QUES" + n + ".KEY", siteKey);

  const std::string gameKey = "GAME" + n + ".KEY";
  const std::string building = TemporaryNameFor(gameKey);
  std::vector<int> written;
  try {
    DeleteIfPresent(building);
    // The chain starts from the site key, as it would for appends to a
    // missing GAME<n>.KEY, and goes on under each ciphertext written.
    std::string key = OpenKeyFileForAppend(building, kGameKeyChannel, siteKey);
    for (std::size_t slot = 0; slot < picks.size(); ++slot) {
      int position = picks[slot];
      ShowSearch(position);
      std::optional<std::string> plaintext = RecordAt(records, position);
      int failed = 0;
      bool carried = false;
      for (;;) {
        if (plaintext && CiphertextFitsFraming(EncipherRecord(key, *plaintext))) {
          carried = true;
          break;
        }
        // The record cannot stand in this place of the chain: its position
        // leaves the table and another is drawn in its stead.
        inTable[position] = 0;
        failedFor[position] = slot;
        if (position <= drawable) {
          --tableCount;
          ++failed;
        }
        if (tableCount + failed >= drawable) break;
        int draw;
        do {
          draw = DrawPosition();
        } while (draw < 1 || draw > questionTotal || inTable[draw] || failedFor[draw] == slot);
        position = draw;
        inTable[position] = 1;
        ++tableCount;
        picks[slot] = position;
        ShowSearch(position);
        plaintext = RecordAt(records, position);
      }
      if (!carried) break;

      key = AppendKeyRecord(key, *plaintext, kGameKeyChannel);
      written.push_back(position);
      SetCursor(10, 20);
      WriteLine("WRITING QUESTIONS TO FILE #" + n + "  " + "NUMBER" + NumberToText(static_cast<double>(slot + 1)) +
                " OF " + questionsPerRound);
    }
    SetColor(kYellow, kRed);
    SyncFile(kGameKeyChannel);
    CloseFile(kGameKeyChannel);
    RenameFile(building, gameKey);
  } catch (...) {
    DiscardFile(building);
    throw;
  }
  return written;
}

}  // namespace mrak
