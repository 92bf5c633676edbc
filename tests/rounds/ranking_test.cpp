#include "rounds/ranking.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/failure.h"
#include "platform/channels.h"
#include "platform/testing.h"
#include "platform/values.h"
#include "tests/support/file_contents.h"
#include "tests/support/game_dir.h"

namespace mrak {
namespace {

// The ranking as a round's end makes it: the players ranked and the new
// header put in place of the player file.
void RankRound(const std::string& dbNumber) { PrepareRanking(dbNumber).header.PutInPlace(); }

using testing::FieldLine;
using testing::GameDirTest;

using Fields = std::vector<std::string>;

const Fields kHeader = {"Last", "Winner", "w", "999", "w", "w", "1"};

// A player record ranked by field 4; field 5 says who it is.
Fields Player(const std::string& name, const std::string& value, const std::string& tag = "") {
  return {name, "p2", "p3", value, tag.empty() ? name + "-5" : tag, name + "-6", name + "-7"};
}

// The header a winner gives: its fields 1 to 6 and the days per cycle.
std::string HeaderOf(Fields winner, const std::string& days) {
  winner.back() = days;
  return FieldLine(winner);
}

class RankingTest : public GameDirTest {
 protected:
  void WritePlayers(const std::vector<Fields>& players) {
    std::string file = FieldLine(kHeader);
    for (const Fields& player : players) file += FieldLine(player);
    WriteFile("GAME3.USR", file);
  }

  // Only the new player file may remain of the ranking's files.
  void ExpectNoRankingFilesLeft() {
    for (const std::string& entry : Entries()) {
      EXPECT_NE(entry, "GAME3.USS");
      EXPECT_EQ(entry.find("MRAK-TMP"), std::string::npos) << entry;
    }
  }
};

TEST_F(RankingTest, WinnerIsTheFirstRecordOfTheExchangeOrder) {
  struct Case {
    std::string name;
    std::vector<Fields> players;
    Fields winner;
  };
  const std::vector<Case> cases = {
      {"a tie at the top goes to the first in the file",
       {Player("A", "50"), Player("B", "70"), Player("C", "70")},
       Player("B", "70")},
      {"field 4 decides, not field 5",
       {Player("A", "80", "99"), Player("B", "90", "10")},
       Player("B", "90", "10")},
      {"the best record without a name is dropped",
       {Player("", "100"), Player("B", "50"), Player("C", "60")},
       Player("C", "60")},
      {"all negative: the empty record after the last tops the order",
       {Player("A", "-5"), Player("B", "-5")},
       Player("B", "-5")},
      {"letters after the number are ignored",
       {Player("A", "11"), Player("B", "12abc"), Player("C", "11.9")},
       Player("B", "12abc")},
      {"an empty field 4 counts as 0",
       {Player("A", "-1"), Player("B", ""), Player("C", "x")},
       Player("B", "")},
      {"a fraction is compared as such",
       {Player("A", "7.25"), Player("B", "7.5"), Player("C", "7.49")},
       Player("B", "7.5")},
      // The exchanges leave C ahead of A below the top; with the two best
      // unnamed, that decides the winner.
      {"the exchanges decide the order below the top",
       {Player("A", "1"), Player("", "2"), Player("C", "1"), Player("", "3")},
       Player("C", "1")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WritePlayers(c.players);
    RankRound("3");
    EXPECT_EQ(ReadFile("GAME3.USR"), HeaderOf(c.winner, "30"));
    ExpectNoRankingFilesLeft();
  }
}

// The round's winner by the full exchange sort, done as the game has always
// done it: positions 1 to R hold the player records and, at R, an empty
// record of value 0; for each position a from 1 to R - 1 and each later b in
// rising order, the records at a and b trade places when a's value is below
// b's. The winner is the first record of that order with a non-empty field 1;
// without one, the header has six empty fields.
Fields WinnerOfTheFullSort(std::vector<Fields> players) {
  players.push_back(Fields(7, ""));
  const auto value = [](const Fields& record) { return TextToNumber(record[3]); };
  for (std::size_t a = 0; a + 1 < players.size(); ++a) {
    for (std::size_t b = a + 1; b < players.size(); ++b) {
      if (value(players[a]) < value(players[b])) std::swap(players[a], players[b]);
    }
  }
  for (const Fields& record : players) {
    if (!record[0].empty()) return record;
  }
  return Fields(7, "");
}

TEST_F(RankingTest, WinnerIsTheFullExchangeSortsOverTiesAndEmptyNames) {
  struct Case {
    std::string name;
    std::vector<Fields> players;
  };
  const std::vector<Case> cases = {
      {"a tie at the top, the first of it unnamed", {Player("", "5"), Player("B", "5"), Player("C", "5")}},
      {"ties below an unnamed top", {Player("A", "3"), Player("B", "3"), Player("", "9"), Player("C", "3")}},
      {"two unnamed above a tie", {Player("A", "1"), Player("", "4"), Player("B", "1"), Player("", "3")}},
      {"zero ties with the empty record", {Player("A", "0")}},
      {"zero below an unnamed zero", {Player("", "0"), Player("A", "0")}},
      {"negatives behind the empty record", {Player("A", "-1"), Player("", "-1"), Player("B", "-2")}},
      {"negatives, the best unnamed", {Player("", "-1"), Player("A", "-3"), Player("B", "-3")}},
      {"texts that read as 0 tie with 0", {Player("A", "x"), Player("", "0"), Player("B", "")}},
      {"nobody named", {Player("", "2"), Player("", "-2")}},
      {"only the last is named", {Player("", "5"), Player("", "5"), Player("", "7"), Player("Z", "-9")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WritePlayers(c.players);
    RankRound("3");
    EXPECT_EQ(ReadFile("GAME3.USR"), HeaderOf(WinnerOfTheFullSort(c.players), "30"));
  }
}

// Small player files of few values, many ties and many unnamed records, where
// the passes the ranking stops early matter most.
TEST_F(RankingTest, WinnerIsTheFullExchangeSortsOnRandomSmallFiles) {
  std::mt19937 random(4202);
  const std::vector<std::string> values = {"-2", "-1", "0", "1", "2", "", "x"};
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<Fields> players;
    const int count = static_cast<int>(random() % 9);
    for (int i = 0; i < count; ++i) {
      const std::string name = random() % 5 < 2 ? "" : std::string("P").append(std::to_string(i));
      players.push_back(Player(name, values[random() % values.size()], std::string("t").append(std::to_string(i))));
    }
    WritePlayers(players);
    RankRound("3");
    ASSERT_EQ(ReadFile("GAME3.USR"), HeaderOf(WinnerOfTheFullSort(players), "30")) << "trial " << trial;
  }
}

TEST_F(RankingTest, NewHeaderTakesTheDaysPerCycle) {
  struct Case {
    std::string name;
    std::string config;  // "" for no Database.Cfg
    std::string days;
  };
  // The new round always ends: a line that gives no whole number of days of
  // at least 1 gives the default, and blanks around the number are dropped.
  const std::vector<Case> cases = {
      {"no Database.Cfg", "", "30"},
      {"a sound line", "3,10,2,R,14\r\n", "14"},
      {"a line ending in a comma", "3,10,2,R,\r\n", "30"},
      {"the days with blanks", "3,10,2,R, 7 \r\n", "7"},
      {"no number", "3,10,2,R,abc\r\n", "30"},
      {"a fraction", "3,10,2,R,2.5\r\n", "30"},
      {"none left", "3,10,2,R,0\r\n", "30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(PathOf("Database.Cfg").c_str());
    if (!c.config.empty()) {
      WriteFile("Database.Cfg", c.config);
      WriteFile("QUES3.DAT", "d");
      WriteFile("QUES3.KEY", "k");
    }
    WritePlayers({Player("A", "5")});
    RankRound(" 3 ");
    EXPECT_EQ(ReadFile("GAME3.USR"), HeaderOf(Player("A", "5"), c.days));
  }
}

TEST_F(RankingTest, RoundNobodyPlayedGivesAHeaderWithoutWinner) {
  struct Case {
    std::string name;
    std::vector<Fields> players;
  };
  const std::vector<Case> cases = {
      {"header only", {}},
      {"players without names", {Player("", "10"), Player("", "20")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WritePlayers(c.players);
    RankRound("3");
    EXPECT_EQ(ReadFile("GAME3.USR"), FieldLine({"", "", "", "", "", "", "30"}));
    ExpectNoRankingFilesLeft();
  }
}

TEST_F(RankingTest, RecordsAreReadAsGroupsOfSevenFields) {
  struct Case {
    std::string name;
    std::string players;  // what follows the header line
    Fields winner;
  };
  const std::vector<Case> cases = {
      {"a record over two lines", "\"A\",\"p2\",\"p3\"\r\n\"40\",\"a5\",\"a6\",\"a7\"\r\nB,p2,p3,30,b5,b6,b7\r\n",
       {"A", "p2", "p3", "40", "a5", "a6", ""}},
      {"a last record cut short", "B,p2,p3,30,b5,b6,b7\r\n\"Z\",\"z2\",\"z3\",\"99\"\r\n",
       {"Z", "z2", "z3", "99", "", "", ""}},
      {"a last record of one field", "B,p2,p3,-30,b5,b6,b7\r\nZ", {"Z", "", "", "", "", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("GAME3.USR", FieldLine(kHeader) + c.players);
    RankRound("3");
    EXPECT_EQ(ReadFile("GAME3.USR"), HeaderOf(c.winner, "30"));
  }
}

TEST_F(RankingTest, ThousandPlayersGiveOneHeaderLine) {
  std::mt19937 random(7);
  std::vector<Fields> players;
  for (int i = 1; i <= 1000; ++i) {
    // Appended: GCC 12 gives a false -Wrestrict warning for `"P" + std::string` inlined here.
    players.push_back(
        Player(std::string("P").append(std::to_string(i)), std::to_string(static_cast<int>(random() % 500)) + "pts"));
  }
  WritePlayers(players);
  // The first player in the file with the highest value.
  const auto best = std::max_element(players.begin(), players.end(), [](const Fields& a, const Fields& b) {
    return std::stoi(a[3]) < std::stoi(b[3]);
  });

  RankRound("3");

  EXPECT_EQ(ReadFile("GAME3.USR"), HeaderOf(*best, "30"));
  ExpectNoRankingFilesLeft();
}

TEST_F(RankingTest, LeavesOtherChannelsAloneAndKeepsTheFilesSpelling) {
  WriteFile("game3.usr", FieldLine(kHeader) + FieldLine(Player("A", "5")));
  OpenFile("GAME3.USR", FileMode::Input, 1);  // another operation's channel
  RankRound("3");
  EXPECT_THROW(OpenFile("GAME3.USR", FileMode::Input, 1), FileFailure);
  CloseAllFiles();
  EXPECT_EQ(Entries(), (std::vector<std::string>{"M-RAK.ERR", "game3.usr"}));
  EXPECT_EQ(ReadFile("game3.usr"), HeaderOf(Player("A", "5"), "30"));
}

// Whichever file operation fails, the player file is either the finished
// round's or the complete new header, and neither the ordered list nor the
// new header's temporary file stays behind.
TEST_F(RankingTest, FailedRankingLeavesThePlayerFileWhole) {
  WritePlayers({Player("A", "5"), Player("B", "9")});
  const std::string before = ReadFile("GAME3.USR");
  ResetFileOperationCount();
  StartFileTrace();
  RankRound("3");
  StopFileTrace();
  const long long operations = FileOperationCount();
  const std::string after = ReadFile("GAME3.USR");
  ASSERT_EQ(after, HeaderOf(Player("B", "9"), "30"));
  // The rename that puts the new header in place (the game directory's sync follows).
  long long rename = 0;
  for (const TracedFileOperation& operation : FileTrace()) {
    if (operation.kind == FileOperationKind::Rename) rename = operation.number;
  }
  ASSERT_GT(rename, 0);

  for (long long k = 1; k <= operations; ++k) {
    SCOPED_TRACE("operation " + std::to_string(k));
    WriteFile("GAME3.USR", before);
    ResetFileOperationCount();
    InjectFileFault(k, EIO);
    bool failed = false;
    try {
      RankRound("3");
    } catch (const FileFailure&) {
      failed = true;
    }
    ClearFileFault();
    CloseAllFiles();
    const std::string now = ReadFile("GAME3.USR");
    EXPECT_TRUE(testing::ContentIsOneOf("GAME3.USR", now, {{"its old content", before}, {"its new content", after}}));
    if (failed && k <= rename) {
      EXPECT_TRUE(testing::ContentIsOneOf("GAME3.USR", now, {{"its old content", before}}));
    }
    ExpectNoRankingFilesLeft();
    std::remove(PathOf("M-RAK.ERR").c_str());
  }
}

}  // namespace
}  // namespace mrak
