// Declarations shared by the daemon's modules only; the consoles never see them.
// Grouped by the file that defines each global.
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

// Features of this build of the daemon (vigentd, vigentd_lite, vigentd_mono).
extern const bool daemon_has_threads;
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

/* ---------------------------------------------------------------- threads.cpp
 * Worker threads and their watchdog. */
void start_threads();   // creates the worker threads; exits 88 on failure
void stop_threads();    // cancels and joins the worker threads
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

/* ---------------------------------------------------------------- link.cpp
 * Link channels and worker steps. */
int CommTimer(int x);
// The pause of vigentd_mono's main-loop pass: the 400 us tick when the
// request engine has work at once, else a wait on the line, the peer
// protocol's sockets and the termination pipe until the next quarter second.
void link_pass_wait();

/* ---------------------------------------------------------------- engine.cpp
 * The event engine. */
int MainUPSStatusTest();
u16 MainTestInit(u16 device);

/* ------------------------------------------ link.cpp, threads.cpp, devtable.cpp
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

/* ------------------------- groups.cpp, sensors.cpp, sts.cpp, scheduler.cpp
 * The group engine, the sensor events, the STS devices and the scheduler
 * runner (their engine entry points and the sensor and data-log state are
 * declared in daemon/engine.h).  Main thread only. */

// Engine-clock time of the first pass in which every member of group g was
// on battery, 0 while they are not (all-on-battery rule).  Group engine only.
extern u32 GroupBatteryStart[MAX_GROUPS];
// The redundant battery runtime of a group in minutes: the runtime of the
// member on battery that is RedundancyLevel + 1 in line to run out.  0xFFFF
// when it cannot be given (too few members on battery, a group above 9 or a
// RedundancyLevel above 7).
u16 CalculateGroupBatteryRuntime(u16 group);
// 1 when the load of the group's members would overload the units left
// after losing N of them, N being Priority<condition + 1> of the group
// event; 0 otherwise, also when the test cannot be made (a member of a
// family other than 14 or 21, a nominal power of 0, arguments out of range).
// May fill in NominalPower and ModelNumber of VANTO members.
int IsRedundancyOverload(u16 group, u16 event, u16 condition);

// Sensor outputs currently switched on (bit i = sensor i of sensor.ini);
// kept for the life of the daemon.  Written by TestAlarmSensor only.
extern u32 isSwitched;

// 1 when the condition of STS event 0..21 of actual_ctrl_dev holds (any of
// its status-byte bits set; both events of a pair give the same answer);
// 0 otherwise and for events above 21.
u8 TestBasicEventSTSRegroup(u16 event);

// Runs every schedule due in the minute of now (wall clock) in entry order.
// 0 normally; 1 when a due schedule named no defined unit (it was skipped,
// the others still ran).  After a schedule started the system shutdown the
// later entries are left for a later call.
int RunSchedules(u32 now);
// Minutes from now until the next UPSREBOOT schedule of unit, scanned minute
// by minute over 31 days; 0 when one is due in the current minute, 0xFFFF
// when there is none.  Leaves LastScheduleIndex as it found it.
u16 FindReboot(u32 now, u16 unit);

/* ---------------------------------------------------------------- shutdown.cpp
 * The time to shutdown and the system shutdown procedure (main thread only).
 * Their functions are declared in daemon/engine.h. */

// The rule behind a unit's time to shutdown reaching 0: 0 delay after mains
// failure, 1 battery runtime less the lead time, 3 low battery.  Kept across
// passes, 0 at start; the engine sets it to the requesting unit's rule before
// it starts the shutdown procedure, which prints it with reason 2.
extern u8 TypeOfAcFailShutdown;

