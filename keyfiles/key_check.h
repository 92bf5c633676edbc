// Whether a question database's first record reads under the site key.
//
// The first record of QUES<n>.KEY is enciphered under the site key, every
// later one under the stored ciphertext of the record before it, so the later
// records read right under any key and only the first shows whether the
// SiteKey of m-rak.ini is the one the database was made with. Its number,
// dash and type code come from the key's first character alone. Further on,
// a key of another length, or another key, turns the text to garbled bytes
// from some character on; a key of the same length that differs in one
// character XORs the text at every (L+1)-th character from one on (L being the
// key's length): a letter in the other case turns letters there to the other
// case, blanks to byte 0, digits and punctuation to control bytes.
//
// The later records show what this database's texts look like (their bytes,
// the case of letters within words, what follows what), and the check learns
// that from a bounded sample of them. It then tests the first record against
// specific alternatives: "under the SiteKey with this one mistype (a letter in
// the other case, a blank or CR more or less at an end, a character more or
// less, another digit or letter) it reads like the later records", and "from
// this character on it is garbled bytes". An alternative wins only when it
// makes the record e^9 times more likely than the site key does, times the
// number of alternatives of its kind over the kind's share: were the first
// record written just as the later ones are, a right key would lose less than
// once in 8,000 databases.
//
// What it cannot tell:
// - A key that differs from the right one only at or beyond the first
//   record's length: a record of n characters uses only the key's first n - 1
//   (the key stream begins with its first character twice), so it reads
//   exactly as under the right key. A random game whose first record is
//   longer is still enciphered with the rest, and the game cannot read it.
// - A mistype that changes only one or two characters of the first record,
//   into likely ones: a record shorter than twice the key takes one or two
//   characters from each of the key's, and a letter in the other case tells
//   nothing at a word's start ("the" for "The"), another digit little within
//   a word ("nevtrons" for "neutrons").
// - With no later records (a database of one record) nothing is learned: the
//   first record is judged against a built-in picture of texts (letters of
//   either case, digits, blanks, code page 437 letters and signs, few control
//   bytes), which sees garbled tails but not letters in the other case, and
//   an alternative must win by e^12.
// - An empty first record reads the same under every key; it is reported for
//   not being a question record.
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
  bool reads = true;   // false when the first record shows a wrong key or no question record
  std::string reason;  // then what it shows, in a few words
};

// The verdict on the records taken so far (a database without records reads).
// It learns from the sample as it judges, in about 1 MB freed on return, and
// takes a few milliseconds (some tens for a first record of 255 characters
// under a key as long).
SiteKeyVerdict JudgeSiteKey(const SiteKeyCheck& check);

// What judges the records a reader took: JudgeSiteKey, but for a program that
// checks only the reading around the judgement (a fuzz program, which cannot
// pay its milliseconds for every input and fuzzes it on its own).
using SiteKeyJudge = SiteKeyVerdict (*)(const SiteKeyCheck&);

}  // namespace mrak
