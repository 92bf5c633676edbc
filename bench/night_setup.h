// Game directories for the bench programs, built with plain file writes: the
// settings, Database.Cfg, question databases enciphered here from scratch,
// player files; and one night of m-rak run in this process on such a
// directory, with a fast clock and without the bulletin program.
#pragma once

#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/game_directory.h"
#include "platform/process.h"
#include "platform/testing.h"
#include "run/check.h"
#include "run/run.h"

namespace bench {

inline const std::string kSiteKey = "Bench-Site-Key-2026";
constexpr unsigned char kTerminatorByte = 0xFF;
constexpr int kPicks = 5000;
constexpr int kHighestPickable = 9999;
constexpr std::size_t kMaxRecordLength = 255;

// splitmix64: the same sequence on every machine, so a question file of a
// given size is always the same file.
struct Random {
  std::uint64_t state;
  std::uint64_t Next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }
};

// The record cipher: out(e) = k(e) xor e xor in(e) for positions e = 1..n,
// where the key stream k is the key's first byte, then the key, then the
// plaintext. `plain` is where the stream reads plaintext: the input when
// enciphering, the output being built when deciphering. A non-empty text
// under an empty key (only after an empty record) takes the key "\0".
inline void Transform(const unsigned char* key, std::size_t keyLength, const unsigned char* in, std::size_t n,
                      unsigned char* out, bool deciphering) {
  static const unsigned char kZero = 0;
  if (n == 0) return;
  if (keyLength == 0) {
    key = &kZero;
    keyLength = 1;
  }
  const unsigned char* plain = deciphering ? out : in;
  out[0] = static_cast<unsigned char>(key[0] ^ 1 ^ in[0]);
  const std::size_t keyEnd = n < keyLength + 1 ? n : keyLength + 1;
  for (std::size_t i = 1; i < keyEnd; ++i) out[i] = static_cast<unsigned char>(key[i - 1] ^ (i + 1) ^ in[i]);
  for (std::size_t i = keyEnd; i < n; ++i) {
    out[i] = static_cast<unsigned char>(plain[i - 1 - keyLength] ^ (i + 1) ^ in[i]);
  }
}

inline const unsigned char* Bytes(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// False for a ciphertext that the framing would cut short: one holding 255 255
// or ending in 255.
inline bool FitsFraming(const unsigned char* ciphertext, std::size_t n) {
  if (n > 0 && ciphertext[n - 1] == kTerminatorByte) return false;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (ciphertext[i] == kTerminatorByte && ciphertext[i + 1] == kTerminatorByte) return false;
  }
  return true;
}

// Records of a key file as reading delimits them: 255 bytes pair from the
// left, and the first 255 255 ends a record. A last record without its
// terminator still counts.
inline long long CountKeyRecords(const std::string& bytes) {
  long long count = 0;
  std::size_t at = 0;
  while (at < bytes.size()) {
    ++count;
    std::size_t end = bytes.find(static_cast<char>(kTerminatorByte), at);
    while (end != std::string::npos && end + 1 < bytes.size() &&
           bytes[end + 1] != static_cast<char>(kTerminatorByte)) {
      end = bytes.find(static_cast<char>(kTerminatorByte), end + 1);
    }
    if (end == std::string::npos || end + 1 >= bytes.size()) break;
    at = end + 2;
  }
  return count;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::string text(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) throw std::runtime_error("cannot read " + path);
  return text;
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

// A question database QUES file of `records` records of `length` bytes each
// (length above the number prefix): record r reads "r-t" and printable filler,
// t its type code 1 to 5 in turn. A ciphertext the framing cannot carry gets
// a letter of its filler changed until it fits. Written in pieces, so a file
// of any size takes little memory.
inline void WriteQuestionFile(const std::string& path, long long records, std::size_t length,
                              std::uint64_t seed = 1) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  Random random{seed};
  std::string key = kSiteKey;
  std::string plain;
  std::string cipher(length, '\0');
  std::string piece;
  auto encipher = [&] {
    Transform(Bytes(key), key.size(), Bytes(plain), length, reinterpret_cast<unsigned char*>(cipher.data()), false);
  };
  for (long long r = 1; r <= records; ++r) {
    plain = std::to_string(r) + '-' + static_cast<char>('1' + (r - 1) % 5);
    const std::size_t fixed = plain.size();
    while (plain.size() < length) plain += static_cast<char>(32 + random.Below(95));
    encipher();
    while (!FitsFraming(Bytes(cipher), length)) {
      plain[fixed + random.Below(static_cast<int>(length - fixed))] = static_cast<char>(32 + random.Below(95));
      encipher();
    }
    piece += cipher;
    piece += "\xFF\xFF";
    key = cipher;
    if (piece.size() >= (1u << 20)) {
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
      piece.clear();
    }
  }
  out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

// The settings file with the site key, readable by its owner only as a sysop
// keeps it (a night warns of any other on stderr).
inline void WriteSettings(const std::string& dir) {
  WriteText(dir + "/m-rak.ini", "SiteKey=" + kSiteKey + "\r\n");
  std::filesystem::permissions(dir + "/m-rak.ini", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Database.Cfg lines "n,questionsPerRound,questionsPerDay,R|S,daysPerCycle".
inline void WriteDatabaseConfig(const std::string& dir, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  WriteText(dir + "/Database.Cfg", text);
}

// The companion file of question database n; its bytes do not matter.
inline void WriteCompanionFile(const std::string& dir, int n) {
  WriteText(dir + "/QUES" + std::to_string(n) + ".DAT", std::string(4096, 'd'));
}

// A player file's round header, the last winner's fields and the days left.
inline std::string RoundHeader(const std::string& days) {
  return "\"Last Winner\",\"Lakeside\",\"11-02-2026\",\"410\",\"38\",\"12\",\"" + days + "\"\r\n";
}

// Player lines as the game writes them (seven quoted fields, field 4 the
// score, CR LF), every player named. `winnerLead` is the first six fields of
// the first player in file order with the highest score, the round's winner,
// with its comma: the new header is winnerLead + "\"days\"\r\n".
struct Players {
  std::string lines;
  std::string winnerLead;
};

inline Players MakePlayers(long long count, std::uint64_t seed = 7) {
  Players players;
  Random random{seed};
  long long best = -1;
  for (long long i = 1; i <= count; ++i) {
    const int score = random.Below(100000);
    const std::string lead = "\"Player " + std::to_string(i) + "\",\"Town " + std::to_string(i % 40) +
                             "\",\"12-01-2026\",\"" + std::to_string(score) + "\",\"" +
                             std::to_string(random.Below(90)) + "\",\"" + std::to_string(random.Below(30)) + "\",";
    players.lines += lead + "\"0\"\r\n";
    if (score > best) {
      best = score;
      players.winnerLead = lead;
    }
  }
  return players;
}

inline std::string MakeTemporaryDirectory(const std::string& label) {
  std::string pattern = (std::filesystem::temp_directory_path() / ("m-rak-" + label + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a folder in /tmp");
  return pattern;
}

// 02:00 local time on a winter night: no pause of a night reaches midnight.
inline std::time_t NightStart() {
  std::tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 11;
  local.tm_mday = 1;
  local.tm_hour = 2;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

// m-rak --check in the game directory (its lines on standard output).
inline int RunCheck(const std::string& dir) {
  mrak::SetFileDirectory(dir);
  mrak::UseFakeClock(NightStart());
  return mrak::CheckInstallation({"GAME.CFG"});
}

// One night of m-rak in `dir`, as `m-rak GAME.CFG` would run it there: the
// screen kept as its model only, pauses on a clock that moves only when they
// sleep, the bulletin program not started; each night a day after the one
// before, as the timer runs them, so that none is a second night of its day.
// Gives the exit status.
inline int RunNight(const std::string& dir) {
  static int nights = 0;
  mrak::SetFileDirectory(dir);
  mrak::UseFakeClock(NightStart() + 86400 * static_cast<std::time_t>(nights++));
  mrak::SetCommandRunner([](const std::string&, const std::vector<std::string>&) { return 0; });
  return mrak::RunMaintenance({"GAME.CFG"});
}

}  // namespace bench
