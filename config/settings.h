// The installation's settings file m-rak.ini.
#pragma once

#include <stdexcept>
#include <string>

namespace mrak {

inline const std::string kSettingsFileName = "m-rak.ini";

class SettingsFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The value of SiteKey in m-rak.ini at `path` (found without regard to case
// when it is a bare name in the file directory). Lines Key=Value; blank lines
// and lines starting with ';' or '#' ignored; key names matched without regard
// to case; the value is every byte after the first '=' up to the line end.
// Throws SettingsFailure naming the file and the key when the file, the key or
// its value is missing. The message never holds the value.
// A settings file that is not a regular file (a directory, a FIFO) is a
// settings problem too.
std::string ReadSiteKey(const std::string& path = kSettingsFileName);

// A one-line warning when accounts other than the owner can read or write the
// settings file (it holds the site key), or "".
std::string SettingsFileWarning(const std::string& path = kSettingsFileName);

}  // namespace mrak
