// The two judgements of whether a question database's first record reads
// under the site key, on any key and any records.
//
// JudgeSiteKey: a database without records reads; a first record over 255
// bytes, or one that does not begin with a number and a dash (fuzz/formats.h),
// never reads, each for its own reason; every other first record reads.
//
// SuspectSiteKey: speaks only of a first record JudgeSiteKey lets pass, and
// exactly when it holds a control byte (0 to 31, 127) that no record of the
// sample holds, naming the character where the first such byte stands. The
// mistype it names must be one the key allows, under which the first record
// then reads without such bytes; where it names none, no key one blank at an
// end, one letter's case or one swap away reads so.
//
// Input: a byte whose low five bits give the key's length and whose top bit
// makes the first record one over 255 bytes, the key, then records, each a
// byte of its length and its bytes (the last one cut where the input ends).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/formats.h"
#include "fuzz/fuzz_support.h"
#include "keyfiles/cipher.h"
#include "keyfiles/key_check.h"

namespace {

using mrak::fuzz::Require;
using mrak::fuzz::StartsWith;

bool IsControl(unsigned char b) { return b < 0x20 || b == 0x7F; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The number N of "character N" at `at` in a text, or 0.
std::size_t CharacterNumberAt(const std::string& text, std::size_t at) {
  const std::string word = "character ";
  if (text.compare(at, word.size(), word) != 0) return 0;
  std::size_t n = 0;
  for (std::size_t i = at + word.size(); i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    n = n * 10 + static_cast<std::size_t>(text[i] - '0');
  }
  return n;
}

class Oracle {
 public:
  Oracle(const std::string& siteKey, const std::string& first, const std::array<bool, 256>& held)
      : siteKey_(siteKey), cipher_(mrak::EncipherRecord(siteKey, first)), held_(held) {}

  bool Unexplained(unsigned char b) const { return IsControl(b) && !held_[b]; }

  // The first record, read under `key`, begins with a number and a dash and
  // holds no control byte the sample does not.
  bool ReadsUnder(const std::string& key) const {
    const std::string plain = mrak::DecipherRecord(key, cipher_);
    if (!mrak::fuzz::IsNumbered(plain)) return false;
    for (char c : plain) {
      if (Unexplained(static_cast<unsigned char>(c))) return false;
    }
    return true;
  }

  bool AnyCharacterAt(std::size_t j) const {
    for (int d = 1; d < 256; ++d) {
      std::string key = siteKey_;
      key[j] = static_cast<char>(key[j] ^ d);
      if (ReadsUnder(key)) return true;
    }
    return false;
  }

  // The key `mistype` names, as far as the words tell it; false for words of
  // no known form or a mistype the key does not allow.
  bool NamedReads(const std::string& mistype) const {
    const std::string& key = siteKey_;
    const auto character = [&](const std::string& head) -> std::size_t {
      const std::size_t number = CharacterNumberAt(mistype, head.size());
      return StartsWith(mistype, head) && number >= 1 && number <= key.size() ? number - 1 : key.size();
    };
    if (mistype == "without the blank at its end") {
      return key.size() >= 2 && key.back() == ' ' && ReadsUnder(key.substr(0, key.size() - 1));
    }
    if (mistype == "without the blank at its start") {
      return key.size() >= 2 && key.front() == ' ' && ReadsUnder(key.substr(1));
    }
    if (mistype == "with a blank added at its start") return ReadsUnder(' ' + key);
    if (mistype == "with a blank added at its end") return ReadsUnder(key + ' ');
    if (mistype == "without its last character") return key.size() >= 2 && ReadsUnder(key.substr(0, key.size() - 1));
    if (mistype == "with one character more at its end") {
      for (int c = 0; c < 256; ++c) {
        if (ReadsUnder(key + static_cast<char>(c))) return true;
      }
      return false;
    }
    if (StartsWith(mistype, "with its character ") && mistype.ends_with(" in the other case")) {
      const std::size_t j = character("with its ");
      if (j >= key.size() || !IsLetter(key[j])) return false;
      std::string other = key;
      other[j] = static_cast<char>(other[j] ^ 0x20);
      return ReadsUnder(other);
    }
    if (StartsWith(mistype, "with its character ") && mistype.ends_with(" swapped")) {
      const std::size_t j = character("with its ");
      if (j + 1 >= key.size() || mistype != "with its character " + std::to_string(j + 1) + " and character " +
                                                 std::to_string(j + 2) + " swapped") {
        return false;
      }
      std::string swapped = key;
      std::swap(swapped[j], swapped[j + 1]);
      return swapped != key && ReadsUnder(swapped);
    }
    if (StartsWith(mistype, "with another character for its ")) {
      const std::size_t j = character("with another character for its ");
      return j < key.size() && AnyCharacterAt(j);
    }
    std::string other = key, capitals = key, small = key;
    for (std::size_t j = 0; j < key.size(); ++j) {
      if (!IsLetter(key[j])) continue;
      other[j] = static_cast<char>(key[j] ^ 0x20);
      capitals[j] = static_cast<char>(key[j] & ~0x20);
      small[j] = static_cast<char>(key[j] | 0x20);
    }
    if (mistype == "with all its letters in the other case") return other != key && ReadsUnder(other);
    if (mistype == "in capitals") return capitals != key && ReadsUnder(capitals);
    if (mistype == "in small letters") return small != key && ReadsUnder(small);
    mrak::fuzz::Fail("a mistype of no known form: " + mistype);
  }

  // Whether a key one blank at an end, one letter's case or one swap away
  // from the site key reads.
  bool NearKeyReads() const {
    const std::string& key = siteKey_;
    if (ReadsUnder(key + ' ') || ReadsUnder(' ' + key)) return true;
    if (key.size() >= 2 && ((key.back() == ' ' && ReadsUnder(key.substr(0, key.size() - 1))) ||
                            (key.front() == ' ' && ReadsUnder(key.substr(1))))) {
      return true;
    }
    for (std::size_t j = 0; j < key.size(); ++j) {
      std::string other = key;
      if (IsLetter(key[j])) {
        other[j] = static_cast<char>(key[j] ^ 0x20);
        if (ReadsUnder(other)) return true;
      }
      if (j + 1 < key.size() && key[j] != key[j + 1]) {
        other = key;
        std::swap(other[j], other[j + 1]);
        if (ReadsUnder(other)) return true;
      }
    }
    return false;
  }

 private:
  const std::string& siteKey_;
  const std::string cipher_;
  const std::array<bool, 256>& held_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mrak::fuzz::Input input(data, size);
  const unsigned flags = input.Byte();
  std::string_view rest = input.Rest();
  const std::string siteKey(rest.substr(0, flags & 31));
  rest.remove_prefix(siteKey.size());

  mrak::SiteKeyCheck check;
  check.siteKey = siteKey;
  std::string first;
  bool haveRecords = false;
  if (flags & 0x80) {
    mrak::KeyRecord damaged;
    damaged.tooLong = true;
    mrak::TakeKeyRecord(check, damaged);
    haveRecords = true;
  }
  while (!rest.empty()) {
    const std::size_t length = static_cast<unsigned char>(rest[0]);
    const std::string_view record = rest.substr(1, length);
    rest.remove_prefix(1 + record.size());
    if (!haveRecords) first = record;
    haveRecords = true;
    mrak::TakeRecordPlaintext(check, record);
  }

  const mrak::SiteKeyVerdict verdict = mrak::JudgeSiteKey(check);
  const mrak::SiteKeyVerdict suspicion = mrak::SuspectSiteKey(check);
  Require(verdict.reads == verdict.reason.empty() && suspicion.reads == suspicion.reason.empty(),
          "a verdict without its reason, or a reason for a record that reads");
  if (!haveRecords) {
    Require(verdict.reads && suspicion.reads, "a database without records does not read");
    return 0;
  }
  if (flags & 0x80) {
    Require(verdict.reason == "the first record is over 255 bytes (a damaged file)",
            "a first record over 255 bytes is not told as damage");
  } else if (!mrak::fuzz::IsNumbered(first)) {
    Require(verdict.reason == "the first record does not begin with a number and a dash, as every question record does",
            "a first record without a number and a dash is not told so");
  } else {
    Require(verdict.reads, "a first record a right key can give does not read");
  }
  if (!verdict.reads) {
    Require(suspicion.reads, "a first record told as a problem is told as a warning too");
    return 0;
  }

  // The control bytes the later records hold, as the sample keeps them.
  std::array<bool, 256> held{};
  bool anyLater = false;
  for (std::size_t at = 0; at < check.sample.size();) {
    const std::size_t length = static_cast<unsigned char>(check.sample[at]);
    for (std::size_t i = at + 1; i < at + 1 + length && i < check.sample.size(); ++i) {
      held[static_cast<unsigned char>(check.sample[i])] = true;
    }
    anyLater = true;
    at += 1 + length;
  }
  const Oracle oracle(siteKey, first, held);
  std::size_t from = 0;
  while (from < first.size() && !oracle.Unexplained(static_cast<unsigned char>(first[from]))) ++from;
  Require(suspicion.reads == (from == first.size()),
          "a warning where no control byte stands that the later records lack, or none where one does");
  if (suspicion.reads) return 0;

  const std::string holds = "the first record holds control bytes from its character " + std::to_string(from + 1) +
                            " on that " + (anyLater ? "no later record holds" : "a question text does not hold");
  Require(StartsWith(suspicion.reason, holds), "a warning that names another character, or in other words");
  const std::string tail = suspicion.reason.substr(holds.size());
  const std::string under = "; it reads without them under the SiteKey ";
  if (StartsWith(tail, under)) {
    Require(oracle.NamedReads(tail.substr(under.size())), "the mistype named does not mend the first record");
  } else {
    Require(tail == ", as a SiteKey of another length or another SiteKey gives", "a warning's ending of no known form");
    Require(!oracle.NearKeyReads(), "a garbled record told where a near mistype mends it");
  }
  return 0;
}
