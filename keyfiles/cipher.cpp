#include "keyfiles/cipher.h"

#include <algorithm>
#include <stdexcept>

namespace mrak {

namespace {

// The key of a record that follows an empty record is empty; it is read as the
// single character 0 so that such a record still enciphers and reads back.
constexpr char kEmptyKeySubstitute[1] = {'\0'};

void CheckRecordLength(std::size_t length) {
  if (length > kMaxRecordLength) {
    throw std::length_error("key file record of " + std::to_string(length) + " characters is over the limit of " +
                            std::to_string(kMaxRecordLength));
  }
}

// One left-to-right pass of out(e) = k(e) xor e xor in(e). The key stream is
// the key's first character, then the key, then the plaintext; `plain` is the
// side that holds the plaintext (the input when enciphering, the output being
// built when deciphering), read only at positions already known.
void Transform(std::string_view givenKey, std::string_view in, std::string& out, bool deciphering) {
  CheckRecordLength(in.size());
  out.resize(in.size());
  if (in.empty()) return;
  const std::string_view key = givenKey.empty() ? std::string_view(kEmptyKeySubstitute, 1) : givenKey;
  const std::size_t n = in.size();
  const std::size_t keyLength = key.size();
  const auto* inBytes = reinterpret_cast<const unsigned char*>(in.data());
  const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
  auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
  const unsigned char* plainBytes = deciphering ? outBytes : inBytes;
  // Index i is position e = i + 1. Position 1 takes the key's first character;
  // position e >= 2 takes character e - 1 of the key followed by the
  // plaintext: the key up to position L + 1, then the plaintext. Positions
  // are at most 255, so each is counted in a byte of its own (which lets the
  // compiler work on many positions at once).
  outBytes[0] = static_cast<unsigned char>(keyBytes[0] ^ 1 ^ inBytes[0]);
  const std::size_t keyEnd = std::min(n, keyLength + 1);
  unsigned char position = 2;
  for (std::size_t i = 1; i < keyEnd; ++i, ++position) {
    outBytes[i] = static_cast<unsigned char>(keyBytes[i - 1] ^ position ^ inBytes[i]);
  }
  for (std::size_t i = keyEnd; i < n; ++i, ++position) {
    outBytes[i] = static_cast<unsigned char>(plainBytes[i - 1 - keyLength] ^ position ^ inBytes[i]);
  }
}

}  // namespace

std::string EncipherRecord(const std::string& key, const std::string& plaintext) {
  std::string out;
  Transform(key, plaintext, out, false);
  return out;
}

std::string DecipherRecord(const std::string& key, const std::string& ciphertext) {
  std::string out;
  Transform(key, ciphertext, out, true);
  return out;
}

void EncipherRecordInto(std::string_view key, std::string_view plaintext, std::string& out) {
  Transform(key, plaintext, out, false);
}

void DecipherRecordInto(std::string_view key, std::string_view ciphertext, std::string& out) {
  Transform(key, ciphertext, out, true);
}

}  // namespace mrak
