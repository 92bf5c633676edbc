// How the site key's judgement does on question databases made under the
// right SiteKey: its false alarms under that key, and the share of a sysop's
// mistypes of the key it finds. Over seeded families of generated databases,
// in memory: English, German, French and Spanish quiz questions in code page
// 437, questions with numbers for answers, questions in capitals, short
// records, and random printable text.
//
// A database is judged under a typed key as the night reads it: the first
// record enciphered under the right key and deciphered under the typed one,
// the later records as they are (each is keyed by the stored record before it,
// so they read right under any key). A problem is what JudgeSiteKey rejects, a
// warning what SuspectSiteKey then rejects. A mistype under which the first
// record reads exactly as under the right key cannot show and is counted
// apart.
//
// Usage: site_key_bench [--quick] [--databases N] [--seed S]
// Each family has 20,000 databases (--quick: 2,000; --databases N sets it).
// Prints Markdown tables; exits 1 when the false alarms of a family are over
// 1 in 10,000 databases of natural text or 1 in 1,000 of random printable
// text.
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/night_setup.h"
#include "keyfiles/cipher.h"
#include "keyfiles/key_check.h"
#include "platform/cp437.h"

namespace {

using bench::Random;

constexpr std::size_t kLongestRecord = 250;

// ---- Words ----

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, separator);) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

// UTF-8 words as code page 437 bytes; a word without a code page 437 form is
// a fault of the lists below.
std::vector<std::string> Cp437Words(const std::string& utf8, char separator) {
  std::vector<std::string> words;
  for (const std::string& word : Split(utf8, separator)) {
    const mrak::Utf8ToCp437Result converted = mrak::Utf8ToCp437(word);
    if (converted.failedAt != 0) throw std::runtime_error("no code page 437 form for the word " + word);
    words.push_back(converted.bytes);
  }
  return words;
}

// A language's quiz words in UTF-8: its small words (articles, prepositions,
// pronouns) and its other words (blank-separated, the frequent ones first, the
// rare ones last), names of people and places, question openings, the answers
// of a true-or-false question, and the opening of a matching question (these
// three '|'-separated).
struct LanguageWords {
  const char* name;
  const char* smallWords;
  const char* words;
  const char* names;
  const char* openings;
  const char* trueFalse;
  const char* matchOpening;
};

const LanguageWords kLanguageWords[] = {
    {"English",
     "the of in a is was which what to and by on for with as that from at who his its an it this are were her has "
     "had their",
     "first most one two largest longest highest oldest famous known called name city country river "
     "king queen war year century world capital planet island ocean sea book film song painter writer team game "
     "state army battle ship star moon sun language animal bird fish bone element metal colour number word house "
     "church empire president minister treaty invention disease festival novel poem opera symphony bridge tower "
     "desert lake forest volcano continent wrote painted invented discovered founded built won became national "
     "official played flows lies born died named smallest deepest ancient modern northern southern chemical "
     "symbol gold silver iron water body heart Earth's world's country's well-known so-called e.g. archipelago "
     "photosynthesis sarcophagus zeppelin quasar fjord tundra meridian catapult harpsichord isthmus monsoon "
     "armadillo chrysanthemum platypus aqueduct",
     "Napoleon Shakespeare Mozart Einstein Cleopatra Columbus Darwin Picasso Newton Churchill Lincoln Galileo "
     "Beethoven Dickens Curie Edison Gandhi London Paris Rome Tokyo Cairo Berlin Madrid Vienna Sydney Moscow "
     "Amazon Nile Everest Sahara Atlantic Pacific Jupiter Mars Venus Saturn O'Brien Moby-Dick St. Louis",
     "Which|What|Who|How many|In which year|Where|When|Name the|What is the name of the", "True|False",
     "Match each"},
    {"German",
     "der die das und in ist war welche welcher welches wer wie im den von zu mit auf für ein eine einer",
     "erste größte längste höchste älteste berühmte Stadt Land Fluss König Königin Krieg Jahr Jahrhundert Welt "
     "Hauptstadt Planet Insel Meer See Buch Film Lied Maler Schriftsteller Mannschaft Spiel Staat Armee Schlacht "
     "Schiff Stern Mond Sonne Sprache Tier Vogel Fisch Knochen Element Metall Farbe Zahl Wort Haus Kirche Reich "
     "Präsident Vertrag Erfindung Krankheit Oper Brücke Turm Wüste Wald Vulkan schrieb malte erfand entdeckte "
     "gründete baute gewann wurde heißt liegt fließt geboren gestorben Größe Straße schön Käse Äpfel Übung Fuß "
     "Schüler müde fünf zwölf Münze Bär Tür Gewässer Schloss gehört Mädchen z.B. Nord-Süd Kühlschrank "
     "Weißwurst Eichhörnchen Streichholzschachtel Ölgemälde",
     "Goethe Schiller Bach Beethoven Mozart Luther Einstein Dürer Bismarck Wagner Österreich Zürich München Köln "
     "Berlin Wien Hamburg Düsseldorf Rhein Donau Bodensee Nürnberg Baden-Württemberg Lübeck Zugspitze",
     "Welche|Welcher|Wer|Wie viele|In welchem Jahr|Wo|Wann|Wie heißt|Was ist", "Wahr|Falsch", "Ordnen Sie jedem"},
    {"French",
     "le la les de des du un une est était qui que quel quelle en à dans pour avec sur par plus",
     "grand grande première premier année siècle ville pays fleuve montagne mer roi reine guerre capitale planète "
     "île océan "
     "livre film chanson peintre écrivain équipe jeu état armée bataille navire étoile lune soleil langue animal "
     "oiseau poisson os élément métal couleur nombre mot maison église empire président traité invention maladie "
     "fête roman poème opéra pont tour désert lac forêt volcan écrit peint découvert inventé fondé construit "
     "gagné devenu appelé né mort château élève garçon très déjà où français noël naïve hôtel théâtre côte âge "
     "bientôt façon leçon reçu ça voilà après près frère mère père musée éléphant l'île l'Europe d'Italie qu'il "
     "aujourd'hui peut-être arc-en-ciel c.-à-d. hippopotame chrysanthème ornithorynque aqueduc",
     "Napoléon Molière Hugo Voltaire Pasteur Curie Jeanne d'Arc Louis Paris Lyon Marseille Bordeaux Genève "
     "Québec Montréal Seine Loire Rhône Alpes Saint-Exupéry Normandie Écosse",
     "Quel|Quelle|Qui|Combien de|En quelle année|Où|Quand|Comment s'appelle", "Vrai|Faux", "Associez chaque"},
    {"Spanish",
     "el la los las de del un una es fue que en con por para más",
     "mayor primer primera año siglo ciudad país río "
     "montaña mar rey reina guerra capital planeta isla océano libro película canción pintor escritor equipo "
     "juego estado ejército batalla barco estrella luna sol idioma animal pájaro pez hueso elemento metal color "
     "número palabra casa iglesia imperio presidente tratado invención enfermedad fiesta novela poema ópera "
     "puente torre desierto lago bosque volcán escribió pintó inventó descubrió fundó construyó ganó llamado "
     "nació murió niño mañana corazón cuántos también sí señor jamón pingüino acción guía ñandú ornitorrinco "
     "acueducto hipopótamo",
     "Cervantes Picasso Goya Dalí Colón Bolívar Frida Kahlo Velázquez España Perú Bogotá México Córdoba Málaga "
     "Sevilla Madrid Barcelona Amazonas Andes Titicaca Cádiz Núñez",
     "¿Qué|¿Cuál|¿Quién|¿Cuántos|¿En qué año|¿Dónde|¿Cuándo|¿Cómo se llama", "Verdadero|Falso",
     "Relacione cada"},
};

// Words in code page 437, word k drawn with weight 1 / (k + flatness), as
// words are in a language: the small words with flatness 1, the few of them
// making most of a text, the others flatter.
struct Vocabulary {
  std::vector<std::string> words;
  std::vector<double> reach;  // reach[k]: the weights of words 0 to k together

  Vocabulary(const char* utf8, double flatness) : words(Cp437Words(utf8, ' ')) {
    double total = 0;
    for (std::size_t k = 0; k < words.size(); ++k) {
      total += 1.0 / (static_cast<double>(k) + flatness);
      reach.push_back(total);
    }
  }

  const std::string& Draw(double unit) const {
    const auto at = std::lower_bound(reach.begin(), reach.end(), unit * reach.back());
    return words[std::min<std::size_t>(static_cast<std::size_t>(at - reach.begin()), words.size() - 1)];
  }
};

struct Language {
  Vocabulary smallWords;
  Vocabulary words;
  std::vector<std::string> names;
  std::vector<std::string> openings;
  std::string trueFalse;  // "|True|False"
  std::string matchOpening;
};

Language MakeLanguage(const LanguageWords& source) {
  Language language{Vocabulary(source.smallWords, 1), Vocabulary(source.words, 8), {}, {}, {}, {}};
  language.names = Cp437Words(source.names, ' ');
  language.openings = Cp437Words(source.openings, '|');
  language.trueFalse = '|';
  language.trueFalse += mrak::Utf8ToCp437(source.trueFalse).bytes;
  language.matchOpening = mrak::Utf8ToCp437(source.matchOpening).bytes;
  return language;
}

double Unit(Random& random) { return static_cast<double>(random.Next() >> 11) / 9007199254740992.0; }
bool OneIn(Random& random, int n) { return random.Below(n) == 0; }

template <typename T>
const T& Pick(Random& random, const std::vector<T>& items) {
  return items[static_cast<std::size_t>(random.Below(static_cast<int>(items.size())))];
}

// ---- Question records ----

// Writes question records of one language: the number, a dash, the type code
// and the texts, as a sysop writes them.
class QuestionWriter {
 public:
  QuestionWriter(const Language& language, Random& random) : language_(language), random_(random) {}

  // A question record of any type: a true-or-false statement (1), a matching
  // question (2), a choice of four (3), a gap with a choice of four (4), a gap
  // to fill in (5).
  std::string Record(int number) {
    const int type = 1 + random_.Below(5);
    std::string record = Lead(number, type);
    if (type == 1) {
      record += Capitalised(Phrase(4 + random_.Below(9))) + "." + language_.trueFalse + "|" +
                std::to_string(1 + random_.Below(2));
    } else if (type == 2) {
      record += language_.matchOpening + " " + Phrase(2 + random_.Below(3)) + ".";
      for (int i = 0; i < 4; ++i) record += "|" + Name() + "=" + Phrase(1 + random_.Below(2));
    } else if (type == 3) {
      record += Question() + Choices([&] { return Capitalised(Phrase(1 + random_.Below(3))); });
    } else if (type == 4) {
      record +=
          Capitalised(Phrase(3 + random_.Below(9))) + " ____." + Choices([&] { return Phrase(1 + random_.Below(3)); });
    } else {
      record += OneIn(random_, 2) ? Question() : Capitalised(Phrase(3 + random_.Below(8))) + " ____.";
      record += '|';
      record += Capitalised(Phrase(1 + random_.Below(3)));
    }
    return Cut(record);
  }

  // A record whose answers are numbers or years.
  std::string NumbersRecord(int number) {
    const int type = 2 + random_.Below(4);
    std::string record = Lead(number, type);
    if (type == 2) {
      record += language_.matchOpening + " " + Phrase(2 + random_.Below(3)) + ".";
      for (int i = 0; i < 4; ++i) record += "|" + Name() + "=" + Number();
    } else if (type == 3) {
      record += Question() + Choices([&] { return Number(); });
    } else if (type == 4) {
      record += Capitalised(Phrase(3 + random_.Below(9))) + " ____." + Choices([&] { return Number(); });
    } else {
      record += Question() + "|" + Number();
    }
    return Cut(record);
  }

  // A record of one to three words or names in all: a question of a word or
  // two and perhaps a one-word answer.
  std::string ShortRecord(int number) {
    const int type = 1 + random_.Below(5);
    const int words = 1 + random_.Below(3);
    std::string record = Lead(number, type) + Capitalised(NameOrWord());
    if (words == 3) record += " " + NameOrWord();
    if (OneIn(random_, 2)) record += "?";
    if (words >= 2) {
      record += '|';
      record += Capitalised(NameOrWord());
    }
    return record;
  }

 private:
  static std::string Lead(int number, int type) { return std::to_string(number) + "-" + std::to_string(type); }

  static std::string Cut(std::string record) {
    if (record.size() > kLongestRecord) record.resize(kLongestRecord);
    return record;
  }

  static std::string Capitalised(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
  }

  const std::string& Word() { return language_.words.Draw(Unit(random_)); }
  const std::string& SmallWord() { return language_.smallWords.Draw(Unit(random_)); }

  const std::string& Name() { return Pick(random_, language_.names); }
  const std::string& NameOrWord() { return OneIn(random_, 3) ? Name() : Word(); }

  std::string Number() {
    switch (random_.Below(6)) {
      case 0:
      case 1: return std::to_string(1000 + random_.Below(1027));  // a year
      case 2: return std::to_string(random_.Below(13));
      case 3: return std::to_string(1 + random_.Below(1000));
      case 4: return std::to_string(1 + random_.Below(99)) + "," + std::to_string(100 + random_.Below(900));
      default: return std::to_string(random_.Below(100)) + "." + std::to_string(random_.Below(100));
    }
  }

  // Words, a small word now and then before another one, and among them now
  // and then a name, a number, a comma, a few words in brackets or an
  // ellipsis.
  std::string Phrase(int words) {
    std::string phrase;
    bool afterSmallWord = false;
    for (int i = 0; i < words; ++i) {
      if (i > 0) phrase += ' ';
      if (!afterSmallWord && i + 1 < words && OneIn(random_, 2)) {
        phrase += SmallWord();
        afterSmallWord = true;
        continue;
      }
      afterSmallWord = false;
      const int what = random_.Below(40);
      if (what < 3) {
        phrase += Number();
      } else if (what < 7) {
        phrase += Name();
      } else if (what == 7 && i + 1 < words) {
        phrase += "(" + SmallWord() + " " + Word() + ")";
      } else {
        phrase += Word();
      }
      if (i + 1 < words && OneIn(random_, 12)) phrase += ',';
      if (i + 1 < words && OneIn(random_, 60)) phrase += "...";
    }
    return phrase;
  }

  std::string Question() { return Pick(random_, language_.openings) + " " + Phrase(3 + random_.Below(8)) + "?"; }

  template <typename Answer>
  std::string Choices(const Answer& answer) {
    std::string choices;
    for (int i = 0; i < 4; ++i) {
      choices += '|';
      choices += answer();
    }
    return choices + "|" + std::to_string(1 + random_.Below(4));
  }

  const Language& language_;
  Random& random_;
};

// ---- Families of databases ----

enum Family { kEnglish, kGerman, kFrench, kSpanish, kNumbers, kCapitals, kShort, kPrintable, kFamilies };

const char* const kFamilyNames[kFamilies] = {"English", "German", "French", "Spanish", "numbers-only answers",
                                             "all capitals", "short records", "random printable text"};

const std::vector<Language>& Languages() {
  static const std::vector<Language> languages = [] {
    std::vector<Language> made;
    for (const LanguageWords& words : kLanguageWords) made.push_back(MakeLanguage(words));
    return made;
  }();
  return languages;
}

// "N-T" and printable ASCII at random, as the night bench's databases hold.
std::string PrintableRecord(int number, Random& random) {
  std::string record = std::to_string(number) + "-" + std::to_string(1 + random.Below(5));
  const int length = 20 + random.Below(181);
  for (int i = 0; i < length; ++i) record += static_cast<char>(0x20 + random.Below(95));
  return record;
}

std::vector<std::string> MakeDatabase(Family family, Random& random) {
  const int count = 2 + random.Below(79);
  const std::vector<Language>& languages = Languages();
  const Language& language =
      family <= kSpanish ? languages[family] : family == kShort ? Pick(random, languages) : languages[kEnglish];
  QuestionWriter writer(language, random);
  std::vector<std::string> records;
  for (int number = 1; number <= count; ++number) {
    if (family == kPrintable) {
      records.push_back(PrintableRecord(number, random));
    } else if (family == kNumbers) {
      records.push_back(writer.NumbersRecord(number));
    } else if (family == kShort) {
      records.push_back(writer.ShortRecord(number));
    } else {
      std::string record = writer.Record(number);
      if (family == kCapitals) {
        for (char& c : record) {
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
      }
      records.push_back(record);
    }
  }
  return records;
}

// ---- Site keys and their mistypes ----

// A site key as sysops choose them: a few words joined by dashes (or blanks,
// underscores, nothing) and a year or a number, 6 to 24 characters.
std::string MakeSiteKey(Random& random) {
  static const std::vector<std::string> parts = Split(
      "My Game Key Sample Site Quiz Night BBS Trivia Club Door Board Brain Star Moon Fun Mind Hall Pub Master "
      "Online Super Mega Cafe Lakeside Question Box Dragon Castle Pirate Wizard Net",
      ' ');
  for (;;) {
    const int style = random.Below(6);
    const std::string joint = style == 1 ? " " : style == 3 ? "" : style == 4 ? "_" : "-";
    std::string key;
    const int words = 1 + random.Below(3);
    for (int i = 0; i < words; ++i) {
      std::string word = Pick(random, parts);
      for (char& c : word) {
        if (style == 1 && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (style == 2 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      key += (i == 0 ? "" : joint) + word;
    }
    key += joint;
    key += random.Below(4) != 0 ? std::to_string(1990 + random.Below(41)) : std::to_string(1 + random.Below(99));
    if (key.size() >= 6 && key.size() <= 24) return key;
  }
}

enum Kind {
  kCase,
  kBlankAddedAtEnd,
  kBlankAddedAtStart,
  kBlankDroppedAtEnd,
  kReplaced,
  kNextCode,
  kSwapped,
  kDroppedAtEnd,
  kAddedAtEnd,
  kOtherYear,
  kKinds
};

const char* const kKindNames[kKinds] = {"a letter's case",
                                        "a blank added at its end",
                                        "a blank added at its start",
                                        "a blank dropped at its end",
                                        "one character replaced",
                                        "one character +-1 in its code",
                                        "two neighbouring characters swapped",
                                        "one character dropped at the end",
                                        "one character added at the end",
                                        "another year"};

// The key a database was made with, the key typed for it, and the words in
// which SuspectSiteKey would name the right key from the typed one.
struct Mistype {
  bool applies = true;  // false for another year in a key without one
  std::string right;
  std::string typed;
  std::vector<std::string> names;
};

std::string CharacterNumber(std::size_t at) { return "character " + std::to_string(at + 1); }
std::string AnotherCharacter(std::size_t at) { return "with another character for its " + CharacterNumber(at); }
std::string OtherCase(std::size_t at) { return "with its " + CharacterNumber(at) + " in the other case"; }
const char* const kAnotherKey = "another SiteKey";

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Printable(Random& random) { return static_cast<char>(0x20 + random.Below(95)); }

std::size_t Position(Random& random, const std::string& key) {
  return static_cast<std::size_t>(random.Below(static_cast<int>(key.size())));
}

// Where the key holds a year 1990 to 2030 as a run of exactly four digits,
// or npos.
std::size_t YearAt(const std::string& key) {
  for (std::size_t at = 0; at + 4 <= key.size(); ++at) {
    const auto digit = [&](std::size_t i) { return i < key.size() && key[i] >= '0' && key[i] <= '9'; };
    if (!(digit(at) && digit(at + 1) && digit(at + 2) && digit(at + 3))) continue;
    if ((at > 0 && digit(at - 1)) || digit(at + 4)) continue;
    const int year = std::stoi(key.substr(at, 4));
    if (year >= 1990 && year <= 2030) return at;
  }
  return std::string::npos;
}

Mistype MakeMistype(Kind kind, const std::string& key, Random& random) {
  Mistype m{true, key, key, {}};
  switch (kind) {
    case kCase: {
      std::vector<std::size_t> letters;
      for (std::size_t j = 0; j < key.size(); ++j) {
        if (IsLetter(key[j])) letters.push_back(j);
      }
      const std::size_t j = Pick(random, letters);
      m.typed[j] = static_cast<char>(key[j] ^ 0x20);
      m.names = {OtherCase(j)};
      break;
    }
    case kBlankAddedAtEnd:
      m.typed = key + " ";
      m.names = {"without the blank at its end"};
      break;
    case kBlankAddedAtStart:
      m.typed = " " + key;
      m.names = {"without the blank at its start"};
      break;
    case kBlankDroppedAtEnd:
      m.right = key + " ";
      m.names = {"with a blank added at its end"};
      break;
    case kReplaced: {
      const std::size_t j = Position(random, key);
      do m.typed[j] = Printable(random);
      while (m.typed[j] == key[j]);
      m.names = {AnotherCharacter(j)};
      if (IsLetter(key[j]) && m.typed[j] == (key[j] ^ 0x20)) m.names.push_back(OtherCase(j));
      break;
    }
    case kNextCode: {
      const std::size_t j = Position(random, key);
      int step = OneIn(random, 2) ? 1 : -1;
      if (key[j] + step < 0x20 || key[j] + step > 0x7E) step = -step;
      m.typed[j] = static_cast<char>(key[j] + step);
      m.names = {AnotherCharacter(j)};
      break;
    }
    case kSwapped: {
      std::vector<std::size_t> places;
      for (std::size_t j = 0; j + 1 < key.size(); ++j) {
        if (key[j] != key[j + 1]) places.push_back(j);
      }
      const std::size_t j = Pick(random, places);
      std::swap(m.typed[j], m.typed[j + 1]);
      m.names = {"with its " + CharacterNumber(j) + " and " + CharacterNumber(j + 1) + " swapped"};
      break;
    }
    case kDroppedAtEnd:
      m.typed.pop_back();
      m.names = {"with one character more at its end"};
      if (key.back() == ' ') m.names.push_back("with a blank added at its end");
      break;
    case kAddedAtEnd:
      m.typed += Printable(random);
      m.names = {"without its last character"};
      if (m.typed.back() == ' ') m.names.push_back("without the blank at its end");
      break;
    case kOtherYear: {
      const std::size_t at = YearAt(key);
      if (at == std::string::npos) {
        m.applies = false;
        break;
      }
      const int year = std::stoi(key.substr(at, 4));
      int other = year;
      while (other == year) other = 1990 + random.Below(41);
      m.typed.replace(at, 4, std::to_string(other));
      std::vector<std::size_t> changed;
      for (std::size_t j = at; j < at + 4; ++j) {
        if (m.typed[j] != key[j]) changed.push_back(j);
      }
      m.names = {changed.size() == 1 ? AnotherCharacter(changed[0]) : std::string(kAnotherKey)};
      break;
    }
    case kKinds: break;
  }
  return m;
}

// The mistype a warning names: the words after "under the SiteKey", or
// kAnotherKey when it names none.
std::string NamedMistype(const std::string& reason) {
  static const std::string lead = "under the SiteKey ";
  const std::size_t at = reason.rfind(lead);
  if (at != std::string::npos) return reason.substr(at + lead.size());
  return reason.find("another SiteKey") != std::string::npos ? kAnotherKey : "";
}

// The kind of mistype some words name: the words with their character
// numbers taken out.
std::string KindOf(const std::string& words) {
  std::string kind;
  for (char c : words) {
    if (c < '0' || c > '9') {
      kind += c;
    } else if (kind.empty() || kind.back() != '#') {
      kind += '#';
    }
  }
  return kind;
}

// ---- Judging ----

struct Verdict {
  bool problem = false;
  bool warning = false;
  std::string reason;
};

Verdict Judge(const std::vector<std::string>& records, const std::string& first, const std::string& typed) {
  mrak::SiteKeyCheck check;
  check.siteKey = typed;
  mrak::TakeRecordPlaintext(check, first);
  for (std::size_t r = 1; r < records.size(); ++r) mrak::TakeRecordPlaintext(check, records[r]);
  Verdict verdict;
  const mrak::SiteKeyVerdict judged = mrak::JudgeSiteKey(check);
  if (!judged.reads) {
    verdict.problem = true;
    verdict.reason = judged.reason;
    return verdict;
  }
  const mrak::SiteKeyVerdict suspected = mrak::SuspectSiteKey(check);
  verdict.warning = !suspected.reads;
  verdict.reason = suspected.reason;
  return verdict;
}

struct KindCounts {
  long long canShow = 0;
  long long cannotShow = 0;
  long long noInstance = 0;  // another year, for a key without one
  long long problems = 0;
  long long warnings = 0;
  long long rightKind = 0;   // warnings that name the mistype's kind
  long long rightPlace = 0;  // and its place in the key
  std::map<std::string, long long> named;  // the warnings by the kind they name
};

struct FamilyCounts {
  long long databases = 0;
  long long problems = 0;
  long long warnings = 0;
  std::array<KindCounts, kKinds> kinds{};
  std::vector<std::string> alarms;  // the first few, for a reader to judge
};

std::string Escaped(const std::string& bytes) {
  static const char hex[] = "0123456789ABCDEF";
  std::string shown;
  for (char c : bytes) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b == '\\' || b == '"') {
      shown += '\\';
      shown += c;
    } else if (b >= 0x20 && b < 0x7F) {
      shown += c;
    } else {
      shown += std::string("\\x") + hex[b >> 4] + hex[b & 15];
    }
  }
  return shown;
}

// One database of a family, and the key it was made with: whatever the run's
// length, database `index` of a family under a seed is always the same.
void SurveyDatabase(Family family, long long index, std::uint64_t seed, FamilyCounts& counts) {
  Random start{seed};
  Random random{start.Next() ^ (static_cast<std::uint64_t>(family) << 56) ^ static_cast<std::uint64_t>(index)};
  const std::vector<std::string> records = MakeDatabase(family, random);
  const std::string key = MakeSiteKey(random);
  ++counts.databases;
  const Verdict right = Judge(records, records[0], key);
  counts.problems += right.problem;
  counts.warnings += right.warning;
  if ((right.problem || right.warning) && counts.alarms.size() < 8) {
    counts.alarms.push_back("database " + std::to_string(index) + " under \"" + Escaped(key) + "\": \"" +
                            Escaped(records[0]) + "\" (" + right.reason + ")");
  }
  for (int k = 0; k < kKinds; ++k) {
    const Mistype mistype = MakeMistype(static_cast<Kind>(k), key, random);
    KindCounts& kind = counts.kinds[k];
    if (!mistype.applies) {
      ++kind.noInstance;
      continue;
    }
    const std::string first = mrak::DecipherRecord(mistype.typed, mrak::EncipherRecord(mistype.right, records[0]));
    if (first == records[0]) {
      ++kind.cannotShow;
      continue;
    }
    ++kind.canShow;
    const Verdict verdict = Judge(records, first, mistype.typed);
    kind.problems += verdict.problem;
    kind.warnings += verdict.warning;
    if (!verdict.warning) continue;
    const std::string named = NamedMistype(verdict.reason);
    ++kind.named[KindOf(named)];
    for (const std::string& name : mistype.names) {
      if (KindOf(name) == KindOf(named)) {
        ++kind.rightKind;
        kind.rightPlace += name == named;
        break;
      }
    }
  }
}

// ---- Output ----

std::string Count(long long n) {
  std::string digits = std::to_string(n), shown;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) shown += ',';
    shown += digits[i];
  }
  return shown;
}

std::string Percent(long long part, long long whole) {
  if (whole == 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

KindCounts Sum(const std::vector<FamilyCounts>& families, bool natural, int k) {
  KindCounts sum;
  for (int f = 0; f < kFamilies; ++f) {
    if ((f == kPrintable) == natural) continue;
    const KindCounts& c = families[f].kinds[k];
    sum.canShow += c.canShow;
    sum.cannotShow += c.cannotShow;
    sum.noInstance += c.noInstance;
    sum.problems += c.problems;
    sum.warnings += c.warnings;
    sum.rightKind += c.rightKind;
    sum.rightPlace += c.rightPlace;
    for (const auto& [words, count] : c.named) sum.named[words] += count;
  }
  return sum;
}

using Row = std::vector<std::string>;

// A Markdown table, its first column a name, the others counts.
void PrintTable(const Row& header, const std::vector<Row>& rows) {
  std::string line = "|", rule = "|";
  for (std::size_t i = 0; i < header.size(); ++i) {
    line += " " + header[i] + " |";
    rule += i == 0 ? "---|" : "---:|";
  }
  std::printf("%s\n%s\n", line.c_str(), rule.c_str());
  for (const Row& row : rows) {
    line = "|";
    for (const std::string& cell : row) line += " " + cell + " |";
    std::printf("%s\n", line.c_str());
  }
}

void PrintDetection(const std::vector<FamilyCounts>& families, bool natural) {
  std::vector<Row> rows;
  for (int k = 0; k < kKinds; ++k) {
    const KindCounts c = Sum(families, natural, k);
    rows.push_back({kKindNames[k], Count(c.canShow), Count(c.problems), Count(c.warnings),
                    Count(c.problems + c.warnings), Percent(c.problems + c.warnings, c.canShow),
                    Count(c.cannotShow)});
  }
  PrintTable({"mistype of the right key", "pairs that can show", "found as a problem", "found as a warning",
              "found by either", "share found", "cannot show"},
             rows);
}

void PrintNaming(const std::vector<FamilyCounts>& families, bool natural) {
  std::vector<Row> rows;
  for (int k = 0; k < kKinds; ++k) {
    const KindCounts c = Sum(families, natural, k);
    rows.push_back({kKindNames[k], Count(c.warnings), Count(c.rightKind), Percent(c.rightKind, c.warnings),
                    Count(c.rightPlace), Percent(c.rightPlace, c.warnings)});
  }
  PrintTable({"mistype of the right key", "warnings", "naming its kind", "share", "naming its kind and place",
              "share"},
             rows);
}

// What the warnings of each mistype name, the most named first; # stands for
// a character number.
void PrintNamed(const std::vector<FamilyCounts>& families, bool natural) {
  for (int k = 0; k < kKinds; ++k) {
    const KindCounts c = Sum(families, natural, k);
    std::vector<std::pair<long long, std::string>> named;
    for (const auto& [words, count] : c.named) named.push_back({count, words});
    std::sort(named.rbegin(), named.rend());
    std::string line;
    for (const auto& [count, words] : named) line += (line.empty() ? "" : "; ") + Count(count) + " \"" + words + "\"";
    std::printf("- %s: %s\n", kKindNames[k], line.empty() ? "no warnings" : line.c_str());
  }
}

double Seconds(clockid_t clock) {
  timespec now;
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  long long databases = 20'000;
  std::uint64_t seed = 2027;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--quick") {
      databases = 2'000;
    } else if (arg == "--databases" && hasValue) {
      databases = std::max(1LL, std::atoll(argv[++i]));
    } else if (arg == "--seed" && hasValue) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: site_key_bench [--quick] [--databases N] [--seed S]\n");
      return 2;
    }
  }
  const double wallStart = Seconds(CLOCK_MONOTONIC);
  const double cpuStart = Seconds(CLOCK_PROCESS_CPUTIME_ID);

  std::vector<FamilyCounts> families(kFamilies);
  for (int f = 0; f < kFamilies; ++f) {
    for (long long index = 0; index < databases; ++index) {
      SurveyDatabase(static_cast<Family>(f), index, seed, families[f]);
    }
  }

  std::printf("The site key's judgement over generated question databases: seed %llu, %s databases a family, "
              "each of 2 to 80 records, under a site key of its own\n",
              static_cast<unsigned long long>(seed), Count(databases).c_str());
#ifndef __OPTIMIZE__
  std::printf("warning: this bench program was built without optimisation; use a Release build\n");
#endif
  std::printf("\n(1) False alarms under the right key\n\n");
  bool withinBounds = true;
  std::vector<Row> rows;
  for (int f = 0; f < kFamilies; ++f) {
    const FamilyCounts& c = families[f];
    rows.push_back({kFamilyNames[f], Count(c.databases), Count(c.problems), Count(c.warnings)});
    const long long perDatabases = f == kPrintable ? 1'000 : 10'000;
    if ((c.problems + c.warnings) * perDatabases > c.databases) withinBounds = false;
  }
  PrintTable({"family", "databases", "problems under the right key", "warnings under the right key"}, rows);
  struct Section {
    const char* natural;    // its title over the natural families together
    const char* printable;  // its title over random printable text
    void (*print)(const std::vector<FamilyCounts>&, bool natural);
  };
  const Section sections[] = {
      {"(2) Mistypes found, natural texts (every family but random printable text)",
       "(3) Mistypes found, random printable text", PrintDetection},
      {"(4) Warnings that name the mistype, natural texts",
       "(4b) Warnings that name the mistype, random printable text", PrintNaming},
      {"(5) What the warnings name, natural texts", "(5b) What the warnings name, random printable text",
       PrintNamed},
  };
  for (const Section& section : sections) {
    for (const bool natural : {true, false}) {
      std::printf("\n%s\n\n", natural ? section.natural : section.printable);
      section.print(families, natural);
    }
  }
  const KindCounts years = Sum(families, true, kOtherYear);
  const KindCounts printableYears = Sum(families, false, kOtherYear);
  std::printf("\nAnother year: only keys with a year 1990-2030 (%s of %s keys have none)\n",
              Count(years.noInstance + printableYears.noInstance).c_str(), Count(databases * kFamilies).c_str());

  bool anyAlarm = false;
  for (int f = 0; f < kFamilies; ++f) {
    for (const std::string& alarm : families[f].alarms) {
      if (!anyAlarm) std::printf("\nFalse alarms under the right key (the first few of each family):\n");
      anyAlarm = true;
      std::printf("- %s, %s\n", kFamilyNames[f], alarm.c_str());
    }
  }
  std::printf("\nfalse alarms %s the bounds (1 in 10,000 databases of a natural family, 1 in 1,000 of random "
              "printable text)\n",
              withinBounds ? "within" : "OVER");
  std::printf("run time: %.1f s wall, %.1f s CPU\n", Seconds(CLOCK_MONOTONIC) - wallStart,
              Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart);
  return withinBounds ? 0 : 1;
}
