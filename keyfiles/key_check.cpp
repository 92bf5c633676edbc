#include "keyfiles/key_check.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "keyfiles/cipher.h"
#include "keyfiles/questions.h"

namespace mrak {

namespace {

// An alternative wins when it makes the first record more likely than the
// site key does by e^9 (about 8,100) over its share of all alternatives. A
// likelihood ratio averages 1 where the first record is written as the later
// ones are, so each alternative then wins by chance at most its share over
// 8,100 of the time, and all of them (their shares add up to less than 1)
// less than once in 8,100.
constexpr double kRequiredLogOdds = 9;
// With no later records nothing is learned and only the built-in picture of
// texts speaks, which fits a database's own texts less well: e^12 then.
constexpr double kRequiredLogOddsUnlearned = 12;

using Byte = unsigned char;

// The kinds of character a text is made of. Letters in the two cases are kinds
// of their own, so that the model learns how a word's letters follow one
// another (small after capital, small after small) even from few records.
enum ByteClass : int {
  kSmallLetter,
  kCapital,
  kDigit,
  kBlank,
  kPunctuation,
  kAccentedSmall,    // code page 437: ü é â ä à å ç ê ë è ï î ì æ ô ö ò û ù ÿ á í ó ú ñ
  kAccentedCapital,  // Ç Ä Å É Æ Ö Ü Ñ
  kSymbol,           // ¢ £ ¥ ₧ ƒ ª º ¿ ⌐ ¬ ½ ¼ ¡ « », Greek letters, mathematical signs
  kBoxDrawing,       // lines, corners, shades and blocks
  kControl,          // bytes 0 to 31, 127 and 255, shown as pictures if at all
  kClassCount
};
constexpr int kRecordStart = 256;  // the context of a record's first character
constexpr int kStartClass = kClassCount;

ByteClass ClassOf(Byte b) {
  if (b >= 'a' && b <= 'z') return kSmallLetter;
  if (b >= 'A' && b <= 'Z') return kCapital;
  if (b >= '0' && b <= '9') return kDigit;
  if (b == ' ') return kBlank;
  if (b < 0x20 || b == 0x7F || b == 0xFF) return kControl;
  if (b < 0x80) return kPunctuation;
  if ((b >= 0x81 && b <= 0x8D) || b == 0x91 || (b >= 0x93 && b <= 0x98) || (b >= 0xA0 && b <= 0xA4)) {
    return kAccentedSmall;
  }
  if (b == 0x80 || (b >= 0x8E && b <= 0x90) || b == 0x92 || b == 0x99 || b == 0x9A || b == 0xA5) {
    return kAccentedCapital;
  }
  if (b >= 0xB0 && b <= 0xDF) return kBoxDrawing;
  return kSymbol;
}

// What a question text is made of before any record is seen; it weighs as
// much as 32 characters of the database's own texts. It favours neither case
// of letters: a database may be written in capitals.
constexpr std::array<double, kClassCount> kClassPrior = {0.275, 0.275, 0.04, 0.15, 0.06,
                                                         0.06,  0.06,  0.04, 0.035, 0.005};
constexpr double kPriorWeight = 32;
constexpr double kClassFollowWeight = 8;  // of the class sequence, toward the class frequencies
constexpr double kPairWeight = 4;         // of a pair of bytes, toward the class sequence

// Counts of a byte after two given bytes, and of those two bytes as a
// context (entry 256 of the third byte): open addressing, grown at half full.
class TripleCounts {
 public:
  struct Entry {
    std::uint32_t key = 0;  // 0: free
    std::uint32_t count = 0;
    std::uint32_t kinds = 0;  // for a context: how many different bytes followed it
  };

  TripleCounts() : slots_(1024) {}

  void Add(int first, int second, Byte third) {
    // Room for both entries first, so that neither reference moves.
    if (2 * (used_ + 2) > slots_.size()) Grow();
    Entry& triple = Slot(KeyOf(first, second, third));
    Entry& context = Slot(KeyOf(first, second, 256));
    if (triple.count++ == 0) ++context.kinds;
    ++context.count;
  }

  const Entry* Find(int first, int second, int third) const {
    const std::uint32_t key = KeyOf(first, second, third);
    for (std::size_t i = Hash(key);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i].key == key) return &slots_[i];
      if (slots_[i].key == 0) return nullptr;
    }
  }

 private:
  static std::uint32_t KeyOf(int first, int second, int third) {
    return static_cast<std::uint32_t>((first * 257 + second) * 257 + third) + 1;
  }
  std::size_t Hash(std::uint32_t key) const {
    return static_cast<std::size_t>((key * 2654435761u) >> 7) & (slots_.size() - 1);
  }
  Entry& Slot(std::uint32_t key) {
    std::size_t i = Hash(key);
    while (slots_[i].key != key && slots_[i].key != 0) i = (i + 1) & (slots_.size() - 1);
    if (slots_[i].key == 0) {
      slots_[i].key = key;
      ++used_;
    }
    return slots_[i];
  }
  void Grow() {
    std::vector<Entry> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Entry& e : old) {
      if (e.key == 0) continue;
      std::size_t i = Hash(e.key);
      while (slots_[i].key != 0) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = e;
    }
  }

  std::vector<Entry> slots_;
  std::size_t used_ = 0;
};

// What the later records show: the chance of each byte after the two before
// it, backed off to the byte before it, to the kinds of character, to the
// byte frequencies and to the built-in picture, each step where the one
// before has seen too little. Every step is a distribution over the 256
// bytes, so likelihoods compare fairly.
struct TextModel {
  std::vector<float> afterByte = std::vector<float>(257 * 256);  // [a * 256 + b]: P(b | a)
  TripleCounts triples;
  std::array<double, 256> garbled{};  // log P(b) of a garbled byte
  double learnedBytes = 0;            // of the later records

  double LogChance(int first, int second, Byte b) const {
    const double pair = afterByte[second * 256 + b];
    const TripleCounts::Entry* context = triples.Find(first, second, 256);
    if (context == nullptr) return std::log(pair);
    const TripleCounts::Entry* triple = triples.Find(first, second, b);
    const double seen = triple == nullptr ? 0 : triple->count;
    return std::log((seen + context->kinds * pair) / (context->count + context->kinds));
  }
};

// Calls take(record) for each record of a sample.
template <typename Take>
void ForEachSampled(const std::string& sample, const Take& take) {
  for (std::size_t at = 0; at < sample.size();) {
    const std::size_t length = static_cast<Byte>(sample[at]);
    take(std::string_view(sample).substr(at + 1, length));
    at += 1 + length;
  }
}

// A garbled byte is a text byte XORed with one or two others (a key's or the
// text's own, further back): the XOR of two or three bytes of the texts.
std::array<double, 256> XorOf(const std::array<double, 256>& a, const std::array<double, 256>& b) {
  std::array<double, 256> out{};
  for (int x = 0; x < 256; ++x) {
    for (int y = 0; y < 256; ++y) out[x ^ y] += a[x] * b[y];
  }
  return out;
}

TextModel LearnTexts(const std::string& sample) {
  std::vector<double> bytes(256), pairContexts(257);
  std::vector<std::uint32_t> pairs(257 * 256);
  std::array<double, kClassCount> ofClass{}, kindsOfClass{}, membersOfClass{};
  std::vector<double> classPairs((kClassCount + 1) * kClassCount), classContexts(kClassCount + 1);
  double total = 0;
  TextModel model;
  ForEachSampled(sample, [&](std::string_view record) {
    int first = kRecordStart, second = kRecordStart, before = kStartClass;
    for (char c : record) {
      const Byte b = static_cast<Byte>(c);
      const int cls = ClassOf(b);
      if (bytes[b]++ == 0) ++kindsOfClass[cls];
      ++ofClass[cls];
      ++pairs[second * 256 + b];
      ++pairContexts[second];
      ++classPairs[before * kClassCount + cls];
      ++classContexts[before];
      model.triples.Add(first, second, b);
      first = second;
      second = b;
      before = cls;
      ++total;
    }
  });
  for (int b = 0; b < 256; ++b) ++membersOfClass[ClassOf(static_cast<Byte>(b))];
  model.learnedBytes = total;

  // Class frequencies toward the built-in picture; a byte's share of its class
  // gives the bytes not seen as much as the seen kinds of the class.
  std::array<double, kClassCount> classChance{};
  for (int c = 0; c < kClassCount; ++c) {
    classChance[c] = (ofClass[c] + kPriorWeight * kClassPrior[c]) / (total + kPriorWeight);
  }
  std::array<double, 256> withinClass{}, single{};
  for (int b = 0; b < 256; ++b) {
    const int c = ClassOf(static_cast<Byte>(b));
    const double kinds = std::max(1.0, kindsOfClass[c]);
    withinClass[b] = (bytes[b] + kinds / membersOfClass[c]) / (ofClass[c] + kinds);
    single[b] = classChance[c] * withinClass[b];
  }
  for (int a = 0; a <= kRecordStart; ++a) {
    const int before = a == kRecordStart ? kStartClass : ClassOf(static_cast<Byte>(a));
    for (int b = 0; b < 256; ++b) {
      const int c = ClassOf(static_cast<Byte>(b));
      const double classFollows = (classPairs[before * kClassCount + c] + kClassFollowWeight * classChance[c]) /
                                  (classContexts[before] + kClassFollowWeight);
      model.afterByte[a * 256 + b] = static_cast<float>(
          (pairs[a * 256 + b] + kPairWeight * classFollows * withinClass[b]) / (pairContexts[a] + kPairWeight));
    }
  }
  const std::array<double, 256> two = XorOf(single, single);
  const std::array<double, 256> three = XorOf(two, single);
  for (int b = 0; b < 256; ++b) model.garbled[b] = std::log(0.5 * two[b] + 0.5 * three[b]);
  return model;
}

// The mistypes tried, in families, each with its share of all alternatives
// (the shares add up to less than 1), split evenly among its members.
enum class Family {
  kCaseOfOne,       // one letter in the other case
  kCaseOfAll,       // every letter in the other case
  kCapitals,        // every letter a capital
  kSmallLetters,    // every letter small
  kAddedAtAnEnd,    // a blank or CR more at its start or end
  kRemovedAtAnEnd,  // its blank or CR at its start or end left out
  kDigit,           // another digit for one
  kLetter,          // another letter (of the same case) for one
  kCharacter,       // any other byte for one
  kOneMore,         // one byte more, anywhere
  kOneLess,         // one character left out, anywhere
  kGarbled,         // garbled from some character on: another length, another key
};

double FamilyShare(Family family) {
  switch (family) {
    case Family::kCaseOfOne:
      return 1.0 / 4;
    case Family::kCaseOfAll:
    case Family::kCapitals:
    case Family::kSmallLetters:
      return 1.0 / 48;
    case Family::kAddedAtAnEnd:
    case Family::kRemovedAtAnEnd:
      return 1.0 / 32;
    case Family::kOneMore:
    case Family::kGarbled:
      return 1.0 / 8;
    case Family::kDigit:
    case Family::kLetter:
    case Family::kCharacter:
    case Family::kOneLess:
      return 1.0 / 16;
  }
  return 0;
}

struct Mistype {
  Family family;
  double members;            // of its family
  std::size_t position = 0;  // of the key's character (of the record's, for kGarbled), from 0
  bool atEnd = false;        // at the key's end rather than before `position`
  Byte character = 0;        // the blank or CR added or removed
};

bool IsLetter(Byte b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }
bool IsDigit(Byte b) { return b >= '0' && b <= '9'; }
bool IsBlankOrCr(Byte b) { return b == ' ' || b == '\r'; }

std::string CharacterNumber(std::size_t position) { return "character " + std::to_string(position + 1); }

// `learned`: there were later records to compare with.
std::string Reason(const Mistype& m, bool learned) {
  const std::string under =
      std::string("the first record reads ") + (learned ? "like the later ones" : "far better") + " under the SiteKey ";
  const std::string what = m.character == ' ' ? "a blank" : "a CR";
  const std::string end = m.atEnd ? "end" : "start";
  switch (m.family) {
    case Family::kCaseOfOne:
      return under + "with its " + CharacterNumber(m.position) + " in the other case";
    case Family::kCaseOfAll:
      return under + "with all its letters in the other case";
    case Family::kCapitals:
      return under + "in capitals";
    case Family::kSmallLetters:
      return under + "in small letters";
    case Family::kAddedAtAnEnd:
      return under + "with " + what + " added at its " + end;
    case Family::kRemovedAtAnEnd:
      return under + "without " + what + " at its " + end;
    case Family::kDigit:
      return under + "with another digit for its " + CharacterNumber(m.position);
    case Family::kLetter:
      return under + "with another letter for its " + CharacterNumber(m.position);
    case Family::kCharacter:
      return under + "with its " + CharacterNumber(m.position) + " changed";
    case Family::kOneMore:
      return under + "with one character more " +
             (m.atEnd ? std::string("at its end") : "before its " + CharacterNumber(m.position));
    case Family::kOneLess:
      return under + "without its " + CharacterNumber(m.position);
    case Family::kGarbled:
      return "the first record turns to garbled bytes from its " + CharacterNumber(m.position) +
             " on, as under a SiteKey of another length or another SiteKey";
  }
  return "";
}

// Tries alternatives on the first record and keeps the one that wins by the
// widest margin.
class Alternatives {
 public:
  Alternatives(const TextModel& model, const std::string& siteKey, const std::string& first, bool learned)
      : model_(model),
        first_(first),
        cipher_(EncipherRecord(siteKey, first)),
        learned_(learned),
        requiredLogOdds_(learned ? kRequiredLogOdds : kRequiredLogOddsUnlearned),
        terms_(first.size()) {
    int a = kRecordStart, b = kRecordStart;
    for (std::size_t e = 0; e < first.size(); ++e) {
      terms_[e] = model.LogChance(a, b, static_cast<Byte>(first[e]));
      a = b;
      b = static_cast<Byte>(first[e]);
    }
  }

  // Reads the record under `key` instead of the site key.
  void Try(const std::string& key, const Mistype& m) { Weigh(Gain(key), m); }

  // An alternative that makes the record `gain` more likely (in log).
  void Weigh(double gain, const Mistype& m) {
    const double margin = gain - requiredLogOdds_ - std::log(m.members / FamilyShare(m.family));
    if (margin > bestMargin_) {
      bestMargin_ = margin;
      bestReason_ = Reason(m, learned_);
    }
  }

  // The log-likelihood of each of the record's characters after the ones before.
  const std::vector<double>& terms() const { return terms_; }
  // The reason of the alternative that won by the widest margin, or "".
  const std::string& winner() const { return bestReason_; }
  // By how much it won (0 when none did).
  double margin() const { return bestMargin_; }

 private:
  double Gain(const std::string& key) {
    DecipherRecordInto(key, cipher_, plain_);
    double gain = 0;
    // A character's chance depends on it and the two before it: only the
    // terms of a changed character and of the two after it change.
    int a = kRecordStart, b = kRecordStart;
    int sinceChange = 3;
    for (std::size_t e = 0; e < plain_.size(); ++e) {
      const Byte now = static_cast<Byte>(plain_[e]);
      sinceChange = now != static_cast<Byte>(first_[e]) ? 0 : sinceChange + 1;
      if (sinceChange <= 2) gain += model_.LogChance(a, b, now) - terms_[e];
      a = b;
      b = now;
    }
    return gain;
  }

  const TextModel& model_;
  const std::string& first_;
  const std::string cipher_;
  const bool learned_;
  const double requiredLogOdds_;
  std::vector<double> terms_;
  std::string plain_;
  double bestMargin_ = 0;
  std::string bestReason_;
};

void TryMistypes(Alternatives& alternatives, const std::string& siteKey, std::size_t n) {
  // A record of n characters uses only the key's first n - 1 (its stream
  // begins with the first one twice): edits further on change nothing.
  if (n < 2) return;
  const std::string key = siteKey.substr(0, n);
  const std::size_t length = key.size();
  const std::size_t reach = std::min(length, n - 1);
  const bool wholeKey = siteKey.size() == length;  // its end is the site key's own
  double letters = 0, digits = 0;
  for (std::size_t j = 0; j < reach; ++j) {
    letters += IsLetter(static_cast<Byte>(key[j]));
    digits += IsDigit(static_cast<Byte>(key[j]));
  }

  std::string alt;
  for (std::size_t j = 0; j < reach; ++j) {
    const Byte was = static_cast<Byte>(key[j]);
    for (int d = 1; d < 256; ++d) {
      const Byte now = static_cast<Byte>(was ^ d);
      alt = key;
      alt[j] = static_cast<char>(now);
      if (IsLetter(was) && d == 0x20) {
        alternatives.Try(alt, {Family::kCaseOfOne, letters, j});
      } else if (IsDigit(was) && IsDigit(now)) {
        alternatives.Try(alt, {Family::kDigit, 9 * digits, j});
      } else if (IsLetter(was) && IsLetter(now) && (was & 0x20) == (now & 0x20)) {
        alternatives.Try(alt, {Family::kLetter, 25 * letters, j});
      } else {
        alternatives.Try(alt, {Family::kCharacter, 255.0 * static_cast<double>(reach), j});
      }
    }
  }

  std::string swapped = key, capitals = key, small = key;
  for (std::size_t j = 0; j < length; ++j) {
    const Byte c = static_cast<Byte>(key[j]);
    if (!IsLetter(c)) continue;
    swapped[j] = static_cast<char>(c ^ 0x20);
    capitals[j] = static_cast<char>(c & ~0x20);
    small[j] = static_cast<char>(c | 0x20);
  }
  if (swapped != key) alternatives.Try(swapped, {Family::kCaseOfAll, 1});
  if (capitals != key && capitals != swapped) alternatives.Try(capitals, {Family::kCapitals, 1});
  if (small != key && small != swapped) alternatives.Try(small, {Family::kSmallLetters, 1});

  // One character more: inserted before the key's character j (j = length:
  // at its end), which shows only while j + 2 <= n.
  const std::size_t lastInsert = std::min(length, n - 2);
  for (std::size_t j = 0; j <= lastInsert; ++j) {
    const bool atEnd = wholeKey && j == length;
    for (int c = 0; c < 256; ++c) {
      alt = key;
      alt.insert(j, 1, static_cast<char>(c));
      if ((j == 0 || atEnd) && IsBlankOrCr(static_cast<Byte>(c))) {
        alternatives.Try(alt, {Family::kAddedAtAnEnd, 4, j, atEnd, static_cast<Byte>(c)});
      } else {
        alternatives.Try(alt, {Family::kOneMore, 256.0 * static_cast<double>(lastInsert + 1), j, atEnd});
      }
    }
  }

  for (std::size_t j = 0; j < reach && length >= 2; ++j) {
    const Byte c = static_cast<Byte>(key[j]);
    const bool atEnd = wholeKey && j + 1 == length && j != 0;
    alt = key;
    alt.erase(j, 1);
    if ((j == 0 || atEnd) && IsBlankOrCr(c)) {
      alternatives.Try(alt, {Family::kRemovedAtAnEnd, 2, j, atEnd, c});
    } else {
      alternatives.Try(alt, {Family::kOneLess, static_cast<double>(reach), j});
    }
  }
}

// How much better, a byte, the picture of garbled bytes explains this
// database's own texts than the picture learned of them does: measured on
// every other later record under a picture learned from the rest. Texts the
// picture learns poorly (random characters, codes) look garbled to it, and
// their first record must then read that much more garbled before it is
// taken for garbled bytes; for texts it learns well the measure is nothing.
double GarbledBiasPerByte(const TextModel& half, const std::string& judged) {
  double gain = 0, count = 0;
  ForEachSampled(judged, [&](std::string_view record) {
    int a = kRecordStart, b = kRecordStart;
    for (char c : record) {
      const Byte now = static_cast<Byte>(c);
      gain += half.garbled[now] - half.LogChance(a, b, now);
      a = b;
      b = now;
      ++count;
    }
  });
  return count > 0 ? std::max(0.0, gain / count) : 0;
}

// Another key, or a key of another length, garbles the record from the first
// character where the two key streams part, which lies within the key's
// length and two, on to its end: the record's tail from there reads as
// garbled bytes rather than as text.
void TryGarbledTail(Alternatives& alternatives, const TextModel& model, double bias, const std::string& siteKey,
                    const std::string& first) {
  const std::size_t n = first.size();
  const double starts = static_cast<double>(std::min(n, siteKey.size() + 2));
  double gain = 0;
  for (std::size_t e = n; e-- > 0;) {
    gain += model.garbled[static_cast<Byte>(first[e])] - alternatives.terms()[e] - bias;
    if (static_cast<double>(e) < starts) alternatives.Weigh(gain, {Family::kGarbled, starts, e});
  }
}

// The widest margin by which an alternative wins on `record`, read as a first
// record under the site key, and its reason.
double BestMargin(const TextModel& model, double bias, const std::string& siteKey, const std::string& record,
                  bool learned, std::string* reason) {
  Alternatives alternatives(model, siteKey, record, learned);
  TryMistypes(alternatives, siteKey, record.size());
  TryGarbledTail(alternatives, model, bias, siteKey, record);
  if (reason) *reason = alternatives.winner();
  return alternatives.margin();
}

// The later records show, too, how far the picture learned of them can be
// fooled: some of them, each read as a first record would be (under a picture
// learned from the others), give the widest margin an alternative wins by on
// this database's own right texts. The first record's alternative must win by
// more. For texts the picture learns well that is nothing; texts it learns
// poorly (random characters, codes) need a wider margin.
constexpr int kRecordsToCalibrateOn = 4;

struct Calibration {
  double garbledBias = 0;  // GarbledBiasPerByte
  double margin = 0;       // the widest margin on right texts
};

Calibration Calibrate(const std::string& sample, const std::string& siteKey) {
  std::string learnedFrom, judged;
  bool toJudge = false;
  ForEachSampled(sample, [&](std::string_view record) {
    std::string& half = toJudge ? judged : learnedFrom;
    half.push_back(static_cast<char>(record.size()));
    half.append(record);
    toJudge = !toJudge;
  });
  Calibration calibration;
  if (learnedFrom.empty() || judged.empty()) return calibration;
  const TextModel half = LearnTexts(learnedFrom);
  calibration.garbledBias = GarbledBiasPerByte(half, judged);
  int tried = 0;
  ForEachSampled(judged, [&](std::string_view record) {
    if (tried == kRecordsToCalibrateOn || !IsQuestionRecord(std::string(record))) return;
    ++tried;
    calibration.margin = std::max(
        calibration.margin, BestMargin(half, calibration.garbledBias, siteKey, std::string(record), true, nullptr));
  });
  return calibration;
}

}  // namespace

void TakeRecordPlaintext(SiteKeyCheck& check, std::string_view plaintext) {
  if (!check.haveFirst) {
    check.haveFirst = true;
    check.first.assign(plaintext);
    return;
  }
  if (plaintext.size() > kMaxRecordLength || check.sample.size() + 1 + plaintext.size() > kSiteKeySampleBytes) return;
  check.sample.push_back(static_cast<char>(plaintext.size()));
  check.sample.append(plaintext);
}

void TakeKeyRecord(SiteKeyCheck& check, const KeyRecord& record) {
  if (record.tooLong && !check.haveFirst) {
    check.haveFirst = true;
    check.firstTooLong = true;
    return;
  }
  if (!record.tooLong) TakeRecordPlaintext(check, record.plaintext);
}

SiteKeyVerdict JudgeSiteKey(const SiteKeyCheck& check) {
  if (!check.haveFirst) return {};
  if (check.firstTooLong) return {false, "the first record is over 255 bytes (a damaged file)"};
  if (!IsQuestionRecord(check.first)) {
    return {false, "the first record does not begin as a question record does (a number, a dash, a type code 1 to 5)"};
  }
  const TextModel model = LearnTexts(check.sample);
  const Calibration calibration = Calibrate(check.sample, check.siteKey);
  std::string reason;
  const double margin =
      BestMargin(model, calibration.garbledBias, check.siteKey, check.first, model.learnedBytes > 0, &reason);
  if (reason.empty() || margin <= calibration.margin) return {};
  return {false, reason};
}

}  // namespace mrak
