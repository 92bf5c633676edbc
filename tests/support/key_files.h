// Key files for the tests, made and read with the system's own cipher and
// key-file reader (keyfiles/).
#pragma once

#include <string>
#include <vector>

namespace mrak::testing {

// A key file's bytes: the plaintexts enciphered in one chain from siteKey,
// each followed by its terminator. A record whose ciphertext the framing
// cannot carry fails the calling test (MakeStorable first).
std::string KeyFileBytes(const std::vector<std::string>& plaintexts, const std::string& siteKey);

// Changes the plaintexts so that their chain from siteKey can be stored, as
// the maker of a question database must: a record whose ciphertext the framing
// cannot carry has the letter at the spoiling byte changed ('x' <-> 'y') until
// it can; the records after it are then enciphered under the changed one.
void MakeStorable(std::vector<std::string>& plaintexts, const std::string& siteKey);

// A key file of the file directory read from its first record under siteKey
// (ReadKeyFile), every record checked to re-encipher to what is stored.
struct KeyFileReading {
  std::vector<std::string> plaintexts;  // up to the first problem
  std::string problem;                  // empty when every record is whole and re-enciphers
};
KeyFileReading ReadKeyFileBack(const std::string& name, const std::string& siteKey);

}  // namespace mrak::testing
