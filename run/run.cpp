#include "run/run.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "config/database_config.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/failure.h"
#include "platform/channels.h"
#include "platform/game_directory.h"
#include "platform/system_calls.h"
#include "platform/process.h"
#include "platform/report.h"
#include "platform/values.h"
#include "rounds/countdown.h"
#include "run/overview.h"
#include "run/telling.h"
#include "config/settings.h"
#include "util/file_names.h"
#include "util/file_utils.h"
#include "util/text.h"

namespace mrak {
namespace {

const std::string kCommandLineMessage = "Invalid Command Line Parameters - Need .CFG file on Command Line";

// Code page 437 frame characters.
constexpr char kTopLeft = static_cast<char>(201);
constexpr char kHorizontal = static_cast<char>(205);
constexpr char kTopRight = static_cast<char>(187);
constexpr char kVertical = static_cast<char>(186);
constexpr char kBottomLeft = static_cast<char>(200);
constexpr char kBottomRight = static_cast<char>(188);

std::string Plural(int count, const std::string& word) {
  return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// Names that the night does not tell apart standing in the game directory
// in two spellings: the night uses the first in byte order, and says so.
void ReportSpellings() {
  std::vector<std::string> names = {kDatabaseConfigName, kSettingsFileName, kErrorLogName, kQuestionErrorLogName};
  for (int n = 1; n <= kDatabaseCount; ++n) {
    for (const std::string& extension : {kKeyFileExtension, kDataFileExtension}) {
      names.push_back(QuestionFileName(std::to_string(n), extension));
    }
    for (const std::string& extension :
         {kPlayerFileExtension, kKeyFileExtension, kDataFileExtension, kRecycleLogExtension}) {
      names.push_back(GameFileName(std::to_string(n), extension));
    }
  }
  for (const std::string& name : names) {
    std::vector<std::string> spellings = SpellingsOf(name);
    if (spellings.size() < 2) continue;
    for (std::string& spelling : spellings) spelling = Shown(spelling);
    ReportProblem(ListedWithAnd(spellings) + " stand in the game directory, names the night does not tell apart: it "
                  "uses " + spellings.front() + " (remove or rename the other" + (spellings.size() > 2 ? "s" : "") +
                  ")");
  }
}

// Files that could not keep their owner or group are told once, together,
// however the night ends.
void ReportUnkeptOwnership() {
  std::string unkept;
  for (const std::string& file : TakeUnkeptOwnership()) unkept += (unkept.empty() ? "" : "; ") + file;
  if (!unkept.empty()) ReportLine("owners kept only in part: " + unkept);
}

// The night's whole file of settings problems that do not stop it.
void ReportSettingsWarnings(const Settings& settings) {
  const std::string warning = SettingsFileWarning();
  if (!warning.empty()) ReportWarning(warning);
  for (const std::string& text : settings.warnings) ReportWarning(text);
}

}  // namespace

void RunPasses(const std::string& siteKey, Telling telling, const std::function<void(const std::string&)>& say,
               std::string& current) {
  // A round's end that a stopped night left half told is told first: its
  // note is a working file, which the clean-up of leftovers would remove.
  // Working files a killed run left are of no use otherwise: the files they
  // were to replace still hold their old content.
  const std::vector<std::string> waiting = CompleteStoppedRecycles();
  RemoveLeftoverWorkingFiles(waiting);
  ReportSpellings();
  if (FileExists(kDatabaseConfigName) == 0) ReportProblem(MissingConfigurationProblem(telling));
  ShowTitle();
  SetColor(kYellow, kRed);
  for (int i = 1; i <= kDatabaseCount; ++i) {
    current = TrimLeadingBlanks(NumberToText(i));
    const DatabaseConfig overview = ShowConfigOverview(current);
    const std::string note = GameFileName(current, kRecycleLogExtension) + kRecycleNoteSuffix;
    const bool lineWaits = std::find(waiting.begin(), waiting.end(), note) != waiting.end();
    const DatabasePass pass = ProcessDatabase(current, siteKey, overview, lineWaits);
    for (const PassProblem& problem : pass.problems) ReportProblem(ProblemText(problem, telling));
    say("db " + current + ": " + DatabaseText(current, pass, telling));
  }
  current.clear();
}

namespace {

// The night itself, once the run holds the game directory.
int RunNight(const std::vector<std::string>& arguments, const std::string& directory) {
  StartReport();
  ReportLine("m-rak " + kVersionText + " in " + directory + ": " + CommandLineText(arguments), Importance::News, true);
  const auto endEarly = [](int status, const std::string& message) {
    TellUser(message, Importance::Failure);
    ReportLine("night ended early: " + message, Importance::Failure, true);
    return status;
  };
  Settings settings;
  try {
    settings = ReadSettings();
  } catch (const SettingsFailure& failure) {
    return endEarly(kExitUsage, failure.what());
  } catch (const FileFailure& failure) {
    return endEarly(kExitFileFailure, failure.what());
  }
  ReportSettingsWarnings(settings);
  // A game directory the run cannot write is said to be so before anything is touched.
  if (sys::Access(directory, W_OK | X_OK) != 0) {
    return endEarly(kExitFileFailure, directory + ": " + std::strerror(errno) +
                                          " (the account that runs the maintenance must be able to write the "
                                          "game directory)");
  }

  std::string current;  // the database whose pass runs, for a night that ends early
  try {
    RunPasses(settings.siteKey, Telling::Night, [](const std::string& line) { ReportLine(line); }, current);
    SetCursor(19, 32);
    WriteLine("Maintenance Complete!");
    Delay(5);
    SetColor(kGrey, kBlack);
    const ChildOutcome herald = RunCommand(kBulletinProgram, arguments, settings.heraldTimeoutSeconds);
    if (herald.file.empty()) {
      ReportProblem(HeraldProblem(kBulletinProgram, herald.notFound, Telling::Night));
    } else if (herald.startError != 0) {
      std::string why = "(";
      why.append(ShownPath(herald.file)).append(") could not be started: ").append(std::strerror(herald.startError));
      if (herald.startError == ENOEXEC) why.append(" (a script needs a first line such as #!/bin/sh)");
      ReportProblem(HeraldProblem(kBulletinProgram, why, Telling::Night));
    } else if (herald.timedOut) {
      ReportProblem(kBulletinProgram + " (" + ShownPath(herald.file) + ") did not end within " +
                    Plural(settings.heraldTimeoutSeconds, "second") +
                    " (HeraldTimeout in m-rak.ini): it and the programs it started were ended");
    } else {
      ReportLine(kBulletinProgram + ": " + ShownPath(herald.file) + " ended with status " +
                 std::to_string(herald.status));
    }
    ClearScreen();
    ReportUnkeptOwnership();
    const int problems = ReportedProblemCount();
    ReportLine("night complete: " + Plural(kDatabaseCount, "database") + ", " + Plural(problems, "problem"),
               Importance::News, true);
    return problems == 0 ? kExitComplete : kExitProblems;
  } catch (const FileFailure& failure) {
    CloseAllFilesQuietly();  // the first failure is the one to report
    TellUser(failure.what(), Importance::Failure);
    ReportUnkeptOwnership();
    ReportLine("night ended early" + (current.empty() ? std::string() : " at db " + current) + ": " + failure.what() +
                   "; every file keeps its old or its complete new content",
               Importance::Failure, true);
    return kExitFileFailure;
  }
}

}  // namespace

std::string ShownPath(const std::string& path) {
  const std::string prefix = FileDirectory() + "/";
  return path.rfind(prefix, 0) == 0 ? GameDirectoryPath() + "/" + path.substr(prefix.size()) : path;
}

void DrawBox(int width, int height, int topRow, int leftColumn, int background) {
  if (background == 1) {
    SetColor(0, 0);
    ClearScreen();
  }
  if (background == 0) background = 1;
  const std::string edge(width, kHorizontal);
  const std::string middle = kVertical + std::string(width, ' ') + kVertical;

  SetCursor(topRow, leftColumn);
  SetColor(kYellow, background);
  WriteLine(kTopLeft + edge + kTopRight);
  for (int k = 1; k <= height; ++k) {
    SetCursor(topRow + k, leftColumn);
    SetColor(kYellow, background);
    WriteLine(middle);
  }
  SetCursor(topRow + height + 1, leftColumn);
  WriteLine(kBottomLeft + edge + kBottomRight);
}

void ShowTitle() {
  DrawBox(54, 18, 2, 15, kRed);
  SetCursor(3, 25);
  WriteLine("THE MINDRAKE");
  SetCursor(4, 34);
  WriteLine("Maintenance Program");
  SetCursor(5, 37);
  WriteLine("Version " + kVersionText);
}

int RunMaintenance(const std::vector<std::string>& arguments) {
  ClearScreen();
  if (CommandLineText(arguments).empty()) {
    WriteLine(kCommandLineMessage);
    TellUser(kCommandLineMessage + " (m-rak --help tells more)", Importance::Failure);
    return kExitUsage;
  }

  // One run at a time in a game directory: a second one touches nothing.
  const std::string directory = GameDirectoryPath();
  const DirectoryLock lock = LockFileDirectory(true);
  if (lock.outcome == DirectoryLock::HeldElsewhere) {
    TellUser("another maintenance run is working in " + directory +
                 (lock.holder != 0 ? " (process " + std::to_string(lock.holder) + ")" : ""),
             Importance::Failure);
    return kExitLocked;
  }
  if (lock.outcome == DirectoryLock::Failed) {
    TellUser(directory + ": " + std::strerror(lock.error), Importance::Failure);
    return kExitFileFailure;
  }
  KeepFileDirectoryListing(true);
  const int status = RunNight(arguments, directory);
  KeepFileDirectoryListing(false);
  UnlockFileDirectory();
  return status;
}

}  // namespace mrak
