#include "run/run.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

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
#include "util/kept_set.h"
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

// Names that the night does not tell apart standing in the game directory
// in two spellings: the night uses the first in byte order, and says so.
void ReportSpellings() {
  // Four fixed names, then six for each database: two question files and four game files. With ten
  // databases that makes 64 names to look up.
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
    // Converted for display after the lookup, which needs the plain name. The order is unchanged,
    // so front() is still the spelling the night uses.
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

// The example game directory installed with the program, under the prefix
// its bin/ lies in, or "" when there is none.
std::string InstalledExampleDirectory() {
  const std::string program = ProgramFile();
  const std::size_t bin = program.rfind("/bin/");
  if (bin == std::string::npos) return "";
  return sys::CanonicalPath(program.substr(0, bin) + "/share/doc/m-rak/examples/game");
}

}  // namespace

std::string NotAGameDirectory(const std::string& directory) {
  // Only the names are looked at: no file is opened, and whatever stands at
  // a name (a FIFO, a link) is told later by what reads it.
  const auto present = [](const std::string& name) { return FileEntryKind(name).kind != EntryKind::Missing; };
  if (present(kSettingsFileName) || present(kDatabaseConfigName)) return "";
  for (int n = 1; n <= kDatabaseCount; ++n) {
    if (present(GameFileName(n, kPlayerFileExtension))) return "";
  }
  return "m-rak runs in the game directory, and " + directory + ", where it was started, holds no " +
         kSettingsFileName + ", " + kDatabaseConfigName + " or GAME<n>." + kPlayerFileExtension +
         ": change into the game directory first; nothing was touched";
}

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
    const std::string writer = WriterWaitText(current, pass, telling);
    if (!writer.empty()) say("db " + current + ": " + writer);
    for (const PassProblem& problem : pass.problems) ReportProblem(ProblemText(problem, telling));
    say("db " + current + ": " + DatabaseText(current, pass, telling));
  }
  current.clear();
}

namespace {

// The night itself, once the run holds the game directory.
int RunNight(const std::vector<std::string>& arguments, const std::string& directory, const AccountTaken& account) {
  StartReport();
  ReportLine("m-rak " + kVersionText + " in " + directory + ": " + CommandLineText(arguments), Importance::News, true);
  if (!account.text.empty()) ReportLine(account.text);
  const auto endEarly = [](int status, const std::string& message) {
    ReportEarlyEnd(message, "night ended early: " + message);
    return status;
  };
  // The package's example is the package's: a night in it would change the
  // files that the package manager checks and removes.
  const std::string example = InstalledExampleDirectory();
  if (!example.empty() && example == directory) {
    return endEarly(kExitUsage, directory + " is the installed example game directory, whose files belong to the "
                                            "package: copy it first (cp -r " + directory + " /srv/game) and run the "
                                            "night in the copy; nothing was touched");
  }
  const std::string elsewhere = NotAGameDirectory(directory);
  if (!elsewhere.empty()) return endEarly(kExitUsage, elsewhere);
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

  // What the night changes is kept before it is changed, so that m-rak
  // --undo can take the night back; the previous night's set goes in the same step.
  std::optional<KeptSet> previous;
  try {
    previous = StartKeptSet();
  } catch (const FileFailure& failure) {
    return endEarly(kExitFileFailure, std::string(failure.what()) + " (the night keeps what it changes in " +
                                          kKeptSetFolder + " before it changes anything)");
  }
  if (previous) {
    ReportLine("the last night ran " + previous->date + " " + previous->time);
    if (previous->date == DateTimeText().substr(0, previous->date.size())) {
      ReportWarning("a night already ran today, at " + previous->time + ": every round was counted down again "
                    "tonight; m-rak --undo takes this night back");
    }
  }

  std::string current;  // the database whose pass runs, for a night that ends early
  StartWriterWaits(true);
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
      // What stands in the way, as --check says it; else the system's reason.
      std::string reason = StartProblem(herald.file);
      if (reason.empty()) reason = std::strerror(herald.startError);
      ReportProblem(HeraldStartProblem(kBulletinProgram, ShownPath(herald.file), reason, Telling::Night));
    } else if (herald.timedOut) {
      ReportProblem(kBulletinProgram + " (" + ShownPath(herald.file) + ") did not end within " +
                    Counted(settings.heraldTimeoutSeconds, "second") +
                    " (HeraldTimeout in m-rak.ini): it and the programs it started were ended");
    } else if (herald.endedBy != 0) {
      ReportProblem(kBulletinProgram + " (" + ShownPath(herald.file) +
                    ") was ended, with every program it started, when the night was told to end (" +
                    SignalName(herald.endedBy) + "): its bulletins may not all have been made");
    } else if (herald.signal != 0) {
      ReportProblem(kBulletinProgram + " (" + ShownPath(herald.file) + ") was ended by signal " +
                    std::to_string(herald.signal) + " (" + SignalName(herald.signal) +
                    "): its bulletins may not all have been made");
    } else {
      ReportLine(kBulletinProgram + ": " + ShownPath(herald.file) + " ended with status " +
                 std::to_string(herald.status) +
                 (herald.leftRunning > 0 ? "; the " + Counted(herald.leftRunning, "program") +
                                               (herald.leftRunning == 1 ? " it left running was ended"
                                                                        : " it left running were ended")
                                         : ""));
    }
    ClearScreen();
    ReportUnkeptOwnership();
    const int problems = ReportedProblemCount();
    ReportLine("night complete: " + Counted(kDatabaseCount, "database") + ", " + Counted(problems, "problem"),
               Importance::News, true);
    return problems == 0 ? kExitComplete : kExitProblems;
  } catch (const FileFailure& failure) {
    CloseAllFilesQuietly();  // the first failure is the one to report
    ReportUnkeptOwnership();
    ReportEarlyEnd(failure.what(), "night ended early" + (current.empty() ? std::string() : " at db " + current) +
                                       ": " + failure.what() + "; every file keeps its old or its complete new content");
    return kExitFileFailure;
  }
}

}  // namespace

// The match must be at the very start, and the slash in the prefix keeps a directory whose name
// merely begins alike from matching. With "." as the file directory and "/games/m" as the game
// directory, "./GAME4.USR" becomes "/games/m/GAME4.USR".
std::string ShownPath(const std::string& path) {
  const std::string prefix = FileDirectory() + "/";
  return path.rfind(prefix, 0) == 0 ? GameDirectoryPath() + "/" + path.substr(prefix.size()) : path;
}

// The frame adds one row and one column on every side. The title's 54 x 18 box at (2, 15) covers
// rows 2 to 21 and columns 15 to 70.
void DrawBox(int width, int height, int topRow, int leftColumn, int background) {
  if (background == 1) {
    SetColor(0, 0);
    ClearScreen();
  }
  // Must follow the test above: 0 and 1 both draw on colour 1, but 0 leaves the rest of the screen
  // standing.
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

// The texts set no colour of their own and take the one DrawBox set last. They are written after
// the box, whose blank rows would wipe them out.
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

  // Root's night works as the game directory's owner from before its first
  // file on, and so does the bulletin program it starts.
  const AccountTaken account = TakeGameDirectoryOwner();
  if (account.outcome == AccountTaken::Failed) {
    TellUser(account.text, Importance::Failure);
    return kExitFileFailure;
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
  const int status = RunNight(arguments, directory, account);
  StopKeptSet();
  KeepFileDirectoryListing(false);
  UnlockFileDirectory();
  return status;
}

}  // namespace mrak
