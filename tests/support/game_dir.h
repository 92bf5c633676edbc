// The game directory of the tests: a temporary folder the file services point
// at (the fake clock runs, pauses take no time, the screen is a bare model and
// the bulletin program is recorded instead of started), installations held in
// memory and written into it, the game's field lines and player files, and a
// screen filled so that the cells an operation writes show.
#pragma once

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mrak::testing {

// Local time 2026-12-22 02:00:00, the usual moment of a nightly event.
std::time_t NightlyStart();

// An installation held in memory: file name -> bytes.
using Files = std::map<std::string, std::string>;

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
  // Puts an installation held in memory in place of the directory's files
  // (WriteInstallation), with the fake clock back at NightlyStart, the screen
  // blank and the file operations counted from 0: the start of a night.
  void Install(const Files& files) const;

  std::vector<RecordedCommand> commands;

 private:
  std::string dir_;
};

// A new folder "m-rak-<tag>-XXXXXX" in the system's temporary directory, by
// its canonical path; "" when it cannot be made.
std::string MakeTempDir(const std::string& tag);
// Removes a folder and everything in it; "" is left alone.
void RemoveTree(const std::string& path);

// Whole files by path. A file that cannot be read reads as "".
std::string ReadFileAt(const std::string& path);
void WriteFileAt(const std::string& path, const std::string& bytes);

// Empties the directory, then writes every file; throws when one cannot be written.
void WriteInstallation(const std::string& dir, const Files& files);
Files ReadInstallation(const std::string& dir);
// The bytes of the named file, or nullptr.
const std::string* Find(const Files& files, const std::string& name);

// The value of a file's access ACL (system.posix_acl_access) with owner,
// group and others as `mode` gives them and read and write for the account
// `user` besides, as `setfacl -m u:USER:rw` leaves it.
std::string AccessAclGranting(unsigned user, unsigned mode);

// A field line as the game's files hold one: each text in double quotes,
// joined by commas, then CR LF.
std::string FieldLine(const std::vector<std::string>& fields);
// A player file: the round header with `days` in field 7, then `players`
// player lines whose scores `seed` varies.
std::string PlayerFile(const std::string& days, int players, int seed);

// Covers the whole screen with '#' in grey on black, so that the cells an
// operation writes can be told from the cells it leaves alone.
std::string Filler(int columns);
void FillScreen();

// The screen row (1 to 25) as text, trailing blanks removed.
std::string Row(int row);
// Columns from..to (inclusive) of a row.
std::string RowSlice(int row, int from, int to);

}  // namespace mrak::testing
