/*
 * Writes player files, through WriteFields or as raw text, reads them back on one channel and
 * compares the fields. This holds the writer and the two readers, ReadPlayerRecord and
 * ReadRoundHeader, to one format of seven fields. Each reading opens the file afresh and closes
 * it, so it starts at the first field.
 */
#include "rounds/player_file.h"

#include <string>
#include <vector>

#include "platform/channels.h"
#include "tests/support/game_dir.h"

namespace mrak {
namespace {

using testing::GameDirTest;

using PlayerFileTest = GameDirTest;

constexpr int kChannel = 1;

TEST_F(PlayerFileTest, HeaderWrittenAsFieldLineReadsBack) {
  // The empty second field and the comma inside the third would shift the fields read back if they
  // were written without quotes.
  const std::vector<std::string> fields = {"Ann Smith", "", "a,b", "120", "7", "x", "29"};
  OpenFile("GAME3.USR", FileMode::Output, kChannel);
  WriteFields(kChannel, fields);
  CloseFile(kChannel);

  OpenFile("GAME3.USR", FileMode::Input, kChannel);
  RoundHeader header;
  ASSERT_TRUE(ReadRoundHeader(kChannel, header));
  EXPECT_EQ(header.fields, fields);
  EXPECT_TRUE(AtEnd(kChannel));
  CloseFile(kChannel);
}

TEST_F(PlayerFileTest, RecordsAreSevenFieldsHoweverTheyAreSpreadOverLines) {
  struct Case {
    std::string name;
    std::string file;
    int fieldsRead;
    std::vector<std::string> fields;
  };
  const std::vector<Case> cases = {
      {"unquoted line", "Ann,2,3,4,5,6,30\r\n", 7, {"Ann", "2", "3", "4", "5", "6", "30"}},
      {"over two lines", "\"Ann\",\"2\",\"3\"\r\n\"4\",\"5\",\"6\",\"30\"\r\n", 7, {"Ann", "2", "3", "4", "5", "6", "30"}},
      {"more fields than seven", "a,b,c,d,e,f,g,h\r\n", 7, {"a", "b", "c", "d", "e", "f", "g"}},
      {"three fields", "\"a\",\"b\",\"c\"\r\n", 3, {"a", "b", "c", "", "", "", ""}},
      {"an empty line", "\r\n", 1, {"", "", "", "", "", "", ""}},
      {"an empty file", "", 0, {"", "", "", "", "", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("GAME3.USR", c.file);
    OpenFile("GAME3.USR", FileMode::Input, kChannel);
    std::vector<std::string> fields;
    // The count says how many fields the file supplied, yet the vector comes back with seven
    // entries: three fields give 3 and four empty strings.
    EXPECT_EQ(ReadPlayerRecord(kChannel, fields), c.fieldsRead);
    EXPECT_EQ(fields, c.fields);
    CloseFile(kChannel);

    OpenFile("GAME3.USR", FileMode::Input, kChannel);
    RoundHeader header;
    // A header needs all seven fields, so the line of three gives false.
    EXPECT_EQ(ReadRoundHeader(kChannel, header), c.fieldsRead == kFieldsPerRecord);
    CloseFile(kChannel);
  }
}

}  // namespace
}  // namespace mrak
