// A file the night replaces keeps its access ACL and its other extended
// attributes, as it keeps its owner, group and every bit of its mode: an
// account the ACL lets write a game file can still write it after the night.
#include <sys/stat.h>
#include <sys/xattr.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run/run.h"
#include "tests/support/game_dir.h"
#include "tests/support/night_checks.h"

namespace mrak {
namespace {

const char* const kAcl = "system.posix_acl_access";

// The file's extended attributes of the names given, or "" for one it lacks.
std::map<std::string, std::string> Attributes(const std::string& path, const std::vector<std::string>& names) {
  std::map<std::string, std::string> values;
  for (const std::string& name : names) {
    char value[512];
    const ssize_t size = ::getxattr(path.c_str(), name.c_str(), value, sizeof value);
    values[name] = size < 0 ? "" : std::string(value, static_cast<std::size_t>(size));
  }
  return values;
}

class KeptAttributes : public testing::GameDirTest {};

TEST_F(KeptAttributes, ReplacedGameFilesKeepTheirAclAndAttributes) {
  Install(testing::ThreeDatabaseNight());
  // Database 1 counts down, 2 ends its round: each of these is replaced.
  const std::vector<std::string> files = {"GAME1.USR", "GAME2.USR", "GAME2.KEY", "GAME2.DAT"};
  for (const std::string& name : files) {
    const std::string path = PathOf(name);
    ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
    const std::string acl = testing::AccessAclGranting(52003, 0664);
    if (::setxattr(path.c_str(), kAcl, acl.data(), acl.size(), 0) != 0 ||
        ::setxattr(path.c_str(), "user.origin", name.data(), name.size(), 0) != 0) {
      GTEST_SKIP() << "the file system of " << dir() << " holds no ACLs or user attributes";
    }
  }
  std::map<std::string, std::map<std::string, std::string>> before;
  for (const std::string& name : files) before[name] = Attributes(PathOf(name), {kAcl, "user.origin"});
  std::string errors;
  ASSERT_EQ(testing::RunNightKeepingErrors(errors), kExitComplete) << errors;
  EXPECT_EQ(testing::ReadHeaderFields("GAME1.USR").back(), "4");
  EXPECT_EQ(testing::ReadHeaderFields("GAME2.USR").back(), "21");
  for (const std::string& name : files) {
    EXPECT_EQ(Attributes(PathOf(name), {kAcl, "user.origin"}), before[name]) << name;
    struct stat info {};
    ASSERT_EQ(::stat(PathOf(name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0664u) << name;
  }
}

// Every bit of the mode is kept, the set-id and sticky bits among them.
TEST_F(KeptAttributes, ReplacedGameFilesKeepEveryBitOfTheirMode) {
  for (const mode_t mode : {mode_t{0664}, mode_t{02664}, mode_t{04664}, mode_t{01664}, mode_t{06775}}) {
    SCOPED_TRACE(std::to_string(mode));
    Install(testing::ThreeDatabaseNight());
    for (const std::string name : {"GAME1.USR", "GAME2.KEY"}) ASSERT_EQ(::chmod(PathOf(name).c_str(), mode), 0);
    std::string errors;
    ASSERT_EQ(testing::RunNightKeepingErrors(errors), kExitComplete) << errors;
    for (const std::string name : {"GAME1.USR", "GAME2.KEY"}) {
      struct stat info {};
      ASSERT_EQ(::stat(PathOf(name).c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, mode) << name;
    }
  }
}

}  // namespace
}  // namespace mrak
