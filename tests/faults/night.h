// Whole installations for the fault and kill tests: a night's files held in
// memory and written into the game directory before each run, and the checks
// that a run which ended early left every file whole.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "keyfiles/cipher.h"
#include "keyfiles/key_file.h"
#include "platform/files.h"
#include "platform/values.h"
#include "util/file_utils.h"

namespace mrak::faults {

// File name -> bytes.
using Files = std::map<std::string, std::string>;

inline const std::string kSiteKey = "night-key";
inline const std::string kSettings = "SiteKey=" + kSiteKey + "\r\n";

// ---------------------------------------------------------------------------
// Building installations.

// A question record of the given type code, padded with letters to `length`.
inline std::string QuestionRecord(int number, int type, std::size_t length) {
  std::string record = std::to_string(number) + "-" + std::to_string(type) + "Question " + std::to_string(number) +
                       " of the night?|answer ";
  for (std::size_t i = 0; record.size() < length; ++i) record += static_cast<char>('a' + (number + i) % 26);
  record.resize(std::max(length, std::size_t{1}));
  return record;
}

// A key file of the plaintexts chained from siteKey. A record whose ciphertext
// the framing cannot carry has one letter changed until it can, as the tool
// that makes question databases must do; `plaintexts` gives what was stored.
inline std::string KeyFileOf(std::vector<std::string>& plaintexts, const std::string& siteKey) {
  std::string bytes;
  std::string key = siteKey;
  for (std::string& plaintext : plaintexts) {
    std::string ciphertext = EncipherRecord(key, plaintext);
    while (!CiphertextFitsFraming(ciphertext)) {
      std::size_t bad = 0;
      while (bad + 1 < ciphertext.size() && !(ciphertext[bad] == '\xFF' && ciphertext[bad + 1] == '\xFF')) ++bad;
      plaintext[bad] = plaintext[bad] == 'x' ? 'y' : 'x';
      ciphertext = EncipherRecord(key, plaintext);
    }
    bytes += ciphertext + "\xFF\xFF";
    key = ciphertext;
  }
  return bytes;
}

inline std::string QuestionDatabase(int count, std::size_t length, int firstNumber = 1) {
  std::vector<std::string> plaintexts;
  for (int i = 0; i < count; ++i) plaintexts.push_back(QuestionRecord(firstNumber + i, 1 + i % 5, length));
  return KeyFileOf(plaintexts, kSiteKey);
}

inline std::string FieldLine(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? ",\"" : "\"") + fields[i] + "\"";
  return line + "\r\n";
}

// A player file: the round header with `days` and `players` player lines.
inline std::string PlayerFile(const std::string& days, int players, int seed) {
  std::string bytes = FieldLine({"Winner" + std::to_string(seed), "w2", "w3", "77", "w5", "w6", days});
  for (int p = 1; p <= players; ++p) {
    const int score = (p * 37 + seed * 11) % 101 - 10;
    bytes += FieldLine({"Player " + std::to_string(p), "city", "x", std::to_string(score), std::to_string(p % 7),
                        "since 1994", "last " + std::to_string(p)});
  }
  return bytes;
}

// ---------------------------------------------------------------------------
// The game directory.

inline void WriteInstallation(const std::string& dir, const Files& files) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) std::filesystem::remove_all(entry.path());
  for (const auto& [name, bytes] : files) {
    std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.good()) throw std::runtime_error("cannot write " + name);
    // The settings file holds the site key: readable by its owner only.
    if (name == "m-rak.ini") std::filesystem::permissions(dir + "/" + name, std::filesystem::perms::owner_read |
                                                                                std::filesystem::perms::owner_write);
  }
}

inline Files ReadInstallation(const std::string& dir) {
  Files files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename().string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

// ---------------------------------------------------------------------------
// Reading the game's files back with the system's own readers.

struct KeyFileReading {
  std::vector<std::string> plaintexts;
  std::string problem;  // empty when every record is whole and re-enciphers
};

// Reads a key file of the file directory from its first record under siteKey.
inline KeyFileReading ReadKeyFileBack(const std::string& name, const std::string& siteKey) {
  constexpr int kChannel = 200;
  KeyFileReading reading;
  std::string key = siteKey;
  ReadKeyFile(name, kChannel, siteKey, [&](const KeyRecord& record) {
    if (!reading.problem.empty()) return;
    const std::string where = name + ": record " + std::to_string(reading.plaintexts.size() + 1);
    if (record.truncated) {
      reading.problem = where + " has no terminator";
    } else if (record.tooLong) {
      reading.problem = where + " is too long";
    } else if (EncipherRecord(key, record.plaintext) != record.ciphertext) {
      reading.problem = where + " does not re-encipher";
    } else {
      reading.plaintexts.push_back(record.plaintext);
      key = record.ciphertext;
    }
  });
  return reading;
}

// The first seven fields of a player file, or fewer when it ends before.
inline std::vector<std::string> ReadHeaderFields(const std::string& name) {
  constexpr int kChannel = 201;
  std::vector<std::string> fields;
  OpenFile(name, FileMode::Input, kChannel);
  while (fields.size() < 7 && !AtEnd(kChannel)) fields.push_back(ReadField(kChannel));
  CloseFile(kChannel);
  return fields;
}

// ---------------------------------------------------------------------------
// Kinds of files in an installation.

inline bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && EqualsIgnoringCase(text.substr(text.size() - tail.size()), tail);
}

// The database number of a GAME<n>.<ext> name, or 0.
inline int GameFileDatabase(const std::string& name, const std::string& extension) {
  const std::string upper = ToUpperAscii(name);
  if (upper.rfind("GAME", 0) != 0 || !EndsWith(upper, "." + extension)) return 0;
  const std::string digits = upper.substr(4, upper.size() - 4 - extension.size() - 1);
  if (digits.empty() || digits.size() > 2 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  const int n = std::stoi(digits);
  return n >= 1 && n <= 10 && std::to_string(n) == digits ? n : 0;
}

// Game files replaced whole by the run: the player file and the game's two files.
inline bool IsReplacedWhole(const std::string& name) {
  return GameFileDatabase(name, "USR") || GameFileDatabase(name, "KEY") || GameFileDatabase(name, "DAT");
}

// Logs only ever grow.
inline bool IsLog(const std::string& name) {
  return GameFileDatabase(name, "LOG") || EqualsIgnoringCase(name, "m-rak.err") || EqualsIgnoringCase(name, "Ques.Err");
}

// Copies that exist only while a run works on them.
inline bool IsWorkingCopy(const std::string& name) {
  return EndsWith(name, ".MRAK-TMP") || EndsWith(name, ".MRAK-NEXT") || GameFileDatabase(name, "US1") ||
         GameFileDatabase(name, "USS");
}

inline int DatabaseOf(const std::string& name) {
  for (const char* extension : {"USR", "KEY", "DAT", "LOG"}) {
    if (const int n = GameFileDatabase(name, extension)) return n;
  }
  return 0;
}

inline const std::string* Find(const Files& files, const std::string& name) {
  const auto found = files.find(name);
  return found == files.end() ? nullptr : &found->second;
}

inline bool StartsWith(const std::string& text, const std::string& head) {
  return text.size() >= head.size() && text.compare(0, head.size(), head) == 0;
}

inline std::set<std::string> NamesOf(std::initializer_list<const Files*> installations) {
  std::set<std::string> names;
  for (const Files* files : installations) {
    for (const auto& entry : *files) names.insert(entry.first);
  }
  return names;
}

// ---------------------------------------------------------------------------
// The checks.

// After a run that ended early (a failure that ended it, or a kill), given
// the files before the run and after a complete fault-free run: every file the
// run replaces is its old content or its complete new content (or absent where
// one of the two lacks it), every log holds its old lines and at most the new
// ones, nothing else changed, and the databases were worked on in order: every
// database before the last one touched is completely done.
inline std::vector<std::string> CheckEndedEarly(const Files& now, const Files& before, const Files& after) {
  std::vector<std::string> problems;
  bool touched[11] = {};
  bool done[11] = {true, true, true, true, true, true, true, true, true, true, true};
  for (const std::string& name : NamesOf({&now, &before, &after})) {
    const std::string* current = Find(now, name);
    const std::string* old = Find(before, name);
    const std::string* fresh = Find(after, name);
    const int n = DatabaseOf(name);
    const auto same = [](const std::string* a, const std::string* b) { return a ? b && *a == *b : !b; };
    if (IsWorkingCopy(name) && !old && !fresh) continue;  // cleaned up by the next run
    if (IsReplacedWhole(name)) {
      if (!same(current, old) && !same(current, fresh)) {
        problems.push_back(name + (current ? " is neither its old nor its new content (" +
                                                 std::to_string(current->size()) + " bytes)"
                                           : " is missing"));
      }
    } else if (IsLog(name)) {
      const std::string text = current ? *current : "";
      if (!StartsWith(text, old ? *old : "") || !StartsWith(fresh ? *fresh : "", text)) {
        problems.push_back(name + " lost lines or holds lines a complete run does not write");
      }
    } else if (!same(current, old)) {
      problems.push_back(name + (current ? " was changed" : " is missing"));
    }
    if (n) {
      if (!same(current, old)) touched[n] = true;
      if (!same(current, fresh)) done[n] = false;
    }
  }
  int last = 0;
  for (int n = 1; n <= 10; ++n) {
    if (touched[n]) last = n;
  }
  for (int n = 1; n < last; ++n) {
    if (!done[n]) problems.push_back("database " + std::to_string(n) + " was left unfinished before database " +
                                     std::to_string(last) + " was worked on");
  }
  return problems;
}

// What a database's game may hold after any run: its old game, a straight
// copy of its question database, or `picks` different records of it.
struct GamePlan {
  int picks = 0;  // 0: no random selection for this database
};

// After a run that completed: no working copy is left, nothing but the game
// files and the logs changed, the logs kept their old lines, every player file
// has a round header (or is the game's own file left as it was), and every
// game key reads back whole with records of its question database only.
inline std::vector<std::string> CheckConsistent(const Files& now, const Files& before,
                                                const std::map<int, GamePlan>& plans) {
  std::vector<std::string> problems;
  for (const std::string& name : NamesOf({&now, &before})) {
    const std::string* current = Find(now, name);
    const std::string* old = Find(before, name);
    if (IsWorkingCopy(name)) {
      problems.push_back(name + " was left behind");
      continue;
    }
    if (IsLog(name)) {
      if (old && (!current || !StartsWith(*current, *old))) problems.push_back(name + " lost lines");
      continue;
    }
    if (!IsReplacedWhole(name)) {
      if (!current || !old || *current != *old) problems.push_back(name + " was changed or lost");
      continue;
    }
    if (!current || (old && *current == *old)) continue;
    const std::string n = std::to_string(DatabaseOf(name));
    if (GameFileDatabase(name, "USR")) {
      if (ReadHeaderFields(name).size() != 7) problems.push_back(name + " has no round header");
    } else if (GameFileDatabase(name, "DAT")) {
      const std::string* source = Find(now, "QUES" + n + ".DAT");
      if (!source || *source != *current) problems.push_back(name + " is not a copy of QUES" + n + ".DAT");
    } else {
      const std::string* source = Find(now, "QUES" + n + ".KEY");
      if (source && *source == *current) continue;  // straight selection
      const KeyFileReading game = ReadKeyFileBack(name, kSiteKey);
      if (!game.problem.empty()) {
        problems.push_back(game.problem);
        continue;
      }
      const KeyFileReading questions = ReadKeyFileBack("QUES" + n + ".KEY", kSiteKey);
      const std::set<std::string> known(questions.plaintexts.begin(), questions.plaintexts.end());
      const std::set<std::string> distinct(game.plaintexts.begin(), game.plaintexts.end());
      const auto plan = plans.find(DatabaseOf(name));
      const int picks = plan == plans.end() ? -1 : plan->second.picks;
      if (distinct.size() != game.plaintexts.size()) problems.push_back(name + " holds a question twice");
      if (static_cast<int>(game.plaintexts.size()) != picks) {
        problems.push_back(name + " holds " + std::to_string(game.plaintexts.size()) + " questions, not " +
                           std::to_string(picks));
      }
      for (const auto& plaintext : game.plaintexts) {
        if (!known.count(plaintext)) {
          problems.push_back(name + " holds a record that is not in QUES" + n + ".KEY");
          break;
        }
      }
    }
  }
  return problems;
}

inline std::string Join(const std::vector<std::string>& problems) {
  std::string text;
  for (const auto& problem : problems) text += "\n  " + problem;
  return text;
}

}  // namespace mrak::faults
