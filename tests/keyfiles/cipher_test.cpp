/*
 * Pins the record cipher down byte by byte, then by its general properties. Each ciphertext byte
 * is the plaintext byte XORed with its position, counted from 1, and with a stream byte: the key's
 * first character twice, the rest of the key, then the plaintext from its start. The worked cases
 * spell their expected bytes out by that rule and are run in both directions. The remaining tests
 * cover how much of a key matters, the length limit, random round trips and how far one changed
 * byte spreads.
 */
#include "keyfiles/cipher.h"

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mrak {
namespace {

// Stream byte, position and text byte XORed; the mask keeps the low byte, and positions up to 255
// fit in it.
char X(unsigned a, unsigned b, unsigned c) { return static_cast<char>((a ^ b ^ c) & 0xFF); }
unsigned char U(char c) { return static_cast<unsigned char>(c); }

struct CipherCase {
  const char* situation;
  std::string key;
  std::string plaintext;
  std::string ciphertext;
};

// Plaintext for the one-character key "K" whose ciphertext is 0, 13, 26, 255:
// C1 = K^1^P1, C2 = K^2^P2, and from position 3 on C(e) = P(e-2)^e^P(e).
std::string PlaintextGivingControlBytes() {
  // XOR undoes itself, so X also solves for plaintext: P1 = 0x4B ^ 1 ^ 0 = 0x4A. The order
  // matters, as p[2] and p[3] take p[0] and p[1] as their stream bytes.
  std::string p(4, '\0');
  p[0] = X('K', 1, 0);
  p[1] = X('K', 2, 13);
  p[2] = X(U(p[0]), 3, 26);
  p[3] = X(U(p[1]), 4, 255);
  return p;
}

std::vector<CipherCase> WorkedCases() {
  std::string longText(255, '\0');
  for (int i = 0; i < 255; ++i) longText[i] = static_cast<char>('a' + i % 26);
  // A key of two characters: stream K1 K1 K2 P1 P2 ... P252.
  std::string longCipher(255, '\0');
  longCipher[0] = X('k', 1, U(longText[0]));
  longCipher[1] = X('k', 2, U(longText[1]));
  longCipher[2] = X('y', 3, U(longText[2]));
  // Positions count from 1 and indexes from 0: e = 4 takes longText[0] as its stream byte, e = 255
  // takes longText[251].
  for (int e = 4; e <= 255; ++e) longCipher[e - 1] = X(U(longText[e - 4]), e, U(longText[e - 1]));

  return {
      {"one character", "Q", "a", {X('Q', 1, 'a')}},
      {"two characters use the key's first twice", "QZ", "ab", {X('Q', 1, 'a'), X('Q', 2, 'b')}},
      {"one-character key reaches the plaintext at 3",
       "K",
       "abcd",
       {X('K', 1, 'a'), X('K', 2, 'b'), X('a', 3, 'c'), X('b', 4, 'd')}},
      {"text of L + 1 uses the whole key only",
       "XYZ",
       "abcd",
       {X('X', 1, 'a'), X('X', 2, 'b'), X('Y', 3, 'c'), X('Z', 4, 'd')}},
      {"text of L + 2 uses P1 last",
       "XYZ",
       "abcde",
       {X('X', 1, 'a'), X('X', 2, 'b'), X('Y', 3, 'c'), X('Z', 4, 'd'), X('a', 5, 'e')}},
      {"key longer than the text", "LONGKEY", "hi", {X('L', 1, 'h'), X('L', 2, 'i')}},
      {"empty key taken as the key 0", "", "ab", {X(0, 1, 'a'), X(0, 2, 'b')}},
      {"empty text under a key", "KEY", "", ""},
      {"empty text under an empty key", "", "", ""},
      {"ciphertext holding 0, 13, 26 and 255", "K", PlaintextGivingControlBytes(), std::string("\x00\x0d\x1a\xff", 4)},
      {"255 characters", "ky", longText, longCipher},
  };
}

TEST(RecordCipher, WorkedCasesEncipherAndDecipher) {
  for (const CipherCase& c : WorkedCases()) {
    SCOPED_TRACE(c.situation);
    // Both directions are held to bytes worked out apart from the cipher; a round trip alone would
    // pass if both shared the same mistake.
    EXPECT_EQ(EncipherRecord(c.key, c.plaintext), c.ciphertext);
    EXPECT_EQ(DecipherRecord(c.key, c.ciphertext), c.plaintext);
  }
}

TEST(RecordCipher, KeysAgreeingOnTheirFirstNMinusOneCharactersGiveTheSameCiphertext) {
  EXPECT_EQ(EncipherRecord("ABCD", "wxyz"), EncipherRecord("ABCZ", "wxyz"));
  EXPECT_EQ(EncipherRecord("ABCDEFG", "wxyz"), EncipherRecord("ABCQRST", "wxyz"));
  // A text of one character still takes the key's first, so n - 1 does not go below one here.
  EXPECT_EQ(EncipherRecord("A", "w"), EncipherRecord("AZZZ", "w"));
  // The (n - 1)th key character does take part.
  EXPECT_NE(EncipherRecord("ABCD", "wxyz"), EncipherRecord("ABZD", "wxyz"));
}

TEST(RecordCipher, TextsOverTheRecordLimitAreRefusedInBothDirections) {
  const std::string tooLong(256, 'a');
  EXPECT_THROW(EncipherRecord("key", tooLong), std::length_error);
  EXPECT_THROW(DecipherRecord("key", tooLong), std::length_error);
  // The limit concerns the text alone, so an empty key does not lift it.
  EXPECT_THROW(EncipherRecord("", tooLong), std::length_error);
  EXPECT_NO_THROW(EncipherRecord("key", std::string(255, 'a')));
}

std::string RandomText(std::mt19937& random, std::size_t maxLength) {
  std::uniform_int_distribution<std::size_t> length(0, maxLength);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string text(length(random), '\0');
  for (char& c : text) c = static_cast<char>(byte(random));
  return text;
}

TEST(RecordCipher, RandomKeysAndTextsRoundTrip) {
  std::mt19937 random(20261222);
  for (int trial = 0; trial < 5000; ++trial) {
    // Every fourth trial draws a key of 0 to 2 characters, about a third of them empty; the others
    // may exceed the longest text.
    const std::string key = RandomText(random, trial % 4 == 0 ? 2 : 300);  // empty keys come often
    const std::string text = RandomText(random, kMaxRecordLength);
    const std::string cipher = EncipherRecord(key, text);
    ASSERT_EQ(cipher.size(), text.size());
    ASSERT_EQ(DecipherRecord(key, cipher), text) << "trial " << trial << ", key length " << key.size();
  }
}

// A change of plaintext at position j reaches the ciphertext at j and at
// j + L + 1 only (L being the key's length, 1 for the empty key).
TEST(RecordCipher, APlaintextChangeReachesTwoPositionsOnly) {
  std::mt19937 random(7);
  for (int trial = 0; trial < 500; ++trial) {
    const std::string key = RandomText(random, 40);
    std::string text = RandomText(random, kMaxRecordLength);
    // An empty text has no position to change, and size() - 1 would wrap around.
    if (text.empty()) continue;
    const std::size_t keyLength = key.empty() ? 1 : key.size();
    const std::size_t j = std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(random);
    const std::string before = EncipherRecord(key, text);
    // XOR with a nonzero value changes the byte whatever it was.
    text[j] = static_cast<char>(text[j] ^ 0x21);
    const std::string after = EncipherRecord(key, text);
    for (std::size_t i = 0; i < text.size(); ++i) {
      // With a key of 3, changing index 0 also alters index 4, where that byte serves as stream.
      // Near the end the second position falls outside the text and only j changes.
      const bool reached = i == j || i == j + keyLength + 1;
      ASSERT_EQ(before[i] != after[i], reached) << "trial " << trial << " changed " << j << " looked at " << i;
    }
  }
}

}  // namespace
}  // namespace mrak
