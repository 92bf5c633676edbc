#include "run/check.h"

#include <cstdio>

#include "config/settings.h"
#include "keyfiles/questions.h"
#include "platform/channels.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/failure.h"
#include "platform/game_directory.h"
#include "platform/process.h"
#include "platform/report.h"
#include "platform/system_calls.h"
#include "run/run.h"
#include "run/telling.h"
#include "run/undo.h"
#include "util/file_names.h"

namespace mrak {

// Flushed line by line: stdout to a pipe or file is buffered, and a line would otherwise show up
// long after its pass.
void Say(const std::string& line) {
  std::fputs((SafeLine(line) + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void Complain(const std::string& message) { ReportToUser("m-rak: " + message); }

namespace {

// The look runs the night's own passes with every change kept in memory
// over the game directory and no pause made, so that what it says is what
// the night does; it is put back as it was however the look ends.
struct LookOnly {
  LookOnly() {
    sys::KeepChangesInMemory(true);
    SkipPauses(true);
    KeepFileDirectoryListing(true);
    StartWriterWaits(false);
  }
  ~LookOnly() {
    StartWriterWaits(true);
    KeepFileDirectoryListing(false);
    SkipPauses(false);
    sys::KeepChangesInMemory(false);
  }
};

// A first record that holds what a wrong site key gives, though a right one
// may give it too, is worth a look before the night: told here, and by
// m-rak-keys check, but never by the night, which it would cost nothing.
void WarnOfSuspectFirstRecords(const std::string& siteKey) {
  for (int n = 1; n <= kDatabaseCount; ++n) {
    const std::string dbNumber = std::to_string(n);
    const SiteKeyVerdict suspicion = SuspectQuestionDatabaseKey(dbNumber, siteKey);
    if (!suspicion.reads) ReportWarning(SuspectFirstRecordWarning(dbNumber, suspicion.reason));
  }
}

}  // namespace

int CheckInstallation(const std::vector<std::string>& arguments) {
  StartReport();
  if (CommandLineText(arguments).empty()) {
    Complain("--check needs the game's configuration file name too, as the night has it (m-rak --help)");
    return kExitUsage;
  }
  // Root looks as the game directory's owner, as the night works.
  const AccountTaken account = TakeGameDirectoryOwner();
  if (account.outcome == AccountTaken::Failed) {
    Complain(account.text);
    return kExitFileFailure;
  }
  if (!account.text.empty()) Say(account.text);
  const DirectoryLock lock = LockFileDirectory(false);
  if (lock.outcome == DirectoryLock::HeldElsewhere) {
    Complain(std::string("a maintenance run is working in this game directory") +
             (lock.holder != 0 ? " (process " + std::to_string(lock.holder) + ")" : "") + "; check again after it");
    return kExitLocked;
  }
  const std::string elsewhere = NotAGameDirectory(GameDirectoryPath());
  if (!elsewhere.empty()) {
    Complain(elsewhere);
    UnlockFileDirectory();
    return kExitUsage;
  }
  Settings settings;
  try {
    settings = ReadSettings();
  } catch (const SettingsFailure& failure) {
    Complain(failure.what());
    UnlockFileDirectory();
    return kExitUsage;
  } catch (const FileFailure& failure) {
    Complain(failure.what());
    UnlockFileDirectory();
    return kExitFileFailure;
  }
  const std::string warning = SettingsFileWarning();
  if (!warning.empty()) ReportWarning(warning);
  for (const std::string& text : settings.warnings) ReportWarning(text);

  int status = kExitComplete;
  try {
    const std::string undoable = UndoableNightLine();
    if (!undoable.empty()) Say(undoable);
    LookOnly look;
    std::string current;
    RunPasses(settings.siteKey, Telling::Check, Say, current);
    WarnOfSuspectFirstRecords(settings.siteKey);
    const ProgramLookup herald = FindProgram(kBulletinProgram);
    const std::string startProblem = herald.file.empty() ? "" : StartProblem(herald.file);
    if (herald.file.empty()) {
      ReportProblem(HeraldProblem(kBulletinProgram, herald.why, Telling::Check));
    } else if (!startProblem.empty()) {
      ReportProblem(HeraldStartProblem(kBulletinProgram, ShownPath(herald.file), startProblem, Telling::Check));
    } else {
      Say(kBulletinProgram + ": " + ShownPath(herald.file));
    }
    status = ReportedProblemCount() == 0 ? kExitComplete : kExitProblems;
  } catch (const std::exception& failure) {
    Complain(failure.what());
    status = kExitFileFailure;
  }
  CloseAllFilesQuietly();
  UnlockFileDirectory();
  return status;
}

}  // namespace mrak
