#include "run/telling.h"

#include <cstdio>
#include <vector>

#include "platform/cp437.h"
#include "platform/values.h"
#include "util/file_names.h"
#include "util/text.h"

namespace mrak {

namespace {

// Each of the night's words with --check's beside it.
struct Words {
  const char* night;
  const char* check;
  // Lets a pair be used like a function: kRemoved(telling) gives the words for that telling.
  const char* operator()(Telling telling) const { return telling == Telling::Night ? night : check; }
};

const Words kRemoved{"; removed ", ", removing "};

// An empty list adds nothing. With GAME4.KEY alone in it, the night adds "; removed GAME4.KEY" and
// --check ", removing GAME4.KEY".
std::string Removed(const NewGame& game, Telling telling) {
  return game.removed.empty() ? "" : kRemoved(telling) + ListedWithAnd(game.removed);
}

// What the new game came to: "5 questions picked at random from 25" (the
// night) or "a game of 5 questions picked at random from 25" (--check).
std::string GameText(const std::string& n, const NewGame& game, Telling telling) {
  const bool night = telling == Telling::Night;
  const std::string total = std::to_string(game.questionTotal);
  const std::string questions = QuestionFileName(n, kKeyFileExtension);
  const std::string none = night ? "none, " : "no game (";
  const std::string closing = night ? "" : ")";
  switch (game.kind) {
    case NewGame::Kind::Straight:
      return (night ? "all " : "a game of all ") + Counted(total, "question");
    case NewGame::Kind::Random:
      return (night ? "" : "a game of ") + Counted(game.picked, "question") + " picked at random from " + total;
    case NewGame::Kind::NoQuestions:
      return none + "no " + questions + closing + Removed(game, telling);
    case NewGame::Kind::EmptyQuestions:
      return none + questions + " is empty" + closing + Removed(game, telling);
    case NewGame::Kind::QuestionsGone:
      return none + questions + " vanished" + closing + Removed(game, telling);
    case NewGame::Kind::Unusable:
      return none + "its configuration cannot be used" + closing + Removed(game, telling);
    case NewGame::Kind::NoConfiguration:
      return night ? "none without Database.Cfg; the game files stay"
                   : "no new game without Database.Cfg (the game files stay)";
  }
  return "";
}

// The players' fields are the game's texts, shown as their glyphs.
std::string Winner(const std::vector<std::string>& header) {
  // Needs at least one field, and four when the first is not empty. header[3] is field 4, the
  // number the ranking goes by; six empty fields stand for a round nobody played.
  return header[0].empty() ? "no winner (nobody played)"
                           : "winner \"" + Shown(header[0]) + "\" (" + Shown(header[3]) + ")";
}

}  // namespace

std::string DatabaseText(const std::string& n, const DatabasePass& pass, Telling telling) {
  const bool night = telling == Telling::Night;
  const std::string playerFile = GameFileName(n, kPlayerFileExtension);
  if (pass.NoDatabase()) return "No DB";
  switch (pass.round) {
    case DatabasePass::Round::NoPlayerFile:
      return (night ? "first game: " : "builds a first game: ") + GameText(n, *pass.game, telling);
    case DatabasePass::Round::CountedDown:
      return night ? "counted down, " + Counted(pass.days, "day") + " left"
                   : "counts the round down to " + Counted(pass.days, "day");
    case DatabasePass::Round::Ended:
      return night ? "round ended; " + Winner(pass.header) + "; new round of " + Counted(pass.days, "day") +
                         "; new game: " + GameText(n, *pass.game, telling)
                   : "ends the round: " + Winner(pass.header) + ", a new round of " + Counted(pass.days, "day") +
                         ", and " + GameText(n, *pass.game, telling);
    case DatabasePass::Round::NoHeader:
      return night ? playerFile + " has no round header: left as it is"
                   : "leaves " + playerFile + " as it is (no round header)";
    case DatabasePass::Round::Stuck:
      return night ? playerFile + "'s round can never end (its header holds " + Shown(pass.days) +
                         " days): left as it is"
                   : "leaves " + playerFile + " as it is (its round header holds " + Shown(pass.days) +
                         " days, so its round can never end)";
    case DatabasePass::Round::NotPlain:
      return night ? pass.leftFile + " is " + pass.leftKind + ": the database is left as it is"
                   : "leaves the database as it is (" + pass.leftFile + " is " + pass.leftKind + ")";
    case DatabasePass::Round::LogRefuses:
      return night ? "round not ended: " + GameFileName(n, kRecycleLogExtension) +
                         " cannot take its recycle line; left at its last day"
                   : "leaves the round at its last day (" + GameFileName(n, kRecycleLogExtension) +
                         " cannot take its recycle line)";
    case DatabasePass::Round::HeldOpen:
      return night ? playerFile + " was held open for writing by the game: left as the game left it"
                   : "leaves " + playerFile + " as the game left it (it is held open for writing)";
    case DatabasePass::Round::Busy:
      return night ? playerFile + " changed while the night worked on it: left as the game left it"
                   : "leaves " + playerFile + " as the game left it (it changed while the night worked on it)";
  }
  return "";
}

std::string WriterWaitText(const std::string& n, const DatabasePass& pass, Telling telling) {
  const WriterWait& writer = pass.writer;
  if (!writer.held || writer.stillHeld) return "";
  const std::string playerFile = GameFileName(n, kPlayerFileExtension);
  const auto seconds = [](double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", s);
    std::string shown = text;
    if (shown.size() > 2 && shown.compare(shown.size() - 2, 2, ".0") == 0) shown.resize(shown.size() - 2);
    return shown;
  };
  if (telling == Telling::Check) {
    return playerFile + " is held open for writing by the game" + HolderText(writer) +
           ": the night will wait up to " + seconds(writer.allowed) + " s for it";
  }
  return playerFile + " was held open for writing by the game" + HolderText(writer) + ": the night waited " +
         seconds(writer.waited) + " s for it, of the " + seconds(kWriterWaitSeconds) +
         " s it waits in all for player files held open";
}

// The problem's own text comes first and unchanged; the consequence for the game files is joined
// on with a semicolon.
std::string ProblemText(const PassProblem& problem, Telling telling) {
  const bool night = telling == Telling::Night;
  switch (problem.consequence) {
    case PassProblem::Consequence::None:
      return problem.text;
    case PassProblem::Consequence::GameFilesRemoved:
      return problem.text + (night ? "; the night removed " : "; the night would remove ") +
             ListedWithAnd(problem.removed);
    // Kept apart from the case above, where an empty list would leave the sentence without an end.
    case PassProblem::Consequence::NoGameFilesToRemove:
      return problem.text + (night ? "; it had no game files to remove" : "; it has no game files to remove");
    case PassProblem::Consequence::GameFilesStay:
      return problem.text + "; its game files stay (no new game tonight)";
  }
  return problem.text;
}

// Both tellings open with the file's name. The night's also says that the game files are kept and
// that the error log grows, which --check leaves out.
std::string MissingConfigurationProblem(Telling telling) {
  return kDatabaseConfigName + (telling == Telling::Night
                                    ? " is missing or not a readable file: no database gets a new game tonight, "
                                      "every one keeps the game files it has, and m-rak.err gains a line at every "
                                      "reading"
                                    : " is missing or not a readable file: no database would get a new game");
}

std::string HeraldStartProblem(const std::string& program, const std::string& shownFile, const std::string& reason,
                               Telling telling) {
  return HeraldProblem(program, "(" + shownFile + ") could not be started: " + reason, telling);
}

// why must read on from the program's name, as only a blank is put between them, and must not end
// in a full stop, as a colon follows it.
std::string HeraldProblem(const std::string& program, const std::string& why, Telling telling) {
  return program + " " + why +
         (telling == Telling::Night ? ": the bulletins were not made" : ": the bulletins would not be made");
}

}  // namespace mrak
