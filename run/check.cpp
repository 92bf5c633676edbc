#include "run/check.h"

#include <cstdio>
#include <cstdlib>

#include "config/database_config.h"
#include "config/settings.h"
#include "keyfiles/questions.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/report.h"
#include "platform/values.h"
#include "rounds/new_game.h"
#include "rounds/player_file.h"
#include "rounds/ranking.h"
#include "run/run.h"
#include "util/file_names.h"
#include "util/file_utils.h"

namespace mrak {

namespace {

constexpr int kPlayerChannel = 1;
const std::string kBulletinProgram = "M-Herald";

void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// The game files of the given extensions that the database has, as a list.
std::string GameFilesText(const std::string& n, const std::vector<std::string>& extensions) {
  std::vector<std::string> present;
  for (const std::string& extension : extensions) {
    const std::string name = GameFileName(n, extension);
    if (FileExists(name) == -1) present.push_back(name);
  }
  return ListedWithAnd(present);
}

// What a new game of the database would be tonight, as the night would build it.
std::string NewGameText(const std::string& n, const std::string& siteKey) {
  const std::string questionFile = QuestionFileName(n, kKeyFileExtension);
  if (FileExists(questionFile) == 0) {
    const std::string gameKey = GameFilesText(n, {kKeyFileExtension});
    return "no game (no " + questionFile + ")" + (gameKey.empty() ? "" : ", removing " + gameKey);
  }
  std::string line;
  const DatabaseConfig config = ReadDatabaseConfig(n, ConfigReading::LookOnly, &line);
  if (FileExists(kDatabaseConfigName) == 0) return "no new game without Database.Cfg (the game files stay)";
  const std::optional<FileIdentity> identity = IdentifyFile(questionFile);
  if (!identity || identity->size == 0) {
    const std::string gameKey = GameFilesText(n, {kKeyFileExtension});
    return "no game (" + questionFile + " is empty)" + (gameKey.empty() ? "" : ", removing " + gameKey);
  }
  const int total = TotalQuestions(CountQuestionTypes(n, siteKey));
  const std::string removed = GameFilesText(n, {kKeyFileExtension, kDataFileExtension});
  switch (ChooseSelection(config, total)) {
    case Selection::Straight:
      return "a game of all " + std::to_string(total) + " questions";
    case Selection::Random:
      return "a game of " + TrimLeadingBlanks(NumberToText(TextToNumber(config.questionsPerRound))) +
             " questions picked at random from " + std::to_string(total);
    case Selection::Unusable:
      if (config.status != "ERROR") {
        ReportProblem("db " + n + ": " + UnpickableProblem(line, config));
      }
      return "no game (its configuration cannot be used)" + (removed.empty() ? "" : ", removing " + removed);
  }
  return "";
}

// What tonight's run would do with database n.
std::string DatabaseText(const std::string& n, const std::string& siteKey) {
  CheckFirstQuestion(n, siteKey);
  std::string line;
  const DatabaseConfig config = ReadDatabaseConfig(n, ConfigReading::LookOnly, &line);
  if (config.status == "ERROR" && FileExists(kDatabaseConfigName) == -1) {
    ReportProblem("db " + n + ": " + JudgedLineProblem(line, config));
  }
  const std::string playerFile = GameFileName(n, kPlayerFileExtension);
  if (FileExists(playerFile) == 0) {
    if (config.status == "No DB" && GameFilesText(n, {kKeyFileExtension}).empty()) return "No DB";
    return "builds a first game: " + NewGameText(n, siteKey);
  }
  OpenFile(playerFile, FileMode::Input, kPlayerChannel);
  RoundHeader header;
  const bool whole = ReadRoundHeader(kPlayerChannel, header);
  CloseFile(kPlayerChannel);
  if (!whole) {
    ReportProblem(NoRoundHeaderProblem(n));
    return "leaves " + playerFile + " as it is (no round header)";
  }
  const double days = TextToNumber(header.fields[kFieldsPerRecord - 1]) - 1;
  const std::string daysText = TrimLeadingBlanks(NumberToText(days, Precision::Double));
  if (days != 0) return "counts the round down to " + daysText + " days";
  const std::vector<std::string> winner = FindRoundWinner(n);
  std::string cycle = config.daysPerCycle.empty() ? "30" : config.daysPerCycle;
  const std::string who = winner[0].empty() ? "no winner (nobody played)"
                                            : "winner \"" + winner[0] + "\" (" + winner[3] + ")";
  return "ends the round: " + who + ", a new round of " + cycle + " days, and " + NewGameText(n, siteKey);
}

}  // namespace

int CheckInstallation(const std::vector<std::string>& arguments) {
  StartReport();
  if (CommandLineText(arguments).empty()) {
    std::fputs("m-rak: --check needs the game's configuration file name too, as the night has it (m-rak --help)\n",
               stderr);
    return kExitUsage;
  }
  const DirectoryLock lock = LockFileDirectory(false);
  if (lock.outcome == DirectoryLock::HeldElsewhere) {
    std::fprintf(stderr, "m-rak: a maintenance run is working in this game directory%s; check again after it\n",
                 lock.holder != 0 ? (" (process " + std::to_string(lock.holder) + ")").c_str() : "");
    return kExitLocked;
  }
  std::string siteKey;
  try {
    siteKey = ReadSiteKey();
  } catch (const SettingsFailure& failure) {
    std::fprintf(stderr, "m-rak: %s\n", failure.what());
    UnlockFileDirectory();
    return kExitUsage;
  }
  const std::string warning = SettingsFileWarning();
  if (!warning.empty()) std::fprintf(stderr, "m-rak: %s\n", warning.c_str());

  int status = kExitComplete;
  try {
    if (FileExists(kDatabaseConfigName) == 0) {
      ReportProblem(kDatabaseConfigName + " is missing or not a readable file: no database would get a new game");
    }
    for (int i = 1; i <= kDatabaseCount; ++i) {
      const std::string n = std::to_string(i);
      Say("db " + n + ": " + DatabaseText(n, siteKey));
    }
    const std::string herald = FindProgram(kBulletinProgram);
    if (herald.empty()) {
      ReportProblem(kBulletinProgram + " was not found in the game directory or on PATH: the bulletins would not be made");
    } else {
      Say(kBulletinProgram + ": " + ShownPath(herald));
    }
    status = ReportedProblemCount() == 0 ? kExitComplete : kExitProblems;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "m-rak: %s\n", failure.what());
    status = kExitFileFailure;
  }
  UnlockFileDirectory();
  return status;
}

}  // namespace mrak
