// The waits of every thread and the watchdog of the worker threads.  Every
// wait of the daemon ends early when its thread is to stop: a worker's stop
// pipe (workers.cpp), the termination pipe on the main thread (vigentd.cpp).
// The watchdog runs in the main thread's pass and restarts the workers when
// a heartbeat has gone stale; vigentd_mono has no workers, so it never fires
// there.  Defines the heartbeats (each worker writes its own) and
// thread_started (written by start_threads and stop_threads).
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "daemon/daemon.h"

std::atomic<s32> thread_started{0};
std::atomic<u32> SerialRQTimerProcessId_time{0};
std::atomic<u32> NetworkTimerProcessId_time{0};
std::atomic<u32> ModemProcessId_time{0};
std::atomic<u32> GSMModemProcessId_time{0};
std::atomic<u32> WAPProcessId_time{0};

namespace {

enum : u32 {
  HANG_LIMIT_DEFAULT = 60,  // s: a heartbeat older than this counts as hung
};
// The shortest watchdog limit the test hook accepts; longer ones than the
// default are not accepted either.
u32 read_hang_limit() {
  const char *v = getenv("VIGENT_WATCHDOG_SECONDS");
  if (v == nullptr || *v == '\0') return HANG_LIMIT_DEFAULT;
  char *end = nullptr;
  long n = strtol(v, &end, 10);
  if (end == nullptr || *end != '\0' || n < 1 || n > static_cast<long>(HANG_LIMIT_DEFAULT)) return HANG_LIMIT_DEFAULT;
  return static_cast<u32>(n);
}

// The thread that ran the program's static initialisation: the main thread.
const pthread_t main_thread = pthread_self();

// A heartbeat older than the limit; 0 is not watched yet.
bool stale(u32 heartbeat, u32 now) { return heartbeat != 0 && now > heartbeat && now - heartbeat > thread_hang_limit; }

}  // namespace

u32 thread_hang_limit = read_hang_limit();

int stop_fd() {
  int fd = -1;
  if (worker_stop_fd(&fd)) return fd;
  if (pthread_equal(pthread_self(), main_thread)) return term_pipe_fd.load();
  return -1;
}

int wait_input(pollfd *fds, int n, int timeout_ms) {
  enum { MAX_WAIT_FDS = 16 };
  pollfd all[MAX_WAIT_FDS + 1];
  if (n > MAX_WAIT_FDS) n = MAX_WAIT_FDS;
  int stop = stop_fd();
  int count = 0;
  if (stop >= 0) all[count++] = {stop, POLLIN, 0};
  for (int i = 0; i < n; i++) all[count++] = {fds[i].fd, fds[i].events, 0};
  long long end = timeout_ms < 0 ? -1 : monotonic_ms() + timeout_ms;
  for (;;) {
    int left = -1;
    if (end >= 0) {
      long long now = monotonic_ms();
      left = now >= end ? 0 : static_cast<int>(end - now);
    }
    int r = poll(all, static_cast<nfds_t>(count), left);
    if (r < 0 && errno == EINTR) {
      // A wake signal of stop_threads or a signal of the process.
      if (worker_stop_asked() || (stop >= 0 && stop == term_pipe_fd.load() && was_term_signal.load() != 0)) return -1;
      continue;
    }
    if (r <= 0) return 0;
    int first = 0;
    if (stop >= 0) {
      if (all[0].revents != 0) return -1;
      first = 1;
    }
    for (int i = 0; i < n; i++) fds[i].revents = all[first + i].revents;
    return 1;
  }
}

u32 thread_heartbeat_now() { return monotonic_seconds() + 1; }

void stamp_heartbeats() {
  u32 now = thread_heartbeat_now();
  SerialRQTimerProcessId_time = now;
  NetworkTimerProcessId_time = now;
  ModemProcessId_time = now;
  GSMModemProcessId_time = now;
  WAPProcessId_time = now;
}

void CheckThreads() {
  if (bDebugNoThreadTest) return;
  // A restart must not end the thread that performs it: only the main
  // thread's pass watches (the waiting loops of UPS commands may run this
  // in the network thread).
  if (!pthread_equal(pthread_self(), main_thread)) return;
  if (thread_started.load() == 0) return;
  u32 now = thread_heartbeat_now();
  unsigned code = 0;
  if (stale(SerialRQTimerProcessId_time, now)) {
    printfc("\nThread hang detected: SerialRQ ");
    code = 1;
  }
  if (stale(NetworkTimerProcessId_time, now)) {
    printfc("\nThread hang detected: Network ");
    code = 2;
  }
  if (stale(ModemProcessId_time, now) && INI.ModemConfig.Allowed) {
    printfc("\nThread hang detected: Modem ");
    code = 3;
  }
  if (stale(GSMModemProcessId_time, now) && INI.SMSConfig.Allowed) {
    printfc("\nThread hang detected: GSM ");
    code = 4;
  }
  if (stale(WAPProcessId_time, now) && INI.WapConfig.Allowed) {
    printfc("\nThread hang detected: WAP ");
    code = 5;
  }
  if (code == 0) return;
  char text[64];
  snprintf(text, sizeof text, "Thread hang detected [%u] - threads restarted", code);
  Log_event(text, LOG_PROGRAM);
  printfc("\nThreads restarting ... ");
  stop_threads();
  start_threads();
}
