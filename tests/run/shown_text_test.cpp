// Nothing from outside reaches a terminal, a log reader or a mail raw:
// players' names, lines of Database.Cfg and names in the game directory full
// of escape sequences, control bytes, DOS letters, invalid UTF-8 or a very
// long text are shown in the night report, on standard error, by --check and
// by m-rak-keys as their code page 437 glyphs, cut at 80 characters: every
// line is valid UTF-8, holds no byte below 0x20 but its end, and stays short.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/game_directory.h"
#include "platform/report.h"
#include "platform/testing.h"
#include "run/check.h"
#include "run/run.h"
#include "tests/support/game_dir.h"
#include "tests/support/key_files.h"
#include "tests/support/night_checks.h"
#include "tests/support/processes.h"

namespace mrak {
namespace {

using testing::FieldLine;
using testing::Files;

struct Payload {
  const char* what;
  std::string bytes;
};

const std::vector<Payload>& Payloads() {
  static const std::vector<Payload> payloads = {
      {"an escape sequence that clears the screen", "\x1b[2J\x1b[H"},
      {"a window title (OSC) ended by BEL", "\x1b]0;owned\x07"},
      {"a bell", "ring\x07"},
      {"a NUL", std::string("a\0b", 3)},
      {"a DEL", "x\x7fy"},
      {"C1 controls, raw and in UTF-8", "\x9b" "31m\xc2\x9b" "0m"},
      {"DOS letters", "M\x81ller G\x94the \x84"},
      {"invalid UTF-8", "\xff\xfe\xc3\x28"},
      {"a very long text", std::string(200000, 'W')},
  };
  return payloads;
}

// The lines of an output that break the promise, each with why.
std::vector<std::string> UnsafeLines(const std::string& output) {
  std::vector<std::string> unsafe;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    start = end + 1;
    const auto* b = reinterpret_cast<const unsigned char*>(line.data());
    std::string why;
    for (std::size_t i = 0; i < line.size() && why.empty();) {
      if (b[i] < 0x20 || b[i] == 0x7F) {
        why = "a control byte";
      } else if (b[i] < 0x80) {
        ++i;
      } else {
        const std::size_t need = b[i] >= 0xF0 ? 4 : b[i] >= 0xE0 ? 3 : b[i] >= 0xC2 ? 2 : 0;
        bool valid = need > 0 && i + need <= line.size();
        for (std::size_t k = 1; valid && k < need; ++k) valid = (b[i + k] & 0xC0) == 0x80;
        if (valid && need == 2 && b[i] == 0xC2 && b[i + 1] < 0xA0) why = "a C1 control";
        if (!valid) why = "invalid UTF-8";
        i += need > 0 ? need : 1;
      }
    }
    if (why.empty() && line.size() > 2000) why = "a line of " + std::to_string(line.size()) + " bytes";
    if (!why.empty()) unsafe.push_back(why + ": " + line.substr(0, 120));
  }
  return unsafe;
}

// Database 2 ends its round, won by a player with the payload as name and
// score; database 4's line of Database.Cfg holds the payload and lacks its
// selection mode.
Files Installation(const std::string& payload) {
  Files files = testing::ThreeDatabaseNight();
  files["Database.Cfg"] = "1,3,1,R,30\r\n2,3,1,R,21\r\n3,10,2,S,14\r\n4,25," + payload + "\r\n";
  files["GAME2.USR"] = testing::PlayerFile("1", 2, 2) + FieldLine({payload, "city", "x", "999" + payload, "1", "", ""});
  files["QUES4.KEY"] = testing::QuestionDatabase(4, 40, 400);
  files["QUES4.DAT"] = "data 4";
  return files;
}

class ShownText : public testing::GameDirTest {
 protected:
  // The game directory itself is named with the payload, as a file name of
  // the machine can be.
  std::string GameDirectoryNamed(const std::string& payload) {
    std::string name = "game";
    for (char c : payload.substr(0, 40)) name += c == '/' || c == '\0' ? '_' : c;
    const std::string path = dir() + "/" + name;
    std::filesystem::create_directory(path);
    return path;
  }
};

TEST_F(ShownText, EveryOutputShowsTextsFromFilesAsGlyphs) {
  for (const Payload& payload : Payloads()) {
    SCOPED_TRACE(payload.what);
    const std::string game = GameDirectoryNamed(payload.bytes);
    testing::WriteInstallation(game, Installation(payload.bytes));
    ::chmod((game + "/m-rak.ini").c_str(), 0600);
    SetFileDirectory(game);

    // The night, its report as cron gets it, and its standard error.
    UseFakeClock(testing::NightlyStart());
    std::FILE* stream = std::tmpfile();
    SetReportOutput(ReportOutput::Lines, stream);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(RunMaintenance({"GAME.CFG"}), kExitProblems);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    SetReportOutput(ReportOutput::None);
    const std::string report = testing::ReadFileAt("/proc/self/fd/" + std::to_string(fileno(stream)));
    std::fclose(stream);
    ASSERT_NE(report.find("db 2: round ended; winner \""), std::string::npos) << report;
    ASSERT_NE(errors.find("db 4: its line \"4,25,"), std::string::npos) << errors;
    for (const std::string& unsafe : UnsafeLines(report)) ADD_FAILURE() << "report: " << unsafe;
    for (const std::string& unsafe : UnsafeLines(errors)) ADD_FAILURE() << "standard error: " << unsafe;

    // --check on the same installation, laid out again.
    testing::WriteInstallation(game, Installation(payload.bytes));
    ::chmod((game + "/m-rak.ini").c_str(), 0600);
    ::chmod((game + "/M-Herald").c_str(), 0755);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    CheckInstallation({"GAME.CFG"});
    const std::string checkErrors = ::testing::internal::GetCapturedStderr();
    const std::string checkOut = ::testing::internal::GetCapturedStdout();
    ASSERT_NE(checkOut.find("db 2: ends the round: winner \""), std::string::npos) << checkOut;
    for (const std::string& unsafe : UnsafeLines(checkOut)) ADD_FAILURE() << "--check: " << unsafe;
    for (const std::string& unsafe : UnsafeLines(checkErrors)) ADD_FAILURE() << "--check's errors: " << unsafe;
    SetFileDirectory(dir());

    // m-rak-keys: a message naming a key file by a name with the payload, the
    // check of a key file whose records hold it, and its list.
    const std::string keys = std::string(MRAK_BINARY_DIR) + "/m-rak-keys";
    testing::WriteFileAt(game + "/QUES5.KEY", testing::KeyFileBytes({"1-1" + payload.bytes.substr(0, 200)},
                                                                     testing::kNightSiteKey));
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{keys, "check", "missing" + payload.bytes.substr(0, 40) + ".KEY"},
          std::vector<std::string>{keys, "check", "QUES5.KEY"}}) {
      const testing::ProcessResult result = testing::RunProgram(command, game);
      for (const std::string& unsafe : UnsafeLines(result.out)) ADD_FAILURE() << command[1] << ": " << unsafe;
      for (const std::string& unsafe : UnsafeLines(result.err)) ADD_FAILURE() << command[1] << " errors: " << unsafe;
    }
    // list and edit of a key file whose name holds the payload: list's record
    // lines give the records' bytes (a control byte as its picture), every
    // other line of theirs, the name included, is held to the promise.
    std::string named = "Q";
    for (char c : payload.bytes.substr(0, 40)) named += c == '/' || c == '\0' ? '_' : c;
    named += ".KEY";
    testing::WriteFileAt(game + "/" + named, testing::ReadFileAt(game + "/QUES5.KEY"));
    for (const std::string& key : {std::string("QUES5.KEY"), named}) {
      const testing::ProcessResult list = testing::RunProgram({keys, "list", key}, game);
      const std::size_t summary = list.out.find("\n\n");
      ASSERT_NE(summary, std::string::npos) << list.out;
      for (char c : list.out.substr(0, summary)) {
        const unsigned char b = static_cast<unsigned char>(c);
        if ((b < 0x20 && c != '\n') || b == 0x7F) {
          ADD_FAILURE() << "list shows the control byte " << static_cast<int>(b);
          break;
        }
      }
      for (const std::string& unsafe : UnsafeLines(list.out.substr(summary + 2))) ADD_FAILURE() << "list: " << unsafe;
      for (const std::string& unsafe : UnsafeLines(list.err)) ADD_FAILURE() << "list errors: " << unsafe;
    }
    const testing::ProcessResult edit =
        testing::RunProgram({keys, "edit", named}, game, {"VISUAL=sed -i s/^1-1/2-1/", "EDITOR="});
    EXPECT_NE(edit.out.find("replaced with the edited text"), std::string::npos) << edit.out << edit.err;
    for (const std::string& unsafe : UnsafeLines(edit.out)) ADD_FAILURE() << "edit: " << unsafe;
    for (const std::string& unsafe : UnsafeLines(edit.err)) ADD_FAILURE() << "edit errors: " << unsafe;

    // m-rak's own refusal of an unknown option that holds the payload.
    const std::string rak = std::string(MRAK_BINARY_DIR) + "/m-rak";
    const testing::ProcessResult option = testing::RunProgram({rak, "--x" + payload.bytes.substr(0, 40), "GAME.CFG"}, game);
    EXPECT_EQ(option.status, kExitUsage);
    EXPECT_NE(option.err.find("unknown option"), std::string::npos) << option.err;
    for (const std::string& unsafe : UnsafeLines(option.err)) ADD_FAILURE() << "unknown option: " << unsafe;
    std::filesystem::remove_all(game);
  }
}

// The logs and every game file keep their bytes exactly.
TEST_F(ShownText, TheGamesFilesKeepTheirBytes) {
  const std::string payload = "\x1b]0;owned\x07\x81";
  Install(Installation(payload));
  ::testing::internal::CaptureStderr();
  RunMaintenance({"GAME.CFG"});
  ::testing::internal::GetCapturedStderr();
  const std::vector<std::string> header = testing::ReadHeaderFields("GAME2.USR");
  ASSERT_EQ(header.size(), 7u);
  EXPECT_EQ(header[0], payload);
  EXPECT_EQ(ReadFile("Database.Cfg"), Installation(payload).at("Database.Cfg"));
}

}  // namespace
}  // namespace mrak
