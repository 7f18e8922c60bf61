// The worker threads and their watchdog: which stale heartbeat restarts the
// threads and with which code, what is never watched, that restarts leak no
// thread, and that the workers block the termination signals.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>

#include "daemon/channels/channels.h"
#include "daemon/device/device.h"
#include "support/test_names.h"
#include "unit/daemon/store_fixture.h"

namespace {

using store_test::count_lines_with;

std::set<std::string> task_ids() {
  std::set<std::string> ids;
  DIR *d = opendir("/proc/self/task");
  if (d == nullptr) return ids;
  while (struct dirent *e = readdir(d))
    if (e->d_name[0] != '.') ids.insert(e->d_name);
  closedir(d);
  return ids;
}

int open_descriptors() {
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (struct dirent *e = readdir(d))
    if (e->d_name[0] != '.') n++;
  closedir(d);
  return n;
}

const char kRestarted[] = "threads restarted";

class Watchdog : public store_test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // The gate stays closed: the workers wait in their prologue, touching
    // neither the store nor a channel.
    FilledShared = 0;
    bDebugNoThreadTest = 0;
    // A sanitizer's own thread starts with the process's first thread: it is
    // there before the baseline is counted.
    std::thread([] {}).join();
    before_workers = task_ids();
    baseline = before_workers.size();
    start_threads();
  }
  void TearDown() override {
    stop_threads();
    EXPECT_EQ(task_ids().size(), baseline) << "a worker was left running";
    StoreTest::TearDown();
  }

  std::atomic<u32> *heartbeat(int code) {
    switch (code) {
      case 1: return &SerialRQTimerProcessId_time;
      case 2: return &NetworkTimerProcessId_time;
      case 3: return &ModemProcessId_time;
      case 4: return &GSMModemProcessId_time;
      default: return &WAPProcessId_time;
    }
  }
  void make_stale(int code, u32 age) { *heartbeat(code) = thread_heartbeat_now() - age; }
  int restarts() const { return count_lines_with(event_log(), kRestarted); }

  size_t baseline = 0;
  std::set<std::string> before_workers;  // the tasks before start_threads
};

TEST_F(Watchdog, StartsSixWorkersAndStampsTheirHeartbeats) {
  EXPECT_EQ(thread_started.load(), 1);
  EXPECT_EQ(task_ids().size(), baseline + 6);
  u32 now = thread_heartbeat_now();
  for (int code = 1; code <= 5; code++) {
    EXPECT_NE(heartbeat(code)->load(), 0u);
    EXPECT_LE(now - heartbeat(code)->load(), 1u);
  }
  CheckThreads();
  EXPECT_EQ(restarts(), 0);
}

// Which stale heartbeat restarts the threads, by the channels allowed.
struct StaleCase {
  const char *name;
  int stale[5];        // watch codes made stale (0 ends the list)
  u8 modem, sms, wap;  // [ModemConfig], [SMSConfig], [WapConfig] Allowed
  int code;            // expected code of the event-log line, 0 = no restart
};
void PrintTo(const StaleCase &c, std::ostream *os) { *os << c.name; }

class WatchdogCases : public Watchdog, public ::testing::WithParamInterface<StaleCase> {};

TEST_P(WatchdogCases, RestartsWithTheLastStaleCode) {
  const StaleCase &c = GetParam();
  INI.ModemConfig.Allowed = c.modem;
  INI.SMSConfig.Allowed = c.sms;
  INI.WapConfig.Allowed = c.wap;
  for (int code : c.stale) {
    if (code == 0) break;
    make_stale(code, thread_hang_limit + 1);
  }
  std::set<std::string> before = task_ids();
  CheckThreads();
  std::string log = event_log();
  if (c.code == 0) {
    EXPECT_EQ(restarts(), 0) << log;
    EXPECT_EQ(task_ids(), before);
    return;
  }
  std::string line = "Thread hang detected [" + std::to_string(c.code) + "] - threads restarted";
  EXPECT_EQ(count_lines_with(log, line), 1) << log;
  EXPECT_EQ(restarts(), 1) << log;
  // All six recreated: same number, none of the old ones.
  std::set<std::string> after = task_ids();
  EXPECT_EQ(after.size(), before.size());
  int kept = 0;
  for (const std::string &id : after) kept += before.count(id) ? 1 : 0;
  EXPECT_EQ(kept, static_cast<int>(baseline)) << "old workers survived the restart";
  u32 now = thread_heartbeat_now();
  for (int code = 1; code <= 5; code++) EXPECT_LE(now - heartbeat(code)->load(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, WatchdogCases,
    ::testing::Values(StaleCase{"SerialRq", {1}, 0, 0, 0, 1}, StaleCase{"Network", {2}, 0, 0, 0, 2},
                      StaleCase{"NetworkAndSerialRqLastWins", {1, 2}, 0, 0, 0, 2},
                      StaleCase{"ModemAllowed", {3}, 1, 0, 0, 3}, StaleCase{"ModemNotAllowed", {3}, 0, 0, 0, 0},
                      StaleCase{"GsmAllowed", {4}, 0, 1, 0, 4}, StaleCase{"GsmNotAllowed", {4}, 0, 0, 0, 0},
                      StaleCase{"WapAllowed", {5}, 0, 0, 1, 5}, StaleCase{"WapNotAllowed", {5}, 1, 1, 0, 0},
                      StaleCase{"AllStaleWapWins", {1, 2, 3, 4, 5}, 1, 1, 1, 5},
                      StaleCase{"NetworkAndModemModemWins", {2, 3}, 2, 0, 0, 3}),
    vt::PrintedName());

TEST_F(Watchdog, AgeMustPassTheLimit) {
  // The ages count whole seconds of the heartbeat clock: start at a fresh
  // second, so no second ends between stamping the age and the check.
  u32 second = thread_heartbeat_now();
  while (thread_heartbeat_now() == second) usleep(1000);
  make_stale(2, thread_hang_limit);
  CheckThreads();
  EXPECT_EQ(restarts(), 0);
  make_stale(2, thread_hang_limit + 1);
  CheckThreads();
  EXPECT_EQ(restarts(), 1);
}

TEST_F(Watchdog, ZeroHeartbeatIsNotWatched) {
  SerialRQTimerProcessId_time = 0;
  NetworkTimerProcessId_time = 0;
  CheckThreads();
  EXPECT_EQ(restarts(), 0);
}

TEST_F(Watchdog, NoThreadTestSwitchesItOff) {
  bDebugNoThreadTest = 1;
  make_stale(1, 600);
  CheckThreads();
  bDebugNoThreadTest = 0;
  EXPECT_EQ(restarts(), 0);
}

TEST_F(Watchdog, OnlyTheMainThreadRestarts) {
  make_stale(2, thread_hang_limit + 5);
  std::thread other([] { CheckThreads(); });
  other.join();
  EXPECT_EQ(restarts(), 0);
  CheckThreads();
  EXPECT_EQ(restarts(), 1);
}

TEST_F(Watchdog, RepeatedRestartsLeakNoThreadOrDescriptor) {
  CheckThreads();
  int fds = open_descriptors();
  size_t tasks = task_ids().size();
  for (int i = 0; i < 25; i++) {
    make_stale(5, thread_hang_limit + 1);
    INI.WapConfig.Allowed = 1;
    CheckThreads();
  }
  EXPECT_EQ(restarts(), 25);
  EXPECT_EQ(task_ids().size(), tasks);
  EXPECT_EQ(open_descriptors(), fds);
}

TEST_F(Watchdog, WorkersBlockTheTerminationSignals) {
  // SigBlk of every worker holds SIGINT and SIGTERM; the test's own thread
  // does not.  Tasks that were there before the workers (a sanitizer's own
  // thread) are not counted.
  std::string self = std::to_string(gettid());
  int workers = 0;
  for (const std::string &id : task_ids()) {
    std::string status = store_test::read_text("/proc/self/task/" + id + "/status");
    size_t at = status.find("SigBlk:");
    ASSERT_NE(at, std::string::npos);
    unsigned long long mask = std::stoull(status.substr(at + 7), nullptr, 16);
    bool blocked = (mask & (1ull << (SIGTERM - 1))) && (mask & (1ull << (SIGINT - 1)));
    if (id == self) {
      EXPECT_FALSE(blocked);
    } else if (blocked && before_workers.count(id) == 0) {
      workers++;
    }
  }
  EXPECT_EQ(workers, 6);
}

TEST_F(Watchdog, StopEndsAReaderBlockedOnItsLine) {
  // The serial reader on a line that never delivers a byte stays inside its
  // step, in a blocking read: the stop still ends it (TearDown counts).
  stop_threads();
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  copy_field(use_port, sizeof use_port - 1, ptsname(master));
  ASSERT_EQ(setup_tty(2400), 0);
  serial_dev = 1;
  serial_error = 0;
  bDebugNoComm = 1;
  FilledShared = 1;
  start_threads();
  usleep(1500000);  // past the prologue's pause: the reader waits in its read
  stop_threads();
  EXPECT_EQ(task_ids().size(), baseline);
  FilledShared = 0;
  serial_dev = 0;
  bDebugNoComm = 0;
  close_tty(0);
  close(master);
  start_threads();
}

}  // namespace
