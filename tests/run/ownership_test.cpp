// The night beside the game's own account: whichever account runs it (root's
// cron, the game directory's owner, another member of its group), whatever
// the directory's mode and the umask, every file the night replaces keeps its
// owner where it may, its group and its mode, and every file it creates is
// the game directory's group's to write, so the game's account can go on
// writing every game file.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/report.h"
#include "platform/testing.h"
#include "run/check.h"
#include "run/run.h"
#include "tests/support/game_dir.h"
#include "tests/support/night_checks.h"
#include "tests/support/processes.h"

namespace mrak {
namespace {

using testing::Files;

// The game's account and its group, and another member of that group.
constexpr uid_t kGameAccount = 52001;
constexpr gid_t kGameGroup = 52001;
constexpr uid_t kMember = 52002;
constexpr gid_t kMemberGroup = 52002;

// Database 1 counts down, 2 ends its round with a random game, 3 gets a
// first game (its game files are new).
Files Night() {
  Files files = testing::ThreeDatabaseNight();
  files["GAME1.LOG"] = "";
  files["GAME2.LOG"] = "";
  return files;
}

enum class Runner { Root, Owner, Member };

struct Case {
  Runner runner;
  mode_t directoryMode;
  mode_t umask;
};

std::string Describe(const Case& c) {
  const char* runner = c.runner == Runner::Root ? "root" : c.runner == Runner::Owner ? "the owner" : "a member";
  char text[96];
  std::snprintf(text, sizeof text, "%s, directory %04o, umask %03o", runner, static_cast<unsigned>(c.directoryMode),
                static_cast<unsigned>(c.umask));
  return text;
}

// True when the game's account may write the file: as its owner, as a
// member of its group, or as anyone.
bool GameAccountMayWrite(const struct stat& status) {
  if (status.st_uid == kGameAccount) return (status.st_mode & S_IWUSR) != 0;
  if (status.st_gid == kGameGroup) return (status.st_mode & S_IWGRP) != 0;
  return (status.st_mode & S_IWOTH) != 0;
}

class Ownership : public testing::GameDirTest {};

TEST_F(Ownership, TheGamesAccountCanWriteEveryGameFileAfterTheNight) {
  if (::geteuid() != 0) GTEST_SKIP() << "the accounts of the table can only be taken by the superuser";
  std::vector<Case> cases;
  for (Runner runner : {Runner::Root, Runner::Owner, Runner::Member}) {
    for (mode_t directoryMode : {mode_t{0775}, mode_t{02775}}) {
      for (mode_t umask : {mode_t{022}, mode_t{002}}) cases.push_back({runner, directoryMode, umask});
    }
  }
  const Files before = Night();
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c));
    Install(before);
    // The game directory and its files are the game's, writable by its group.
    ASSERT_EQ(::chown(dir().c_str(), kGameAccount, kGameGroup), 0);
    ASSERT_EQ(::chmod(dir().c_str(), c.directoryMode), 0);
    for (const auto& [name, bytes] : before) {
      ASSERT_EQ(::chown(PathOf(name).c_str(), kGameAccount, kGameGroup), 0);
      ASSERT_EQ(::chmod(PathOf(name).c_str(), name == "m-rak.ini" ? 0640 : 0664), 0);
    }

    const int status = testing::WaitForChild(testing::StartInChild([&] {
      ::umask(c.umask);
      if (c.runner == Runner::Owner) {
        const gid_t groups[] = {kGameGroup};
        if (::setgroups(1, groups) != 0 || ::setgid(kGameGroup) != 0 || ::setuid(kGameAccount) != 0) return 126;
      } else if (c.runner == Runner::Member) {
        const gid_t groups[] = {kMemberGroup, kGameGroup};
        if (::setgroups(2, groups) != 0 || ::setgid(kMemberGroup) != 0 || ::setuid(kMember) != 0) return 126;
      }
      SetReportOutput(ReportOutput::None);
      return RunMaintenance({"GAME.CFG"});
    }));
    ASSERT_NE(status, 126) << "the account could not be taken";
    EXPECT_TRUE(status == kExitComplete || status == kExitProblems) << status;
    EXPECT_EQ(testing::ReadHeaderFields("GAME1.USR").back(), "4") << "database 1 was not counted down";
    EXPECT_TRUE(Exists("GAME3.KEY")) << "database 3 got no game";

    for (const std::string& name : Entries()) {
      if (name == "m-rak.ini") continue;
      struct stat info {};
      ASSERT_EQ(::lstat(PathOf(name).c_str(), &info), 0) << name;
      EXPECT_TRUE(GameAccountMayWrite(info)) << name << " is " << info.st_uid << ":" << info.st_gid << " mode "
                                             << std::oct << (info.st_mode & 07777);
      EXPECT_EQ(info.st_gid, kGameGroup) << name << " left the game's group";
      if (before.count(name)) {
        EXPECT_EQ(info.st_mode & 07777, 0664u) << name << " did not keep its mode";
      }
      if (c.runner != Runner::Member) {
        EXPECT_EQ(info.st_uid, kGameAccount) << name << " did not keep, or get, the game's account as its owner";
      }
    }
  }
}

// Root's night in a game directory another account owns works as that
// account from before its first file on: every file the night and M-Herald
// write is the account's, in its group, and the report says so in one line.
// --check looks as that account too (here it cannot read an m-rak.ini that
// only root may), and a directory root owns stays root's.
TEST_F(Ownership, RootsNightWorksAsTheGameDirectorysOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser's night takes another account";
  Files files = Night();
  // M-Herald notes the account it runs as in a file of its own.
  files["M-Herald"] = "#!/bin/sh\ncd \"$(dirname \"$0\")\" && id -u > HERALD.UID && id -g >> HERALD.UID\n";
  struct Case {
    const char* what;
    uid_t owner;
    gid_t group;
    std::string line;  // the report's line after its first, "" for none
  };
  const std::vector<Case> cases = {
      {"the game's account", kGameAccount, kGameGroup,
       "started by root: works as the game directory's owner uid 52001, group gid 52001"},
      {"root", 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Install(files);
    // Plain modes: only the directory's owner may write there.
    ASSERT_EQ(::chown(dir().c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(dir().c_str(), 0755), 0);
    for (const auto& [name, bytes] : files) {
      ASSERT_EQ(::chown(PathOf(name).c_str(), c.owner, c.group), 0);
      ASSERT_EQ(::chmod(PathOf(name).c_str(), name == "m-rak.ini" ? 0600 : name == "M-Herald" ? 0755 : 0644), 0);
    }
    std::FILE* report = std::tmpfile();
    ASSERT_NE(report, nullptr);
    const int status = testing::WaitForChild(testing::StartInChild([&] {
      ::umask(022);
      SetCommandRunner({});  // the game directory's own M-Herald
      SetReportOutput(ReportOutput::Lines, report);
      return RunMaintenance({"GAME.CFG"});
    }));
    EXPECT_EQ(status, kExitComplete);
    const std::string lines = testing::ReadFileAt("/proc/self/fd/" + std::to_string(fileno(report)));
    std::fclose(report);
    const std::size_t second = lines.find('\n') + 1;
    const std::string line = lines.substr(second + 20, lines.find('\n', second) - second - 20);
    if (c.line.empty()) {
      EXPECT_EQ(line.rfind("db 1: ", 0), 0u) << lines;
    } else {
      EXPECT_EQ(line, c.line) << lines;
    }
    EXPECT_EQ(ReadFile("HERALD.UID"), std::to_string(c.owner) + "\n" + std::to_string(c.group) + "\n");
    for (const std::string& name : Entries()) {
      struct stat info {};
      ASSERT_EQ(::lstat(PathOf(name).c_str(), &info), 0) << name;
      EXPECT_EQ(info.st_uid, c.owner) << name;
      EXPECT_EQ(info.st_gid, c.group) << name;
    }
  }

  // --check looks as the owner: an m-rak.ini only root may read cannot be read.
  Install(files);
  ASSERT_EQ(::chown(dir().c_str(), kGameAccount, kGameGroup), 0);
  const int status = testing::WaitForChild(testing::StartInChild([&] {
    if (std::freopen("/dev/null", "w", stdout) == nullptr || std::freopen("/dev/null", "w", stderr) == nullptr) {
      return 126;
    }
    return CheckInstallation({"GAME.CFG"});
  }));
  EXPECT_EQ(status, kExitFileFailure) << "--check read what only root may read";
}

}  // namespace
}  // namespace mrak
