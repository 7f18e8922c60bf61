// Worker threads and their watchdog.  The main thread creates, watches,
// stops and recreates the six workers (serial receive, serial request,
// network, modem, GSM modem, WAP); each worker stamps its own heartbeat and
// runs one step of its channel per loop.  Writes the thread handles,
// thread_started and (start_threads) the heartbeats; each worker writes its
// own heartbeat.  vigentd_mono never starts them.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "daemon/channels.h"
#include "daemon/daemon.h"
#include "daemon/sharecom.h"

pthread_t thread_serial, thread_serial_rq, thread_network, thread_modem, thread_gsmmodem, thread_wap;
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
enum : int {
  PAUSE_MS = 250,            // ms: pause of every worker loop
  PAUSE_USB = 1,             // ussleep(1): 400 us, the serial reader on USB
  STOP_WAIT_MS = 1000,       // ms the workers get to end by themselves
  JOIN_WAIT_MS = 5000,       // ms a cancelled worker gets to end before it is detached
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

// Shared between the main thread and one worker: the stop request and the
// end mark.  The worker holds a reference until it ends, so a detached
// worker never writes into the slot of its successor.
struct WorkerControl {
  std::atomic<bool> stop{false};
  std::atomic<bool> ended{false};
  std::atomic<bool> in_step{false};  // inside its step: cancelled only when it does not end
};

struct WorkerSlot {
  const char *label;            // debug text of start_threads and stop_threads
  void *(*body)(void *);
  pthread_t *handle;
  std::shared_ptr<WorkerControl> control;
};

// Set by the worker's first line, marks the end on return and on cancellation.
class WorkerEnd {
 public:
  explicit WorkerEnd(void *arg) {
    auto *p = static_cast<std::shared_ptr<WorkerControl> *>(arg);
    control_ = *p;
    delete p;
  }
  ~WorkerEnd() { control_->ended = true; }
  WorkerEnd(const WorkerEnd &) = delete;
  WorkerEnd &operator=(const WorkerEnd &) = delete;
  bool running() const { return !control_->stop.load(); }
  // Marks the step begun, unless a stop was asked for: false then.  The
  // mark comes before the test, so a stop that sees no step running is
  // sure the worker will not begin one.
  bool begin_step() {
    control_->in_step = true;
    if (control_->stop.load()) {
      control_->in_step = false;
      return false;
    }
    return true;
  }
  void end_step() { control_->in_step = false; }

 private:
  std::shared_ptr<WorkerControl> control_;
};

// Holds off cancellation in a worker while it writes a log line or other
// state under a lock.
class NoCancel {
 public:
  NoCancel() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_); }
  ~NoCancel() {
    int ignored = 0;
    pthread_setcancelstate(old_, &ignored);
  }
  NoCancel(const NoCancel &) = delete;
  NoCancel &operator=(const NoCancel &) = delete;

 private:
  int old_ = PTHREAD_CANCEL_ENABLE;
};

void *thread_serial_fnc(void *arg) {
  WorkerEnd self(arg);
  startup_thread();
  bool usb = daemon_has_usb && strcmp(field_str(INI.SerialPort.Device).c_str(), "USB") == 0;
  while (self.running()) {
    ussleep(usb ? PAUSE_USB : PAUSE_MS);
    if (!self.begin_step()) break;
    SerialComm(0);
    self.end_step();
  }
  return nullptr;
}

void *thread_serial_rq_fnc(void *arg) {
  WorkerEnd self(arg);
  startup_thread();
  while (self.running()) {
    ussleep(PAUSE_MS);
    if (!self.begin_step()) break;
    SerialRQTimerProcessId_time = thread_heartbeat_now();
    SerialCommRQ(0);
    self.end_step();
  }
  return nullptr;
}

void *thread_network_fnc(void *arg) {
  WorkerEnd self(arg);
  startup_thread();
  while (self.running()) {
    ussleep(PAUSE_MS);
    if (!self.begin_step()) break;
    NetworkTimerProcessId_time = thread_heartbeat_now();
    NetworkComm(0);
    self.end_step();
  }
  return nullptr;
}

void *thread_modem_fnc(void *arg) {
  WorkerEnd self(arg);
  startup_thread();
  if (INI.ModemConfig.Allowed == 0) {
    NoCancel hold;
    printfc("\n Modem communication not allowed ! \n");
    return nullptr;
  }
  sleepp(1);
  {
    NoCancel hold;
    printfc("\n Start Modem timer thread ... \n");
  }
  while (self.running()) {
    ussleep(PAUSE_MS);
    if (!self.begin_step()) break;
    ModemProcessId_time = thread_heartbeat_now();
    Modem_Timer();
    self.end_step();
  }
  return nullptr;
}

void *thread_gsmmodem_fnc(void *arg) {
  WorkerEnd self(arg);
  startup_thread();
  if (INI.SMSConfig.Allowed == 0) {
    NoCancel hold;
    printfc("\n GSM Modem communication not allowed ! \n");
    return nullptr;
  }
  {
    NoCancel hold;
    printfc("\n Start GSM Modem timer thread ... \n");
  }
  while (self.running()) {
    ussleep(PAUSE_MS);
    if (!self.begin_step()) break;
    GSMModemProcessId_time = thread_heartbeat_now();
    GSMModem_Timer(nullptr);
    self.end_step();
  }
  return nullptr;
}

void *thread_wap_fnc(void *arg) {
  WorkerEnd self(arg);
  startup_thread();
  if (INI.WapConfig.Allowed == 0) {
    NoCancel hold;
    printfc("\n WAP communication not allowed ! \n");
    return nullptr;
  }
  {
    NoCancel hold;
    printfc("\n Start WAP timer thread ... \n");
  }
  while (self.running()) {
    ussleep(PAUSE_MS);
    if (!self.begin_step()) break;
    WAPProcessId_time = thread_heartbeat_now();
    if (WAP_Timer() != 0) {
      NoCancel hold;
      printfc("\n\rWAP connection open error!");
      Log_event("WAP connection open error!", 99);
      break;
    }
    self.end_step();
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

// Every worker has ended or is outside its step (at a pause or in its
// prologue, where a cancellation leaves nothing held).
bool all_out_of_step() {
  for (const WorkerSlot &w : workers)
    if (w.control && !w.control->ended.load() && w.control->in_step.load()) return false;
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

// A heartbeat older than the limit; 0 is not watched yet.
bool stale(u32 heartbeat, u32 now) { return heartbeat != 0 && now > heartbeat && now - heartbeat > thread_hang_limit; }

}  // namespace

u32 thread_hang_limit = read_hang_limit();

u32 thread_heartbeat_now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<u32>(ts.tv_sec) + 1;
}

void stamp_heartbeats() {
  u32 now = thread_heartbeat_now();
  SerialRQTimerProcessId_time = now;
  NetworkTimerProcessId_time = now;
  ModemProcessId_time = now;
  GSMModemProcessId_time = now;
  WAPProcessId_time = now;
}

void startup_thread() {
  int ignored = 0;
  pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &ignored);
  pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &ignored);
  sleepp(1);
  while (FilledShared.load() == 0) {
    {
      NoCancel hold;
      printfc("!");
    }
    ussleep(PAUSE_MS);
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
  if (!daemon_has_threads) return;
  printfc("\nStart threads:");
  for (WorkerSlot &w : workers) {
    memset(w.handle, 0, sizeof *w.handle);
    w.control.reset();
  }
  // The workers inherit a mask without the termination signals: the main
  // thread alone receives them and runs the stop.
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

// A stop asks the workers not to begin another step and gives a worker
// inside its step a second to finish it; then every worker that has not
// ended is cancelled (deferred: at a pause, or at a blocking read, write or
// wait of a step that hangs; code that holds a lock holds off cancellation
// meanwhile) and joined.  One that has not ended five seconds later is
// detached, so the main thread never hangs on it.
void stop_threads() {
  if (thread_started.load() == 0) return;
  printfc("\nCancel threads:");
  for (WorkerSlot &w : workers)
    if (w.control) w.control->stop = true;
  wait_for(all_out_of_step, STOP_WAIT_MS);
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
  Log_event(text, 99);
  printfc("\nThreads restarting ... ");
  stop_threads();
  start_threads();
}
