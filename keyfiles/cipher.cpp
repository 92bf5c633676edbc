#include "keyfiles/cipher.h"

#include <stdexcept>

namespace mrak {

namespace {

// The key of a record that follows an empty record is empty; it is read as the
// single character 0 so that such a record still enciphers and reads back.
const std::string kEmptyKeySubstitute(1, '\0');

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
std::string Transform(const std::string& givenKey, const std::string& in, bool deciphering) {
  CheckRecordLength(in.size());
  std::string out(in.size(), '\0');
  if (in.empty()) return out;
  const std::string& key = givenKey.empty() ? kEmptyKeySubstitute : givenKey;
  const std::string& plain = deciphering ? out : in;
  const std::size_t keyLength = key.size();
  const auto* inBytes = reinterpret_cast<const unsigned char*>(in.data());
  const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
  const auto* plainBytes = reinterpret_cast<const unsigned char*>(plain.data());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Position e = i + 1; for e >= 2 the stream character is (K + P)(e - 1),
    // that is index i - 1 of the key followed by the plaintext.
    unsigned char streamByte;
    if (i == 0) {
      streamByte = keyBytes[0];
    } else if (i - 1 < keyLength) {
      streamByte = keyBytes[i - 1];
    } else {
      streamByte = plainBytes[i - 1 - keyLength];
    }
    out[i] = static_cast<char>(streamByte ^ static_cast<unsigned char>(i + 1) ^ inBytes[i]);
  }
  return out;
}

}  // namespace

std::string EncipherRecord(const std::string& key, const std::string& plaintext) {
  return Transform(key, plaintext, false);
}

std::string DecipherRecord(const std::string& key, const std::string& ciphertext) {
  return Transform(key, ciphertext, true);
}

}  // namespace mrak
