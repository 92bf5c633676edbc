// Any bytes as a question key file, read as the night reads it: its records
// forward one by one, its last record from the end, its chain under the site
// key (all of it, or its first records), and a record appended to it after
// its truncated tail is completed. Each is held against the framing and the
// cipher as fuzz/formats.h states them.
//
// Input: a flag byte (how many records the chain reading takes, the file's
// spelling), the plaintext to append up to a line feed, the file's bytes.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "fuzz/formats.h"
#include "fuzz/fuzz_support.h"
#include "keyfiles/key_file.h"
#include "platform/channels.h"

namespace {

using mrak::fuzz::Require;

constexpr int kChannel = 9;
const std::string kKeyFile = "QUES1.KEY";
const std::string kSiteKey = "night-key";

std::string Show(std::size_t n) { return std::to_string(n); }

void CheckForwardReading(const mrak::fuzz::KeyFileModel& model) {
  mrak::OpenFile(kKeyFile, mrak::FileMode::Binary, kChannel);
  std::size_t index = 0;
  for (long long position = 0; position != mrak::FileLength(kChannel); ++index) {
    bool truncated = false;
    const std::string record = mrak::ReadKeyRecord(kChannel, &truncated);
    Require(index < model.records.size(), "more records than the framing gives");
    Require(record == model.records[index], [&] { return "record " + Show(index + 1) + " differs from the framing"; });
    Require(truncated == (model.truncated && index + 1 == model.records.size()),
            [&] { return "record " + Show(index + 1) + ": truncated told wrongly"; });
    const long long next = mrak::FilePosition(kChannel);
    Require(next > position && next <= mrak::FileLength(kChannel), "the reading does not move on within the file");
    position = next;
  }
  Require(index == model.records.size(), "fewer records than the framing gives");
  if (!model.records.empty()) {
    bool truncated = false;
    Require(mrak::ReadLastKeyRecord(kChannel, &truncated) == model.records.back(),
            "the last record read from the end differs");
    Require(truncated == model.truncated, "the reading from the end tells truncated wrongly");
  }
  mrak::CloseFile(kChannel);
}

void CheckChain(const mrak::fuzz::KeyFileModel& model, long long maxRecords) {
  const std::vector<std::string> plaintexts = mrak::fuzz::ChainPlaintexts(model.records, kSiteKey);
  std::size_t index = 0;
  mrak::ReadKeyFile(
      kKeyFile, kChannel, kSiteKey,
      [&](const mrak::KeyRecord& record) {
        Require(index < model.records.size(), "the chain gives more records than the file holds");
        const std::string& ciphertext = model.records[index];
        const bool tooLong = ciphertext.size() > 255;
        Require(record.ciphertext == mrak::fuzz::KeptOfRecord(ciphertext),
                [&] { return "chain record " + Show(index + 1) + ": ciphertext differs"; });
        Require(record.length == static_cast<long long>(ciphertext.size()) &&
                    record.position == model.positions[index],
                [&] { return "chain record " + Show(index + 1) + ": length or place told wrongly"; });
        Require(record.tooLong == tooLong,
                [&] { return "chain record " + Show(index + 1) + ": too long told wrongly"; });
        Require(record.truncated == (model.truncated && index + 1 == model.records.size()),
                [&] { return "chain record " + Show(index + 1) + ": truncated told wrongly"; });
        Require(record.plaintext == plaintexts[index],
                [&] { return "chain record " + Show(index + 1) + " deciphers wrongly"; });
        ++index;
      },
      maxRecords);
  const std::size_t expected =
      maxRecords < 0 ? model.records.size() : std::min<std::size_t>(model.records.size(), maxRecords);
  Require(index == expected, [&] { return "the chain gives " + Show(index) + " records, not " + Show(expected); });
}

// The append: the key is the last record as the chain keeps it (the site key
// for an empty file), a truncated tail gets its terminator completed (one 255 after
// half a terminator, else two), and the new record follows, or nothing when
// it cannot be carried.
void CheckAppend(const std::string& spelling, const std::string& file, const mrak::fuzz::KeyFileModel& model,
                 const std::string& plaintext) {
  const std::string key = mrak::OpenKeyFileForAppend(kKeyFile, kChannel, kSiteKey);
  Require(key == (model.records.empty() ? kSiteKey : mrak::fuzz::KeptOfRecord(model.records.back())),
          "the append's key is not the last record");
  std::string expected = file;
  if (model.truncated) expected += model.endsInHalfTerminator ? "\xFF" : "\xFF\xFF";
  const std::string ciphertext = mrak::fuzz::Encipher(key, plaintext.substr(0, 255));
  std::string refusal;
  try {
    const std::string written = mrak::AppendKeyRecord(key, plaintext, kChannel);
    Require(written == ciphertext, "the appended record is enciphered wrongly");
  } catch (const std::length_error&) {
    refusal = "length";
  } catch (const std::invalid_argument&) {
    refusal = "framing";
  }
  mrak::CloseFile(kChannel);
  Require((refusal == "length") == (plaintext.size() > 255), "a plaintext over 255 characters refused wrongly");
  if (refusal != "length") {
    Require((refusal == "framing") == !mrak::fuzz::FitsFraming(ciphertext), "a record refused against the framing");
  }
  if (refusal.empty()) expected += ciphertext + "\xFF\xFF";
  Require(mrak::fuzz::FileBytes(spelling) == expected,
          "the file after the append is not the old one, its completion and the new record");

  const mrak::fuzz::KeyFileModel after = mrak::fuzz::FrameKeyFile(expected);
  Require(!after.truncated, "the file still ends inside a record");
  const std::size_t old = model.records.size();
  Require(after.records.size() == old + (refusal.empty() ? 1 : 0), "the records before the append changed in number");
  for (std::size_t i = 0; i < old; ++i)
    Require(after.records[i] == model.records[i], "a record before the append changed");
  if (refusal.empty()) {
    Require(mrak::fuzz::Decipher(key, after.records.back()) == plaintext, "the appended record does not read back");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mrak::fuzz::Input input(data, size);
  const unsigned flags = input.Byte();
  const std::string plaintext(input.Piece('\n'));
  const std::string file(input.Rest());
  const long long maxRecords = (flags & 0x0F) == 0 ? -1 : (flags & 0x0F) - 1;

  mrak::fuzz::FreshGameDirectory();
  const std::string spelling = flags & 0x10 ? "ques1.key" : kKeyFile;
  mrak::fuzz::PutFile(spelling, file);

  const mrak::fuzz::KeyFileModel model = mrak::fuzz::FrameKeyFile(file);
  CheckForwardReading(model);
  CheckChain(model, maxRecords);
  Require(mrak::fuzz::Entries().size() == 1, "reading left another file behind");
  CheckAppend(spelling, file, model, plaintext);
  return 0;
}
