// Reading a question database of 10,000 records of 200 bytes: the cipher alone,
// record reading through the channel layer, and the raw read of the same file,
// each in bytes per second.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "keyfiles/cipher.h"
#include "keyfiles/key_file.h"
#include "platform/channels.h"
#include "platform/game_directory.h"

namespace {

constexpr int kRecords = 10000;
constexpr int kRecordLength = 200;
constexpr int kChannel = 9;
const std::string kSiteKey = "Sample-Site-Key-2026";
const std::string kFileName = "QUES1.KEY";

struct Database {
  std::string folder;
  std::vector<std::string> keys;         // the key of each record
  std::vector<std::string> ciphertexts;  // as stored
  long long fileBytes = 0;
};

Database& TheDatabase() {
  static Database db;
  return db;
}

// Random printable plaintexts, each drawn again until its ciphertext fits the
// framing, chained from the site key and written as one key file.
void MakeDatabase() {
  Database& db = TheDatabase();
  std::string pattern = (std::filesystem::temp_directory_path() / "m-rak-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  db.folder = pattern;
  mrak::SetFileDirectory(db.folder);

  std::mt19937 random(42);
  std::uniform_int_distribution<int> printable(32, 126);
  std::string key = kSiteKey;
  std::string bytes;
  for (int i = 0; i < kRecords; ++i) {
    std::string plaintext(kRecordLength, ' ');
    std::string ciphertext;
    do {
      for (char& c : plaintext) c = static_cast<char>(printable(random));
      ciphertext = mrak::EncipherRecord(key, plaintext);
    } while (!mrak::CiphertextFitsFraming(ciphertext));
    db.keys.push_back(key);
    db.ciphertexts.push_back(ciphertext);
    bytes += ciphertext + "\xFF\xFF";
    key = ciphertext;
  }
  mrak::OpenFile(kFileName, mrak::FileMode::Output, kChannel);
  mrak::PrintToFile(kChannel, {{bytes}}, false);
  mrak::CloseFile(kChannel);
  db.fileBytes = static_cast<long long>(bytes.size());
}

void BM_DecipherRecord(benchmark::State& state) {
  const Database& db = TheDatabase();
  for (auto _ : state) {
    for (int i = 0; i < kRecords; ++i) benchmark::DoNotOptimize(mrak::DecipherRecord(db.keys[i], db.ciphertexts[i]));
  }
  state.SetBytesProcessed(state.iterations() * kRecords * kRecordLength);
}
BENCHMARK(BM_DecipherRecord)->Unit(benchmark::kMillisecond);

void BM_ReadKeyRecordWholeFile(benchmark::State& state) {
  for (auto _ : state) {
    mrak::OpenFile(kFileName, mrak::FileMode::Binary, kChannel);
    while (mrak::FilePosition(kChannel) != mrak::FileLength(kChannel)) {
      benchmark::DoNotOptimize(mrak::ReadKeyRecord(kChannel));
    }
    mrak::CloseFile(kChannel);
  }
  state.SetBytesProcessed(state.iterations() * TheDatabase().fileBytes);
}
BENCHMARK(BM_ReadKeyRecordWholeFile)->Unit(benchmark::kMillisecond);

// The reading of a whole key file as the statistics and the new game do it.
void BM_DecipherWholeFile(benchmark::State& state) {
  for (auto _ : state) {
    mrak::ReadKeyFile(kFileName, kChannel, kSiteKey,
                      [](const mrak::KeyRecord& record) { benchmark::DoNotOptimize(record.plaintext); });
  }
  state.SetBytesProcessed(state.iterations() * TheDatabase().fileBytes);
}
BENCHMARK(BM_DecipherWholeFile)->Unit(benchmark::kMillisecond);

// The raw read of the same file through the channel layer, in large pieces.
void BM_ReadBytesWholeFile(benchmark::State& state) {
  for (auto _ : state) {
    mrak::OpenFile(kFileName, mrak::FileMode::Binary, kChannel);
    while (mrak::FilePosition(kChannel) != mrak::FileLength(kChannel)) {
      benchmark::DoNotOptimize(mrak::ReadBytes(kChannel, 64 * 1024));
    }
    mrak::CloseFile(kChannel);
  }
  state.SetBytesProcessed(state.iterations() * TheDatabase().fileBytes);
}
BENCHMARK(BM_ReadBytesWholeFile)->Unit(benchmark::kMillisecond);

// The same through ReadBytes(channel, 1), the cost record reading avoids.
void BM_ReadBytesOneByOne(benchmark::State& state) {
  for (auto _ : state) {
    mrak::OpenFile(kFileName, mrak::FileMode::Binary, kChannel);
    while (mrak::FilePosition(kChannel) != mrak::FileLength(kChannel)) {
      benchmark::DoNotOptimize(mrak::ReadBytes(kChannel, 1));
    }
    mrak::CloseFile(kChannel);
  }
  state.SetBytesProcessed(state.iterations() * TheDatabase().fileBytes);
}
BENCHMARK(BM_ReadBytesOneByOne)->Unit(benchmark::kMillisecond);

// The operating system's read of the file, for scale.
void BM_SystemReadWholeFile(benchmark::State& state) {
  const std::string path = TheDatabase().folder + "/" + kFileName;
  std::vector<char> buffer(64 * 1024);
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    while (::read(fd, buffer.data(), buffer.size()) > 0) benchmark::ClobberMemory();
    ::close(fd);
  }
  state.SetBytesProcessed(state.iterations() * TheDatabase().fileBytes);
}
BENCHMARK(BM_SystemReadWholeFile)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  MakeDatabase();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(TheDatabase().folder, ignored);
  return 0;
}
