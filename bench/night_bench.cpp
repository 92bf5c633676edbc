// A night of m-rak against the least work the same night needs (its floor),
// side by side in one process, in CPU time. Each case builds its game
// directory under /tmp, then runs m-rak's night and the floor in turn, again
// and again, and prints the medians and their ratio against the case's target.
// Two cases compare m-rak with itself: the ranking of a round's end against a
// countdown of the same player file, a night in a crowded directory against
// the same night in an empty one, and a night that keeps its set for m-rak
// --undo against one that keeps none.
//
// The floor of a random game: QUES<n>.KEY mapped once; one pass that deciphers
// every record into a reused buffer and counts the type codes, keeping the
// plaintexts of positions 1 to 9,999 in one arena; the picks drawn and
// enciphered in one chain from the site key into one buffer; GAME<n>.KEY
// written in one write, QUES<n>.DAT copied to GAME<n>.DAT. The floor of a
// straight game: the same pass, then both question files copied as cp copies
// (copy_file_range). Files the floor writes are built beside their target,
// flushed and renamed into place, as m-rak must.
//
// Usage: night_bench [--quick] [--guard] [--runs N] [--players N] [--only CASE]
// --quick makes 3 runs of each side instead of 11; --only measures one case
// (1 to 8, in the table's order). The ranking case takes 1,000,000 players
// unless --players says otherwise. The exit status is 1 when a case's night
// failed; with --guard also when a case is over twice its target (room for
// the noise of a shared machine) in two measurements running, the second of
// 11 runs a side at least, as the test command runs it, so that a night many
// times slower cannot pass unseen.
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/night_setup.h"
#include "platform/testing.h"
#include "util/kept_set.h"

namespace {

using bench::Bytes;
using bench::kPicks;
using bench::kSiteKey;

double CpuMilliseconds() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

void Require(bool condition, const std::string& what) {
  if (!condition) throw std::runtime_error(what);
}

// ---- The floor ----

// A whole file mapped for reading.
struct MappedFile {
  const unsigned char* data = nullptr;
  std::size_t size = 0;

  explicit MappedFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    Require(fd >= 0, "cannot open " + path);
    struct stat status;
    ::fstat(fd, &status);
    size = static_cast<std::size_t>(status.st_size);
    if (size > 0) {
      void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
      Require(mapped != MAP_FAILED, "cannot map " + path);
      data = static_cast<const unsigned char*>(mapped);
    }
    ::close(fd);
  }
  ~MappedFile() {
    if (data != nullptr) ::munmap(const_cast<unsigned char*>(data), size);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
};

void FinishFile(int fd, const std::string& building, const std::string& target) {
  Require(::fsync(fd) == 0, "cannot flush " + building);
  ::close(fd);
  Require(::rename(building.c_str(), target.c_str()) == 0, "cannot rename " + building);
}

void WriteWhole(const std::string& target, const unsigned char* data, std::size_t size) {
  const std::string building = target + ".FLOOR";
  const int fd = ::open(building.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  Require(fd >= 0, "cannot create " + building);
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    Require(n > 0, "cannot write " + building);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  FinishFile(fd, building, target);
}

void CopyLikeCp(const std::string& source, const std::string& target) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  Require(in >= 0, "cannot open " + source);
  const std::string building = target + ".FLOOR";
  const int out = ::open(building.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  Require(out >= 0, "cannot create " + building);
  while (::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0) > 0) {
  }
  ::close(in);
  FinishFile(out, building, target);
}

// The one pass over a question database: every record, delimited by the first
// 255 255 from the left, deciphered under the stored ciphertext of the record
// before it (the site key for the first) into one reused buffer, and its type
// code (the byte after the first dash) counted. `keep` sees each record's
// position and plaintext. Gives the question total (types 1 to 5).
template <typename Keep>
long long DecipherAll(const MappedFile& file, Keep keep) {
  const unsigned char* data = file.data;
  const std::size_t size = file.size;
  const unsigned char* key = Bytes(kSiteKey);
  std::size_t keyLength = kSiteKey.size();
  unsigned char plain[bench::kMaxRecordLength];
  std::array<long long, 5> byType{};
  long long position = 0;
  std::size_t at = 0;
  while (at < size) {
    std::size_t end = size;
    for (std::size_t from = at; from < size;) {
      const auto* found = static_cast<const unsigned char*>(std::memchr(data + from, 0xFF, size - from));
      if (found == nullptr) break;
      const std::size_t q = static_cast<std::size_t>(found - data);
      if (q + 1 < size && data[q + 1] == 0xFF) {
        end = q;
        break;
      }
      from = q + 1;
    }
    const std::size_t length = end - at;
    ++position;
    if (length <= bench::kMaxRecordLength) {
      bench::Transform(key, keyLength, data + at, length, plain, true);
      const auto* dash = static_cast<const unsigned char*>(std::memchr(plain, '-', length));
      int code = 0;
      if (dash == nullptr) {
        code = length > 0 ? plain[0] : 0;
      } else if (dash + 1 < plain + length) {
        code = dash[1];
      }
      if (code >= '1' && code <= '5') ++byType[code - '1'];
      keep(position, plain, length);
    } else {
      keep(position, plain, 0);
    }
    key = data + at;
    keyLength = length;
    at = end + 2;
  }
  long long total = 0;
  for (long long count : byType) total += count;
  return total;
}

// Gives the count of records written to GAME<n>.KEY.
int FloorRandomGame(const std::string& dir, const std::string& n, bench::Random& random) {
  std::string arena;
  arena.reserve(static_cast<std::size_t>(bench::kHighestPickable) * bench::kMaxRecordLength);
  std::vector<std::size_t> start{0};  // position p is arena[start[p - 1], start[p])
  start.reserve(bench::kHighestPickable + 1);
  long long total;
  {
    const MappedFile file(dir + "/QUES" + n + ".KEY");
    total = DecipherAll(file, [&](long long position, const unsigned char* plain, std::size_t length) {
      if (position > bench::kHighestPickable) return;
      arena.append(reinterpret_cast<const char*>(plain), length);
      start.push_back(arena.size());
    });
  }

  const int drawable = static_cast<int>(std::min<long long>(total, bench::kHighestPickable));
  std::vector<char> taken(bench::kHighestPickable + 1, 0);
  std::vector<unsigned char> out(static_cast<std::size_t>(kPicks) * (bench::kMaxRecordLength + 2));
  std::size_t used = 0;
  const unsigned char* key = Bytes(kSiteKey);
  std::size_t keyLength = kSiteKey.size();
  int written = 0;
  for (int drawn = 0; written < kPicks && drawn < drawable; ++drawn) {
    int position;
    do {
      position = 1 + random.Below(drawable);
    } while (taken[position]);
    taken[position] = 1;
    const std::size_t length = start[position] - start[position - 1];
    unsigned char* cipher = out.data() + used;
    bench::Transform(key, keyLength, Bytes(arena) + start[position - 1], length, cipher, false);
    if (!bench::FitsFraming(cipher, length)) continue;  // this position cannot stand here; draw another
    key = cipher;
    keyLength = length;
    used += length;
    out[used++] = 0xFF;
    out[used++] = 0xFF;
    ++written;
  }
  WriteWhole(dir + "/GAME" + n + ".KEY", out.data(), used);
  CopyLikeCp(dir + "/QUES" + n + ".DAT", dir + "/GAME" + n + ".DAT");
  return written;
}

// Gives the question total.
long long FloorStraightGame(const std::string& dir, const std::string& n) {
  long long total;
  {
    const MappedFile file(dir + "/QUES" + n + ".KEY");
    total = DecipherAll(file, [](long long, const unsigned char*, std::size_t) {});
  }
  CopyLikeCp(dir + "/QUES" + n + ".KEY", dir + "/GAME" + n + ".KEY");
  CopyLikeCp(dir + "/QUES" + n + ".DAT", dir + "/GAME" + n + ".DAT");
  return total;
}

// ---- The cases ----

// 1000000 as "1,000,000".
std::string Grouped(long long value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

// One side of a case: `prepare` and `check` run outside the timing.
struct Side {
  std::function<void()> prepare = [] {};
  std::function<void()> run;
  std::function<void()> check = [] {};
};

struct Case {
  std::string name;
  std::string reference;  // what the second column is
  double limit;           // the highest ratio that meets the target
  Side mrak;
  Side other;
  std::vector<std::string> folders;  // removed once the case is measured
};

void RunMrakNight(const std::string& dir) {
  const int status = bench::RunNight(dir);
  Require(status == 0, "m-rak's night failed in " + dir + " (status " + std::to_string(status) + ")");
}

// Before each run: a run that builds no game must not find one left by the
// run before it.
void RemoveGameFiles(const std::string& dir) {
  for (int n = 1; n <= mrak::kDatabaseCount; ++n) {
    std::filesystem::remove(dir + "/GAME" + std::to_string(n) + ".KEY");
    std::filesystem::remove(dir + "/GAME" + std::to_string(n) + ".DAT");
  }
}

void CheckGameRecords(const std::string& dir, int n, long long expected) {
  const std::string name = "GAME" + std::to_string(n) + ".KEY";
  const long long found = bench::CountKeyRecords(bench::ReadText(dir + "/" + name));
  Require(found == expected, name + " holds " + std::to_string(found) + " records, not " + std::to_string(expected));
}

// Databases 1 to `databases`, each a random game of 5,000 picks from the same
// question database, none with a player file: a new game every night.
Case RandomGameCase(const std::string& name, int databases, long long records, std::size_t length, double limit) {
  const std::string dir = bench::MakeTemporaryDirectory("night");
  bench::WriteSettings(dir);
  std::vector<std::string> lines;
  bench::WriteQuestionFile(dir + "/QUES1.KEY", records, length);
  for (int n = 1; n <= databases; ++n) {
    lines.push_back(std::to_string(n) + "," + std::to_string(kPicks) + ",5,R,30");
    if (n > 1) std::filesystem::copy_file(dir + "/QUES1.KEY", dir + "/QUES" + std::to_string(n) + ".KEY");
    bench::WriteCompanionFile(dir, n);
  }
  bench::WriteDatabaseConfig(dir, lines);

  auto random = std::make_shared<bench::Random>(bench::Random{99});
  auto floorWritten = std::make_shared<std::vector<int>>();
  Case c{name, "floor", limit, {}, {}, {dir}};
  c.mrak.prepare = c.other.prepare = [dir] { RemoveGameFiles(dir); };
  c.mrak.run = [dir] { RunMrakNight(dir); };
  c.mrak.check = [dir, databases] {
    for (int n = 1; n <= databases; ++n) CheckGameRecords(dir, n, kPicks);
  };
  c.other.run = [dir, databases, random, floorWritten] {
    floorWritten->clear();
    for (int n = 1; n <= databases; ++n) floorWritten->push_back(FloorRandomGame(dir, std::to_string(n), *random));
  };
  c.other.check = [floorWritten] {
    for (int written : *floorWritten) Require(written == kPicks, "the floor wrote " + std::to_string(written) + " picks");
  };
  return c;
}

Case StraightGameCase() {
  const std::string dir = bench::MakeTemporaryDirectory("night");
  const long long records = 100'000'000 / 202;  // 200-byte ciphertexts and their terminators: about 100 MB
  bench::WriteSettings(dir);
  bench::WriteDatabaseConfig(dir, {"1," + std::to_string(kPicks) + ",5,S,30"});
  bench::WriteQuestionFile(dir + "/QUES1.KEY", records, 200);
  bench::WriteCompanionFile(dir, 1);

  auto total = std::make_shared<long long>(0);
  Case c{"straight game from a 100 MB QUES1.KEY", "decipher+cp", 1.5, {}, {}, {dir}};
  c.mrak.prepare = c.other.prepare = [dir] { RemoveGameFiles(dir); };
  c.mrak.run = [dir] { RunMrakNight(dir); };
  c.mrak.check = [dir, records] {
    Require(std::filesystem::file_size(dir + "/GAME1.KEY") == std::filesystem::file_size(dir + "/QUES1.KEY"),
            "GAME1.KEY is not the size of QUES1.KEY");
    CheckGameRecords(dir, 1, records);
  };
  c.other.run = [dir, total] { *total = FloorStraightGame(dir, "1"); };
  c.other.check = [dir, total, records] {
    Require(*total == records, "the floor counted " + std::to_string(*total) + " questions");
    Require(std::filesystem::file_size(dir + "/GAME1.KEY") == std::filesystem::file_size(dir + "/QUES1.KEY"),
            "the floor's GAME1.KEY is not the size of QUES1.KEY");
  };
  return c;
}

// The round of database 1 ends (header day count 1) against the same player
// file counted down (30). Database 1 has no question files, so its round's
// end builds no new game.
Case RankingCase(long long playerCount) {
  const std::string dir = bench::MakeTemporaryDirectory("night");
  bench::WriteSettings(dir);
  bench::WriteDatabaseConfig(dir, {"1," + std::to_string(kPicks) + ",5,R,30"});
  const auto players = std::make_shared<bench::Players>(bench::MakePlayers(playerCount));
  const std::string playerFile = dir + "/GAME1.USR";

  Case c{"ranking " + Grouped(playerCount) + " named players vs their countdown", "countdown", 3.0, {}, {}, {dir}};
  c.mrak.prepare = [playerFile, players] { bench::WriteText(playerFile, bench::RoundHeader("1") + players->lines); };
  c.mrak.run = [dir] { RunMrakNight(dir); };
  c.mrak.check = [playerFile, players] {
    Require(bench::ReadText(playerFile) == players->winnerLead + "\"30\"\r\n", "the new round's header is wrong");
  };
  c.other.prepare = [playerFile, players] { bench::WriteText(playerFile, bench::RoundHeader("30") + players->lines); };
  c.other.run = [dir] { RunMrakNight(dir); };
  c.other.check = [playerFile, players] {
    Require(bench::ReadText(playerFile) == bench::RoundHeader("29") + players->lines, "the countdown is wrong");
  };
  return c;
}

// A small installation like the sample: database 1 counts down, database 2's
// round ends (a ranking and a random game of 5), database 3 is a straight game
// and database 4 a random game of 20, each from 25 questions.
Side SampleLikeNight(const std::string& dir) {
  bench::WriteSettings(dir);
  bench::WriteDatabaseConfig(dir, {"1,10,5,R,30", "2,5,5,R,7", "3,100,10,S,14", "4,20,5,R,30"});
  for (int n = 1; n <= 4; ++n) {
    bench::WriteQuestionFile(dir + "/QUES" + std::to_string(n) + ".KEY", 25, 100, n);
    bench::WriteCompanionFile(dir, n);
  }
  const bench::Players players = bench::MakePlayers(5);
  Side side;
  side.prepare = [dir, players] {
    RemoveGameFiles(dir);
    bench::WriteText(dir + "/GAME1.USR", bench::RoundHeader("12") + players.lines);
    bench::WriteText(dir + "/GAME2.USR", bench::RoundHeader("1") + players.lines);
  };
  side.run = [dir] { RunMrakNight(dir); };
  side.check = [dir, players] {
    Require(bench::ReadText(dir + "/GAME1.USR") == bench::RoundHeader("11") + players.lines, "GAME1.USR is wrong");
    Require(bench::ReadText(dir + "/GAME2.USR") == players.winnerLead + "\"7\"\r\n", "GAME2.USR is wrong");
    CheckGameRecords(dir, 2, 5);
    CheckGameRecords(dir, 3, 25);
    CheckGameRecords(dir, 4, 20);
  };
  return side;
}

Case CrowdedDirectoryCase() {
  const std::string crowded = bench::MakeTemporaryDirectory("night");
  const std::string empty = bench::MakeTemporaryDirectory("night");
  for (int i = 1; i <= 5000; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "/NOTE%04d.TXT", i);
    bench::WriteText(crowded + name, "");
  }
  return {"a night among 5,000 other files vs an empty directory", "empty dir", 1.2,
          SampleLikeNight(crowded), SampleLikeNight(empty), {crowded, empty}};
}

// A night that keeps what it changes for m-rak --undo against the same
// night keeping nothing: database 1 counts 200,000 players down, 2 ends a
// round of as many with a straight game from a 10 MB QUES2.KEY.
Case KeptSetCase() {
  const std::string dir = bench::MakeTemporaryDirectory("night");
  bench::WriteSettings(dir);
  bench::WriteDatabaseConfig(dir, {"1,10,5,R,30", "2,100000,5,S,7"});
  bench::WriteQuestionFile(dir + "/QUES2.KEY", 10'000'000 / 202, 200, 2);
  bench::WriteCompanionFile(dir, 2);
  const auto players = std::make_shared<bench::Players>(bench::MakePlayers(200'000));
  Side keeping;
  keeping.prepare = [dir, players] {
    mrak::SkipKeptSets(false);
    RemoveGameFiles(dir);
    bench::WriteText(dir + "/GAME1.USR", bench::RoundHeader("12") + players->lines);
    bench::WriteText(dir + "/GAME2.USR", bench::RoundHeader("1") + players->lines);
  };
  keeping.run = [dir] { RunMrakNight(dir); };
  keeping.check = [dir, players] {
    Require(bench::ReadText(dir + "/GAME1.USR") == bench::RoundHeader("11") + players->lines, "GAME1.USR is wrong");
    Require(std::filesystem::exists(dir + "/" + mrak::kKeptSetList), "the night kept no set");
  };
  Side bare = keeping;
  bare.prepare = [keeping, dir] {
    keeping.prepare();
    mrak::SkipKeptSets(true);
    std::filesystem::remove_all(dir + "/" + mrak::kKeptSetFolder);
  };
  bare.check = [dir, players] {
    mrak::SkipKeptSets(false);
    Require(bench::ReadText(dir + "/GAME1.USR") == bench::RoundHeader("11") + players->lines, "GAME1.USR is wrong");
    Require(!std::filesystem::exists(dir + "/" + mrak::kKeptSetFolder), "the night kept a set");
  };
  return {"a night keeping its set for --undo vs keeping none", "no set", 1.1, keeping, bare, {dir}};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs both sides once unmeasured, then `runs` times each in turn. Gives the
// ratio of the medians.
double Measure(const Case& c, int runs) {
  std::vector<double> mrak;
  std::vector<double> other;
  for (int i = 0; i <= runs; ++i) {
    for (auto [side, times] : {std::pair{&c.mrak, &mrak}, std::pair{&c.other, &other}}) {
      side->prepare();
      const double before = CpuMilliseconds();
      side->run();
      const double after = CpuMilliseconds();
      side->check();
      if (i > 0) times->push_back(after - before);
    }
  }
  const double a = Median(mrak);
  const double b = Median(other);
  const double ratio = a / b;
  char target[16];
  std::snprintf(target, sizeof(target), "<= %.1fx", c.limit);
  std::printf("%-56s %10.1f %10.1f %-12s %7.1fx %8s  %s\n", c.name.c_str(), a, b, c.reference.c_str(), ratio, target,
              ratio <= c.limit ? "met" : "NOT MET");
  std::fflush(stdout);
  return ratio;
}

int CpuCountUsable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return -1;
  return CPU_COUNT(&set);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 11;
  long long players = 1'000'000;
  int only = 0;
  bool guard = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--quick") {
      runs = 3;
    } else if (arg == "--runs" && hasValue) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--players" && hasValue) {
      players = std::max(1LL, std::atoll(argv[++i]));
    } else if (arg == "--guard") {
      guard = true;
    } else if (arg == "--only" && hasValue) {
      only = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr,
                   "usage: night_bench [--quick] [--guard] [--runs N] [--players N] [--only CASE 1-8]\n");
      return 2;
    }
  }

  std::printf("m-rak's night against its floor: CPU ms (CLOCK_PROCESS_CPUTIME_ID), medians of %d runs each, "
              "alternating\n", runs);
  std::printf("cores: %u (hardware_concurrency), %d usable (sched_getaffinity)\n",
              std::thread::hardware_concurrency(), CpuCountUsable());
#ifndef __OPTIMIZE__
  std::printf("warning: this bench program was built without optimisation; use a Release build\n");
#endif
  std::printf("\n");
  std::printf("%-56s %10s %10s %-12s %8s %8s  %s\n", "case", "m-rak ms", "other ms", "other", "ratio", "target",
              "");

  const std::vector<std::function<Case()>> cases = {
      [] { return RandomGameCase("one random game, 9,999 records of 200 B, 5,000 picks", 1, 9999, 200, 1.5); },
      [] { return RandomGameCase("50,000 records of 200 B, 5,000 picks", 1, 50000, 200, 2.0); },
      [] { return RandomGameCase("200,000 records of 100 B, 5,000 picks", 1, 200000, 100, 2.0); },
      [] { return RandomGameCase("ten databases, each a random game as case 1", 10, 9999, 200, 1.5); },
      StraightGameCase,
      [players] { return RankingCase(players); },
      CrowdedDirectoryCase,
      KeptSetCase,
  };
  int failures = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (only != 0 && only != static_cast<int>(i + 1)) continue;
    std::vector<std::string> folders;
    try {
      const Case c = cases[i]();
      folders = c.folders;
      // A case over twice its target is measured once more, with 11 runs a
      // side at least, so that one stall of a shared machine, or the noise
      // of a night of a few milliseconds, does not fail the guard.
      if (const double ratio = Measure(c, runs);
          guard && ratio > 2 * c.limit && Measure(c, std::max(runs, 11)) > 2 * c.limit) {
        std::printf("case %zu is over twice its target (%.1fx) twice running\n", i + 1, c.limit);
        ++failures;
      }
    } catch (const std::exception& failure) {
      std::printf("case %zu failed: %s\n", i + 1, failure.what());
      ++failures;
    }
    std::error_code ignored;
    for (const std::string& folder : folders) std::filesystem::remove_all(folder, ignored);
  }
  return failures == 0 ? 0 : 1;
}
