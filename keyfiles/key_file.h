// Key files: enciphered records, each followed by the terminator 255 255, with
// no header and no line ends. The first record is enciphered under the site key,
// every later one under the stored ciphertext of the record before it, so a
// key file reads only from its first record on.
//
//   file   := record*
//   record := ciphertext (0..255 bytes) 0xFF 0xFF
//
// A 255 inside a ciphertext is stored as it is; reading pairs 255 bytes from
// the left, so a ciphertext holding 255 255, or ending in 255, does not read
// back as written (CiphertextFitsFraming tells).
#pragma once

#include <functional>
#include <string>

namespace mrak {

constexpr unsigned char kTerminatorByte = 0xFF;

// False for a ciphertext holding two 255 bytes in a row or ending with 255.
bool CiphertextFitsFraming(const std::string& ciphertext);

// The ciphertext of the next record on the Binary channel, from its position;
// leaves the position just after the terminator. Call only while
// FilePosition differs from FileLength. A last record without its terminator
// is given as far as the file holds it, less a lone 255 at the very end (half
// a terminator, since no readable ciphertext ends in 255), and `truncated`
// (when given) is set; the position is then at the end of the file.
std::string ReadKeyRecord(int channel, bool* truncated = nullptr);

// The ciphertext of the last record of the non-empty key file on the Binary
// channel, found by scanning back from the end: the same record that reading
// from the start ends with, or its first `kept` bytes (which a damaged tail
// without a record's end can make as long as the file; a record after it
// uses no more of its key than 255 bytes). The position afterwards is of no use. A file that
// ends inside a record gives that record as ReadKeyRecord would, and sets
// `truncated` (when given).
std::string ReadLastKeyRecord(int channel, bool* truncated = nullptr, std::size_t kept = std::string::npos);

// Creates the file when missing, leaves it open on the channel for appending at
// its end, and gives the key for its next record: siteKey for an empty file,
// otherwise its last record's ciphertext. A file that ends inside a record gets
// that record's terminator completed first, so the next record starts a record
// of its own and the chain goes on from the record as it reads.
std::string OpenKeyFileForAppend(const std::string& fileName, int channel, const std::string& siteKey);

// One record of a key file as the chain gives it. A damaged file is reported
// here, record by record, rather than ending the reading.
struct KeyRecord {
  std::string ciphertext;  // as stored: the key of the record after it (of a record over 255
                           // bytes, its first 256: a record after it uses no more of its key)
  std::string plaintext;   // empty for a record over 255 bytes
  bool tooLong = false;    // over 255 bytes (a damaged file): it has no plaintext
  bool truncated = false;  // the file ended before the record's terminator
  long long length = 0;    // the bytes stored before its terminator
  long long position = 0;  // of its first byte in the file, from 1
};

// Reads the key file from its first record to its end on the channel (Binary;
// the caller has made sure the file exists), each record deciphered under the
// stored ciphertext of the record before it, the first under siteKey, and
// gives every record to `take` in order (the first `maxRecords` of them). A
// record over 255 bytes is given without plaintext and the chain goes on under
// its ciphertext; of such a run (a damaged copy whose tail holds no record's
// end can make it as long as the file) only the first 256 bytes are kept, so
// the reading's memory does not grow with the file. The channel is closed
// when the reading ends, also when `take` throws.
void ReadKeyFile(const std::string& fileName, int channel, const std::string& siteKey,
                 const std::function<void(const KeyRecord&)>& take, long long maxRecords = -1);

// Writes a ciphertext and its terminator at the channel's position. Throws
// std::invalid_argument, writing nothing, for a ciphertext the framing cannot carry.
void WriteKeyRecord(int channel, const std::string& ciphertext);

// Enciphers plaintext under key and appends the ciphertext and 255 255 at the
// channel's position. Gives the ciphertext (the key of the next record).
// Writes nothing and throws std::length_error for a plaintext over 255
// characters, std::invalid_argument for a ciphertext the framing cannot carry
// (test CiphertextFitsFraming(EncipherRecord(key, plaintext)) first).
std::string AppendKeyRecord(const std::string& key, const std::string& plaintext, int channel);

}  // namespace mrak
