#include "keyfiles/questions.h"

#include <array>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keyfiles/cipher.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/channels.h"
#include "platform/testing.h"
#include "platform/values.h"
#include "tests/support/game_dir.h"
#include "tests/support/key_files.h"
#include "util/text.h"

namespace mrak {
namespace {

using testing::Filler;
using testing::FillScreen;
using testing::GameDirTest;
using testing::Row;
using testing::RowSlice;

const std::string kSiteKey = "Sample-Site-Key-2026";
const std::string T = "\xFF\xFF";

TEST(ParseQuestionRecord, TypeCodeFollowsTheFirstDash) {
  struct Case {
    std::string record;
    std::string typeCode;
  };
  const std::vector<Case> cases = {
      {"12-3Which planet is the largest?|Mercury|Jupiter|2", "3"},
      {"1-2-3", "2"},                          // only the first dash counts
      {"3 has no dash", "3"},                  // no dash: the first character
      {"12 then later-5 a dash", "5"},         // a later dash still counts
      {"12-", ""},                             // ends at its first dash
      {"", ""},
      {"-4", "4"},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseQuestionRecord(c.record), c.typeCode) << c.record;
}

std::string KeyFileBytes(const std::vector<std::string>& plaintexts, const std::string& siteKey = kSiteKey) {
  return testing::KeyFileBytes(plaintexts, siteKey);
}

// A panel line written from `column` over the filled screen: every cell of
// it is written, its leading blanks too, and nothing else on the row.
struct Expected {
  int column;
  std::string text;
};

void ExpectRow(int row, const Expected& e) {
  EXPECT_EQ(ScreenRowText(row), Filler(e.column - 1) + e.text + Filler(81 - e.column - static_cast<int>(e.text.size())))
      << "row " << row;
}

class QuestionStatsTest : public GameDirTest {};

// The panel over a filled screen, its texts as the game has always shown
// them: seven leading blanks before "Statistics", "Number", "T/F", "Multiple
// Choice", "Fill-In/Multiple Choice" and "Total", eight before "MATCHING" and
// "Fill-In", each line centred with its leading blanks counted and written.
TEST_F(QuestionStatsTest, PanelShowsCountsCentredAndPausesThreeSeconds) {
  struct Case {
    std::string dbNumber;
    std::vector<std::string> records;
    std::string spinner;  // at (3, 65) after one step per record
    std::map<int, Expected> rows;
  };
  const std::vector<Case> cases = {
      {"1",
       {"1-1Water boils at 100 C at sea level.|T|F|1", "2-1Bats are blind.|T|F|2",
        "3-5The capital of Italy is ____.|Rome"},
       "\\",
       {{7, {25, "       Statistics on QUES1.DAT"}},
        {8, {21, "       Number of each question type :"}},
        {10, {32, "       T/F =  2"}},
        {11, {29, "        MATCHING =  0"}},
        {12, {26, "       Multiple Choice =  0"}},
        {13, {22, "       Fill-In/Multiple Choice =  0"}},
        {14, {30, "        Fill-In =  1"}},
        {15, {28, "       Total Questions 3"}}}},
      // Database 10's heading is one longer and starts a column further left.
      {"10",
       {"1-4Gold has the symbol ____.|Au|Ag|Gd|1"},
       "/",
       {{7, {24, "       Statistics on QUES10.DAT"}},
        {8, {21, "       Number of each question type :"}},
        {10, {32, "       T/F =  0"}},
        {11, {29, "        MATCHING =  0"}},
        {12, {26, "       Multiple Choice =  0"}},
        {13, {22, "       Fill-In/Multiple Choice =  1"}},
        {14, {30, "        Fill-In =  0"}},
        {15, {28, "       Total Questions 1"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("database " + c.dbNumber);
    WriteFile("QUES" + c.dbNumber + ".KEY", KeyFileBytes(c.records));
    FillScreen();
    const double before = FakeClockElapsed();

    EXPECT_EQ(QuestionTypeStats(c.dbNumber, kSiteKey), static_cast<int>(c.records.size()));

    for (int row = 1; row <= kScreenRows; ++row) {
      if (c.rows.count(row)) {
        ExpectRow(row, c.rows.at(row));
      } else if (row == 3) {
        EXPECT_EQ(ScreenRowText(3), Filler(64) + c.spinner + Filler(15));
      } else {
        EXPECT_EQ(ScreenRowText(row), Filler(kScreenColumns)) << "row " << row << " is left alone";
      }
    }
    EXPECT_GE(FakeClockElapsed() - before, 3.0);
    EXPECT_LT(FakeClockElapsed() - before, 3.5);

    // Both channels are closed again.
    EXPECT_NO_THROW(OpenFile("QUES" + c.dbNumber + ".KEY", FileMode::Binary, 7));
    EXPECT_NO_THROW(OpenFile("QUES" + c.dbNumber + ".KEY", FileMode::Binary, 9));
    CloseAllFiles();
  }
}

TEST_F(QuestionStatsTest, RecordsCountOnlyUnderTypesOneToFive) {
  struct Case {
    const char* situation;
    std::vector<std::string> records;
    std::array<int, 5> byType;
  };
  const std::vector<Case> cases = {
      {"type 7 counts nowhere", {"1-7Unknown type", "2-2Match|a=1"}, {0, 1, 0, 0, 0}},
      {"no dash: the first character", {"3 without a dash", "4-3Which?|a|b|1"}, {0, 0, 2, 0, 0}},
      {"a later dash", {"12 and later-5 here"}, {0, 0, 0, 0, 1}},
      {"an empty last record counts nowhere", {"1-1True?|T|F|1", ""}, {1, 0, 0, 0, 0}},
      {"every type", {"1-1a", "2-2b", "3-3c", "4-4d", "5-5e", "6-5f"}, {1, 1, 1, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.situation);
    WriteFile("QUES2.KEY", KeyFileBytes(c.records));
    int total = 0;
    for (int count : c.byType) total += count;
    EXPECT_EQ(QuestionTypeStats("2", kSiteKey), total);
    const std::array<int, 5> rows = {10, 11, 12, 13, 14};
    const std::array<const char*, 5> labels = {"T/F = ", "MATCHING = ", "Multiple Choice = ", "Fill-In/Multiple Choice = ",
                                               "Fill-In = "};
    for (int type = 0; type < 5; ++type) {
      EXPECT_EQ(TrimBlanks(Row(rows[type])), labels[type] + std::string(" ") + std::to_string(c.byType[type]))
          << "type " << type + 1;
    }
    EXPECT_EQ(TrimBlanks(Row(15)), "Total Questions " + std::to_string(total));
  }
}

TEST_F(QuestionStatsTest, SpinnerStepsOncePerRecord) {
  struct Case {
    int records;
    std::string shown;
  };
  const std::vector<Case> cases = {{1, "/"}, {2, "-"}, {3, "\\"}, {4, "|"}, {5, "|"}, {6, "/"}};
  for (const Case& c : cases) {
    ResetConsole();
    WriteFile("QUES3.KEY", KeyFileBytes(std::vector<std::string>(c.records, "1-1Yes?|T|F|1")));
    EXPECT_EQ(QuestionTypeStats("3", kSiteKey), c.records);
    EXPECT_EQ(RowSlice(3, 65, 65), c.shown) << c.records << " records";
  }
}

TEST_F(QuestionStatsTest, MissingOrEmptyDatabaseGivesZeroWithoutPanelOrPause) {
  EXPECT_EQ(QuestionTypeStats("4", kSiteKey), 0);
  EXPECT_TRUE(ScreenIsBlank());
  EXPECT_FALSE(Exists("QUES4.KEY"));
  WriteFile("QUES4.KEY", "");
  EXPECT_EQ(QuestionTypeStats("4", kSiteKey), 0);
  EXPECT_TRUE(ScreenIsBlank());
  EXPECT_EQ(FakeClockElapsed(), 0.0);
}

TEST_F(QuestionStatsTest, FileNameMatchesWithoutRegardToCase) {
  WriteFile("ques5.key", KeyFileBytes({"1-5Fill ____.|in", "2-5Fill ____ too.|in"}));
  EXPECT_EQ(QuestionTypeStats("5", kSiteKey), 2);
}

TEST_F(QuestionStatsTest, DamagedDatabasesReadToTheirEnd) {
  // A record over 255 bytes is counted nowhere; the record after it is
  // enciphered under it and still counts.
  const std::string overLong(300, 'x');
  WriteFile("QUES6.KEY", KeyFileBytes({"1-1First|T|F|1"}) + overLong + T + EncipherRecord(overLong, "3-2Match|a=b") + T);
  FillScreen();
  EXPECT_EQ(QuestionTypeStats("6", kSiteKey), 2);
  ExpectRow(11, {29, "        MATCHING =  1"});

  // A last record without its terminator is counted by the type it shows.
  const std::string bytes = KeyFileBytes({"1-1First|T|F|1", "2-3Which?|a|b|2"});
  WriteFile("QUES7.KEY", bytes.substr(0, bytes.size() - 2));
  FillScreen();
  EXPECT_EQ(QuestionTypeStats("7", kSiteKey), 2);
  ExpectRow(12, {26, "       Multiple Choice =  1"});
}

}  // namespace
}  // namespace mrak
