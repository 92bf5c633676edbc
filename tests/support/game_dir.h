// A temporary game directory for in-process tests: the file services point at
// it, the fake clock runs (pauses take no time), the screen is a bare model,
// and the bulletin program is recorded instead of started.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mrak::testing {

// Local time 2026-12-22 02:00:00, the usual moment of a nightly event.
std::time_t NightlyStart();

struct RecordedCommand {
  std::string program;
  std::vector<std::string> arguments;
  double atFakeSeconds;  // FakeClockElapsed() when it was started
};

class GameDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::string& dir() const { return dir_; }
  std::string PathOf(const std::string& name) const { return dir_ + "/" + name; }

  // Files in the game directory, by exact name.
  void WriteFile(const std::string& name, const std::string& bytes) const;
  std::string ReadFile(const std::string& name) const;
  bool Exists(const std::string& name) const;
  // The directory's entries, sorted.
  std::vector<std::string> Entries() const;

  std::vector<RecordedCommand> commands;

 private:
  std::string dir_;
};

// Damage helpers for files given by path.
void TruncateFile(const std::string& path, long long length);
void FlipByte(const std::string& path, long long offset);
void AppendBytes(const std::string& path, const std::string& bytes);

// A key file's bytes: the plaintexts enciphered in one chain from siteKey,
// each followed by its terminator. A record whose ciphertext the framing
// cannot carry fails the calling test.
std::string KeyFileBytes(const std::vector<std::string>& plaintexts, const std::string& siteKey);

// Covers the whole screen with '#' in grey on black, so that the cells an
// operation writes can be told from the cells it leaves alone.
std::string Filler(int columns);
void FillScreen();

// The screen row (1 to 25) as text, trailing blanks removed.
std::string Row(int row);
// Columns from..to (inclusive) of a row.
std::string RowSlice(int row, int from, int to);

}  // namespace mrak::testing
