// The installation's settings file m-rak.ini.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace mrak {

inline const std::string kSettingsFileName = "m-rak.ini";

class SettingsFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// M-Herald is given this many seconds unless HeraldTimeout says otherwise.
constexpr int kDefaultHeraldTimeout = 1800;

// What m-rak.ini sets.
struct Settings {
  std::string siteKey;
  long long heraldTimeoutSeconds = kDefaultHeraldTimeout;  // 0: wait for M-Herald for ever
  std::vector<std::string> warnings;  // one line each: the settings as read may not be meant
};

// The settings in m-rak.ini at `path` (found without regard to case when it is
// a bare name in the file directory). Lines Name=Value, ended by CR LF, LF or
// CR; blank lines and lines starting with ';' or '#' ignored; names matched
// without regard to case; a value is every byte after the first '=' up to the
// line end; a byte order mark before the first line is no part of it. SiteKey
// is required; HeraldTimeout is a whole number of seconds up to the largest
// the system's time holds, blanks (spaces or tabs) around it as around a name
// (a larger one, or another value, is warned of for what it is and the
// default kept). A SiteKey that begins or ends with a blank is warned of. Throws
// SettingsFailure naming the file and the setting when the file, the key or its
// value is missing, or the file is not a regular file; a file that is there but
// cannot be read throws FileFailure. No message holds the key.
Settings ReadSettings(const std::string& path = kSettingsFileName);
// ReadSettings(path).siteKey.
std::string ReadSiteKey(const std::string& path = kSettingsFileName);

// A one-line warning when accounts other than the owner can read or write the
// settings file (it holds the site key), or "".
std::string SettingsFileWarning(const std::string& path = kSettingsFileName);

}  // namespace mrak
