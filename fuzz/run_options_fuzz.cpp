// Any words as m-rak's arguments (split at NUL bytes, which no argument can
// hold): the options read as m-rak(1) states them, restated below apart from
// the reader.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/formats.h"
#include "fuzz/fuzz_support.h"
#include "run/options.h"

namespace {

using mrak::fuzz::Require;

// Options come before the configuration file name: from the first argument
// that is not an option (one that does not begin with '-', or is "-" alone)
// on, everything is the command line, passed on unchanged; "--" ends the
// options and is no part of it. Each option is --screens, --check, --undo,
// --force, -h or --help, -V or --version; any other is a usage error. Help,
// the version and a usage error each end the reading where they stand.
// --force without --undo is a usage error. Unless "--" ended the options,
// one of these after the configuration file name is a usage error too.
mrak::RunOptions Expected(const std::vector<std::string>& words) {
  mrak::RunOptions options;
  std::size_t i = 0;
  for (; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word.size() < 2 || word[0] != '-') break;
    if (word == "--") {
      ++i;
      break;
    }
    if (word == "--screens") {
      options.screens = true;
    } else if (word == "--check") {
      options.check = true;
    } else if (word == "--undo") {
      options.undo = true;
    } else if (word == "--force") {
      options.force = true;
    } else if (word == "-h" || word == "--help") {
      options.help = true;
      return options;
    } else if (word == "-V" || word == "--version") {
      options.version = true;
      return options;
    } else {
      options.usageError = "unknown option " + mrak::fuzz::ShownAsGlyphs(word) + " (m-rak --help tells the options)";
      return options;
    }
  }
  if (options.force && !options.undo) {
    options.usageError = "--force goes with --undo only (m-rak --help tells the options)";
    return options;
  }
  const bool ended = i > 0 && words[i - 1] == "--";
  options.commandLine.assign(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
  if (ended) return options;
  // An option of m-rak's own after the configuration file name is refused,
  // with the options moved before the name in the order they came.
  std::vector<std::string> moved(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(i));
  std::vector<std::string> rest;
  for (std::size_t k = 0; k < options.commandLine.size(); ++k) {
    const std::string& word = options.commandLine[k];
    const bool own = word == "--screens" || word == "--check" || word == "--undo" || word == "--force" ||
                     word == "-h" || word == "--help" || word == "-V" || word == "--version";
    (k > 0 && own ? moved : rest).push_back(word);
  }
  if (moved.size() == i) return options;
  std::string meant = "m-rak";
  for (const std::string& word : moved) meant += " " + word;
  for (const std::string& word : rest) meant += " " + word;
  mrak::RunOptions refused;
  refused.usageError = "options go before the configuration file name: " + meant;
  return refused;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> words = mrak::fuzz::Words(mrak::fuzz::Input(data, size).Rest());
  const mrak::RunOptions got = mrak::ParseRunOptions(words);
  const mrak::RunOptions expected = Expected(words);
  Require(got.screens == expected.screens && got.check == expected.check, "--screens or --check read wrongly");
  Require(got.undo == expected.undo && got.force == expected.force, "--undo or --force read wrongly");
  Require(got.help == expected.help && got.version == expected.version, "help or the version read wrongly");
  Require(got.usageError == expected.usageError, [&] { return "the usage error differs: " + got.usageError; });
  Require(got.commandLine == expected.commandLine, "the command line differs");
  return 0;
}
