// Every kind of problem and warning a night tells, each in its whole
// sentence: once on standard error ("m-rak: ...") and once in the night
// report ("problem: ..." or "warning: ..."), counted at the report's end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/report.h"
#include "platform/testing.h"
#include "run/run.h"
#include "tests/support/game_dir.h"
#include "tests/support/key_files.h"
#include "tests/support/night_checks.h"
#include "util/logs.h"

namespace mrak {
namespace {

using testing::Files;

// Runs whole maintenance nights over a small installation spoiled in one known way, and compares
// all they tell with the exact text expected. The single test first traces a clean night to learn
// the number of one file operation, then walks a table of cases: it changes a copy of the clean
// files, installs it, prepares what file contents cannot express, and has RunNight gather the
// status, standard error and the report. The fixture holds the descriptors that stand for the game
// keeping a file open; they have to be let go before the next case installs its files.
class ProblemLines : public testing::GameDirTest {
 protected:
  // Lets go here as well as in the test's loop, so that descriptors are closed even when an
  // assertion ends the test between taking a hold and releasing it.
  void TearDown() override {
    LetGo();
    GameDirTest::TearDown();
  }

  struct Night {
    // Stays -1 until RunMaintenance has returned.
    int status = -1;
    std::string errors;
    std::vector<std::string> told;  // the report's problem and warning lines, without their dates
    std::string last;               // the report's last line, without its date and offset
  };

  // A night of the installation in the game directory, its report written
  // as cron gets it.
  Night RunNight() {
    Night night;
    // An unnamed temporary file, so the report adds no entry to the game directory that the night
    // works on.
    std::FILE* stream = std::tmpfile();
    SetReportOutput(ReportOutput::Lines, stream);
    ResetConsole();
    ::testing::internal::CaptureStderr();
    night.status = RunMaintenance({"GAME.CFG"});
    night.errors = ::testing::internal::GetCapturedStderr();
    // The report is turned away from the stream before the stream is read and closed, so that
    // nothing written later can reach a closed FILE.
    SetReportOutput(ReportOutput::None);
    // Besides going back to the start, this is the repositioning that C requires between writing a
    // stream and reading from it.
    std::rewind(stream);
    std::string line;
    // The character is kept as an int so that EOF stays distinct from a byte of value 255. A line
    // is taken only at its newline: text after the last newline would not be counted among the
    // lines told.
    for (int c; (c = std::fgetc(stream)) != EOF;) {
      if (c != '\n') {
        line += static_cast<char>(c);
        continue;
      }
      // "2026-12-22 02:00:03 " before each line; the last adds the UTC offset.
      const std::string text = line.size() > 20 ? line.substr(20) : "";
      if (text.starts_with("problem: ") || text.starts_with("warning: ")) night.told.push_back(text);
      // Cutting at these words drops the UTC offset, whatever its length. The field is overwritten
      // at each line, so the report's final line is what remains; one without these words is kept
      // whole, and the comparison in the test then shows how the night really ended.
      const std::size_t complete = text.find("night complete: ");
      night.last = complete == std::string::npos ? text : text.substr(complete);
      line.clear();
    }
    std::fclose(stream);
    return night;
  }

  // Another program's hold on a file of the game directory, open for
  // writing until LetGo (as the game holds a player file while it writes a
  // result).
  void HoldOpenForWriting(const std::string& name) { held_.push_back(::open(PathOf(name).c_str(), O_WRONLY)); }
  // Clearing the list makes a second call do nothing. Without it TearDown would close the same
  // numbers again, which may by then belong to other open files.
  void LetGo() {
    for (const int fd : held_) ::close(fd);
    held_.clear();
  }

 private:
  std::vector<int> held_;
};

// Adds an "s" for any count but 1: 0 gives "0 problems", 1 gives "1 problem", 2 gives "2
// problems".
std::string Plural(std::size_t count, const std::string& word) {
  return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// Each case: what is done to the clean night of three databases (database 1
// counts down, 2 ends its round over an old game, 3 gets its first game,
// whole) before it and once it is installed, and the lines the report then
// tells, in the night's order. Standard error tells each once, as
// "m-rak: <text>". Several cases meet their problem at many readings.
TEST_F(ProblemLines, EveryProblemAndWarningIsToldWholeOnceOnStandardErrorAndInTheReport) {
  // The base of every case. Each case changes its own copy, so no damage carries over to the next
  // one.
  const Files clean = testing::ThreeDatabaseNight();
  const std::string shownDir = dir();  // as the sysop knows the game directory: its absolute path

  // The open by which the whole copy of QUES3.KEY into the game tests that
  // the question database is still there: the last open of it for reading
  // before the one the copy reads from.
  Install(clean);
  // Started after Install, just as the case that uses the number sets its fault after Install: the
  // operation has to fall at the same place in both nights. For the same reason that case changes
  // none of the clean files.
  StartFileTrace();
  ASSERT_EQ(RunNight().status, kExitComplete);
  StopFileTrace();
  long long existenceTest = 0;
  {
    std::vector<long long> reads;
    for (const TracedFileOperation& operation : FileTrace()) {
      // The copy's temporary file marks where to stop: opens of QUES3.KEY after this point are of
      // no interest, and the last one before it is the open the copy reads from.
      if (operation.kind == FileOperationKind::Open && operation.path == PathOf("GAME3.KEY.MRAK-TMP")) break;
      // The access mode is a field of the flags and not a single bit, so it is masked out before
      // it is compared; O_RDONLY could not be found by testing for a bit.
      if (operation.kind == FileOperationKind::Open && operation.path == PathOf("QUES3.KEY") &&
          (operation.flags & O_ACCMODE) == O_RDONLY) {
        reads.push_back(operation.number);
      }
    }
    // With fewer than two opens the index below would wrap round, so the test stops here instead.
    ASSERT_GE(reads.size(), 2u);
    // The last entry is the copy's own open, the one before it the existence test. If the opens
    // were numbered 40, 52 and 60, this would take 52.
    existenceTest = reads[reads.size() - 2];
  }

  // These three helpers build the functions of the table. They capture their arguments by value
  // because the functions run long after the helper has returned.
  const auto cfg = [](const std::string& lines) { return [lines](Files& f) { f["Database.Cfg"] = lines; }; };
  const auto mode = [this](mode_t bits) { return [this, bits] { ::chmod(PathOf("m-rak.ini").c_str(), bits); }; };
  const auto herald = [this](const std::string& script, mode_t bits) {
    return [this, script, bits] {
      WriteFile("M-Herald", script);
      ::chmod(PathOf("M-Herald").c_str(), bits);
      SetCommandRunner({});  // the real search and start
    };
  };
  // Shared by the cases in which Database.Cfg is absent or is not a regular file; the latter tells
  // its own line before this one.
  const std::string missingConfiguration =
      "problem: Database.Cfg is missing or not a readable file: no database gets a new game tonight, every one keeps "
      "the game files it has, and m-rak.err gains a line at every reading";
  // The records are well formed, but written under a key that is not the installation's, so the
  // problem told comes from the key and not from the shape of the questions.
  const std::string otherKey = testing::KeyFileBytes({"1-1One|T|F|1", "2-2Two|a=b"}, "another-key");

  // `damage` edits the map of file contents before it is installed; `prepare` acts on the
  // installed directory, for links, modes, held files and faults. Either may be empty. `told`
  // holds the report's lines with their "problem: " or "warning: " in front, in the order
  // expected.
  struct Case {
    const char* situation;
    std::function<void(Files&)> damage;
    std::function<void()> prepare;
    std::vector<std::string> told;
  };
  // One cause can tell several lines. With "junk" second in Database.Cfg, database 1's line has
  // already been read and nothing is told of it; database 2 is told of twice, once for the length
  // of its new round and once for its missing game, and database 3 once.
  const std::vector<Case> cases = {
      // The night as a whole.
      {"two spellings of a player file", [](Files& f) { f["game1.usr"] = f["GAME1.USR"]; }, {},
       {"problem: GAME1.USR and game1.usr stand in the game directory, names the night does not tell apart: it uses "
        "GAME1.USR (remove or rename the other)"}},
      {"Database.Cfg missing", [](Files& f) { f.erase("Database.Cfg"); }, {}, {missingConfiguration}},
      {"Database.Cfg a directory", [](Files& f) { f.erase("Database.Cfg"); },
       [this] { ::mkdir(PathOf("Database.Cfg").c_str(), 0755); },
       {"problem: Database.Cfg is not a regular file (a directory); taken as missing", missingConfiguration}},
      {"m-rak.err a symbolic link, to be written at every reading", [](Files& f) { f.erase("Database.Cfg"); },
       [this] { ::symlink("elsewhere.err", PathOf("m-rak.err").c_str()); },
       {missingConfiguration,
        "problem: m-rak.err is a symbolic link, which the night does not write through: its lines of tonight were "
        "not logged (make it a plain file of the game directory)"}},
      // Lines of Database.Cfg.
      {"a line judged ERROR, its game removed", cfg("1,3,1,R,30\r\n2,3,1\r\n3,10,2,S,14\r\n"), {},
       {"problem: db 2: its line \"2,3,1\" of Database.Cfg gives no selection mode: the database shows ERROR and "
        "gets no game; the night removed GAME2.KEY and GAME2.DAT"}},
      {"no line for the database", cfg("1,3,1,R,30\r\n2,3,1,R,21\r\n"), {},
       {"problem: db 3: Database.Cfg has no line for it: the database shows ERROR and gets no game; it had no game "
        "files to remove"}},
      {"a line without a comma before the database's own", cfg("1,3,1,R,30\r\njunk\r\n2,3,1,R,21\r\n3,10,2,S,14\r\n"),
       {},
       {"problem: db 2: Database.Cfg's line \"junk\", which holds no comma, ends every reading before its own: the "
        "new round has 30 days",
        "problem: db 2: Database.Cfg's line \"junk\", which holds no comma, ends every reading before its own: the "
        "database shows ERROR and gets no game; the night removed GAME2.KEY and GAME2.DAT",
        "problem: db 3: Database.Cfg's line \"junk\", which holds no comma, ends every reading before its own: the "
        "database shows ERROR and gets no game; it had no game files to remove"}},
      {"questions per round that cannot be picked", cfg("1,3,1,R,30\r\n2,ten,10,R,14\r\n3,10,2,S,14\r\n"), {},
       {"problem: db 2: its line \"2,ten,10,R,14\" of Database.Cfg asks for \"ten\" questions per round, not a "
        "whole number of at least 1, so no game can be picked; the night removed GAME2.KEY and GAME2.DAT"}},
      {"days per cycle that are no number", cfg("1,3,1,R,30\r\n2,3,1,R,soon\r\n3,10,2,S,14\r\n"), {},
       {"problem: db 2: its line \"2,3,1,R,soon\" of Database.Cfg gives no whole number of days per cycle "
        "(\"soon\"): the new round has 30 days"}},
      // Player files.
      {"a player file without a round header", [](Files& f) { f["GAME1.USR"] = "\"only\",\"three\",\"fields\"\r\n"; },
       {},
       {"problem: db 1: GAME1.USR has no round header (its first record is not seven fields): the file is left as "
        "it is, and its round is neither counted down nor ended"}},
      {"a round that can never end", [](Files& f) { f["GAME1.USR"] = testing::PlayerFile("0", 3, 1); }, {},
       {"problem: db 1: GAME1.USR's round header holds \"0\" days remaining, fewer than 1, so its round can never "
        "end: the file is left as it is; to mend it, set the header's seventh field to the days the round has left "
        "(1 ends the round the next night)"}},
      {"a player file held open while its round is counted down", {}, [this] { HoldOpenForWriting("GAME1.USR"); },
       {"problem: db 1: GAME1.USR was held open for writing by the game until the night's wait for player files "
        "held open, 60 s in all, ran out: it is left as the game left it, and its round was not counted down tonight"}},
      {"a player file held open while its round ends", {}, [this] { HoldOpenForWriting("GAME2.USR"); },
       {"problem: db 2: GAME2.USR was held open for writing by the game until the night's wait for player files "
        "held open, 60 s in all, ran out: it is left as the game left it, and its round ends the next night"}},
      {"a game file that is a symbolic link", [](Files& f) { f["GAME2.OLD"] = "an earlier log"; },
       [this] { ::symlink("GAME2.OLD", PathOf("GAME2.LOG").c_str()); },
       {"problem: db 2: GAME2.LOG is a symbolic link, which the night neither writes through nor replaces: the "
        "database is left as it is tonight (make it a plain file of the game directory)"}},
      {"a round's end stopped before its recycle line, its log ending in NULs",
       [](Files& f) {
         // The header already shows the 21 days of a new round, as it stands once a round's end
         // has taken effect, while the log holds only an older recycle line and then the five NUL
         // bytes that the expected problem counts.
         f["GAME2.USR"] = testing::PlayerFile("21", 4, 2);
         f["GAME2.LOG"] = LogLineText({"*** Game Recycled By Maint. Program ***", LogStamp{"11-22-2026", "02:00:04"}}) +
                          "\r\n" + std::string(5, '\0');
       },
       [this] {
         // The note begins with the inode number of the player file, which exists only once the
         // file is installed; this is why the note is written here and not among the file
         // contents.
         struct stat header {};
         ::stat(PathOf("GAME2.USR").c_str(), &header);
         WriteFile("GAME2.LOG.MRAK-NEXT", std::to_string(header.st_ino) + " 12-21-2026 02:00:04\r\n");
       },
       {"problem: GAME2.LOG ended in 5 NUL bytes, left where a power cut kept its recycle line from the disk; they "
        "were removed before the line was logged"}},
      // Question databases.
      {"a question database under another site key", [&](Files& f) { f["QUES3.KEY"] = otherKey; }, {},
       {"problem: db 3: QUES3.KEY does not read under the SiteKey of m-rak.ini: the first record does not begin with "
        "a number and a dash, as every question record does; the game's first question may not read in the game (a "
        "wrong SiteKey, or a damaged file: m-rak-keys check QUES3.KEY)"}},
      {"a question database that vanishes before its whole copy", {},
       [&] { InjectFileFault(existenceTest, ENOENT); },
       {"problem: db 3: QUES3.KEY vanished while the new game was built: the database has no game (logged in "
        "Ques.Err)"}},
      {"a question key that is a FIFO", [](Files& f) { f.erase("QUES3.KEY"); },
       [this] { ::mkfifo(PathOf("QUES3.KEY").c_str(), 0644); },
       {"problem: QUES3.KEY is not a regular file (a FIFO); database 3 is taken as having no questions",
        "problem: QUES3.KEY is not a regular file (a FIFO); taken as missing"}},
      {"a question data file that is a link to nowhere", [](Files& f) { f.erase("QUES3.DAT"); },
       [this] { ::symlink("nowhere", PathOf("QUES3.DAT").c_str()); },
       {"problem: QUES3.DAT is not a regular file (a link that leads nowhere); taken as missing"}},
      // The bulletin program.
      {"no M-Herald", {}, [] { SetCommandRunner({}); },
       {"problem: M-Herald was not found in the game directory or on PATH: the bulletins were not made"}},
      {"an M-Herald that is not executable", {}, herald("#!/bin/sh\n", 0644),
       {"problem: M-Herald in the game directory is not executable (mode 0644), and none is on PATH: the bulletins "
        "were not made"}},
      {"an M-Herald script without its first line", {}, herald("exit 0\n", 0755),
       {"problem: M-Herald (" + shownDir + "/M-Herald) could not be started: Exec format error (a script needs a "
        "first line such as #!/bin/sh): the bulletins were not made"}},
      {"an M-Herald that does not end in its time",
       [](Files& f) { f["m-rak.ini"] = testing::kNightSettings + "HeraldTimeout=1\r\n"; },
       herald("#!/bin/sh\nexec sleep 30\n", 0755),
       {"problem: M-Herald (" + shownDir + "/M-Herald) did not end within 1 second (HeraldTimeout in m-rak.ini): "
        "it and the programs it started were ended"}},
      // Settings: warnings, not counted as problems.
      {"m-rak.ini readable by its group", {}, mode(0640),
       {"warning: m-rak.ini can be read by other accounts (mode 0640), and it holds the site key: chmod 600 "
        "m-rak.ini"}},
      {"m-rak.ini readable by all", {}, mode(0604),
       {"warning: m-rak.ini can be read by other accounts (mode 0604), and it holds the site key: chmod 600 "
        "m-rak.ini"}},
      {"m-rak.ini writable by its group", {}, mode(0620),
       {"warning: m-rak.ini can be written by other accounts (mode 0620), and it holds the site key: chmod 600 "
        "m-rak.ini"}},
      {"m-rak.ini writable by all", {}, mode(0602),
       {"warning: m-rak.ini can be written by other accounts (mode 0602), and it holds the site key: chmod 600 "
        "m-rak.ini"}},
      {"a HeraldTimeout that is no number",
       [](Files& f) { f["m-rak.ini"] = testing::kNightSettings + "HeraldTimeout=soon\r\n"; }, {},
       {"warning: m-rak.ini: HeraldTimeout=soon is not a whole number of seconds; M-Herald is given 1800 seconds (0 "
        "waits for ever)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.situation);
    Files files = clean;
    if (c.damage) c.damage(files);
    Install(files);
    // Set before `prepare`, so that the M-Herald cases can put the real runner back. In the other
    // cases the bulletins succeed without starting a program and add no problem of their own.
    SetCommandRunner([](const std::string&, const std::vector<std::string>&) { return 0; });
    if (c.prepare) c.prepare();
    const Night night = RunNight();
    // An injected fault or a held file must not reach the next case, whose Install writes the same
    // names.
    ClearFileFault();
    LetGo();

    std::string errors;
    std::size_t problems = 0;
    for (const std::string& line : c.told) {
      // Standard error carries the same sentence under another prefix. The first ": " ends the
      // kind of line, so "problem: db 2: GAME2.LOG ..." becomes "m-rak: db 2: GAME2.LOG ...";
      // later colons stay.
      errors += "m-rak: " + line.substr(line.find(": ") + 2) + "\n";
      // Warnings add nothing to the count: a night with one warning is still expected to end with
      // "0 problems" and kExitComplete.
      problems += line.starts_with("problem: ") ? 1 : 0;
    }
    // Compared as a whole, so a sentence told twice, out of order or in addition fails the case as
    // surely as a missing one.
    EXPECT_EQ(night.errors, errors);
    EXPECT_EQ(night.told, c.told);
    EXPECT_EQ(night.last, "night complete: 10 databases, " + Plural(problems, "problem"));
    EXPECT_EQ(night.status, problems == 0 ? kExitComplete : kExitProblems);
  }
}

}  // namespace
}  // namespace mrak
