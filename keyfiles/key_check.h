// Whether a question database's first record reads under the site key.
//
// The first record of QUES<n>.KEY is enciphered under the site key, every
// later one under the stored ciphertext of the record before it, so the later
// records read right under any key and only the first shows whether the
// SiteKey of m-rak.ini is the one the database was made with. A record's
// character 1 and 2 come from the key's first character, character e (up to
// the key's length L and one) from the key's character e - 1, and every later
// one from the plaintext L + 1 characters before it:
// - a key that differs from the right one in one character XORs the text at
//   every (L+1)-th character from that character's place on (a letter in the
//   other case turns blanks there to byte 0, digits and most signs to control
//   bytes, letters to the other case);
// - a key of another length, or another key, turns the text from some
//   character on to the XOR of two text bytes: mostly control bytes.
//
// Two judgements, of different weight:
// - JudgeSiteKey tells only what no right key can give: a first record over
//   255 bytes, or one that does not begin with a number and a dash as every
//   question record does. The night reports it as a problem.
// - SuspectSiteKey tells what a right key gives only where the sysop wrote
//   such bytes into the first question and into no later one: control bytes
//   (0 to 31, 127) in the first record that no later record holds. It names
//   the likeliest mistype of the SiteKey under which the record would read
//   without them. It is a warning of m-rak --check and m-rak-keys check, never
//   of the night: a right installation may hold such a record.
//
// What neither can tell: a mistype that turns the first record's characters
// into other printable ones (another digit in a year, a character one code
// up or down, most swaps of two characters: the XOR of the two is then small),
// and any mistype at or beyond the first record's length (a record of n
// characters uses only the key's first n - 1).
#pragma once

#include <string>
#include <string_view>

#include "keyfiles/key_file.h"

namespace mrak {

// The later records kept to learn from: whole records, each after one byte of
// its length, up to this many bytes, so the check's memory does not grow with
// the database. The fuzz programs build with a small sample, so that their
// inputs fill it.
#ifndef MRAK_SITE_KEY_SAMPLE_BYTES
#define MRAK_SITE_KEY_SAMPLE_BYTES (32 * 1024)
#endif
constexpr std::size_t kSiteKeySampleBytes = MRAK_SITE_KEY_SAMPLE_BYTES;

// A question database's records as they are read from its first on, under the
// site key: the first record's plaintext, and a sample of the later ones.
struct SiteKeyCheck {
  std::string siteKey;
  bool haveFirst = false;
  bool firstTooLong = false;  // the first record is over 255 bytes (a damaged file)
  std::string first;          // the first record's plaintext under siteKey
  std::string sample;         // later plaintexts, each after its length byte
};

// Takes the next record's plaintext: the first one, then the later ones, which
// are kept while the sample has room.
void TakeRecordPlaintext(SiteKeyCheck& check, std::string_view plaintext);
// The same for a record as ReadKeyFile gives it; a later record over 255 bytes
// has no plaintext and is left out.
void TakeKeyRecord(SiteKeyCheck& check, const KeyRecord& record);

struct SiteKeyVerdict {
  bool reads = true;   // false when the records show a fault
  std::string reason;  // then what they show, in a few words
};

// Whether the first record is one a right key can give (a database without
// records, or with an empty file, reads): false for a first record over 255
// bytes or one that does not begin with a number and a dash.
SiteKeyVerdict JudgeSiteKey(const SiteKeyCheck& check);

// Whether the first record, one JudgeSiteKey lets pass, holds control bytes
// that no later record of the sample holds (with no later records, any
// control byte), and if so the likeliest mistype of the SiteKey that gives
// them. Takes time in the first record's length and the sample's.
SiteKeyVerdict SuspectSiteKey(const SiteKeyCheck& check);

// What judges the records a reader took: JudgeSiteKey, or a stand-in for a
// fuzz program that checks only the reading around the judgement.
using SiteKeyJudge = SiteKeyVerdict (*)(const SiteKeyCheck&);

}  // namespace mrak
