// Any bytes as m-rak.ini: the settings read back as m-rak(5) states the file
// (restated below, apart from the reader), the refusals where it gives no
// usable site key, no message holding the key, and the warning of a file
// that other accounts can reach.
//
// Input: a flag byte (the file's spelling and mode, or no file), the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/settings.h"
#include "fuzz/formats.h"
#include "fuzz/fuzz_support.h"
#include "platform/failure.h"

namespace {

using mrak::fuzz::Require;

struct Expected {
  bool refused = false;
  std::string refusal;  // what the refusal names besides the file
  std::string siteKey;
  long long timeout = mrak::kDefaultHeraldTimeout;
  bool timeoutWarned = false;
  std::string timeoutValue;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string WithoutBlanks(const std::string& text) {
  std::size_t first = 0, last = text.size();
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The file's lines (a byte order mark first dropped), each name=value: the
// name in any letter case with blanks (spaces, tabs) around it, the value
// every byte after the first '='. Blank lines, lines starting with ';' or
// '#' and lines without '=' are passed over. The first SiteKey line counts,
// and an empty value there refuses the file; so does a file with none.
// HeraldTimeout: the first line counts; a whole number of seconds (up to
// 9223372036854775807, the largest 64-bit time, blanks around it), else a
// warning and the default.
Expected Read(std::string text) {
  Expected expected;
  if (mrak::fuzz::StartsWith(text, mrak::fuzz::kByteOrderMark)) text.erase(0, 3);
  bool haveKey = false, haveTimeout = false;
  for (const std::string& line : mrak::fuzz::TextLines(text)) {
    if (WithoutBlanks(line).empty() || line[0] == ';' || line[0] == '#') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = WithoutBlanks(line.substr(0, equals));
    const std::string value = line.substr(equals + 1);
    if (SameIgnoringCase(name, "SiteKey") && !haveKey) {
      if (value.empty()) {
        expected.refused = true;
        expected.refusal = "SiteKey has no value";
        return expected;
      }
      expected.siteKey = value;
      haveKey = true;
    } else if (SameIgnoringCase(name, "HeraldTimeout") && !haveTimeout) {
      haveTimeout = true;
      const std::string seconds = WithoutBlanks(value);
      const std::string longest = "9223372036854775807";
      std::string digits = seconds.substr(std::min(seconds.find_first_not_of('0'), seconds.size()));
      if (digits.empty() && !seconds.empty()) digits = "0";
      if (!seconds.empty() && seconds.find_first_not_of("0123456789") == std::string::npos &&
          (digits.size() < longest.size() || (digits.size() == longest.size() && digits <= longest))) {
        expected.timeout = std::stoll(digits);
      } else {
        expected.timeoutWarned = true;
        expected.timeoutValue = value;
      }
    }
  }
  if (!haveKey) {
    expected.refused = true;
    expected.refusal = "no SiteKey setting";
  }
  return expected;
}

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mrak::fuzz::Input input(data, size);
  const unsigned flags = input.Byte();
  const std::string text(input.Rest());
  const std::string name = flags & 1 ? "M-RAK.INI" : "m-rak.ini";
  const mode_t modes[4] = {0600, 0640, 0644, 0666};
  const mode_t mode = modes[(flags >> 1) & 3];
  const bool present = !(flags & 8);

  mrak::fuzz::FreshGameDirectory();
  if (present) mrak::fuzz::PutFile(name, text, mode);

  Expected missing;
  missing.refused = true;
  missing.refusal = "cannot read the settings file";
  const Expected expected = present ? Read(text) : missing;
  mrak::Settings settings;
  std::string refusal;
  try {
    settings = mrak::ReadSettings();
  } catch (const mrak::SettingsFailure& failure) {
    refusal = failure.what();
  }
  Require(!refusal.empty() == expected.refused, refusal.empty() ? "a file without a usable key was read" : refusal);
  // A key the messages must not hold: one that none of their own words
  // could hold (the HeraldTimeout line they quote aside).
  const std::string& key = expected.siteKey;
  const bool telling = key.size() >= 6 && key.find_first_of("\x01\x02\x7f") != std::string::npos;
  if (expected.refused) {
    Require(mrak::fuzz::StartsWith(refusal, "m-rak.ini: ") && Holds(refusal, expected.refusal),
            [&] { return "the refusal does not say why: " + refusal; });
    return 0;
  }
  Require(settings.siteKey == key, "the site key differs");
  Require(settings.heraldTimeoutSeconds == expected.timeout, "the bulletin program's timeout differs");
  const bool blankAtEnd = IsBlank(key.front()) || IsBlank(key.back());
  Require(settings.warnings.size() == (expected.timeoutWarned ? 1u : 0u) + (blankAtEnd ? 1u : 0u),
          "the warnings are not one for each setting that may not be meant");
  for (std::string warning : settings.warnings) {
    const std::string quoted = "HeraldTimeout=" + expected.timeoutValue;
    if (const std::size_t at = warning.find(quoted); expected.timeoutWarned && at != std::string::npos) {
      warning.erase(at, quoted.size());
    }
    Require(!telling || !Holds(warning, key), "a warning holds the site key");
  }
  const std::string warning = mrak::SettingsFileWarning();
  Require(warning.empty() == ((mode & 077) == 0),
          [&] { return "the warning of a file others can reach is wrong: " + warning; });
  Require(warning.empty() || Holds(warning, mode & 022 ? "can be written" : "can be read"),
          [&] { return "the warning says " + warning; });
  return 0;
}
