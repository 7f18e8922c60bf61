// The clocks and pauses of every program (clock.cpp): wall time and its text,
// monotonic time, the pauses of all loops, and the one test seam that fixes
// the time.
// Any thread may call them.
#pragma once

#include "common/basic.h"

// Wall time: milliseconds, and whole seconds, since the epoch.  Read from
// the precise clock, so that a wait for the next second sees that second as
// soon as it has begun.
long long wall_ms();
u32 wall_seconds();
// The text of a wall time as a device record shows its answer time
// (AnswerTimeText): the local ctime text of when without its line end, ""
// when it cannot be formed.
void answer_time_text(u32 when, char (&text)[32]);

// The monotonic clock that the waits and time-outs of every program measure
// by: milliseconds, and whole seconds, since an unspecified start.
long long monotonic_ms();
u32 monotonic_seconds();

// Pauses ms milliseconds; 1 means 400 microseconds, the shortest pause of the
// system.  A pause cut short by a signal is resumed for the rest of its time.
void ussleep(u32 ms);
// Pauses s seconds.
void sleepp(u32 s);
// The shortest pause: ussleep(1), 400 microseconds.
void s_tick();
// Pauses ms milliseconds, or less when a signal arrives meanwhile (the
// caller then looks at what its handler recorded).
void pause_or_signal(u32 ms);

// Test seam (unit tests and fuzz targets; no program calls it): fixes one
// clock.  ms >= 0 fixes `clock` at that instant (its ms milliseconds; wall
// time counts them since the epoch), and a later call sets or advances it
// (monotonic_ms() + n advances n ms); ms < 0 gives it back to the system.
// A pause function makes every pause from then on move the fixed clocks on
// by its length and call it with the pause's ms (sleepp: s * 1000) instead
// of waiting; null leaves the pauses as they are (at first they wait in
// real time and leave the fixed instant alone).  Once no clock is fixed,
// the pauses wait again.
enum TestClock { TEST_MONOTONIC = 0, TEST_WALL = 1 };
void clock_set_for_test(TestClock clock, long long ms, void (*pause)(u32 ms) = nullptr);
