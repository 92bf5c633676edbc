// The local clock and the pause.
#pragma once

#include <string>

namespace mrak {

// Seconds since local midnight, 0 up to just below 86400.
double SecondsSinceMidnight();
// The local date as mm-dd-yyyy and the time as hh:mm:ss (24 hours).
std::string DateText();
std::string TimeText();
// The local date and time as the night report writes them: "2026-12-24 02:00:41".
std::string DateTimeText();
// The local time's offset from UTC now: "+01:00", "-05:30".
std::string UtcOffsetText();

// While pauses are skipped (a look at what a night would do), Delay returns at once.
void SkipPauses(bool skip);

// Sleeps for `seconds` (on the fake clock of a test, moves it on and sleeps
// a millisecond of real time), without the screen's snapshot or the pause
// hook of Delay: for waiting on another program.
void Wait(double seconds);

// Waits until `seconds` have passed by SecondsSinceMidnight, carrying a target
// beyond midnight into the next day, and no longer than `seconds` on the
// steady clock, so that a clock set back (the autumn change of summer time)
// never stretches a pause. The clock is read at whole steps of 20 ms
// from the start of the wait; between two readings Delay sleeps over the steps
// that cannot end it on a steady clock, at most one second at a time, so that a clock set
// forward past the target, or midnight, ends the wait within a second. Seeing the
// clock pass midnight (come back by more than half a day between two readings)
// ends the wait for a target the clock cannot reach before midnight, and the
// wait for midnight of a target beyond it, so no wait runs into a later day.
// Takes a snapshot of the screen first (console.h).
void Delay(double seconds);

}  // namespace mrak
