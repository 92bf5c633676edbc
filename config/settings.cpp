#include "config/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/files.h"
#include "platform/values.h"

namespace mrak {
namespace {

const std::string kSiteKeyName = "SiteKey";

bool IsBlankLine(const std::string& line) {
  return line.find_first_not_of(" \t") == std::string::npos;
}

// The settings file's bytes. It is opened without blocking and must be a
// regular file: a FIFO at its name would hold the run up for ever.
std::string ReadSettingsFile(const std::string& path, const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    throw SettingsFailure(path + ": cannot read the settings file (" + std::strerror(errno) + "); it must set " +
                          kSiteKeyName + "=<the installation's key>");
  }
  struct stat status;
  std::string problem;
  if (::fstat(fd, &status) != 0) {
    problem = std::strerror(errno);
  } else if (S_ISDIR(status.st_mode)) {
    problem = std::strerror(EISDIR);
  } else if (!S_ISREG(status.st_mode)) {
    problem = "not a regular file";
  }
  std::string text;
  char buffer[4096];
  while (problem.empty()) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) problem = std::strerror(errno);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!problem.empty()) throw SettingsFailure(path + ": " + problem + "; it must be the settings file");
  return text;
}

std::string SettingsPath(const std::string& path) {
  return path.find('/') == std::string::npos ? ResolveFileName(path) : path;
}

}  // namespace

std::string SettingsFileWarning(const std::string& path) {
  struct stat status;
  if (::stat(SettingsPath(path).c_str(), &status) != 0 || (status.st_mode & 077) == 0) return "";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
  const char* reach = (status.st_mode & 022) != 0 ? "written" : "read";
  return path + " can be " + reach + " by other accounts (mode " + mode + "), and it holds the site key: chmod 600 " +
         path;
}

std::string ReadSiteKey(const std::string& path) {
  const std::string text = ReadSettingsFile(path, SettingsPath(path));

  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (IsBlankLine(line) || line[0] == ';' || line[0] == '#') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string name = line.substr(0, equals);
    name.erase(0, name.find_first_not_of(" \t"));
    name.erase(name.find_last_not_of(" \t") + 1);
    if (!EqualsIgnoringCase(name, kSiteKeyName)) continue;
    std::string value = line.substr(equals + 1);
    if (value.empty()) throw SettingsFailure(path + ": " + kSiteKeyName + " has no value");
    return value;
  }
  throw SettingsFailure(path + ": no " + kSiteKeyName + " setting (add a line " + kSiteKeyName +
                        "=<the installation's key>)");
}

}  // namespace mrak
