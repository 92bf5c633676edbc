// Running the built programs as a user does, in a copy of the sample
// installation in a temporary directory. Shared by the end-to-end test
// programs of this folder, on top of tests/support (processes, snapshots).
//
// These tests check the programs from outside, so they read and write key
// files with a cipher and a reader of their own, written from the key files'
// layout below, and never with the system's keyfiles/ code: a fault there
// cannot hide itself by moving the oracle with it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/game_dir.h"
#include "tests/support/processes.h"
#include "tests/support/snapshots.h"

namespace mrak::e2e {

using namespace mrak::testing;

extern const std::string kProgram;
extern const std::string kKeysProgram;
extern const std::string kSampleDir;
// The sample m-rak.ini's key, under which the sample question files are enciphered.
extern const std::string kSampleSiteKey;

// What a directory holds: each entry's bytes and modification time.
struct FileState {
  bool regular = false;
  std::string bytes;
  long long mtimeNanoseconds = 0;
  bool operator==(const FileState&) const = default;
};
using DirectoryState = std::map<std::string, FileState>;

DirectoryState ReadDirectoryState(const std::string& directory);
std::vector<std::string> Names(const DirectoryState& state);

// The sample's question texts, "QUES1" to "QUES4", in order.
std::vector<std::string> SampleQuestionBases();

// The lines of a text file, without their line ends (LF or CR LF).
std::vector<std::string> TextLines(const std::string& bytes);

// The file in which the recording bulletin program of InstallSample notes
// every call: its working directory, its arguments one per line, and the game
// directory's entries at that moment. It lies beside the game directory.
std::string HeraldRecordOf(const std::string& game);

// Copies the sample installation into `directory` (which must exist) as the
// sample night script does: the game files as they are, with their times, and
// each sample/questions/QUES<n>.TXT enciphered into QUES<n>.KEY by m-rak-keys.
// M-Herald is replaced by a recording one that prints "M-Herald ran". Gives a
// description of what went wrong, or "".
std::string InstallSample(const std::string& directory);

// --- Key files, read and written without the program's own code, from their
// layout: records of ciphertext each ended by 255 255, the first enciphered
// under the site key, every later one under the stored ciphertext before it.

// The plaintexts of a key file; `complete` is cleared when the file does not
// end with a record's terminator.
std::vector<std::string> KeyFilePlaintexts(const std::string& bytes, const std::string& siteKey, bool* complete);
// A key file holding the plaintexts in one chain from the site key.
std::string KeyFileOf(const std::vector<std::string>& plaintexts, const std::string& siteKey);

}  // namespace mrak::e2e
