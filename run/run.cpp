#include "run/run.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "config/database_config.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/report.h"
#include "platform/values.h"
#include "rounds/countdown.h"
#include "run/overview.h"
#include "config/settings.h"
#include "util/file_utils.h"

namespace mrak {
namespace {

const std::string kCommandLineMessage = "Invalid Command Line Parameters - Need .CFG file on Command Line";
const std::string kBulletinProgram = "M-Herald";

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

// The night itself, once the run holds the game directory.
int RunNight(const std::vector<std::string>& arguments, const std::string& directory) {
  StartReport();
  ReportLine("m-rak " + kVersionText + " in " + directory + ": " + CommandLineText(arguments));
  const auto endEarly = [](int status, const std::string& message) {
    ReportToUser("m-rak: " + message);
    ReportLine("night ended early: " + message);
    return status;
  };
  std::string siteKey;
  try {
    siteKey = ReadSiteKey();
  } catch (const SettingsFailure& failure) {
    return endEarly(kExitUsage, failure.what());
  }
  const std::string warning = SettingsFileWarning();
  if (!warning.empty()) ReportToUser("m-rak: " + warning);
  // A game directory the run cannot write is said to be so before anything is touched.
  if (::access(directory.c_str(), W_OK | X_OK) != 0) {
    return endEarly(kExitFileFailure, directory + ": " + std::strerror(errno) +
                                          " (the account that runs the maintenance must be able to write the "
                                          "game directory)");
  }

  std::string current;  // the database whose pass runs, for a night that ends early
  try {
    // Working files a killed run left are of no use: the files they were to
    // replace still hold their old content.
    CompleteStoppedRecycles();
    RemoveLeftoverWorkingFiles();
    if (FileExists(kDatabaseConfigName) == 0) {
      ReportProblem(kDatabaseConfigName +
                    " is missing or not a readable file: no database gets a new game tonight, every one keeps the "
                    "game files it has, and m-rak.err gains a line at every reading");
    }
    ShowTitle();
    SetColor(kYellow, kRed);
    for (int i = 1; i <= kDatabaseCount; ++i) {
      current = TrimLeadingBlanks(NumberToText(i));
      ShowConfigOverview(current);
      ProcessDatabase(current, siteKey);
    }
    current.clear();
    SetCursor(19, 32);
    WriteLine("Maintenance Complete!");
    Delay(5);
    SetColor(kGrey, kBlack);
    std::string herald;
    const int heraldStatus = RunCommand(kBulletinProgram, arguments, &herald);
    if (herald.empty()) {
      ReportProblem(kBulletinProgram + " was not found in the game directory or on PATH: the bulletins were not made");
    } else if (heraldStatus < 0) {
      ReportProblem(kBulletinProgram + " (" + herald + ") could not be started: the bulletins were not made");
    } else {
      ReportLine(kBulletinProgram + ": " + ShownPath(herald) + " ended with status " + std::to_string(heraldStatus));
    }
    ClearScreen();
    const int problems = ReportedProblemCount();
    ReportLine("night complete: " + Plural(kDatabaseCount, "database") + ", " + Plural(problems, "problem"));
    return problems == 0 ? kExitComplete : kExitProblems;
  } catch (const FileFailure& failure) {
    CloseAllFilesQuietly();  // the first failure is the one to report
    ReportToUser(std::string("m-rak: ") + failure.what());
    ReportLine("night ended early" + (current.empty() ? std::string() : " at db " + current) + ": " + failure.what() +
               "; every file keeps its old or its complete new content");
    return kExitFileFailure;
  }
}

}  // namespace

std::string GameDirectoryPath() {
  char* path = ::realpath(FileDirectory().c_str(), nullptr);
  if (path == nullptr) return FileDirectory();
  std::string text = path;
  std::free(path);
  return text;
}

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
    ReportToUser("m-rak: " + kCommandLineMessage + " (m-rak --help tells more)");
    return kExitUsage;
  }

  // One run at a time in a game directory: a second one touches nothing.
  const std::string directory = GameDirectoryPath();
  const DirectoryLock lock = LockFileDirectory(true);
  if (lock.outcome == DirectoryLock::HeldElsewhere) {
    ReportToUser("m-rak: another maintenance run is working in " + directory +
                 (lock.holder != 0 ? " (process " + std::to_string(lock.holder) + ")" : ""));
    return kExitLocked;
  }
  if (lock.outcome == DirectoryLock::Failed) {
    ReportToUser("m-rak: " + directory + ": " + std::strerror(lock.error));
    return kExitFileFailure;
  }
  KeepFileDirectoryListing(true);
  const int status = RunNight(arguments, directory);
  KeepFileDirectoryListing(false);
  UnlockFileDirectory();
  return status;
}

}  // namespace mrak
