#include "config/settings.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/files.h"
#include "platform/values.h"

namespace mrak {
namespace {

const std::string kSiteKeyName = "SiteKey";

bool IsBlankLine(const std::string& line) {
  return line.find_first_not_of(" \t") == std::string::npos;
}

}  // namespace

std::string ReadSiteKey(const std::string& path) {
  const std::string file = path.find('/') == std::string::npos ? ResolveFileName(path) : path;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw SettingsFailure(path + ": cannot read the settings file (" + std::strerror(errno) + "); it must set " +
                          kSiteKeyName + "=<the installation's key>");
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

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
