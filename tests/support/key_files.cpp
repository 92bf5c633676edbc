/*
 * Builds and reads chained key files: each record is enciphered under the ciphertext of the record
 * before it, the first under the site key. A change in one record therefore alters what is stored
 * for all that follow, so both the repair and the check go strictly from the first record on,
 * carrying the key along.
 */
#include "tests/support/key_files.h"

#include <gtest/gtest.h>

#include "keyfiles/cipher.h"
#include "keyfiles/key_file.h"

namespace mrak::testing {

std::string KeyFileBytes(const std::vector<std::string>& plaintexts, const std::string& siteKey) {
  const std::string terminator(2, static_cast<char>(kTerminatorByte));
  std::string bytes;
  std::string key = siteKey;
  for (const std::string& plaintext : plaintexts) {
    key = EncipherRecord(key, plaintext);
    // The failure is recorded but the loop goes on, so the caller still gets bytes, which the
    // reader may split in the wrong place.
    if (!CiphertextFitsFraming(key)) ADD_FAILURE() << "fixture record cannot be stored: " << plaintext;
    bytes += key + terminator;
  }
  return bytes;
}

void MakeStorable(std::vector<std::string>& plaintexts, const std::string& siteKey) {
  const char terminator = static_cast<char>(kTerminatorByte);
  std::string key = siteKey;
  for (std::string& plaintext : plaintexts) {
    std::string ciphertext = EncipherRecord(key, plaintext);
    while (!CiphertextFitsFraming(ciphertext)) {
      // The first of two 255 bytes in a row, or else the 255 at the end. A
      // byte of ciphertext depends on the plaintext up to it only, so the
      // change moves the spoiling byte on or removes it.
      std::size_t bad = 0;
      while (bad + 1 < ciphertext.size() && !(ciphertext[bad] == terminator && ciphertext[bad + 1] == terminator)) {
        ++bad;
      }
      // The byte must really change, or the loop would meet the same ciphertext again: 'x' turns
      // into 'y', anything else into 'x'.
      plaintext[bad] = plaintext[bad] == 'x' ? 'y' : 'x';
      ciphertext = EncipherRecord(key, plaintext);
    }
    key = ciphertext;
  }
}

KeyFileReading ReadKeyFileBack(const std::string& name, const std::string& siteKey) {
  constexpr int kChannel = 200;
  KeyFileReading reading;
  std::string key = siteKey;
  ReadKeyFile(name, kChannel, siteKey, [&](const KeyRecord& record) {
    // After a bad record the key for the next one is in doubt, so only the first problem is kept.
    if (!reading.problem.empty()) return;
    const std::string where = name + ": record " + std::to_string(reading.plaintexts.size() + 1);
    if (record.truncated) {
      reading.problem = where + " has no terminator";
    } else if (record.tooLong) {
      reading.problem = where + " is too long";
    } else if (EncipherRecord(key, record.plaintext) != record.ciphertext) {
      reading.problem = where + " does not re-encipher";
    } else {
      reading.plaintexts.push_back(record.plaintext);
      key = record.ciphertext;
    }
  });
  return reading;
}

}  // namespace mrak::testing
