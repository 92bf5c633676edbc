// The judgement of whether a question database's first record reads under
// the site key, on any key and any records: a database without records
// reads; a first record over 255 bytes, or one that is no question record
// (fuzz/formats.h), never reads, each for its own reason; otherwise a verdict
// that it does not read names one alternative the record reads better
// under, and that alternative must be one the key allows (a letter of the
// key in the other case only where the key has a letter there, a blank left
// out at its end only where it ends in one, a garbled tail from a character
// the record has).
//
// Input: a byte whose low five bits give the key's length and whose top bit
// makes the first record one over 255 bytes, the key, then records, each a
// byte of its length and its bytes (the last one cut where the input ends).
// The readers that hand the judgement its records are fuzzed with a stand-in
// for it (fuzz/site_key_judge.h); this program fuzzes the judgement itself,
// at some milliseconds an input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/formats.h"
#include "fuzz/fuzz_support.h"
#include "keyfiles/key_check.h"

namespace {

using mrak::fuzz::Require;
using mrak::fuzz::StartsWith;

// The number N of "character N" at `at` in a reason, or 0.
std::size_t CharacterNumberAt(const std::string& reason, std::size_t at) {
  const std::string word = "character ";
  if (reason.compare(at, word.size(), word) != 0) return 0;
  std::size_t n = 0;
  for (std::size_t i = at + word.size(); i < reason.size() && reason[i] >= '0' && reason[i] <= '9'; ++i) {
    n = n * 10 + static_cast<std::size_t>(reason[i] - '0');
  }
  return n;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A reason that names a mistype of the key (the key as far as the first
// record of n characters uses it) must name one the key allows.
void CheckMistype(const std::string& mistype, const std::string& siteKey, std::size_t n) {
  const std::string key = siteKey.substr(0, n);
  const bool anyLetter = key.find_first_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos;
  const auto keyCharacter = [&](const std::string& head) -> char {
    const std::size_t number = CharacterNumberAt(mistype, head.size());
    Require(StartsWith(mistype, head) && number >= 1 && number <= key.size(),
            "a mistype names a character the key does not have");
    return key[number - 1];
  };
  if (StartsWith(mistype, "with its character ") && mistype.ends_with(" in the other case")) {
    Require(IsLetter(keyCharacter("with its ")), "a letter in the other case where the key has none");
  } else if (StartsWith(mistype, "with another digit for its ")) {
    Require(IsDigit(keyCharacter("with another digit for its ")), "another digit where the key has none");
  } else if (StartsWith(mistype, "with another letter for its ")) {
    Require(IsLetter(keyCharacter("with another letter for its ")), "another letter where the key has none");
  } else if (StartsWith(mistype, "with its character ") && mistype.ends_with(" changed")) {
    keyCharacter("with its ");
  } else if (StartsWith(mistype, "without its character ")) {
    keyCharacter("without its ");
  } else if (StartsWith(mistype, "with one character more before its ")) {
    keyCharacter("with one character more before its ");
  } else if (mistype == "with one character more at its end") {
    Require(siteKey.size() < n, "a character more at the end of a key the record does not reach the end of");
  } else if (mistype == "with all its letters in the other case" || mistype == "in capitals" ||
             mistype == "in small letters") {
    Require(anyLetter, "the case of the key's letters changed where it has none");
  } else if (mistype == "with a blank added at its start" || mistype == "with a CR added at its start") {
    // Any key may have had one added at its start.
  } else if (mistype == "with a blank added at its end" || mistype == "with a CR added at its end") {
    Require(siteKey.size() < n, "a character added at the end of a key the record does not reach the end of");
  } else if (mistype == "without a blank at its start" || mistype == "without a CR at its start") {
    Require(!key.empty() && key.front() == (mistype[10] == 'b' ? ' ' : '\r'), "the key does not start so");
  } else if (mistype == "without a blank at its end" || mistype == "without a CR at its end") {
    Require(key == siteKey && key.size() >= 2 && key.back() == (mistype[10] == 'b' ? ' ' : '\r'),
            "the key does not end so");
  } else {
    mrak::fuzz::Fail("a reason of no known form: " + mistype);
  }
}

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
  Require(verdict.reads == verdict.reason.empty(), "a verdict without its reason, or a reason for a record that reads");
  if (!haveRecords) {
    Require(verdict.reads, "a database without records does not read");
  } else if (flags & 0x80) {
    Require(verdict.reason == "the first record is over 255 bytes (a damaged file)",
            "a first record over 255 bytes is not told as damage");
  } else if (!mrak::fuzz::IsQuestion(first)) {
    Require(verdict.reason ==
                "the first record does not begin as a question record does (a number, a dash, a type code 1 to 5)",
            "a first record that is no question record is not told so");
  } else if (!verdict.reads) {
    const std::string garbled = "the first record turns to garbled bytes from its ";
    const std::string learned = "the first record reads like the later ones under the SiteKey ";
    const std::string unlearned = "the first record reads far better under the SiteKey ";
    bool anyLearned = false;
    for (std::size_t at = 0; at < check.sample.size(); at += 1 + static_cast<unsigned char>(check.sample[at])) {
      anyLearned = anyLearned || check.sample[at] != 0;
    }
    if (StartsWith(verdict.reason, garbled)) {
      const std::size_t from = CharacterNumberAt(verdict.reason, garbled.size());
      Require(from >= 1 && from <= first.size() && from <= siteKey.size() + 2,
              "garbled from a character where no key stream can part");
      Require(verdict.reason.ends_with(" on, as under a SiteKey of another length or another SiteKey"),
              "a garbled tail told in other words");
    } else {
      const std::string& head = anyLearned ? learned : unlearned;
      Require(StartsWith(verdict.reason, head), "a mistype told against the wrong picture of the texts");
      CheckMistype(verdict.reason.substr(head.size()), siteKey, first.size());
    }
  }
  return 0;
}
