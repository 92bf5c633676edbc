// The record cipher of key files: an autokey stream whose key stream is the
// key's first character, then the key, then the plaintext.
#pragma once

#include <string>
#include <string_view>

namespace mrak {

constexpr std::size_t kMaxRecordLength = 255;

// Same length as the text. An empty text gives an empty result whatever the
// key. A non-empty text under an empty key is taken as enciphered under the
// one-character key "\0" (both directions agree, so a record after an empty
// record still reads back). A text over 255 characters throws std::length_error.
std::string EncipherRecord(const std::string& key, const std::string& plaintext);
std::string DecipherRecord(const std::string& key, const std::string& ciphertext);
// The same into `out` (which must not be either argument), so that a buffer
// used record after record is allocated once.
void EncipherRecordInto(std::string_view key, std::string_view plaintext, std::string& out);
void DecipherRecordInto(std::string_view key, std::string_view ciphertext, std::string& out);

}  // namespace mrak
