// A stand-in for the site key's judgement, for the fuzz programs of the
// readers that hand it a question database's records (the night's question
// readers, m-rak-keys check). The judgement weighs thousands of mistyped keys
// against the records, some milliseconds an input, and has a fuzz program of
// its own (site_key_fuzz); here it is replaced by one that keeps what it was
// given and answers as told, so that the reading around it is fuzzed at the
// readers' speed and held against what it must hand over.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "keyfiles/key_check.h"

namespace mrak::fuzz {

// What the stand-in was last given, and what it answers.
struct StandInJudgement {
  std::optional<SiteKeyCheck> given;
  bool reads = true;
};

inline StandInJudgement& Judgement() {
  static StandInJudgement judgement;
  return judgement;
}

// The reason the stand-in gives when it finds that a check does not read: it
// names the length of the first record it was given.
inline std::string StandInReason(const SiteKeyCheck& check) {
  return "stand-in verdict on a first record of " + std::to_string(check.first.size()) + " bytes";
}

// Keeps the check and answers as Judgement().reads tells.
inline SiteKeyVerdict StandInJudge(const SiteKeyCheck& check) {
  Judgement().given = check;
  if (Judgement().reads) return {};
  return {false, StandInReason(check)};
}

// Clears what the stand-in was given and tells it what to answer.
inline void ResetJudgement(bool reads) { Judgement() = StandInJudgement{{}, reads}; }

// What a reader must hand the judgement of a database of these records
// (ciphertexts as framed, plaintexts as the chain gives them) when it reads
// at most `limit` of them: the first record's plaintext, or that it is over
// 255 bytes; then each later record of at most 255 bytes, in order, after a
// byte of its length, while the sample has room for it (kSiteKeySampleBytes
// in all: 2 KiB in the fuzz builds).
inline SiteKeyCheck ExpectedCheck(const std::string& siteKey, const std::vector<std::string>& ciphertexts,
                                  const std::vector<std::string>& plaintexts, std::size_t limit) {
  SiteKeyCheck check;
  check.siteKey = siteKey;
  for (std::size_t r = 0; r < ciphertexts.size() && r < limit; ++r) {
    const bool tooLong = ciphertexts[r].size() > 255;
    if (r == 0) {
      check.haveFirst = true;
      check.firstTooLong = tooLong;
      if (!tooLong) check.first = plaintexts[r];
      continue;
    }
    if (tooLong || check.sample.size() + 1 + plaintexts[r].size() > kSiteKeySampleBytes) continue;
    check.sample += static_cast<char>(plaintexts[r].size());
    check.sample += plaintexts[r];
  }
  return check;
}

inline bool SameCheck(const SiteKeyCheck& a, const SiteKeyCheck& b) {
  return a.siteKey == b.siteKey && a.haveFirst == b.haveFirst && a.firstTooLong == b.firstTooLong &&
         a.first == b.first && a.sample == b.sample;
}

}  // namespace mrak::fuzz
