#include "tests/support/game_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "keyfiles/cipher.h"
#include "keyfiles/key_file.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/testing.h"

namespace mrak::testing {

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
  std::string pattern = (std::filesystem::temp_directory_path() / "m-rak-test-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
  SetFileDirectory(dir_);
  ClearFileFault();
  ResetFileOperationCount();
  UseFakeClock(NightlyStart());
  ResetConsole();
  commands.clear();
  SetCommandRunner([this](const std::string& program, const std::vector<std::string>& arguments) {
    commands.push_back({program, arguments, FakeClockElapsed()});
    return 0;
  });
}

void GameDirTest::TearDown() {
  CloseAllFiles();
  ClearFileFault();
  SetCommandRunner({});
  SetPauseHook({});
  UseRealClock();
  SetFileDirectory(".");
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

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

bool GameDirTest::Exists(const std::string& name) const {
  struct stat st;
  return ::lstat(PathOf(name).c_str(), &st) == 0;
}

std::vector<std::string> GameDirTest::Entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void TruncateFile(const std::string& path, long long length) {
  ASSERT_EQ(::truncate(path.c_str(), length), 0) << path;
}

void FlipByte(const std::string& path, long long offset) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(offset);
  char c = 0;
  f.get(c);
  f.seekp(offset);
  f.put(static_cast<char>(c ^ 0x5A));
  ASSERT_TRUE(f.good()) << path;
}

void AppendBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

std::string KeyFileBytes(const std::vector<std::string>& plaintexts, const std::string& siteKey) {
  const std::string terminator(2, static_cast<char>(kTerminatorByte));
  std::string bytes;
  std::string key = siteKey;
  for (const std::string& plaintext : plaintexts) {
    key = EncipherRecord(key, plaintext);
    if (!CiphertextFitsFraming(key)) ADD_FAILURE() << "fixture record cannot be stored: " << plaintext;
    bytes += key + terminator;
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

std::string RowSlice(int row, int from, int to) {
  return ScreenRowText(row).substr(from - 1, to - from + 1);
}

}  // namespace mrak::testing
