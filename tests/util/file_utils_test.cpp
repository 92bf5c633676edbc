#include "util/file_utils.h"
#include "util/working_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/failure.h"
#include "platform/game_directory.h"
#include "platform/system_calls.h"
#include "platform/testing.h"
#include "tests/support/game_dir.h"
#include "tests/support/processes.h"

namespace mrak {
namespace {

using testing::Account;
using testing::GameDirTest;
using testing::RunUnprivileged;
using testing::UnprivilegedAccount;

// The process's open descriptors, to show that every path closes what it opened.
int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
  }
  return count;
}

std::string Bytes(size_t count, unsigned seed) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 131 + seed + i / 1024) & 0xff);
  return bytes;
}

class FileUtilsTest : public GameDirTest {
 protected:
  // A file with a modification time that has nanoseconds in it.
  void WriteStampedFile(const std::string& name, const std::string& bytes) {
    WriteFile(name, bytes);
    struct timespec times[2] = {{1700000000, 111}, stamp};
    ASSERT_EQ(::utimensat(AT_FDCWD, PathOf(name).c_str(), times, 0), 0);
  }

  struct timespec ModificationTime(const std::string& name) const {
    struct stat status;
    EXPECT_EQ(::stat(PathOf(name).c_str(), &status), 0) << name;
    return status.st_mtim;
  }

  bool BearsStamp(const std::string& name) const {
    struct timespec t = ModificationTime(name);
    return t.tv_sec == stamp.tv_sec && t.tv_nsec == stamp.tv_nsec;
  }

  // The game directory's entries and those of its subfolders ("locked/x"), sorted.
  std::vector<std::string> AllEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir())) {
      names.push_back(std::filesystem::relative(entry.path(), dir()).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  const struct timespec stamp = {1766368800, 123456789};
};

// ---- FileExists ------------------------------------------------------------------

TEST_F(FileUtilsTest, FileExistsOnlyForFilesThatOpen) {
  WriteFile("GAME3.USR", "x");
  WriteFile("Database.Cfg", "");
  ::mkdir(PathOf("QUES3.KEY").c_str(), 0755);
  const int descriptors = OpenDescriptors();

  EXPECT_EQ(FileExists("GAME3.USR"), -1);
  EXPECT_EQ(FileExists("game3.usr"), -1);
  EXPECT_EQ(FileExists("DATABASE.CFG"), -1);  // empty, but there
  EXPECT_EQ(FileExists(std::string("GAME3.USR\0.BAK", 14)), -1);  // a NUL ends the name
  EXPECT_EQ(FileExists("GAME4.USR"), 0);
  EXPECT_EQ(FileExists("QUES3.KEY"), 0);  // a directory
  EXPECT_EQ(OpenDescriptors(), descriptors);

  const long long before = FileOperationCount();
  EXPECT_EQ(FileExists(""), 0);
  EXPECT_EQ(FileExists(std::string("\0GAME3.USR", 10)), 0);
  EXPECT_EQ(FileOperationCount(), before);  // nothing asked of the system
}

TEST_F(FileUtilsTest, FileExistsTestsTheFirst79Characters) {
  const std::string name(100, 'q');
  WriteFile(std::string(79, 'q'), "x");
  EXPECT_EQ(FileExists(name), -1);
  ::unlink(PathOf(std::string(79, 'q')).c_str());
  WriteFile(name, "x");
  EXPECT_EQ(FileExists(name), 0);
}

TEST_F(FileUtilsTest, FileExistsIsZeroWhenTheOpenFails) {
  WriteFile("GAME3.USR", "x");
  InjectFileFault(FileOperationCount() + 1, ENOMEDIUM);
  EXPECT_EQ(FileExists("GAME3.USR"), 0);
  EXPECT_EQ(FileExists("GAME3.USR"), -1);
}

// ---- CopyFile ----------------------------------------------------------------------

constexpr size_t kBlock = kCopyBlockSize;
// The file of the fault tables: two whole blocks and a short third.
constexpr size_t kThreeBlocks = 2 * kBlock + 952;

TEST_F(FileUtilsTest, CopyIsWholeAndBearsTheSourcesTime) {
  for (size_t size : {size_t{0}, size_t{452}, size_t{70000}, kBlock, 2 * kBlock, 2 * kBlock + 452}) {
    const std::string bytes = Bytes(size, static_cast<unsigned>(size));
    WriteStampedFile("QUES3.DAT", bytes);
    EXPECT_EQ(CopyFile("Ques3.Dat", "Game3.Dat").code, 0) << size;
    EXPECT_EQ(ReadFile("GAME3.DAT"), bytes) << size;
    EXPECT_TRUE(BearsStamp("GAME3.DAT")) << size;
    EXPECT_EQ(ReadFile("QUES3.DAT"), bytes) << size;
    EXPECT_TRUE(BearsStamp("QUES3.DAT")) << size;
  }
}

// A copy made while the changes are kept in memory over the disk (a look at
// a night) reads the very file it was copied from, also once another file
// has been put at that name on the disk, and nothing of it reaches the disk.
TEST_F(FileUtilsTest, ACopyKeptInMemoryReadsTheFileItWasCopiedFrom) {
  const std::string bytes = Bytes(2 * kBlock + 452, 3);
  WriteFile("QUES3.DAT", bytes);
  sys::KeepChangesInMemory(true);
  const CopyOutcome outcome = CopyFile("QUES3.DAT", "GAME3.DAT");
  WriteFile("QUES3.NEW", "the game's new companion file");
  ASSERT_EQ(::rename(PathOf("QUES3.NEW").c_str(), PathOf("QUES3.DAT").c_str()), 0);
  std::string copy;
  const int fd = sys::Open(PathOf("GAME3.DAT"), O_RDONLY | O_CLOEXEC);
  char buffer[4096];
  for (ssize_t n; fd >= 0 && (n = sys::Read(fd, buffer, sizeof buffer)) > 0;) copy.append(buffer, static_cast<size_t>(n));
  if (fd >= 0) sys::Close(fd);
  sys::KeepChangesInMemory(false);
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(copy, bytes);
  EXPECT_FALSE(Exists("GAME3.DAT"));
}

// Opening (open, fstat, removing what stands at the target's name, create) and
// closing (close, time stamp, flush, close) cost the same for every size; between
// them, a read per block, a write per block read, and a last read that returns
// nothing unless a block fell short.
TEST_F(FileUtilsTest, CopyReadsWholeBlocksUntilAShortOne) {
  struct SizeCase {
    size_t size;
    long long reads;
    long long writes;
  };
  const std::vector<SizeCase> cases = {
      {0, 1, 0},          {452, 1, 1},          {kBlock - 1, 1, 1},         {kBlock, 2, 1},
      {2 * kBlock - 1, 2, 2}, {2 * kBlock, 3, 2}, {2 * kBlock + 452, 3, 3},
  };
  for (const SizeCase& c : cases) {
    WriteFile("QUES3.DAT", Bytes(c.size, 7));
    const long long before = FileOperationCount();
    ASSERT_EQ(CopyFile("QUES3.DAT", "GAME3.DAT").code, 0) << c.size;
    EXPECT_EQ(FileOperationCount() - before, 8 + c.reads + c.writes) << c.size;
  }
  // The third read of a file of two whole blocks is really made: failing it fails the copy.
  WriteFile("QUES3.DAT", Bytes(2 * kBlock, 7));
  InjectFileFault(FileOperationCount() + 9, EIO);
  EXPECT_EQ(CopyFile("QUES3.DAT", "GAME3.DAT").code, 2);
}

// Copies the system refuses: the result, nothing created, and every file
// that was there left with its bytes and its time. The game directory belongs
// to the account of RunUnprivileged, and the rows that need file permissions
// to bind run as that account, since they do not bind the superuser.
TEST_F(FileUtilsTest, RefusedCopiesGiveTheirResultAndChangeNothing) {
  std::map<std::string, std::string> written;  // the files a row starts with
  const auto file = [&](const std::string& name) {
    written[name] = Bytes(3000 + 100 * written.size(), 9);
    WriteStampedFile(name, written[name]);
  };
  const auto folder = [&](const std::string& name, mode_t mode) { ASSERT_EQ(::mkdir(PathOf(name).c_str(), mode), 0); };
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string source;
    std::string target;
    int result;
    std::vector<std::string> entries;  // the game directory afterwards, subfolders included
    bool unprivileged = false;         // run as an account that permissions bind
    bool asksNothing = false;          // no file operation reaches the system
  };
  const std::vector<Case> cases = {
      {"missing source", [] {}, "QUES3.DAT", "GAME3.DAT", 2, {}},
      {"empty target name", [&] { file("QUES3.DAT"); }, "QUES3.DAT", "", 2, {"QUES3.DAT"}, false, true},
      {"empty source name", [&] { file("QUES3.DAT"); }, "", "GAME3.DAT", 2, {"QUES3.DAT"}, false, true},
      {"source name cut at its first byte", [&] { file("QUES3.DAT"); }, std::string("\0QUES3.DAT", 10),
       "GAME3.DAT", 2, {"QUES3.DAT"}, false, true},
      {"full disk", [&] { file("QUES3.DAT"); }, "QUES3.DAT", "/dev/full", 2, {"QUES3.DAT"}},
      {"target in a read-only directory", [&] {
         file("QUES3.DAT");
         folder("locked", 0555);
       }, "QUES3.DAT",
       "locked/GAME3.DAT", 2, {"QUES3.DAT", "locked"}, true},
      {"unreadable source is access denied", [&] {
         file("QUES3.DAT");
         ::chmod(PathOf("QUES3.DAT").c_str(), 0);
       },
       "QUES3.DAT", "GAME3.DAT", 5, {"QUES3.DAT"}, true},
      {"directory as source is access denied", [&] { folder("QUES3.DAT", 0755); }, "QUES3.DAT", "GAME3.DAT", 5,
       {"QUES3.DAT"}},
      {"copy onto itself", [&] { file("GAME3.US1"); }, "GAME3.US1", "game3.us1", 2, {"GAME3.US1"}},
  };
  const Account account = UnprivilegedAccount();
  ASSERT_EQ(::chown(dir().c_str(), account.uid, account.gid), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& entry : Entries()) std::filesystem::remove_all(PathOf(entry));
    written.clear();
    c.arrange();
    const long long before = FileOperationCount();
    const int result = c.unprivileged ? RunUnprivileged([&] { return CopyFile(c.source, c.target).code; })
                                      : CopyFile(c.source, c.target).code;
    EXPECT_EQ(result, c.result);
    if (c.asksNothing) {
      EXPECT_EQ(FileOperationCount(), before);
    }
    for (const auto& [name, bytes] : written) ::chmod(PathOf(name).c_str(), 0644);
    EXPECT_EQ(AllEntries(), c.entries);
    for (const auto& [name, bytes] : written) {
      EXPECT_EQ(ReadFile(name), bytes) << name;
      EXPECT_TRUE(BearsStamp(name)) << name;
    }
  }
}

TEST_F(FileUtilsTest, FullDiskKeepsThePartlyWrittenTarget) {
  const std::string bytes = Bytes(kThreeBlocks, 2);
  WriteStampedFile("QUES3.DAT", bytes);
  // open, fstat, create, read, write, read, then the second write fails.
  InjectFileFault(FileOperationCount() + 7, ENOSPC);
  EXPECT_EQ(CopyFile("QUES3.DAT", "GAME3.DAT").code, 2);
  EXPECT_EQ(ReadFile("GAME3.DAT"), bytes.substr(0, kBlock));
  EXPECT_FALSE(BearsStamp("GAME3.DAT"));
}

TEST_F(FileUtilsTest, CopyKeepsTheTargetsSpelling) {
  WriteFile("GAME3.US1", "new");
  WriteFile("Game3.Usr", "old");
  EXPECT_EQ(CopyFile("game3.us1", "GAME3.USR").code, 0);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"GAME3.US1", "Game3.Usr"}));
  EXPECT_EQ(ReadFile("Game3.Usr"), "new");
  EXPECT_EQ(CopyFile("GAME3.US1", "game4.usr").code, 0);  // a new target is upper-cased
  EXPECT_TRUE(Exists("GAME4.USR"));
}

struct CopyFaultCase {
  const char* what;
  int operation;  // of the copy of a file of kThreeBlocks bytes, from 1
  int error;
  int result;
  bool targetCreated;
};

TEST_F(FileUtilsTest, FailuresOfTheSystemBecomeResultCodes) {
  // 1 open source, 2 fstat, 3 remove what stands at the target's name, 4 create
  // the target, 5-10 read and write three blocks, 11 close source, 12 time
  // stamp, 13 flush the target, 14 close it.
  const std::vector<CopyFaultCase> cases = {
      {"source missing", 1, ENOENT, 2, false},
      {"path not found", 1, ENOTDIR, 3, false},
      {"no handle left", 1, EMFILE, 4, false},
      {"no handle left in the system", 1, ENFILE, 4, false},
      {"access denied", 1, EACCES, 5, false},
      {"not permitted", 1, EPERM, 5, false},
      {"write-protected", 1, EROFS, 19, false},
      {"no medium", 1, ENOMEDIUM, 21, false},
      {"read fault on open", 1, EIO, 31, false},
      {"time stamp unreadable", 2, EIO, 2, false},
      {"what stands at the target's name cannot be removed", 3, EACCES, 2, false},
      {"target not created", 4, EACCES, 2, false},
      {"device failure creating", 4, EIO, 2, false},
      {"read fails", 7, EIO, 2, true},
      {"write fails", 6, EIO, 2, true},
      {"closing the source fails on the device", 11, EIO, 31, true},
      {"closing the source fails otherwise", 11, EINTR, 0, true},
      {"time stamp not set", 12, EPERM, 0, true},
      {"time stamp fails on the device", 12, ENOMEDIUM, 21, true},
      {"flushing the target fails on the device", 13, EIO, 31, true},
      {"flushing the target fails otherwise", 13, EINVAL, 2, true},
      {"closing the target fails", 14, EIO, 31, true},
      {"closing the target on a full disk", 14, ENOSPC, 31, true},
  };
  const std::string bytes = Bytes(kThreeBlocks, 4);
  const int descriptors = OpenDescriptors();
  for (const CopyFaultCase& c : cases) {
    WriteStampedFile("QUES3.DAT", bytes);
    ::unlink(PathOf("GAME3.DAT").c_str());
    InjectFileFault(FileOperationCount() + c.operation, c.error);
    EXPECT_EQ(CopyFile("QUES3.DAT", "GAME3.DAT").code, c.result) << c.what;
    ClearFileFault();
    EXPECT_EQ(Exists("GAME3.DAT"), c.targetCreated) << c.what;
    EXPECT_EQ(ReadFile("QUES3.DAT"), bytes) << c.what;
    EXPECT_TRUE(BearsStamp("QUES3.DAT")) << c.what;
    EXPECT_EQ(OpenDescriptors(), descriptors) << c.what;
  }
}

// ---- Temporary files and replacement ---------------------------------------------------

TEST_F(FileUtilsTest, TemporaryNames) {
  EXPECT_EQ(TemporaryNameFor("GAME3.KEY"), "GAME3.KEY.MRAK-TMP");
  EXPECT_EQ(TemporaryNameFor("game3.usr"), "GAME3.USR.MRAK-TMP");
  EXPECT_EQ(TemporaryNameFor("sub/Game3.Dat"), "sub/GAME3.DAT.MRAK-TMP");
}

TEST_F(FileUtilsTest, RemovingLeftoverWorkingFilesRemovesOnlyThem) {
  for (const char* name : {"GAME3.KEY.MRAK-TMP", "game3.usr.mrak-tmp", "X.Mrak-Tmp", "GAME3.KEY", "MRAK-TMP",
                           "A.MRAK-TMP.BAK", "A.MRAK-TMPX", "AMRAK-TMP", "GAME3.US1", "game10.uss", "GAME11.US1",
                           "GAME03.USS", "GAME3.USR", "QUES3.US1"}) {
    WriteFile(name, "x");
  }
  RemoveLeftoverWorkingFiles();
  EXPECT_EQ(Entries(), (std::vector<std::string>{"A.MRAK-TMP.BAK", "A.MRAK-TMPX", "AMRAK-TMP", "GAME03.USS",
                                                 "GAME11.US1", "GAME3.KEY", "GAME3.USR", "MRAK-TMP", "QUES3.US1"}));
}

// A copy of source put in place of target as the night replaces a game file
// (WorkingFile): the copy's result code, or 2 (31 for a device failure) when
// putting it in place fails.
int ReplaceWithCopy(const std::string& source, const std::string& target) {
  WorkingFile copy(target);
  const CopyOutcome outcome = copy.CopyFrom(source);
  if (outcome.code != 0) return outcome.code;
  try {
    copy.PutInPlace();
  } catch (const FileFailure& failure) {
    return failure.error() == EIO ? 31 : 2;
  }
  return 0;
}

// The utilities' creations, renames and deletions reach a night's kept
// listing of the directory: it lists what the directory holds, and names
// resolve to the spellings that stand there.
TEST_F(FileUtilsTest, KeptListingFollowsTheUtilities) {
  WriteFile("ques3.dat", "questions");
  WriteFile("game3.dat", "old game");
  WriteFile("game3.key.mrak-tmp", "left over");
  KeepFileDirectoryListing(true);
  const auto listed = [] {
    std::vector<std::string> names = FileDirectoryEntries();
    std::sort(names.begin(), names.end());
    return names;
  };
  RemoveLeftoverWorkingFiles();
  EXPECT_EQ(listed(), Entries());
  EXPECT_EQ(ResolveFileName("GAME3.KEY.MRAK-TMP"), PathOf("GAME3.KEY.MRAK-TMP"));

  EXPECT_EQ(CopyFile("QUES3.DAT", "GAME3.DAT").code, 0);
  EXPECT_EQ(ReplaceWithCopy("QUES3.DAT", "GAME4.DAT"), 0);
  EXPECT_EQ(listed(), Entries());
  EXPECT_EQ(Entries(), (std::vector<std::string>{"GAME4.DAT", "game3.dat", "ques3.dat"}));
  EXPECT_EQ(ResolveFileName("GAME3.DAT"), PathOf("game3.dat"));

  DeleteIfPresent("Game3.Dat");
  EXPECT_EQ(listed(), Entries());
  EXPECT_EQ(FileExists("GAME3.DAT"), 0);
  EXPECT_EQ(ResolveFileName("GAME3.DAT"), PathOf("GAME3.DAT"));
}

TEST_F(FileUtilsTest, ReplaceWithCopyPutsTheWholeCopyInPlace) {
  const std::string bytes = Bytes(4000, 5);
  WriteStampedFile("GAME3.US1", bytes);
  WriteFile("Game3.Usr", "old");
  EXPECT_EQ(ReplaceWithCopy("GAME3.US1", "GAME3.USR"), 0);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"GAME3.US1", "Game3.Usr"}));
  EXPECT_EQ(ReadFile("Game3.Usr"), bytes);
  EXPECT_TRUE(BearsStamp("Game3.Usr"));

  EXPECT_EQ(ReplaceWithCopy("GAME3.US1", "game3.dat"), 0);  // a new target
  EXPECT_EQ(ReadFile("GAME3.DAT"), bytes);
}

struct ReplaceFaultCase {
  const char* what;
  int operation;  // of the replacement from a file of kThreeBlocks bytes, from 1
  int error;
  int result;
};

TEST_F(FileUtilsTest, FailedReplacementLeavesTheTargetAsItWas) {
  // The copy's thirteen operations with the fsync before the target's close
  // (12 time stamp, 13 fsync, 14 close), the three that give it the target's
  // owners (open, status, close), then 18 the rename and the directory's sync.
  const std::vector<ReplaceFaultCase> cases = {
      {"source missing", 1, ENOENT, 2},       {"source on a drive not ready", 1, ENOMEDIUM, 21},
      {"temporary not created", 4, ENOSPC, 2}, {"full disk", 8, ENOSPC, 2},
      {"sync fails", 13, EIO, 31},             {"sync fails otherwise", 13, EINVAL, 2},
      {"close fails", 14, EIO, 31},            {"rename fails", 18, EXDEV, 2},
      {"rename fails on the device", 18, EIO, 31},
  };
  const std::string bytes = Bytes(kThreeBlocks, 6);
  const int descriptors = OpenDescriptors();
  for (const ReplaceFaultCase& c : cases) {
    WriteFile("GAME3.US1", bytes);
    WriteStampedFile("Game3.Usr", "old round");
    InjectFileFault(FileOperationCount() + c.operation, c.error);
    EXPECT_EQ(ReplaceWithCopy("GAME3.US1", "GAME3.USR"), c.result) << c.what;
    ClearFileFault();
    EXPECT_EQ(Entries(), (std::vector<std::string>{"GAME3.US1", "Game3.Usr"})) << c.what;
    EXPECT_EQ(ReadFile("Game3.Usr"), "old round") << c.what;
    EXPECT_TRUE(BearsStamp("Game3.Usr")) << c.what;
    EXPECT_EQ(OpenDescriptors(), descriptors) << c.what;
  }
  // The operations are counted as above: with no fault the rename is followed
  // only by the directory's sync (open, fsync, close).
  const long long before = FileOperationCount();
  EXPECT_EQ(ReplaceWithCopy("GAME3.US1", "GAME3.USR"), 0);
  EXPECT_EQ(FileOperationCount() - before, 21);
  EXPECT_EQ(ReadFile("Game3.Usr"), bytes);
}

TEST_F(FileUtilsTest, ReplacementReusesALeftoverTemporary) {
  WriteFile("game3.usr.mrak-tmp", "left over by a run that was cut short");
  WriteFile("GAME3.US1", "new");
  EXPECT_EQ(ReplaceWithCopy("GAME3.US1", "GAME3.USR"), 0);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"GAME3.US1", "GAME3.USR"}));
  EXPECT_EQ(ReadFile("GAME3.USR"), "new");
}

}  // namespace
}  // namespace mrak
