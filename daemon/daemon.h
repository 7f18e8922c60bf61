// The daemon process, the map of daemon/: the globals and waits of the
// process that every part of the daemon uses (the consoles never see them),
// grouped by the file that defines each.  The program's own files:
//   main.cpp, vigentd.cpp  entry, options, start-up, main-loop pass, signals, stop
//   devtable.cpp           the start-up fill of the device table, closing the channels
//   comm.cpp               the communication channels and the worker steps
//   threads.cpp            the waits of every thread, the watchdog
//   workers.cpp            the worker threads (vigentd, vigentd_lite)
//   variants/              stand-ins of the reduced builds (no_usb.cpp, no_threads.cpp)
// and its parts, each mapped by its own header, in the order they build on
// each other: link/link.h (shared with the status console), device/device.h,
// peer/peer.h, engine/engine.h, channels/channels.h.  This header includes
// none of them: every part may include it.
#pragma once

#include <poll.h>

#include <atomic>

#include "common/common.h"

/* ---------------------------------------------------------------- vigentd.cpp
 * The daemon process: options, start-up, the main-loop pass, signals, the stop. */
extern u8 demon;                          // fork into the background; cleared by the debug options
extern std::atomic<s32> main_loop;        // main loop runs while nonzero; test-mode end and shutdown clear it
extern std::atomic<s32> was_term_signal;  // first SIGTERM/SIGINT; written by signal_handler only
extern u8 bDebugSimulate;                 // -simulate[12]: recorded, nothing reads it
extern u8 bDebugNoComm;                   // -nocomm: polling switched off
extern u8 bDebugNoThreadTest;             // -nothreadtest: thread watchdog off
extern u8 bDebugTest;                     // -test: stop after 20 seconds
extern u32 bDebugTestTime;                // start time of the test mode
// Read end of the termination pipe: signal_handler writes one byte into it,
// so that a wait of the main thread (wait_input) ends at once.  Set once by
// the handlers' installation at start, -1 before.
extern std::atomic<int> term_pipe_fd;

// USB in this build of the daemon: defined by device/usb_com.cpp (vigentd)
// or variants/no_usb.cpp (vigentd_lite, vigentd_mono).
extern const bool daemon_has_usb;

// One main-loop pass: heartbeat, watchdog, link stamps and, when run_engine is
// nonzero, the event engine.  Returns run_engine.
int main_looping(int run_engine);
// One main-loop pass without the engine for a wait that holds the main
// thread up (an action's command, a pause of the shutdown procedure, a UPS
// request's wait): heartbeat, watchdog, link services and a termination
// signal keep going.  The pass names each unit in turn as current, so the
// caller's evaluation context (actual_ctrl_dev, actual_ctrl_group) is put
// back after it.
void main_loop_while_blocked();
void signal_handler(int sig);
void signal_handler1(int sig);
void start_daemon();
// The daemon's entry point (daemon/main.cpp calls it).
int vigentd_main(int argc, char **argv);

/* ---------------------------------------------------------- instance_lock.cpp
 * The single-instance lock: "vigentd.<port>.lock" in a directory that only
 * the daemon's user can write, /run/vigent for root and /tmp/vigent-<uid> for
 * any other user.  Test hook: the environment variable VIGENT_LOCK_BASE, read
 * at each call, replaces /run or /tmp as the parent of that directory. */
#include <string>

// Descriptor of the held lock, -1 before; kept open for the daemon's whole
// life (the child of the fork shares it, and the kernel frees the lock when
// the last holder ends, however it ends).  Written by take_instance_lock.
extern int instance_lock_fd;

// Results of take_instance_lock.
enum InstanceLockResult : int {
  INSTANCE_LOCK_HELD = 0,     // this daemon holds the lock of its port
  INSTANCE_LOCK_BUSY = 1,     // another live daemon of this port holds it
  INSTANCE_LOCK_REFUSED = 2,  // no safe lock can be had; *why says why
};
// The lock directory of this user, and the lock file of a port in it.
std::string instance_lock_dir();
std::string instance_lock_path(u16 port);
// Creates the lock directory 0700 when missing and checks it (a directory,
// not a link, of this user, not writable by group or others), opens the lock
// file without following links (created 0600) and checks it (a regular file
// of this user with one name), then takes its exclusive lock without
// waiting.  *left_by_killed: the file still names an earlier holder, which
// ended without its stop (killed); its running flag in the store is stale.
int take_instance_lock(u16 port, std::string *why, bool *left_by_killed);
// Writes the calling process's pid into the held lock file (at start and
// again in the child of the fork); instance_lock_unmark empties it in the
// stop.  Both do nothing without a lock.
void instance_lock_mark();
void instance_lock_unmark();

/* ------------------------------------- workers.cpp (variants/no_threads.cpp)
 * The worker threads; vigentd_mono links the stand-ins of no_threads.cpp,
 * which start nothing. */
extern const bool daemon_has_threads;  // defined by workers.cpp or no_threads.cpp
void start_threads();   // creates the worker threads; exits 88 on failure
void stop_threads();    // cancels and joins the worker threads
// On a worker thread: true, with *fd the read end of its stop pipe (-1 when
// the pipe could not be made).  False on any other thread.
bool worker_stop_fd(int *fd);
// True on a worker thread whose stop was asked.
bool worker_stop_asked();

/* ---------------------------------------------------------------- threads.cpp
 * The waits of every thread and the watchdog of the workers. */
void CheckThreads();    // the watchdog, once per main-loop pass

// The descriptor that becomes readable when the calling thread is to stop:
// a worker's stop pipe, the termination pipe on the main thread, -1 on any
// other thread.
int stop_fd();
// Waits up to timeout_ms milliseconds (-1: no limit) until one of the n
// descriptors of fds shows one of its events (their revents are filled in)
// or the calling thread's stop descriptor becomes readable.  1 = input,
// 0 = time-out, -1 = stop (a stop of the workers, or a termination signal
// on the main thread).  fds may be null when n is 0; at most 16 are watched.
int wait_input(struct pollfd *fds, int n, int timeout_ms);

/* ---------------------------------------------------------------- devtable.cpp
 * Start-up fill of the device table and the closing of the channels. */
void FillShared();
void CloseComm();

/* ---------------------------------------------------------------- comm.cpp
 * Link channels and worker steps. */
int CommTimer(int x);
// The pause of vigentd_mono's main-loop pass: the 400 us tick when the
// request engine has work at once, else a wait on the line, the peer
// protocol's sockets and the termination pipe until the next quarter second.
void link_pass_wait();


/* -------------------------------- comm.cpp, threads.cpp, workers.cpp, devtable.cpp
 * Channel state of the device link, the worker steps, the worker threads and
 * the start-up fill; start_threads, stop_threads, CheckThreads, FillShared,
 * CloseComm and CommTimer above belong to these files too. */
#include <pthread.h>

// Unit counts and channel results of the start-up fill: written by FillShared
// on the main thread before the worker threads start, read-only afterwards.
extern u32 serial_dev;    // units with connection 0 (serial) or 1 (modem)
extern u32 tcpip_dev;     // units with connection 3, 4 or 5 (peer protocol)
extern u32 snmp_dev;      // units with connection 2 (SNMP, accepted, never polled)
extern u32 serial_error;  // result of open_serial_port; nonzero silences the serial steps
extern u32 tcpip_error;   // result of open_tcpip_port; nonzero stops the peer units' stamps
extern u32 snmp_error;    // always 0
// The peer protocol's sockets (0 = not open): opened by open_tcpip_port on
// the main thread at start-up, kept until the process ends.
extern s32 active_udp_socket;  // the requesting socket, SharedHeader.ActivePort
extern s32 pasive_udp_socket;  // the answering socket, SharedHeader.PassivePort
// The start gate: 0 while the fill runs, 1 once the device table and the
// channels are ready.  Written by FillShared only; every worker thread waits for it.
extern std::atomic<u8> FilledShared;

// Opens the serial line of [Serial_00] (set up by the fill).  0 = open, or
// nothing to open (empty Device: the engine is still initialised, so it
// never polls with a zero time-out and error limit); 1 = no serial or modem
// unit configured; 20 = the port cannot be set up.
int open_serial_port();
// Closes the serial line (nothing when it was never opened).  Returns x.
int close_serial_port(int x);
// Initialises the serial side: port request lock, receive flags, answer
// time-out, the serial units' error limits, the first unit to poll.
void init_sercom();
// Opens the requesting socket (when SharedHeader.ActivePort is set) and the
// answering socket (when [Network] Server is set).  0 = ready, 1 = a socket
// cannot be opened (a failed requesting socket leaves the answering one unopened).
int open_tcpip_port();
// Does nothing: the sockets stay open until the process ends.  Returns x.
int close_tcpip_port(int x);
// The network step (network thread, whenever a datagram arrives and at the
// poller's pace; vigentd_mono: every pass).  Returns x.
int NetworkComm(int x);
// The serial receive step: feeds received bytes to the receive state machine
// (serial reader thread; stays inside while a blocking tty works).  Returns x.
int SerialComm(int x);
// The serial request step: one request-engine tick unless "-nocomm".  Returns x.
int SerialCommRQ(int x);

// Worker thread handles, valid while thread_started is 1 (main thread only).
extern pthread_t thread_serial, thread_serial_rq, thread_network, thread_modem, thread_gsmmodem, thread_wap;
// 1 while the worker threads are started; written by start_threads and
// stop_threads (main thread).
extern std::atomic<s32> thread_started;
// Heartbeats of the watched threads, in seconds of the monotonic clock
// (thread_heartbeat_now), 0 = not watched yet.  Each thread writes its own;
// start_threads (main thread) stamps all five.
extern std::atomic<u32> SerialRQTimerProcessId_time;
extern std::atomic<u32> NetworkTimerProcessId_time;
extern std::atomic<u32> ModemProcessId_time;
extern std::atomic<u32> GSMModemProcessId_time;
extern std::atomic<u32> WAPProcessId_time;
// Age in seconds above which a heartbeat counts as hung: 60.  Test hook: the
// environment variable VIGENT_WATCHDOG_SECONDS (1..60), read once at program
// start, may shorten it; nothing else changes it.
extern u32 thread_hang_limit;

// The heartbeat clock: seconds of the monotonic clock, never 0, so that a
// step of the wall clock does not make a heartbeat look old or young.
u32 thread_heartbeat_now();
// Stamps the five heartbeats with thread_heartbeat_now (start_threads; the
// resumption after a hibernation).
void stamp_heartbeats();
// Prologue of every worker thread: cancellable at its cancellation points,
// 1 s pause, then waits for the start gate FilledShared (a stop of the
// threads ends both waits).
void startup_thread();
// Reports the result of one thread creation: "OK", or the error and exit 88.
void print_thread_error(int error);
