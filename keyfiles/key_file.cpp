#include "keyfiles/key_file.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "keyfiles/cipher.h"
#include "platform/channels.h"

namespace mrak {

namespace {

const std::string kTerminator(2, static_cast<char>(kTerminatorByte));

// Of a record longer than any that deciphers, this much is kept: a record
// after it uses no more of its key than its own length, at most 255.
constexpr std::size_t kKeptOfARecord = kMaxRecordLength + 1;

// The backward scan reads a few records' worth at a time.
constexpr long long kBackwardPiece = 1024;

bool IsTerminatorByte(char c) { return static_cast<unsigned char>(c) == kTerminatorByte; }

// The forward pairing of 255 bytes, in one place: takes bytes of `piece` into
// `record` until the first two 255 bytes in a row, which end the record, and
// gives the count of bytes of the piece used up to and including them, or 0
// when the piece ends first. `pending` carries a 255 taken last that may begin
// the terminator from one piece to the next.
std::size_t TakeRecordBytes(std::string_view piece, std::string& record, bool& pending) {
  const char* data = piece.data();
  const std::size_t size = piece.size();
  std::size_t from = 0;
  if (pending && size > 0) {
    pending = false;
    if (IsTerminatorByte(data[0])) return 1;
    record.push_back(static_cast<char>(kTerminatorByte));  // a 255 followed by other data is data
  }
  while (from < size) {
    const void* found = std::memchr(data + from, kTerminatorByte, size - from);
    if (found == nullptr) {
      record.append(data + from, size - from);
      return 0;
    }
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - data);
    record.append(data + from, at - from);
    if (at + 1 == size) {
      pending = true;
      return 0;
    }
    if (IsTerminatorByte(data[at + 1])) return at + 2;
    record.push_back(static_cast<char>(kTerminatorByte));
    from = at + 1;
  }
  return 0;
}

// Bytes of a Binary channel by position, read backwards in pieces.
struct BackwardReader {
  int channel;
  long long first = 0;  // position of window[0]
  std::string window;

  unsigned char At(long long position) {
    if (window.empty() || position < first || position >= first + static_cast<long long>(window.size())) {
      first = std::max(1LL, position - kBackwardPiece + 1);
      window = ReadBytes(channel, first, position - first + 1);
      if (position - first >= static_cast<long long>(window.size())) return 0;  // file shrank under us
    }
    return static_cast<unsigned char>(window[position - first]);
  }
};

// ReadKeyRecord into `record`, straight from the channel's buffer; gives the
// record's whole length, of which at most `kept` bytes are kept.
long long ReadKeyRecordInto(int channel, std::string& record, bool* truncated, std::size_t kept) {
  record.clear();
  bool pending = false;
  long long length = 0;
  for (;;) {
    const std::string_view piece = BufferedBytes(channel);
    if (piece.empty()) {
      // The file ends inside the record; a pending 255 is half its terminator.
      if (truncated) *truncated = true;
      return length;
    }
    const std::size_t before = record.size();
    const std::size_t taken = TakeRecordBytes(piece, record, pending);
    length += static_cast<long long>(record.size() - before);
    if (record.size() > kept) record.resize(kept);
    SkipBytes(channel, taken != 0 ? taken : piece.size());
    if (taken != 0) {
      if (truncated) *truncated = false;
      return length;
    }
  }
}

}  // namespace

bool CiphertextFitsFraming(const std::string& ciphertext) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(ciphertext.data());
  const std::size_t n = ciphertext.size();
  if (n > 0 && bytes[n - 1] == kTerminatorByte) return false;
  // One pass over a ciphertext of at most a few hundred bytes, pairs of
  // neighbours taken together, rather than a search started at every 255.
  unsigned char pairs = 0;
  for (std::size_t i = 1; i < n; ++i) pairs |= (bytes[i - 1] & bytes[i]) == kTerminatorByte ? 1 : 0;
  return pairs == 0;
}

std::string ReadKeyRecord(int channel, bool* truncated) {
  std::string record;
  ReadKeyRecordInto(channel, record, truncated, std::string::npos);
  return record;
}

std::string ReadLastKeyRecord(int channel, bool* truncated, std::size_t kept) {
  const long long length = FileLength(channel);
  BackwardReader bytes{channel, 0, {}};

  // The run of 255 bytes at the end pairs from its left like any other: an
  // even run of two or more ends in the last record's terminator; an odd run
  // ends in half a terminator and no run at all in data (a truncated file).
  long long trailing = 0;
  while (trailing < length && bytes.At(length - trailing) == kTerminatorByte) ++trailing;
  const bool complete = trailing >= 2 && trailing % 2 == 0;
  if (truncated) *truncated = !complete;

  // Read from its end, the record's first bytes come last; only the first
  // `kept` of them are kept.
  std::string reversed;
  for (long long p = length - (complete ? 2 : trailing == 0 ? 0 : 1); p >= 1; --p) {
    const unsigned char byte = bytes.At(p);
    if (byte != kTerminatorByte || p == 1 || bytes.At(p - 1) != kTerminatorByte) {
      reversed.push_back(static_cast<char>(byte));
      if (kept != std::string::npos && reversed.size() >= 2 * kept) reversed.erase(0, reversed.size() - kept);
      continue;
    }
    // Two 255 bytes in a row: the run they are part of holds the terminator of
    // the record before; an odd run leaves its last 255 to this record.
    long long run = 0;
    for (long long q = p; q >= 1 && bytes.At(q) == kTerminatorByte; --q) ++run;
    if (run % 2 == 1) reversed.push_back(static_cast<char>(kTerminatorByte));
    break;
  }
  std::string record(reversed.rbegin(), reversed.rend());
  if (record.size() > kept) record.resize(kept);
  return record;
}

std::string OpenKeyFileForAppend(const std::string& fileName, int channel, const std::string& siteKey) {
  CloseFile(channel);
  OpenFile(fileName, FileMode::Binary, channel);
  const long long length = FileLength(channel);
  std::string key = siteKey;
  std::string completion;
  if (length > 0) {
    bool truncated = false;
    key = ReadLastKeyRecord(channel, &truncated, kKeptOfARecord);
    if (truncated) {
      const bool endsIn255 = IsTerminatorByte(ReadBytes(channel, length, 1).at(0));
      completion.assign(endsIn255 ? 1 : 2, static_cast<char>(kTerminatorByte));
    }
  }
  CloseFile(channel);
  OpenFile(fileName, FileMode::Append, channel);
  SeekTo(channel, FileLength(channel) + 1);
  if (!completion.empty()) PrintToFile(channel, {{completion}}, false);
  return key;
}

void ReadKeyFile(const std::string& fileName, int channel, const std::string& siteKey,
                 const std::function<void(const KeyRecord&)>& take, long long maxRecords) {
  OpenFile(fileName, FileMode::Binary, channel);
  try {
    // The record's texts and the key are buffers used for every record.
    KeyRecord record;
    std::string key = siteKey;
    // Every read moves past at least one byte, so the loop ends at the file's
    // end, a truncated last record included.
    for (long long count = 0; count != maxRecords && FilePosition(channel) < FileLength(channel); ++count) {
      record.position = FilePosition(channel) + 1;
      record.length = ReadKeyRecordInto(channel, record.ciphertext, &record.truncated, kKeptOfARecord);
      record.tooLong = record.length > static_cast<long long>(kMaxRecordLength);
      if (record.tooLong) {
        record.plaintext.clear();
      } else {
        DecipherRecordInto(key, record.ciphertext, record.plaintext);
      }
      take(record);
      key.swap(record.ciphertext);
    }
  } catch (...) {
    CloseFileQuietly(channel);
    throw;
  }
  CloseFile(channel);
}

void WriteKeyRecord(int channel, const std::string& ciphertext) {
  if (!CiphertextFitsFraming(ciphertext)) {
    throw std::invalid_argument("the key file framing cannot carry this record's ciphertext (it holds 255 255 or ends in 255)");
  }
  WriteBytes(channel, ciphertext);
  WriteBytes(channel, kTerminator);
}

std::string AppendKeyRecord(const std::string& key, const std::string& plaintext, int channel) {
  std::string ciphertext = EncipherRecord(key, plaintext);
  WriteKeyRecord(channel, ciphertext);
  return ciphertext;
}

}  // namespace mrak
