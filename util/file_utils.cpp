// FileExists and CopyFile work on files by name, straight through the
// operating system; every failure, a device failure included, is a result code
// in the numbering the game's files have always used.
#include "util/file_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "platform/game_directory.h"
#include "platform/system_calls.h"
#include "platform/report.h"
#include "platform/values.h"
#include "util/file_names.h"

namespace mrak {

namespace {

constexpr size_t kNameLimit = 79;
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

void CloseQuietly(int fd) { sys::Close(fd); }

// Something at the name that is not a file the run can read (a FIFO, a
// device, a directory, a link that leads nowhere) is taken as missing, and the
// sysop hears of it.
void ReportIfNotAFile(const std::string& name) {
  const FileEntry entry = FileEntryKind(name);
  if (entry.kind == EntryKind::Other) ReportProblem(name + " is not a regular file (" + entry.what + "); taken as missing");
}

// Writes all of count bytes; false on a failure or when the disk is full.
bool WriteAll(int fd, const char* data, size_t count) {
  while (count > 0) {
    ssize_t n = sys::Write(fd, data, count);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = ENOSPC;
    if (n <= 0) return false;
    data += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

// Copies the file at sourcePath to the file named targetName block by block,
// gives the target the source's modification time and flushes it to disk
// before it is closed.
CopyOutcome CopyPath(const std::string& sourcePath, const std::string& targetName) {
  const std::string targetPath = ResolveFileName(targetName);
  static char block[kCopyBlockSize];
  const auto failed = [](int code, int error) { return CopyOutcome{code, error, false}; };

  int source = sys::Open(sourcePath, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (source < 0) return CopyOutcome{CodeFor(errno), errno, errno == ENOENT};
  struct stat sourceStatus;
  if (sys::Status(source, &sourceStatus) != 0) {
    const int error = errno;
    CloseQuietly(source);
    return failed(kFileNotFound, error);
  }
  if (S_ISDIR(sourceStatus.st_mode)) {
    CloseQuietly(source);
    return failed(kAccessDenied, EISDIR);
  }
  // A FIFO or a device is no file to copy (it may never end): it counts as missing.
  if (!S_ISREG(sourceStatus.st_mode)) {
    CloseQuietly(source);
    return CopyOutcome{kFileNotFound, ENOENT, true};
  }
  // Creating a file over itself would empty the source.
  struct stat targetStatus;
  if (sys::PathStatus(targetPath, &targetStatus) == 0 && targetStatus.st_dev == sourceStatus.st_dev &&
      targetStatus.st_ino == sourceStatus.st_ino) {
    CloseQuietly(source);
    return failed(kFileNotFound, EEXIST);
  }

  int target = CreateAfresh(targetName);
  if (target < 0) {
    const int error = errno;
    CloseQuietly(source);
    return failed(kFileNotFound, error);
  }
  // Where the changes are kept in memory over the disk (a look at a night),
  // the copy is a reference to the source and holds none of its bytes.
  const bool shared = sys::ShareContent(source, target) == 0;
  while (!shared) {
    ssize_t n;
    do {
      n = sys::Read(source, block, kCopyBlockSize);
    } while (n < 0 && errno == EINTR);
    if (n < 0 || (n > 0 && !WriteAll(target, block, static_cast<size_t>(n)))) {
      const int error = errno;
      CloseQuietly(target);
      CloseQuietly(source);
      return failed(kFileNotFound, error);
    }
    if (static_cast<size_t>(n) < kCopyBlockSize) break;
  }

  // The closing steps: a device failure in any of them decides the result.
  int deviceError = 0;
  auto note = [&deviceError](int result) {
    if (result != 0 && deviceError == 0 && IsDeviceError(errno)) deviceError = errno;
  };
  note(sys::Close(source));
  note(sys::SetModificationTime(target, sourceStatus.st_mtim));
  if (sys::Sync(target) != 0) {
    const int error = errno;
    CloseQuietly(target);
    if (deviceError != 0) return failed(CodeFor(deviceError), deviceError);
    return failed(IsDeviceError(error) ? CodeFor(error) : kFileNotFound, error);
  }
  if (sys::Close(target) != 0) {
    const int error = errno;
    if (deviceError != 0) return failed(CodeFor(deviceError), deviceError);
    return failed(CodeFor(error), error);
  }
  if (deviceError != 0) return failed(CodeFor(deviceError), deviceError);
  return CopyOutcome{kOk, 0, false};
}

}  // namespace

int FileExists(const std::string& name) {
  const std::string cut = CutName(name);
  if (cut.empty()) return 0;
  int fd = sys::Open(ResolveFileName(cut), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) ReportIfNotAFile(cut);
    return 0;
  }
  struct stat status;
  const bool opened = sys::Status(fd, &status) == 0;
  CloseQuietly(fd);
  if (!opened) return 0;
  if (!S_ISREG(status.st_mode)) {
    ReportIfNotAFile(cut);
    return 0;
  }
  return -1;
}

CopyOutcome CopyFile(const std::string& source, const std::string& target) {
  const std::string sourceName = CutName(source);
  const std::string targetName = CutName(target);
  if (sourceName.empty() || targetName.empty()) return CopyOutcome{kFileNotFound, EINVAL, sourceName.empty()};
  return CopyPath(ResolveFileName(sourceName), targetName);
}

bool DeleteIfPresent(const std::string& name) {
  if (FileExists(name) == 0) return false;
  DeleteFile(name);
  return true;
}

std::string TemporaryNameFor(const std::string& name) {
  const size_t slash = name.rfind('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  return name.substr(0, base) + ToUpperAscii(name.substr(base)) + kTemporarySuffix;
}

bool IsWorkingFileName(const std::string& name) {
  const std::string upper = ToUpperAscii(name);
  for (const std::string& suffix : {kTemporarySuffix, kRecycleNoteSuffix}) {
    if (upper.size() >= suffix.size() && upper.compare(upper.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return true;
    }
  }
  // GAME<n>.US1 and GAME<n>.USS: no longer than "GAME10.USS".
  static const std::size_t longest = GameFileName(kDatabaseCount, kRankingListExtension).size();
  if (upper.size() > longest || upper.rfind("GAME", 0) != 0) return false;
  for (int n = 1; n <= kDatabaseCount; ++n) {
    if (upper == GameFileName(n, kCountdownCopyExtension) || upper == GameFileName(n, kRankingListExtension)) return true;
  }
  return false;
}

void RemoveLeftoverWorkingFiles(const std::vector<std::string>& kept) {
  // One that cannot be deleted does no harm: the next working file of that
  // name is created afresh in its place.
  for (const std::string& name : FileDirectoryEntries()) {
    if (!IsWorkingFileName(name)) continue;
    const std::string upper = ToUpperAscii(name);
    if (std::any_of(kept.begin(), kept.end(), [&](const std::string& k) { return ToUpperAscii(k) == upper; })) continue;
    try {
      DeleteFile(FileDirectory() + "/" + name);
    } catch (const FileFailure&) {
    }
  }
}

}  // namespace mrak
