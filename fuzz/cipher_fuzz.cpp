// Any bytes split into a key and a text: both directions of the record
// cipher, and their forms into a buffer, give what the cipher's formula
// (fuzz/formats.h) gives; a text over 255 characters is refused.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "fuzz/formats.h"
#include "fuzz/fuzz_support.h"
#include "keyfiles/cipher.h"

namespace {

using mrak::fuzz::Require;

bool Refused(const std::string& key, const std::string& text, bool encipher) {
  try {
    encipher ? mrak::EncipherRecord(key, text) : mrak::DecipherRecord(key, text);
  } catch (const std::length_error&) {
    return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mrak::fuzz::Input input(data, size);
  // The first byte tells the key's length; the rest after the key is the text.
  const std::size_t keyLength = input.Byte();
  const std::string rest(input.Rest());
  const std::string key = rest.substr(0, keyLength);
  const std::string text = rest.substr(key.size());

  if (text.size() > mrak::kMaxRecordLength) {
    Require(Refused(key, text, true) && Refused(key, text, false), "a text over 255 characters was not refused");
    return 0;
  }
  const std::string enciphered = mrak::EncipherRecord(key, text);
  const std::string deciphered = mrak::DecipherRecord(key, text);
  Require(enciphered == mrak::fuzz::Encipher(key, text), "enciphering differs from the formula");
  Require(deciphered == mrak::fuzz::Decipher(key, text), "deciphering differs from the formula");

  // The forms into a buffer used record after record, as a key file's reading uses them.
  static std::string buffer;
  mrak::EncipherRecordInto(key, text, buffer);
  Require(buffer == enciphered, "enciphering into a buffer differs");
  mrak::DecipherRecordInto(key, text, buffer);
  Require(buffer == deciphered, "deciphering into a buffer differs");
  return 0;
}
