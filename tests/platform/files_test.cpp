/*
 * Exercises the channel-based file services against real files in a test directory. A typical test
 * puts bytes on disk, opens them on a numbered channel, reads or prints through that channel,
 * closes it and compares the results with exact bytes. Closing comes before the comparison because
 * output is held in a buffer until a sync, a close or a full buffer. Other tests follow how a name
 * is matched to a directory entry, with and without a kept listing. The last group makes a chosen
 * system operation fail by its running number, so those tests depend on the exact order of
 * operations.
 */
#include "platform/channels.h"
#include "platform/game_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/failure.h"
#include "platform/testing.h"
#include "platform/values.h"
#include "tests/support/game_dir.h"
#include "util/text.h"

namespace mrak {
namespace {

using testing::GameDirTest;

// The table-driven tests share this channel, so each case must close it before the next one opens
// it.
constexpr int kChannel = 5;

// Runs `action` and gives the FileFailure it throws; fails the test when it
// throws nothing.
template <typename Action>
FileFailure FailureOf(Action action) {
  // Only a FileFailure is caught; another exception type passes through to the test framework.
  try {
    action();
  } catch (const FileFailure& failure) {
    return failure;
  }
  // ADD_FAILURE records the failure without leaving the function, so an empty FileFailure is
  // returned and the caller's own comparisons still run.
  ADD_FAILURE() << "no FileFailure thrown";
  return FileFailure("", "");
}

// The end is tested before each read because reading there throws. The channel must already be
// open for Input, and it is left open at its end.
std::vector<std::string> ReadAllFields(int channel) {
  std::vector<std::string> fields;
  while (!AtEnd(channel)) fields.push_back(ReadField(channel));
  return fields;
}

std::vector<std::string> ReadAllLines(int channel) {
  std::vector<std::string> lines;
  while (!AtEnd(channel)) lines.push_back(ReadLine(channel));
  return lines;
}

using FilesTest = GameDirTest;

// ---- Field lines -------------------------------------------------------------

TEST_F(FilesTest, FieldLineOfSevenTextsReadsBack) {
  // The texts include a comma, an empty text and the bytes 1, 255 and 26, which must come back
  // unchanged. The comma survives because the writer puts each text in quotes.
  const std::vector<std::string> header = {"Smith, John", "", "C", "90", "10", "\x01\xff\x1a", "29"};
  OpenFile("GAME3.USR", FileMode::Output, 1);
  WriteFields(1, header);
  CloseFile(1);
  EXPECT_EQ(ReadFile("GAME3.USR"), "\"Smith, John\",\"\",\"C\",\"90\",\"10\",\"\x01\xff\x1a\",\"29\"\r\n");

  OpenFile("GAME3.USR", FileMode::Input, 1);
  // The end must not show before the seventh field is read, and must show right after it. That
  // holds only if reading the last field also consumes the CR LF behind it.
  for (const std::string& text : header) {
    ASSERT_FALSE(AtEnd(1));
    EXPECT_EQ(ReadField(1), text);
  }
  EXPECT_TRUE(AtEnd(1));
  CloseFile(1);
}

// One input and the fields it must split into; `what` labels a failure.
struct FieldCase {
  const char* what;
  std::string bytes;
  std::vector<std::string> fields;
};

TEST_F(FilesTest, ReadFieldForms) {
  // A comma or a line end closes a field, so two commas and a CR LF make three empty fields.
  // Inside quotes neither closes it, and a missing closing quote lets the field run to the end of
  // the file. The case with a nul gives its lengths, since a plain literal would stop at that
  // byte.
  const std::vector<FieldCase> cases = {
      {"unquoted, CR LF", "abc,def\r\nghi\r\n", {"abc", "def", "ghi"}},
      {"blanks before skipped, after a quote dropped", "  \"a b\"  ,x\r\n", {"a b", "x"}},
      {"bytes after the closing quote dropped", "\"q\"junk,next", {"q", "next"}},
      {"unquoted keeps trailing blanks; lone LF", "one  \ntwo\n", {"one  ", "two"}},
      {"lone CR", "a\rb", {"a", "b"}},
      {"byte 26 is data", "\x1a,z\x1a\r\n", {"\x1a", "z\x1a"}},
      {"empty fields", ",,\r\n", {"", "", ""}},
      {"quote without its closing quote", "\"unterminated", {"unterminated"}},
      {"quoted line end is data", "\"two\r\nlines\",x\r\n", {"two\r\nlines", "x"}},
      {"every byte value", std::string("\x00\x80\xff,\xfe", 5), {std::string("\x00\x80\xff", 3), "\xfe"}},
      {"records spread over lines", "\"a\",\"b\"\r\n\"c\"\r\n", {"a", "b", "c"}},
  };
  for (const FieldCase& c : cases) {
    WriteFile("FIELDS.TXT", c.bytes);
    OpenFile("FIELDS.TXT", FileMode::Input, kChannel);
    EXPECT_EQ(ReadAllFields(kChannel), c.fields) << c.what;
    CloseFile(kChannel);
  }
}

// Like FieldCase, but for whole lines, where commas and quotes have no special meaning.
struct LineCase {
  const char* what;
  std::string bytes;
  std::vector<std::string> lines;
};

TEST_F(FilesTest, ReadLineForms) {
  // CR LF is one line end, while CR or LF alone also ends a line. In "x\n\ry" the LF comes first,
  // so the two do not pair up and an empty line lies between x and y. An end of file directly
  // after a line end adds no further line.
  const std::vector<LineCase> cases = {
      {"last line without CR LF", "first\r\nsecond\r\nlast", {"first", "second", "last"}},
      {"lone LF and lone CR", "a\nb\rc\r\n\r\nd\r\n", {"a", "b", "c", "", "d"}},
      {"one empty line", "\r\n", {""}},
      {"LF then CR are two line ends", "x\n\ry", {"x", "", "y"}},
      {"commas, quotes and byte 26 are data", "\"a\",b\x1a c\r\n", {"\"a\",b\x1a c"}},
  };
  for (const LineCase& c : cases) {
    WriteFile("LINES.TXT", c.bytes);
    OpenFile("LINES.TXT", FileMode::Input, kChannel);
    EXPECT_EQ(ReadAllLines(kChannel), c.lines) << c.what;
    CloseFile(kChannel);
  }
}

// Fields and lines are scanned in the channel's buffer: a quote, a comma or a
// line end at every place around the buffer's end reads as anywhere else.
TEST_F(FilesTest, FieldsAndLinesReadAcrossTheBufferBoundary) {
  // Read as fields, this gives "a,b" with the xy dropped, then c, d, an empty field and e. The
  // empty one lies between the lone CR after d and the CR LF behind it. Read as lines, the first
  // line keeps its quotes, the comma and the xy.
  const std::string tail = "\"a,b\"xy,c\r\nd\r\r\ne";
  // The tail is 16 bytes long. At k = 0 it begins right behind the buffer's end, at 16 it ends
  // exactly there, and at 17 one byte of the buffer is left over.
  for (std::size_t k = 0; k <= tail.size() + 1; ++k) {
    SCOPED_TRACE("tail starting " + std::to_string(k) + " bytes before the buffer's end");
    // The 2 taken off is the CR LF that ends the padding, so the tail starts at offset
    // kChannelBufferSize - k.
    const std::string pad(kChannelBufferSize - k - 2, 'p');
    WriteFile("LINES.TXT", pad + "\r\n" + tail);
    OpenFile("LINES.TXT", FileMode::Input, kChannel);
    EXPECT_EQ(ReadAllFields(kChannel), (std::vector<std::string>{pad, "a,b", "c", "d", "", "e"}));
    CloseFile(kChannel);
    OpenFile("LINES.TXT", FileMode::Input, kChannel);
    EXPECT_EQ(ReadAllLines(kChannel), (std::vector<std::string>{pad, "\"a,b\"xy,c", "d", "", "e"}));
    CloseFile(kChannel);
  }
}

TEST_F(FilesTest, ReadingPastTheEndNamesTheFile) {
  WriteFile("GAME3.USR", "\"only\"\r\n");
  OpenFile("game3.usr", FileMode::Input, 1);
  EXPECT_EQ(ReadField(1), "only");
  ASSERT_TRUE(AtEnd(1));
  // The failure carries the name as the caller gave it at opening, not the spelling on disk. It
  // leaves the channel open, so ReadLine below meets the same end.
  FileFailure field = FailureOf([] { ReadField(1); });
  EXPECT_EQ(field.file(), "game3.usr");
  EXPECT_EQ(field.reason(), "Input past end of file");
  FileFailure line = FailureOf([] { ReadLine(1); });
  EXPECT_EQ(line.file(), "game3.usr");
  CloseFile(1);
}

// ---- Printed lines -------------------------------------------------------------

struct PrintCase {
  // The items of one print call and the exact bytes they must leave in the file.
  const char* what;
  std::vector<PrintItem> items;
  std::string bytes;
};

TEST_F(FilesTest, PrintZones) {
  const std::string message = "*** Game Recycled By Maint. Program ***";
  // Zones are 14 columns wide, and a zone step writes 14 - length % 14 blanks, where length is
  // what the line holds so far. The date has 10 characters and gets 4 blanks; the time ends at 22
  // and gets 6, so the message starts at column 29. A length of 14 gives 14 blanks, not none. An
  // item without a joiner is followed directly by the next.
  const std::vector<PrintCase> cases = {
      {"date, time and message",
       {{"12-22-2026", Joiner::Zone}, {"02:00:00", Joiner::Zone}, {message}},
       "12-22-2026    02:00:00      " + message + "\r\n"},
      {"a text filling its zone steps a whole zone on",
       {{"abcdefghijklmn", Joiner::Zone}, {"x"}},
       "abcdefghijklmn" + std::string(14, ' ') + "x\r\n"},
      {"a text ending one column before its zone's end", {{"abcdefghijklm", Joiner::Zone}, {"x"}}, "abcdefghijklm x\r\n"},
      {"a text past its zone", {{"abcdefghijklmno", Joiner::Zone}, {"x"}}, "abcdefghijklmno" + std::string(13, ' ') + "x\r\n"},
      {"a zone step from column 1", {{"", Joiner::Zone}, {"x"}}, std::string(14, ' ') + "x\r\n"},
      {"texts joined by nothing", {{"a"}, {"b", Joiner::Zone}, {"c"}}, "ab" + std::string(12, ' ') + "c\r\n"},
      {"no items", {}, "\r\n"},
      {"a long text is never broken", {{std::string(200, 'q')}}, std::string(200, 'q') + "\r\n"},
  };
  for (const PrintCase& c : cases) {
    OpenFile("PRINT.TXT", FileMode::Output, kChannel);
    PrintToFile(kChannel, c.items);
    CloseFile(kChannel);
    EXPECT_EQ(ReadFile("PRINT.TXT"), c.bytes) << c.what;
  }
}

TEST_F(FilesTest, LineWithoutEndContinuesOnTheNextCall) {
  OpenFile("PRINT.TXT", FileMode::Output, 1);
  OpenFile("OTHER.TXT", FileMode::Output, 2);
  // The false leaves out the CR LF, so the channel has to remember that its line already holds
  // three characters.
  PrintToFile(1, {{"abc"}}, false);
  PrintToFile(2, {{"x", Joiner::Zone}, {"y"}});  // its own column
  // The d is the fourth character on this line, hence 10 blanks before e. Counting from this call
  // alone would give 13.
  PrintToFile(1, {{"d", Joiner::Zone}, {"e"}});
  PrintToFile(1, {{"f", Joiner::Zone}, {"g"}});  // a new line starts at column 1
  // A field line ends with CR LF too, so the print after it must start at column 1 again: i is
  // followed by 13 blanks.
  WriteFields(1, {"h"});
  PrintToFile(1, {{"i", Joiner::Zone}, {"j"}});
  CloseAllFiles();
  EXPECT_EQ(ReadFile("PRINT.TXT"), "abcd" + std::string(10, ' ') + "e\r\n" +  //
                                       "f" + std::string(13, ' ') + "g\r\n" +  //
                                       "\"h\"\r\n" +                           //
                                       "i" + std::string(13, ' ') + "j\r\n");
  EXPECT_EQ(ReadFile("OTHER.TXT"), "x" + std::string(13, ' ') + "y\r\n");
}

TEST_F(FilesTest, TextsWithTerminatorsWithoutLineEndLieBackToBack) {
  std::string first, second;
  // This gives values from 1 to 254, so byte 255 cannot occur and the terminator cannot appear
  // inside the text. Since 7 and 254 share no factor, the first 254 steps hit each value once,
  // among them CR, LF and 26.
  for (int i = 0; i < 300; ++i) first += static_cast<char>(i * 7 % 254 + 1);
  // With 90 steps the values run from 40 to 129, again clear of 255.
  for (int i = 0; i < 90; ++i) second += static_cast<char>(i % 200 + 40);
  const std::string terminator = "\xff\xff";

  // Once on each opening, as records are appended to a key file...
  OpenFile("GAME3.KEY", FileMode::Append, 20);
  // Append must continue exactly behind the earlier bytes; a CR LF or padding between openings
  // would shift the records that follow.
  PrintToFile(20, {{first}, {terminator}}, false);
  CloseFile(20);
  OpenFile("GAME3.KEY", FileMode::Append, 20);
  PrintToFile(20, {{second}, {terminator}}, false);
  CloseFile(20);
  EXPECT_EQ(ReadFile("GAME3.KEY"), first + terminator + second + terminator);

  // ...and twice on one opening.
  OpenFile("GAME4.KEY", FileMode::Output, 20);
  PrintToFile(20, {{first}, {terminator}}, false);
  PrintToFile(20, {{second}, {terminator}}, false);
  CloseFile(20);
  EXPECT_EQ(ReadFile("GAME4.KEY"), first + terminator + second + terminator);
}

// ---- Modes ---------------------------------------------------------------------

TEST_F(FilesTest, ModesCreateEmptyOrKeepTheFile) {
  WriteFile("OLD.TXT", "old\r\n");
  OpenFile("OLD.TXT", FileMode::Append, 1);
  // The position is the number of bytes before the next one, so Append starts at 5, behind "old"
  // and its CR LF.
  EXPECT_EQ(FilePosition(1), 5);
  PrintToFile(1, {{"new"}});
  CloseFile(1);
  EXPECT_EQ(ReadFile("OLD.TXT"), "old\r\nnew\r\n");

  // Output empties the file on opening, even when nothing is written afterwards.
  OpenFile("OLD.TXT", FileMode::Output, 1);
  CloseFile(1);
  EXPECT_EQ(ReadFile("OLD.TXT"), "");

  OpenFile("LOG.TXT", FileMode::Append, 1);
  OpenFile("BIN.DAT", FileMode::Binary, 2);
  // Binary creates a missing file as well; being empty, it is at its end at once.
  EXPECT_EQ(FileLength(2), 0);
  EXPECT_TRUE(AtEnd(2));
  CloseAllFiles();
  EXPECT_EQ(ReadFile("LOG.TXT"), "");
  EXPECT_EQ(ReadFile("BIN.DAT"), "");
}

TEST_F(FilesTest, InputOfAMissingFileFails) {
  FileFailure failure = FailureOf([] { OpenFile("Ques3.Key", FileMode::Input, 9); });
  EXPECT_EQ(failure.file(), "Ques3.Key");
  EXPECT_EQ(failure.reason(), "File not found");
  // The failed open must not leave an empty file behind.
  EXPECT_EQ(Entries(), std::vector<std::string>{});
  OpenFile("QUES3.KEY", FileMode::Binary, 9);  // the channel was left free
  CloseFile(9);
}

TEST_F(FilesTest, ChannelMisuseFailsLoudly) {
  WriteFile("A.TXT", "a\r\n");
  EXPECT_THROW(OpenFile("A.TXT", FileMode::Input, 0), FileFailure);
  EXPECT_THROW(OpenFile("A.TXT", FileMode::Input, kMaxChannel + 1), FileFailure);
  OpenFile("A.TXT", FileMode::Input, kMaxChannel);
  // Channel kMaxChannel is in use. The refusal names the file that was asked for and has to come
  // before the file is created, as the next check shows.
  EXPECT_EQ(FailureOf([] { OpenFile("B.TXT", FileMode::Output, kMaxChannel); }).file(), "B.TXT");
  EXPECT_FALSE(Exists("B.TXT"));
  EXPECT_THROW(WriteFields(kMaxChannel, {"x"}), FileFailure);  // an Input channel
  EXPECT_THROW(ReadField(kMaxChannel - 1), FileFailure);       // not open
  CloseFile(kMaxChannel);
  CloseFile(kMaxChannel);  // not open: left alone
  // Closing tolerates even a number that opening rejects.
  CloseFile(0);

  OpenFile("C.TXT", FileMode::Output, 1);
  EXPECT_THROW(ReadLine(1), FileFailure);
  CloseFile(1);

  // The third name is 7 bytes with a nul in sixth place. A system call would read it as A.TXT, and
  // Output would empty that file; the check of its bytes at the end of the test guards against
  // this.
  for (const std::string& name : {std::string(), std::string("."), std::string("A.TXT\0X", 7)}) {
    EXPECT_THROW(OpenFile(name, FileMode::Output, 2), FileFailure);
  }
  mkdir(PathOf("SUB").c_str(), 0755);
  // The name sub finds the directory SUB, since matching ignores case, and opening it reports the
  // system's own reason.
  EXPECT_EQ(FailureOf([] { OpenFile("sub", FileMode::Binary, 2); }).reason(), std::strerror(EISDIR));
  EXPECT_EQ(ReadFile("A.TXT"), "a\r\n");
}

// ---- Binary channels -------------------------------------------------------------

TEST_F(FilesTest, BinaryReadsAtAnyPosition) {
  std::string bytes;
  // Bytes 256 apart differ by one, so a read that lands 256 bytes off gives other contents.
  for (int i = 0; i < 150000; ++i) bytes += static_cast<char>((i * 31 + i / 256) & 0xff);
  WriteFile("QUES3.KEY", bytes);

  OpenFile("Ques3.Key", FileMode::Binary, 7);
  EXPECT_EQ(FileLength(7), 150000);
  EXPECT_EQ(FilePosition(7), 0);
  EXPECT_EQ(ReadBytes(7, 10), bytes.substr(0, 10));
  EXPECT_EQ(FilePosition(7), 10);
  // Given three arguments, ReadBytes takes a position counted from 1: position 70000 is offset
  // 69999, and after five bytes FilePosition is 70004.
  EXPECT_EQ(ReadBytes(7, 70000, 5), bytes.substr(69999, 5));  // beyond the first buffer
  EXPECT_EQ(FilePosition(7), 70004);
  EXPECT_EQ(ReadBytes(7, 1, 3), bytes.substr(0, 3));  // back again
  // Offset 149989 leaves 11 of the 100 bytes wanted; a short read is no failure.
  EXPECT_EQ(ReadBytes(7, 149990, 100), bytes.substr(149989));  // fewer at the end
  EXPECT_EQ(FilePosition(7), FileLength(7));
  EXPECT_TRUE(AtEnd(7));
  // At the end ReadBytes returns an empty text, where ReadField and ReadLine throw.
  EXPECT_EQ(ReadBytes(7, 1), "");
  // Position 150000 is the last byte, not the end, so one byte can still be read.
  SeekTo(7, 150000);
  EXPECT_FALSE(AtEnd(7));
  EXPECT_EQ(ReadBytes(7, 200000), bytes.substr(149999));
  // Positions start at 1, so 0 is refused.
  EXPECT_THROW(SeekTo(7, 0), FileFailure);
  CloseFile(7);
}

TEST_F(FilesTest, BinaryOfAFileThatMayOnlyBeReadStillReads) {
  // A read-write open refused (a read-only question database, a read-only
  // disk) falls back to reading; writing to that channel then fails loudly.
  WriteFile("QUES3.KEY", "abc");
  for (int error : {EACCES, EROFS}) {
    // The fault is numbered from this reset, so fault 1 strikes the read-write open itself; the
    // read-only attempt after it goes ahead.
    ResetFileOperationCount();
    InjectFileFault(1, error);
    OpenFile("QUES3.KEY", FileMode::Binary, 8);
    EXPECT_EQ(FileLength(8), 3);
    EXPECT_EQ(ReadBytes(8, 3), "abc");
    // Printing may only fill the buffer, so the failure can come from the print or from the close.
    // Both stand in the block for that reason.
    EXPECT_THROW(
        {
          PrintToFile(8, {{"x"}}, false);
          CloseFile(8);
        },
        FileFailure);
    // Frees the channel for the next round if the print threw before the close was reached.
    CloseFile(8);
  }
  EXPECT_EQ(ReadFile("QUES3.KEY"), "abc");
}

TEST_F(FilesTest, BinaryReadingByteByByteIsBuffered) {
  WriteFile("QUES3.KEY", std::string(100000, 'k'));
  OpenFile("QUES3.KEY", FileMode::Binary, 9);
  const long long before = FileOperationCount();
  long long bytes = 0;
  while (FilePosition(9) != FileLength(9)) bytes += static_cast<long long>(ReadBytes(9, 1).size());
  EXPECT_EQ(bytes, 100000);
  // 100000 bytes take two reads, of 65536 and 34464 bytes, and the bound leaves room for one more.
  // An operation for each byte would exceed it by far.
  EXPECT_LE(FileOperationCount() - before, 3);  // 64 KiB at a time
  CloseFile(9);
}

// Reads and writes at random positions on one Binary channel, against a model.
TEST_F(FilesTest, BinaryMixedReadsWritesAndSeeksMatchAModel) {
  // The fixed seed repeats the same sequence on each run, so a failing step can be reproduced.
  std::mt19937 random(20261222);
  std::string model;
  for (int i = 0; i < 100000; ++i) model += static_cast<char>(random() & 0xff);
  WriteFile("MIXED.DAT", model);

  OpenFile("MIXED.DAT", FileMode::Binary, 3);
  long long position = 0;  // bytes before the next one
  for (int step = 0; step < 3000; ++step) {
    // 0 seeks, 1 reads, 2 writes up to 39 bytes and 3 up to 69999, which is more than the 64 KiB
    // buffer holds.
    const int what = static_cast<int>(random() % 4);
    if (what == 0) {
      // The range reaches one byte past the end, to test writing behind a gap. SeekTo counts from
      // 1, hence the + 1 below.
      position = static_cast<long long>(random() % (model.size() + 2));
      SeekTo(3, position + 1);
    } else if (what == 1) {
      const long long count = static_cast<long long>(random() % 3000);
      // substr throws when the position lies past the end, so that case is answered with an empty
      // text.
      const std::string expected =
          position < static_cast<long long>(model.size()) ? model.substr(position, count) : std::string();
      ASSERT_EQ(ReadBytes(3, count), expected) << "step " << step;
      position += static_cast<long long>(expected.size());
    } else {
      std::string text(random() % (what == 2 ? 40 : 70000), 'w');
      for (char& c : text) c = static_cast<char>(random() & 0xff);
      // A write past the end leaves zero bytes in the gap: with 100 bytes and position 101, offset
      // 100 becomes zero. Without this step replace would throw.
      if (position > static_cast<long long>(model.size())) model.resize(position, '\0');
      // Overwrites what is there and grows the model where the text runs past its end, as the file
      // does.
      model.replace(position, text.size(), text);
      PrintToFile(3, {{text}}, false);
      position += static_cast<long long>(text.size());
    }
    // Position and length must count bytes still waiting in the buffer, so both are compared
    // before anything is flushed.
    ASSERT_EQ(FilePosition(3), position) << "step " << step;
    ASSERT_EQ(FileLength(3), static_cast<long long>(model.size())) << "step " << step;
  }
  CloseFile(3);
  EXPECT_EQ(ReadFile("MIXED.DAT"), model);
}

TEST_F(FilesTest, SyncFileWritesTheBufferedBytes) {
  OpenFile("GAME3.US1", FileMode::Output, 2);
  WriteFields(2, {"a", "b"});
  // Opening has created the file, but the line is still in the buffer, so the disk shows it empty.
  EXPECT_EQ(ReadFile("GAME3.US1"), "");
  SyncFile(2);
  EXPECT_EQ(ReadFile("GAME3.US1"), "\"a\",\"b\"\r\n");
  CloseFile(2);
}

TEST_F(FilesTest, CloseAllFilesClosesEveryChannel) {
  // The highest channel is included so that a loop stopping one short would be noticed.
  for (int channel : {1, 14, kMaxChannel}) {
    OpenFile("F" + std::to_string(channel) + ".TXT", FileMode::Output, channel);
    PrintToFile(channel, {{std::to_string(channel)}});
  }
  CloseAllFiles();
  for (int channel : {1, 14, kMaxChannel}) {
    EXPECT_EQ(ReadFile("F" + std::to_string(channel) + ".TXT"), std::to_string(channel) + "\r\n");
    // Opening would throw if CloseAllFiles had left the channel in use.
    OpenFile("F" + std::to_string(channel) + ".TXT", FileMode::Input, channel);  // free again
  }
  CloseAllFiles();
}

// ---- Names -----------------------------------------------------------------------

TEST_F(FilesTest, ExistingNamesKeepTheirSpellingNewOnesAreUpperCase) {
  WriteFile("game3.usr", "\"lower\"\r\n");
  OpenFile("GAME3.USR", FileMode::Input, 1);
  EXPECT_EQ(ReadField(1), "lower");
  CloseFile(1);
  EXPECT_EQ(ResolveFileName("Game3.Usr"), PathOf("game3.usr"));

  // No entry matches, so the new file gets the name in upper case.
  OpenFile("m-rak.err", FileMode::Append, 14);
  PrintToFile(14, {{"logged"}});
  CloseFile(14);
  OpenFile("Ques.Err", FileMode::Output, 15);
  CloseFile(15);
  OpenFile("M-Rak.Err", FileMode::Append, 14);  // the same file again
  CloseFile(14);
  // The entries are in byte order, where upper-case letters come before lower-case ones.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"M-RAK.ERR", "QUES.ERR", "game3.usr"}));
  EXPECT_EQ(ReadFile("M-RAK.ERR"), "logged\r\n");
}

TEST_F(FilesTest, OfCaseVariantsTheFirstInByteOrderIsUsed) {
  WriteFile("Game3.Usr", "mixed");
  WriteFile("game3.usr", "lower");
  WriteFile("GAME3.USR", "upper");
  EXPECT_EQ(ResolveFileName("game3.USR"), PathOf("GAME3.USR"));
  // This deletes GAME3.USR although game3.usr exists with exactly this spelling: the first match
  // in byte order wins over an exact one.
  DeleteFile("game3.usr");
  EXPECT_EQ(ResolveFileName("game3.USR"), PathOf("Game3.Usr"));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"Game3.Usr", "game3.usr"}));
}

// The name the directory's entries give `name`, as ResolveFileName chooses it:
// of the entries equal to it without regard to case the first in byte order,
// or else the name in upper case.
std::string SpellingAmong(const std::vector<std::string>& entries, const std::string& name) {
  // Keeps the smallest match found so far, so the entries need no particular order. An empty
  // `found` means that nothing has matched yet.
  std::string found;
  for (const std::string& entry : entries) {
    if (EqualsIgnoringCase(entry, name) && (found.empty() || entry < found)) found = entry;
  }
  return found.empty() ? ToUpperAscii(name) : found;
}

// With the listing kept, lookups follow every creation, rename and deletion
// the file services make, whatever the spellings the directory held when it
// was read: after each of many random operations, every name resolves as a
// fresh reading of the directory resolves it.
TEST_F(FilesTest, KeptListingFollowsTheRunsOwnChanges) {
  // Several spellings of the same names make the operations collide: a deletion can uncover
  // another spelling, and a rename can land on an existing one.
  const std::vector<std::string> names = {"GAME3.USR", "Game3.Usr", "game3.usr", "game3.US1", "QUES1.KEY",
                                          "ques1.key", "m-rak.err", "NEW.TXT", "new.txt"};
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    std::mt19937 random(static_cast<unsigned>(trial));
    testing::WriteInstallation(dir(), {});
    for (const std::string& name : names) {
      if (random() % 2 == 0) WriteFile(name, name);
    }
    // Switched on after the files are laid out, because WriteFile bypasses the services and a kept
    // listing would not learn of them.
    KeepFileDirectoryListing(true);
    for (int step = 0; step < 40; ++step) {
      const std::string& name = names[random() % names.size()];
      const std::string& other = names[random() % names.size()];
      // Asks the directory itself, not the listing under test, whether the name has a file.
      // Deleting or renaming a missing file would throw.
      const bool present = Exists(SpellingAmong(Entries(), name));
      switch (random() % 5) {
        case 0: OpenFile(name, FileMode::Output, 1); break;
        case 1: OpenFile(name, FileMode::Append, 1); break;
        case 2: OpenFile(name, FileMode::Binary, 1); break;
        case 3:
          if (present) DeleteFile(name);
          break;
        default:
          if (present) RenameFile(name, other);
          break;
      }
      // Does nothing after a deletion or a rename, which open no channel.
      CloseFile(1);
      const std::vector<std::string> entries = Entries();
      // Looks up each name, not just the two involved, as a change can alter which spelling
      // another name finds.
      for (const std::string& looked : names) {
        ASSERT_EQ(ResolveFileName(looked), PathOf(SpellingAmong(entries, looked))) << "after step " << step;
      }
      // The listing's own order is not relied on, so it is sorted first. Comparing it whole also
      // finds stale or doubled entries that the lookups would pass over.
      std::vector<std::string> listed = FileDirectoryEntries();
      std::sort(listed.begin(), listed.end());
      ASSERT_EQ(listed, entries) << "after step " << step;
    }
    // Listing goes off so that the next trial's files are laid out without a kept copy from this
    // one.
    KeepFileDirectoryListing(false);
  }
}

// A rename between two links to one file leaves both names in place, in the
// directory and in the listing.
TEST_F(FilesTest, KeptListingKeepsBothLinksOfARenameBetweenThem) {
  WriteFile("game3.us1", "one file");
  // POSIX rename does nothing and reports success when both names are links to the same file. A
  // listing that dropped the source after each successful rename would lose a name that still
  // exists.
  ASSERT_EQ(::link(PathOf("game3.us1").c_str(), PathOf("Game3.Usr").c_str()), 0);
  KeepFileDirectoryListing(true);
  RenameFile("GAME3.US1", "GAME3.USR");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"Game3.Usr", "game3.us1"}));
  EXPECT_EQ(ResolveFileName("GAME3.US1"), PathOf("game3.us1"));
  EXPECT_EQ(ResolveFileName("GAME3.USR"), PathOf("Game3.Usr"));
}

// What another program changes meanwhile is not seen while the listing is
// kept; with it off, and once it is read again, every lookup sees it.
TEST_F(FilesTest, KeptListingIsReadOnceAndOffReadsAfresh) {
  WriteFile("Game3.Usr", "x");
  KeepFileDirectoryListing(true);
  // This lookup must use the listing from before the two files below are written behind the
  // services' back.
  EXPECT_EQ(ResolveFileName("GAME3.USR"), PathOf("Game3.Usr"));
  WriteFile("game1.usr", "the game's own");
  WriteFile("GAME3.USR", "an earlier spelling in byte order");
  // The new game1.usr is unknown to the kept listing, so the name counts as new and comes back in
  // upper case.
  EXPECT_EQ(ResolveFileName("GAME1.USR"), PathOf("GAME1.USR"));
  EXPECT_EQ(ResolveFileName("game3.usr"), PathOf("Game3.Usr"));

  KeepFileDirectoryListing(false);
  EXPECT_EQ(ResolveFileName("GAME1.USR"), PathOf("game1.usr"));
  // A fresh reading finds GAME3.USR, which sorts before Game3.Usr.
  EXPECT_EQ(ResolveFileName("game3.usr"), PathOf("GAME3.USR"));
  std::remove(PathOf("game1.usr").c_str());
  EXPECT_EQ(ResolveFileName("GAME1.USR"), PathOf("GAME1.USR"));

  // Switching on again must not bring back the earlier listing, in which Game3.Usr was the match.
  KeepFileDirectoryListing(true);
  EXPECT_EQ(ResolveFileName("game3.usr"), PathOf("GAME3.USR"));
  const std::string elsewhere = testing::MakeTempDir("elsewhere");
  testing::WriteFileAt(elsewhere + "/game3.usr", "another directory");
  // A kept listing belongs to one directory, so changing the directory has to replace it.
  SetFileDirectory(elsewhere);
  EXPECT_EQ(ResolveFileName("GAME3.USR"), elsewhere + "/game3.usr");
  // Points the services back to the test's directory before the other one is removed.
  SetFileDirectory(dir());
  testing::RemoveTree(elsewhere);
}

TEST_F(FilesTest, NamesWithASlashAreUsedAsGiven) {
  EXPECT_EQ(ResolveFileName("/dev/full"), "/dev/full");
  // A relative path is placed under the file directory but keeps its lower case, unlike a new
  // plain name.
  EXPECT_EQ(ResolveFileName("sub/x.txt"), PathOf("sub/x.txt"));
  mkdir(PathOf("sub").c_str(), 0755);
  OpenFile("sub/x.txt", FileMode::Output, 1);
  CloseFile(1);
  EXPECT_TRUE(Exists("sub/x.txt"));
}

TEST_F(FilesTest, DeletingAMissingFileFails) {
  WriteFile("GAME3.US1", "x");
  DeleteFile("game3.us1");
  EXPECT_FALSE(Exists("GAME3.US1"));
  FileFailure failure = FailureOf([] { DeleteFile("Game3.Us1"); });
  EXPECT_EQ(failure.file(), "Game3.Us1");
  EXPECT_EQ(failure.reason(), "File not found");
}

TEST_F(FilesTest, RenameKeepsTheTargetsSpelling) {
  WriteFile("game3.us1", "new");
  WriteFile("Game3.Usr", "old");
  // The contents move to the existing entry Game3.Usr, and neither the spelling passed in nor
  // upper case replaces that name.
  RenameFile("GAME3.US1", "GAME3.USR");
  EXPECT_EQ(Entries(), std::vector<std::string>{"Game3.Usr"});
  EXPECT_EQ(ReadFile("Game3.Usr"), "new");

  RenameFile("game3.usr", "game3.uss");  // a new name is upper-cased
  EXPECT_EQ(Entries(), std::vector<std::string>{"GAME3.USS"});
  RenameFile("GAME3.USS", "Game3.Uss");  // the same file: nothing changes
  EXPECT_EQ(Entries(), std::vector<std::string>{"GAME3.USS"});

  // With the source missing, the failure names the source, and the target keeps its contents.
  FileFailure failure = FailureOf([] { RenameFile("Missing.Txt", "GAME3.USS"); });
  EXPECT_EQ(failure.file(), "Missing.Txt");
  EXPECT_EQ(ReadFile("GAME3.USS"), "new");
}

// ---- Failures of the operating system ------------------------------------------------

TEST_F(FilesTest, FullDiskEndsTheRunNamingTheFile) {
  // On Linux, writes to /dev/full fail with ENOSPC. The field line fits in the buffer, so the
  // error does not appear until the close writes it out.
  OpenFile("/dev/full", FileMode::Output, 2);
  WriteFields(2, {"a"});
  FileFailure failure = FailureOf([] { CloseFile(2); });
  EXPECT_EQ(failure.file(), "/dev/full");
  EXPECT_EQ(failure.reason(), std::strerror(ENOSPC));
  // A close that fails must still release the channel.
  OpenFile("GAME3.US1", FileMode::Output, 2);  // the channel is free again
  CloseFile(2);
}

// One fault: the mode decides which path through the services runs, and `operation` which step of
// it fails.
struct FaultCase {
  const char* what;
  FileMode mode;
  int operation;  // counted from the first one after the file is written
  int error;
};

TEST_F(FilesTest, InjectedFaultsThrowWithTheirReason) {
  // Opening is open and fstat; then a read for Input, a write and close for Output.
  const std::vector<FaultCase> cases = {
      {"open", FileMode::Input, 1, EACCES},      {"fstat", FileMode::Input, 2, EIO},
      {"read", FileMode::Input, 3, EIO},         {"write", FileMode::Output, 3, ENOSPC},
      {"close", FileMode::Output, 4, EIO},       {"open for Output", FileMode::Output, 1, EROFS},
  };
  for (const FaultCase& c : cases) {
    WriteFile("GAME3.USR", "\"a\"\r\n");
    // The count is read after WriteFile, so the case's number is relative: with 7 operations done,
    // operation 3 is the 10th.
    InjectFileFault(FileOperationCount() + c.operation, c.error);
    // One action covers the whole path from opening to closing, so the fault may strike at any
    // stage and still be caught here.
    FileFailure failure = FailureOf([&c] {
      OpenFile("Game3.Usr", c.mode, 1);
      if (c.mode == FileMode::Input) {
        ReadField(1);
      } else {
        WriteFields(1, {"b"});
      }
      CloseFile(1);
    });
    // Removes the fault before the services are used again below.
    ClearFileFault();
    EXPECT_EQ(failure.file(), "Game3.Usr") << c.what;
    EXPECT_EQ(failure.reason(), std::strerror(c.error)) << c.what;
    CloseFile(1);  // no-op if the failure already closed it
    OpenFile("Game3.Usr", FileMode::Binary, 1);  // and the channel is free
    CloseFile(1);
  }
}

TEST_F(FilesTest, InjectedFaultFailsOnlyTheChosenOperation) {
  WriteFile("A.TXT", "a\r\n");
  ResetFileOperationCount();
  // With the count reset, 3 is the first read, after the open and the fstat.
  InjectFileFault(3, EIO);
  OpenFile("A.TXT", FileMode::Input, 1);  // operations 1 and 2
  EXPECT_THROW(ReadLine(1), FileFailure);  // 3
  // The failed read consumed nothing and left the channel open, so the retry gives the whole line.
  EXPECT_EQ(ReadLine(1), "a");             // 4 goes ahead
  EXPECT_EQ(FileOperationCount(), 4);
  CloseFile(1);
}

TEST_F(FilesTest, FailedSyncAndRenameThrow) {
  OpenFile("GAME3.US1", FileMode::Output, 2);
  // WriteFields only fills the buffer; SyncFile then performs the write as the first operation and
  // the fsync as the second.
  InjectFileFault(FileOperationCount() + 2, EIO);  // the write goes ahead, the fsync fails
  WriteFields(2, {"a"});
  EXPECT_EQ(FailureOf([] { SyncFile(2); }).reason(), std::strerror(EIO));
  CloseFile(2);
  // The write came before the failed fsync, so the bytes are in the file.
  EXPECT_EQ(ReadFile("GAME3.US1"), "\"a\"\r\n");

  // The rename is the very next operation, so looking up the two names must not count as one.
  InjectFileFault(FileOperationCount() + 1, EXDEV);
  EXPECT_EQ(FailureOf([] { RenameFile("GAME3.US1", "GAME3.USR"); }).reason(), std::strerror(EXDEV));
  // After the failure the source keeps its name and no target appears.
  EXPECT_EQ(Entries(), std::vector<std::string>{"GAME3.US1"});
}

}  // namespace
}  // namespace mrak
