// m-rak --check against the night itself: seeded random installations (odd
// Database.Cfg lines, key files near their limits, player files in assorted
// states, old game files) are laid out twice; --check looks at one copy and
// the night runs on the other. Every database's line, every problem and the
// exit status must agree, through a mapping that fails on any line it does
// not understand.
#include <sys/stat.h>

// GCC 12 warns, wrongly, of an uninitialised std::function inside <regex>
// once the sanitizers instrument the regular expressions of this file.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <algorithm>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keyfiles/cipher.h"
#include "platform/report.h"
#include "platform/testing.h"
#include "run/check.h"
#include "run/run.h"
#include "run/undo.h"
#include "tests/support/game_dir.h"
#include "tests/support/key_files.h"
#include "tests/support/night_checks.h"

namespace mrak {
namespace {

using testing::Files;

// With ten databases in each installation this comes to 4000 pairs of database lines compared.
constexpr int kInstallations = 400;

// A small random installation of ten databases.
class Layout {
 public:
  // The seed alone fixes the installation, so a seed named in a failure is enough to make the same
  // one again.
  explicit Layout(unsigned seed) : rng_(seed) {}

  Files Make() {
    Files files;
    files["m-rak.ini"] = testing::kNightSettings;
    std::string config;
    if (Chance(20)) config += "Databases of the night\r\n";  // a line without a comma ends every reading
    for (int n = 1; n <= 10; ++n) {
      const std::string db = std::to_string(n);
      config += ConfigLine(db);
      const int records = QuestionFile(files, db);
      if (Chance(80)) files["QUES" + db + ".DAT"] = "data of " + db;
      PlayerFileOf(files, db);
      if (Chance(50)) files["GAME" + db + ".KEY"] = testing::QuestionDatabase(2, 30, 900 + n);
      if (Chance(50)) files["GAME" + db + ".DAT"] = "old data " + db;
      (void)records;
    }
    if (!Chance(10)) files["Database.Cfg"] = config;
    // The bulletin program, which the night starts for real: one that runs,
    // or one that cannot start for its first line, or none.
    static const std::vector<std::string> heralds = {"#!/bin/sh\nexit 0\n", "#!/bin/sh\nexit 0\n",
                                                     "#!/bin/sh\nexit 0\n", "exit 0\n", "#!/usr/bin/python9\n",
                                                     "#!/usr\n", ""};
    const std::string& herald = Pick(heralds);
    if (!herald.empty()) files["M-Herald"] = herald;
    return files;
  }

 private:
  // mt19937 gives the same numbers with every standard library, which the std distributions do not
  // promise. Chance(20) is true for the remainders 0 to 19 of 100.
  bool Chance(int percent) { return static_cast<int>(rng_() % 100) < percent; }
  template <typename T>
  const T& Pick(const std::vector<T>& choices) {
    // The list must not be empty, or the remainder divides by zero. The result refers into the
    // caller's vector and lives no longer than it does.
    return choices[rng_() % choices.size()];
  }

  std::string ConfigLine(const std::string& db) {
    if (Chance(15)) return "";  // no line for the database
    const std::vector<std::string> perRound = {"3", "5", "1", "0", "40", "ten", "2.5", "", " 4"};
    const std::vector<std::string> perDay = {"1", "2", ""};
    const std::vector<std::string> modes = {"R", "S", "s", "", "r"};
    const std::vector<std::string> days = {"30", "7", "", "abc", "0", "1"};
    // The elements of a braced list are evaluated from left to right, so the four draws come in a
    // fixed order.
    std::vector<std::string> fields = {db, Pick(perRound), Pick(perDay), Pick(modes), Pick(days)};
    // Leaves two, three or four of the five fields: "7,5,2,R,30" cut to three becomes "7,5,2".
    if (Chance(15)) fields.resize(2 + rng_() % 3);  // fields missing
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "," : "") + fields[i];
    if (Chance(10)) line += ",";
    // Both endings can meet on one line: "7,5,2,R,30" then becomes "7,5,2,R,30,,99,extra", with an
    // empty field before the 99.
    if (Chance(10)) line += ",99,extra";
    return line + "\r\n";
  }

  // Gives the question database's record count (0 when it has none).
  int QuestionFile(Files& files, const std::string& db) {
    const std::string name = "QUES" + db + ".KEY";
    const int roll = static_cast<int>(rng_() % 100);
    if (roll < 20) return 0;  // no key file
    if (roll < 30) {
      files[name] = "";
      return 0;
    }
    const int count = 1 + static_cast<int>(rng_() % 12);
    std::vector<std::string> plaintexts;
    for (int i = 0; i < count; ++i) {
      const std::size_t length = Chance(10) ? 255 : 20 + rng_() % 60;
      plaintexts.push_back(testing::QuestionRecord(i + 1, 1 + static_cast<int>(rng_() % 6), length));
    }
    // Under another key the first record breaks, under one a letter off it
    // may hold control bytes (a warning of --check alone).
    const std::string key = Chance(5) ? "another-key" : Chance(5) ? "nigHt-key" : testing::kNightSiteKey;
    testing::MakeStorable(plaintexts, key);
    std::string bytes = testing::KeyFileBytes(plaintexts, key);
    if (Chance(5)) bytes.pop_back();  // the last terminator cut short
    if (Chance(5)) bytes += std::string(300, 'z') + "\xFF\xFF";  // a record too long to decipher
    files[name] = bytes;
    return count;
  }

  void PlayerFileOf(Files& files, const std::string& db) {
    const std::string name = "GAME" + db + ".USR";
    const int roll = static_cast<int>(rng_() % 100);
    if (roll < 30) return;
    // Five rolls in a hundred give a file of three fields, too few for a round header of seven.
    if (roll < 35) {
      files[name] = "\"only\",\"three\",\"fields\"\r\n";
      return;
    }
    // "1" stands three times, so three draws in ten give it. "0" and "-3" are below 1, the least
    // number of days with which a round can still end; the last four are texts that are not plain
    // whole numbers.
    const std::vector<std::string> days = {"1", "1", "1", "2", "5", "0", "-3", "ERROR", " 2", "1.5"};
    files[name] = testing::PlayerFile(Pick(days), static_cast<int>(rng_() % 5), static_cast<int>(rng_() % 50));
  }

  // Every draw comes from this one generator in call order. Adding, dropping or moving a draw
  // therefore changes what follows it in the installations of all seeds.
  std::mt19937 rng_;
};

// What one database's pass comes to, as either output tells it.
struct Told {
  // ReadLine also gives "stuck D", "linked F" and "busy", for databases that are left as they are.
  std::string round;  // "count N", "end W S D", "first", "no header", "no db"
  // ReadGame also gives "wrong key"; the field stays empty when the line tells of no new game.
  std::string game;   // "straight T", "random K T", "none <why>", "kept", ""
  // A set, so the order in which an output names the files makes no difference.
  std::set<std::string> removed;
  bool operator==(const Told&) const = default;
};

// For the failure message only. A round won by A with 70, a new round of 30 days and a game of 12
// questions give "end A 70 30 | straight 12".
std::string ToText(const Told& t) {
  std::string text = t.round + " | " + t.game;
  for (const std::string& r : t.removed) text += " -" + r;
  return text;
}

// Picks the file names out of the list whatever words or commas join them; an empty list gives an
// empty set.
std::set<std::string> RemovedFiles(const std::string& list) {
  std::set<std::string> files;
  static const std::regex name("GAME[0-9]+\\.(KEY|DAT)");
  for (auto it = std::sregex_iterator(list.begin(), list.end(), name); it != std::sregex_iterator(); ++it) {
    files.insert(it->str());
  }
  return files;
}

// How one output words a database's line, each form a pattern whose groups
// the mapping takes: written out for the night report and for --check, as
// the sysop reads them, not taken from the program.
struct Words {
  std::regex all, random, none;   // a new game: all T; K of T; none (why)(, removed X)
  std::string kept;               // no new game without Database.Cfg
  std::regex count, ended, first;  // the round: counted down; ended (winner)(days)(game); a first game
  std::regex noHeader, stuck, linked, busy;
};

const Words& NightWords() {
  static const Words words{
      std::regex("all ([0-9]+) questions?"),
      std::regex("([0-9]+) questions? picked at random from ([0-9]+)"),
      std::regex("none, (.*?)(; removed (.*))?"),
      "none without Database.Cfg; the game files stay",
      std::regex("counted down, (.*) days? left"),
      std::regex("round ended; (winner \"(.*)\" \\((.*)\\)|no winner \\(nobody played\\)); new round of (.*) days?; "
                 "new game: (.*)"),
      std::regex("first game: (.*)"),
      std::regex("GAME[0-9]+\\.USR has no round header: left as it is"),
      std::regex("GAME[0-9]+\\.USR's round can never end \\(its header holds (.*) days\\): left as it is"),
      std::regex("(GAME[0-9]+\\.[A-Z]+) is a symbolic link: the database is left as it is"),
      std::regex("GAME[0-9]+\\.USR changed while the night worked on it: left as the game left it"),
  };
  return words;
}

const Words& CheckWords() {
  static const Words words{
      std::regex("a game of all ([0-9]+) questions?"),
      std::regex("a game of ([0-9]+) questions? picked at random from ([0-9]+)"),
      std::regex("no game \\((.*?)\\)(, removing (.*))?"),
      "no new game without Database.Cfg (the game files stay)",
      std::regex("counts the round down to (.*) days?"),
      std::regex("ends the round: (winner \"(.*)\" \\((.*)\\)|no winner \\(nobody played\\)), a new round of (.*) "
                 "days?, and (.*)"),
      std::regex("builds a first game: (.*)"),
      std::regex("leaves GAME[0-9]+\\.USR as it is \\(no round header\\)"),
      std::regex("leaves GAME[0-9]+\\.USR as it is \\(its round header holds (.*) days, so its round can never end\\)"),
      std::regex("leaves the database as it is \\((GAME[0-9]+\\.[A-Z]+) is a symbolic link\\)"),
      std::regex("leaves GAME[0-9]+\\.USR as the game left it \\(it changed while the night worked on it\\)"),
  };
  return words;
}

// A new game as the words tell it.
bool ReadGame(const std::string& text, const Words& words, Told& told) {
  std::smatch m;
  if (std::regex_match(text, m, words.all)) {
    told.game = "straight " + m[1].str();
  } else if (std::regex_match(text, m, words.random)) {
    told.game = "random " + m[1].str() + " " + m[2].str();
  } else if (text == words.kept) {
    told.game = "kept";
  } else if (std::regex_match(text, m, words.none)) {
    const std::string why = m[1].str();
    if (why.rfind("no QUES", 0) == 0) {
      told.game = "none no questions";
    } else if (why.find("is empty") != std::string::npos) {
      told.game = "none empty questions";
    } else if (why == "its configuration cannot be used") {
      told.game = "none unusable";
    } else {
      return false;
    }
    told.removed = RemovedFiles(m[3].str());
  } else {
    return false;
  }
  return true;
}

// A database's line (without "db N: ") as the words tell it.
bool ReadLine(const std::string& text, const Words& words, Told& told) {
  std::smatch m;
  if (text == "No DB") {
    told.round = "no db";
  } else if (std::regex_match(text, m, words.count)) {
    told.round = "count " + m[1].str();
  } else if (std::regex_match(text, m, words.noHeader)) {
    told.round = "no header";
  } else if (std::regex_match(text, m, words.stuck)) {
    told.round = "stuck " + m[1].str();
  } else if (std::regex_match(text, m, words.linked)) {
    told.round = "linked " + m[1].str();
  } else if (std::regex_match(text, m, words.busy)) {
    told.round = "busy";
  } else if (std::regex_match(text, m, words.ended)) {
    // Without a winner, groups 2 and 3 are unmatched and give empty texts, so the result is "end",
    // three blanks and the days, which both outputs yield alike.
    told.round = "end " + m[2].str() + " " + m[3].str() + " " + m[4].str();
    // The game's text has to be understood as well; a known round with an unknown game counts as
    // an unread line.
    return ReadGame(m[5].str(), words, told);
  } else if (std::regex_match(text, m, words.first)) {
    told.round = "first";
    return ReadGame(m[1].str(), words, told);
  } else {
    return false;
  }
  return true;
}

// A problem as either output words it, in the night's words: --check says
// what the night would do where the night says what it did. Every kind of
// problem a night reports is listed; any other line is not understood.
bool ReadProblem(const std::string& text, std::string& problem) {
  static const std::vector<std::regex> kinds = {
      std::regex("db [0-9]+: .*: the database shows ERROR and gets no game(;.*)?"),
      std::regex("db [0-9]+: .* so no game can be picked(;.*)?"),
      std::regex("db [0-9]+: .*: the database gets no game(;.*)?"),
      std::regex("db [0-9]+: QUES[0-9]+\\.KEY does not read under the SiteKey of m-rak\\.ini: .*"),
      std::regex("db [0-9]+: GAME[0-9]+\\.USR has no round header.*"),
      std::regex("db [0-9]+: GAME[0-9]+\\.USR's round header holds \".*\" days remaining, fewer than 1.*"),
      std::regex("db [0-9]+: .*: the new round has 30 days"),
      std::regex("db [0-9]+: GAME[0-9]+\\.(USR|KEY|DAT|LOG) is a symbolic link.*"),
      std::regex("db [0-9]+: QUES[0-9]+\\.KEY vanished while the new game was built.*"),
      std::regex("db [0-9]+: QUES[0-9]+\\.KEY holds a record of [0-9]+ bytes from byte [0-9]+ on, .*"),
      std::regex("Database\\.Cfg is missing or not a readable file: .*"),
      std::regex("M-Herald .*: the bulletins (were|would) not (be )?made"),
      std::regex(".* stand in the game directory, names the night does not tell apart: .*"),
      std::regex(".* is not a regular file \\(.*\\); .*"),
  };
  // Pairs of a pattern in the words of --check and the night's text for it. "; the night would
  // remove GAME3.KEY" becomes "; the night removed GAME3.KEY". In the second text a dollar sign
  // would be taken as a reference to a group.
  static const std::vector<std::pair<std::regex, std::string>> checkWords = {
      {std::regex("; the night would remove "), "; the night removed "},
      {std::regex("; it has no game files to remove"), "; it had no game files to remove"},
      {std::regex("would not be made$"), "were not made"},
      {std::regex("no database would get a new game$"),
       "no database gets a new game tonight, every one keeps the game files it has, and m-rak.err gains a line at "
       "every reading"},
  };
  // The pattern only decides whether the line is known. The text is kept whole, so file names,
  // byte counts and quoted days have to agree too.
  for (const std::regex& kind : kinds) {
    if (!std::regex_match(text, kind)) continue;
    problem = text;
    for (const auto& [words, night] : checkWords) problem = std::regex_replace(problem, words, night);
    return true;
  }
  return false;
}

// The lines of a text, each without its line end.
std::vector<std::string> Lines(const std::string& text) {
  // A line end at the very end adds no empty line, but an empty line in between is kept:
  // "a\n\nb\n" gives "a", "" and "b".
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

struct Telling {
  std::map<int, Told> databases;
  std::set<std::string> problems;
  int status = -1;
  int suspicions = 0;               // --check's warnings of a first record a wrong key may have given
  std::vector<std::string> unread;  // lines the mapping does not understand
};

// False means either that this is no database line or that its words are unknown; the callers put
// both among the unread lines. A second line for the same database replaces the first.
bool ReadDatabaseLine(const std::string& line, bool night, Telling& telling) {
  static const std::regex db("db ([0-9]+): (.*)");
  std::smatch m;
  if (!std::regex_match(line, m, db)) return false;
  Told told;
  if (!ReadLine(m[2].str(), night ? NightWords() : CheckWords(), told)) return false;
  telling.databases[std::stoi(m[1].str())] = told;
  return true;
}

class CheckAgreesWithTheNight : public testing::GameDirTest {
 protected:
  Telling Check(const Files& files) {
    Install(files);
    ::chmod(PathOf("M-Herald").c_str(), 0755);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Telling telling;
    telling.status = CheckInstallation({"GAME.CFG"});
    const std::string errors = ::testing::internal::GetCapturedStderr();
    const std::string out = ::testing::internal::GetCapturedStdout();
    for (const std::string& line : Lines(out)) {
      if (line.rfind("M-Herald: ", 0) == 0) continue;
      if (!ReadDatabaseLine(line, false, telling)) telling.unread.push_back("--check: " + line);
    }
    static const std::regex suspicion("m-rak: db [0-9]+: QUES[0-9]+\\.KEY may not read under the SiteKey of "
                                      "m-rak\\.ini: .*");
    for (const std::string& line : Lines(errors)) {
      std::string problem;
      if (std::regex_match(line, suspicion)) {
        ++telling.suspicions;
      } else if (line.rfind("m-rak: ", 0) == 0 && ReadProblem(line.substr(7), problem)) {
        telling.problems.insert(problem);
      } else {
        telling.unread.push_back("--check stderr: " + line);
      }
    }
    return telling;
  }

  Telling Night(const Files& files) {
    Install(files);
    ::chmod(PathOf("M-Herald").c_str(), 0755);
    SetCommandRunner({});  // the bulletin program itself, as the night starts it
    std::FILE* stream = std::tmpfile();
    SetReportOutput(ReportOutput::Lines, stream);
    ::testing::internal::CaptureStderr();
    Telling telling;
    telling.status = RunMaintenance({"GAME.CFG"});
    ::testing::internal::GetCapturedStderr();
    SetReportOutput(ReportOutput::None);
    std::string text;
    std::rewind(stream);
    for (int c; (c = std::fgetc(stream)) != EOF;) text += static_cast<char>(c);
    std::fclose(stream);
    for (const std::string& dated : Lines(text)) {
      std::string line = dated.size() > 20 ? dated.substr(20) : dated;  // "2026-12-22 02:00:03 "
      static const std::regex offset("[+-][0-9][0-9]:[0-9][0-9] (.*)");  // the first and last lines
      std::smatch m;
      if (std::regex_match(line, m, offset)) line = m[1].str();
      std::string problem;
      if (line.rfind("m-rak ", 0) == 0 || line.rfind("M-Herald: ", 0) == 0 || line.rfind("night complete: ", 0) == 0) {
        continue;
      }
      if (line.rfind("problem: ", 0) == 0 && ReadProblem(line.substr(9), problem)) {
        telling.problems.insert(problem);
      } else if (!ReadDatabaseLine(line, true, telling)) {
        telling.unread.push_back("night: " + line);
      }
    }
    return telling;
  }

  // What m-rak --undo said, and its status.
  std::pair<std::string, int> Undo(bool lookOnly) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int status = UndoLastNight({"GAME.CFG"}, false, lookOnly);
    ::testing::internal::GetCapturedStderr();
    return {::testing::internal::GetCapturedStdout(), status};
  }
};

TEST_F(CheckAgreesWithTheNight, OnSeededRandomInstallations) {
  std::map<std::string, int> differences;
  std::vector<std::string> examples;
  bool differs = false;
  const auto differ = [&](const std::string& kind, const std::string& example) {
    differs = true;
    if (differences[kind]++ < 2 && examples.size() < 12) examples.push_back(kind + ": " + example);
  };
  int differing = 0;
  int suspicions = 0;
  for (int seed = 1; seed <= kInstallations; ++seed) {
    const Files files = Layout(static_cast<unsigned>(seed)).Make();
    const Telling check = Check(files);
    suspicions += check.suspicions;
    const Telling night = Night(files);
    differs = false;
    // --undo --check says what the undo then does, and the undo puts the installation back.
    const auto [looked, lookStatus] = Undo(true);
    const auto [undone, undoStatus] = Undo(false);
    if (testing::UndoneFileLines(looked) != testing::UndoneFileLines(undone) || lookStatus != undoStatus) {
      differ("the undo", "seed " + std::to_string(seed) + ": --undo --check said\n" + looked + "--undo said\n" + undone);
    }
    const Files undoneFiles = testing::ReadInstallation(dir());
    std::string changed;
    for (const std::string& name : testing::NamesOf({&files, &undoneFiles})) {
      const std::string* was = testing::Find(files, name);
      const std::string* is = testing::Find(undoneFiles, name);
      if (!was || !is || *was != *is) changed += " " + name + "(" + (was ? std::to_string(was->size()) : "-") + "/" + (is ? std::to_string(is->size()) : "-") + ")";
    }
    if (undoStatus != kExitComplete || !changed.empty()) {
      differ("the installation undone", "seed " + std::to_string(seed) + ": not as before:" + changed + "\n" + undone);
    }
    for (const Telling* t : {&check, &night}) {
      for (const std::string& line : t->unread) ADD_FAILURE() << "seed " << seed << ": a line not understood: " << line;
    }
    for (int n = 1; n <= 10; ++n) {
      const auto c = check.databases.find(n);
      const auto h = night.databases.find(n);
      if (c == check.databases.end() || h == night.databases.end()) {
        ADD_FAILURE() << "seed " << seed << ": db " << n << " not told by " << (c == check.databases.end() ? "--check" : "the night");
        continue;
      }
      const std::string where = "seed " + std::to_string(seed) + " db " + std::to_string(n) + ": --check " +
                                ToText(c->second) + " / night " + ToText(h->second);
      if (c->second.round != h->second.round) differ("the round", where);
      if (c->second.game != h->second.game) differ("the game", where);
      if (c->second.removed != h->second.removed) differ("the files removed", where);
    }
    for (const std::string& p : night.problems) {
      if (!check.problems.count(p)) differ("a problem --check missed", "seed " + std::to_string(seed) + ": " + p);
    }
    for (const std::string& p : check.problems) {
      if (!night.problems.count(p)) differ("a problem the night did not have", "seed " + std::to_string(seed) + ": " + p);
    }
    if (check.status != night.status) {
      differ("the status", "seed " + std::to_string(seed) + ": --check " + std::to_string(check.status) + ", night " +
                               std::to_string(night.status));
    }
    if (differs) ++differing;
  }
  std::string summary;
  for (const auto& [kind, count] : differences) summary += "\n  " + kind + ": " + std::to_string(count);
  for (const std::string& example : examples) summary += "\n    " + example;
  EXPECT_EQ(differing, 0) << differing << " of " << kInstallations << " installations told apart:" << summary;
  // The warnings that only --check gives were met, and changed no status.
  EXPECT_GT(suspicions, 0);
}

}  // namespace
}  // namespace mrak
