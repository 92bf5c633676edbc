/*
 * Gives each test a game directory of its own, with a fake clock, a fresh console and a command
 * runner that records instead of running. The fixture points the program's process-wide file,
 * clock and command hooks at that directory in SetUp and puts them back in TearDown, so no test
 * inherits another's state. Free functions write and read whole installations as maps from name to
 * bytes, and build player lines, access lists and screen text for the tests to compare.
 */
#include "tests/support/game_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/channels.h"
#include "platform/game_directory.h"
#include "platform/process.h"
#include "platform/testing.h"

namespace mrak::testing {

// Months count from 0, so 11 is December: 2026-12-22 02:00:00 local time. The -1 leaves it to
// mktime to decide on daylight saving.
std::time_t NightlyStart() {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 22;
  t.tm_hour = 2;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

void GameDirTest::SetUp() {
  dir_ = MakeTempDir("test");
  // A failed assertion leaves SetUp here, before the program is pointed at an empty path.
  ASSERT_NE(dir_, "");
  SetFileDirectory(dir_);
  ClearFileFault();
  ResetFileOperationCount();
  UseFakeClock(NightlyStart());
  ResetConsole();
  commands.clear();
  // The runner captures this fixture, so TearDown must replace it before the object dies. Every
  // command succeeds with 0 and is noted with the fake time elapsed.
  SetCommandRunner([this](const std::string& program, const std::vector<std::string>& arguments) {
    commands.push_back({program, arguments, FakeClockElapsed()});
    return 0;
  });
}

// Runs even when SetUp failed. Files are closed and the file directory moved back to "." before
// the tree is removed.
void GameDirTest::TearDown() {
  CloseAllFiles();
  KeepFileDirectoryListing(false);
  ClearFileFault();
  SetCommandRunner({});
  SetPauseHook({});
  UseRealClock();
  SetFileDirectory(".");
  RemoveTree(dir_);
}

// Truncates an existing file in place, so its inode, owner and (but for m-rak.ini) mode stay.
void GameDirTest::WriteFile(const std::string& name, const std::string& bytes) const {
  std::ofstream out(PathOf(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << name;
  // The settings file holds the site key: readable by its owner only, as a
  // sysop keeps it (the night warns of any other).
  if (name == "m-rak.ini") ::chmod(PathOf(name).c_str(), 0600);
}

std::string GameDirTest::ReadFile(const std::string& name) const {
  std::ifstream in(PathOf(name), std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// lstat does not follow links, so a dangling symbolic link counts as existing.
bool GameDirTest::Exists(const std::string& name) const {
  struct stat st;
  return ::lstat(PathOf(name).c_str(), &st) == 0;
}

std::vector<std::string> GameDirTest::Entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
  // Directory order is unspecified; sorting makes lists comparable.
  std::sort(names.begin(), names.end());
  return names;
}

// May be called repeatedly in one test: each call restarts clock, console and operation count, but
// recorded commands accumulate.
void GameDirTest::Install(const Files& files) const {
  WriteInstallation(dir_, files);
  UseFakeClock(NightlyStart());
  ResetConsole();
  ResetFileOperationCount();
}

std::string MakeTempDir(const std::string& tag) {
  std::string pattern = (std::filesystem::temp_directory_path() / ("m-rak-" + tag + "-XXXXXX")).string();
  // mkdtemp writes the chosen name over the X's in pattern itself.
  if (::mkdtemp(pattern.data()) == nullptr) return "";
  return std::filesystem::canonical(pattern).string();
}

void RemoveTree(const std::string& path) {
  std::error_code ignored;
  if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

// Unlike the fixture's ReadFile, an unreadable file gives "" without failing the test.
std::string ReadFileAt(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileAt(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Empties the directory first, so nothing of an earlier installation survives. Throws on a failed
// write, as it also serves callers outside a fixture.
void WriteInstallation(const std::string& dir, const Files& files) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) std::filesystem::remove_all(entry.path());
  for (const auto& [name, bytes] : files) {
    // A file of a folder (the kept set's): the folder is made first.
    if (name.find('/') != std::string::npos) std::filesystem::create_directories(dir + "/" + name.substr(0, name.rfind('/')));
    std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.good()) throw std::runtime_error("cannot write " + name);
    // The settings file holds the site key: readable by its owner only.
    if (name == "m-rak.ini") ::chmod((dir + "/" + name).c_str(), 0600);
  }
}

Files ReadInstallation(const std::string& dir) {
  Files files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // The night's kept set is no file of the installation.
    if (entry.path().filename() == kKeptSetFolder) continue;
    files[entry.path().filename().string()] = ReadFileAt(entry.path().string());
  }
  return files;
}

// The pointer refers into the map and lasts only while that entry does; null means absent.
const std::string* Find(const Files& files, const std::string& name) {
  const auto found = files.find(name);
  return found == files.end() ? nullptr : &found->second;
}

// Numbers go in low byte first. The fourth entry, the mask, is widened by 6 so that it does not
// cut the user's read and write: mode 0640 gives owner 6, user 6, group 4, mask 6, others 0.
std::string AccessAclGranting(unsigned user, unsigned mode) {
  std::string acl;
  const auto put = [&acl](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) acl += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  constexpr std::uint32_t kAnyone = 0xffffffff;
  put(2, 4);  // the version of the layout
  const struct {
    std::uint32_t tag, permissions, id;
  } entries[] = {{0x01, (mode >> 6) & 7, kAnyone}, {0x02, 6, user},          {0x04, (mode >> 3) & 7, kAnyone},
                 {0x10, ((mode >> 3) & 7) | 6, kAnyone}, {0x20, mode & 7, kAnyone}};
  for (const auto& entry : entries) {
    put(entry.tag, 2);
    put(entry.permissions, 2);
    put(entry.id, 4);
  }
  return acl;
}

// Quotes inside a field are not escaped; no fields give a bare line end.
std::string FieldLine(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? ",\"" : "\"") + fields[i] + "\"";
  return line + "\r\n";
}

std::string PlayerFile(const std::string& days, int players, int seed) {
  std::string bytes = FieldLine({"Winner" + std::to_string(seed), "w2", "w3", "77", "w5", "w6", days});
  for (int p = 1; p <= players; ++p) {
    // Scores repeat for the same seed and lie between -10 and 90: player 1 with seed 3 gets (37 +
    // 33) % 101 - 10 = 60.
    const int score = (p * 37 + seed * 11) % 101 - 10;
    bytes += FieldLine({"Player " + std::to_string(p), "city", "x", std::to_string(score), std::to_string(p % 7),
                        "since 1994", "last " + std::to_string(p)});
  }
  return bytes;
}

std::string Filler(int columns) { return std::string(columns, '#'); }

void FillScreen() {
  SetColor(kGrey, kBlack);
  for (int row = 1; row <= kScreenRows; ++row) {
    SetCursor(row, 1);
    WriteLine(Filler(kScreenColumns));
  }
}

std::string Row(int row) {
  std::string text = ScreenRowText(row);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Columns count from 1 and both ends are included: 3 to 5 becomes substr(2, 3).
std::string RowSlice(int row, int from, int to) {
  return ScreenRowText(row).substr(from - 1, to - from + 1);
}

}  // namespace mrak::testing
