// The bulletin program at the end of a night, as another team's program can
// be: one that hangs stops only itself, and one that cannot run is told for
// what it is.
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing.h"
#include "run/run.h"
#include "tests/support/game_dir.h"
#include "tests/support/night_checks.h"

namespace mrak {
namespace {

using testing::Files;

class Herald : public testing::GameDirTest {
 protected:
  void SetUp() override {
    GameDirTest::SetUp();
    SetCommandRunner({});  // the real bulletin program of the game directory
  }
};

TEST_F(Herald, ABulletinProgramThatCannotEndOrRunIsAProblem) {
  struct Case {
    const char* what;
    std::string program;  // M-Herald's text
    mode_t mode;
    std::string problem;  // after "m-rak: M-Herald "
  };
  const std::vector<Case> cases = {
      {"one that never ends", "#!/bin/sh\nsleep 1000 &\nsleep 1000\n", 0755,
       "(" + std::string() + "DIR/M-Herald) did not end within 1 second (HeraldTimeout in m-rak.ini): it and the "
       "programs it started were ended"},
      {"a script without its first line", "exit 0\n", 0755,
       "(DIR/M-Herald) could not be started: Exec format error (a script needs a first line such as #!/bin/sh): the "
       "bulletins were not made"},
      {"one that is not executable", "#!/bin/sh\n", 0644,
       "in the game directory is not executable (mode 0644), and none is on PATH: the bulletins were not made"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Files files = testing::ThreeDatabaseNight();
    files["m-rak.ini"] = testing::kNightSettings + "HeraldTimeout=1\r\n";
    files["M-Herald"] = c.program;
    Install(files);
    ASSERT_EQ(::chmod(PathOf("M-Herald").c_str(), c.mode), 0);
    ::testing::internal::CaptureStderr();
    const int status = RunMaintenance({"GAME.CFG"});
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, kExitProblems);
    std::string problem = c.problem;
    const std::size_t at = problem.find("DIR");
    if (at != std::string::npos) problem.replace(at, 3, dir());
    EXPECT_EQ(errors, "m-rak: M-Herald " + problem + "\n");
  }
}

}  // namespace
}  // namespace mrak
