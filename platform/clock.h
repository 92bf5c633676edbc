// The local clock, the pause, and a fake clock for tests.
#pragma once

#include <ctime>
#include <string>

namespace mrak {

// Seconds since local midnight, 0 up to just below 86400.
double SecondsSinceMidnight();
// The local date as mm-dd-yyyy and the time as hh:mm:ss (24 hours).
std::string DateText();
std::string TimeText();

// Waits until `seconds` have passed by SecondsSinceMidnight, carrying a target
// beyond midnight into the next day. Sleeps 20 ms between readings. Seeing the
// clock pass midnight (come back by more than half a day between two readings)
// ends the wait for a target the clock cannot reach before midnight, and the
// wait for midnight of a target beyond it, so no wait runs into a later day.
// Takes a snapshot of the screen first (console.h).
void Delay(double seconds);

// Tests: a fake clock that starts at the given local time and moves only when
// a pause sleeps (each sleep advances it by the sleep's length).
void UseFakeClock(std::time_t start);
void UseRealClock();
bool FakeClockInUse();
// Moves the fake clock forward; a negative or zero time leaves it alone.
void AdvanceFakeClock(double seconds);
// Total seconds the fake clock has advanced since UseFakeClock.
double FakeClockElapsed();

}  // namespace mrak
