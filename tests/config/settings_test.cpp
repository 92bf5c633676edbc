/*
 * Writes small m-rak.ini files and checks what ReadSiteKey and ReadSettings make of them. The
 * tests cover how lines and values are split, when the herald timeout falls back to its default
 * with a warning, and when a missing key raises SettingsFailure. Every case rewrites the same
 * file, so each call must read it anew.
 */
#include "config/settings.h"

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
TEST_F(SettingsTest, HeraldTimeoutIsAWholeNumberOfSecondsBetweenBlanks) {
  struct Case {
    std::string line;
    int seconds;
    bool warned;
  };
  // Zero is a valid timeout. A sign, a trailing letter, ten digits or no digits at all give the
  // default and exactly one warning.
  const std::vector<Case> cases = {
      {"HeraldTimeout=30", 30, false},         {"heraldtimeout = 30 ", 30, false},
      {"HeraldTimeout\t=\t30\t", 30, false},   {"HeraldTimeout=0", 0, false},
      {"HeraldTimeout=3x", kDefaultHeraldTimeout, true},   {"HeraldTimeout=-5", kDefaultHeraldTimeout, true},
      {"HeraldTimeout=1234567890", kDefaultHeraldTimeout, true}, {"HeraldTimeout=", kDefaultHeraldTimeout, true},
  };
  for (const auto& c : cases) {
    // The key line stays sound, so only the timeout can account for a warning.
    WriteFile("m-rak.ini", "SiteKey=k\r\n" + c.line + "\r\n");
    const Settings settings = ReadSettings();
    EXPECT_EQ(settings.heraldTimeoutSeconds, c.seconds) << ::testing::PrintToString(c.line);
    EXPECT_EQ(settings.warnings.size(), c.warned ? 1u : 0u) << ::testing::PrintToString(c.line);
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
