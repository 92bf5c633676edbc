#include "config/database_config.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/channels.h"
#include "tests/support/game_dir.h"

namespace mrak {
namespace {

using testing::GameDirTest;

// The log is compared byte for byte, so the CR LF belongs to the expected text.
const std::string kMissingLine = "** Maintenance tried to open Database.Cfg file does not exist! See Docs! **\r\n";
// Expected when Database.Cfg was read and the status is ERROR; a "No DB" result leaves no report.
const std::string kFormatLine = "Incorrect Data Format for Database.Cfg file - See Docs! **\r\n";

using Files = std::vector<std::pair<std::string, std::string>>;

// Both question files of database n, present and not empty.
Files QuestionFiles(int n) {
  // For n = 10 this gives QUES10.DAT and QUES10.KEY. What they contain is irrelevant to the
  // reading, as long as it is not empty.
  const std::string base = "QUES" + std::to_string(n);
  return {{base + ".DAT", "questions"}, {base + ".KEY", "enciphered"}};
}

// The five texts of a reading.
struct Expected {
  // Texts two to five of a database line in their order there. "ERROR" replaces a value that is
  // absent or empty; without any Database.Cfg the first four stay empty instead.
  std::string questionsPerRound;
  std::string questionsPerDay;
  std::string selectionMode;
  // Takes the last field of a line that has fewer than five: "1,25,5" gives 25 questions per round
  // and 5 here, with ERROR for the two between.
  std::string daysPerCycle;
  // Empty for a usable database. "No DB", for a question file that is absent or empty, outranks
  // ERROR: "3,25" with an empty key file gives "No DB". An absent Database.Cfg gives ERROR before
  // question files matter.
  std::string status;
};

// Rows are filled by position, so a new member belongs at the end with a default, or every row
// shifts.
struct ConfigCase {
  std::string name;
  // An empty string is not the same as nullopt: it writes a file of no bytes, which gives four
  // ERROR texts and the format report rather than the missing-file report.
  std::optional<std::string> databaseCfg;  // no Database.Cfg when empty
  Files files;                            // other files of the game directory
  std::string dbNumber;
  Expected expected;
  std::string log;                        // M-RAK.ERR afterwards; none when empty
  // The test also requires these to be empty, as QUES3.KEY is when only QUES3.DAT existed.
  std::vector<std::string> created = {};  // files the call leaves behind besides the log
  std::string cfgName = "Database.Cfg";
};

std::vector<ConfigCase> Cases() {
  const std::string longText(100000, 'x');
  return {
      {"SoundLine", "1,25,5,R,30\r\n", QuestionFiles(1), "1", {"25", "5", "R", "30", ""}, ""},
      {"TrimmedLineWithNumericFieldOne", "   01 ,25,5,R,30   \r\n", QuestionFiles(1), "1",
       {"25", "5", "R", "30", ""}, ""},
      {"FieldOneAsDecimal", "1.0,25,5,S,30\r\n", QuestionFiles(1), "1", {"25", "5", "S", "30", ""}, ""},
      {"BlanksInsideFieldsKept", "1, 25 ,5,R,30\r\n", QuestionFiles(1), "1", {" 25 ", "5", "R", "30", ""}, ""},
      {"LeadingBlanksOfNumberIgnored", "1,25,5,R,30\r\n", QuestionFiles(1), "  1", {"25", "5", "R", "30", ""}, ""},
      {"BlankAndOtherLinesPassedOverFirstMatchWins",
       "\r\n    \r\n3,1,1,S,1\r\n10,2,2,S,2\r\n1,25,5,R,30\r\n1,99,9,S,9\r\n", QuestionFiles(1), "1",
       {"25", "5", "R", "30", ""}, ""},
      {"TenIsNotOne", "1,25,5,R,30\r\n10,40,8,S,14\r\n", QuestionFiles(10), "10", {"40", "8", "S", "14", ""}, ""},
      {"FieldOneNotANumberSelectsNothing", "x1,25,5,R,30\r\n,26,6,R,31\r\n,,,,\r\n1,27,7,R,32\r\n",
       QuestionFiles(1), "1", {"27", "7", "R", "32", ""}, ""},
      {"HeadingWithoutCommaEndsTheScan", "Databases\r\n1,25,5,R,30\r\n", QuestionFiles(1), "1",
       {"ERROR", "ERROR", "ERROR", "Databases", "ERROR"}, kFormatLine},
      {"HeadingEndsTheScanForEveryDatabase", "Databases\r\n2,25,5,R,30\r\n", QuestionFiles(2), "2",
       {"ERROR", "ERROR", "ERROR", "Databases", "ERROR"}, kFormatLine},
      {"HeadingWithoutQuestionFilesIsNoDb", "Databases\r\n2,25,5,R,30\r\n", {}, "2",
       {"ERROR", "ERROR", "ERROR", "Databases", "No DB"}, ""},
      {"ThreeFieldsEndInDaysPerCycle", "1,25,5\r\n", QuestionFiles(1), "1",
       {"25", "ERROR", "ERROR", "5", "ERROR"}, kFormatLine},
      {"BareNumberLineIsItsOwnDaysPerCycle", "1\r\n", QuestionFiles(1), "1",
       {"ERROR", "ERROR", "ERROR", "1", "ERROR"}, kFormatLine},
      {"TrailingCommaLeavesDaysPerCycleEmpty", "1,25,5,R,\r\n", QuestionFiles(1), "1",
       {"25", "5", "R", "ERROR", "ERROR"}, kFormatLine},
      {"EmptyQuestionsPerDayIsNotJudged", "1,25,,R,30\r\n", QuestionFiles(1), "1",
       {"25", "ERROR", "R", "30", ""}, ""},
      {"EmptySelectionModeIsJudged", "1,25,5,,30\r\n", QuestionFiles(1), "1",
       {"25", "5", "ERROR", "30", "ERROR"}, kFormatLine},
      {"FieldsAfterTheFifthIgnored", "1,25,5,R,30,99,abc\r\n", QuestionFiles(1), "1",
       {"25", "5", "R", "30", ""}, ""},
      {"NoLineNoQuestionFiles", "1,25,5,R,30\r\n", {}, "7", {"ERROR", "ERROR", "ERROR", "ERROR", "No DB"}, ""},
      {"NoLineWithQuestionFiles", "1,25,5,R,30\r\n", QuestionFiles(7), "7",
       {"ERROR", "ERROR", "ERROR", "ERROR", "ERROR"}, kFormatLine},
      {"EmptyFile", "", QuestionFiles(1), "1", {"ERROR", "ERROR", "ERROR", "ERROR", "ERROR"}, kFormatLine},
      {"MissingKeyFileIsCreatedEmpty", "3,25,5,R,30\r\n", {{"QUES3.DAT", "questions"}}, "3",
       {"25", "5", "R", "30", "No DB"}, "", {"QUES3.KEY"}},
      {"EmptyKeyFileIsNoDbEvenWhenMalformed", "3,25\r\n", {{"QUES3.DAT", "questions"}, {"QUES3.KEY", ""}}, "3",
       {"ERROR", "ERROR", "ERROR", "25", "No DB"}, ""},
      {"MissingDatFileIsNoDb", "3,25,5,R,30\r\n", {{"QUES3.KEY", "enciphered"}}, "3",
       {"25", "5", "R", "30", "No DB"}, ""},
      {"QuestionFilesFoundWhateverTheirCase", "3,25,5,R,30\r\n", {{"ques3.dat", "q"}, {"Ques3.Key", "k"}}, "3",
       {"25", "5", "R", "30", ""}, ""},
      {"ConfigurationFoundWhateverItsCase", "1,25,5,R,30\r\n", QuestionFiles(1), "1", {"25", "5", "R", "30", ""},
       "", {}, "DATABASE.CFG"},
      {"MissingConfiguration", std::nullopt, QuestionFiles(1), "1", {"", "", "", "", "ERROR"}, kMissingLine},
      {"MissingConfigurationLooksAtNoQuestionFile", std::nullopt, {{"QUES3.DAT", "q"}}, "3",
       {"", "", "", "", "ERROR"}, kMissingLine},

      // Damaged or unusual files.
      {"BinaryBytesKept", std::string("1,2\0\xff,\x01\x02,\xfe,3\x80\r\n", 15), QuestionFiles(1), "1",
       {std::string("2\0\xff", 3), "\x01\x02", "\xfe", "3\x80", ""}, ""},
      {"LongLineWithoutCommaEndsTheScan", longText + "\r\n1,25,5,R,30\r\n", QuestionFiles(1), "1",
       {"ERROR", "ERROR", "ERROR", longText, "ERROR"}, kFormatLine},
      {"LongDatabaseLine", "1,25,5,R," + longText + "\r\n", QuestionFiles(1), "1",
       {"25", "5", "R", longText, ""}, ""},
      {"LongLineOfOtherDatabasePassedOver", "2," + longText + "\r\n1,25,5,R,30\r\n", QuestionFiles(1), "1",
       {"25", "5", "R", "30", ""}, ""},
      {"LastLineWithoutLineEnd", "2,1,1,S,1\r\n1,25,5,R,30", QuestionFiles(1), "1", {"25", "5", "R", "30", ""}, ""},
      {"LoneCarriageReturnsEndLines", "2,1,1,S,1\r1,25,5,R,30\r", QuestionFiles(1), "1",
       {"25", "5", "R", "30", ""}, ""},
      {"LoneLineFeedsEndLines", "2,1,1,S,1\n\n1,25,5,R,30\n", QuestionFiles(1), "1", {"25", "5", "R", "30", ""},
       ""},
      {"EndOfFileMarkIsAnOrdinaryByte", "1,25,5,R,3\x1a" "0\r\n\x1a", QuestionFiles(1), "1",
       {"25", "5", "R", "3\x1a" "0", ""}, ""},
      {"EndOfFileMarkLineEndsTheScan", "\x1a\r\n1,25,5,R,30\r\n", QuestionFiles(1), "1",
       {"ERROR", "ERROR", "ERROR", "\x1a", "ERROR"}, kFormatLine},
      // Only the file's first bytes can be a byte order mark: before a later
      // line the bytes are the line's own, and its first field no number.
      {"ByteOrderMarkBeforeALaterLineIsPartOfIt", "2,1,1,S,1\r\n\xEF\xBB\xBF" "1,25,5,R,30\r\n", QuestionFiles(1), "1",
       {"ERROR", "ERROR", "ERROR", "ERROR", "ERROR"}, kFormatLine},
  };
}

class ReadDatabaseConfigTest : public GameDirTest {};

TEST_F(ReadDatabaseConfigTest, LineFormats) {
  for (const ConfigCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // A log or question file from the previous row would change this one's result, since reports
    // are appended and an existing question file alters the status.
    for (const std::string& entry : Entries()) std::remove(PathOf(entry).c_str());

    std::vector<std::string> expectedEntries = c.created;
    if (c.databaseCfg) {
      WriteFile(c.cfgName, *c.databaseCfg);
      expectedEntries.push_back(c.cfgName);
    }
    for (const auto& [name, bytes] : c.files) {
      WriteFile(name, bytes);
      expectedEntries.push_back(name);
    }
    if (!c.log.empty()) expectedEntries.push_back("M-RAK.ERR");
    // The vectors are compared element by element, so the names must be in sorted order.
    std::sort(expectedEntries.begin(), expectedEntries.end());

    const DatabaseConfig got = ReadDatabaseConfig(c.dbNumber);
    EXPECT_EQ(got.questionsPerRound, c.expected.questionsPerRound);
    EXPECT_EQ(got.questionsPerDay, c.expected.questionsPerDay);
    EXPECT_EQ(got.selectionMode, c.expected.selectionMode);
    EXPECT_EQ(got.daysPerCycle, c.expected.daysPerCycle);
    EXPECT_EQ(got.status, c.expected.status);

    // Has to precede the channel check below, which opens two more files in this directory. An
    // unexpected log or stray file fails here, so the log is read only when one is due.
    EXPECT_EQ(Entries(), expectedEntries);
    if (!c.log.empty()) {
      EXPECT_EQ(ReadFile("M-RAK.ERR"), c.log);
    }
    for (const std::string& name : c.created) EXPECT_EQ(ReadFile(name), "") << name;
    // The call must leave its inputs as they were, the empty key file included.
    for (const auto& [name, bytes] : c.files) EXPECT_EQ(ReadFile(name), bytes) << name;
    if (c.databaseCfg) {
      EXPECT_EQ(ReadFile(c.cfgName), *c.databaseCfg);
    }

    // Nothing is left open: both channels can be taken again.
    EXPECT_NO_THROW(OpenFile("CHANNEL.20", FileMode::Output, 20));
    EXPECT_NO_THROW(OpenFile("CHANNEL.8", FileMode::Output, 8));
    // Frees both channels for the next row's call and check.
    CloseAllFiles();
  }
}

TEST_F(ReadDatabaseConfigTest, EveryCallAppendsItsReportToTheExistingLog) {
  // The lower-case name makes the call find an existing log by a name of different case; the last
  // check confirms that no second log appeared.
  WriteFile("m-rak.err", "earlier report\r\n");
  // Without these the third call would give "No DB" and log nothing.
  for (const auto& [name, bytes] : QuestionFiles(2)) WriteFile(name, bytes);
  EXPECT_EQ(ReadDatabaseConfig("2").status, "ERROR");
  EXPECT_EQ(ReadDatabaseConfig("2").status, "ERROR");
  WriteFile("Database.Cfg", "Databases\r\n");
  EXPECT_EQ(ReadDatabaseConfig("2").status, "ERROR");
  // Two identical reports in a row are both kept, and the earlier text survives.
  EXPECT_EQ(ReadFile("m-rak.err"), "earlier report\r\n" + kMissingLine + kMissingLine + kFormatLine);
  EXPECT_FALSE(Exists("M-RAK.ERR"));
}

TEST_F(ReadDatabaseConfigTest, NothingIsCachedBetweenCalls) {
  for (const auto& [name, bytes] : QuestionFiles(4)) WriteFile(name, bytes);
  WriteFile("Database.Cfg", "4,25,5,R,30\r\n");
  EXPECT_EQ(ReadDatabaseConfig("4").questionsPerRound, "25");
  WriteFile("Database.Cfg", "4,50,10,S,7\r\n");
  const DatabaseConfig second = ReadDatabaseConfig("4");
  EXPECT_EQ(second.questionsPerRound, "50");
  EXPECT_EQ(second.daysPerCycle, "7");
  // The configuration line is still sound, so the change of status shows that the question files
  // are looked at again too.
  std::remove(PathOf("QUES4.DAT").c_str());
  EXPECT_EQ(ReadDatabaseConfig("4").status, "No DB");
}

}  // namespace
}  // namespace mrak
