// Running the built programs as a user does: as separate processes, in a copy
// of the sample installation in a temporary directory. Shared by the
// end-to-end test programs of this folder.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/console.h"

namespace mrak::e2e {

inline const std::string kProgram = MRAK_BINARY_DIR "/m-rak";
inline const std::string kKeysProgram = MRAK_BINARY_DIR "/m-rak-keys";
inline const std::string kSampleDir = MRAK_SOURCE_DIR "/sample";
// The sample m-rak.ini's key, under which the sample question files are enciphered.
inline const std::string kSampleSiteKey = "Sample-Site-Key-2026";

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string MakeTempDir(const std::string& tag) {
  std::string pattern = (std::filesystem::temp_directory_path() / ("m-rak-" + tag + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) return "";
  return std::filesystem::canonical(pattern).string();
}

inline void RemoveTree(const std::string& path) {
  std::error_code ignored;
  if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

// How a child ended: its exit status, or 128 + the signal that ended it.
inline int StatusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

// The environment of this process with the given "NAME=value" settings in place.
inline std::vector<std::string> EnvironmentWith(const std::vector<std::string>& settings) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    const std::string name = variable.substr(0, variable.find('=') + 1);
    const bool replaced = std::any_of(settings.begin(), settings.end(),
                                      [&](const std::string& setting) { return setting.starts_with(name); });
    if (!replaced) environment.push_back(variable);
  }
  environment.insert(environment.end(), settings.begin(), settings.end());
  return environment;
}

// Starts argv[0] with the given arguments in `directory`, standard input from
// /dev/null, standard output and error to the given files (or to the write end
// of a pipe when outFd is not -1), the environment changed by `settings`.
// Gives the child's pid, or -1.
inline pid_t StartProgram(const std::vector<std::string>& argv, const std::string& directory,
                          const std::string& outPath, const std::string& errPath, int outFd = -1,
                          const std::vector<std::string>& settings = {}) {
  std::vector<char*> args;
  for (const std::string& argument : argv) args.push_back(const_cast<char*>(argument.c_str()));
  args.push_back(nullptr);
  const std::vector<std::string> environment = EnvironmentWith(settings);
  std::vector<char*> envp;
  for (const std::string& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // Child: only async-signal-safe calls from here on.
  if (chdir(directory.c_str()) != 0) _exit(126);
  const int in = open("/dev/null", O_RDONLY);
  const int out = outFd != -1 ? outFd : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0 || err < 0) _exit(126);
  dup2(in, STDIN_FILENO);
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  execve(args[0], args.data(), envp.data());
  _exit(127);
}

struct ProcessResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program to its end with standard output a plain file, not a terminal.
inline ProcessResult RunProgram(const std::vector<std::string>& argv, const std::string& directory,
                                const std::vector<std::string>& settings = {}) {
  const std::string scratch = MakeTempDir("output");
  const std::string outPath = scratch + "/stdout";
  const std::string errPath = scratch + "/stderr";
  ProcessResult result;
  const pid_t pid = StartProgram(argv, directory, outPath, errPath, -1, settings);
  if (pid > 0) {
    int waitStatus = 0;
    while (waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    result.status = StatusOf(waitStatus);
  }
  result.out = ReadBytes(outPath);
  result.err = ReadBytes(errPath);
  RemoveTree(scratch);
  return result;
}

// The program's path on PATH, or "".
inline std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  const std::string directories = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= directories.size()) {
    std::size_t end = directories.find(':', start);
    if (end == std::string::npos) end = directories.size();
    const std::string candidate = directories.substr(start, end - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// What a directory holds: each entry's bytes and modification time.
struct FileState {
  bool regular = false;
  std::string bytes;
  long long mtimeNanoseconds = 0;
  bool operator==(const FileState&) const = default;
};
using DirectoryState = std::map<std::string, FileState>;

inline DirectoryState ReadDirectoryState(const std::string& directory) {
  DirectoryState state;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string path = entry.path().string();
    struct stat info {};
    lstat(path.c_str(), &info);
    FileState file;
    file.regular = S_ISREG(info.st_mode);
    if (file.regular) file.bytes = ReadBytes(path);
    file.mtimeNanoseconds = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    state[entry.path().filename().string()] = file;
  }
  return state;
}

inline std::vector<std::string> Names(const DirectoryState& state) {
  std::vector<std::string> names;
  for (const auto& [name, file] : state) names.push_back(name);
  return names;
}

// The sample's question texts, "QUES1" to "QUES4", in order.
inline std::vector<std::string> SampleQuestionBases() {
  std::vector<std::string> bases;
  for (const auto& entry : std::filesystem::directory_iterator(kSampleDir + "/questions")) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 4 && name.ends_with(".TXT")) bases.push_back(name.substr(0, name.size() - 4));
  }
  std::sort(bases.begin(), bases.end());
  return bases;
}

// The lines of a text file, without their line ends (LF or CR LF).
inline std::vector<std::string> TextLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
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

// A bulletin program that records how it was started: its working directory,
// its arguments one per line, and the game directory's entries at that moment,
// appended to herald.txt beside the game directory; it prints one line on
// standard output.
inline const std::string kRecordingHerald =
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

inline std::string HeraldRecordOf(const std::string& game) {
  return std::filesystem::path(game).parent_path().string() + "/herald.txt";
}

// Copies the sample installation into `directory` (which must exist) as the
// sample night script does: the game files as they are, with their times, and
// each sample/questions/QUES<n>.TXT enciphered into QUES<n>.KEY by m-rak-keys.
// M-Herald is replaced by the recording one. Gives a description of what went
// wrong, or "".
inline std::string InstallSample(const std::string& directory) {
  namespace fs = std::filesystem;
  for (const auto& entry : fs::directory_iterator(kSampleDir + "/game")) {
    const fs::path target = fs::path(directory) / entry.path().filename();
    std::error_code error;
    fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing, error);
    if (error) return "copying " + entry.path().string() + ": " + error.message();
    fs::last_write_time(target, fs::last_write_time(entry.path()), error);
  }
  for (const std::string& base : SampleQuestionBases()) {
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
  WriteBytes(herald, kRecordingHerald);
  chmod(herald.c_str(), 0755);
  return "";
}

// --- Snapshots: the screen as plain text when standard output is not a terminal.

// The code page 437 byte of every glyph the screen can show.
inline const std::map<std::string, unsigned char>& GlyphBytes() {
  static const std::map<std::string, unsigned char> glyphs = [] {
    std::map<std::string, unsigned char> map;
    for (int byte = 255; byte >= 0; --byte) map[Cp437ToUtf8(static_cast<unsigned char>(byte))] = byte;
    map[" "] = ' ';  // byte 0 shows as a blank too
    return map;
  }();
  return glyphs;
}

// A UTF-8 screen line back in code page 437 bytes; `ok` is cleared when a
// character is not a glyph of the screen.
inline std::string Utf8ToCp437(const std::string& line, bool* ok) {
  std::string bytes;
  std::size_t i = 0;
  while (i < line.size()) {
    const unsigned char lead = static_cast<unsigned char>(line[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const auto glyph = GlyphBytes().find(line.substr(i, length));
    if (glyph == GlyphBytes().end()) {
      *ok = false;
      bytes += '?';
    } else {
      bytes += static_cast<char>(glyph->second);
    }
    i += length;
  }
  return bytes;
}

// One snapshot: rows 1 to 25 as code page 437 bytes, trailing blanks removed.
struct Snapshot {
  std::vector<std::string> rows;
  // Columns from..to (1-based, inclusive) of a row, blanks past its end.
  std::string Slice(int row, int from, int to) const {
    std::string text = rows[row - 1];
    text.resize(std::max<std::size_t>(text.size(), to), ' ');
    return text.substr(from - 1, to - from + 1);
  }
};

// Splits standard output into its snapshots: each 25 lines and then a line
// holding only a form feed. Lines outside snapshots go to `other`; a malformed
// snapshot or a line that is not made of screen glyphs is described in `problem`.
inline std::vector<Snapshot> ParseSnapshots(const std::string& out, std::vector<std::string>* other,
                                            std::string* problem) {
  std::vector<Snapshot> snapshots;
  std::vector<std::string> pending;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) {
      *problem += "output does not end with a line end; ";
      end = out.size();
    }
    const std::string line = out.substr(start, end - start);
    start = end + 1;
    if (line != "\f") {
      pending.push_back(line);
      continue;
    }
    if (pending.size() < 25) {
      *problem += "a snapshot of " + std::to_string(pending.size()) + " lines; ";
      pending.clear();
      continue;
    }
    other->insert(other->end(), pending.begin(), pending.end() - 25);
    Snapshot snapshot;
    for (auto line = pending.end() - 25; line != pending.end(); ++line) {
      bool ok = true;
      snapshot.rows.push_back(Utf8ToCp437(*line, &ok));
      if (!ok) *problem += "snapshot " + std::to_string(snapshots.size() + 1) + " holds a non-screen character; ";
      if (!line->empty() && line->back() == ' ') *problem += "a snapshot line keeps trailing blanks; ";
    }
    snapshots.push_back(snapshot);
    pending.clear();
  }
  other->insert(other->end(), pending.begin(), pending.end());
  return snapshots;
}

// Bytes below 32 other than the line end and the form feed, as "offset:value".
inline std::string ControlBytesIn(const std::string& text) {
  std::string found;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if ((byte < 32 && byte != '\n' && byte != '\f') || byte == 127) {
      found += std::to_string(i) + ":" + std::to_string(byte) + " ";
    }
  }
  return found;
}

// --- Key files, read without the program's own code, from their layout:
// records of ciphertext each ended by 255 255, the first enciphered under the
// site key, every later one under the stored ciphertext before it.

// A record after an empty one has an empty key; the program takes it as "\0".
inline std::string UsableKey(const std::string& key) { return key.empty() ? std::string(1, '\0') : key; }

inline std::string Decipher(const std::string& anyKey, const std::string& ciphertext) {
  const std::string key = UsableKey(anyKey);
  std::string plain;
  for (std::size_t e = 1; e <= ciphertext.size(); ++e) {
    const std::string stream = key + plain;
    const unsigned char k = static_cast<unsigned char>(e == 1 ? key[0] : stream[e - 2]);
    plain += static_cast<char>(k ^ e ^ static_cast<unsigned char>(ciphertext[e - 1]));
  }
  return plain;
}

inline std::string Encipher(const std::string& anyKey, const std::string& plaintext) {
  const std::string key = UsableKey(anyKey);
  std::string cipher;
  const std::string stream = key + plaintext;
  for (std::size_t e = 1; e <= plaintext.size(); ++e) {
    const unsigned char k = static_cast<unsigned char>(e == 1 ? key[0] : stream[e - 2]);
    cipher += static_cast<char>(k ^ e ^ static_cast<unsigned char>(plaintext[e - 1]));
  }
  return cipher;
}

// The stored ciphertexts of a key file; `complete` is cleared when the file
// does not end with a record's terminator.
inline std::vector<std::string> KeyFileCiphertexts(const std::string& bytes, bool* complete) {
  std::vector<std::string> records;
  std::string record;
  *complete = true;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) == 255 && i + 1 < bytes.size() &&
        static_cast<unsigned char>(bytes[i + 1]) == 255) {
      records.push_back(record);
      record.clear();
      ++i;
    } else {
      record += bytes[i];
    }
  }
  if (!record.empty()) *complete = false;
  return records;
}

inline std::vector<std::string> KeyFilePlaintexts(const std::string& bytes, const std::string& siteKey,
                                                  bool* complete) {
  std::vector<std::string> plaintexts;
  std::string key = siteKey;
  for (const std::string& ciphertext : KeyFileCiphertexts(bytes, complete)) {
    plaintexts.push_back(Decipher(key, ciphertext));
    key = ciphertext;
  }
  return plaintexts;
}

// A key file holding the plaintexts in one chain from the site key.
inline std::string KeyFileOf(const std::vector<std::string>& plaintexts, const std::string& siteKey) {
  std::string bytes;
  std::string key = siteKey;
  for (const std::string& plaintext : plaintexts) {
    key = Encipher(key, plaintext);
    bytes += key + "\xFF\xFF";
  }
  return bytes;
}

}  // namespace mrak::e2e
