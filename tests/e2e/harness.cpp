/*
 * Sets up a sample game directory for the end-to-end tests, captures directory contents for
 * before-and-after comparison, and converts key files to plaintexts and back. InstallSample copies
 * the game files, has the key program encipher the questions, then puts a recording script in
 * place of M-Herald. For key files, KeyFilePlaintexts splits the bytes into records and deciphers
 * each under the one before, while KeyFileOf builds the same chain in the other direction.
 */
#include "tests/e2e/harness.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

namespace mrak::e2e {

// A const at namespace scope is private to its source file unless declared extern first, so
// harness.h must stay included above. The build has to define both directory macros as string
// literals.
const std::string kProgram = MRAK_BINARY_DIR "/m-rak";
const std::string kKeysProgram = MRAK_BINARY_DIR "/m-rak-keys";
const std::string kSampleDir = MRAK_SOURCE_DIR "/sample";
const std::string kSampleSiteKey = "Sample-Site-Key-2026";

DirectoryState ReadDirectoryState(const std::string& directory) {
  DirectoryState state;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string path = entry.path().string();
    struct stat info {};
    // Looks at a symbolic link itself, not its target, so a link counts as not regular and its
    // bytes stay empty, as do a directory's.
    lstat(path.c_str(), &info);
    FileState file;
    file.regular = S_ISREG(info.st_mode);
    if (file.regular) file.bytes = ReadFileAt(path);
    // Nanoseconds reveal a rewrite with identical bytes: 2 s and 5 ns become 2000000005.
    file.mtimeNanoseconds = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    state[entry.path().filename().string()] = file;
  }
  return state;
}

std::vector<std::string> Names(const DirectoryState& state) {
  std::vector<std::string> names;
  for (const auto& [name, file] : state) names.push_back(name);
  return names;
}

std::vector<std::string> SampleQuestionBases() {
  std::vector<std::string> bases;
  for (const auto& entry : std::filesystem::directory_iterator(kSampleDir + "/questions")) {
    const std::string name = entry.path().filename().string();
    // The length test rejects a file called just ".TXT", whose base would be empty.
    if (name.size() > 4 && name.ends_with(".TXT")) bases.push_back(name.substr(0, name.size() - 4));
  }
  // Directory iteration has no fixed order. The sort is by text, so QUES10 would come before
  // QUES2.
  std::sort(bases.begin(), bases.end());
  return bases;
}

std::vector<std::string> TextLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // "a\r\n\nb" gives "a", "" and "b". A last line without LF is kept, and a final LF adds no empty
  // line.
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

namespace {

// A bulletin program that records how it was started, appended to the file
// HeraldRecordOf names; it prints one line on standard output.
const std::string kRecordingHerald =
    "#!/bin/sh\n"
    "record=\"$(dirname \"$0\")/../herald.txt\"\n"
    "{\n"
    "  echo call\n"
    "  echo \"pwd=$(pwd -P)\"\n"
    "  echo \"argc=$#\"\n"
    "  for argument in \"$@\"; do echo \"arg=$argument\"; done\n"
    "  for name in *; do echo \"file=$name\"; done\n"
    "} >> \"$record\"\n"
    "echo 'M-Herald ran'\n";

// A record after an empty one has an empty key; the program takes it as "\0".
std::string UsableKey(const std::string& key) { return key.empty() ? std::string(1, '\0') : key; }

// Each byte is XORed with its position e, counted from 1, and with a byte of the key followed by
// the plaintext. The first key byte serves positions 1 and 2: under "AB", "abc" is enciphered as
// hex 21 21 22. Only the low eight bits of e count.
std::string Decipher(const std::string& anyKey, const std::string& ciphertext) {
  const std::string key = UsableKey(anyKey);
  std::string plain;
  for (std::size_t e = 1; e <= ciphertext.size(); ++e) {
    // Rebuilt on every pass because the stream continues with plaintext just recovered; the byte
    // at e - 2 is always there by then.
    const std::string stream = key + plain;
    const unsigned char k = static_cast<unsigned char>(e == 1 ? key[0] : stream[e - 2]);
    plain += static_cast<char>(k ^ e ^ static_cast<unsigned char>(ciphertext[e - 1]));
  }
  return plain;
}

std::string Encipher(const std::string& anyKey, const std::string& plaintext) {
  const std::string key = UsableKey(anyKey);
  std::string cipher;
  // Here the plaintext is known beforehand, so one stream serves the whole loop.
  const std::string stream = key + plaintext;
  for (std::size_t e = 1; e <= plaintext.size(); ++e) {
    const unsigned char k = static_cast<unsigned char>(e == 1 ? key[0] : stream[e - 2]);
    cipher += static_cast<char>(k ^ e ^ static_cast<unsigned char>(plaintext[e - 1]));
  }
  return cipher;
}

// The stored ciphertexts of a key file.
std::vector<std::string> KeyFileCiphertexts(const std::string& bytes, bool* complete) {
  std::vector<std::string> records;
  std::string record;
  *complete = true;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // A single 255 is data, also as the last byte of the file; only two in a row end a record.
    if (static_cast<unsigned char>(bytes[i]) == 255 && i + 1 < bytes.size() &&
        static_cast<unsigned char>(bytes[i + 1]) == 255) {
      records.push_back(record);
      record.clear();
      ++i;
    } else {
      record += bytes[i];
    }
  }
  // Leftover bytes are reported but not returned as a record. An empty file counts as complete,
  // with no records.
  if (!record.empty()) *complete = false;
  return records;
}

}  // namespace

std::string HeraldRecordOf(const std::string& game) {
  // Expects no trailing slash: "/t/game" gives "/t/herald.txt", the place the script reaches
  // through its own directory. Being outside the game directory, the record does not alter that
  // directory's state.
  return std::filesystem::path(game).parent_path().string() + "/herald.txt";
}

std::string InstallSample(const std::string& directory) {
  namespace fs = std::filesystem;
  for (const auto& entry : fs::directory_iterator(kSampleDir + "/game")) {
    const fs::path target = fs::path(directory) / entry.path().filename();
    std::error_code error;
    fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing, error);
    if (error) return "copying " + entry.path().string() + ": " + error.message();
    fs::last_write_time(target, fs::last_write_time(entry.path()), error);
  }
  for (const std::string& base : SampleQuestionBases()) {
    // Runs inside the target directory, so the relative KEY name lands there, after the copied
    // settings file is in place.
    const ProcessResult encode =
        RunProgram({kKeysProgram, "encode", kSampleDir + "/questions/" + base + ".TXT", base + ".KEY"}, directory);
    if (encode.status != 0) {
      return "m-rak-keys encode " + base + ".TXT ended with status " + std::to_string(encode.status) + ": " +
             encode.err;
    }
  }
  // The settings file holds the site key: readable by its owner only, as the
  // README asks of a sysop.
  chmod((directory + "/m-rak.ini").c_str(), 0600);
  const std::string herald = directory + "/M-Herald";
  WriteFileAt(herald, kRecordingHerald);
  // The script can be started as a program only with its execute bits set.
  chmod(herald.c_str(), 0755);
  return "";
}

std::vector<std::string> KeyFilePlaintexts(const std::string& bytes, const std::string& siteKey, bool* complete) {
  std::vector<std::string> plaintexts;
  std::string key = siteKey;
  for (const std::string& ciphertext : KeyFileCiphertexts(bytes, complete)) {
    plaintexts.push_back(Decipher(key, ciphertext));
    // The next key is the stored ciphertext, not the plaintext: record two is deciphered under
    // record one as it stands in the file.
    key = ciphertext;
  }
  return plaintexts;
}

std::string KeyFileOf(const std::vector<std::string>& plaintexts, const std::string& siteKey) {
  std::string bytes;
  std::string key = siteKey;
  for (const std::string& plaintext : plaintexts) {
    // The result is both the record to write and the key for the next plaintext.
    key = Encipher(key, plaintext);
    bytes += key + "\xFF\xFF";
  }
  return bytes;
}

}  // namespace mrak::e2e
