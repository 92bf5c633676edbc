/*
 * Checks how a database's next game is built from its question files: copied whole, drawn at
 * random, or removed when there is nothing usable to build from. A test typically writes the QUES
 * files, Database.Cfg and an old game into the test directory, calls BuildNewGame, and then looks
 * at the game files, the screen rows and the fake clock. Key files are chained, each record being
 * enciphered under the ciphertext before it, so games are judged by reading them back from the
 * first record. Some tests call WriteGameKey directly with chosen picks, which takes chance out of
 * the result.
 */
#include "rounds/new_game.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "keyfiles/cipher.h"
#include "keyfiles/key_file.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/failure.h"
#include "platform/channels.h"
#include "platform/testing.h"
#include "platform/values.h"
#include "tests/support/game_dir.h"
#include "tests/support/night_checks.h"
#include "tests/support/key_files.h"

namespace mrak {
namespace {

using testing::FillScreen;
using testing::Filler;
using testing::GameDirTest;
using testing::NightlyStart;
using testing::RowSlice;

const std::string kSiteKey = "Test-Site-Key-0001";
const std::string kQuestionData = "the companion data of the questions";
// Neither old-game text is a real key file or question data, so finding one afterwards proves the
// file was left untouched.
const std::string kOldGameKey = "the previous game's questions";
const std::string kOldGameData = "the previous game's data";

constexpr char k255 = static_cast<char>(0xFF);

// Binds the shared site key, so a file built here can be read back by ReadPlaintexts, which uses
// the same key.
std::string KeyFileBytes(const std::vector<std::string>& records) { return testing::KeyFileBytes(records, kSiteKey); }

// Question records of every type, chosen so that their chain can be stored.
std::vector<std::string> Questions(int count, int minimumLength = 0) {
  std::vector<std::string> records;
  for (int i = 1; i <= count; ++i) {
    // The digit after the dash cycles from 1 to 5: record 7 starts as "7-2Question 7?|T", since (7
    // - 1) % 5 + 1 is 2. The leading number keeps the records distinct, which the duplicate check
    // on a game relies on.
    std::string record = std::to_string(i) + "-" + std::to_string(1 + (i - 1) % 5) + "Question " + std::to_string(i) + "?|T";
    while (static_cast<int>(record.size()) < minimumLength) record += static_cast<char>('a' + record.size() % 26);
    records.push_back(record);
  }
  testing::MakeStorable(records, kSiteKey);
  return records;
}

// The plaintexts of a key file read from its first record; every record must
// be whole and re-encipher to what is stored.
std::vector<std::string> ReadPlaintexts(const std::string& name) {
  const testing::KeyFileReading reading = testing::ReadKeyFileBack(name, kSiteKey);
  // A fatal assertion cannot be used in a function that returns a value, so a damaged file is
  // reported here and the caller still gets the plaintexts that were read.
  EXPECT_EQ(reading.problem, "");
  return reading.plaintexts;
}

// One screen row as comparable data; the defaulted equality lets a single EXPECT_EQ cover both its
// characters and its colours.
struct CellText {
  std::string characters;
  std::vector<int> colours;  // foreground * 16 + background per cell
  bool operator==(const CellText&) const = default;
};

CellText RowCells(int row) {
  CellText cells;
  for (int column = 1; column <= kScreenColumns; ++column) {
    const Cell cell = ScreenCell(row, column);
    cells.characters += static_cast<char>(cell.character);
    // Blinking adds 16 to the foreground before it is packed: white 15 on red 4 gives 15 * 16 + 4
    // = 244 steady and 31 * 16 + 4 = 500 blinking, so the two never compare equal.
    cells.colours.push_back((cell.foreground + (cell.blink ? 16 : 0)) * 16 + cell.background);
  }
  return cells;
}

// Writing a random game as the search has always done it: each pick walks
// QUES3.KEY from its first record, showing every position it passes, and
// each record is appended by a fresh open of GAME3.KEY.
void WriteGameQuestionsPerPick(const std::vector<int>& picks, const std::string& questionsPerRound) {
  const std::vector<std::string> questions = ReadPlaintexts("QUES3.KEY");
  std::string record;
  for (std::size_t p = 0; p < picks.size(); ++p) {
    for (int w = 1; w <= picks[p]; ++w) {
      SetCursor(9, 32);
      SetColor(14, 4);
      WriteLine(" Searching " + NumberToText(w) + "  ");
      // Past the last record the previous one is kept, so pick 11 from a file of 8 ends up with
      // record 8.
      if (w <= static_cast<int>(questions.size())) record = questions[w - 1];
    }
    // The chain key has to come from what the file already holds, because the next record is
    // enciphered under the last ciphertext; for an empty game it starts from the site key.
    const std::string chainKey = OpenKeyFileForAppend("Game3.KEY", 20, kSiteKey);
    AppendKeyRecord(chainKey, record, 20);
    CloseFile(20);
    // No blank is written after NUMBER because NumberToText supplies one in the place of the sign:
    // the row reads "NUMBER 1 OF 5".
    SetCursor(10, 20);
    WriteLine("WRITING QUESTIONS TO FILE #3  NUMBER" + NumberToText(static_cast<double>(p + 1)) + " OF " +
              questionsPerRound);
  }
}

class NewGameTest : public GameDirTest {
 protected:
  void SetUp() override {
    GameDirTest::SetUp();
    // Filler on the whole screen makes a cell the code never wrote differ from one it blanked.
    FillScreen();
  }

  void InstallQuestions(const std::vector<std::string>& records, const std::string& n = "3") {
    WriteFile("QUES" + n + ".KEY", KeyFileBytes(records));
    WriteFile("QUES" + n + ".DAT", kQuestionData);
  }

  // Replaces the whole of Database.Cfg with a single line such as "3,5,2,R,30". Both arguments go
  // in as they stand, so a test can pass a mode with blanks around it or a count that is not a
  // number.
  void Configure(const std::string& questionsPerRound, const std::string& mode, const std::string& n = "3") {
    WriteFile("Database.Cfg", n + "," + questionsPerRound + ",2," + mode + ",30\r\n");
  }

  void WriteOldGame() {
    WriteFile("GAME3.KEY", kOldGameKey);
    WriteFile("GAME3.DAT", kOldGameData);
  }

  bool TemporaryFilesLeft() const {
    for (const std::string& entry : Entries()) {
      if (entry.find("MRAK-TMP") != std::string::npos) return true;
    }
    return false;
  }

  // The game's records must be different questions of the question database.
  void ExpectDifferentQuestionsOf(const std::vector<std::string>& game, const std::vector<std::string>& questions) {
    std::set<std::string> seen;
    for (const std::string& record : game) {
      EXPECT_NE(std::find(questions.begin(), questions.end(), record), questions.end()) << record;
      EXPECT_TRUE(seen.insert(record).second) << "twice: " << record;
    }
  }
};

// With five questions in the database, asking for five or more copies it whole even in mode R.
// Below that only a capital S does, blanks around it ignored; "s", "r" and "Random" all lead to a
// random draw.
TEST_F(NewGameTest, SelectionFollowsTheQuestionTotalAndTheMode) {
  struct Case {
    std::string questionsPerRound;
    std::string mode;
    bool straight;
  };
  const std::vector<Case> cases = {
      {"5", "R", true},  {"9", "R", true},  {"3", "S", true},       {"3", " S ", true},
      {"3", "R", false}, {"3", "r", false}, {"3", "s", false},      {"3", "Random", false},
  };
  const std::vector<std::string> questions = Questions(5);
  for (const Case& c : cases) {
    SCOPED_TRACE("questions per round " + c.questionsPerRound + ", mode \"" + c.mode + "\"");
    InstallQuestions(questions);
    // Ten days in the past cannot be mistaken for the time of the test run, so an equal time on
    // the game files shows that the copy carried it over.
    const auto stamp = std::filesystem::file_time_type::clock::now() - std::chrono::hours(240);
    std::filesystem::last_write_time(PathOf("QUES3.KEY"), stamp);
    std::filesystem::last_write_time(PathOf("QUES3.DAT"), stamp);
    Configure(c.questionsPerRound, c.mode);
    WriteOldGame();
    FillScreen();

    BuildNewGame("3", kSiteKey);

    EXPECT_EQ(ReadFile("GAME3.DAT"), kQuestionData);
    EXPECT_EQ(std::filesystem::last_write_time(PathOf("GAME3.DAT")), stamp);
    if (c.straight) {
      EXPECT_EQ(RowSlice(7, 26, 59), "Setting up for All Questions in DB");
      EXPECT_EQ(ReadFile("GAME3.KEY"), ReadFile("QUES3.KEY"));
      EXPECT_EQ(std::filesystem::last_write_time(PathOf("GAME3.KEY")), stamp);
    } else {
      EXPECT_EQ(RowSlice(7, 30, 55), "Randomly Picking Questions");
      const std::vector<std::string> game = ReadPlaintexts("GAME3.KEY");
      EXPECT_EQ(game.size(), 3u);
      ExpectDifferentQuestionsOf(game, questions);
    }
    EXPECT_FALSE(TemporaryFilesLeft());
  }
}

TEST_F(NewGameTest, MissingQuestionDatabaseOnlyRemovesTheGameKey) {
  Configure("3", "R");
  WriteOldGame();
  BuildNewGame("3", kSiteKey);

  // Only the key goes; the old data file stays, unlike the case of an unusable configuration,
  // where both are removed.
  EXPECT_FALSE(Exists("GAME3.KEY"));
  EXPECT_EQ(ReadFile("GAME3.DAT"), kOldGameData);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"Database.Cfg", "GAME3.DAT"}));
  // The fake clock has not moved, so this path shows its heading without a single pause.
  EXPECT_EQ(FakeClockElapsed(), 0.0);
  // The heading alone, blinking white on red, in the cleared panel.
  EXPECT_EQ(RowSlice(6, 17, 69), std::string(16, ' ') + "Processing DB Number 3" + std::string(15, ' '));
  EXPECT_TRUE(ScreenCell(6, 33).blink);
  EXPECT_EQ(ScreenCell(6, 33).foreground, 15);
  EXPECT_EQ(ScreenCell(6, 33).background, 4);
  for (int row = 7; row <= 18; ++row) EXPECT_EQ(RowSlice(row, 17, 69), std::string(53, ' ')) << "row " << row;
  EXPECT_EQ(CurrentForeground(), 14);
}

TEST_F(NewGameTest, EmptyQuestionDatabaseWritesNoGame) {
  // A count of 0 would by itself remove GAME3.DAT too, as the unusable configurations do. Here the
  // data file survives for both counts, so the empty question file decides the outcome before the
  // count does.
  for (const std::string questionsPerRound : {"0", "5"}) {
    SCOPED_TRACE(questionsPerRound);
    WriteFile("QUES3.KEY", "");
    WriteFile("QUES3.DAT", kQuestionData);
    Configure(questionsPerRound, "R");
    WriteOldGame();
    FillScreen();

    BuildNewGame("3", kSiteKey);

    EXPECT_FALSE(Exists("GAME3.KEY"));
    EXPECT_EQ(ReadFile("GAME3.DAT"), kOldGameData);
    EXPECT_EQ(RowSlice(7, 17, 69), std::string(53, ' '));
  }
}

TEST_F(NewGameTest, UnusableConfigurationRemovesTheGame) {
  struct Case {
    std::string name;
    std::string config;
  };
  // Each row breaks one thing in the line and must end the same way. A fraction is refused rather
  // than cut down: 2.5 does not become a game of two questions.
  const std::vector<Case> cases = {
      {"no selection mode", "3,3,2\r\n"},
      {"no line for the database", "1,3,2,R,30\r\n"},
      {"zero questions per round", "3,0,2,R,30\r\n"},
      {"a fraction of questions", "3,2.5,2,R,30\r\n"},
      {"letters for questions", "3,abc,2,R,30\r\n"},
      {"a negative count", "3,-2,2,R,30\r\n"},
  };
  const std::vector<std::string> questions = Questions(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("Database.Cfg", c.config);
    InstallQuestions(questions);
    WriteOldGame();
    FillScreen();

    BuildNewGame("3", kSiteKey);

    EXPECT_FALSE(Exists("GAME3.KEY"));
    EXPECT_FALSE(Exists("GAME3.DAT"));
    // A blank row 7 shows that neither the copy nor the random draw was announced.
    EXPECT_EQ(RowSlice(7, 17, 69), std::string(53, ' '));
    EXPECT_FALSE(TemporaryFilesLeft());
  }
}

// Without Database.Cfg nothing says what the game should be: the database
// keeps the game it has.
TEST_F(NewGameTest, NoDatabaseCfgKeepsTheGame) {
  InstallQuestions(Questions(5));
  WriteOldGame();
  const NewGame game = BuildNewGame("3", kSiteKey);
  // The result names the reason, so a caller can tell a game kept for want of a configuration from
  // one that was rebuilt.
  EXPECT_EQ(game.kind, NewGame::Kind::NoConfiguration);
  EXPECT_EQ(ReadFile("GAME3.KEY"), kOldGameKey);
  EXPECT_EQ(ReadFile("GAME3.DAT"), kOldGameData);
  EXPECT_FALSE(TemporaryFilesLeft());
}

TEST_F(NewGameTest, OneQuestionPerRoundWritesOneRecord) {
  const std::vector<std::string> questions = Questions(6);
  InstallQuestions(questions);
  Configure("1", "R");
  BuildNewGame("3", kSiteKey);

  const std::vector<std::string> game = ReadPlaintexts("GAME3.KEY");
  // Fatal, because an empty or longer game makes the checks below meaningless.
  ASSERT_EQ(game.size(), 1u);
  ExpectDifferentQuestionsOf(game, questions);
  EXPECT_EQ(RowSlice(10, 20, 62), "WRITING QUESTIONS TO FILE #3  NUMBER 1 OF 1");
}

TEST_F(NewGameTest, RandomGameHoldsDifferentQuestionsAndShowsItsProgress) {
  const std::vector<std::string> questions = Questions(40);
  InstallQuestions(questions);
  Configure("25", "R");
  BuildNewGame("3", kSiteKey);

  const std::vector<std::string> game = ReadPlaintexts("GAME3.KEY");
  EXPECT_EQ(game.size(), 25u);
  ExpectDifferentQuestionsOf(game, questions);
  EXPECT_EQ(ReadFile("GAME3.DAT"), kQuestionData);
  EXPECT_EQ(RowSlice(7, 30, 55), "Randomly Picking Questions");
  // The count line is padded to 37 characters: its text takes 33, and the four blanks after it
  // belong to what is written.
  EXPECT_EQ(RowSlice(8, 26, 62), "Database #3 Contains 40 Questions    ");
  EXPECT_EQ(RowSlice(10, 20, 64), "WRITING QUESTIONS TO FILE #3  NUMBER 25 OF 25");
  EXPECT_EQ(RowSlice(18, 30, 55), "Initializing New Game !!!!");
  // The statistics' three seconds and the closing five.
  EXPECT_GE(FakeClockElapsed(), 8.0);
  EXPECT_FALSE(TemporaryFilesLeft());
}

// Long records under many seeds: some re-enciphered records land where the
// framing cannot carry them, and the game must read back all the same.
TEST_F(NewGameTest, RandomGameAlwaysReadsBack) {
  // The fixed seed makes the same sixty records on every run, so a failure on some night can be
  // repeated.
  std::mt19937 random(2026);
  std::vector<std::string> questions;
  std::string key = kSiteKey;
  while (questions.size() < 60) {
    std::string record = std::to_string(questions.size() + 1) + "-3";
    // Lengths run from 180 to 249 bytes, and the characters added below from 32 to 126, which is
    // printable ASCII.
    const std::size_t length = 180 + random() % 70;
    while (record.size() < length) record += static_cast<char>(32 + random() % 95);
    const std::string ciphertext = EncipherRecord(key, record);
    // A record whose ciphertext cannot be framed is thrown away and another is made with the same
    // number, since the list has not grown. This only proves the records storable in their
    // original order; a random game chains them differently, which is the case under test.
    if (!CiphertextFitsFraming(ciphertext)) continue;
    questions.push_back(record);
    key = ciphertext;
  }
  InstallQuestions(questions);
  Configure("40", "R");
  for (int night = 0; night < 30; ++night) {
    SCOPED_TRACE("night " + std::to_string(night));
    // Moving the start by 61 seconds a night gives a different clock to draw from. The files of
    // the night before stay in place, so from the second night on the build also has to replace a
    // real game.
    UseFakeClock(NightlyStart() + night * 61);
    BuildNewGame("3", kSiteKey);
    const std::vector<std::string> game = ReadPlaintexts("GAME3.KEY");
    EXPECT_EQ(game.size(), 40u);
    ExpectDifferentQuestionsOf(game, questions);
  }
}

// Short lines are padded and long ones cut: 100000 questions in database 10 make a text of 38
// characters, which loses its final "s".
TEST_F(NewGameTest, CountLineIsThirtySevenCharacters) {
  struct Case {
    std::string n;
    int total;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"3", 150, "Database #3 Contains 150 Questions   "},
      {"10", 100000, "Database #10 Contains 100000 Question"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> questions;
    // Bare records such as "17-1" keep a file of 100000 questions small.
    for (int i = 1; i <= c.total; ++i) questions.push_back(std::to_string(i) + "-1");
    WriteFile("QUES" + c.n + ".KEY", KeyFileBytes(questions));
    WriteFile("QUES" + c.n + ".DAT", kQuestionData);
    Configure("1", "R", c.n);
    FillScreen();

    BuildNewGame(c.n, kSiteKey);

    // The slice is one column wider than the line. The blank in that extra column shows that the
    // cut character was not written.
    EXPECT_EQ(RowSlice(8, 26, 63), c.line + " ");
    EXPECT_EQ(ReadPlaintexts("GAME" + c.n + ".KEY").size(), 1u);
  }
}

// The game file and the screen of the search are those of the pick-by-pick
// search, for the same picks.
TEST_F(NewGameTest, WritingMatchesThePerPickSearch) {
  struct Case {
    std::vector<int> picks;
    int total;
  };
  const std::vector<Case> cases = {
      {{1}, 8},
      {{8}, 8},
      {{7, 3, 8, 1, 5}, 8},
      {{2, 6, 4}, 8},
      {{11, 2, 12}, 12},  // beyond the records present: the last record read
  };
  const std::vector<std::string> questions = Questions(8, 60);
  InstallQuestions(questions);
  for (const Case& c : cases) {
    SCOPED_TRACE("first pick " + std::to_string(c.picks.front()));
    FillScreen();
    const std::vector<int> written = testing::WriteGameKey("3", kSiteKey, c.picks, c.total, "5");
    EXPECT_EQ(written, c.picks);
    const std::string game = ReadFile("GAME3.KEY");
    const CellText row9 = RowCells(9);
    const CellText row10 = RowCells(10);
    // The plain search appends, so a game left here would be extended instead of written from the
    // start.
    std::remove(PathOf("GAME3.KEY").c_str());

    FillScreen();
    WriteGameQuestionsPerPick(c.picks, "5");
    EXPECT_EQ(game, ReadFile("GAME3.KEY"));
    EXPECT_EQ(row9, RowCells(9));
    EXPECT_EQ(row10, RowCells(10));
    std::remove(PathOf("GAME3.KEY").c_str());
  }
  const std::vector<int> first = {1};
  testing::WriteGameKey("3", kSiteKey, first, 8, "5");
  EXPECT_EQ(ReadPlaintexts("GAME3.KEY"), std::vector<std::string>{questions[0]});
  EXPECT_EQ(RowSlice(9, 32, 46), " Searching  1  ");
}

// Records that cannot stand first in a chain under the given key: the last
// ciphertext byte is 255. Only the key's characters and the record's last
// byte decide that byte for a record this short.
std::string EndingIn255Under(const std::string& key, const std::string& prefix) {
  const std::string probe = EncipherRecord(key, prefix + 'x');
  return prefix + static_cast<char>(static_cast<unsigned char>(probe.back()) ^ 'x' ^ 0xFF);
}

// Question records 1 to 4 where, once record 2 opens the game, neither record
// 1 nor record 3 can follow it; record 4 can.
std::vector<std::string> QuestionsThatCannotFollowTheSecond() {
  const std::string second = "2-1Which of these questions comes second of all?|T";
  const std::string afterSecond = EncipherRecord(kSiteKey, second);
  // The variant number changes the two crafted records, giving up to a hundred chances to find a
  // set that meets every condition at once.
  for (int variant = 0; variant < 100; ++variant) {
    const std::vector<std::string> records = {
        EndingIn255Under(afterSecond, "1-1Q" + std::to_string(variant)), second,
        EndingIn255Under(afterSecond, "3-2R" + std::to_string(variant)), "4-1Is the sky blue?|T"};
    // The same four records must also chain in their file order from the site key, or QUES3.KEY
    // itself could not be written.
    std::string key = kSiteKey;
    bool stored = true;
    for (const std::string& record : records) {
      key = EncipherRecord(key, record);
      stored = stored && CiphertextFitsFraming(key);
    }
    if (stored && CiphertextFitsFraming(afterSecond) &&
        CiphertextFitsFraming(EncipherRecord(afterSecond, records[3])) &&
        !CiphertextFitsFraming(EncipherRecord(afterSecond, records[0])) &&
        !CiphertextFitsFraming(EncipherRecord(afterSecond, records[2]))) {
      return records;
    }
  }
  // The empty list returned after this makes the caller's size check stop the test.
  ADD_FAILURE() << "no such question records";
  return {};
}

TEST_F(NewGameTest, RecordTheFramingCannotCarryIsReplaced) {
  const std::vector<std::string> questions = QuestionsThatCannotFollowTheSecond();
  ASSERT_EQ(questions.size(), 4u);
  InstallQuestions(questions);

  // Record 1 cannot follow record 2, nor can record 3; record 4 is drawn.
  EXPECT_EQ(testing::WriteGameKey("3", kSiteKey, {2, 1}, 4, "2"), (std::vector<int>{2, 4}));
  EXPECT_EQ(ReadPlaintexts("GAME3.KEY"), (std::vector<std::string>{questions[1], questions[3]}));
  EXPECT_EQ(RowSlice(9, 32, 46), " Searching  4  ");  // written whole over the draws
  EXPECT_EQ(RowSlice(10, 20, 62), "WRITING QUESTIONS TO FILE #3  NUMBER 2 OF 2");

  // With only three questions to draw from, no record can follow record 2.
  EXPECT_EQ(testing::WriteGameKey("3", kSiteKey, {2, 1}, 3, "2"), (std::vector<int>{2}));
  // Nothing is left to draw, so the game ends one record short instead of holding one that could
  // not be read back. Row 10 still names the two questions that were asked for.
  EXPECT_EQ(ReadPlaintexts("GAME3.KEY"), (std::vector<std::string>{questions[1]}));
  EXPECT_EQ(RowSlice(10, 20, 62), "WRITING QUESTIONS TO FILE #3  NUMBER 1 OF 2");
  EXPECT_FALSE(TemporaryFilesLeft());
}

// A question database that goes missing after its presence was checked is
// logged. The disappearance is the failure of one existence test.
TEST_F(NewGameTest, QuestionDatabaseGoneBeforeTheCopyIsLogged) {
  const std::vector<std::string> questions = Questions(3);
  const auto install = [&] {
    // Emptying the directory also removes a QUES.ERR from an earlier round, so finding one later
    // means the current run wrote it.
    for (const std::string& entry : Entries()) std::remove(PathOf(entry).c_str());
    InstallQuestions(questions);
    // Five questions asked of three makes this the straight copy.
    Configure("5", "R");
    WriteOldGame();
  };
  install();
  ResetFileOperationCount();
  BuildNewGame("3", kSiteKey);
  // A clean run counts the file operations, which bounds the search for the one whose failure
  // leads to the log entry.
  const long long operations = FileOperationCount();

  bool logged = false;
  for (long long k = 1; k <= operations && !logged; ++k) {
    install();
    // Setting the clock back for each attempt keeps the logged time at 02:00:03 whichever
    // operation fails.
    UseFakeClock(NightlyStart());
    ResetFileOperationCount();
    InjectFileFault(k, ENOENT);
    try {
      BuildNewGame("3", kSiteKey);
    } catch (const FileFailure&) {
    }
    // The fault must be lifted before the checks, because an attempt may end without having
    // reached it.
    ClearFileFault();
    // Failures of other operations end in different ways, with or without an exception, and are
    // passed over here.
    if (!Exists("QUES.ERR")) continue;
    logged = true;
    EXPECT_EQ(ReadFile("QUES.ERR"),
              "12-22-2026    02:00:03      Maint. Program\r\nQues3.KEY Does Not Exist! Cannot reset game!\r\n");
    EXPECT_FALSE(Exists("GAME3.KEY"));
    EXPECT_EQ(ReadFile("GAME3.DAT"), kOldGameData);
  }
  // Without this the test would pass even if no failure ever led to the log.
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace mrak
