// FileExists and CopyFile work on files by name, straight through the
// operating system; every failure, a device failure included, is a result code
// in the numbering the game's files have always used.
#include "util/file_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/file_calls.h"
#include "platform/files.h"
#include "platform/values.h"

namespace mrak {

namespace {

constexpr size_t kNameLimit = 79;
constexpr size_t kBlockSize = 1024;
const std::string kTemporarySuffix = ".MRAK-TMP";

constexpr int kOk = 0;
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kNoHandleLeft = 4;
constexpr int kAccessDenied = 5;
constexpr int kWriteProtected = 19;
constexpr int kDriveNotReady = 21;
constexpr int kGeneralFailure = 31;

// The result code nearest to an operating-system error.
int CodeFor(int error) {
  switch (error) {
    case ENOENT: return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return kPathNotFound;
    case EMFILE:
    case ENFILE: return kNoHandleLeft;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
    case EBUSY: return kAccessDenied;
    case EROFS: return kWriteProtected;
    case ENOMEDIUM:
    case ENODEV:
    case ENXIO: return kDriveNotReady;
    default: return kGeneralFailure;
  }
}

// A failure of the drive itself rather than of the request. Once one has
// happened during a copy's closing steps, it is the copy's result.
bool IsDeviceError(int error) {
  return error == EIO || error == EROFS || error == ENOMEDIUM || error == ENODEV || error == ENXIO;
}

// The name as the utilities take it: up to the first NUL, at most 79 characters.
std::string CutName(const std::string& name) {
  std::string cut = name.substr(0, name.find('\0'));
  if (cut.size() > kNameLimit) cut.resize(kNameLimit);
  return cut;
}

void CloseQuietly(int fd) { GuardedClose(fd); }

// Writes all of count bytes; false on a failure or when the disk is full.
bool WriteAll(int fd, const char* data, size_t count) {
  while (count > 0) {
    ssize_t n = GuardedWrite(fd, data, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

// Copies the file at sourcePath to targetPath in 1024-byte blocks and gives the
// target the source's modification time; when sync is set the target is also
// flushed to disk before it is closed. Results as CopyFile's.
int CopyPath(const std::string& sourcePath, const std::string& targetPath, bool sync) {
  static char block[kBlockSize];

  int source = GuardedOpen(sourcePath, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (source < 0) return CodeFor(errno);
  struct stat sourceStatus;
  if (GuardedFstat(source, &sourceStatus) != 0) {
    CloseQuietly(source);
    return kFileNotFound;
  }
  if (S_ISDIR(sourceStatus.st_mode)) {
    CloseQuietly(source);
    return kAccessDenied;
  }
  // Creating a file over itself would empty the source.
  struct stat targetStatus;
  if (::stat(targetPath.c_str(), &targetStatus) == 0 && targetStatus.st_dev == sourceStatus.st_dev &&
      targetStatus.st_ino == sourceStatus.st_ino) {
    CloseQuietly(source);
    return kFileNotFound;
  }

  int target = GuardedOpen(targetPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
  if (target < 0) {
    CloseQuietly(source);
    return kFileNotFound;
  }
  for (;;) {
    ssize_t n;
    do {
      n = GuardedRead(source, block, kBlockSize);
    } while (n < 0 && errno == EINTR);
    if (n < 0 || (n > 0 && !WriteAll(target, block, static_cast<size_t>(n)))) {
      CloseQuietly(target);
      CloseQuietly(source);
      return kFileNotFound;
    }
    if (static_cast<size_t>(n) < kBlockSize) break;
  }

  // The closing steps: a device failure in any of them decides the result.
  int deviceCode = 0;
  auto note = [&deviceCode](int result) {
    if (result != 0 && deviceCode == 0 && IsDeviceError(errno)) deviceCode = CodeFor(errno);
  };
  note(GuardedClose(source));
  note(GuardedSetModificationTime(target, sourceStatus.st_mtim));
  if (sync && GuardedFsync(target) != 0) {
    int code = IsDeviceError(errno) ? CodeFor(errno) : kFileNotFound;
    CloseQuietly(target);
    return deviceCode != 0 ? deviceCode : code;
  }
  if (GuardedClose(target) != 0) {
    int code = CodeFor(errno);
    return deviceCode != 0 ? deviceCode : code;
  }
  return deviceCode != 0 ? deviceCode : kOk;
}

}  // namespace

int FileExists(const std::string& name) {
  const std::string cut = CutName(name);
  if (cut.empty()) return 0;
  int fd = GuardedOpen(ResolveFileName(cut), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  struct stat status;
  bool file = GuardedFstat(fd, &status) == 0 && !S_ISDIR(status.st_mode);
  CloseQuietly(fd);
  return file ? -1 : 0;
}

int CopyFile(const std::string& source, const std::string& target) {
  const std::string sourceName = CutName(source);
  const std::string targetName = CutName(target);
  if (sourceName.empty() || targetName.empty()) return kFileNotFound;
  return CopyPath(ResolveFileName(sourceName), ResolveFileName(targetName), false);
}

std::string TemporaryNameFor(const std::string& name) {
  const size_t slash = name.rfind('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  return name.substr(0, base) + ToUpperAscii(name.substr(base)) + kTemporarySuffix;
}

void RemoveTemporaryFiles() {
  std::vector<std::string> leftovers;
  if (DIR* dir = ::opendir(FileDirectory().c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() >= kTemporarySuffix.size() &&
          EqualsIgnoringCase(name.substr(name.size() - kTemporarySuffix.size()), kTemporarySuffix)) {
        leftovers.push_back(name);
      }
    }
    ::closedir(dir);
  }
  // One that cannot be deleted does no harm: the next replacement empties it.
  for (const std::string& name : leftovers) GuardedUnlink(FileDirectory() + "/" + name);
}

int ReplaceWithCopy(const std::string& source, const std::string& target) {
  const std::string sourceName = CutName(source);
  const std::string targetName = CutName(target);
  if (sourceName.empty() || targetName.empty()) return kFileNotFound;
  const std::string targetPath = ResolveFileName(targetName);
  const std::string temporaryPath = ResolveFileName(TemporaryNameFor(targetName));

  int code = CopyPath(ResolveFileName(sourceName), temporaryPath, true);
  if (code == kOk && GuardedRename(temporaryPath, targetPath) != 0) {
    code = IsDeviceError(errno) ? CodeFor(errno) : kFileNotFound;
  }
  if (code != kOk) GuardedUnlink(temporaryPath);
  return code;
}

}  // namespace mrak
