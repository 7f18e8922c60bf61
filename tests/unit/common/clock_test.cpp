// The clocks and pauses: the lengths of the pauses, a signal during a pause,
// and the test seam that fixes the time (frozen, or moved on by the pauses).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <vector>

#include "common/clock.h"

namespace {

using Clock = std::chrono::steady_clock;

double elapsed_ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

TEST(Pauses, LengthsOfUssleepAndSleepp) {
  auto t = Clock::now();
  ussleep(1);
  double one = elapsed_ms(t);
  EXPECT_GE(one, 0.4);
  EXPECT_LT(one, 50.0);  // 400 microseconds, not one millisecond per unit
  t = Clock::now();
  ussleep(20);
  EXPECT_GE(elapsed_ms(t), 20.0);
  t = Clock::now();
  sleepp(1);
  EXPECT_GE(elapsed_ms(t), 1000.0);
}

void on_alarm(int) {}

// A SIGALRM 30 ms from now, with a handler that does nothing; the previous
// handler is put back at the end of the scope.
class AlarmSoon {
 public:
  AlarmSoon() {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_alarm;
    sigemptyset(&sa.sa_mask);
    armed_ = sigaction(SIGALRM, &sa, &old_) == 0;
    struct itimerval it;
    memset(&it, 0, sizeof it);
    it.it_value.tv_usec = 30000;
    armed_ = armed_ && setitimer(ITIMER_REAL, &it, nullptr) == 0;
  }
  ~AlarmSoon() { sigaction(SIGALRM, &old_, nullptr); }
  bool armed() const { return armed_; }

 private:
  struct sigaction old_;
  bool armed_ = false;
};

TEST(Pauses, SignalDoesNotCutThePauseShort) {
  AlarmSoon alarm;
  ASSERT_TRUE(alarm.armed());
  auto t = Clock::now();
  ussleep(150);
  EXPECT_GE(elapsed_ms(t), 150.0);
}

// A signal during a pause of pause_or_signal ends it early.
TEST(Pauses, PauseOrSignalEndsAtTheSignal) {
  AlarmSoon alarm;
  ASSERT_TRUE(alarm.armed());
  auto t = Clock::now();
  pause_or_signal(20000);
  EXPECT_LT(elapsed_ms(t), 15000.0);
}

long long system_ms(clockid_t id) {
  struct timespec ts;
  clock_gettime(id, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::vector<u32> &pauses_seen() {
  static std::vector<u32> seen;
  return seen;
}
void record(u32 ms) { pauses_seen().push_back(ms); }

class TestClockSeam : public ::testing::Test {
 protected:
  void SetUp() override { pauses_seen().clear(); }
  void TearDown() override {
    clock_set_for_test(TEST_MONOTONIC, -1);
    clock_set_for_test(TEST_WALL, -1);
  }
};

// Without the seam the clocks are the system's.
TEST_F(TestClockSeam, SystemClocksWhenNotFixed) {
  long long mono = system_ms(CLOCK_MONOTONIC);
  EXPECT_LE(mono, monotonic_ms());
  EXPECT_LT(monotonic_ms() - mono, 10000);
  EXPECT_LE(mono / 1000, static_cast<long long>(monotonic_seconds()));
  long long wall = system_ms(CLOCK_REALTIME);
  EXPECT_LE(wall, wall_ms());
  EXPECT_LT(wall_ms() - wall, 10000);
  EXPECT_LE(static_cast<u32>(wall / 1000), wall_seconds());
}

// Each clock is fixed on its own; a real pause leaves the fixed instant
// alone; setting it again advances it; -1 gives it back to the system.
TEST_F(TestClockSeam, FixedInstantStaysUntilSetAgain) {
  clock_set_for_test(TEST_WALL, 1700000000123LL);
  EXPECT_EQ(wall_ms(), 1700000000123LL);
  EXPECT_EQ(wall_seconds(), 1700000000u);
  EXPECT_LT(monotonic_ms() - system_ms(CLOCK_MONOTONIC), 10000) << "the monotonic clock still runs";
  clock_set_for_test(TEST_MONOTONIC, 5000);
  EXPECT_EQ(monotonic_ms(), 5000);
  EXPECT_EQ(monotonic_seconds(), 5u);
  auto t = Clock::now();
  ussleep(20);
  EXPECT_GE(elapsed_ms(t), 20.0);
  EXPECT_EQ(monotonic_ms(), 5000);
  EXPECT_EQ(wall_ms(), 1700000000123LL);
  clock_set_for_test(TEST_WALL, wall_ms() + 3000);
  EXPECT_EQ(wall_seconds(), 1700000003u);
  clock_set_for_test(TEST_WALL, -1);
  EXPECT_LT(wall_ms() - system_ms(CLOCK_REALTIME), 10000);
  EXPECT_GE(wall_ms() - system_ms(CLOCK_REALTIME), -10000);
  EXPECT_EQ(monotonic_ms(), 5000);
  clock_set_for_test(TEST_MONOTONIC, -1);
  EXPECT_LT(monotonic_ms() - system_ms(CLOCK_MONOTONIC), 10000);
}

// With a pause function every pause moves the fixed clocks on by its length
// (the shortest pause by 400 microseconds) and is reported instead of
// waited; advancing the clock keeps the pause function.
TEST_F(TestClockSeam, PausesMoveTheFixedClocksOn) {
  clock_set_for_test(TEST_MONOTONIC, 1000, record);
  clock_set_for_test(TEST_WALL, 1700000000000LL);
  ussleep(250);
  EXPECT_EQ(monotonic_ms(), 1250);
  EXPECT_EQ(wall_ms(), 1700000000250LL);
  s_tick();
  ussleep(1);
  EXPECT_EQ(monotonic_ms(), 1250);  // 0.8 ms so far
  ussleep(1);
  EXPECT_EQ(monotonic_ms(), 1251);  // 1.2 ms
  clock_set_for_test(TEST_MONOTONIC, monotonic_ms() + 9);
  sleepp(3600);  // an hour, at once
  pause_or_signal(30);
  EXPECT_EQ(monotonic_ms(), 1260 + 3600000 + 30);
  EXPECT_EQ(monotonic_seconds(), 3601u);
  EXPECT_EQ(pauses_seen(), (std::vector<u32>{250, 1, 1, 1, 3600000, 30}));
  // With one clock still fixed the pauses are still the test's.
  clock_set_for_test(TEST_WALL, -1);
  ussleep(5);
  EXPECT_EQ(pauses_seen().size(), 7u);
  // Released, the pauses wait again and are no longer reported.
  clock_set_for_test(TEST_MONOTONIC, -1);
  ussleep(2);
  EXPECT_EQ(pauses_seen().size(), 7u);
}

}  // namespace
