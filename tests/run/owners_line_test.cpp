// The report's line of owners the night could not keep, as a member of the
// game directory's group runs it: each file it names belongs to the owner
// and group that stat shows afterwards, and the line is given however the
// night ends, an early end included.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// GCC 12 warns, wrongly, of an uninitialised std::function inside <regex>
// once the sanitizers instrument the regular expressions of this file.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/report.h"
#include "platform/testing.h"
#include "run/run.h"
#include "tests/support/game_dir.h"
#include "tests/support/night_checks.h"
#include "tests/support/processes.h"

namespace mrak {
namespace {

// The game's account and group, and another member of that group.
constexpr uid_t kGameAccount = 52001;
constexpr gid_t kGameGroup = 52001;
constexpr uid_t kMember = 52002;
constexpr gid_t kMemberGroup = 52002;

std::string UserName(uid_t uid) {
  const passwd* account = ::getpwuid(uid);
  return account != nullptr ? account->pw_name : "uid " + std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  const group* g = ::getgrgid(gid);
  return g != nullptr ? g->gr_name : "gid " + std::to_string(gid);
}

struct Case {
  const char* what;
  std::function<void(const std::string& dir)> arrange;
  int status;
};

class OwnersLine : public testing::GameDirTest {};

TEST_F(OwnersLine, NamesTheOwnersStatShowsHoweverTheNightEnds) {
  if (::geteuid() != 0) GTEST_SKIP() << "the accounts of the test can only be taken by the superuser";
  const std::vector<Case> cases = {
      {"a complete night", [](const std::string&) {}, kExitComplete},
      // The ranking list of database 2 cannot be made: the night ends there,
      // after database 1's player file was replaced.
      {"an early end", [](const std::string& dir) { std::filesystem::create_directory(dir + "/GAME2.USS"); },
       kExitFileFailure},
  };
  const std::string reportPath = dir() + "-report";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Install(testing::ThreeDatabaseNight());
    // The game's directory, without set-group-id, and its files, writable by its group.
    ASSERT_EQ(::chown(dir().c_str(), kGameAccount, kGameGroup), 0);
    ASSERT_EQ(::chmod(dir().c_str(), 0775), 0);
    for (const std::string& name : Entries()) {
      ASSERT_EQ(::chown(PathOf(name).c_str(), kGameAccount, kGameGroup), 0);
      ASSERT_EQ(::chmod(PathOf(name).c_str(), name == "m-rak.ini" ? 0640 : 0664), 0);
    }
    c.arrange(dir());
    const int status = testing::WaitForChild(testing::StartInChild([&] {
      std::FILE* stream = std::fopen(reportPath.c_str(), "w");
      const gid_t groups[] = {kMemberGroup, kGameGroup};
      if (stream == nullptr || ::setgroups(2, groups) != 0 || ::setgid(kMemberGroup) != 0 || ::setuid(kMember) != 0) {
        return 126;
      }
      SetReportOutput(ReportOutput::Lines, stream);
      const int night = RunMaintenance({"GAME.CFG"});
      std::fclose(stream);
      return night;
    }));
    const std::string report = testing::ReadFileAt(reportPath);
    std::filesystem::remove(reportPath);
    ASSERT_NE(status, 126) << "the account could not be taken";
    EXPECT_EQ(status, c.status) << report;

    static const std::regex told("([^ ;]+) now belongs to ([^;:]+):([^;]+); it could not keep");
    int named = 0;
    bool playerFile = false;
    const std::size_t line = report.find("owners kept only in part: ");
    ASSERT_NE(line, std::string::npos) << report;
    const std::string text = report.substr(line, report.find('\n', line) - line);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), told); it != std::sregex_iterator(); ++it) {
      const std::smatch& m = *it;
      struct stat info {};
      ASSERT_EQ(::lstat(PathOf(m[1].str()).c_str(), &info), 0) << m[1];
      EXPECT_EQ(m[2].str() + ":" + m[3].str(), UserName(info.st_uid) + ":" + GroupName(info.st_gid)) << m[1];
      playerFile = playerFile || m[1].str() == "GAME1.USR";
      ++named;
    }
    EXPECT_GT(named, 0) << text;
    EXPECT_TRUE(playerFile) << "the counted-down GAME1.USR is not named: " << text;
  }
}

}  // namespace
}  // namespace mrak
