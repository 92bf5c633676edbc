#include "keyfiles/key_check.h"

#include <array>
#include <cmath>
#include <vector>

#include "keyfiles/cipher.h"
#include "keyfiles/questions.h"

namespace mrak {

namespace {

using Byte = unsigned char;

bool IsControl(Byte b) { return b < 0x20 || b == 0x7F; }
bool IsLetter(Byte b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }

// Calls take(record) for each record of a sample.
template <typename Take>
void ForEachSampled(const std::string& sample, const Take& take) {
  for (std::size_t at = 0; at < sample.size();) {
    const std::size_t length = static_cast<Byte>(sample[at]);
    take(std::string_view(sample).substr(at + 1, length));
    at += 1 + length;
  }
}

// What the first record is held against: the bytes the later records hold,
// among them the control bytes a right first record may hold too.
class FirstRecordReading {
 public:
  explicit FirstRecordReading(const std::string& sample) {
    ForEachSampled(sample, [&](std::string_view record) {
      for (char c : record) ++count_[static_cast<Byte>(c)];
      total_ += static_cast<double>(record.size());
    });
  }

  // A byte the database's texts do not explain.
  bool Unexplained(Byte b) const { return IsControl(b) && count_[b] == 0; }

  // A plaintext a right key could give, as far as the later records tell.
  bool Reads(std::string_view plain) const {
    if (!IsNumberedRecord(plain)) return false;
    for (char c : plain) {
      if (Unexplained(static_cast<Byte>(c))) return false;
    }
    return true;
  }

  // How like the later records' bytes a plaintext's are (higher is likelier).
  double Likeness(std::string_view plain) const {
    double likeness = 0;
    for (char c : plain) likeness += std::log((count_[static_cast<Byte>(c)] + 1) / (total_ + 256));
    return likeness;
  }

 private:
  std::array<double, 256> count_{};
  double total_ = 0;
};

std::string CharacterNumber(std::size_t position) { return "character " + std::to_string(position + 1); }

// Looks for a key, one mistype away from the site key, under which the first
// record reads, the likelier mistypes first; gives the words for it, or "".
class MistypeSearch {
 public:
  MistypeSearch(const FirstRecordReading& reading, const std::string& siteKey, const std::string& first)
      : reading_(reading), siteKey_(siteKey), first_(first), cipher_(EncipherRecord(siteKey, first)) {}

  std::string Find() {
    const std::string& key = siteKey_;
    const std::size_t length = key.size();
    if (length >= 2 && key.back() == ' ' && Reads(key.substr(0, length - 1))) return "without the blank at its end";
    if (length >= 2 && key.front() == ' ' && Reads(key.substr(1))) return "without the blank at its start";
    if (Reads(' ' + key)) return "with a blank added at its start";
    if (Reads(key + ' ')) return LikeliestAddedAtTheEnd();
    for (std::size_t j = 0; j < length; ++j) {
      if (!IsLetter(static_cast<Byte>(key[j]))) continue;
      std::string other = key;
      other[j] = static_cast<char>(other[j] ^ 0x20);
      if (Reads(other)) return "with its " + CharacterNumber(j) + " in the other case";
    }
    for (std::size_t j = 0; j + 1 < length; ++j) {
      if (key[j] == key[j + 1]) continue;
      std::string swapped = key;
      std::swap(swapped[j], swapped[j + 1]);
      if (Reads(swapped)) return "with its " + CharacterNumber(j) + " and " + CharacterNumber(j + 1) + " swapped";
    }
    if (length >= 2 && Reads(key.substr(0, length - 1))) return "without its last character";
    if (const std::string cases = CaseOfAllLetters(); !cases.empty()) return cases;
    if (const std::string added = LikeliestAddedAtTheEnd(); !added.empty()) return added;
    if (const std::size_t j = ReplacedCharacter(); j < length) return "with another character for its " + CharacterNumber(j);
    return "";
  }

 private:
  bool Reads(const std::string& key) {
    DecipherRecordInto(key, cipher_, plain_);
    return reading_.Reads(plain_);
  }

  // A character left out at the key's end: of those under which the record
  // reads, the one that makes it likeliest, a blank (the likeliest to be
  // left out) by a head start.
  std::string LikeliestAddedAtTheEnd() {
    constexpr double kBlankHeadStart = 2;  // e^2: a blank against each other character
    int best = -1;
    double bestLikeness = 0;
    for (int c = 0; c < 256; ++c) {
      if (!Reads(siteKey_ + static_cast<char>(c))) continue;
      const double likeness = reading_.Likeness(plain_) + (c == ' ' ? kBlankHeadStart : 0);
      if (best < 0 || likeness > bestLikeness) {
        best = c;
        bestLikeness = likeness;
      }
    }
    if (best < 0) return "";
    return best == ' ' ? "with a blank added at its end" : "with one character more at its end";
  }

  std::string CaseOfAllLetters() {
    std::string other = siteKey_, capitals = siteKey_, small = siteKey_;
    for (std::size_t j = 0; j < siteKey_.size(); ++j) {
      const Byte c = static_cast<Byte>(siteKey_[j]);
      if (!IsLetter(c)) continue;
      other[j] = static_cast<char>(c ^ 0x20);
      capitals[j] = static_cast<char>(c & ~0x20);
      small[j] = static_cast<char>(c | 0x20);
    }
    if (other == siteKey_) return "";
    if (Reads(other)) return "with all its letters in the other case";
    if (capitals != other && capitals != siteKey_ && Reads(capitals)) return "in capitals";
    if (small != other && small != siteKey_ && Reads(small)) return "in small letters";
    return "";
  }

  // Another character for the key's character j XORs the record at every
  // (L+1)-th character from character j + 2 on (from characters 1 and 2 for
  // the key's first), so only a j whose characters hold every unexplained
  // byte can mend it. Gives the first j that does, or the key's length.
  std::size_t ReplacedCharacter() {
    const std::size_t n = first_.size();
    const std::size_t period = siteKey_.size() + 1;
    std::vector<std::size_t> unexplained;
    for (std::size_t e = 0; e < n; ++e) {
      if (reading_.Unexplained(static_cast<Byte>(first_[e]))) unexplained.push_back(e);
    }
    const auto touches = [&](std::size_t j, std::size_t e) {
      const std::size_t phase = e % period;
      return j == 0 ? phase <= 1 : phase == j + 1;
    };
    for (std::size_t j = 0; j < siteKey_.size() && j + 1 < n; ++j) {
      bool all = true;
      for (std::size_t e : unexplained) all = all && touches(j, e);
      if (!all) continue;
      for (int d = 1; d < 256; ++d) {
        bool mended = true;
        for (std::size_t e = 0; e < n && mended; ++e) {
          if (touches(j, e)) mended = !reading_.Unexplained(static_cast<Byte>(first_[e] ^ d));
        }
        if (!mended) continue;
        std::string key = siteKey_;
        key[j] = static_cast<char>(key[j] ^ d);
        if (Reads(key)) return j;
      }
    }
    return siteKey_.size();
  }

  const FirstRecordReading& reading_;
  const std::string& siteKey_;
  const std::string& first_;
  const std::string cipher_;
  std::string plain_;
};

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
  if (!IsNumberedRecord(check.first)) {
    return {false, "the first record does not begin with a number and a dash, as every question record does"};
  }
  return {};
}

SiteKeyVerdict SuspectSiteKey(const SiteKeyCheck& check) {
  if (!JudgeSiteKey(check).reads || !check.haveFirst) return {};
  const FirstRecordReading reading(check.sample);
  std::size_t from = 0;
  while (from < check.first.size() && !reading.Unexplained(static_cast<Byte>(check.first[from]))) ++from;
  if (from == check.first.size()) return {};
  const std::string holds = "the first record holds control bytes from its " + CharacterNumber(from) + " on that " +
                            (check.sample.empty() ? "a question text does not hold" : "no later record holds");
  const std::string mistype = MistypeSearch(reading, check.siteKey, check.first).Find();
  if (mistype.empty()) return {false, holds + ", as a SiteKey of another length or another SiteKey gives"};
  return {false, holds + "; it reads without them under the SiteKey " + mistype};
}

}  // namespace mrak
