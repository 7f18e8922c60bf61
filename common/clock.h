// The clocks and pauses of every program (clock.cpp): wall time, monotonic
// time, the pauses of all loops, and the one test seam that fixes the time.
// Any thread may call them.
#pragma once

#include "common/basic.h"

// Wall time: milliseconds, and whole seconds, since the epoch.  Read from
// the precise clock, so that a wait for the next second sees that second as
// soon as it has begun.
long long wall_ms();
u32 wall_seconds();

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

// Test seam (unit tests and fuzz targets; no program calls it).  ms >= 0
// fixes every clock at that instant: monotonic ms milliseconds, and the same
// count read as wall time since the epoch.  With pause null the pauses still
// wait in real time and leave the fixed instant alone; with a pause function
// every pause instead moves the instant on by its length and calls it with
// the pause's ms (sleepp: s * 1000), without waiting.  Setting it again
// fixes or advances the time (monotonic_ms() + n advances n ms); ms < 0
// returns to the system clocks and real pauses.
void clock_set_for_test(long long ms, void (*pause)(u32 ms) = nullptr);
