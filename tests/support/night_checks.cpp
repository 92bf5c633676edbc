/*
 * Builds the question databases and game files of a test night in memory, then compares the
 * directory contents found after a run with those from before it. A failed comparison becomes a
 * text in a list, so an empty list means success and one call can report several faults. Both
 * checks walk the union of the file names, sort each name by kind through GameFileDatabase, and
 * apply that kind's rule. CheckEndedEarly works on the three maps alone, while CheckConsistent
 * also reads player and key files by name, so the file directory must still hold what `now`
 * describes.
 */
#include "tests/support/night_checks.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "keyfiles/questions.h"
#include "platform/channels.h"
#include "rounds/new_game.h"
#include "run/run.h"
#include "util/file_names.h"
#include "util/working_file.h"
#include "platform/values.h"
#include "tests/support/file_contents.h"
#include "tests/support/key_files.h"
#include "util/text.h"

namespace mrak::testing {

namespace {

// Ignores letter case because it is used on file names; StartsWith below compares exact bytes
// because it is used on the contents of logs.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && EqualsIgnoringCase(text.substr(text.size() - tail.size()), tail);
}

bool StartsWith(const std::string& text, const std::string& head) {
  return text.size() >= head.size() && text.compare(0, head.size(), head) == 0;
}

}  // namespace

// A union, so that a file missing from one installation is still visited. The set is sorted, which
// keeps the problems in the same order from run to run.
std::set<std::string> NamesOf(std::initializer_list<const Files*> installations) {
  std::set<std::string> names;
  for (const Files* files : installations) {
    for (const auto& entry : *files) names.insert(entry.first);
  }
  return names;
}

std::string QuestionRecord(int number, int type, std::size_t length) {
  std::string record = std::to_string(number) + "-" + std::to_string(type) + "Question " + std::to_string(number) +
                       " of the night?|answer ";
  // The first padding letter depends on the number: 100 gives 'w' (100 % 26 = 22), so question 100
  // at length 40 ends in "|answer w".
  for (std::size_t i = 0; record.size() < length; ++i) record += static_cast<char>('a' + (number + i) % 26);
  // Cuts a text that is already longer than `length`; the number stands first, so records stay
  // distinct unless the cut reaches into it. A length of 0 still gives one byte.
  record.resize(std::max(length, std::size_t{1}));
  return record;
}

std::string QuestionDatabase(int count, std::size_t length, int firstNumber) {
  std::vector<std::string> plaintexts;
  // Types run 1 to 5 and start over, so six records have the types 1, 2, 3, 4, 5, 1.
  for (int i = 0; i < count; ++i) plaintexts.push_back(QuestionRecord(firstNumber + i, 1 + i % 5, length));
  // Must come before KeyFileBytes and use the same key, since KeyFileBytes fails the test on a
  // record the framing cannot carry.
  MakeStorable(plaintexts, kNightSiteKey);
  return KeyFileBytes(plaintexts, kNightSiteKey);
}

Files ThreeDatabaseNight() {
  Files files;
  files["m-rak.ini"] = kNightSettings;
  files["Database.Cfg"] = "1,3,1,R,30\r\n2,3,1,R,21\r\n3,10,2,S,14\r\n";
  for (int n = 1; n <= 3; ++n) {
    const std::string db = std::to_string(n);
    // Numbering from 100, 200 and 300 gives the databases no question in common, so a game filled
    // from the wrong database is noticed.
    files["QUES" + db + ".KEY"] = QuestionDatabase(6, 40, 100 * n);
    files["QUES" + db + ".DAT"] = "question data " + db;
  }
  files["GAME1.USR"] = PlayerFile("5", 3, 1);
  files["GAME2.USR"] = PlayerFile("1", 4, 2);
  // Questions 902 and 903 are in none of the databases, so an old record left in a new game is
  // noticed as well.
  files["GAME2.KEY"] = QuestionDatabase(2, 30, 902);
  files["GAME2.DAT"] = "old data 2";
  return files;
}

std::vector<std::string> ReadHeaderFields(const std::string& name) {
  constexpr int kChannel = 201;
  std::vector<std::string> fields;
  OpenFile(name, FileMode::Input, kChannel);
  while (fields.size() < 7 && !AtEnd(kChannel)) fields.push_back(ReadField(kChannel));
  CloseFile(kChannel);
  return fields;
}

int GameFileDatabase(const std::string& name, const std::string& extension) {
  const std::string upper = ToUpperAscii(name);
  if (upper.rfind("GAME", 0) != 0 || !EndsWith(upper, "." + extension)) return 0;
  // The length cannot go below zero: the tail begins with a dot, which "GAME" lacks, so the two
  // never overlap.
  const std::string digits = upper.substr(4, upper.size() - 4 - extension.size() - 1);
  // At most two digits, so std::stoi can neither throw nor overflow.
  if (digits.empty() || digits.size() > 2 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  const int n = std::stoi(digits);
  // Turning the number back into text rejects leading zeros: "03" gives 3, whose text is "3", so
  // GAME03.USR is no game file. GAME10.USR gives 10 and GAME11.USR gives 0.
  return n >= 1 && n <= 10 && std::to_string(n) == digits ? n : 0;
}

int DatabaseOf(const std::string& name) {
  for (const char* extension : {"USR", "KEY", "DAT", "LOG"}) {
    if (const int n = GameFileDatabase(name, extension)) return n;
  }
  return 0;
}

bool IsReplacedWhole(const std::string& name) {
  return GameFileDatabase(name, "USR") || GameFileDatabase(name, "KEY") || GameFileDatabase(name, "DAT");
}

bool IsLog(const std::string& name) {
  return GameFileDatabase(name, "LOG") || EqualsIgnoringCase(name, "m-rak.err") || EqualsIgnoringCase(name, "Ques.Err");
}

bool IsWorkingCopy(const std::string& name) {
  return EndsWith(name, ".MRAK-TMP") || EndsWith(name, ".MRAK-NEXT") || GameFileDatabase(name, "US1") ||
         GameFileDatabase(name, "USS");
}

std::vector<std::string> CheckEndedEarly(const Files& now, const Files& before, const Files& after) {
  std::vector<std::string> problems;
  bool touched[11] = {};
  // Every database counts as done until one of its files differs from the complete run, so a
  // database the night leaves alone is never reported as unfinished.
  bool done[11] = {true, true, true, true, true, true, true, true, true, true, true};
  for (const std::string& name : NamesOf({&now, &before, &after})) {
    const std::string* current = Find(now, name);
    const std::string* old = Find(before, name);
    const std::string* fresh = Find(after, name);
    const int n = DatabaseOf(name);
    // Two absent files are the same; an absent file and an empty one are not.
    const auto same = [](const std::string* a, const std::string* b) { return a ? b && *a == *b : !b; };
    if (IsWorkingCopy(name) && !old && !fresh) continue;  // cleaned up by the next run
    if (IsReplacedWhole(name)) {
      if (!same(current, old) && !same(current, fresh)) {
        if (!current) {
          problems.push_back(name + " is missing");
        } else {
          std::vector<PossibleContent> possible;
          if (old) possible.push_back({"its old content", *old});
          if (fresh) possible.push_back({"its new content", *fresh});
          problems.push_back(ContentMismatch(name, *current, possible));
        }
      }
    } else if (IsLog(name)) {
      const std::string text = current ? *current : "";
      // The log must lie between two prefixes: with "A\n" before and "A\nB\n" after a complete
      // run, "A\nB" passes, while an empty log or "A\nC" fails. An absent log counts as empty.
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
  // The last database touched may be half done, but those before it may not: if a file of database
  // 3 has changed while GAME1.USR still lacks its new content, database 1 is reported.
  for (int n = 1; n < last; ++n) {
    if (!done[n]) problems.push_back("database " + std::to_string(n) + " was left unfinished before database " +
                                     std::to_string(last) + " was worked on");
  }
  return problems;
}

std::vector<std::string> CheckConsistent(const Files& now, const Files& before, const std::map<int, GamePlan>& plans) {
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
    // An unchanged game file is accepted unread, so an old game need not match the present
    // question database.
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
      const KeyFileReading game = ReadKeyFileBack(name, kNightSiteKey);
      if (!game.problem.empty()) {
        problems.push_back(game.problem);
        // The plaintexts stop at the first problem, so counting them would only add misleading
        // messages.
        continue;
      }
      const KeyFileReading questions = ReadKeyFileBack("QUES" + n + ".KEY", kNightSiteKey);
      const std::set<std::string> known(questions.plaintexts.begin(), questions.plaintexts.end());
      const std::set<std::string> distinct(game.plaintexts.begin(), game.plaintexts.end());
      const auto plan = plans.find(DatabaseOf(name));
      // Without a plan, -1 matches no count, so only a straight copy or the old game passes.
      const int picks = plan == plans.end() ? -1 : plan->second.picks;
      // The set drops repeats: three records with one repeated leave two distinct ones.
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

std::string Join(const std::vector<std::string>& problems) {
  std::string text;
  for (const auto& problem : problems) text += "\n  " + problem;
  return text;
}

std::vector<int> WriteGameKey(const std::string& dbNumber, const std::string& siteKey, const std::vector<int>& picks,
                              int questionTotal, const std::string& questionsPerRound) {
  constexpr int kChannel = 202;
  const PickableQuestions questions =
      ReadPickableQuestions(QuestionFileName(dbNumber, kKeyFileExtension), kChannel, siteKey);
  WorkingFile game(GameFileName(dbNumber, kKeyFileExtension));
  std::vector<int> written =
      WriteGameQuestions(dbNumber, questions, siteKey, picks, questionTotal, questionsPerRound, game);
  // The game's name gets the new content only here, after all records are written.
  game.PutInPlace();
  return written;
}

std::vector<std::string> UndoneFileLines(const std::string& said) {
  static const std::vector<std::pair<std::string, std::string>> words = {
      {"would restore ", "restored "}, {"would remove ", "removed "}, {"would cut back ", "cut back "},
      {"would leave ", "left "}};
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Takes only lines that end in a line feed; a last piece without one is dropped.
  for (std::size_t end; (end = said.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = said.substr(start, end - start);
    for (const auto& [would, did] : words) {
      if (line.rfind(would, 0) == 0) line = did + line.substr(would.size());
    }
    bool file = line.find(": as before the night") != std::string::npos;
    // Tested after the rewording, so "would restore X" and "restored X" both come out as "restored
    // X", and the words of a check and of a real undo can be compared directly.
    for (const auto& [would, did] : words) file = file || line.rfind(did, 0) == 0;
    if (file) lines.push_back(line);
  }
  return lines;
}

// The night runs inside the test process. GoogleTest allows one capture of standard error at a
// time, so the caller must not have one open.
int RunNightKeepingErrors(std::string& errors) {
  ::testing::internal::CaptureStderr();
  const int status = RunMaintenance({"GAME.CFG"});
  errors = ::testing::internal::GetCapturedStderr();
  return status;
}

std::string SweepPartName(int part) {
  return "part" + std::to_string(part + 1) + "of" + std::to_string(kSweepParts);
}

}  // namespace mrak::testing
