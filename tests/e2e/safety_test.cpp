// Nights of the built program as a sysop's installation runs them when things
// go wrong around it: runs that overlap, output that nobody reads, a file-size
// limit, special files where the game's files should be, an unwritable game
// directory. Every night runs as a process in its own copy of the sample
// installation; they all run at once, so the whole program takes about one
// night's time.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace mrak::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// A night is about a minute of pauses; one that takes far longer hangs.
constexpr auto kHangLimit = std::chrono::seconds(150);

// How a night's process is started.
struct NightSetup {
  std::vector<std::string> arguments = {"GAME.CFG"};
  bool pipeOutput = false;         // standard output a pipe instead of a file
  long long readBeforeClosing = 0; // with pipeOutput: bytes read before the read end is closed (0: closed at once)
  rlim_t fileSizeLimit = 0;        // RLIMIT_FSIZE in bytes, 0 for none
  bool asNobody = false;           // drop to the unprivileged account before starting
};

struct Night {
  std::string name;
  std::string root;  // holds game/ (the game directory) and the output files
  std::string game;
  DirectoryState before;
  pid_t pid = -1;
  int readFd = -1;
  long long toRead = 0;
  Clock::time_point started;
  // Filled in when it has ended.
  int status = -1;
  bool hung = false;
  std::string out;
  std::string err;
};

std::string PathOfGame(const Night& night, const std::string& name) { return night.game + "/" + name; }

class SafeNights : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(access(kProgram.c_str(), X_OK), 0) << kProgram << " is not built";
    ASSERT_EQ(access(kKeysProgram.c_str(), X_OK), 0) << kKeysProgram << " is not built";
    SetUpNights();
    RunNights();
  }
  static void TearDownTestSuite() {
    for (auto& [name, night] : Nights()) RemoveTree(night.root);
    Nights().clear();
  }

  static std::map<std::string, Night>& Nights() {
    static std::map<std::string, Night> nights;
    return nights;
  }
  static const Night& Get(const std::string& name) { return Nights().at(name); }

  // A copy of the sample installation, changed by `prepare` before the night.
  static Night& Prepare(const std::string& name, const std::function<void(const std::string& game)>& prepare = {}) {
    Night night;
    night.name = name;
    night.root = MakeTempDir("safe-" + name);
    night.game = night.root + "/game";
    mkdir(night.game.c_str(), 0755);
    const std::string problem = InstallSample(night.game);
    EXPECT_EQ(problem, "") << name;
    chmod((night.game + "/m-rak.ini").c_str(), 0600);
    if (prepare) prepare(night.game);
    night.before = ReadDirectoryState(night.game);
    return Nights()[name] = night;
  }

  static void Start(Night& night, const NightSetup& setup) {
    std::vector<std::string> argv = {kProgram};
    argv.insert(argv.end(), setup.arguments.begin(), setup.arguments.end());
    int pipeFds[2] = {-1, -1};
    if (setup.pipeOutput) {
      ASSERT_EQ(pipe(pipeFds), 0);
    }
    const Account nobody = UnprivilegedAccount();
    const auto beforeStart = [&] {
      if (setup.pipeOutput) close(pipeFds[0]);
      if (setup.fileSizeLimit != 0) {
        const rlimit limit{setup.fileSizeLimit, setup.fileSizeLimit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
      }
      return !setup.asNobody ||
             (setgroups(0, nullptr) == 0 && setgid(nobody.gid) == 0 && setuid(nobody.uid) == 0);
    };
    night.started = Clock::now();
    night.pid = StartProgram(argv, night.game, night.root + "/stdout", night.root + "/stderr", pipeFds[1], {},
                             beforeStart);
    ASSERT_GT(night.pid, 0);
    if (setup.pipeOutput) {
      close(pipeFds[1]);
      night.readFd = pipeFds[0];
      night.toRead = setup.readBeforeClosing;
      if (night.toRead == 0) {
        close(night.readFd);
        night.readFd = -1;
      }
    }
  }

  // Waits for every started night, reading the pipes that are still read and
  // killing a night that hangs.
  static void WaitForAll() {
    for (;;) {
      bool running = false;
      for (auto& [name, night] : Nights()) {
        if (night.pid < 0) continue;
        if (night.readFd >= 0) {
          char buffer[512];
          const ssize_t wanted = std::min<long long>(sizeof buffer, night.toRead);
          fcntl(night.readFd, F_SETFL, O_NONBLOCK);
          const ssize_t n = read(night.readFd, buffer, static_cast<size_t>(wanted));
          if (n > 0) night.toRead -= n;
          if (n == 0 || night.toRead <= 0) {
            close(night.readFd);
            night.readFd = -1;
          }
        }
        int waitStatus = 0;
        const pid_t done = waitpid(night.pid, &waitStatus, WNOHANG);
        if (done == night.pid) {
          night.status = StatusOf(waitStatus);
          night.pid = -1;
          night.out = ReadFileAt(night.root + "/stdout");
          night.err = ReadFileAt(night.root + "/stderr");
          continue;
        }
        if (Clock::now() - night.started > kHangLimit) {
          kill(night.pid, SIGKILL);
          waitpid(night.pid, &waitStatus, 0);
          night.hung = true;
          night.status = StatusOf(waitStatus);
          night.pid = -1;
          night.err = ReadFileAt(night.root + "/stderr");
          continue;
        }
        running = true;
      }
      if (!running) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  static void SetUpNights();
  static void RunNights();
};

// The end of the first line of the sample's GAME1.USR after one countdown (its round had 12 days).
const std::string kCountedOnce = "\"11\"\r\n";

std::string FirstLine(const std::string& bytes) { return bytes.substr(0, bytes.find('\n') + 1); }
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Overlapping runs start the second run this many milliseconds after the first.
const std::vector<int> kOverlapOffsetsMs = {0, 300, 1000, 2000, 3000};

void SafeNights::SetUpNights() {
  // The same night, undisturbed, for comparison.
  Prepare("plain");
  for (int offset : kOverlapOffsetsMs) {
    Prepare("overlap-" + std::to_string(offset));
  }
  Prepare("closed-pipe");
  Prepare("pipe-closed-later");
  Prepare("file-size-limit");
  Prepare("fifo-player-file", [](const std::string& game) {
    unlink((game + "/GAME1.USR").c_str());
    mkfifo((game + "/GAME1.USR").c_str(), 0644);
  });
  Prepare("fifo-database-cfg", [](const std::string& game) {
    unlink((game + "/Database.Cfg").c_str());
    mkfifo((game + "/Database.Cfg").c_str(), 0644);
  });
  Prepare("fifo-settings", [](const std::string& game) {
    unlink((game + "/m-rak.ini").c_str());
    mkfifo((game + "/m-rak.ini").c_str(), 0600);
  });
  Prepare("device-as-question-data", [](const std::string& game) {
    unlink((game + "/QUES3.DAT").c_str());
    symlink("/dev/zero", (game + "/QUES3.DAT").c_str());
  });
  Prepare("read-only-directory", [](const std::string& game) {
    // Readable by everyone, writable by its owner (root) only.
    chmod(std::filesystem::path(game).parent_path().c_str(), 0755);
    chmod(game.c_str(), 0755);
    chmod((game + "/m-rak.ini").c_str(), 0644);
  });
}

void SafeNights::RunNights() {
  Start(Nights().at("plain"), {});
  for (int offset : kOverlapOffsetsMs) {
    Night& first = Nights().at("overlap-" + std::to_string(offset));
    Start(first, {});
    // The second run of the pair shares the first one's game directory.
    Night second = first;
    second.name += "-second";
    second.root = MakeTempDir("safe-second");
    Nights()[second.name] = second;
  }
  NightSetup closedPipe;
  closedPipe.pipeOutput = true;
  Start(Nights().at("closed-pipe"), closedPipe);
  NightSetup laterPipe;
  laterPipe.pipeOutput = true;
  laterPipe.readBeforeClosing = 5800;
  Start(Nights().at("pipe-closed-later"), laterPipe);
  NightSetup limited;
  limited.fileSizeLimit = 1000;
  Start(Nights().at("file-size-limit"), limited);
  for (const char* name : {"fifo-player-file", "fifo-database-cfg", "fifo-settings"}) Start(Nights().at(name), {});
  NightSetup device;
  device.fileSizeLimit = 50 * 1024 * 1024;  // what copying /dev/zero would fill, today's code stops at
  Start(Nights().at("device-as-question-data"), device);
  NightSetup nobody;
  nobody.asNobody = true;
  Start(Nights().at("read-only-directory"), nobody);
  for (int offset : kOverlapOffsetsMs) {
    const std::string first = "overlap-" + std::to_string(offset);
    std::this_thread::sleep_until(Nights().at(first).started + std::chrono::milliseconds(offset));
    Start(Nights().at(first + "-second"), {});
  }
  WaitForAll();
}

std::string Describe(const Night& night) {
  return night.name + ": status " + std::to_string(night.status) + (night.hung ? " (hung, killed)" : "") +
         "\nstderr: " + night.err;
}

// A night that completed, with or without problems to report.
bool Completed(const Night& night) { return !night.hung && (night.status == 0 || night.status == 3); }

TEST_F(SafeNights, OverlappingRunsCountEveryRoundDownOnce) {
  for (int offset : kOverlapOffsetsMs) {
    const Night* first = &Get("overlap-" + std::to_string(offset));
    const Night* second = &Get("overlap-" + std::to_string(offset) + "-second");
    SCOPED_TRACE("second run " + std::to_string(offset) + " ms after the first");
    // Two runs started at the same moment have no first: the one that took
    // the lock is the first.
    if (offset == 0 && second->status != 4) std::swap(first, second);
    EXPECT_TRUE(Completed(*first)) << Describe(*first);
    EXPECT_EQ(second->status, 4) << Describe(*second);
    EXPECT_NE(second->err.find("m-rak: another maintenance run is working in " + first->game), std::string::npos)
        << second->err;
    const DirectoryState now = ReadDirectoryState(first->game);
    EXPECT_TRUE(EndsWith(FirstLine(now.at("GAME1.USR").bytes), kCountedOnce)) << now.at("GAME1.USR").bytes;
    // The installation is exactly what one night makes of it.
    const DirectoryState plain = ReadDirectoryState(Get("plain").game);
    EXPECT_EQ(Names(now), Names(plain));
    for (const char* name : {"GAME1.USR", "GAME2.USR", "GAME3.KEY", "GAME3.DAT", "M-RAK.ERR"}) {
      EXPECT_EQ(now.at(name).bytes, plain.at(name).bytes) << name;
    }
    EXPECT_EQ(TextLines(now.at("GAME2.LOG").bytes).size(), 1u);
  }
}

TEST_F(SafeNights, OutputThatNobodyReadsDoesNotEndTheNight) {
  const DirectoryState plain = ReadDirectoryState(Get("plain").game);
  for (const char* name : {"closed-pipe", "pipe-closed-later"}) {
    const Night& night = Get(name);
    SCOPED_TRACE(name);
    EXPECT_TRUE(Completed(night)) << Describe(night);
    const DirectoryState now = ReadDirectoryState(night.game);
    EXPECT_EQ(Names(now), Names(plain));
    for (const char* file : {"GAME1.USR", "GAME2.USR", "GAME3.KEY", "GAME3.DAT", "M-RAK.ERR"}) {
      EXPECT_EQ(now.at(file).bytes, plain.at(file).bytes) << file;
    }
  }
}

TEST_F(SafeNights, AFileSizeLimitEndsTheNightLikeAFullDisk) {
  const Night& night = Get("file-size-limit");
  EXPECT_EQ(night.status, 1) << Describe(night);
  EXPECT_NE(night.err.find("m-rak: "), std::string::npos) << night.err;
  EXPECT_NE(night.err.find("File too large"), std::string::npos) << night.err;
  const DirectoryState now = ReadDirectoryState(night.game);
  for (const auto& [name, file] : now) {
    EXPECT_EQ(name.find("MRAK-TMP"), std::string::npos) << name << " was left behind";
    EXPECT_FALSE(EndsWith(name, ".US1") || EndsWith(name, ".USS")) << name << " was left behind";
  }
  // Every file is its old content or its complete new content.
  const DirectoryState plain = ReadDirectoryState(Get("plain").game);
  for (const auto& [name, file] : now) {
    const auto old = night.before.find(name);
    const auto fresh = plain.find(name);
    const bool isOld = old != night.before.end() && old->second.bytes == file.bytes;
    const bool isNew = fresh != plain.end() && fresh->second.bytes == file.bytes;
    const bool isLog = name == "M-RAK.ERR" || EndsWith(name, ".LOG");
    // A random game differs from night to night: it must be whole.
    bool wholeGame = false;
    if (EndsWith(name, ".KEY") && name.rfind("GAME", 0) == 0) {
      bool complete = false;
      wholeGame = !KeyFilePlaintexts(file.bytes, kSampleSiteKey, &complete).empty() && complete;
    }
    if (!isLog) {
      EXPECT_TRUE(isOld || isNew || wholeGame) << name;
    }
  }
}

TEST_F(SafeNights, SpecialFilesNeitherHangTheNightNorAreCopied) {
  for (const char* name : {"fifo-player-file", "fifo-database-cfg", "device-as-question-data"}) {
    const Night& night = Get(name);
    SCOPED_TRACE(name);
    EXPECT_TRUE(Completed(night)) << Describe(night);
    EXPECT_EQ(night.status, 3) << "the special file is reported as a problem";
    EXPECT_NE(night.err.find("not a regular file"), std::string::npos) << night.err;
  }
  // The FIFO stays where the game put it; the device is never copied.
  struct stat info {};
  EXPECT_EQ(lstat(PathOfGame(Get("fifo-player-file"), "GAME1.USR").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_FALSE(ReadDirectoryState(Get("device-as-question-data").game).count("GAME3.DAT"));

  const Night& settings = Get("fifo-settings");
  EXPECT_EQ(settings.status, 2) << Describe(settings);
  EXPECT_NE(settings.err.find("m-rak: m-rak.ini: not a regular file"), std::string::npos) << settings.err;
  EXPECT_EQ(ReadDirectoryState(settings.game), settings.before);
}

TEST_F(SafeNights, AnUnwritableGameDirectoryIsReportedAsSuch) {
  const Night& night = Get("read-only-directory");
  EXPECT_EQ(night.status, 1) << Describe(night);
  EXPECT_NE(night.err.find("m-rak: " + night.game + ": Permission denied"), std::string::npos) << night.err;
  EXPECT_EQ(night.err.find("File not found"), std::string::npos) << night.err;
  EXPECT_EQ(ReadDirectoryState(night.game), night.before);
}

}  // namespace
}  // namespace mrak::e2e
