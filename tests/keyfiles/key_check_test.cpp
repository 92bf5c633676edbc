#include "keyfiles/key_check.h"

#include <cctype>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keyfiles/cipher.h"
#include "keyfiles/key_file.h"
#include "platform/cp437.h"
#include "tests/support/game_dir.h"
#include "tests/support/key_files.h"

namespace mrak {
namespace {

using testing::GameDirTest;
using testing::KeyFileBytes;
using testing::MakeStorable;

constexpr int kChannel = 9;
const std::string kSampleKey = "Sample-Site-Key-2026";
const std::string kSampleQuestions = MRAK_SOURCE_DIR "/sample/questions/";

struct Database {
  std::string name;
  std::vector<std::string> records;  // plaintexts, the first one first
};

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<Database> SampleDatabases() {
  std::vector<Database> databases;
  for (const char* name : {"QUES1.TXT", "QUES2.TXT", "QUES3.TXT", "QUES4.TXT"}) {
    databases.push_back({name, Lines(kSampleQuestions + name)});
  }
  return databases;
}

// Question files written in code page 437: French, German and Spanish words
// with their accents, signs and Greek letters, box drawing, the pictures of
// the control bytes (card suits, arrows), and English in capitals. Words come
// from a small vocabulary, the frequent ones often, as in a language.
struct Style {
  const char* name;
  const char* words;  // UTF-8, turned into code page 437
  const char* trueFalse;
};
const std::vector<Style> kStyles = {
    {"French",
     "le la les des une un est était été élève château forêt garçon où très déjà première année français noël "
     "naïve fête île hôtel théâtre côte âge bientôt façon leçon reçu ça voilà après près frère mère père musée "
     "éléphant quelle quel combien capitale pays ville fleuve montagne mer écrit peint découvert inventé siècle "
     "guerre roi reine dans pour avec sur qui que plus grand petite née à",
     "|Vrai|Faux|"},
    {"German",
     "der die das ein eine ist war Mädchen Größe über Straße schön Käse Äpfel Österreich Übung Fuß Brücke Stadt "
     "Fluss Berg welche welcher wie viele Hauptstadt Land gemalt erfunden Jahrhundert König Königin Tür Bär "
     "Schüler müde fünf zwölf Münze Zürich München Köln und in im mit von zu auf größte höchste längste für wer "
     "wann",
     "|Wahr|Falsch|"},
    {"Spanish",
     "el la los las un una es fue niño año España mañana ¿Dónde está canción corazón país ciudad río montaña "
     "cuántos ¿Cuál capital pintó inventó siglo guerra rey reina Perú Bogotá México Córdoba Málaga jamón pingüino "
     "acción también sí más de del en con por para qué ¿Quién ¿Cuándo mayor señor",
     "|Verdadero|Falso|"},
    {"signs",
     "the of a is in which what how many ° °C ± ½ ¼ π √ ² Σ µm Ω ≈ ÷ ∞ £ ¥ ¢ « » α ß Γ σ τ Φ Θ δ φ ε ≡ ≥ ≤ "
     "equals value angle square root degrees sum area of circle radius volume cost price pounds",
     "|True|False|"},
    {"box drawing",
     "which shape is this ╔══╗ ║ ╚══╝ ┌─┐ └─┘ │ ├─┤ ░ ▒ ▓ █ ▄ ▀ ■ the frame corner line block shade picture "
     "drawn with double single",
     "|True|False|"},
    {"card suits",
     "which card suit is ♥ ♦ ♣ ♠ ► ◄ ▲ ▼ ☺ ☻ ♪ ♫ ☼ § ¶ ↑ ↓ the hearts diamonds clubs spades arrow points up "
     "down left right music note sun smile",
     "|True|False|"},
    {"capitals",
     "WHICH WHAT WHO THE OF IS WAS IN A AN PLANET LARGEST SMALLEST CITY RIVER LONGEST COUNTRY CAPITAL YEAR FIRST "
     "MAN MOON KING QUEEN WAR WROTE PAINTED INVENTED HOW MANY SIDES DOES HAVE",
     "|TRUE|FALSE|"},
};

class QuestionWriter {
 public:
  QuestionWriter(const Style& style, unsigned seed) : random_(seed), trueFalse_(style.trueFalse) {
    std::istringstream words(style.words);
    for (std::string word; words >> word;) vocabulary_.push_back(Utf8ToCp437(word).bytes);
    for (std::size_t k = 0; k < vocabulary_.size(); ++k) weightTotal_ += 1.0 / static_cast<double>(k + 1);
  }

  // Question record `number`: number, dash, type code, question, answers.
  std::string Record(int number) {
    const unsigned type = 1 + Below(5);
    std::string record = std::to_string(number) + "-" + std::to_string(type) + Phrase(4 + Below(9));
    record += type >= 4 ? " ____." : "?";
    const auto answer = [&] {
      std::string text = "|";
      return text += Phrase(1 + Below(3));
    };
    if (type == 1) record += trueFalse_ + std::to_string(1 + Below(2));
    if (type == 2) {
      for (int i = 0; i < 4; ++i) record += answer() + "=" + Phrase(1 + Below(2));
    }
    if (type == 3 || type == 4) {
      for (int i = 0; i < 4; ++i) record += answer();
      record += '|';
      record += std::to_string(1 + Below(4));
    }
    if (type == 5) record += answer();
    if (record.size() > 250) record.resize(250);
    return record;
  }

 private:
  unsigned Below(unsigned n) { return static_cast<unsigned>(random_() % n); }

  // Word k of the vocabulary with weight 1 / (k + 1).
  const std::string& Word() {
    double x = static_cast<double>(random_()) / 4294967296.0 * weightTotal_;
    for (std::size_t k = 0; k < vocabulary_.size(); ++k) {
      x -= 1.0 / static_cast<double>(k + 1);
      if (x <= 0) return vocabulary_[k];
    }
    return vocabulary_.back();
  }

  // Words, the first with a capital, now and then a number.
  std::string Phrase(unsigned words) {
    std::string phrase;
    for (unsigned i = 0; i < words; ++i) {
      std::string word = Below(12) == 0 ? std::to_string(Below(2000)) : Word();
      if (i == 0 && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
      phrase += (i == 0 ? "" : " ") + word;
    }
    return phrase;
  }

  std::mt19937 random_;
  std::string trueFalse_;
  std::vector<std::string> vocabulary_;
  double weightTotal_ = 0;
};

std::vector<Database> CodePage437Databases() {
  std::vector<Database> databases;
  for (const Style& style : kStyles) {
    for (unsigned seed : {1u, 2u}) {
      QuestionWriter writer(style, seed * 1000 + static_cast<unsigned>(databases.size()));
      Database database{std::string(style.name) + " " + std::to_string(seed), {}};
      const int count = seed == 1 ? 40 : 250;
      for (int number = 1; number <= count; ++number) database.records.push_back(writer.Record(number));
      databases.push_back(database);
    }
  }
  return databases;
}

struct MistypedKey {
  std::string what;
  std::string key;
};

// The keys a sysop mistypes for the right one, by rule; a key that two rules
// give is taken once.
std::vector<MistypedKey> MistypedKeys(const std::string& right) {
  std::vector<MistypedKey> keys;
  const auto add = [&](const std::string& what, const std::string& key) {
    for (const MistypedKey& taken : keys) {
      if (taken.key == key) return;
    }
    if (key != right && !key.empty()) keys.push_back({what, key});
  };
  add("a blank added at its end", right + " ");
  add("a blank added at its start", " " + right);
  add("a CR added at its end", right + "\r");
  add("a CR added at its start", "\r" + right);
  if (right.back() == ' ' || right.back() == '\r') {
    add("its last character (blank or CR) left out", right.substr(0, right.size() - 1));
  }
  if (right[0] == ' ' || right[0] == '\r') add("its first character (blank or CR) left out", right.substr(1));
  for (std::size_t i = 0; i < right.size(); ++i) {
    const char c = right[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) continue;
    std::string flipped = right;
    flipped[i] = static_cast<char>(c ^ 0x20);
    add("character " + std::to_string(i + 1) + " in the other case", flipped);
  }
  std::string swapped = right;
  for (char& c : swapped) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) c = static_cast<char>(c ^ 0x20);
  }
  add("every letter in the other case", swapped);
  const std::size_t middle = right.size() / 2;
  add("a character more at its start", "x" + right);
  add("a character more in the middle (typed twice)", right.substr(0, middle + 1) + right.substr(middle));
  add("a character more at its end", right + "x");
  add("a character less at its start", right.substr(1));
  add("a character less in the middle", right.substr(0, middle) + right.substr(middle + 1));
  add("a character less at its end", right.substr(0, right.size() - 1));
  std::string old = right;
  old.back() = static_cast<char>(old.back() - 1);
  add("an old key (its last character one less)", old);
  add("another key", "Quiz-Night-Key-1999");
  add("another key with the same first character", right.substr(0, 1) + "ecret-Quiz-Key");
  return keys;
}

std::string Shown(const std::string& key) {
  std::string shown;
  for (char c : key) shown += c == '\r' ? std::string("\\r") : std::string(1, c);
  return "\"" + shown + "\"";
}

class SiteKeyCheckTest : public GameDirTest {
 protected:
  // The records of a key file of the game directory read under siteKey,
  // record by record, as the night and the checks read them.
  SiteKeyCheck Read(const std::string& name, const std::string& siteKey) {
    SiteKeyCheck check;
    check.siteKey = siteKey;
    ReadKeyFile(name, kChannel, siteKey, [&](const KeyRecord& record) { TakeKeyRecord(check, record); });
    return check;
  }

  // Writes the database as QUES1.KEY under its right key.
  std::vector<std::string> Install(std::vector<std::string> records, const std::string& right) {
    MakeStorable(records, right);
    WriteFile("QUES1.KEY", KeyFileBytes(records, right));
    return records;
  }
};

bool BeginsWithNumberAndDash(const std::string& record) {
  std::size_t digits = 0;
  while (digits < record.size() && std::isdigit(static_cast<unsigned char>(record[digits]))) ++digits;
  return digits > 0 && digits < record.size() && record[digits] == '-';
}

// Under its right key no database raises a problem or a warning: the sample's,
// code page 437 texts in six styles and capitals, under keys with blanks and
// CRs at their ends, and records of printable characters at random. Under a
// mistyped key a problem stands exactly where the first record then does not
// begin with a number and a dash, which no right key can give.
TEST_F(SiteKeyCheckTest, OnlyARecordNoRightKeyGivesIsAProblemAndRightKeysRaiseNothing) {
  std::vector<Database> databases = SampleDatabases();
  for (const Database& database : CodePage437Databases()) databases.push_back(database);
  std::mt19937 random(2026);
  for (int d = 0; d < 6; ++d) {
    Database printable{"random printable " + std::to_string(d), {}};
    for (int r = 1; r <= 60; ++r) {
      std::string record = std::to_string(r) + "-" + std::to_string(1 + r % 5);
      const std::size_t length = 20 + random() % 230;
      while (record.size() < length) record += static_cast<char>(32 + random() % 95);
      printable.records.push_back(record);
    }
    databases.push_back(printable);
  }
  int problems = 0, pairs = 0;
  for (const Database& database : databases) {
    for (const std::string& right : {kSampleKey, std::string(" Blank Ended Key "), std::string("\rCR-Ended-Key\r")}) {
      SCOPED_TRACE(database.name + " under " + Shown(right));
      const std::vector<std::string> records = Install(database.records, right);
      const SiteKeyCheck check = Read("QUES1.KEY", right);
      EXPECT_TRUE(JudgeSiteKey(check).reads) << JudgeSiteKey(check).reason;
      EXPECT_TRUE(SuspectSiteKey(check).reads) << SuspectSiteKey(check).reason;
      const std::string cipher = EncipherRecord(right, records[0]);
      for (const MistypedKey& wrong : MistypedKeys(right)) {
        const bool broken = !BeginsWithNumberAndDash(DecipherRecord(wrong.key, cipher));
        EXPECT_EQ(JudgeSiteKey(Read("QUES1.KEY", wrong.key)).reads, !broken) << wrong.what;
        ++pairs;
        problems += broken;
      }
    }
  }
  std::cout << "[  figures ] " << problems << " of " << pairs
            << " (database, mistyped key) pairs break the first record's number and dash\n";
}

// The warning says from which character on the first record holds control
// bytes that no later record holds, and names the mistype under which it
// reads without them, so the sysop knows what to look at in m-rak.ini.
TEST_F(SiteKeyCheckTest, WarningNamesWhereTheRecordTurnsAndTheLikelyMistype) {
  const std::string under = "; it reads without them under the SiteKey ";
  const std::string garbled = ", as a SiteKey of another length or another SiteKey gives";
  struct Case {
    std::string rightKey;
    std::string typedKey;
    std::string reason;  // after "from its character N on that no later record holds"
  };
  const std::vector<Case> cases = {
      {kSampleKey, kSampleKey + " ", under + "without the blank at its end"},
      {kSampleKey + " ", kSampleKey, under + "with a blank added at its end"},
      {kSampleKey, "SampLe-Site-Key-2026", under + "with its character 5 in the other case"},
      {kSampleKey, "Sample-Site-Key-202", under + "with one character more at its end"},
      {kSampleKey, "Sample-Stie-Key-2026", under + "with its character 9 and character 10 swapped"},
      {kSampleKey, "Sample-Site-Key-20266", under + "without its last character"},
      {kSampleKey, "Secret-Quiz-Key", garbled},
  };
  const std::vector<std::string> ques1 = Lines(kSampleQuestions + "QUES1.TXT");
  for (const Case& c : cases) {
    SCOPED_TRACE(Shown(c.typedKey) + " for " + Shown(c.rightKey));
    const std::vector<std::string> records = Install(ques1, c.rightKey);
    EXPECT_TRUE(SuspectSiteKey(Read("QUES1.KEY", c.rightKey)).reads);
    const std::string read = DecipherRecord(c.typedKey, EncipherRecord(c.rightKey, records[0]));
    std::size_t from = 0;
    while (from < read.size() && static_cast<unsigned char>(read[from]) >= 0x20 && read[from] != 0x7F) ++from;
    ASSERT_LT(from, read.size()) << "the mistype puts no control byte into the first record";
    const SiteKeyCheck check = Read("QUES1.KEY", c.typedKey);
    EXPECT_TRUE(JudgeSiteKey(check).reads);
    const SiteKeyVerdict verdict = SuspectSiteKey(check);
    EXPECT_FALSE(verdict.reads);
    EXPECT_EQ(verdict.reason, "the first record holds control bytes from its character " + std::to_string(from + 1) +
                                  " on that no later record holds" + c.reason);
  }
}

// The control bytes the later records hold are the database's own: a first
// record may hold them too. With no later records, any control byte warns.
TEST_F(SiteKeyCheckTest, ControlBytesAreHeldAgainstTheLaterRecords) {
  const std::vector<std::string> tabbed = {"1-5Gold\tis ____.|Au", "2-1Bats\tare mammals.|True|False|1",
                                           "3-5Iron\tis ____.|Fe"};
  Install(tabbed, kSampleKey);
  EXPECT_TRUE(SuspectSiteKey(Read("QUES1.KEY", kSampleKey)).reads) << "later records hold tabs too";
  // A right key gives this one: a warning, which a sysop can rule out.
  Install({tabbed[0], "2-1Bats are mammals.|True|False|1"}, kSampleKey);
  EXPECT_EQ(SuspectSiteKey(Read("QUES1.KEY", kSampleKey)).reason.rfind(
                "the first record holds control bytes from its character 8 on that no later record holds", 0),
            0u);
  Install({tabbed[0]}, kSampleKey);
  EXPECT_EQ(SuspectSiteKey(Read("QUES1.KEY", kSampleKey)).reason.rfind(
                "the first record holds control bytes from its character 8 on that a question text does not hold", 0),
            0u);
  Install({"1-5Gold is ____.|Au"}, kSampleKey);
  EXPECT_TRUE(SuspectSiteKey(Read("QUES1.KEY", kSampleKey)).reads);
}

// An empty record reads the same under every key, and is no question record.
TEST_F(SiteKeyCheckTest, EmptyFirstRecordIsAProblemUnderAnyKey) {
  std::vector<std::string> records = Lines(kSampleQuestions + "QUES1.TXT");
  records[0].clear();
  Install(records, kSampleKey);
  for (const std::string& key : {kSampleKey, kSampleKey + " ", std::string("Quiz-Night-Key-1999")}) {
    const SiteKeyVerdict verdict = JudgeSiteKey(Read("QUES1.KEY", key));
    EXPECT_FALSE(verdict.reads) << Shown(key);
    EXPECT_EQ(verdict.reason, "the first record does not begin with a number and a dash, as every question record does");
  }
}

// A record of n characters takes only the key's first n - 1: a mistype
// further on cannot show in it, one within them does.
TEST_F(SiteKeyCheckTest, MistypeBeyondAShortFirstRecordCannotShow) {
  std::vector<std::string> records = Lines(kSampleQuestions + "QUES1.TXT");
  records[0] = "1-5Gold is ____.|Au";  // 19 characters: key characters 1 to 18
  records = Install(records, kSampleKey);
  const std::string cipher = EncipherRecord(kSampleKey, records[0]);
  for (const std::string& unseen : {kSampleKey + " ", std::string("Sample-Site-Key-2025"), kSampleKey.substr(0, 19),
                                    kSampleKey.substr(0, 18)}) {
    EXPECT_EQ(DecipherRecord(unseen, cipher), records[0]) << Shown(unseen);
    const SiteKeyCheck check = Read("QUES1.KEY", unseen);
    EXPECT_TRUE(JudgeSiteKey(check).reads && SuspectSiteKey(check).reads) << Shown(unseen);
  }
  const SiteKeyCheck seen = Read("QUES1.KEY", "Sample--Site-Key-2026");
  EXPECT_FALSE(JudgeSiteKey(seen).reads && SuspectSiteKey(seen).reads);
}

TEST(SiteKeyCheck, FirstRecordOverTheRecordLimitIsDamage) {
  SiteKeyCheck check;
  check.siteKey = kSampleKey;
  KeyRecord damaged;
  damaged.ciphertext.assign(300, 'x');
  damaged.tooLong = true;
  TakeKeyRecord(check, damaged);
  KeyRecord later;
  later.plaintext = "2-1Bats are mammals.|True|False|1";
  TakeKeyRecord(check, later);
  const SiteKeyVerdict verdict = JudgeSiteKey(check);
  EXPECT_FALSE(verdict.reads);
  EXPECT_EQ(verdict.reason, "the first record is over 255 bytes (a damaged file)");
  EXPECT_TRUE(SuspectSiteKey(check).reads) << "damage is told once, as a problem";
  SiteKeyCheck empty;
  empty.siteKey = kSampleKey;
  EXPECT_TRUE(JudgeSiteKey(empty).reads) << "a database without records";
  EXPECT_TRUE(SuspectSiteKey(empty).reads);
}

// However many records the database holds, the check keeps the first
// record and at most kSiteKeySampleBytes of the later ones, whole records
// from the second on.
TEST(SiteKeyCheck, SampleOfLaterRecordsStaysBounded) {
  const std::vector<std::string> ques1 = Lines(kSampleQuestions + "QUES1.TXT");
  SiteKeyCheck check;
  check.siteKey = kSampleKey;
  for (int i = 0; i < 20000; ++i) TakeRecordPlaintext(check, ques1[i % ques1.size()]);
  for (int i = 0; i < 100000; ++i) TakeRecordPlaintext(check, "");
  EXPECT_EQ(check.first, ques1[0]);
  EXPECT_LE(check.sample.size(), kSiteKeySampleBytes);
  EXPECT_GT(check.sample.size(), kSiteKeySampleBytes - 1 - kMaxRecordLength);
  ASSERT_EQ(static_cast<unsigned char>(check.sample[0]), ques1[1].size());
  EXPECT_EQ(check.sample.substr(1, ques1[1].size()), ques1[1]);
}

}  // namespace
}  // namespace mrak
