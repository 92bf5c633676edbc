#include "rounds/countdown.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "config/database_config.h"
#include "keyfiles/questions.h"
#include "platform/channels.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/failure.h"
#include "platform/game_directory.h"
#include "platform/report.h"
#include "platform/values.h"
#include "rounds/new_game.h"
#include "rounds/player_file.h"
#include "rounds/ranking.h"
#include "util/channel_numbers.h"
#include "util/file_names.h"
#include "util/file_utils.h"
#include "util/kept_set.h"
#include "util/logs.h"
#include "util/widgets.h"
#include "util/working_file.h"
#include "util/text.h"

namespace mrak {

namespace {

const std::string kRecycleMessage = "*** Game Recycled By Maint. Program ***";

// A player file read again this often at most when the game keeps writing it.
constexpr int kPlayerFileReadings = 3;

void ShowStatus(const std::string& text) {
  SetCursor(kStatusRow, kPanelLeftColumn);
  SetColor(kLightRed, kRed);
  WriteLine(text);
  SetColor(kYellow, kRed);
}

// A player file without a complete round header cannot be counted down or
// ranked; it stays as the game left it, and the night's log says so.
void ShowMissingHeader(const std::string& n) {
  const std::string playerFile = GameFileName(n, kPlayerFileExtension);
  ShowStatus("No round header in " + playerFile + " - file left as it is");
  Delay(1);
  AppendToLog(kErrorLogName, kErrorLogChannel,
              {{"** Maintenance found no round header in " + playerFile + " - file left as it is **"}});
}

// Why a player file could not be replaced: it was held open for writing
// through the night's whole wait, or it changed since it was read.
enum class Hold { None, HeldOpen, Changed };

// Waits, within the night's wait for player files, while another program
// holds the player file open for writing (the game writing a player's
// result), and adds the wait to `writer`; false when it still holds it.
bool WaitForNoWriter(const std::string& playerFile, WriterWait& writer) {
  const WriterWait wait = WaitForWriter(playerFile);
  if (!wait.held) return true;
  if (!writer.held) writer.allowed = wait.allowed;
  writer.held = true;
  writer.waited += wait.waited;
  if (wait.holder != 0) writer.holder = wait.holder;
  writer.stillHeld = wait.stillHeld;
  return !wait.stillHeld;
}

// Compares the player file with what was read of it, by its bytes as well as
// its identity, so that a rewrite within one tick of the clock shows too.
Hold ChangedSince(const std::string& playerFile, const FileIdentity& read, WriterWait& writer) {
  if (!WaitForNoWriter(playerFile, writer)) return Hold::HeldOpen;
  if (IdentifyFileContent(playerFile) != read) return Hold::Changed;
  return Hold::None;
}

// Writes the header with the lowered count and every later line of the player
// file (open on its channel) into GAME<n>.US1, and puts that in place of
// GAME<n>.USR in one step, provided the player file is still the one read;
// otherwise reads it again. Gives Hold::None when the copy is in place, else why not.
Hold CountDown(const std::string& n, RoundHeader header, const std::string& daysText, WriterWait& writer) {
  const std::string playerFile = GameFileName(n, kPlayerFileExtension);
  Hold why = Hold::None;
  for (int reading = 1; reading <= kPlayerFileReadings; ++reading) {
    WorkingFile copy(playerFile, GameFileName(n, kCountdownCopyExtension));
    try {
      // The first reading goes on from the header the pass has read; a later
      // one reads the file as the game has left it, once the game has let go
      // of it (a file it is writing may lack its header for the moment).
      if (reading > 1) {
        if (!WaitForNoWriter(playerFile, writer)) return Hold::HeldOpen;
        OpenFile(playerFile, FileMode::Input, kPlayerFileChannel);
        DigestReads(kPlayerFileChannel);
        SkipByteOrderMark(kPlayerFileChannel);
        if (!ReadRoundHeader(kPlayerFileChannel, header)) {
          CloseFile(kPlayerFileChannel);
          why = Hold::Changed;
          continue;
        }
      }
      copy.Open(kCountdownCopyChannel);
      std::vector<std::string> fields(header.fields.begin(), header.fields.begin() + kFieldsPerRecord - 1);
      fields.push_back(daysText);
      WriteFields(kCountdownCopyChannel, fields);
      std::string spinner;
      while (!AtEnd(kPlayerFileChannel)) {
        if (reading == 1) ShowSpinner(spinner);
        PrintToFile(kCountdownCopyChannel, {{ReadLine(kPlayerFileChannel)}});
      }
      const FileIdentity read = ReadFileIdentity(kPlayerFileChannel);
      copy.MakeReady();
      CloseFile(kPlayerFileChannel);
      why = ChangedSince(playerFile, read, writer);
      if (why == Hold::None) {
        copy.PutInPlace();
        return why;
      }
      if (why == Hold::HeldOpen) return why;
    } catch (...) {
      CloseFileQuietly(kPlayerFileChannel);
      throw;
    }
  }
  return why;
}

// The note of a round's end that waits for its recycle line to reach the log.
std::string RecycleNoteName(const std::string& n) { return GameFileName(n, kRecycleLogExtension) + kRecycleNoteSuffix; }

// Writes the note "<inode of the new header> <date> <time>", flushed to disk;
// it is removed when the ScratchFile ends unless the night gets that far.
ScratchFile WriteRecycleNote(const std::string& n, const std::string& header, const LogStamp& began) {
  const std::optional<FileIdentity> identity = IdentifyFile(header);
  if (!identity) throw FileFailure(header, "File not found");
  ScratchFile note(RecycleNoteName(n));
  note.Open(kRecycleNoteChannel);
  PrintToFile(kRecycleNoteChannel, {{std::to_string(identity->inode) + " " + began.date + " " + began.time}});
  note.Finish();
  return note;
}

// What a note tells: the moment its round's end began, and whether the
// round's end is known to have taken effect ("ended <date> <time>", a note
// kept for a log that could not take the line) or took effect only if the
// player file is the header the note names ("<inode> <date> <time>").
struct RoundEndNote {
  LogStamp stamp;
  bool tookEffect = false;
};

// The note's round's end where it took effect, or nothing.
std::optional<RoundEndNote> ReadRecycleNote(const std::string& text, const std::string& playerFile) {
  char date[16] = "";
  char time[16] = "";
  if (std::sscanf(text.c_str(), "ended %15s %15s", date, time) == 2) return RoundEndNote{{date, time}, true};
  unsigned long long inode = 0;
  const bool whole = std::sscanf(text.c_str(), "%llu %15s %15s", &inode, date, time) == 3;
  const std::optional<FileIdentity> identity = IdentifyFile(playerFile);
  if (!whole || !identity || identity->inode != inode) return std::nullopt;
  return RoundEndNote{{date, time}, false};
}

// Rewrites the note of a round's end that took effect as one that says so.
void MarkRoundEndTookEffect(const std::string& n, const LogStamp& stamp) {
  WorkingFile note(RecycleNoteName(n));
  note.Open(kRecycleNoteChannel);
  PrintToFile(kRecycleNoteChannel, {{"ended " + stamp.date + " " + stamp.time}});
  note.PutInPlace();
}

// The game file of the database that is a symbolic link, or something other
// than a plain file (a directory, a FIFO, a device), with what it is; an
// empty name when there is none. The night neither writes through a link
// nor silently replaces one, and what is not a plain file is the sysop's to
// put right.
std::pair<std::string, std::string> UnplainGameFile(const std::string& n) {
  for (const std::string& extension :
       {kPlayerFileExtension, kKeyFileExtension, kDataFileExtension, kRecycleLogExtension}) {
    const std::string name = GameFileName(n, extension);
    const FileEntry entry = FileEntryKind(name);
    if (entry.link) return {name, "a symbolic link"};
    if (entry.kind == EntryKind::Other) return {name, entry.what};
  }
  return {};
}

std::string UnplainProblem(const std::string& n, const std::string& file, const std::string& kind) {
  if (kind == "a symbolic link") {
    return "db " + n + ": " + file +
           " is a symbolic link, which the night neither writes through nor replaces: the database is left as it is "
           "tonight (make it a plain file of the game directory)";
  }
  return "db " + n + ": " + file + " is " + kind +
         ", not a regular file: the database is left as it is tonight (remove it, or put the game's file in its "
         "place)";
}

const std::string kUnloggedWait = "the line waits in its note, and the first night the log can take it logs it";

std::string StuckProblem(const std::string& n, const std::string& days) {
  const std::string playerFile = GameFileName(n, kPlayerFileExtension);
  return "db " + n + ": " + playerFile + "'s round header holds \"" + Shown(days) +
         "\" days remaining, fewer than 1, so its round can never end: the file is left as it is; to mend it, set "
         "the header's seventh field to the days the round has left (1 ends the round the next night)";
}

// A player file the game held open for writing through the night's whole wait.
std::string HeldOpenProblem(const std::string& n, const WriterWait& writer) {
  return "db " + n + ": " + GameFileName(n, kPlayerFileExtension) + " was held open for writing by the game" +
         HolderText(writer) + " until the night's wait for player files held open, " +
         std::to_string(static_cast<long long>(kWriterWaitSeconds)) +
         " s in all, ran out: it is left as the game left it";
}

PassProblem::Consequence GameConsequence(const NewGame* game) {
  if (!game) return PassProblem::Consequence::GameFilesStay;
  return game->removed.empty() ? PassProblem::Consequence::NoGameFilesToRemove
                               : PassProblem::Consequence::GameFilesRemoved;
}

// The problems a pass met that only the pass can tell whole: a line judged
// ERROR (with the game files the night removed because of it), a selection
// that cannot be picked, a question database that vanished, one whose first
// record does not read under the site key.
void AddPassProblems(DatabasePass& pass, const std::string& n, const std::string& siteKey,
                     const DatabaseConfig& overview) {
  const NewGame* game = pass.game ? &*pass.game : nullptr;
  // A wrong site key shows in every question database's first record; a new
  // game's statistics look at it, and a pass without one looks here.
  const SiteKeyVerdict firstRecord = game ? game->firstRecord : JudgeQuestionDatabaseKey(n, siteKey);
  if (!firstRecord.reads) pass.problems.push_back({UnreadableFirstRecordProblem(n, firstRecord.reason)});
  if (game && !game->damage.empty()) pass.problems.push_back({game->damage});

  const DatabaseConfig& config = game && game->configRead ? game->config : overview;
  const PassProblem::Consequence consequence = GameConsequence(game);
  const std::vector<std::string> removed = game ? game->removed : std::vector<std::string>();
  if (!config.problem.empty()) {
    pass.problems.push_back({"db " + n + ": " + config.problem, consequence, removed});
  } else if (game && game->kind == NewGame::Kind::Unusable && !pass.NoDatabase()) {
    // The line's real fault: a value it lacks, or questions per round that
    // can never be picked.
    const bool lacks = config.selectionMode == "ERROR" || config.questionsPerRound == "ERROR";
    const std::string why = lacks ? LineFault(config) + ": the database gets no game" : UnpickableProblem(config);
    pass.problems.push_back({"db " + n + ": " + why, consequence, removed});
  }
  if (game && game->kind == NewGame::Kind::QuestionsGone) {
    pass.problems.push_back({"db " + n + ": " + QuestionFileName(n, kKeyFileExtension) +
                             " vanished while the new game was built: the database has no game (logged in Ques.Err)"});
  }
}

// The pass's work on a database that has a player file, open on its channel.
void ProcessRound(DatabasePass& pass, const std::string& n, const std::string& siteKey, bool lineWaits) {
  const std::string playerFile = GameFileName(n, kPlayerFileExtension);
  RoundHeader header;
  if (!ReadRoundHeader(kPlayerFileChannel, header)) {
    CloseFile(kPlayerFileChannel);
    ShowMissingHeader(n);
    pass.round = DatabasePass::Round::NoHeader;
    pass.problems.push_back({NoRoundHeaderProblem(n)});
    return;
  }
  // The day count is a double-precision number; a field that does not begin
  // with a number counts as 0, so only a header reading 1 ends the round. One
  // that already counts fewer than 1 day could never end: it is left for the
  // sysop to mend rather than counted further down.
  const std::string& count = header.fields[kFieldsPerRecord - 1];
  const double remaining = TextToNumber(count);
  if (!(remaining >= 1)) {
    CloseFile(kPlayerFileChannel);
    ShowStatus("Processing DB #" + n + "      Days Remaining in Round :" + count);
    Delay(1);
    pass.round = DatabasePass::Round::Stuck;
    pass.days = count;
    pass.problems.push_back({StuckProblem(n, count)});
    return;
  }
  const double days = remaining - 1;
  const std::string daysText = TrimLeadingBlanks(NumberToText(days, Precision::Double));
  ShowStatus("Processing DB #" + n + "      Days Remaining in Round :" + daysText);
  Delay(1);

  if (days != 0) {
    const Hold why = CountDown(n, header, daysText, pass.writer);
    pass.days = daysText;
    if (why == Hold::None) {
      pass.round = DatabasePass::Round::CountedDown;
    } else if (why == Hold::HeldOpen) {
      pass.round = DatabasePass::Round::HeldOpen;
      pass.problems.push_back({HeldOpenProblem(n, pass.writer) + ", and its round was not counted down tonight"});
    } else {
      pass.round = DatabasePass::Round::Busy;
      pass.problems.push_back({"db " + n + ": " + playerFile + " " +
                               "kept changing while the night worked on it: it is left as the game left it, and its "
                               "round was not counted down tonight"});
    }
    return;
  }
  CloseFile(kPlayerFileChannel);  // the ranking reads the player file afresh
  RoundEnd end = RecycleGame(n, siteKey, lineWaits);
  pass.writer = end.writer;
  const std::string log = GameFileName(n, kRecycleLogExtension);
  if (!end.logRefuses.empty()) {
    pass.round = DatabasePass::Round::LogRefuses;
    pass.days = daysText;
    pass.problems.push_back({"db " + n + ": " + log + " cannot take the recycle line of the round's end: " +
                             end.logRefuses + "; the round stays at its last day, and ends the first night the log "
                             "can take the line"});
    return;
  }
  if (!end.tookEffect) {
    const std::string placed =
        end.placed.empty() ? "" : " (the new game's " + ListedWithAnd(end.placed) + " were in place already)";
    if (end.writer.stillHeld) {
      pass.round = DatabasePass::Round::HeldOpen;
      pass.problems.push_back({HeldOpenProblem(n, pass.writer) + ", and its round ends the next night" + placed});
    } else {
      pass.round = DatabasePass::Round::Busy;
      pass.problems.push_back({"db " + n + ": " + playerFile +
                               " kept changing while the night ranked its players: it is left as the game left "
                               "it, and its round ends the next night" + placed});
    }
    return;
  }
  pass.round = DatabasePass::Round::Ended;
  pass.header = std::move(end.header);
  pass.days = pass.header.back();
  pass.game = std::move(end.game);
  if (!end.unlogged.empty()) {
    pass.problems.push_back({"db " + n + ": " + log + " did not take the recycle line of the round that ended (" +
                             end.unlogged + "): " + kUnloggedWait});
  }
  if (end.daysDefaulted) {
    pass.problems.push_back({"db " + n + ": " + DaysDefaultedProblem(end.config, kDefaultDaysPerCycle)});
  }
}

}  // namespace

std::string HolderText(const WriterWait& writer) {
  return writer.holder != 0 ? " (process " + std::to_string(writer.holder) + ")" : "";
}

bool DatabasePass::NoDatabase() const {
  if (round != Round::NoPlayerFile || !game || !game->removed.empty()) return false;
  switch (game->kind) {
    case NewGame::Kind::NoQuestions:
    case NewGame::Kind::EmptyQuestions:
      return true;
    case NewGame::Kind::Unusable:
      return game->configRead && game->config.status == "No DB";
    default:
      return false;
  }
}

DatabasePass ProcessDatabase(const std::string& dbNumber, const std::string& siteKey, const DatabaseConfig& overview,
                             bool lineWaits) {
  const std::string n = TrimBlanks(dbNumber);
  ClearHeading();

  DatabasePass pass;
  const std::string playerFile = GameFileName(n, kPlayerFileExtension);
  std::tie(pass.leftFile, pass.leftKind) = UnplainGameFile(n);
  if (!pass.leftFile.empty()) {
    pass.round = DatabasePass::Round::NotPlain;
    pass.problems.push_back({UnplainProblem(n, pass.leftFile, pass.leftKind)});
  } else if (FileExists(playerFile) == 0) {
    pass.game = BuildNewGame(n, siteKey);
  } else {
    OpenFile(playerFile, FileMode::Input, kPlayerFileChannel);
    DigestReads(kPlayerFileChannel);
    try {
      SkipByteOrderMark(kPlayerFileChannel);
      ProcessRound(pass, n, siteKey, lineWaits);
    } catch (...) {
      CloseFileQuietly(kPlayerFileChannel);
      throw;
    }
  }
  ClearHeading();
  ClearStatusLine();
  if (pass.round != DatabasePass::Round::NotPlain) AddPassProblems(pass, n, siteKey, overview);
  return pass;
}

RoundEnd RecycleGame(const std::string& dbNumber, const std::string& siteKey, bool lineWaits) {
  const std::string n = TrimBlanks(dbNumber);
  const std::string playerFile = GameFileName(n, kPlayerFileExtension);
  const LogStamp began = StampNow();
  const std::string log = GameFileName(n, kRecycleLogExtension);
  const LogLine line{kRecycleMessage, began};
  // The round ends only where its line can be logged: otherwise it stays at
  // its last day, and a night after the log is mended ends it.
  RoundEnd refused;
  if (lineWaits) {
    refused.logRefuses = "the line of an earlier round's end still waits to be logged";
  } else {
    refused.logRefuses = WhyNoRoomToAppend(log, static_cast<long long>(LogLineText(line).size()) + 2);
  }
  if (!refused.logRefuses.empty()) return refused;
  std::optional<Ranking> ranking(PrepareRanking(n));
  NewGame game = PrepareNewGame(n, siteKey);
  // A player's result the game wrote while the night worked is ranked too:
  // the players are ranked again from the file as it is now (the header
  // built before goes first, since the new one takes its name), a few times
  // at most in all.
  int readings = 1;
  WriterWait writer;
  const auto rankedAsItIs = [&] {
    for (Hold hold; (hold = ChangedSince(playerFile, ranking->source, writer)) != Hold::None;) {
      ranking.reset();
      if (hold == Hold::HeldOpen || readings++ == kPlayerFileReadings) return false;
      ranking.emplace(PrepareRanking(n));
    }
    return true;
  };
  if (!rankedAsItIs()) {
    RoundEnd stopped;
    stopped.writer = writer;
    return stopped;
  }
  // The round's end takes effect in one step: the new game's files go in
  // place first, the new round's header last, so a night stopped in between
  // leaves the round as it was (the next night ends it again, from the same
  // players) and never a new round on the old game. Only a round's end that
  // took effect is logged: its line waits in a note until the header is in
  // place, and a night stopped before the line is in the log leaves the note
  // for the next one (CompleteStoppedRecycles). The note goes only once the
  // line is on the disk (AppendToLog flushes it, and the log's entry when it
  // creates the log), so a power cut never takes the line and the note both.
  // The note and the game's files are on the disk before the last look at
  // the player file, and the header is renamed right after it, so a result
  // the game writes meanwhile has no longer to slip in than at a countdown.
  std::optional<ScratchFile> note(WriteRecycleNote(n, ranking->header.name(), began));
  RemoveGameFiles(game);
  std::vector<WorkingFile> files = std::move(game.files);
  game.files.clear();
  std::vector<std::string> placed;
  for (const WorkingFile& file : files) placed.push_back(file.target());
  PutInPlace(files);
  ranking->header.MakeReady();
  while (ChangedSince(playerFile, ranking->source, writer) != Hold::None) {
    note.reset();
    if (!rankedAsItIs()) {
      RoundEnd busy;
      busy.placed = std::move(placed);
      busy.writer = writer;
      return busy;
    }
    note.emplace(WriteRecycleNote(n, ranking->header.name(), began));
    ranking->header.MakeReady();
  }
  ranking->header.PutInPlace();
  RoundEnd end{true, "", "", {}, std::move(ranking->fields), std::move(game), ranking->daysDefaulted,
               std::move(ranking->config), writer};
  // A log that fails to take the line now (a full disk) keeps the note, for
  // the next night to log it; the other databases go on.
  try {
    AppendToLog(log, kRecycleLogChannel, {line});
  } catch (const FileFailure& failure) {
    CloseFileQuietly(kRecycleLogChannel);
    note->Keep();
    end.unlogged = failure.reason();
    try {
      MarkRoundEndTookEffect(n, began);
    } catch (const FileFailure&) {
      // The note as written still names the new header, which the next night finds.
    }
    return end;
  }
  note->Remove();
  return end;
}

std::vector<std::string> CompleteStoppedRecycles() {
  bool completed = false;
  std::vector<std::string> kept;
  for (int number = 1; number <= kDatabaseCount; ++number) {
    const std::string n = std::to_string(number);
    const std::string noteName = RecycleNoteName(n);
    if (FileExists(noteName) == 0) continue;
    OpenFile(noteName, FileMode::Input, kRecycleNoteChannel);
    const std::string text = AtEnd(kRecycleNoteChannel) ? "" : ReadLine(kRecycleNoteChannel);
    CloseFile(kRecycleNoteChannel);
    const std::optional<RoundEndNote> note = ReadRecycleNote(text, GameFileName(n, kPlayerFileExtension));
    if (note) {
      const LogLine line{kRecycleMessage, note->stamp};
      const std::string log = GameFileName(n, kRecycleLogExtension);
      std::string why = WhyNoRoomToAppend(log, static_cast<long long>(LogLineText(line).size()) + 2);
      if (why.empty()) {
        try {
          // A power cut during the stopped night's append can have left the
          // log's new size with NULs where the line was: they go before the
          // line is looked for and appended.
          const long long removed = RemoveNulTail(log, kRecycleLogChannel);
          if (removed > 0) {
            ReportProblem(log + " ended in " + std::to_string(removed) +
                          " NUL bytes, left where a power cut kept its recycle line from the disk; they were "
                          "removed before the line was logged");
          }
          if (!LogEndsWith(log, kRecycleLogChannel, line)) AppendToLog(log, kRecycleLogChannel, {line});
        } catch (const FileFailure& failure) {
          CloseFileQuietly(kRecycleLogChannel);
          why = failure.reason();
        }
      }
      if (!why.empty()) {
        // The round's end took effect: the note now says so, since the
        // player file it names changes with the next countdown.
        if (!note->tookEffect) MarkRoundEndTookEffect(n, note->stamp);
        ReportProblem("db " + n + ": " + log + " did not take the recycle line of the round that ended " +
                      note->stamp.date + " " + note->stamp.time + " (" + why + "): " + kUnloggedWait);
        kept.push_back(noteName);
        continue;
      }
    }
    // The note goes once the line is on the disk (AppendToLog flushes it);
    // an undo of the night puts it back with the log as it was.
    KeepBeforeRemoving(noteName);
    DeleteFile(noteName);
    completed = true;
  }
  if (completed) SyncFileDirectory();
  return kept;
}

}  // namespace mrak
