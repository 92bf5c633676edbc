#include "platform/clock.h"

#include <time.h>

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
// The pause between two readings of the clock while Delay waits.
constexpr long long kPauseNs = 20'000'000;
constexpr long long kNsPerSecond = 1'000'000'000;

std::function<void()> gPauseHook;
bool gFake = false;
std::time_t gFakeStart = 0;
long long gFakeElapsedNs = 0;

// The moment the clock reads now: whole seconds since the epoch and nanoseconds.
void Now(std::time_t& seconds, long long& nanoseconds) {
  if (gFake) {
    seconds = gFakeStart + static_cast<std::time_t>(gFakeElapsedNs / kNsPerSecond);
    nanoseconds = gFakeElapsedNs % kNsPerSecond;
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

void PauseBriefly() {
  if (gFake) {
    gFakeElapsedNs += kPauseNs;
    return;
  }
  timespec pause{0, kPauseNs};
  // A signal cutting the pause short only makes the next reading come sooner.
  nanosleep(&pause, nullptr);
}

// The wait's next reading of the clock; true when the clock has gone back past
// midnight since the previous one.
bool NextReading(double& now) {
  PauseBriefly();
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

void Delay(double seconds) {
  if (gPauseHook) gPauseHook();
  TakeSnapshot();
  double now = SecondsSinceMidnight();
  double target = now + seconds;
  if (target > kSecondsPerDay) {
    // The target lies in the next day: wait until the clock has passed midnight
    // and come down to the target or below. Passing midnight is enough: a
    // reading just after midnight may already lie beyond a target close to it.
    target -= kSecondsPerDay;
    while (now > target) {
      if (NextReading(now)) break;
    }
  }
  while (now < target) {
    // A target the clock cannot reach before midnight (from just below 86400
    // up to 86400 itself) ends the wait at midnight, not a day later.
    if (NextReading(now)) break;
  }
}

void SetPauseHook(std::function<void()> hook) { gPauseHook = std::move(hook); }

void UseFakeClock(std::time_t start) {
  gFake = true;
  gFakeStart = start;
  gFakeElapsedNs = 0;
}

void UseRealClock() { gFake = false; }

bool FakeClockInUse() { return gFake; }

void AdvanceFakeClock(double seconds) {
  if (!(seconds > 0)) return;
  gFakeElapsedNs += std::llround(seconds * kNsPerSecond);
}

double FakeClockElapsed() { return static_cast<double>(gFakeElapsedNs) / kNsPerSecond; }

}  // namespace mrak
