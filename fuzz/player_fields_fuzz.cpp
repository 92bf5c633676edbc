// Any bytes as a player file, read as the night reads it: field by field,
// line by line and both mixed, record by record, and the round header; each
// reading held against the field and line forms as fuzz/formats.h states
// them.
//
// Input: a byte whose bits tell, read after read, a field or a line; the file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/formats.h"
#include "fuzz/fuzz_support.h"
#include "platform/channels.h"
#include "rounds/player_file.h"

namespace {

using mrak::fuzz::Require;

constexpr int kChannel = 1;
const std::string kPlayerFile = "GAME1.USR";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mrak::fuzz::Input input(data, size);
  const unsigned pattern = input.Byte();
  const std::string file(input.Rest());
  mrak::fuzz::FreshGameDirectory();
  mrak::fuzz::PutFile(kPlayerFile, file);

  // Fields and lines mixed, after a byte order mark.
  const bool marked = mrak::fuzz::StartsWith(file, mrak::fuzz::kByteOrderMark);
  mrak::fuzz::FieldReader model{file, marked ? 3u : 0u};
  mrak::OpenFile(kPlayerFile, mrak::FileMode::Input, kChannel);
  Require(mrak::SkipByteOrderMark(kChannel) == marked, "the byte order mark told wrongly");
  for (unsigned read = 0; !model.AtEnd(); ++read) {
    Require(!mrak::AtEnd(kChannel), [&] { return "the end comes early, at byte " + std::to_string(model.at); });
    const bool field = !((pattern >> (read % 8)) & 1);
    const std::string expected = field ? model.Next() : model.Line();
    const std::string got = field ? mrak::ReadField(kChannel) : mrak::ReadLine(kChannel);
    Require(got == expected,
            [&] { return std::string(field ? "field " : "line ") + std::to_string(read + 1) + " differs"; });
  }
  Require(mrak::AtEnd(kChannel), "bytes are left after the end");
  mrak::CloseFile(kChannel);

  // Records of seven fields, the last one cut short with empty fields.
  mrak::fuzz::FieldReader fields{file, marked ? 3u : 0u};
  mrak::OpenFile(kPlayerFile, mrak::FileMode::Input, kChannel);
  mrak::SkipByteOrderMark(kChannel);
  mrak::RoundHeader header;
  const bool hasHeader = mrak::ReadRoundHeader(kChannel, header);
  std::vector<std::string> record = header.fields;
  for (bool first = true; first || !mrak::AtEnd(kChannel); first = false) {
    if (!first) {
      const int got = mrak::ReadPlayerRecord(kChannel, record);
      Require(got >= 1 && got <= mrak::kFieldsPerRecord, "a record of no field");
    }
    int count = 0;
    for (int f = 0; f < mrak::kFieldsPerRecord; ++f) {
      const std::string expected = fields.AtEnd() ? "" : (++count, fields.Next());
      Require(record[f] == expected, [&] { return "record field " + std::to_string(f + 1) + " differs"; });
    }
    if (first) Require(hasHeader == (count == mrak::kFieldsPerRecord), "the round header told wrongly");
  }
  Require(fields.AtEnd(), "the records end before the file");
  mrak::CloseFile(kChannel);

  Require(mrak::ReadWholeFile(kPlayerFile, kChannel) == file, "the whole file reads back otherwise");
  return 0;
}
