// Any bytes split into a key and a text: deciphering undoes enciphering in
// both orders, lengths are kept, texts too long for a record are refused, an
// empty key acts as the key "\0", and only the key's first n - 1 characters
// take part for a text of n characters.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "fuzz/fuzz_support.h"
#include "keyfiles/cipher.h"

namespace {

using mrak::fuzz::Require;

bool RefusedAsTooLong(const std::string& key, const std::string& text, bool encipher) {
  try {
    encipher ? mrak::EncipherRecord(key, text) : mrak::DecipherRecord(key, text);
  } catch (const std::length_error&) {
    return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte tells the key's length; the rest after the key is the text.
  const std::size_t keyLength = std::min<std::size_t>(data[0], size - 1);
  const std::string key(reinterpret_cast<const char*>(data) + 1, keyLength);
  const std::string text(reinterpret_cast<const char*>(data) + 1 + keyLength, size - 1 - keyLength);

  if (text.size() > mrak::kMaxRecordLength) {
    Require(RefusedAsTooLong(key, text, true) && RefusedAsTooLong(key, text, false), "a long text was not refused");
    return 0;
  }

  const std::string ciphertext = mrak::EncipherRecord(key, text);
  const std::string deciphered = mrak::DecipherRecord(key, text);
  Require(ciphertext.size() == text.size() && deciphered.size() == text.size(), "the length changed");
  Require(mrak::DecipherRecord(key, ciphertext) == text, "deciphering does not undo enciphering");
  Require(mrak::EncipherRecord(key, deciphered) == text, "enciphering does not undo deciphering");

  if (text.empty()) {
    Require(ciphertext.empty(), "an empty text gave bytes");
    return 0;
  }
  if (key.empty()) {
    Require(ciphertext == mrak::EncipherRecord(std::string(1, '\0'), text), "an empty key is not the key \\0");
    return 0;
  }
  const std::string shortKey = key.substr(0, std::max<std::size_t>(1, text.size() - 1));
  Require(mrak::EncipherRecord(shortKey, text) == ciphertext, "key characters past n - 1 took part");
  Require(mrak::DecipherRecord(shortKey, text) == deciphered, "key characters past n - 1 took part");

  // A change at position j reaches the ciphertext at j and j + L + 1 only.
  std::string changed = text;
  const std::size_t j = data[0] % text.size();
  changed[j] = static_cast<char>(changed[j] ^ 0x01);
  const std::string changedCiphertext = mrak::EncipherRecord(key, changed);
  for (std::size_t e = 0; e < text.size(); ++e) {
    const bool mayDiffer = e == j || e == j + key.size() + 1;
    Require(mayDiffer || changedCiphertext[e] == ciphertext[e], "a change reached an unrelated position");
  }
  Require(changedCiphertext[j] != ciphertext[j], "a change did not reach its own position");
  return 0;
}
