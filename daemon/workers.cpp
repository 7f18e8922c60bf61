// The worker threads of vigentd and vigentd_lite.  The main thread creates,
// stops and recreates the six workers (serial receive, serial request,
// network, modem, GSM modem, WAP); each worker stamps its own heartbeat and
// runs one step of its channel per loop.  Writes the thread handles and
// thread_started; each worker writes its own heartbeat.  The workers wait in
// poll() on their descriptors and a stop pipe (wait_input, threads.cpp), so
// they sleep until there is work and a stop wakes them all at once.
// vigentd_mono links daemon/variants/no_threads.cpp in place of this file.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "daemon/channels/channels.h"
#include "daemon/channels/wap.h"
#include "daemon/daemon.h"
#include "daemon/device/device.h"
#include "daemon/link/trace.h"
#include "daemon/peer/peer.h"

const bool daemon_has_threads = true;

pthread_t thread_serial, thread_serial_rq, thread_network, thread_modem, thread_gsmmodem, thread_wap;

namespace {

enum : int {
  PAUSE_MS = 250,            // ms: pause of every worker loop
  PAUSE_USB = 1,             // ussleep(1): 400 us, the serial reader on USB
  IDLE_STAMP_PARTS = 4,      // a worker with nothing to do stamps four times within the watchdog's limit ...
  IDLE_STAMP_LIMIT_S = 5,    // ... when the limit is at least this, else every PAUSE_MS
  STOP_WAIT_MS = 1500,       // ms the workers get to end by themselves
  WAKE_AFTER_MS = 200,       // ms after which a worker still running is woken ...
  WAKE_EVERY_MS = 50,        // ... and again every this many ms
  JOIN_WAIT_MS = 5000,       // ms a cancelled worker gets to end before it is detached
  WAKE_SIGNAL = SIGUSR2,     // ends a blocking read or write of a worker with EINTR
};

// Shared between the main thread and one worker: the stop request, the
// stop pipe that wakes the worker's waits, and the end mark.  The worker
// holds a reference until it ends, so a detached worker never writes into
// the slot of its successor, and the pipe is closed only when both are done
// with it.
struct WorkerControl {
  std::atomic<bool> stop{false};
  std::atomic<bool> ended{false};
  int pipe_fd[2] = {-1, -1};  // [0] becomes readable at the stop

  WorkerControl() {
    if (pipe(pipe_fd) != 0) {
      pipe_fd[0] = pipe_fd[1] = -1;
      return;
    }
    for (int fd : pipe_fd) {
      fcntl(fd, F_SETFD, FD_CLOEXEC);
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
  }
  ~WorkerControl() {
    for (int fd : pipe_fd)
      if (fd >= 0) close(fd);
  }
  WorkerControl(const WorkerControl &) = delete;
  WorkerControl &operator=(const WorkerControl &) = delete;

  // Asks the worker to stop and wakes its wait.  The byte is never read,
  // so every later wait returns at once too.
  void request_stop() {
    stop = true;
    if (pipe_fd[1] >= 0) {
      ssize_t r = write(pipe_fd[1], "s", 1);
      (void)r;
    }
  }
};

struct WorkerSlot {
  const char *label;            // debug text of start_threads and stop_threads
  void *(*body)(void *);
  pthread_t *handle;
  std::shared_ptr<WorkerControl> control;
};

// The control of the worker running on this thread (none on the main thread).
thread_local WorkerControl *current_worker = nullptr;

// Set by the worker's first line; marks the end on return and on cancellation.
class WorkerEnd {
 public:
  explicit WorkerEnd(void *arg) {
    auto *p = static_cast<std::shared_ptr<WorkerControl> *>(arg);
    control_ = *p;
    delete p;
    current_worker = control_.get();
  }
  ~WorkerEnd() {
    current_worker = nullptr;
    control_->ended = true;
  }
  WorkerEnd(const WorkerEnd &) = delete;
  WorkerEnd &operator=(const WorkerEnd &) = delete;

 private:
  std::shared_ptr<WorkerControl> control_;
};

// A stop was asked of the worker running on this thread.
bool stopping() { return current_worker != nullptr && current_worker->stop.load(); }

// Pauses ms milliseconds (1 = 400 us); a stop ends the pause at once.
void worker_pause(u32 ms) {
  if (ms <= 1) {
    ussleep(ms);
    return;
  }
  wait_input(nullptr, 0, static_cast<int>(ms));
}

// How long a worker whose step has nothing to do may wait between two
// heartbeat stamps: well inside the watchdog's limit.
int idle_stamp_ms() {
  if (thread_hang_limit < IDLE_STAMP_LIMIT_S) return PAUSE_MS;
  return static_cast<int>(thread_hang_limit * 1000 / IDLE_STAMP_PARTS);
}

// The pace of a worker whose step is woken by its descriptors: a step
// follows input on one of them, but never sooner than min_ms after the
// previous step, and at the latest max_ms after it.
class PacedWait {
 public:
  // Waits for the next step; false when a stop was asked.
  bool next(pollfd *fds, int n, int min_ms, int max_ms) {
    long long now = monotonic_ms();
    if (last_ < 0) last_ = now;
    long long due = last_ + max_ms;
    if (now < due && wait_input(fds, n, static_cast<int>(due - now)) < 0) return false;
    now = monotonic_ms();
    if (now < last_ + min_ms && wait_input(nullptr, 0, static_cast<int>(last_ + min_ms - now)) < 0) return false;
    if (stopping()) return false;
    last_ = monotonic_ms();
    return true;
  }

 private:
  long long last_ = -1;  // monotonic ms of the previous step, -1 before the first
};

// The wake signal only has to interrupt the call the worker waits in.
void wake_handler(int sig) { (void)sig; }

void *thread_serial_fnc(void *arg) {
  WorkerEnd self(arg);
  startup_thread();
  bool usb = daemon_has_usb && strcmp(field_str(INI.SerialPort.Device).c_str(), "USB") == 0;
  for (;;) {
    worker_pause(usb ? PAUSE_USB : PAUSE_MS);
    if (stopping()) break;
    SerialComm(0);
  }
  return nullptr;
}

void *thread_serial_rq_fnc(void *arg) {
  WorkerEnd self(arg);
  startup_thread();
  for (;;) {
    worker_pause(PAUSE_MS);
    if (stopping()) break;
    SerialRQTimerProcessId_time = thread_heartbeat_now();
    SerialCommRQ(0);
  }
  return nullptr;
}

void *thread_network_fnc(void *arg) {
  WorkerEnd self(arg);
  startup_thread();
  for (;;) {
    // A datagram on either socket wakes the step at once, so a peer is
    // answered when it asks (the step keeps each sender to its share); the
    // poller of the peer-protocol units and the heartbeat wake it too.
    pollfd fds[2];
    int n = 0;
    for (s32 sock : {pasive_udp_socket, active_udp_socket})
      if (sock > 0) fds[n++] = {sock, POLLIN, 0};
    int timeout = idle_stamp_ms();
    int due = udp_step_due_in_ms();
    if (due >= 0 && due + 1 < timeout) timeout = due + 1;
    if (wait_input(fds, n, timeout) < 0 || stopping()) break;
    NetworkTimerProcessId_time = thread_heartbeat_now();
    NetworkComm(0);
  }
  return nullptr;
}

void *thread_modem_fnc(void *arg) {
  WorkerEnd self(arg);
  startup_thread();
  if (INI.ModemConfig.Allowed == 0) {
    LinkNoCancel hold;
    printfc("\n Modem communication not allowed ! \n");
    return nullptr;
  }
  worker_pause(1000);
  {
    LinkNoCancel hold;
    printfc("\n Start Modem timer thread ... \n");
  }
  for (;;) {
    worker_pause(PAUSE_MS);
    if (stopping()) break;
    ModemProcessId_time = thread_heartbeat_now();
    Modem_Timer();
  }
  return nullptr;
}

void *thread_gsmmodem_fnc(void *arg) {
  WorkerEnd self(arg);
  startup_thread();
  if (INI.SMSConfig.Allowed == 0) {
    LinkNoCancel hold;
    printfc("\n GSM Modem communication not allowed ! \n");
    return nullptr;
  }
  {
    LinkNoCancel hold;
    printfc("\n Start GSM Modem timer thread ... \n");
  }
  // The step without a text does nothing: the worker only stamps.
  PacedWait pace;
  for (;;) {
    if (!pace.next(nullptr, 0, PAUSE_MS, idle_stamp_ms())) break;
    GSMModemProcessId_time = thread_heartbeat_now();
    GSMModem_Timer(nullptr);
  }
  return nullptr;
}

void *thread_wap_fnc(void *arg) {
  WorkerEnd self(arg);
  startup_thread();
  if (INI.WapConfig.Allowed == 0) {
    LinkNoCancel hold;
    printfc("\n WAP communication not allowed ! \n");
    return nullptr;
  }
  {
    LinkNoCancel hold;
    printfc("\n Start WAP timer thread ... \n");
  }
  // A datagram on one of the sockets wakes the step; the steps stay
  // PAUSE_MS apart (each reads at most one datagram per socket).
  PacedWait pace;
  for (;;) {
    pollfd fds[WAP_PORTS];
    int n = 0;
    for (int j = 0; WAP_Init != 0 && j < WAP_PORTS; j++)
      if (incoming_socket[j] >= 0) fds[n++] = {incoming_socket[j], POLLIN, 0};
    if (!pace.next(fds, n, PAUSE_MS, n > 0 ? idle_stamp_ms() : PAUSE_MS)) break;
    WAPProcessId_time = thread_heartbeat_now();
    if (WAP_Timer() != 0) {
      LinkNoCancel hold;
      printfc("\n\rWAP connection open error!");
      Log_event("WAP connection open error!", LOG_PROGRAM);
      break;
    }
  }
  return nullptr;
}

WorkerSlot workers[] = {
    {"\n   Serial thread ... ", thread_serial_fnc, &thread_serial, nullptr},
    {"\n   Serial RQ thread ... ", thread_serial_rq_fnc, &thread_serial_rq, nullptr},
    {"\n   Network thread ... ", thread_network_fnc, &thread_network, nullptr},
    {"\n   Modem thread ... ", thread_modem_fnc, &thread_modem, nullptr},
    {"\n   GSM Modem thread ... ", thread_gsmmodem_fnc, &thread_gsmmodem, nullptr},
    {"\n   WAP thread ... ", thread_wap_fnc, &thread_wap, nullptr},
};

bool all_ended() {
  for (const WorkerSlot &w : workers)
    if (w.control && !w.control->ended.load()) return false;
  return true;
}

// Waits up to ms milliseconds for pred, checking every 10 ms.
template <typename Pred> bool wait_for(Pred pred, int ms) {
  for (int waited = 0;; waited += 10) {
    if (pred()) return true;
    if (waited >= ms) return false;
    usleep(10000);
  }
}

}  // namespace

bool worker_stop_fd(int *fd) {
  if (current_worker == nullptr) return false;
  *fd = current_worker->pipe_fd[0];
  return true;
}

bool worker_stop_asked() { return stopping(); }

void startup_thread() {
  int ignored = 0;
  pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &ignored);
  pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &ignored);
  worker_pause(1000);
  while (FilledShared.load() == 0 && !stopping()) {
    {
      LinkNoCancel hold;
      printfc("!");
    }
    worker_pause(PAUSE_MS);
  }
}

void print_thread_error(int error) {
  if (error == 0) {
    printfc("OK");
    return;
  }
  printfc("\nThread creation failed - error: %i [%X]", error, static_cast<unsigned>(error));
  fprintf(stderr, "Thread creation failed: %s\n", strerror(error));
  fflush(stdout);
  fflush(stderr);
  // At once, without the orderly stop: the other workers are still running.
  _exit(88);
}

void start_threads() {
  printfc("\nStart threads:");
  for (WorkerSlot &w : workers) {
    memset(w.handle, 0, sizeof *w.handle);
    w.control.reset();
  }
  // The workers inherit a mask without the termination signals: the main
  // thread alone receives them and runs the stop.
  static bool wake_installed = false;
  if (!wake_installed) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: the interrupted call returns EINTR
    sa.sa_handler = wake_handler;
    sigaction(WAKE_SIGNAL, &sa, nullptr);
    wake_installed = true;
  }
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGINT);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  for (WorkerSlot &w : workers) {
    printfc("%s", w.label);
    w.control = std::make_shared<WorkerControl>();
    auto *arg = new std::shared_ptr<WorkerControl>(w.control);
    int r = pthread_create(w.handle, nullptr, w.body, arg);
    if (r != 0) delete arg;
    print_thread_error(r);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  printfc("\n");
  stamp_heartbeats();
  thread_started = 1;
}

// A stop asks every worker to end at its next pause.  A worker still
// running after a moment waits in a read, write or wait of its step: the
// wake signal ends that call (EINTR), so its step returns.  Only a worker
// that has not ended after STOP_WAIT_MS is cancelled (deferred: at its next
// cancellation point; code that holds a lock holds off cancellation
// meanwhile).  Every worker is joined; one that has not ended five seconds
// after that is detached, so the main thread never hangs on it.
void stop_threads() {
  if (thread_started.load() == 0) return;
  printfc("\nCancel threads:");
  for (WorkerSlot &w : workers)
    if (w.control) w.control->request_stop();
  for (int waited = 0; !all_ended() && waited < STOP_WAIT_MS; waited += 10) {
    if (waited >= WAKE_AFTER_MS && waited % WAKE_EVERY_MS == 0)
      for (WorkerSlot &w : workers)
        if (w.control && !w.control->ended.load()) pthread_kill(*w.handle, WAKE_SIGNAL);
    usleep(10000);
  }
  for (WorkerSlot &w : workers) {
    printfc("%s", w.label);
    if (w.control && !w.control->ended.load()) pthread_cancel(*w.handle);
  }
  for (WorkerSlot &w : workers) {
    if (!w.control) continue;
    std::shared_ptr<WorkerControl> c = w.control;
    if (wait_for([&c] { return c->ended.load(); }, JOIN_WAIT_MS)) {
      pthread_join(*w.handle, nullptr);
    } else {
      printfc("\nThread does not end - detached");
      pthread_detach(*w.handle);
    }
    w.control.reset();
  }
  thread_started = 0;
}

