// The record cipher of key files: an autokey stream whose key stream is the
// key's first character, then the key, then the plaintext.
#pragma once

#include <string>

namespace mrak {

constexpr std::size_t kMaxRecordLength = 255;

// Same length as the text. An empty text gives an empty result whatever the
// key. A non-empty text under an empty key is taken as enciphered under the
// one-character key "\0" (both directions agree, so a record after an empty
// record still reads back). A text over 255 characters throws std::length_error.
std::string EncipherRecord(const std::string& key, const std::string& plaintext);
std::string DecipherRecord(const std::string& key, const std::string& ciphertext);

}  // namespace mrak
