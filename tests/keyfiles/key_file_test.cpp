/*
 * Checks how key files are cut into records and how the records are chained by the cipher. A
 * record ends with two 255 bytes, and its ciphertext is the key of the record after it; the first
 * record is under the site key. The framing tests write raw bytes, then compare reading from the
 * front with finding the last record from the back. The append tests open the file for its key,
 * append under that key, close the channel and read the result. Both kinds share one channel, so
 * the helpers close it before they return.
 */
#include "keyfiles/key_file.h"

#include <unistd.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keyfiles/cipher.h"
#include "platform/channels.h"
#include "tests/support/game_dir.h"

namespace mrak {
namespace {

using testing::GameDirTest;

constexpr int kChannel = 5;
const std::string kSiteKey = "Test-Site-Key";
const std::string T = "\xFF\xFF";  // a record terminator
const std::string F = "\xFF";

struct ForwardReading {
  std::vector<std::string> records;
  // The position after each record counts the bytes consumed from the start, terminator included:
  // "AB" and 255 255 give 4. There is one entry for each entry in `records`.
  std::vector<long long> positionsAfter;
  // Overwritten by each record, so after the loop it holds the flag of the final record alone. An
  // empty file leaves it false.
  bool lastTruncated = false;
};

// Reads the whole file as the callers do: while the position is not the length.
ForwardReading ReadForward(const std::string& name) {
  ForwardReading reading;
  OpenFile(name, FileMode::Binary, kChannel);
  // For an empty file the position and the length are equal at once, so the loop never runs and no
  // record comes out. That differs from a file of just 255 255, which gives one empty record.
  while (FilePosition(kChannel) != FileLength(kChannel)) {
    bool truncated = false;
    reading.records.push_back(ReadKeyRecord(kChannel, &truncated));
    reading.positionsAfter.push_back(FilePosition(kChannel));
    reading.lastTruncated = truncated;
    if (reading.records.size() > 100000) break;  // a reader that stops advancing
  }
  CloseFile(kChannel);
  return reading;
}

// Opens the file afresh, so the result cannot depend on where an earlier reading left the
// position. Callers that don't care about truncation leave the pointer null.
std::string ReadLast(const std::string& name, bool* truncated = nullptr) {
  OpenFile(name, FileMode::Binary, kChannel);
  std::string last = ReadLastKeyRecord(kChannel, truncated);
  CloseFile(kChannel);
  return last;
}

struct FramingCase {
  const char* situation;
  std::string bytes;
  std::vector<std::string> records;
  std::vector<long long> positionsAfter;
  bool truncated;
};

std::vector<FramingCase> FramingCases() {
  // A run of 255 bytes is paired from its left end. In "A" 255 255 255 "X" 255 255 the first pair
  // closes "A" at position 3, and the third 255 begins the next record, which ends at 7. A reader
  // coming from the back must choose the same pair. When the file ends in a lone 255, that byte is
  // consumed but is not part of the record: "A" 255 255 "B" 255 gives "B", position 5, truncated.
  std::vector<FramingCase> cases = {
      {"empty file", "", {}, {}, false},
      {"two bytes 255 255: one empty record", T, {""}, {2}, false},
      {"two records", "AB" + T + "C" + T, {"AB", "C"}, {4, 7}, false},
      {"record beginning with 255 at the start of the file", F + "X" + T, {F + "X"}, {4}, false},
      {"three 255 in a row: the third begins the last record", "A" + T + F + "X" + T, {"A", F + "X"}, {3, 7}, false},
      {"single 255 inside the last record", "A" + T + "B" + F + "C" + T, {"A", "B" + F + "C"}, {3, 8}, false},
      {"empty last record", "A" + T + T, {"A", ""}, {3, 5}, false},
      {"empty record, then one beginning with 255", "A" + T + T + F + "X" + T, {"A", "", F + "X"}, {3, 5, 9}, false},
      {"record over 255 bytes", std::string(300, 'x') + T, {std::string(300, 'x')}, {302}, false},
      {"last record without terminator", "A" + T + "BC", {"A", "BC"}, {3, 5}, true},
      {"file ends inside the terminator", "A" + T + "B" + F, {"A", "B"}, {3, 5}, true},
      {"file ends in a lone 255 after a terminator", "A" + T + F, {"A", ""}, {3, 4}, true},
      {"file without any terminator", "XYZ", {"XYZ"}, {3}, true},
      {"one byte", "Z", {"Z"}, {1}, true},
      {"one byte 255", F, {""}, {1}, true},
  };
  // Records are read from the channel's buffer, and scanned backwards in
  // pieces of 1024 bytes: a 255 or a terminator at every place around the
  // ends of both still pairs as it does anywhere else.
  constexpr long long kBuffer = static_cast<long long>(kChannelBufferSize);
  // With n = 1023, the terminator after the run takes offsets 1023 and 1024, one byte on each side
  // of a 1024 boundary counted from the file's start. The neighbouring values put it wholly before
  // or wholly after that boundary, and the last four do the same around the buffer's size.
  for (const long long n : {1022LL, 1023LL, 1024LL, 1025LL, kBuffer - 2, kBuffer - 1, kBuffer, kBuffer + 1}) {
    const std::string run(static_cast<std::size_t>(n), 'a');
    cases.push_back({"255 as data around a buffer boundary", run + F + "b" + T, {run + F + "b"}, {n + 4}, false});
    cases.push_back({"terminator around a buffer boundary", run + T + "c" + T, {run, "c"}, {n + 2, n + 5}, false});
    cases.push_back({"half a terminator at the end after a buffer boundary", run + F, {run}, {n + 1}, true});
  }
  return cases;
}

class KeyFileTest : public GameDirTest {};

TEST_F(KeyFileTest, ForwardAndBackwardReadingDelimitRecordsAlike) {
  for (const FramingCase& c : FramingCases()) {
    SCOPED_TRACE(c.situation);
    WriteFile("QUES1.KEY", c.bytes);
    const ForwardReading reading = ReadForward("QUES1.KEY");
    EXPECT_EQ(reading.records, c.records);
    EXPECT_EQ(reading.positionsAfter, c.positionsAfter);
    EXPECT_EQ(reading.lastTruncated, c.truncated);
    // An empty file has no last record, and `records.back()` on an empty vector would be
    // undefined.
    if (c.bytes.empty()) continue;
    // Starts with the wrong answer, so the check below passes only if the call really sets the
    // flag.
    bool truncated = !c.truncated;
    EXPECT_EQ(ReadLast("QUES1.KEY", &truncated), c.records.back());
    EXPECT_EQ(truncated, c.truncated);
  }
}

TEST_F(KeyFileTest, FramingFitTellsWhichCiphertextsReadBack) {
  struct Fit {
    std::string ciphertext;
    bool fits;
  };
  // A ciphertext that ends in 255 does not fit because that byte would pair with the terminator:
  // "ab" 255 followed by 255 255 reads as "ab" and leaves a 255 at the head of the next record. A
  // pair inside the text cuts it there. A single 255 at the front or in the middle does no harm.
  const std::vector<Fit> fits = {
      {"", true},          {"abc", true},       {F + "abc", true},   {"a" + F + "b", true},
      {F, false},          {"ab" + F, false},   {"a" + T + "b", false}, {T, false},
  };
  for (const Fit& f : fits) EXPECT_EQ(CiphertextFitsFraming(f.ciphertext), f.fits) << ::testing::PrintToString(f.ciphertext);
}

void AppendRecord(const std::string& name, const std::string& plaintext) {
  // The key comes from the file at every call, so consecutive appends are linked only through what
  // is on disk, as they would be in separate runs.
  const std::string key = OpenKeyFileForAppend(name, kChannel, kSiteKey);
  AppendKeyRecord(key, plaintext, kChannel);
  CloseFile(kChannel);
}

TEST_F(KeyFileTest, SeparateAppendsFormOneChainFromTheSiteKey) {
  const std::vector<std::string> plaintexts = {"1-1The sky is blue.|T|F|1", "2-5Two and two make ____.|four",
                                               "3-3Largest planet?|Mars|Jupiter|Venus|2"};
  for (const std::string& p : plaintexts) AppendRecord("GAME2.KEY", p);

  // The expected chain is built by hand: c1 under the site key, c2 under c1, c3 under c2.
  // Comparing whole files then proves both the keys used and the placing of the terminators.
  const std::string c1 = EncipherRecord(kSiteKey, plaintexts[0]);
  const std::string c2 = EncipherRecord(c1, plaintexts[1]);
  const std::string c3 = EncipherRecord(c2, plaintexts[2]);
  EXPECT_EQ(ReadFile("GAME2.KEY"), c1 + T + c2 + T + c3 + T);

  std::vector<std::string> read;
  ReadKeyFile("GAME2.KEY", kChannel, kSiteKey, [&](const KeyRecord& record) {
    EXPECT_FALSE(record.truncated);
    EXPECT_FALSE(record.tooLong);
    read.push_back(record.plaintext);
  });
  EXPECT_EQ(read, plaintexts);
  EXPECT_EQ(ReadLast("GAME2.KEY"), c3);
}

TEST_F(KeyFileTest, AppendingToAMissingOrEmptyFileStartsTheChainWithTheSiteKey) {
  EXPECT_EQ(OpenKeyFileForAppend("GAME3.KEY", kChannel, kSiteKey), kSiteKey);
  CloseFile(kChannel);
  EXPECT_TRUE(Exists("GAME3.KEY"));
  EXPECT_EQ(ReadFile("GAME3.KEY"), "");
  // The first call met no file and created an empty one; this call meets that empty file. Both
  // must give the site key, and neither may write a byte.
  EXPECT_EQ(OpenKeyFileForAppend("GAME3.KEY", kChannel, kSiteKey), kSiteKey);
  CloseFile(kChannel);
  EXPECT_TRUE(ReadForward("GAME3.KEY").records.empty());
}

TEST_F(KeyFileTest, AppendWritesRightAfterTheLastByteUnderTheLastCiphertext) {
  const std::string existing = "AB" + T + F + "Q" + T;  // last record begins with 255
  WriteFile("GAME4.KEY", existing);
  OpenFile("GAME4.KEY", FileMode::Binary, kChannel);  // an earlier step's file on the channel
  const std::string key = OpenKeyFileForAppend("GAME4.KEY", kChannel, kSiteKey);
  // In "AB" 255 255 255 "Q" 255 255 the first pair closes "AB", so the third 255 belongs to the
  // last record. Taking "Q" alone as the key would break the chain for whatever is appended.
  EXPECT_EQ(key, F + "Q");
  const std::string c = AppendKeyRecord(key, "9-2Match them|a=1|b=2", kChannel);
  CloseFile(kChannel);
  EXPECT_EQ(c, EncipherRecord(F + "Q", "9-2Match them|a=1|b=2"));
  EXPECT_EQ(ReadFile("GAME4.KEY"), existing + c + T);
}

TEST_F(KeyFileTest, AppendAfterATruncatedRecordCompletesItsTerminatorFirst) {
  struct Case {
    const char* situation;
    std::string existing;
    std::string completed;
    std::string lastRecord;
  };
  // Only the missing part may be added. After "B" 255 a single 255 is due; writing a full pair
  // would leave three, and the next record would begin with a stray 255.
  const std::vector<Case> cases = {
      {"no terminator at all", "A" + T + "BC", "A" + T + "BC" + T, "BC"},
      {"half a terminator", "A" + T + "B" + F, "A" + T + "B" + T, "B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.situation);
    WriteFile("GAME5.KEY", c.existing);
    const std::string key = OpenKeyFileForAppend("GAME5.KEY", kChannel, kSiteKey);
    EXPECT_EQ(key, c.lastRecord);
    const std::string cipher = AppendKeyRecord(key, "5-5New record", kChannel);
    CloseFile(kChannel);
    EXPECT_EQ(ReadFile("GAME5.KEY"), c.completed + cipher + T);
    const ForwardReading reading = ReadForward("GAME5.KEY");
    EXPECT_FALSE(reading.lastTruncated);
    ASSERT_EQ(reading.records.size(), 3u);
    EXPECT_EQ(DecipherRecord(reading.records[1], reading.records[2]), "5-5New record");
  }
}

TEST_F(KeyFileTest, WriterRefusesWhatTheFramingOrTheCipherCannotCarry) {
  WriteFile("GAME6.KEY", "");
  const std::string key = OpenKeyFileForAppend("GAME6.KEY", kChannel, "K");
  // Under the key "K" a one-character text P gives K^1^P: this one gives 255.
  const std::string endsIn255(1, static_cast<char>('K' ^ 1 ^ 0xFF));
  // Worked out: 'K' is 0x4B, so the plaintext byte is 0x4B ^ 0x01 ^ 0xFF = 0xB5, and enciphering
  // it gives 0x4B ^ 0x01 ^ 0xB5 = 0xFF.
  ASSERT_EQ(EncipherRecord(key, endsIn255), F);
  EXPECT_THROW(AppendKeyRecord(key, endsIn255, kChannel), std::invalid_argument);
  EXPECT_THROW(AppendKeyRecord(key, std::string(256, 'q'), kChannel), std::length_error);
  CloseFile(kChannel);
  // Both refusals must come before the first byte is written; a partial record would become the
  // key of the next append.
  EXPECT_EQ(ReadFile("GAME6.KEY"), "");
}

TEST_F(KeyFileTest, ARecordAfterAnEmptyRecordReadsBack) {
  AppendRecord("GAME7.KEY", "");
  AppendRecord("GAME7.KEY", "7-1After an empty record|T|F|1");
  std::vector<std::string> read;
  ReadKeyFile("GAME7.KEY", kChannel, kSiteKey, [&](const KeyRecord& record) { read.push_back(record.plaintext); });
  EXPECT_EQ(read, (std::vector<std::string>{"", "7-1After an empty record|T|F|1"}));
}

TEST_F(KeyFileTest, ARecordOverTheLimitHasNoPlaintextAndTheChainGoesOnUnderIt) {
  const std::string overLong(256, 'x');
  WriteFile("QUES8.KEY", overLong + T + EncipherRecord(overLong, "8-1Next|T") + T + "Q");
  std::vector<KeyRecord> read;
  // The 256-byte record is one over the limit and gets no plaintext, but its ciphertext is still
  // handed out and serves as the key of the second record. The trailing "Q" has no terminator, yet
  // it is delivered too, marked truncated.
  ReadKeyFile("QUES8.KEY", kChannel, kSiteKey, [&](const KeyRecord& record) { read.push_back(record); });
  ASSERT_EQ(read.size(), 3u);
  EXPECT_TRUE(read[0].tooLong);
  EXPECT_EQ(read[0].plaintext, "");
  EXPECT_EQ(read[0].ciphertext, overLong);
  EXPECT_FALSE(read[1].tooLong);
  EXPECT_EQ(read[1].plaintext, "8-1Next|T");
  EXPECT_FALSE(read[1].truncated);
  EXPECT_TRUE(read[2].truncated);
  EXPECT_EQ(read[2].ciphertext, "Q");
}

// A damaged copy whose tail holds no record's end (here a sparse file of
// zeros): the reading keeps no more of a record than any readable record
// can hold, and tells how long the run is and where it begins.
TEST_F(KeyFileTest, ARunLongerThanAnyRecordIsKeptShortAndToldWhereItLies) {
  const std::string first = EncipherRecord(kSiteKey, "1-1First|T");
  const std::string second = EncipherRecord(first, "2-1Second|T");
  WriteFile("QUES8.KEY", first + T + second + T);
  const long long tail = 64LL * 1024 * 1024;
  // The 4 is the two terminators of two bytes each. `start` is an offset from 0 while a record's
  // position counts from 1, hence the `start + 1` expected below.
  const long long start = static_cast<long long>(first.size() + second.size() + 4);
  ASSERT_EQ(::truncate(PathOf("QUES8.KEY").c_str(), start + tail), 0);
  std::vector<KeyRecord> read;
  ReadKeyFile("QUES8.KEY", kChannel, kSiteKey, [&](const KeyRecord& record) { read.push_back(record); });
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[1].plaintext, "2-1Second|T");
  EXPECT_EQ(read[0].position, 1);
  EXPECT_EQ(read[1].position, static_cast<long long>(first.size()) + 3);
  EXPECT_TRUE(read[2].tooLong);
  EXPECT_TRUE(read[2].truncated);
  EXPECT_EQ(read[2].length, tail);
  EXPECT_EQ(read[2].position, start + 1);
  EXPECT_LE(read[2].ciphertext.size(), kMaxRecordLength + 1);
}

TEST_F(KeyFileTest, ReadingClosesTheChannelAlsoWhenTheReaderThrows) {
  WriteFile("QUES9.KEY", "A" + T + "B" + T);
  EXPECT_THROW(ReadKeyFile("QUES9.KEY", kChannel, kSiteKey, [](const KeyRecord&) { throw std::runtime_error("stop"); }),
               std::runtime_error);
  OpenFile("QUES9.KEY", FileMode::Binary, kChannel);  // would throw if the channel were still open
  CloseFile(kChannel);
}

// Random ciphertexts rich in 255 bytes, kept only when the framing carries them.
std::vector<std::string> RandomFramedRecords(std::mt19937& random) {
  std::uniform_int_distribution<int> count(1, 8);
  std::uniform_int_distribution<int> shortLength(0, 12);
  std::uniform_int_distribution<int> longLength(0, 700);
  std::bernoulli_distribution is255(0.35);
  std::bernoulli_distribution isLong(0.1);
  // Stops at 254 so that 255 comes from the draw above alone and its share stays at 0.35.
  std::uniform_int_distribution<int> other(0, 254);
  std::vector<std::string> records;
  const int n = count(random);
  // A ciphertext that does not fit is dropped and drawn again, so `n` counts accepted records.
  // Length 0 is accepted, which puts empty records among the others.
  while (static_cast<int>(records.size()) < n) {
    std::string c(isLong(random) ? longLength(random) : shortLength(random), '\0');
    for (char& b : c) b = static_cast<char>(is255(random) ? 255 : other(random));
    if (CiphertextFitsFraming(c)) records.push_back(c);
  }
  return records;
}

TEST_F(KeyFileTest, LastRecordFoundBackwardsAgreesWithForwardReadingOnRandomFiles) {
  // The fixed seed makes every run test the same files, so the trial number and cut in a failure
  // message are enough to find the case again.
  std::mt19937 random(1986);
  for (int trial = 0; trial < 400; ++trial) {
    const std::vector<std::string> records = RandomFramedRecords(random);
    std::string bytes;
    for (const std::string& r : records) bytes += r + T;
    WriteFile("QUES9.KEY", bytes);
    const ForwardReading reading = ReadForward("QUES9.KEY");
    ASSERT_EQ(reading.records, records) << "trial " << trial;
    ASSERT_FALSE(reading.lastTruncated);
    ASSERT_EQ(ReadLast("QUES9.KEY"), records.back()) << "trial " << trial;

    // Cut anywhere, the file still reads to its end, and both readings agree
    // on its last record.
    const std::size_t cut = std::uniform_int_distribution<std::size_t>(1, bytes.size())(random);
    WriteFile("QUES9.KEY", bytes.substr(0, cut));
    const ForwardReading cutReading = ReadForward("QUES9.KEY");
    ASSERT_FALSE(cutReading.records.empty());
    bool truncated = false;
    ASSERT_EQ(ReadLast("QUES9.KEY", &truncated), cutReading.records.back()) << "trial " << trial << " cut " << cut;
    ASSERT_EQ(truncated, cutReading.lastTruncated);
  }
}

}  // namespace
}  // namespace mrak
