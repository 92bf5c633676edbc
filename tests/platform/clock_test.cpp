#include "platform/clock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/testing.h"

namespace mrak {
namespace {

constexpr double kDay = 86400;
// One reading of the clock to the next while Delay waits.
constexpr double kPause = 0.02;

// Local midnight that begins the given day.
std::time_t Midnight(int year, int month, int day) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

// The fake clock at `seconds` after midnight of 22 December 2026 (no change of
// summer time near it).
void StartFakeClockAt(double seconds) {
  double whole = std::floor(seconds);
  UseFakeClock(Midnight(2026, 12, 22) + static_cast<std::time_t>(whole));
  AdvanceFakeClock(seconds - whole);
  ASSERT_DOUBLE_EQ(SecondsSinceMidnight(), seconds);
}

class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetConsole(); }
  void TearDown() override { UseRealClock(); }
};

TEST_F(ClockTest, DelayReturnsOnceTheClockReachesItsTarget) {
  struct Case {
    const char* situation;
    double start;
    double seconds;
    double waited;        // the fake seconds Delay is expected to take, within one pause
    double clockAfter;    // what the clock reads when it returns, within one pause
    std::string dateAfter;
  };
  const std::vector<Case> cases = {
      {"mid-morning", 100, 5, 5, 105, "12-22-2026"},
      {"three seconds before midnight", kDay - 3, 5, 5, 2, "12-23-2026"},
      {"target beyond midnight by less than a pause", kDay - 0.01, 0.011, 0.011, 0.001, "12-23-2026"},
      {"target just before midnight", kDay - 0.5, 0.49, 0.5, 0, "12-23-2026"},
      {"target exactly midnight", kDay - 0.5, 0.5, 0.5, 0, "12-23-2026"},
      {"no time", 3600, 0, 0, 3600, "12-22-2026"},
      {"a negative time", 3600, -4, 0, 3600, "12-22-2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.situation);
    StartFakeClockAt(c.start);
    double before = FakeClockElapsed();
    Delay(c.seconds);
    double waited = FakeClockElapsed() - before;
    EXPECT_GE(waited, c.waited - 1e-9);
    EXPECT_LT(waited, c.waited + kPause);
    EXPECT_GE(SecondsSinceMidnight(), c.clockAfter - 1e-9);
    EXPECT_LT(SecondsSinceMidnight(), c.clockAfter + kPause);
    EXPECT_EQ(DateText(), c.dateAfter);
  }
}

// A pause sleeps over the readings that cannot end it, a second at most at a
// time: a handful of sleeps, not one every 20 ms.
TEST_F(ClockTest, DelaySleepsAtMostASecondAtATime) {
  struct Case {
    const char* situation;
    double start;
    double seconds;
    long long sleeps;
  };
  const std::vector<Case> cases = {
      {"three seconds", 3600, 3, 3},
      {"half a second", 3600, 0.5, 1},
      {"two and a half seconds", 3600, 2.5, 3},
      {"five minutes", 3600, 300, 300},
      {"no time", 3600, 0, 0},
      {"five seconds across midnight", kDay - 3, 5, 5},
      {"to midnight exactly", kDay - 1.5, 1.5, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.situation);
    StartFakeClockAt(c.start);
    const double before = FakeClockElapsed();
    Delay(c.seconds);
    EXPECT_EQ(FakeClockSleeps(), c.sleeps);
    EXPECT_NEAR(FakeClockElapsed() - before, std::max(c.seconds, 0.0), 1e-9);
  }
}

// The system clock set while a pause waits: set forward past the target, the
// pause ends at the next reading, within a second; set back, it ends once its
// own length has passed on the steady clock (a pause never lasts longer than
// its length); set back by more than half a day, it has passed midnight as
// far as the pause can tell, and ends at once.
TEST_F(ClockTest, DelayEndsAfterTheClockIsSet) {
  struct Case {
    const char* situation;
    double start;
    double seconds;
    double setAfter;  // fake seconds into the pause
    double step;      // how far the clock is set
    double waited;
    double clockAfter;
  };
  const std::vector<Case> cases = {
      {"forward an hour", 3600, 600, 2.5, 3600, 3, 7203},
      {"forward to just before the target", 3600, 600, 0.5, 598, 2, 4200},
      {"back ten seconds", 3600, 5, 2, -10, 5, 3595},
      {"back ten minutes", 3600, 60, 2, -600, 60, 3060},
      {"back thirteen hours", 14 * 3600, 5, 1, -13 * 3600, 1, 3601},
      {"forward an hour across midnight", kDay - 3, 5, 1, 3600, 1, 3598},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.situation);
    StartFakeClockAt(c.start);
    SetFakeClockAt(c.setAfter, c.step);
    Delay(c.seconds);
    EXPECT_NEAR(FakeClockElapsed(), c.waited, 1e-9);
    EXPECT_NEAR(SecondsSinceMidnight(), c.clockAfter, 1e-6);
  }
}

// The autumn change of summer time at 03:00 in Europe/Berlin, the hour of a
// nightly event: the clock goes back from 03:00 to 02:00, and a pause begun
// just before still lasts only its own length.
TEST_F(ClockTest, DelayLastsItsLengthAcrossTheAutumnClockChange) {
  const char* saved = std::getenv("TZ");
  const std::string previous = saved ? saved : "";
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  UseFakeClock(1792889998);  // 2026-10-25 00:59:58 UTC, 02:59:58 summer time
  EXPECT_EQ(TimeText(), "02:59:58");
  EXPECT_EQ(UtcOffsetText(), "+02:00");
  Delay(5);
  EXPECT_NEAR(FakeClockElapsed(), 5, kPause);
  EXPECT_EQ(TimeText(), "02:00:03");
  EXPECT_EQ(UtcOffsetText(), "+01:00");
  if (saved) {
    ::setenv("TZ", previous.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST_F(ClockTest, DelayOnTheRealClockWaitsItsTime) {
  double start = SecondsSinceMidnight();
  Delay(0.1);
  double end = SecondsSinceMidnight();
  if (end < start) GTEST_SKIP() << "midnight passed during the pause";
  EXPECT_GE(end, start + 0.1);
}

TEST_F(ClockTest, FakeClockGivesLocalDateAndTime) {
  struct Case {
    std::time_t start;
    double advance;
    std::string date, time;
    double seconds;
  };
  const std::vector<Case> cases = {
      {Midnight(2026, 12, 22) + 2 * 3600, 0, "12-22-2026", "02:00:00", 7200},
      {Midnight(2026, 3, 9) + 9 * 3600 + 5 * 60 + 7, 0.25, "03-09-2026", "09:05:07", 32707.25},
      {Midnight(2027, 1, 5) + 86399, 1.5, "01-06-2027", "00:00:00", 0.5},
      {Midnight(2026, 12, 31) + 86399, 0.999, "12-31-2026", "23:59:59", 86399.999},
  };
  for (const Case& c : cases) {
    UseFakeClock(c.start);
    EXPECT_TRUE(FakeClockInUse());
    AdvanceFakeClock(c.advance);
    EXPECT_DOUBLE_EQ(FakeClockElapsed(), c.advance);
    EXPECT_EQ(DateText(), c.date);
    EXPECT_EQ(TimeText(), c.time);
    EXPECT_NEAR(SecondsSinceMidnight(), c.seconds, 1e-6);
  }
}

TEST_F(ClockTest, FakeClockMovesOnlyForward) {
  StartFakeClockAt(500);
  AdvanceFakeClock(2);
  AdvanceFakeClock(-10);
  AdvanceFakeClock(0);
  EXPECT_DOUBLE_EQ(FakeClockElapsed(), 2);
  EXPECT_DOUBLE_EQ(SecondsSinceMidnight(), 502);
  UseFakeClock(Midnight(2026, 12, 22));
  EXPECT_DOUBLE_EQ(FakeClockElapsed(), 0) << "a new fake clock starts from nothing";
}

TEST_F(ClockTest, RealClockAgreesWithTheTimeText) {
  UseFakeClock(Midnight(2000, 1, 1));
  UseRealClock();
  EXPECT_FALSE(FakeClockInUse());
  double before = SecondsSinceMidnight();
  std::string time = TimeText();
  double after = SecondsSinceMidnight();
  if (after < before) GTEST_SKIP() << "midnight passed while reading";
  ASSERT_EQ(time.size(), 8u);
  int shown = std::stoi(time.substr(0, 2)) * 3600 + std::stoi(time.substr(3, 2)) * 60 + std::stoi(time.substr(6, 2));
  EXPECT_GE(shown, std::floor(before));
  EXPECT_LE(shown, std::floor(after));
  EXPECT_GE(before, 0);
  EXPECT_LT(after, kDay);
  std::string date = DateText();
  ASSERT_EQ(date.size(), 10u);
  EXPECT_EQ(date[2], '-');
  EXPECT_EQ(date[5], '-');
}

}  // namespace
}  // namespace mrak
