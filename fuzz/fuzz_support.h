// What the fuzz programs share: a scratch game directory that the file
// services point at, and a check that stops the program loudly.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "platform/clock.h"
#include "platform/game_directory.h"
#include "platform/testing.h"

namespace mrak::fuzz {

// Stops the fuzz program with a message: libFuzzer keeps the input as a crash.
inline void Require(bool condition, const std::string& what) {
  if (condition) return;
  std::fprintf(stderr, "property broken: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

inline std::string& ScratchDirectory() {
  static std::string directory;
  return directory;
}

inline void RemoveScratchDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(ScratchDirectory(), ignored);
}

// A fresh directory under the system's temporary folder, made the file
// directory and removed when the program exits, with the fake clock running
// so that pauses take no time.
inline std::string StartScratchDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "m-rak-fuzz-XXXXXX").string();
  Require(mkdtemp(pattern.data()) != nullptr, "cannot make a scratch directory");
  ScratchDirectory() = pattern;
  std::atexit(RemoveScratchDirectory);
  SetFileDirectory(pattern);
  UseFakeClock(0);
  return pattern;
}

inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  Require(out.good(), "cannot write " + path);
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void RemoveIfPresent(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// The directory's entries, sorted.
inline std::vector<std::string> EntriesOf(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace mrak::fuzz
