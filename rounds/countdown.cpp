#include "rounds/countdown.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/report.h"
#include "platform/values.h"
#include "config/database_config.h"
#include "rounds/new_game.h"
#include "rounds/player_file.h"
#include "rounds/ranking.h"
#include "util/file_names.h"
#include "util/file_utils.h"
#include "util/logs.h"
#include "util/widgets.h"
#include "util/working_file.h"

namespace mrak {

namespace {

constexpr int kPlayerChannel = 1;
constexpr int kCopyChannel = 2;
constexpr int kRecycleLogChannel = 14;
constexpr int kErrorLogChannel = 20;
constexpr int kNoteChannel = 3;

const std::string kRecycleMessage = "*** Game Recycled By Maint. Program ***";

void ShowStatus(const std::string& text) {
  SetCursor(kStatusRow, kPanelLeftColumn);
  SetColor(kLightRed, kRed);
  WriteLine(text);
  SetColor(kYellow, kRed);
}

// A player file without a complete round header cannot be counted down or
// ranked; it stays as the game left it, and the night's log says so.
void ReportMissingHeader(const std::string& n) {
  const std::string playerFile = GameFileName(n, kPlayerFileExtension);
  ShowStatus("No round header in " + playerFile + " - file left as it is");
  Delay(1);
  AppendToLog(kErrorLogName, kErrorLogChannel,
              {{"** Maintenance found no round header in " + playerFile + " - file left as it is **"}});
  ReportProblem(NoRoundHeaderProblem(n));
}

// Writes the header with the lowered count and every later line of the player
// file (open on channel 1) into GAME<n>.US1, then puts that in place of
// GAME<n>.USR in one step.
void CountDown(const std::string& n, const RoundHeader& header, const std::string& daysText) {
  WorkingFile copy(GameFileName(n, kCountdownCopyExtension), GameFileName(n, kPlayerFileExtension));
  try {
    copy.Open(kCopyChannel);
    std::vector<std::string> fields(header.fields.begin(), header.fields.begin() + kFieldsPerRecord - 1);
    fields.push_back(daysText);
    WriteFields(kCopyChannel, fields);
    std::string spinner;
    while (!AtEnd(kPlayerChannel)) {
      ShowSpinner(spinner);
      PrintToFile(kCopyChannel, {{ReadLine(kPlayerChannel)}});
    }
    copy.Finish();
    CloseAllFiles();
    copy.PutInPlace();
    SyncFileDirectory();
  } catch (...) {
    CloseAllFilesQuietly();
    throw;
  }
}

// The note of a round's end that waits for its recycle line to reach the log.
std::string RecycleNoteName(const std::string& n) { return GameFileName(n, kRecycleLogExtension) + kRecycleNoteSuffix; }

// Writes the note "<inode of the new header> <date> <time>", flushed to disk;
// it is removed when the WorkingFile ends unless the night gets that far.
WorkingFile WriteRecycleNote(const std::string& n, const std::string& header, const LogStamp& began) {
  const std::optional<FileIdentity> identity = IdentifyFile(header);
  if (!identity) throw FileFailure(header, "File not found");
  WorkingFile note(RecycleNoteName(n));
  note.Open(kNoteChannel);
  PrintToFile(kNoteChannel, {{std::to_string(identity->inode) + " " + began.date + " " + began.time}});
  note.Finish();
  return note;
}

// The night report's words for a new game.
std::string NewGameReport(const NewGame& game, const std::string& n) {
  const std::string total = std::to_string(game.questionTotal);
  const std::string removed = game.removed.empty() ? "" : "; removed " + ListedWithAnd(game.removed);
  switch (game.kind) {
    case NewGame::Kind::Straight:
      return "all " + total + " questions";
    case NewGame::Kind::Random:
      return std::to_string(game.picked) + " questions picked at random from " + total;
    case NewGame::Kind::NoQuestions:
      return "none, no " + QuestionFileName(n, kKeyFileExtension) + removed;
    case NewGame::Kind::EmptyQuestions:
      return "none, " + QuestionFileName(n, kKeyFileExtension) + " is empty" + removed;
    case NewGame::Kind::QuestionsGone:
      return "none, " + QuestionFileName(n, kKeyFileExtension) + " vanished" + removed;
    case NewGame::Kind::Unusable:
      return "none, its configuration cannot be used" + removed;
    case NewGame::Kind::NoConfiguration:
      return "none without Database.Cfg; the game files stay";
  }
  return "";
}

// The problems a pass met that only the pass can tell whole: a line judged
// ERROR (with the game files the night removed because of it), a selection
// that cannot be picked, a question database that vanished, one whose first
// record does not read under the site key. Each is reported once a night.
void ReportPassProblems(const std::string& n, const std::string& siteKey, const NewGame* game) {
  // A wrong site key shows in every question database's first record; a new
  // game's statistics look at it, and a pass without one looks here.
  if (!game) CheckFirstQuestion(n, siteKey);
  const std::string removed = !game ? "its game files stay (no new game tonight)"
                              : game->removed.empty() ? "it had no game files to remove"
                                                      : "the night removed " + ListedWithAnd(game->removed);
  const std::string judged = TakeDatabaseProblem(n);
  if (!judged.empty()) {
    ReportProblem("db " + n + ": " + judged + "; " + removed);
  } else if (game && game->kind == NewGame::Kind::Unusable) {
    ReportProblem("db " + n + ": " + UnpickableProblem(game->configLine, game->config) + "; " + removed);
  }
  if (game && game->kind == NewGame::Kind::QuestionsGone) {
    ReportProblem("db " + n + ": " + QuestionFileName(n, kKeyFileExtension) +
                  " vanished while the new game was built: the database has no game (logged in Ques.Err)");
  }
}

}  // namespace

void ProcessDatabase(const std::string& dbNumber, const std::string& siteKey) {
  const std::string n = TrimBlanks(dbNumber);
  ClearHeading();

  const std::string playerFile = GameFileName(n, kPlayerFileExtension);
  std::string report;
  std::optional<NewGame> game;
  if (FileExists(playerFile) == 0) {
    game = BuildNewGame(n, siteKey);
    const bool nothing = (game->kind == NewGame::Kind::NoQuestions || game->kind == NewGame::Kind::EmptyQuestions) &&
                         game->removed.empty();
    report = nothing ? "No DB" : "first game: " + NewGameReport(*game, n);
  } else {
    OpenFile(playerFile, FileMode::Input, kPlayerChannel);
    RoundHeader header;
    if (!ReadRoundHeader(kPlayerChannel, header)) {
      CloseFile(kPlayerChannel);
      ReportMissingHeader(n);
      report = playerFile + " has no round header: left as it is";
    } else {
      // The day count is a double-precision number; a field that does not begin
      // with a number counts as 0, so only a header reading 1 ends the round.
      const double days = TextToNumber(header.fields[kFieldsPerRecord - 1]) - 1;
      const std::string daysText = TrimLeadingBlanks(NumberToText(days, Precision::Double));
      ShowStatus("Processing DB #" + n + "      Days Remaining in Round :" + daysText);
      Delay(1);

      if (days == 0) {
        RoundEnd end = RecycleGame(n, siteKey);  // the ranking closes channel 1 before it replaces the file
        const std::vector<std::string>& fields = end.header;
        const std::string winner = fields[0].empty() ? "no winner (nobody played)"
                                                     : "winner \"" + fields[0] + "\" (" + fields[3] + ")";
        report = "round ended; " + winner + "; new round of " + fields[kFieldsPerRecord - 1] +
                 " days; new game: " + NewGameReport(end.game, n);
        game = std::move(end.game);
      } else {
        CountDown(n, header, daysText);
        report = "counted down, " + daysText + " days left";
      }
    }
  }
  ClearHeading();
  ClearStatusLine();
  ReportPassProblems(n, siteKey, game ? &*game : nullptr);
  ReportLine("db " + n + ": " + report);
}

RoundEnd RecycleGame(const std::string& dbNumber, const std::string& siteKey) {
  const std::string n = TrimBlanks(dbNumber);
  const LogStamp began = StampNow();
  Ranking ranking = PrepareRanking(n);
  NewGame game = PrepareNewGame(n, siteKey);
  // The round's end takes effect in one step: the new game's files go in
  // place first, the new round's header last, so a night stopped in between
  // leaves the round as it was (the next night ends it again, from the same
  // players) and never a new round on the old game. Only a round's end that
  // took effect is logged: its line waits in a note until the header is in
  // place, and a night stopped before the line is in the log leaves the note
  // for the next one (CompleteStoppedRecycles). The note goes only once the
  // line is on the disk (AppendToLog flushes it, and the log's entry when it
  // creates the log), so a power cut never takes the line and the note both.
  WorkingFile note = WriteRecycleNote(n, ranking.header.name(), began);
  PutNewGameInPlace(game);
  ranking.header.PutInPlace();
  SyncFileDirectory();
  AppendToLog(GameFileName(n, kRecycleLogExtension), kRecycleLogChannel, {{kRecycleMessage, began}});
  note.Remove();
  return RoundEnd{std::move(ranking.fields), std::move(game)};
}

void CompleteStoppedRecycles() {
  bool completed = false;
  for (int number = 1; number <= kDatabaseCount; ++number) {
    const std::string n = std::to_string(number);
    const std::string noteName = RecycleNoteName(n);
    if (FileExists(noteName) == 0) continue;
    OpenFile(noteName, FileMode::Input, kNoteChannel);
    const std::string text = AtEnd(kNoteChannel) ? "" : ReadLine(kNoteChannel);
    CloseFile(kNoteChannel);
    unsigned long long inode = 0;
    char date[16] = "";
    char time[16] = "";
    const bool whole = std::sscanf(text.c_str(), "%llu %15s %15s", &inode, date, time) == 3;
    const std::optional<FileIdentity> playerFile = IdentifyFile(GameFileName(n, kPlayerFileExtension));
    if (whole && playerFile && playerFile->inode == inode) {
      const LogLine line{kRecycleMessage, LogStamp{date, time}};
      const std::string log = GameFileName(n, kRecycleLogExtension);
      // A power cut during the stopped night's append can have left the
      // log's new size with NULs where the line was: they go before the line
      // is looked for and appended.
      const long long removed = RemoveNulTail(log, kRecycleLogChannel);
      if (removed > 0) {
        ReportProblem(log + " ended in " + std::to_string(removed) +
                      " NUL bytes, left where a power cut kept its recycle line from the disk; they were removed "
                      "before the line was logged");
      }
      if (!LogEndsWith(log, kRecycleLogChannel, line)) AppendToLog(log, kRecycleLogChannel, {line});
    }
    // The note goes once the line is on the disk (AppendToLog flushes it).
    DeleteFile(noteName);
    completed = true;
  }
  if (completed) SyncFileDirectory();
}

}  // namespace mrak
