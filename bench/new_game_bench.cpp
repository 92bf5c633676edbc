// Building a random game of 5,000 questions from a question database of 9,999
// records of about 200 bytes, against the least any build must do: read and
// decipher QUES1.KEY once and write GAME1.KEY once. Run both in one go and
// compare their times.
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "keyfiles/cipher.h"
#include "keyfiles/key_file.h"
#include "platform/clock.h"
#include "platform/channels.h"
#include "platform/game_directory.h"
#include "platform/testing.h"
#include "rounds/new_game.h"
#include "util/file_utils.h"

namespace {

constexpr int kQuestions = 9999;
constexpr int kPicks = 5000;
const std::string kSiteKey = "Sample-Site-Key-2026";

// A temporary installation with database 1: QUES1.KEY, QUES1.DAT and a
// Database.Cfg asking for 5,000 random questions.
struct Installation {
  std::string folder;
  long long keyFileBytes = 0;
};

const Installation& TheInstallation() {
  static Installation installation = [] {
    Installation made;
    std::string pattern = (std::filesystem::temp_directory_path() / "m-rak-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    made.folder = pattern;
    mrak::SetFileDirectory(made.folder);
    mrak::UseFakeClock(0);

    std::mt19937 random(1);
    mrak::OpenFile("QUES1.KEY", mrak::FileMode::Output, 1);
    std::string key = kSiteKey;
    int written = 0;
    while (written < kQuestions) {
      std::string record = std::to_string(written + 1) + "-" + std::to_string(1 + written % 5);
      const std::size_t length = 190 + random() % 21;
      while (record.size() < length) record += static_cast<char>(32 + random() % 95);
      const std::string ciphertext = mrak::EncipherRecord(key, record);
      if (!mrak::CiphertextFitsFraming(ciphertext)) continue;
      mrak::PrintToFile(1, {{ciphertext + std::string(2, static_cast<char>(mrak::kTerminatorByte))}}, false);
      key = ciphertext;
      ++written;
    }
    mrak::CloseFile(1);
    mrak::OpenFile("QUES1.DAT", mrak::FileMode::Output, 1);
    mrak::PrintToFile(1, {{std::string(4096, 'd')}});
    mrak::CloseFile(1);
    mrak::OpenFile("Database.Cfg", mrak::FileMode::Output, 1);
    mrak::PrintToFile(1, {{"1," + std::to_string(kPicks) + ",50,R,30"}});
    mrak::CloseFile(1);
    made.keyFileBytes = static_cast<long long>(std::filesystem::file_size(made.folder + "/QUES1.KEY"));
    return made;
  }();
  return installation;
}

void BM_BuildRandomGame(benchmark::State& state) {
  const Installation& installation = TheInstallation();
  for (auto _ : state) mrak::BuildNewGame("1", kSiteKey);
  state.SetBytesProcessed(state.iterations() * installation.keyFileBytes);
}
BENCHMARK(BM_BuildRandomGame)->Unit(benchmark::kMillisecond);

// One read of QUES1.KEY from its first record, then one write of 5,000 of its
// records, chained and synced, as a game file is written whole.
void BM_ReadOnceWriteOnce(benchmark::State& state) {
  const Installation& installation = TheInstallation();
  for (auto _ : state) {
    std::vector<std::string> records;
    mrak::ReadKeyFile("QUES1.KEY", 9, kSiteKey,
                      [&](const mrak::KeyRecord& record) { records.push_back(record.plaintext); });

    if (mrak::FileExists("GAME1.KEY") == -1) mrak::DeleteFile("GAME1.KEY");
    std::string key = mrak::OpenKeyFileForAppend("GAME1.KEY", 20, kSiteKey);
    for (int i = 0; i < kPicks; ++i) {
      const std::size_t r = static_cast<std::size_t>(i) * 2 % records.size();
      if (!mrak::CiphertextFitsFraming(mrak::EncipherRecord(key, records[r]))) continue;
      key = mrak::AppendKeyRecord(key, records[r], 20);
    }
    mrak::SyncFile(20);
    mrak::CloseFile(20);
    benchmark::DoNotOptimize(records.data());
  }
  state.SetBytesProcessed(state.iterations() * installation.keyFileBytes);
}
BENCHMARK(BM_ReadOnceWriteOnce)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  if (!TheInstallation().folder.empty()) std::filesystem::remove_all(TheInstallation().folder, ignored);
  return 0;
}
