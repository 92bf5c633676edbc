#include "rounds/new_game.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "config/database_config.h"
#include "keyfiles/cipher.h"
#include "keyfiles/key_file.h"
#include "keyfiles/questions.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/failure.h"
#include "platform/channels.h"
#include "platform/game_directory.h"
#include "platform/values.h"
#include "util/channel_numbers.h"
#include "util/file_names.h"
#include "util/file_utils.h"
#include "util/logs.h"
#include "util/widgets.h"
#include "util/kept_set.h"
#include "util/working_file.h"
#include "util/text.h"

namespace mrak {

namespace {

constexpr int kLengthChannel = kQuestionLengthChannel;
constexpr int kQuestionChannel = kQuestionReadChannel;

// Draws are whole numbers from 0 to 9999; positions 1 to 9999 can be picked.
constexpr double kDrawRange = 10000;
constexpr int kHighestPosition = 9999;

constexpr int kCountLineWidth = 37;

void LogMissingQuestions(const std::string& n) {
  AppendToLog(kQuestionErrorLogName, kQuestionErrorLogChannel,
              {{"Maint. Program", StampNow()}, {"Ques" + n + ".KEY Does Not Exist! Cannot reset game!"}});
}

long long QuestionDatabaseLength(const std::string& n) {
  OpenFile(QuestionFileName(n, kKeyFileExtension), FileMode::Binary, kLengthChannel);
  const long long length = FileLength(kLengthChannel);
  CloseFile(kLengthChannel);
  return length;
}

// Copies a question file into a working file for the game file of the same
// extension. A missing source leaves the game file as it is (false); any other
// failure ends the night: the old game files stay, and the message names the
// game file and why.
bool CopyIntoGame(NewGame& game, const std::string& n, const std::string& extension) {
  const std::string source = QuestionFileName(n, extension);
  const std::string target = GameFileName(n, extension);
  WorkingFile copy(target);
  const CopyOutcome outcome = copy.CopyFrom(source);
  if (outcome.code != 0) {
    if (outcome.sourceMissing) return false;
    throw FileFailure(target, "cannot be copied from " + source + ": " + std::strerror(outcome.error), outcome.error);
  }
  game.files.push_back(std::move(copy));
  return true;
}

// Straight selection: the whole question database becomes the game.
void CopyQuestionDatabase(NewGame& game, const std::string& n) {
  if (FileExists(QuestionFileName(n, kKeyFileExtension)) == 0) {
    game.kind = NewGame::Kind::QuestionsGone;
    game.removals.push_back(GameFileName(n, kKeyFileExtension));
    LogMissingQuestions(n);
    return;
  }
  if (QuestionDatabaseLength(n) == 0) {
    game.kind = NewGame::Kind::EmptyQuestions;
    game.removals.push_back(GameFileName(n, kKeyFileExtension));
    return;
  }

  SetCursor(7, 26);
  WriteLine("Setting up for All Questions in DB");
  SetColor(kYellow, kRed);
  Delay(3);
  game.kind = NewGame::Kind::Straight;
  CopyIntoGame(game, n, kKeyFileExtension);
  CopyIntoGame(game, n, kDataFileExtension);
}

// Appends NumberToText of a whole number (a draw, a position, a pick's
// number), formed directly: a draw of a few thousand picks is shown thousands
// of times.
void AppendNumberText(std::string& text, long long value) {
  constexpr long long kExact = 10'000'000;  // every whole number below it is written out exactly
  if (value <= -kExact || value >= kExact) {
    text += NumberToText(static_cast<double>(value));
    return;
  }
  text += value < 0 ? '-' : ' ';
  char digits[8];
  const char* end = std::to_chars(digits, digits + sizeof digits, value < 0 ? -value : value).ptr;
  text.append(digits, static_cast<std::size_t>(end - digits));
}

int DrawPosition() {
  const int draw = static_cast<int>(std::floor(RandomFraction() * kDrawRange));
  SetCursor(9, 38);
  SetColor(kBlack, kRed);
  std::string shown = " ";
  AppendNumberText(shown, draw);
  shown += ' ';
  WriteLine(shown);
  return draw;
}

// A line of the screen that shows a number after a fixed start, shown again
// and again in the same colours while the picks are written: " Searching N  "
// on row 9 and "WRITING QUESTIONS TO FILE #n  NUMBER p OF q" on row 10.
// While nothing else writes over it (Forget says when something has), its
// start stays on the screen from the time before, and only the number and
// what follows it are written again: the screen ends as it would with the
// whole line written every time.
struct NumberedLine {
  int row;
  int column;
  std::string start;
  std::string end;
  std::string rest;  // the number and the end, a buffer used for every showing
  bool shown = false;

  NumberedLine(int row, int column, std::string start, std::string end)
      : row(row), column(column), start(std::move(start)), end(std::move(end)) {}

  void Show(long long number) {
    rest.clear();
    AppendNumberText(rest, number);
    rest += end;
    if (shown) {
      SetCursor(row, column + static_cast<int>(start.size()));
      WriteLine(rest);
      return;
    }
    SetCursor(row, column);
    WriteLine(start + rest);
    shown = true;
  }
  void Forget() { shown = false; }
};

// The search for position N walks the question database from its first record
// and shows " Searching w  " for w = 1 to N; each line covers the one before,
// so the last is all the screen keeps.
void ShowSearch(int position, NumberedLine& line) {
  SetColor(kYellow, kRed);
  line.Show(position);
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
int RedrawPick(PickTable& table, int position, std::size_t slot, NumberedLine& searchLine) {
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
  searchLine.Forget();  // the draws are shown over the search line
  table.inTable[draw] = 1;
  ++table.count;
  ShowSearch(draw, searchLine);
  return draw;
}

void PrepareGame(NewGame& game, const std::string& n, const std::string& siteKey) {
  ClearPanel();
  QuestionReading reading;
  game.questionTotal = QuestionTypeStats(n, siteKey, &reading);
  game.firstRecord = reading.firstRecord;
  if (reading.damageLength > 0) game.damage = DamagedQuestionsProblem(n, reading);
  PickableQuestions& questions = reading.pickable;
  ClearPanel();
  SetCursor(kHeadingRow, 33);
  SetColor(kBlinkingWhite, kRed);
  WriteLine("Processing DB Number " + n);
  SetColor(kYellow, kRed);

  // Without Database.Cfg nothing tells what the game should be: the database
  // keeps the game it has rather than lose it.
  if (FileExists(kDatabaseConfigName) == 0) {
    game.kind = NewGame::Kind::NoConfiguration;
    return;
  }
  // The old game files stay until the new ones replace them; the paths that
  // end without a new game remove them only once the game is put in place.
  if (FileExists(QuestionFileName(n, kKeyFileExtension)) == 0) {
    game.kind = NewGame::Kind::NoQuestions;
    game.removals.push_back(GameFileName(n, kKeyFileExtension));
    return;
  }

  game.config = ReadDatabaseConfig(n);
  game.configRead = true;
  const DatabaseConfig& config = game.config;
  const Selection selection = ChooseSelection(config, game.questionTotal);
  if (selection == Selection::Unusable) {
    game.kind = NewGame::Kind::Unusable;
    game.removals = {GameFileName(n, kKeyFileExtension), GameFileName(n, kDataFileExtension)};
    return;
  }
  if (selection == Selection::Straight) {
    CopyQuestionDatabase(game, n);
    return;
  }
  const double wanted = TextToNumber(config.questionsPerRound);

  SetCursor(7, 30);
  WriteLine("Randomly Picking Questions");
  SetCursor(kStatusRow, 30);
  WriteLine("Initializing New Game !!!!");
  const std::string countLine = "Database #" + n + " Contains " +
                                TrimLeadingBlanks(NumberToText(game.questionTotal)) + " Questions" +
                                std::string(20, ' ');
  SetCursor(8, 26);
  WriteLine(countLine.substr(0, kCountLineWidth));

  // The statistics kept the pickable records; the file is read again only
  // if it has changed since.
  const std::string questionFile = QuestionFileName(n, kKeyFileExtension);
  if (!questions.source || questions.source != IdentifyFile(questionFile)) {
    questions = ReadPickableQuestions(questionFile, kQuestionChannel, siteKey);
  }
  game.kind = NewGame::Kind::Random;
  const std::string gameKey = GameFileName(n, kKeyFileExtension);
  WorkingFile keyFile(gameKey);
  game.picked = static_cast<int>(WriteGameQuestions(n, questions, siteKey, PickQuestions(game.questionTotal, wanted),
                                                    game.questionTotal, config.questionsPerRound, keyFile)
                                     .size());
  keyFile.Finish();
  game.files.push_back(std::move(keyFile));
  CopyIntoGame(game, n, kDataFileExtension);
  Delay(5);
}

}  // namespace

Selection ChooseSelection(const DatabaseConfig& config, int questionTotal) {
  const std::string mode = TrimBlanks(config.selectionMode);
  if (mode == "ERROR") return Selection::Unusable;
  const double wanted = TextToNumber(config.questionsPerRound);
  if (wanted >= questionTotal || mode == "S") return Selection::Straight;
  // Picking ends only on a whole count of questions.
  return wanted >= 1 && wanted == std::floor(wanted) ? Selection::Random : Selection::Unusable;
}

NewGame PrepareNewGame(const std::string& dbNumber, const std::string& siteKey) {
  NewGame game;
  try {
    PrepareGame(game, TrimBlanks(dbNumber), siteKey);
  } catch (...) {
    for (int channel : {kLengthChannel, kQuestionChannel, kGameKeyChannel}) CloseFileQuietly(channel);
    throw;
  }
  return game;
}

void RemoveGameFiles(NewGame& game) {
  for (const std::string& name : game.removals) {
    if (FileExists(name) == 0) continue;
    KeepBeforeRemoving(name);
    DeleteFile(name);
    game.removed.push_back(name);
  }
  game.removals.clear();
}

void PutNewGameInPlace(NewGame& game) {
  RemoveGameFiles(game);
  if (game.files.empty()) {
    SyncFileDirectory();
  } else {
    PutInPlace(game.files);
  }
  game.files.clear();
}

NewGame BuildNewGame(const std::string& dbNumber, const std::string& siteKey) {
  NewGame game = PrepareNewGame(dbNumber, siteKey);
  PutNewGameInPlace(game);
  return game;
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

std::vector<int> WriteGameQuestions(const std::string& dbNumber, const PickableQuestions& questions,
                                    const std::string& siteKey, std::vector<int> picks, int questionTotal,
                                    const std::string& questionsPerRound, WorkingFile& game) {
  const std::string n = TrimBlanks(dbNumber);
  PickTable table = MakePickTable(picks, questionTotal);

  game.Open(kGameKeyChannel);
  // The chain starts from the site key, as it would for appends to a missing
  // GAME<n>.KEY, and goes on under each ciphertext written. The key, the
  // ciphertext and the screen's lines are buffers used for every pick.
  std::string key = siteKey;
  std::string ciphertext;
  // Both are written whole the first time: the picking's draws stand on row 9.
  NumberedLine searchLine{9, 32, " Searching ", "  "};
  NumberedLine writing{10, 20, "WRITING QUESTIONS TO FILE #" + n + "  NUMBER", " OF " + questionsPerRound};
  std::vector<int> written;
  written.reserve(picks.size());
  for (std::size_t slot = 0; slot < picks.size(); ++slot) {
    int position = picks[slot];
    ShowSearch(position, searchLine);
    std::optional<std::string_view> plaintext = PickableRecord(questions, position);
    table.failed = 0;
    while (position != 0) {
      if (plaintext) {
        EncipherRecordInto(key, *plaintext, ciphertext);
        if (CiphertextFitsFraming(ciphertext)) break;
      }
      position = RedrawPick(table, position, slot, searchLine);
      if (position != 0) plaintext = PickableRecord(questions, position);
    }
    if (position == 0) break;  // no position left whose record can stand here

    WriteKeyRecord(kGameKeyChannel, ciphertext);
    key.swap(ciphertext);
    written.push_back(position);
    writing.Show(static_cast<long long>(slot + 1));
  }
  SetColor(kYellow, kRed);
  return written;
}

}  // namespace mrak
