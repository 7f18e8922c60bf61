// The daemon process: start-up with its checks and exit statuses, the options,
// the single-instance rule, daemonising, the main-loop pass and the stop.
// Runs on the main thread.  The termination handler only records the signal;
// the stop sequence (log lines, release of the store) is ordinary code that
// the main thread runs, because file and syslog calls inside a handler can
// deadlock.  Writes the option switches below, `real_time`, `actual_ctrl_dev`
// and the header's heartbeat, running flag and published start-up values.
#include "daemon/daemon.h"
#include "daemon/engine/engine.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

u8 demon = 1;
std::atomic<s32> main_loop{1};
std::atomic<s32> was_term_signal{0};
u8 bDebugSimulate = 0;
u8 bDebugNoComm = 0;
u8 bDebugNoThreadTest = 0;
u8 bDebugTest = 0;
u32 bDebugTestTime = 0;
std::atomic<int> term_pipe_fd{-1};

namespace {

enum : int {
  PASS_PAUSE_MS = 1001,  // ms: the pause of a pass, 400 us and one second, rounded up
};

// Write end of the termination pipe (signal_handler).
std::atomic<int> term_pipe_write{-1};

// How far the start-up has come: the stop after a signal depends on it.
enum StartStage {
  STAGE_EARLY = 0,     // nothing to release yet
  STAGE_TEXTS = 1,     // language texts allocated
  STAGE_STORE = 2,     // store attached, not yet published
  STAGE_PUBLISHED = 3  // running flag set: the full stop sequence applies
};
StartStage start_stage = STAGE_EARLY;

// The thread that runs main(): only it runs the stop sequence.
pthread_t main_thread;

enum : int {
  ATTACH_WAIT_STEPS = 50,    // checks for other attachments at start, one per step
  ATTACH_WAIT_STEP = 20000,  // microseconds between them
};

void console(const char *text) {
  fputs(text, stdout);
  fflush(stdout);
}

// The refusal of a second daemon.
void another_daemon_running() {
  printf("\n\r\n\r%s\n\r", LangText[100]);
  console("\a");
}

// Writes a text to the debug channel (after "\n\r") and to the event log.
void note_both(const char *text) {
  printfc("\n\r%s", text);
  Log_event(text, LOG_PROGRAM);
}

void release_texts_and_exit(int status) {
  FreeText();
  exit(status);
}

// The store messages of a failed attach, printed on the console.
void store_failure(int result) {
  if (result == 3)
    console("\n\r shmget problem - cannot to connect memory !");
  else if (result == 4)
    console("\n\r shmat problem - cannot get shared memory !");
  else
    console("\n\rCannot allocate memory for shared data !");
}

// The common end of both stops: the workers end, the store says the daemon
// is gone, the channels close, the stop is logged, and the store and the
// texts are released.
void stop_and_release() {
  if (daemon_has_threads) stop_threads();
  SM->AgentRunning = 0;
  instance_lock_unmark();
  CloseComm();
  Log_event(LangText[5], LOG_PROGRAM);
  clear_SM();
  FreeText();
  printfc(" ... OK");
}

// The stop after a termination signal.  Before the daemon published itself
// in the store it leaves the running flag and the device records alone and
// only releases what it holds.
[[noreturn]] void term_stop() {
  if (start_stage < STAGE_PUBLISHED) {
    if (start_stage >= STAGE_STORE) clear_SM();
    if (start_stage >= STAGE_TEXTS) FreeText();
    exit(90);
  }
  printfc("\n\rReceived termination signal.\n\r");
  Log_event("Received termination signal", LOG_PROGRAM);
  stop_and_release();
  main_loop = 0;
  exit(90);
}

// Called between the start-up steps and after every pass: a recorded
// termination signal ends the daemon here, on the main thread.
void poll_term_signal() {
  if (was_term_signal.load() != 0) term_stop();
}

void set_debug(u8 mon, u8 mon1, u8 log) {
  k_monitor = mon;
  k_monitor1 = mon1;
  k_errorlog = 1;
  bDebug = 1;
  if (log) bDebugLog = 1;
  demon = 0;
}

// Reads the options in order; arguments that match nothing are ignored.
void read_options(int argc, char **argv) {
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (strcmp(a, "-install") == 0 || strcmp(a, "-remove") == 0) {
      printf("\n\r %s - This parameter not supported !", a);
      fflush(stdout);
      exit(0);
    } else if (strcmp(a, "-debug") == 0) {
      set_debug(3, 2, 0);
    } else if (strcmp(a, "-debugmax") == 0) {
      set_debug(10, 10, 0);
    } else if (strcmp(a, "-log") == 0) {
      set_debug(3, 2, 1);
    } else if (strcmp(a, "-logmax") == 0) {
      set_debug(10, 10, 1);
    } else if (strcmp(a, "-test") == 0) {
      set_debug(10, 10, 1);
      bDebugTest = 1;
    } else if (strcmp(a, "-simulate") == 0) {
      bDebugSimulate = 1;
    } else if (strcmp(a, "-simulate1") == 0) {
      bDebugSimulate = 2;
    } else if (strcmp(a, "-simulate2") == 0) {
      bDebugSimulate = 3;
    } else if (strcmp(a, "-nocomm") == 0) {
      bDebugNoComm = 1;
    } else if (strcmp(a, "-nothreadtest") == 0) {
      bDebugNoThreadTest = 1;
    } else if (strcmp(a, "-clear") == 0) {
      // The configuration is not read yet: this attaches and releases the
      // store of key 0, a private segment created and removed again.
      int r = alloc_SM(2);
      if (r != 0) {
        store_failure(r);
        exit(6);
      }
      clear_SM();
    }
  }
}

// The termination pipe, made before the handlers are installed so that the
// first signal already finds it.
void open_term_pipe() {
  int fd[2];
  if (pipe(fd) != 0) return;
  for (int f : fd) {
    fcntl(f, F_SETFD, FD_CLOEXEC);
    fcntl(f, F_SETFL, fcntl(f, F_GETFL) | O_NONBLOCK);
  }
  term_pipe_fd = fd[0];
  term_pipe_write = fd[1];
}

void install_handlers() {
  open_term_pipe();
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  sa.sa_handler = signal_handler;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sa.sa_handler = signal_handler1;
  sigaction(SIGALRM, &sa, nullptr);
  // A write to a closed output (a pipe whose reader has ended) fails and is
  // dropped instead of ending the daemon without its orderly stop; the
  // commands and scripts the daemon starts get the default back.
  sa.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &sa, nullptr);
}

// The orderly stop after the main loop has ended.
void orderly_stop() {
  printfc("\n\rMain loop stops ... ");
  printfc("0");
  stop_and_release();
}

}  // namespace

void signal_handler(int sig) {
  (void)sig;
  // Only the first signal counts; the main thread runs the stop.
  s32 expected = 0;
  if (!was_term_signal.compare_exchange_strong(expected, 1)) return;
  // Wakes the main thread's wait (write is safe in a handler).
  int fd = term_pipe_write.load();
  if (fd >= 0) {
    int saved = errno;
    ssize_t r = write(fd, "t", 1);
    (void)r;
    errno = saved;
  }
}

void signal_handler1(int sig) {
  (void)sig;
  static const char text[] = "\n\rreceived SIGALRM signal.\n\r";
  // A constant text straight to the console: printfc would open files here.
  if (bDebug) {
    ssize_t r = write(STDOUT_FILENO, text, sizeof text - 1);
    (void)r;
  }
}

void start_daemon() {
  printfc("\n\rStart daemon\n\r");
  fflush(stdout);
  close(0);
  close(1);
  close(2);
  // Descriptors 0, 1 and 2 go to /dev/null, so that no log file or port later
  // gets one of those numbers and receives console output.
  int fd = open("/dev/null", O_RDWR);
  if (fd >= 0) {
    while (fd < 2) fd = dup(fd);
    if (fd > 2) close(fd);
  }
  pid_t pid = fork();
  if (pid < 0) {
    printfc("\n\rUnable to fork!\n\r");
    SM->AgentRunning = 0;
    instance_lock_unmark();
    exit(1);
  }
  if (pid > 0) _exit(0);
  setsid();
  instance_lock_mark();
}

int main_looping(int run_engine) {
  real_time = wall_seconds();
  SM->Heartbeat = real_time;
  if (bDebugTest && real_time - bDebugTestTime > 19 && main_loop.load() != 0) {
    Log_event("Test mode stops", LOG_PROGRAM);
    main_loop = 0;
  }
  if (daemon_has_threads) {
    // 400 us and one second in one wait, which a termination signal ends.
    wait_input(nullptr, 0, PASS_PAUSE_MS);
    CheckThreads();
  } else {
    link_pass_wait();
  }
  CommTimer(0);
  for (int i = 0; i < MAX_UPS; i++) {
    if (SM_DEV[i]->Name[0] == '\0') continue;
    actual_ctrl_dev = static_cast<s16>(i);
    // The engine evaluates all devices in its first call of a second.  A call
    // that started the shutdown procedure ends the pass: that procedure holds
    // the main thread for half a minute, and a later call of this pass would
    // fall into a new second and start it again.
    if (run_engine && (MainUPSStatusTest() == 1 || main_loop.load() == 0)) break;
  }
  actual_ctrl_dev = -1;
  // A pass inside a long wait (a command, a UPS request) on the main thread
  // still honours a termination signal at once.
  if (pthread_equal(pthread_self(), main_thread)) poll_term_signal();
  return run_engine;
}

void main_loop_while_blocked() {
  s16 dev = actual_ctrl_dev.load();
  s16 group = actual_ctrl_group.load();
  main_looping(0);
  actual_ctrl_dev = dev;
  actual_ctrl_group = group;
}

int vigentd_main(int argc, char **argv) {
  main_thread = pthread_self();
  install_handlers();
  getprgdir(argv[0], ProgramDir);
  // Published in the store for the consoles, which may run elsewhere.
  absolute_dir(ProgramDir, sizeof ProgramDir);
  read_options(argc, argv);
  poll_term_signal();

  if (LoadINI() != 0) {
    console("\n\rCannot load initialization file !");
    exit(2);
  }
  // Port 0 would key a private store that no console can find, and nothing
  // would keep a second daemon out: an empty or unreadable vigent.ini, or
  // one without the key, gives it.
  if (INI.Network.Port == 0) {
    console("\n\rNo [Network] Port in the initialization file !");
    exit(2);
  }
  poll_term_signal();
  if (AllocText() != 0) {
    console("\n\rLow memory for strings !");
    exit(4);
  }
  start_stage = STAGE_TEXTS;
  if (LoadText(1, INI.SystemSettings.Language) != 0) {
    console("\n\rCannot load language strings file !");
    release_texts_and_exit(5);
  }
  poll_term_signal();
  std::string lock_refusal;
  bool lock_left_by_killed = false;
  int lock = take_instance_lock(INI.Network.Port, &lock_refusal, &lock_left_by_killed);
  if (lock == INSTANCE_LOCK_BUSY) {
    another_daemon_running();
    release_texts_and_exit(8);
  }
  // Without a lock that only this user controls, nothing would keep a second
  // daemon off the line but the heartbeat, which a stopped daemon lets go
  // stale: no start.
  if (lock == INSTANCE_LOCK_REFUSED) {
    printf("\n\rNo single-instance lock: %s\n\r", lock_refusal.c_str());
    console("\a");
    release_texts_and_exit(8);
  }
  int r = alloc_SM(2);
  if (r != 0) {
    // A store of another size is left as it was: alloc_SM has released its
    // mapping without touching the counter.
    store_failure(r);
    release_texts_and_exit(6);
  }
  start_stage = STAGE_STORE;
  poll_term_signal();

  // Single-instance rule.  We hold the lock, so a running flag is the
  // leftover of a daemon that died: whatever its heartbeat says when the
  // lock file still names that daemon (killed before its stop), else when
  // nobody else is attached.  Otherwise a running flag with a fresh
  // heartbeat stops us.
  u32 now = wall_seconds();
  // The kernel drops a killed daemon's mapping a moment after its death; its
  // stale count in the store is then lowered at our stop.  A console
  // attached meanwhile keeps this wait to its bound of a second.
  for (int i = 0; i < ATTACH_WAIT_STEPS && SM_attachments() > 1; i++) usleep(ATTACH_WAIT_STEP);
  if (lock_left_by_killed || SM_attachments() == 1) SM->AgentRunning = 0;
  if (static_cast<int64_t>(now) - static_cast<int64_t>(SM->Heartbeat) > 5) SM->AgentRunning = 0;
  if (SM->AgentRunning) {
    another_daemon_running();
    clear_SM();
    release_texts_and_exit(8);
  }

  if (INI.SystemSettings.DebugLog != 0) {
    bDebug = 1;
    bDebugLog = 1;
    k_monitor = static_cast<u8>(INI.SystemSettings.DebugMode);
  }

  SM->Heartbeat = wall_seconds();
  SM->AgentRunning = 1;
  instance_lock_mark();
  SM->TimeToShutdown = 0xFFFF;
  copy_field(SM->ProgramDir, ProgramDir);
  SM->EventLogOn = INI.SystemSettings.EventLog;
  copy_field(SM->EventLogName, "event.log");
  start_stage = STAGE_PUBLISHED;
  poll_term_signal();

  if (k_monitor) {
    printfc("\n\r Program directory: %s", ProgramDir);
    printfc("\n\r Configuration file: %s%s", ProgramDir, "vigent.ini");
  }
  Log_event(LangText[1], LOG_PROGRAM);
  if (!daemon_has_threads) {
    note_both("The modem comm.support not works in one-thread version of Vigentd");
    note_both("The GSM comm.support not works in one-thread version of Vigentd");
    note_both("The WAP comm.support not works in one-thread version of Vigentd");
  } else if (k_monitor) {
    printfc("\n\rPOSIX version: %ld", 199506L);
  }
  FillShared();
  if (!daemon_has_usb && strcmp(field_str(INI.SerialPort.Device).c_str(), "USB") == 0)
    note_both("USB support not included in this version of Vigentd");
  poll_term_signal();

  if (demon && INI.SystemSettings.Nodemon == 0) start_daemon();
  printfc("\n\r%s\n\r", LangText[79]);
  if (bDebugTest) {
    bDebugTestTime = wall_seconds();
    Log_event("Test mode started", LOG_PROGRAM);
  }
  if (daemon_has_threads) start_threads();

  while (main_loop.load() != 0) {
    main_looping(1);
    poll_term_signal();
  }
  orderly_stop();
  return 0;
}
