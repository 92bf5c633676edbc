#include "config/settings.h"

#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/game_dir.h"

namespace mrak {
namespace {

using SettingsTest = testing::GameDirTest;

TEST_F(SettingsTest, SiteKeyValueForms) {
  struct Case {
    std::string file;
    std::string key;
  };
  // The value is everything after the first equals sign up to the line end, so "SiteKey=k=v;#x"
  // gives "k=v;#x": comment signs inside a value belong to it. Of two SiteKey lines the first
  // counts.
  const std::vector<Case> cases = {
      {"SiteKey=abc\r\n", "abc"},
      {"SiteKey=abc", "abc"},                                   // no line end at the end
      {"sitekey= spaced value \n", " spaced value "},         // untrimmed, any case of the name
      {"; comment\n# comment\n\nOther=1\nSiteKey=k=v;#x\n", "k=v;#x"},  // first '=' splits
      {"SiteKey=first\nSiteKey=second\n", "first"},
      {"SITEKEY=\xff\x01\x7f\n", "\xff\x01\x7f"},
  };
  for (const auto& c : cases) {
    WriteFile("m-rak.ini", c.file);
    EXPECT_EQ(ReadSiteKey(), c.key) << c.file;
  }
}

// A text file's lines end at CR LF, a lone LF or a lone CR, as an editor of
// any system writes them: no line end is ever part of a key.
TEST_F(SettingsTest, LinesEndedByALoneCarriageReturnAreLinesToo) {
  struct Case {
    std::string file;
    std::string key;
    int timeout;
  };
  // In the second file the CR after abc ends the key's line and the following CR LF ends an empty
  // one, which must neither disturb the timeout nor cause a warning.
  const std::vector<Case> cases = {
      {"; settings\rSiteKey=abc\rHeraldTimeout=5\r", "abc", 5},
      {"\rsitekey=abc\r\r\nHeraldTimeout=7", "abc", 7},
      {"SiteKey=abc\r\n\rHeraldTimeout=9\r\n", "abc", 9},
  };
  for (const auto& c : cases) {
    WriteFile("m-rak.ini", c.file);
    const Settings settings = ReadSettings();
    EXPECT_EQ(settings.siteKey, c.key) << ::testing::PrintToString(c.file);
    EXPECT_EQ(settings.heraldTimeoutSeconds, c.timeout) << ::testing::PrintToString(c.file);
    EXPECT_TRUE(settings.warnings.empty()) << ::testing::PrintToString(c.file);
  }
}

// Blanks around the number are spaces or tabs, as around a setting's name.
// Every whole number of seconds the system's time holds is taken; a larger
// one is warned of as too large, anything else as no whole number.
TEST_F(SettingsTest, HeraldTimeoutIsAWholeNumberOfSecondsBetweenBlanks) {
  const std::string longest = std::to_string(std::numeric_limits<std::time_t>::max());
  const std::string tooLarge = "9223372036854775808";  // one more than the longest
  struct Case {
    std::string line;
    long long seconds;
    std::string warning;  // "" for none
  };
  const std::string notWhole = "is not a whole number of seconds; M-Herald is given 1800 seconds (0 waits for ever)";
  const std::vector<Case> cases = {
      {"HeraldTimeout=30", 30, ""},
      {"heraldtimeout = 30 ", 30, ""},
      {"HeraldTimeout\t=\t30\t", 30, ""},
      {"HeraldTimeout=0", 0, ""},
      {"HeraldTimeout=1234567890", 1234567890, ""},
      {"HeraldTimeout=2147483647", 2147483647, ""},
      {"HeraldTimeout=" + longest, std::numeric_limits<std::time_t>::max(), ""},
      {"HeraldTimeout=000000000000000000000030", 30, ""},
      {"HeraldTimeout=" + tooLarge, kDefaultHeraldTimeout,
       "m-rak.ini: HeraldTimeout=" + tooLarge + " is too large; the longest is " + longest +
           "; M-Herald is given 1800 seconds (0 waits for ever)"},
      {"HeraldTimeout=" + std::string(40, '9'), kDefaultHeraldTimeout, "is too large; the longest is " + longest},
      {"HeraldTimeout=3x", kDefaultHeraldTimeout, "m-rak.ini: HeraldTimeout=3x " + notWhole},
      {"HeraldTimeout=-5", kDefaultHeraldTimeout, notWhole},
      {"HeraldTimeout=", kDefaultHeraldTimeout, notWhole},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    WriteFile("m-rak.ini", "SiteKey=k\r\n" + c.line + "\r\n");
    const Settings settings = ReadSettings();
    EXPECT_EQ(settings.heraldTimeoutSeconds, c.seconds);
    if (c.warning.empty()) {
      EXPECT_EQ(settings.warnings, std::vector<std::string>{});
    } else {
      ASSERT_EQ(settings.warnings.size(), 1u);
      EXPECT_NE(settings.warnings[0].find(c.warning), std::string::npos) << settings.warnings[0];
    }
  }
}

TEST_F(SettingsTest, FileNameMatchedWithoutCase) {
  WriteFile("M-RAK.INI", "SiteKey=upper\n");
  EXPECT_EQ(ReadSiteKey(), "upper");
}

TEST_F(SettingsTest, MissingPiecesNameTheFileAndKeyButNeverTheValue) {
  // The key is absent in the first two files, empty in the third and commented out in the last.
  const std::vector<std::string> files = {"", "Other=1\n", "SiteKey=\n", ";SiteKey=secret\n"};
  for (const auto& file : files) {
    WriteFile("m-rak.ini", file);
    try {
      ReadSiteKey();
      // Reached only when nothing was thrown; it records the failure and lets the remaining files
      // run.
      ADD_FAILURE() << "no failure for: " << file;
    } catch (const SettingsFailure& failure) {
      const std::string message = failure.what();
      EXPECT_NE(message.find("m-rak.ini"), std::string::npos) << message;
      EXPECT_NE(message.find("SiteKey"), std::string::npos) << message;
      // Only the last file contains this word, so that is the one where the check can fail.
      EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    }
  }
  // No file at all must raise the same exception type as a file without a key.
  std::remove(PathOf("m-rak.ini").c_str());
  EXPECT_THROW(ReadSiteKey(), SettingsFailure);
}

}  // namespace
}  // namespace mrak
