// Peak memory of a night that builds a random game of 5,000 picks from a
// question database of 10 MB, 100 MB and 1 GB, and from a damaged copy of the
// 10 MB one whose tail, to 2 GB, holds no record's end (a sparse file): only
// positions up to 9,999 can be picked, and no more of a record is kept than
// one can hold, so the four peaks should lie within 1 MB of each other. Each
// night runs in a child process of its own, whose peak resident set the
// parent reads with wait4; a child that runs nothing shows what every child
// starts with. Then --check of a straight round's end that copies a 1 GB
// QUES1.DAT, a sound 1 GB QUES1.KEY and the 2 GB damaged one: a copy in
// --check holds no bytes, so these peaks should lie within 1 MB of --check's
// over the sound 10 MB database.
//
// The game directories stay in a scratch folder under /tmp and are reused
// while their QUES1.KEY has the expected size.
// Usage: memory_bench           measure (building what is missing)
//        memory_bench --clean   delete the scratch folder
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/night_setup.h"
#include "keyfiles/key_tool.h"

namespace {

namespace fs = std::filesystem;

constexpr long long kRecordLength = 200;
constexpr long long kStoredRecord = kRecordLength + 2;  // with its terminator
constexpr long long kSlack = 1LL << 20;                 // peaks this close count as equal

struct Size {
  const char* label;
  long long bytes;          // of the records
  long long sparseTo = 0;   // the file's size with a damaged tail of zeros, or 0
  long long Records() const { return bytes / kStoredRecord; }
  long long RecordBytes() const { return Records() * kStoredRecord; }
  long long KeyFileBytes() const { return sparseTo > 0 ? sparseTo : RecordBytes(); }
};

const Size kSizes[] = {{"10 MB", 10'000'000},
                       {"100 MB", 100'000'000},
                       {"1 GB", 1'000'000'000},
                       {"2 GB damaged", 10'000'000, 2'000'000'000}};

fs::path ScratchFolder() { return fs::temp_directory_path() / "m-rak-memory-bench"; }

fs::path GameDirectory(const Size& size) {
  std::string name = size.label;
  for (std::size_t blank; (blank = name.find(' ')) != std::string::npos;) name.erase(blank, 1);
  return ScratchFolder() / name;
}

bool KeyFileReady(const Size& size) {
  std::error_code error;
  return fs::file_size(GameDirectory(size) / "QUES1.KEY", error) == static_cast<std::uintmax_t>(size.KeyFileBytes()) &&
         !error;
}

// One database, a random game of 5,000 picks, no player file: a new game
// every night. QUES1.KEY is written under another name and renamed, so a
// file of the expected size is always complete.
void BuildGameDirectory(const Size& size) {
  const fs::path dir = GameDirectory(size);
  fs::create_directories(dir);
  bench::WriteSettings(dir);
  bench::WriteDatabaseConfig(dir, {"1," + std::to_string(bench::kPicks) + ",5,R,30"});
  bench::WriteCompanionFile(dir, 1);
  if (KeyFileReady(size)) return;
  std::printf("writing %s QUES1.KEY (%lld records) in %s\n", size.label, size.Records(), dir.c_str());
  std::fflush(stdout);
  bench::WriteQuestionFile(dir / "QUES1.KEY.part", size.Records(), kRecordLength);
  if (size.sparseTo > 0) fs::resize_file(dir / "QUES1.KEY.part", static_cast<std::uintmax_t>(size.sparseTo));
  fs::rename(dir / "QUES1.KEY.part", dir / "QUES1.KEY");
}

struct ChildUsage {
  int status;
  long peakKiB;
  double cpuSeconds;
};

template <typename Body>
ChildUsage RunChild(Body body) {
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), usage.ru_maxrss, cpu};
}

// The night's new game holds every pick; a night that failed or built a
// broken game must not pass for a lean one.
// A damaged question database is reported (status 3) and still gives its game.
std::string CheckNewGame(const fs::path& dir, int status, bool damaged) {
  if (status != (damaged ? 3 : 0)) return "FAILED, status " + std::to_string(status);
  std::error_code error;
  if (!fs::exists(dir / "GAME1.KEY", error)) return "FAILED, no GAME1.KEY";
  const long long records = bench::CountKeyRecords(bench::ReadText(dir / "GAME1.KEY"));
  return records == bench::kPicks ? "" : "FAILED, GAME1.KEY holds " + std::to_string(records) + " records";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string arg = argc > 1 ? argv[1] : "";
  if (argc > 2 || (!arg.empty() && arg != "--clean")) {
    std::fprintf(stderr, "usage: memory_bench [--clean]\n");
    return 2;
  }
  if (arg == "--clean") {
    std::error_code error;
    const auto removed = fs::remove_all(ScratchFolder(), error);
    if (error) {
      std::fprintf(stderr, "memory_bench: cannot delete %s: %s\n", ScratchFolder().c_str(), error.message().c_str());
      return 1;
    }
    std::printf("deleted %s (%ju files)\n", ScratchFolder().c_str(), static_cast<std::uintmax_t>(removed));
    return 0;
  }

  fs::create_directories(ScratchFolder());
  long long needed = 0;  // the question files still to write, and each night's new game files
  for (const Size& size : kSizes) {
    if (!KeyFileReady(size)) needed += size.RecordBytes();
    needed += 2 * (bench::kPicks * kStoredRecord + 4096);
  }
  struct statvfs disk;
  if (::statvfs(ScratchFolder().c_str(), &disk) == 0) {
    const long long available = static_cast<long long>(disk.f_bavail) * static_cast<long long>(disk.f_frsize);
    if (available < needed + (64LL << 20)) {
      std::printf("not enough free space in %s: %lld MB needed, %lld MB free\n", ScratchFolder().c_str(),
                  needed >> 20, available >> 20);
      return 1;
    }
  }
  for (const Size& size : kSizes) BuildGameDirectory(size);

  const ChildUsage idle = RunChild([] { return 0; });
  std::printf("\npeak resident set of a night building a random game of %d picks (each night in a child process)\n",
              bench::kPicks);
  std::printf("a child that runs nothing: %.1f MB\n\n", static_cast<double>(idle.peakKiB) / 1024);
  std::printf("%-12s %14s %12s %8s\n", "QUES1.KEY", "bytes", "peak MB", "CPU s");
  // Every night runs before any new game is checked: a child starts with what
  // its parent holds, so the parent reads no game file between two nights.
  std::vector<ChildUsage> nights;
  for (const Size& size : kSizes) {
    const fs::path dir = GameDirectory(size);
    fs::remove(dir / "GAME1.KEY");
    nights.push_back(RunChild([&] { return bench::RunNight(dir); }));
  }
  long lowest = 0;
  long highest = 0;
  bool allRan = true;
  for (std::size_t i = 0; i < nights.size(); ++i) {
    const Size& size = kSizes[i];
    const ChildUsage& night = nights[i];
    const std::string problem = CheckNewGame(GameDirectory(size), night.status, size.sparseTo > 0);
    allRan = allRan && problem.empty();
    std::printf("%-12s %14lld %12.1f %8.2f  %s\n", size.label, size.KeyFileBytes(),
                static_cast<double>(night.peakKiB) / 1024, night.cpuSeconds, problem.c_str());
    if (lowest == 0 || night.peakKiB < lowest) lowest = night.peakKiB;
    if (night.peakKiB > highest) highest = night.peakKiB;
  }
  // --check and m-rak-keys check, on the 10 MB database and on its damaged
  // copy: each program's two peaks should lie within 1 MB of each other too.
  const fs::path whole = GameDirectory(kSizes[0]);
  const fs::path damaged = GameDirectory(kSizes[std::size(kSizes) - 1]);
  const auto check = [](const fs::path& dir) {
    return RunChild([&] {
      if (std::freopen("/dev/null", "w", stdout) == nullptr) return 125;
      return bench::RunCheck(dir);
    });
  };
  const auto keys = [](const fs::path& dir) {
    return RunChild([&] {
      const mrak::KeyToolResult result = mrak::CheckKeyFile((dir / "QUES1.KEY").string(), bench::kSiteKey);
      return result.problems.empty() ? 0 : 1;
    });
  };
  const struct Look {
    const char* program;
    ChildUsage whole, damaged;
    int wholeStatus, damagedStatus;
  } looks[] = {{"--check", check(whole), check(damaged), 3, 3},  // no M-Herald in the bench's directories
               {"m-rak-keys check", keys(whole), keys(damaged), 0, 1}};
  bool looksWithin = true;
  for (const Look& look : looks) {
    for (const auto& [label, usage, status] :
         {std::tuple{"10 MB", look.whole, look.wholeStatus}, std::tuple{"2 GB damaged", look.damaged, look.damagedStatus}}) {
      const bool ran = usage.status == status;
      allRan = allRan && ran;
      std::printf("%-17s %-12s %12.1f %8.2f  %s\n", look.program, label, static_cast<double>(usage.peakKiB) / 1024,
                  usage.cpuSeconds, ran ? "" : ("FAILED, status " + std::to_string(usage.status)).c_str());
    }
    looksWithin = looksWithin && std::abs(look.whole.peakKiB - look.damaged.peakKiB) * 1024 <= kSlack;
  }
  // --check of a straight round's end that copies large files: a 1 GB
  // QUES1.DAT, a sound 1 GB QUES1.KEY and the 2 GB one without record ends
  // (the question databases of the nights above, linked). A copy in --check
  // keeps no bytes, so each peak should lie within 1 MB of --check's over the
  // sound 10 MB database.
  struct Copied {
    const char* label;
    const Size* key;
    long long dataBytes;  // QUES1.DAT, a sparse file
    int status;           // the damaged database is a problem
  };
  const Copied copied[] = {{"1 GB QUES1.DAT", &kSizes[0], 1'000'000'000, 0},
                           {"1 GB QUES1.KEY", &kSizes[2], 4096, 0},
                           {"2 GB QUES1.KEY damaged", &kSizes[3], 4096, 3}};
  std::printf("\n--check of a straight round's end (peak MB; --check over the 10 MB database: %.1f)\n",
              static_cast<double>(looks[0].whole.peakKiB) / 1024);
  bool copiesWithin = true;
  for (const Copied& c : copied) {
    const fs::path dir = ScratchFolder() / (std::string("straight-") + std::to_string(&c - copied));
    fs::remove_all(dir);
    fs::create_directories(dir);
    bench::WriteSettings(dir);
    bench::WriteDatabaseConfig(dir, {"1,10,5,S,30"});
    bench::WriteText(dir / "GAME1.USR", bench::RoundHeader("1") + bench::MakePlayers(20).lines);
    bench::WriteText(dir / "M-Herald", "#!/bin/sh\n");
    fs::permissions(dir / "M-Herald", fs::perms::owner_all);
    fs::create_hard_link(GameDirectory(*c.key) / "QUES1.KEY", dir / "QUES1.KEY");
    bench::WriteText(dir / "QUES1.DAT", "d");
    fs::resize_file(dir / "QUES1.DAT", static_cast<std::uintmax_t>(c.dataBytes));
    const ChildUsage usage = check(dir);
    const bool ran = usage.status == c.status;
    const bool lean = std::abs(usage.peakKiB - looks[0].whole.peakKiB) * 1024 <= kSlack;
    copiesWithin = copiesWithin && ran && lean;
    std::printf("%-24s %12.1f %8.2f  %s\n", c.label, static_cast<double>(usage.peakKiB) / 1024, usage.cpuSeconds,
                !ran ? ("FAILED, status " + std::to_string(usage.status)).c_str() : lean ? "" : "NOT within 1 MB");
    fs::remove_all(dir);
  }
  const bool within = (highest - lowest) * 1024 <= kSlack;
  std::printf("\nnights' spread %.1f MB: %s\n", static_cast<double>(highest - lowest) / 1024,
              within ? "within 1 MB (met)" : "NOT within 1 MB");
  std::printf("--check and m-rak-keys check, whole and damaged: %s\n",
              looksWithin ? "within 1 MB of each other (met)" : "NOT within 1 MB of each other");
  std::printf("--check of straight rounds' ends copying large files: %s\n",
              copiesWithin ? "within 1 MB of --check over 10 MB (met)" : "NOT within 1 MB of --check over 10 MB");
  return allRan && within && looksWithin && copiesWithin ? 0 : 1;
}
