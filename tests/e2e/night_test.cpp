// One night of the built m-rak on a copy of the sample installation, with its
// standard output a plain file and the screens asked for (--screens): the
// snapshots of every pause, every file of the game directory afterwards, the
// logs, the bulletin program's call and the exit status. Beside it, the same
// night in a second copy as cron runs it, writing the night report. The
// nights take about a minute of real pauses, so they run once, side by side,
// for all the checks of this program.
#include <algorithm>
#include <array>
#include <ctime>
#include <filesystem>
// GCC 12 warns, falsely, of a std::function that std::regex's compiler moves
// as maybe uninitialized (with the sanitizers on); the warning points into the
// library's own headers, so it is silenced for them alone.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#include <set>

#include <gtest/gtest.h>

#include "platform/console.h"
#include "tests/e2e/harness.h"
#include "util/text.h"

namespace mrak::e2e {
namespace {

// A player whose name holds control bytes: the files carry it byte for byte.
const std::string kControlPlayer = "\"Esc\x1b[2J Bell\x07\",\"Nowhere\",\"12-20-2026\",\"1\",\"1\",\"1\",\"0\"";

std::string LocalDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%m-%d-%Y", &local);
  return text;
}

class SampleNight : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root = MakeTempDir("night");
    game = root + "/game";
    heraldRecord = HeraldRecordOf(game);
    std::filesystem::create_directory(game);
    setupProblem = InstallSample(game);
    if (!setupProblem.empty()) return;
    for (const std::string& base : SampleQuestionBases()) {
      questions[base] = TextLines(ReadFileAt(kSampleDir + "/questions/" + base + ".TXT"));
    }
    WriteFileAt(game + "/GAME1.USR", ReadFileAt(game + "/GAME1.USR") + kControlPlayer + "\r\n");
    reportGame = root + "/report/game";
    std::filesystem::create_directories(reportGame);
    setupProblem = InstallSample(reportGame);
    if (!setupProblem.empty()) return;
    before = ReadDirectoryState(game);
    datesOfTheNight.insert(LocalDate());
    reportStart = std::time(nullptr);
    const pid_t screens = StartProgram({kProgram, "--screens", "Game.Cfg", "node 7"}, game, root + "/out",
                                       root + "/err");
    const pid_t report =
        StartProgram({kProgram, "--", "Game.Cfg", "--odd"}, reportGame, root + "/report/out", root + "/report/err");
    night.status = WaitForChild(screens);
    reportNight.status = WaitForChild(report);
    reportEnd = std::time(nullptr);
    datesOfTheNight.insert(LocalDate());
    night.out = ReadFileAt(root + "/out");
    night.err = ReadFileAt(root + "/err");
    reportNight.out = ReadFileAt(root + "/report/out");
    reportNight.err = ReadFileAt(root + "/report/err");
    after = ReadDirectoryState(game);
    snapshots = ParseSnapshots(night.out, &otherLines, &snapshotProblem);
  }

  static void TearDownTestSuite() { RemoveTree(root); }

  void SetUp() override { ASSERT_EQ(setupProblem, ""); }

  static std::string root, game, heraldRecord, setupProblem, snapshotProblem, reportGame;
  static ProcessResult reportNight;
  static std::time_t reportStart, reportEnd;
  static std::map<std::string, std::vector<std::string>> questions;  // "QUES2" -> its records
  static DirectoryState before, after;
  static std::set<std::string> datesOfTheNight;
  static ProcessResult night;
  static std::vector<Snapshot> snapshots;
  static std::vector<std::string> otherLines;
};

std::string SampleNight::root, SampleNight::game, SampleNight::heraldRecord, SampleNight::setupProblem,
    SampleNight::snapshotProblem, SampleNight::reportGame;
ProcessResult SampleNight::reportNight;
std::time_t SampleNight::reportStart, SampleNight::reportEnd;
std::map<std::string, std::vector<std::string>> SampleNight::questions;
DirectoryState SampleNight::before, SampleNight::after;
std::set<std::string> SampleNight::datesOfTheNight;
ProcessResult SampleNight::night;
std::vector<Snapshot> SampleNight::snapshots;
std::vector<std::string> SampleNight::otherLines;

// --- What the screen must show at each pause, cell by cell.

using Screen = std::vector<std::string>;  // 25 rows of 80 code page 437 bytes

void Put(Screen& screen, int row, int column, const std::string& text) {
  screen[row - 1].replace(column - 1, text.size(), text);
}

void PutCentered(Screen& screen, int row, const std::string& text) {
  const std::size_t length = text.find_last_not_of(' ') + 1;
  Put(screen, row, static_cast<int>((80 - length) / 2), text);
}

// The title frame with its three lines and the spinner at (3, 65).
Screen TitleScreen(const std::string& spinner) {
  Screen screen(25, std::string(80, ' '));
  const std::string edge(54, '\xCD');
  Put(screen, 2, 15, "\xC9" + edge + "\xBB");
  for (int row = 3; row <= 20; ++row) Put(screen, row, 15, "\xBA" + std::string(54, ' ') + "\xBA");
  Put(screen, 21, 15, "\xC8" + edge + "\xBC");
  Put(screen, 3, 25, "THE MINDRAKE");
  Put(screen, 4, 34, "Maintenance Program");
  Put(screen, 5, 37, "Version 0.995");
  Put(screen, 3, 65, spinner);
  return screen;
}

// The spinner after `steps` advances from its empty state, over a "|" left before.
std::string SpinnerAfter(std::size_t steps) {
  static const std::array<std::string, 5> shown = {"/", "-", "\\", "|", "|"};
  return steps == 0 ? "|" : shown[(steps - 1) % 5];
}

struct ConfigRow {
  std::string questionsPerRound, questionsPerDay, selectionMode, daysPerCycle, status;
};

// The sample's Database.Cfg as the overview shows it: databases 1 to 3 sound,
// 4 a line of three fields (status "ERROR"), 5 to 10 without question files.
const std::vector<ConfigRow> kSampleOverview = {
    {"10", "5", "R", "30", ""}, {"5", "5", "R", "7", ""}, {"100", "10", "S", "14", ""}, {"", "", "", "", "ERROR"},
    {"", "", "", "", "No DB"},  {"", "", "", "", "No DB"}, {"", "", "", "", "No DB"},    {"", "", "", "", "No DB"},
    {"", "", "", "", "No DB"},  {"", "", "", "", "No DB"}};

std::string Column(const std::string& value, std::size_t width) { return (value + "     ").substr(0, width); }

Screen OverviewScreen() {
  Screen screen = TitleScreen("|");
  Put(screen, 6, 30, "Reading Database.Cfg File");
  Put(screen, 7, 17, "DB #  Q's/Round  Q's/Day  Random/Straight Days/Cycle");
  for (int n = 1; n <= 10; ++n) {
    const ConfigRow& row = kSampleOverview[n - 1];
    Put(screen, n + 7, 17,
        " " + Column(std::to_string(n), 2) + std::string(6, ' ') + Column(row.questionsPerRound, 3) +
            std::string(8, ' ') + Column(row.questionsPerDay, 3) + std::string(9, ' ') +
            Column(row.selectionMode, 2) + std::string(11, ' ') + Column(row.daysPerCycle, 3) + row.status);
  }
  return screen;
}

Screen CountdownScreen(const std::string& db, const std::string& days) {
  Screen screen = OverviewScreen();
  Put(screen, 6, 30, std::string(30, ' '));
  Put(screen, 18, 17, "Processing DB #" + db + "      Days Remaining in Round :" + days);
  return screen;
}

// Records by type code "1" to "5": the character after the first dash, or the
// first character of a record without a dash.
std::array<int, 5> TypeCounts(const std::vector<std::string>& records) {
  std::array<int, 5> counts{};
  for (const std::string& record : records) {
    const std::size_t dash = record.find('-');
    const std::string code = dash == std::string::npos ? record.substr(0, 1) : record.substr(dash + 1, 1);
    if (code.size() == 1 && code[0] >= '1' && code[0] <= '5') ++counts[code[0] - '1'];
  }
  return counts;
}

int Total(const std::array<int, 5>& counts) { return counts[0] + counts[1] + counts[2] + counts[3] + counts[4]; }

Screen StatisticsScreen(const std::string& db, const std::vector<std::string>& records) {
  const std::array<int, 5> counts = TypeCounts(records);
  Screen screen = TitleScreen(SpinnerAfter(records.size()));
  const auto number = [](int value) { return " " + std::to_string(value); };
  PutCentered(screen, 7, "       Statistics on QUES" + db + ".DAT");
  PutCentered(screen, 8, "       Number of each question type :");
  PutCentered(screen, 10, "       T/F = " + number(counts[0]));
  PutCentered(screen, 11, "        MATCHING = " + number(counts[1]));
  PutCentered(screen, 12, "       Multiple Choice = " + number(counts[2]));
  PutCentered(screen, 13, "       Fill-In/Multiple Choice = " + number(counts[3]));
  PutCentered(screen, 14, "        Fill-In = " + number(counts[4]));
  PutCentered(screen, 15, "       Total Questions" + number(Total(counts)));
  return screen;
}

Screen RandomGameScreen(const std::string& db, const std::vector<std::string>& records, int lastPick, int picks,
                        const std::string& questionsPerRound) {
  Screen screen = TitleScreen(SpinnerAfter(records.size()));
  Put(screen, 6, 33, "Processing DB Number " + db);
  Put(screen, 7, 30, "Randomly Picking Questions");
  Put(screen, 18, 30, "Initializing New Game !!!!");
  const std::string contains =
      "Database #" + db + " Contains " + std::to_string(Total(TypeCounts(records))) + " Questions" +
      std::string(20, ' ');
  Put(screen, 8, 26, contains.substr(0, 37));
  Put(screen, 9, 32, " Searching  " + std::to_string(lastPick) + "  ");
  Put(screen, 10, 20,
      "WRITING QUESTIONS TO FILE #" + db + "  NUMBER " + std::to_string(picks) + " OF " + questionsPerRound);
  return screen;
}

Screen StraightGameScreen(const std::string& db, const std::vector<std::string>& records) {
  Screen screen = TitleScreen(SpinnerAfter(records.size()));
  Put(screen, 6, 33, "Processing DB Number " + db);
  Put(screen, 7, 26, "Setting up for All Questions in DB");
  return screen;
}

Screen CompleteScreen() {
  Screen screen = TitleScreen("|");
  Put(screen, 19, 32, "Maintenance Complete!");
  return screen;
}

std::string TrimTrailingBlanks(const std::string& row) {
  const std::size_t end = row.find_last_not_of(' ');
  return end == std::string::npos ? "" : row.substr(0, end + 1);
}

std::string Visible(const std::string& cp437) {
  std::string text;
  for (unsigned char byte : cp437) text += Cp437ToUtf8(byte);
  return text;
}

// --- The checks.

// Database 4's line lacks its selection mode: the one problem of the sample.
const std::string kSampleProblem =
    "db 4: its line \"4,25,5\" of Database.Cfg gives no selection mode: the database shows ERROR and gets no "
    "game; it had no game files to remove";

TEST_F(SampleNight, EndsCompleteWithItsOneProblemOnStandardError) {
  EXPECT_EQ(night.status, 3);
  EXPECT_EQ(night.err, "m-rak: " + kSampleProblem + "\n");
}

// The night report: a dated line for the start, each database, the problem,
// the bulletin program and the end, in that order; the bulletin program's
// own output line stands where it ran.
TEST_F(SampleNight, ReportSaysInDatedLinesWhatTheNightDid) {
  EXPECT_EQ(reportNight.status, 3);
  EXPECT_EQ(reportNight.err, "m-rak: " + kSampleProblem + "\n");
  const std::vector<std::string> expected = {
      "m-rak 0.995 in " + reportGame + ": Game.Cfg --odd",
      "db 1: counted down, 11 days left",
      "db 2: round ended; winner \"Lena Fisk\" (480); new round of 7 days; new game: 5 questions picked at random "
      "from 25",
      "db 3: first game: all 20 questions",
      "problem: " + kSampleProblem,
      "db 4: first game: none, its configuration cannot be used",
      "db 5: No DB",
      "db 6: No DB",
      "db 7: No DB",
      "db 8: No DB",
      "db 9: No DB",
      "db 10: No DB",
      "M-Herald ran",
      "M-Herald: " + reportGame + "/M-Herald ended with status 0",
      "night complete: 10 databases, 1 problem",
  };
  const std::vector<std::string> lines = TextLines(reportNight.out);
  ASSERT_EQ(lines.size(), expected.size()) << reportNight.out;
  // The first and the last line add the local time's offset from UTC.
  const std::regex dated("([0-9]{4})-([0-9]{2})-([0-9]{2}) ([0-9]{2}):([0-9]{2}):([0-9]{2}) (([+-][0-9]{2}:[0-9]{2}) )?(.*)");
  std::time_t previous = reportStart - 1;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    if (expected[i] == "M-Herald ran") {
      EXPECT_EQ(lines[i], expected[i]);
      continue;
    }
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(lines[i], parts, dated));
    EXPECT_EQ(parts[9].str(), expected[i]);
    EXPECT_EQ(parts[8].matched, i == 0 || i + 1 == lines.size());
    // Local time, in the order the lines were written, within the night.
    std::tm local{};
    local.tm_year = std::stoi(parts[1]) - 1900;
    local.tm_mon = std::stoi(parts[2]) - 1;
    local.tm_mday = std::stoi(parts[3]);
    local.tm_hour = std::stoi(parts[4]);
    local.tm_min = std::stoi(parts[5]);
    local.tm_sec = std::stoi(parts[6]);
    local.tm_isdst = -1;
    const std::time_t at = std::mktime(&local);
    EXPECT_GE(at, previous);
    EXPECT_LE(at, reportEnd);
    previous = at;
  }
  // The report carries no screen, and the files are those of the night with screens.
  EXPECT_EQ(reportNight.out.find('\f'), std::string::npos);
  EXPECT_EQ(ControlBytesIn(reportNight.out), "");
  const DirectoryState reportAfter = ReadDirectoryState(reportGame);
  for (const char* name : {"GAME1.USR", "GAME3.KEY", "GAME3.DAT", "M-RAK.ERR"}) {
    ASSERT_TRUE(reportAfter.count(name)) << name;
  }
  EXPECT_EQ(reportAfter.at("GAME3.KEY").bytes, after.at("GAME3.KEY").bytes);
  EXPECT_EQ(reportAfter.at("M-RAK.ERR").bytes, after.at("M-RAK.ERR").bytes);
}

TEST_F(SampleNight, BulletinProgramGetsTheCommandLineWithoutTheOptions) {
  const std::vector<std::string> record = TextLines(ReadFileAt(HeraldRecordOf(reportGame)));
  ASSERT_GE(record.size(), 5u);
  EXPECT_EQ(record[2], "argc=2");
  EXPECT_EQ(record[3], "arg=Game.Cfg");
  EXPECT_EQ(record[4], "arg=--odd");
}

TEST_F(SampleNight, OutputIsPlainSnapshotsThenTheBulletinProgram) {
  EXPECT_EQ(snapshotProblem, "");
  EXPECT_EQ(ControlBytesIn(night.out), "") << "offsets of control bytes in the output";
  EXPECT_EQ(night.out.find('\x1b'), std::string::npos);
  // The bulletin program's own line comes after the last snapshot, and the
  // screen cleared after it leaves no further snapshot.
  EXPECT_EQ(otherLines, std::vector<std::string>{"M-Herald ran"});
  EXPECT_TRUE(night.out.ends_with("\f\nM-Herald ran\n"));
}

TEST_F(SampleNight, EveryPauseShowsItsScreen) {
  // Database 1 counts down from 12, database 2 recycles (its header reads 1)
  // and gets a random game of 5, database 3 a straight one (100 questions per
  // round asked, fewer present), database 4's line lacks its selection mode,
  // and 5 to 10 have no question files.
  const std::vector<std::string>& ques2 = questions.at("QUES2");
  ASSERT_GT(Total(TypeCounts(ques2)), 5);
  ASSERT_LT(Total(TypeCounts(questions.at("QUES3"))), 100);

  const std::string game2 = after.count("GAME2.KEY") ? after.at("GAME2.KEY").bytes : "";
  bool complete = false;
  const std::vector<std::string> picked = KeyFilePlaintexts(game2, kSampleSiteKey, &complete);
  ASSERT_FALSE(picked.empty());
  const auto last = std::find(ques2.begin(), ques2.end(), picked.back());
  ASSERT_NE(last, ques2.end());
  const int lastPick = static_cast<int>(last - ques2.begin()) + 1;

  struct Pause {
    std::string what;
    Screen screen;
  };
  std::vector<Pause> pauses = {
      {"overview 1", OverviewScreen()},
      {"countdown 1", CountdownScreen("1", "11")},
      {"overview 2", OverviewScreen()},
      {"countdown 2", CountdownScreen("2", "0")},
      {"statistics 2", StatisticsScreen("2", ques2)},
      {"random game 2", RandomGameScreen("2", ques2, lastPick, 5, "5")},
      {"overview 3", OverviewScreen()},
      {"statistics 3", StatisticsScreen("3", questions.at("QUES3"))},
      {"straight game 3", StraightGameScreen("3", questions.at("QUES3"))},
      {"overview 4", OverviewScreen()},
      {"statistics 4", StatisticsScreen("4", questions.at("QUES4"))},
  };
  for (int n = 5; n <= 10; ++n) pauses.push_back({"overview " + std::to_string(n), OverviewScreen()});
  pauses.push_back({"complete", CompleteScreen()});

  ASSERT_EQ(snapshots.size(), pauses.size());
  for (std::size_t i = 0; i < pauses.size(); ++i) {
    for (int row = 1; row <= 25; ++row) {
      EXPECT_EQ(Visible(snapshots[i].rows[row - 1]), Visible(TrimTrailingBlanks(pauses[i].screen[row - 1])))
          << "pause " << i + 1 << " (" << pauses[i].what << "), row " << row;
    }
  }
}

TEST_F(SampleNight, PlayerFilesAfterTheNight) {
  // Database 1: the header counted down from 12 to 11, every player line as it was.
  std::vector<std::string> lines = TextLines(before.at("GAME1.USR").bytes);
  ASSERT_EQ(lines.size(), 5u);
  ASSERT_TRUE(lines[0].ends_with(",\"12\""));
  lines[0].replace(lines[0].size() - 4, 4, "\"11\"");
  std::string expected;
  for (const std::string& line : lines) expected += line + "\r\n";
  ASSERT_TRUE(after.count("GAME1.USR"));
  EXPECT_EQ(after.at("GAME1.USR").bytes, expected);
  EXPECT_NE(after.at("GAME1.USR").bytes.find(kControlPlayer + "\r\n"), std::string::npos);

  // Database 2: a new round of 7 days headed by the winner, the first of the
  // two players with the highest score.
  ASSERT_TRUE(after.count("GAME2.USR"));
  EXPECT_EQ(after.at("GAME2.USR").bytes,
            "\"Lena Fisk\",\"Harbor Point\",\"12-02-2026\",\"480\",\"40\",\"14\",\"7\"\r\n");
}

TEST_F(SampleNight, RecycleLogHasOneLineInPrintZones) {
  ASSERT_TRUE(after.count("GAME2.LOG"));
  const std::string log = after.at("GAME2.LOG").bytes;
  const std::regex line(R"((\d\d-\d\d-\d{4}) {4}([01]\d|2[0-3]):[0-5]\d:[0-5]\d {6}\*\*\* Game Recycled By Maint\. Program \*\*\*\r\n)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(log, match, line)) << log;
  EXPECT_TRUE(datesOfTheNight.count(match[1].str())) << match[1].str();
}

TEST_F(SampleNight, ConfigurationErrorsAreLoggedOncePerReading) {
  // Database 4's line is judged by each of the ten overviews and once more by
  // its new game.
  ASSERT_TRUE(after.count("M-RAK.ERR"));
  std::string expected;
  for (int i = 0; i < 11; ++i) expected += "Incorrect Data Format for Database.Cfg file - See Docs! **\r\n";
  EXPECT_EQ(after.at("M-RAK.ERR").bytes, expected);
}

TEST_F(SampleNight, RandomGameHoldsDistinctQuestionsInOneChain) {
  ASSERT_TRUE(after.count("GAME2.KEY"));
  const std::string bytes = after.at("GAME2.KEY").bytes;
  bool complete = false;
  const std::vector<std::string> picked = KeyFilePlaintexts(bytes, kSampleSiteKey, &complete);
  EXPECT_TRUE(complete);
  ASSERT_EQ(picked.size(), 5u);
  const std::vector<std::string>& ques2 = questions.at("QUES2");
  for (const std::string& record : picked) {
    EXPECT_EQ(std::count(picked.begin(), picked.end(), record), 1) << record;
    EXPECT_NE(std::find(ques2.begin(), ques2.end(), record), ques2.end()) << record;
  }
  // Enciphered afresh: the first under the site key, each later one under the
  // stored record before it.
  EXPECT_EQ(bytes, KeyFileOf(picked, kSampleSiteKey));
}

TEST_F(SampleNight, GameFilesAreCopiesBearingTheSourceTimes) {
  struct Copy {
    std::string source, target;
  };
  for (const Copy& copy : std::vector<Copy>{
           {"QUES2.DAT", "GAME2.DAT"}, {"QUES3.KEY", "GAME3.KEY"}, {"QUES3.DAT", "GAME3.DAT"}}) {
    ASSERT_TRUE(after.count(copy.target)) << copy.target;
    EXPECT_EQ(after.at(copy.target).bytes, before.at(copy.source).bytes) << copy.target;
    EXPECT_EQ(after.at(copy.target).mtimeNanoseconds, before.at(copy.source).mtimeNanoseconds) << copy.target;
  }
}

TEST_F(SampleNight, QuestionDatabasesAreTheSampleTexts) {
  // m-rak-keys enciphered each text line as one record in one chain.
  for (const auto& [base, records] : questions) {
    ASSERT_TRUE(after.count(base + ".KEY")) << base;
    EXPECT_EQ(after.at(base + ".KEY").bytes, KeyFileOf(records, kSampleSiteKey)) << base;
  }
}

TEST_F(SampleNight, DirectoryHoldsExactlyTheNightsFiles) {
  std::set<std::string> expected;
  for (const auto& [name, file] : before) expected.insert(name);
  // m-rak.undo: the folder where the night kept what it changed.
  for (const char* made : {"GAME2.LOG", "GAME2.KEY", "GAME2.DAT", "GAME3.KEY", "GAME3.DAT", "M-RAK.ERR", "m-rak.undo"}) {
    expected.insert(made);
  }
  const std::vector<std::string> names = Names(after);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);

  // Everything else is as it was, to the byte and the time.
  for (const auto& [name, file] : before) {
    if (name == "GAME1.USR" || name == "GAME2.USR" || !after.count(name)) continue;
    EXPECT_TRUE(after.at(name) == file) << name << " changed";
  }
}

TEST_F(SampleNight, BulletinProgramStartsOnceWithTheRunsArguments) {
  const std::vector<std::string> record = TextLines(ReadFileAt(heraldRecord));
  ASSERT_GE(record.size(), 5u);
  EXPECT_EQ(std::count(record.begin(), record.end(), "call"), 1);
  EXPECT_EQ(record[1], "pwd=" + game);
  EXPECT_EQ(record[2], "argc=2");
  EXPECT_EQ(record[3], "arg=Game.Cfg");
  EXPECT_EQ(record[4], "arg=node 7");
  // It starts only once every pass is done and nothing temporary is left.
  const std::set<std::string> files(record.begin() + 5, record.end());
  EXPECT_TRUE(files.count("file=GAME3.KEY"));
  EXPECT_TRUE(files.count("file=GAME2.USR"));
  for (const std::string& file : files) {
    EXPECT_FALSE(file.ends_with(".MRAK-TMP") || file.ends_with(".US1") || file.ends_with(".USS")) << file;
  }
}

}  // namespace
}  // namespace mrak::e2e
