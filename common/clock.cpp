// The clocks and pauses of every program, and the test seam that fixes
// them.  Any thread; the seam's state is atomic, set by unit tests only.
#include "common/clock.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <atomic>

namespace {

enum : long long {
  NOT_FIXED = -1,           // the system clock is read
  SHORTEST_PAUSE_US = 400,  // ussleep(1)
};

// The fixed instants of a test in microseconds (monotonic, wall),
// NOT_FIXED when the system clock is read; and what a pause does meanwhile
// (null: it waits as usual).
std::atomic<long long> fixed_us[2] = {{NOT_FIXED}, {NOT_FIXED}};
std::atomic<void (*)(u32)> test_pause{nullptr};

long long read_ms(TestClock which, clockid_t id) {
  long long fixed = fixed_us[which].load();
  if (fixed != NOT_FIXED) return fixed / 1000;
  struct timespec ts;
  clock_gettime(id, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

struct timespec span(unsigned long long us) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(us / 1000000ULL);
  ts.tv_nsec = static_cast<long>((us % 1000000ULL) * 1000ULL);
  return ts;
}

// A pause while a test's pause function is set: the fixed clocks move on
// and the function is told.  false: the pause must really wait.
bool test_paused(unsigned long long us, u32 ms) {
  void (*pause)(u32) = test_pause.load();
  if (pause == nullptr) return false;
  for (std::atomic<long long> &fixed : fixed_us) {
    long long was = fixed.load();
    while (was != NOT_FIXED && !fixed.compare_exchange_weak(was, was + static_cast<long long>(us))) {
    }
  }
  pause(ms);
  return true;
}

// Pauses the given number of microseconds, resuming after a signal.
void pause_us(unsigned long long us, u32 ms) {
  if (test_paused(us, ms)) return;
  struct timespec ts = span(us);
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace

long long wall_ms() { return read_ms(TEST_WALL, CLOCK_REALTIME); }
u32 wall_seconds() { return static_cast<u32>(wall_ms() / 1000); }

void answer_time_text(u32 when, char (&text)[32]) {
  memset(text, 0, sizeof text);
  time_t t = static_cast<time_t>(when);
  if (ctime_r(&t, text) == nullptr) text[0] = '\0';
  text[strcspn(text, "\n")] = '\0';
}

long long monotonic_ms() { return read_ms(TEST_MONOTONIC, CLOCK_MONOTONIC); }
u32 monotonic_seconds() { return static_cast<u32>(monotonic_ms() / 1000); }

void ussleep(u32 ms) {
  if (ms == 1)
    pause_us(SHORTEST_PAUSE_US, ms);
  else
    pause_us(static_cast<unsigned long long>(ms) * 1000ULL, ms);
}

void sleepp(u32 s) { pause_us(static_cast<unsigned long long>(s) * 1000000ULL, s * 1000); }

void s_tick() { ussleep(1); }

void pause_or_signal(u32 ms) {
  unsigned long long us = static_cast<unsigned long long>(ms) * 1000ULL;
  if (test_paused(us, ms)) return;
  struct timespec ts = span(us);
  nanosleep(&ts, nullptr);
}

void clock_set_for_test(TestClock clock, long long ms, void (*pause)(u32 ms)) {
  fixed_us[clock] = ms < 0 ? NOT_FIXED : ms * 1000;
  if (ms >= 0 && pause != nullptr) test_pause = pause;
  if (fixed_us[TEST_MONOTONIC].load() == NOT_FIXED && fixed_us[TEST_WALL].load() == NOT_FIXED) test_pause = nullptr;
}
