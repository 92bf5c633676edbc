#include "platform/clock.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <functional>

#include "platform/console.h"
#include "platform/testing.h"

namespace mrak {
namespace {

constexpr double kSecondsPerDay = 86400;
// The clock coming back by more than this between two readings has passed
// midnight; smaller steps back (the system clock being set) are not midnight.
constexpr double kMidnightDrop = kSecondsPerDay / 2;
// Delay reads the clock at whole steps of 20 ms from the pause's start, and
// sleeps over the steps that cannot end the wait, at most a second at a time,
// so that a clock that is set or passes midnight meanwhile is seen within a
// second.
constexpr long long kStepNs = 20'000'000;
constexpr long long kStepsPerSleep = 50;
constexpr long long kNsPerSecond = 1'000'000'000;

std::function<void()> gPauseHook;
bool gSkipPauses = false;
bool gFake = false;
std::time_t gFakeStart = 0;
long long gFakeElapsedNs = 0;
// The fake clock set by a test: by gFakeStepNs once gFakeElapsedNs reaches
// gFakeStepAtNs (-1: no setting planned), adding up in gFakeOffsetNs.
long long gFakeOffsetNs = 0;
long long gFakeStepAtNs = -1;
long long gFakeStepNs = 0;
long long gFakeSleeps = 0;

// The moment the clock reads now: whole seconds since the epoch and nanoseconds.
void Now(std::time_t& seconds, long long& nanoseconds) {
  if (gFake) {
    const long long reading = gFakeElapsedNs + gFakeOffsetNs;
    long long whole = reading / kNsPerSecond;
    nanoseconds = reading % kNsPerSecond;
    if (nanoseconds < 0) {
      nanoseconds += kNsPerSecond;
      --whole;
    }
    seconds = gFakeStart + static_cast<std::time_t>(whole);
    return;
  }
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  seconds = now.tv_sec;
  nanoseconds = now.tv_nsec;
}

std::tm LocalNow(long long& nanoseconds) {
  std::time_t seconds;
  Now(seconds, nanoseconds);
  std::tm local{};
  localtime_r(&seconds, &local);
  return local;
}

void AdvanceFake(long long ns) {
  gFakeElapsedNs += ns;
  if (gFakeStepAtNs >= 0 && gFakeElapsedNs >= gFakeStepAtNs) {
    gFakeOffsetNs += gFakeStepNs;
    gFakeStepAtNs = -1;
  }
}

// Sleeps for the whole steps that cover `seconds`, at least one and at most a
// second's worth.
void SleepFor(double seconds) {
  const long long wanted = std::llround(seconds * kNsPerSecond);
  const long long steps = std::clamp((wanted + kStepNs - 1) / kStepNs, 1LL, kStepsPerSleep);
  if (gFake) {
    ++gFakeSleeps;
    AdvanceFake(steps * kStepNs);
    return;
  }
  const long long ns = steps * kStepNs;
  timespec pause{static_cast<std::time_t>(ns / kNsPerSecond), static_cast<long>(ns % kNsPerSecond)};
  // A signal cutting the sleep short only makes the next reading come sooner.
  nanosleep(&pause, nullptr);
}

// The steady clock of a pause, which no setting of the system clock moves:
// the real monotonic clock, or the fake clock's own advance.
long long SteadyNs() {
  if (gFake) return gFakeElapsedNs;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

// A pause's length on the steady clock, from its start.
struct PauseLength {
  long long start;
  long long length;
  double Left() const { return static_cast<double>(start + length - SteadyNs()) / kNsPerSecond; }
};

// Sleeps towards a moment `seconds` away (no further than the pause's end on
// the steady clock) and reads the clock again; true when it has gone back
// past midnight since the previous reading.
bool NextReading(double& now, double seconds, const PauseLength& pause) {
  SleepFor(std::min(seconds, pause.Left()));
  double previous = now;
  now = SecondsSinceMidnight();
  return now < previous - kMidnightDrop;
}

}  // namespace

double SecondsSinceMidnight() {
  long long nanoseconds;
  std::tm local = LocalNow(nanoseconds);
  double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec +
                   static_cast<double>(nanoseconds) / kNsPerSecond;
  // A leap second (tm_sec 60) must not read as the next day's midnight.
  return seconds < kSecondsPerDay ? seconds : std::nextafter(kSecondsPerDay, 0.0);
}

std::string DateText() {
  long long nanoseconds;
  std::tm local = LocalNow(nanoseconds);
  char text[32];
  std::snprintf(text, sizeof(text), "%02d-%02d-%04d", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900);
  return text;
}

std::string TimeText() {
  long long nanoseconds;
  std::tm local = LocalNow(nanoseconds);
  char text[32];
  std::snprintf(text, sizeof(text), "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

std::string DateTimeText() {
  long long nanoseconds;
  std::tm local = LocalNow(nanoseconds);
  char text[40];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

void SkipPauses(bool skip) { gSkipPauses = skip; }

void Delay(double seconds) {
  if (gSkipPauses) return;
  if (gPauseHook) gPauseHook();
  TakeSnapshot();
  // Whatever the clock of the day does (a sysop setting it back, the autumn
  // change of summer time), a pause lasts no longer than its length.
  const PauseLength pause{SteadyNs(), std::llround(seconds * kNsPerSecond)};
  double now = SecondsSinceMidnight();
  double target = now + seconds;
  if (target > kSecondsPerDay) {
    // The target lies in the next day: wait until the clock has passed midnight
    // and come down to the target or below. Passing midnight is enough: a
    // reading just after midnight may already lie beyond a target close to it.
    target -= kSecondsPerDay;
    while (now > target) {
      if (NextReading(now, kSecondsPerDay - now + target, pause)) break;
      if (pause.Left() <= 0) return;
    }
  }
  while (now < target && pause.Left() > 0) {
    // A target the clock cannot reach before midnight (from just below 86400
    // up to 86400 itself) ends the wait at midnight, not a day later.
    if (NextReading(now, target - now, pause)) break;
  }
}

std::string UtcOffsetText() {
  long long nanoseconds;
  const std::tm local = LocalNow(nanoseconds);
  const long offset = local.tm_gmtoff;
  const int minutes = static_cast<int>((offset < 0 ? -offset : offset) / 60 % (100 * 60));
  char text[16];
  std::snprintf(text, sizeof(text), "%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return text;
}

void Wait(double seconds) {
  if (!(seconds > 0)) return;
  if (gFake) {
    // The other program a night waits on runs on the real clock: it gets a
    // moment of it at every wait.
    AdvanceFake(std::llround(seconds * kNsPerSecond));
    timespec moment{0, 1'000'000};
    nanosleep(&moment, nullptr);
    return;
  }
  const long long ns = std::llround(seconds * kNsPerSecond);
  timespec pause{static_cast<std::time_t>(ns / kNsPerSecond), static_cast<long>(ns % kNsPerSecond)};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

void SetPauseHook(std::function<void()> hook) { gPauseHook = std::move(hook); }

void UseFakeClock(std::time_t start) {
  gFake = true;
  gFakeStart = start;
  gFakeElapsedNs = 0;
  gFakeOffsetNs = 0;
  gFakeStepAtNs = -1;
  gFakeStepNs = 0;
  gFakeSleeps = 0;
}

void UseRealClock() { gFake = false; }

bool FakeClockInUse() { return gFake; }

void AdvanceFakeClock(double seconds) {
  if (!(seconds > 0)) return;
  AdvanceFake(std::llround(seconds * kNsPerSecond));
}

double FakeClockElapsed() { return static_cast<double>(gFakeElapsedNs) / kNsPerSecond; }

long long FakeClockSleeps() { return gFakeSleeps; }

void SetFakeClockAt(double elapsed, double step) {
  gFakeStepAtNs = std::max(0LL, std::llround(elapsed * kNsPerSecond));
  gFakeStepNs = std::llround(step * kNsPerSecond);
  AdvanceFake(0);
}

}  // namespace mrak
