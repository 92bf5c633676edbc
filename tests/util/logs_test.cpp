#include "util/logs.h"

#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing.h"
#include "tests/support/game_dir.h"

namespace mrak {
namespace {

using namespace std::string_literals;

class LogsTest : public testing::GameDirTest {};

const std::string kLines = "11-22-2026    02:00:05      *** Game Recycled By Maint. Program ***\r\nsecond line\r\n";

// Only a run of NULs at the very end goes: a torn line's text, NULs within
// a line, and every line end stay.
TEST_F(LogsTest, TheRunOfNulsAfterTheLastLineEndIsRemoved) {
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  };
  // The s suffix keeps the NULs inside "a\0\0b"; converted from a plain literal, the string would
  // end at the first one.
  const std::vector<Case> cases = {
      {"NULs after the last line", kLines + std::string(69, '\0'), kLines},
      {"a torn last line", kLines + "12-22-2026    02:0", kLines + "12-22-2026    02:0"},
      {"a torn last line, then NULs", kLines + "12-22-2026    02:0" + std::string(51, '\0'), kLines + "12-22-2026    02:0"},
      {"only NULs, over two blocks", std::string(5000, '\0'), ""},
      {"NULs within a line", "a\0\0b\r\n"s + kLines, "a\0\0b\r\n"s + kLines},
      {"NULs before a last line end", kLines + std::string(3, '\0') + "\r\n", kLines + std::string(3, '\0') + "\r\n"},
      {"an empty log", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("GAME4.LOG", c.before);
    // The count must equal the bytes lost: 69 in the first row, 5000 where the log is all NULs, 0
    // where nothing may change.
    EXPECT_EQ(RemoveNulTail("GAME4.LOG", 14), static_cast<long long>(c.before.size() - c.after.size()));
    EXPECT_EQ(ReadFile("GAME4.LOG"), c.after);
  }
}

// A log the append creates survives a power cut: its lines are flushed, and
// then its entry in the game directory; an existing log needs no entry flushed.
TEST_F(LogsTest, ALogCreatedHasItsEntryFlushedAfterItsLines) {
  for (bool created : {true, false}) {
    SCOPED_TRACE(created ? "a new log" : "an existing log");
    if (!created) WriteFile("GAME4.LOG", kLines);
    StartFileTrace();
    AppendToLog("GAME4.LOG", 14, {{"a line"}});
    StopFileTrace();
    long long lines = 0;
    long long entry = 0;
    for (const TracedFileOperation& operation : FileTrace()) {
      if (operation.kind != FileOperationKind::Sync) continue;
      if (operation.path.ends_with("/GAME4.LOG")) lines = operation.number;
      if (operation.path == dir()) entry = operation.number;
    }
    EXPECT_GT(lines, 0);
    if (created) {
      EXPECT_GT(entry, lines) << "the new log's directory entry was not flushed after its lines";
    } else {
      EXPECT_EQ(entry, 0);
    }
    ::unlink(PathOf("GAME4.LOG").c_str());
  }
}

TEST_F(LogsTest, AMissingLogIsNotCreated) {
  // A log without a NUL tail gives 0 too, so it takes the second check to show that no file was
  // created.
  EXPECT_EQ(RemoveNulTail("GAME4.LOG", 14), 0);
  EXPECT_FALSE(Exists("GAME4.LOG"));
}

}  // namespace
}  // namespace mrak
