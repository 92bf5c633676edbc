// Any bytes as a key file: reading it forward always ends; on a file whose
// records are all whole, reading back from the end finds the same last
// record, every record re-enciphers to its stored form, and a record appended
// to it reads back in the same chain.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "keyfiles/cipher.h"
#include "keyfiles/key_file.h"
#include "platform/channels.h"

namespace {

using mrak::fuzz::Require;

constexpr int kChannel = 9;
const std::string kKeyFile = "QUES1.KEY";
const std::string kSiteKey = "night-key";

std::string dir;

struct Reading {
  std::vector<std::string> ciphertexts;
  bool whole = true;  // every record ended with its terminator
};

Reading ReadForward() {
  Reading reading;
  mrak::OpenFile(kKeyFile, mrak::FileMode::Binary, kChannel);
  long long position = mrak::FilePosition(kChannel);
  while (position != mrak::FileLength(kChannel)) {
    bool truncated = false;
    reading.ciphertexts.push_back(mrak::ReadKeyRecord(kChannel, &truncated));
    const long long next = mrak::FilePosition(kChannel);
    Require(next > position, "ReadKeyRecord does not advance");
    Require(next <= mrak::FileLength(kChannel), "ReadKeyRecord reads past the end");
    position = next;
    if (truncated) reading.whole = false;
  }
  mrak::CloseFile(kChannel);
  return reading;
}

std::string LastRecordFromTheEnd() {
  mrak::OpenFile(kKeyFile, mrak::FileMode::Binary, kChannel);
  const std::string last = mrak::ReadLastKeyRecord(kChannel);
  mrak::CloseFile(kChannel);
  return last;
}

bool AllWithinRecordLength(const std::vector<std::string>& texts) {
  for (const auto& text : texts) {
    if (text.size() > mrak::kMaxRecordLength) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  dir = mrak::fuzz::StartScratchDirectory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string path = dir + "/" + kKeyFile;
  mrak::fuzz::WriteWholeFile(path, input);

  const Reading reading = ReadForward();
  Require(mrak::fuzz::ReadWholeFile(path) == input, "reading changed the key file");
  if (input.empty() || !reading.whole) return 0;

  std::string framed;
  for (const auto& ciphertext : reading.ciphertexts) {
    Require(mrak::CiphertextFitsFraming(ciphertext), "a record read forward does not fit the framing");
    framed += ciphertext + "\xFF\xFF";
  }
  Require(framed == input, "the records read forward do not make up the file");
  Require(LastRecordFromTheEnd() == reading.ciphertexts.back(), "the readings from both ends disagree");

  if (!AllWithinRecordLength(reading.ciphertexts)) return 0;

  // The chain: each record deciphers under the one before and enciphers back.
  std::size_t index = 0;
  std::string key = kSiteKey;
  mrak::ReadKeyFile(kKeyFile, kChannel, kSiteKey, [&](const mrak::KeyRecord& record) {
    Require(index < reading.ciphertexts.size(), "the chain reading gives more records");
    const std::string& ciphertext = reading.ciphertexts[index++];
    Require(!record.truncated && !record.tooLong && record.ciphertext == ciphertext, "the chain reading differs");
    Require(mrak::EncipherRecord(key, record.plaintext) == ciphertext, "a record does not re-encipher");
    key = ciphertext;
  });
  Require(index == reading.ciphertexts.size(), "the chain reading gives fewer records");

  // One more record at the end, keyed by the last one; one the framing
  // cannot carry is refused and nothing is written.
  const std::string plaintext = "1-1Appended question?|T";
  const std::string chainKey = mrak::OpenKeyFileForAppend(kKeyFile, kChannel, kSiteKey);
  Require(chainKey == reading.ciphertexts.back(), "the append key is not the last record");
  const std::string expected = mrak::EncipherRecord(chainKey, plaintext);
  bool refused = false;
  try {
    Require(mrak::AppendKeyRecord(chainKey, plaintext, kChannel) == expected, "the channel form enciphers differently");
  } catch (const std::invalid_argument&) {
    refused = true;
  }
  mrak::CloseFile(kChannel);
  Require(refused == !mrak::CiphertextFitsFraming(expected), "a record was refused or written against the framing");
  if (refused) {
    Require(mrak::fuzz::ReadWholeFile(path) == input, "a refused record changed the file");
    return 0;
  }
  Require(mrak::fuzz::ReadWholeFile(path) == input + expected + "\xFF\xFF", "the append did not land at the end");
  const Reading after = ReadForward();
  Require(after.whole && after.ciphertexts.size() == reading.ciphertexts.size() + 1, "the appended record is lost");
  Require(mrak::DecipherRecord(chainKey, after.ciphertexts.back()) == plaintext, "the appended record is garbled");
  return 0;
}
