#include "config/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

#include "platform/cp437.h"
#include "platform/failure.h"
#include "platform/game_directory.h"
#include "platform/system_calls.h"
#include "platform/values.h"
#include "util/text.h"

namespace mrak {
namespace {

const std::string kSiteKeyName = "SiteKey";
const std::string kHeraldTimeoutName = "HeraldTimeout";
const std::string kByteOrderMark = "\xEF\xBB\xBF";

// Blanks in the settings file are spaces and tabs.
const char kBlanks[] = " \t";

// An empty line counts as blank too, which lets ReadSettings look at line[0] after this test.
bool IsBlankLine(const std::string& line) { return line.find_first_not_of(kBlanks) == std::string::npos; }

std::string WithoutBlanks(const std::string& text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// For a settings file the account may not read: whose it is, so that the
// sysop knows which account to run as.
std::string WhoMayRead(const std::string& file, int error) {
  struct stat status;
  if (error != EACCES || sys::PathStatus(file, &status) != 0) return "";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
  const std::string owner = AccountName(status.st_uid);
  const std::string whose = "; it belongs to " + owner + ", group " + GroupName(status.st_gid) + ", mode " + mode;
  // Root's run works as the game directory's owner, who cannot read root's file.
  if (status.st_uid == 0) return whose + ": give it to the account that owns the game directory";
  const bool named = owner.rfind("uid ", 0) != 0;
  return whose + ": run as " + (named ? owner + " (runuser -u " + owner + " -- ...)" : "that account") + " or as root";
}

// The settings file's bytes. It is opened without blocking and must be a
// regular file: a FIFO at its name would hold the run up for ever. A file
// that is there but cannot be read is a file failure, as any other.
std::string ReadSettingsFile(const std::string& path, const std::string& file) {
  const int fd = sys::Open(file, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error != ENOENT && error != ENOTDIR && error != ELOOP) {
      throw FileFailure(path, "cannot be read (" + std::string(std::strerror(error)) + ")" + WhoMayRead(file, error),
                        error);
    }
    throw SettingsFailure(path + ": cannot read the settings file (" + std::strerror(error) + "); it must set " +
                          kSiteKeyName + "=<the installation's key>");
  }
  struct stat status;
  if (sys::Status(fd, &status) != 0) {
    const int error = errno;
    sys::Close(fd);
    throw FileFailure(path, FailureReason(error), error);
  }
  if (!S_ISREG(status.st_mode)) {
    sys::Close(fd);
    const std::string problem = S_ISDIR(status.st_mode) ? std::strerror(EISDIR) : "not a regular file";
    throw SettingsFailure(path + ": " + problem + "; it must be the settings file");
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = sys::Read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      sys::Close(fd);
      throw FileFailure(path, FailureReason(error), error);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  sys::Close(fd);
  // An editor of another system may have put a byte order mark first.
  if (text.starts_with(kByteOrderMark)) text.erase(0, kByteOrderMark.size());
  return text;
}

// A bare name is resolved by ResolveFileName, one with a slash is used as it stands; messages keep
// the name as the caller gave it.
std::string SettingsPath(const std::string& path) {
  return path.find('/') == std::string::npos ? ResolveFileName(path) : path;
}

}  // namespace

std::string SettingsFileWarning(const std::string& path) {
  struct stat status;
  // Mode 0640 leaves 040 under the mask and warns, 0600 leaves nothing. A failed status gives no
  // warning either.
  if (sys::PathStatus(SettingsPath(path), &status) != 0 || (status.st_mode & 077) == 0) return "";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
  const char* reach = (status.st_mode & 022) != 0 ? "written" : "read";
  return path + " can be " + reach + " by other accounts (mode " + mode + "), and it holds the site key: chmod 600 " +
         path;
}

Settings ReadSettings(const std::string& path) {
  const std::string text = ReadSettingsFile(path, SettingsPath(path));
  Settings settings;
  bool haveKey = false;
  bool haveTimeout = false;
  std::size_t start = 0;
  while (start < text.size()) {
    // A line ends at CR LF, a lone LF or a lone CR, as in every text file of the game.
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    if (IsBlankLine(line) || line[0] == ';' || line[0] == '#') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = WithoutBlanks(line.substr(0, equals));
    const std::string value = line.substr(equals + 1);
    if (EqualsIgnoringCase(name, kSiteKeyName) && !haveKey) {
      if (value.empty()) throw SettingsFailure(path + ": " + kSiteKeyName + " has no value");
      settings.siteKey = value;
      haveKey = true;
    } else if (EqualsIgnoringCase(name, kHeraldTimeoutName) && !haveTimeout) {
      haveTimeout = true;
      const std::string seconds = WithoutBlanks(value);
      std::string why;
      if (seconds.empty() || seconds.find_first_not_of("0123456789") != std::string::npos) {
        why = "is not a whole number of seconds";
      } else {
        // Every whole number of seconds the system's time can hold.
        constexpr std::time_t kLongest = std::numeric_limits<std::time_t>::max();
        std::time_t whole = 0;
        for (const char digit : seconds) {
          const int d = digit - '0';
          if (whole > (kLongest - d) / 10) {
            why = "is too large; the longest is " + std::to_string(kLongest);
            break;
          }
          whole = whole * 10 + d;
        }
        if (why.empty()) settings.heraldTimeoutSeconds = whole;
      }
      if (!why.empty()) {
        settings.warnings.push_back(path + ": " + kHeraldTimeoutName + "=" + Shown(value) + " " + why +
                                    "; M-Herald is given " + std::to_string(kDefaultHeraldTimeout) +
                                    " seconds (0 waits for ever)");
      }
    }
  }
  if (!haveKey) {
    throw SettingsFailure(path + ": no " + kSiteKeyName + " setting (add a line " + kSiteKeyName +
                          "=<the installation's key>)");
  }
  const char first = settings.siteKey.front();
  const char last = settings.siteKey.back();
  if (first == ' ' || first == '\t' || last == ' ' || last == '\t') {
    settings.warnings.push_back(path + ": the value of " + kSiteKeyName +
                                " begins or ends with a blank, which is part of the key: a question database "
                                "enciphered without it does not read under it");
  }
  return settings;
}

// Throws as ReadSettings does, but drops its warnings.
std::string ReadSiteKey(const std::string& path) { return ReadSettings(path).siteKey; }

}  // namespace mrak
