// The monitoring engine, the map of daemon/engine/: its state, the
// once-per-second pass, the basic events of the UPS units with their action
// timing, the action dispatcher and the event messages, the groups, sensors,
// STS devices, the time to shutdown and the shutdown procedure, the
// schedules and the data log.  Main thread only, except PrepareMessage
// (also the WAP thread).
//   engine.cpp    engine state, engine clock, MainTestInit, MainUPSStatusTest
//   events.cpp    TestBasicEvent, TestAlarm and the event tables
//   actions.cpp   RunAction, ExecuteFile, the command runner and the channel calls
//   messages.cpp  PrepareMessage and its message variables
//   groups.cpp, sensors.cpp, sts.cpp, shutdown.cpp, scheduler.cpp, datalog.cpp
//                 the steps of the pass (declared at the end)
// The channels that the actions call are declared here too (the channels
// sit above the engine and include this header).
//
// Times of the engine: StartTime and LastRun of every event and action hold
// seconds of the engine clock (engine_now), a monotonic clock, so a step of
// the wall clock neither stops the evaluation nor shortens a delay.  Their
// value 0 means "not running".  `real_time` remains the wall-clock time of
// log lines, shared fields and schedules.  Differences are taken signed.
#pragma once

#include "common/common.h"
#include "daemon/daemon.h"  // main_looping, main_loop_while_blocked

/* ------------------------------------------------------------ enumerations */

// The 30 basic events of a device.  Events 0..21 are eleven pairs: the even
// alarm event is active while a status-word bit is set, the odd return event
// while it is clear.  Events 22..29 come from the environment sensors.
enum BasicEvent : u8 {
  CommLost = 0,
  CommLostEnd = 1,
  OnBattery = 2,
  OnBatteryEnd = 3,
  LowBattery = 4,
  LowBatteryEnd = 5,
  StatusBit0 = 6,
  StatusBit0End = 7,
  StatusBit3 = 8,
  StatusBit3End = 9,
  StatusBit4 = 10,
  StatusBit4End = 11,
  StatusBit6 = 12,
  StatusBit6End = 13,
  StatusBit7 = 14,
  StatusBit7End = 15,
  StatusBit8 = 16,
  StatusBit8End = 17,
  StatusBit9 = 18,
  StatusBit9End = 19,
  StatusBit11 = 20,
  StatusBit11End = 21,
  TempHigh = 22,
  TempLow = 23,
  TempNormal = 24,
  HumidityHigh = 25,
  HumidityLow = 26,
  HumidityNormal = 27,
  InputAlarm = 28,
  InputNormal = 29,
};

enum : int {
  BASIC_EVENTS = 30,          // basic events of one device
  STATUS_WORD_EVENTS = 22,    // events 0..21 follow the status word
  ACTION_SLOTS = 10,          // action slots of one event
  FAMILY_STS = 30,            // DeviceRecord.Family of an STS device
  MESSAGE_BUFFER_SIZE = 500,  // characters of an event message buffer, its NUL included
  MESSAGE_VALUE_SIZE = 300,   // characters of one expanded variable, its NUL included
};

// The ten action slots of an event, in slot order.
enum ActionType : u8 {
  ACTION_LOG = 0,        // event-log line
  ACTION_COMMAND = 1,    // the job's command line (File)
  ACTION_LOCAL = 2,      // local-message script
  ACTION_BROADCAST = 3,  // broadcast-message script
  ACTION_SHUTDOWN = 4,   // system shutdown now
  ACTION_EMAIL = 5,      // e-mail script
  ACTION_SMS = 6,        // SMS through the GSM modem
  ACTION_CALL = 7,       // alarm call through the dial-up modem
  ACTION_FAX = 8,        // no effect
  ACTION_VOICE = 9,      // no effect
};
// Name of each ActionType in the dispatcher's debug line ("Log" .. "Voice").
extern const char *const ActionTypeName[ACTION_SLOTS];

// The message variables, in the order PrepareMessage tests them.
enum MessageVariable : u8 {
  MV_NAME = 0,        // "$NAME"
  MV_SYSNAME = 1,     // "$SYSNAME"
  MV_SYSLOC = 2,      // "$SYSLOC"
  MV_SHUTTIME = 3,    // "$SHUTTIME"
  MV_SHUTTIME1 = 4,   // "$SHUTTIME1"
  MV_STH = 5,         // "$STH"
  MV_STM = 6,         // "$STM"
  MV_STS = 7,         // "$STS"
  MV_REMTIME = 8,     // "$REMTIME"
  MV_REMCAP = 9,      // "$REMCAP"
  MV_SENSORNAME = 10, // "$SENSORNAME"
  MESSAGE_VARIABLES = 11,
};
// The token of each MessageVariable, "$NAME" .. "$SENSORNAME".
extern const char *const MessageVariableToken[MESSAGE_VARIABLES];

/* ------------------------------------------------------------ engine state
 * In the daemon's own memory only: never shared, never written to a file. */

// Timing state of one action of an event.
struct ActionSlot {
  u8 Enabled;    // low byte of the job's switch key; nonzero = configured
  u32 LastRun;   // engine clock of the last run in this activation; 0 = not yet
  u16 Interval;  // seconds between repetitions, 0 = once (slots 1, 2, 3 only)
  u16 Delay;     // seconds the event must be active before the action runs
};

// State of one basic event of one device.
struct BasicEventState {
  u8 Polarity;    // 1: active while the condition is false
  u8 Active;      // 1 while the event is active
  u8 Blocked;     // 1: the actions may not run (return event before its alarm)
  u32 StartTime;  // engine clock when the event became active; 0 while inactive
  ActionSlot Slots[ACTION_SLOTS];
  u16 TextIndex;  // LangText index of the event's default name
};

// State of one group event.
struct GroupEventState {
  u32 StartTime;  // engine clock when the conditions became true; 0 while not
  ActionSlot Slots[ACTION_SLOTS];
  u8 Active;       // 1 while all conditions hold
  u8 MemberCount;  // members counted by the condition under test
  u8 EventCount;   // members that have the condition's basic event
  u8 LostCount;    // members whose communication is lost
};

// The shutdown request handed to the shutdown procedure.
struct ShutdownRequest {
  u8 State;    // 0 no shutdown started, 1 a shutdown was started
  u8 Reason;   // ShutdownReason
  s16 Device;  // requesting device slot, -1 none
  s16 Group;   // requesting group, -1 none
};

/* ---------------------------------------------------------------- engine.cpp
 * All written by the main thread only (engine pass, shutdown procedure,
 * scheduler runner). */
extern BasicEventState BA[MAX_UPS][BASIC_EVENTS];            // built by MainTestInit; engine pass
extern GroupEventState BA_G[MAX_GROUPS][MAX_GROUP_EVENTS];   // built by MainTestInit; group engine
extern ShutdownRequest CD;                                   // engine end of pass; scheduler runner (reason)

extern s16 actual_ctrl_gr_event;  // group event under evaluation, -1 none (group engine)
extern u8 IsAlarmSensor;          // a sensor of the device is in alarm (sensor events); cleared per device
extern s32 UPSTimeToShutdown;     // time to shutdown of the unit under evaluation, 0xFFFF none
extern u32 last_test_time;        // engine clock of the last engine pass; 0 at start

// Pass aggregates: reset at the start of every pass, lowered by every
// evaluator, consumed at the end of the pass.
extern u16 PomTimeToShutdown;      // smallest time to shutdown of the pass, 0xFFFF none
extern u8 PomShutdownNow;          // 1 = a shutdown was requested in this pass
extern u8 PomShutdownFrom;         // ShutdownReason of the request, 98 none
extern s16 PomShutdownFromDevice;  // requesting device slot, -1 none
extern s16 PomShutdownFromGroup;   // requesting group, -1 none
// Their end-of-pass copies, and the abort flag of the end phase.
extern u16 AllTimeToShutdown;
extern u8 AllShutdownNow;
extern u8 AllShutdownFrom;
extern s16 AllShutdownFromDevice;
extern s16 AllShutdownFromGroup;
extern u8 AllAbortShutdown;

// The engine clock: monotonic seconds plus 1, never 0 (a test fixes it
// through the clock seam, common/clock.h).
u32 engine_now();

// MainTestInit and MainUPSStatusTest are declared in daemon/daemon.h:
// MainTestInit(device) builds the engine state of one configured device (its
// 30 events from its job file and its family's default texts) and of all
// group events, and clears the sensor alarm states and the data-log times;
// MainUPSStatusTest() is one engine pass, evaluating only in the first call
// of an engine-clock second.

/* ---------------------------------------------------------------- events.cpp */
// Status-word bit of events 0..21 (entries 22..29 unused).
extern const u8 BasicAlarmBits[BASIC_EVENTS];
// Default LangText index of each event, UPS units and STS devices.
extern const u8 BasicAlarmText[BASIC_EVENTS];
extern const u8 BasicAlarmTextSTS[BASIC_EVENTS];
// Partner of each event (whose Blocked flag an active event clears); -1 none.
extern const s8 BasicEventPartner[BASIC_EVENTS];

// Brings the event state of one event of actual_ctrl_dev up to date from its
// condition: Active by the polarity, the partner unblocked and StartTime
// stamped while it is active.  Shared by the UPS and the STS evaluation.
void UpdateBasicEvent(u16 event, bool condition);
// Evaluates the 30 basic events of the UPS unit actual_ctrl_dev and times
// their actions.  0; 1 = group member with DeviceActions set (no own actions,
// no time to shutdown); 2 = group member with DisableShutdownForSingleUPS set.
int TestBasicEvent();
// Action timing of one event of actual_ctrl_dev: runs the due actions.  0;
// 2 = the event is blocked and has an action configured; 3 = DisableJobs is
// set and the event is active.
int TestAlarm(u16 event);

/* --------------------------------------------------------------- actions.cpp */
// Carries out one action slot (ActionType) of event for the current device
// or group, and writes the debug line.
void RunAction(u8 event, u8 slot);
// Runs the job command line of event with its message variables expanded;
// name is what "$NAME" gives.  Returns event.
u16 ExecuteFile(u16 event, const char *name);
// Event-log line with the event number as code.  1 = the event log is off
// (nothing written), else 0.
int LogMessage(u8 event, const char *text);
// The message scripts; results as Local_message, Broadcast_message and
// Email_message.
int LocalMessage(const char *text);
int BroadMessage(const char *text);
int EmailMessage(const char *text);
// Sends text as an SMS to every recipient through the GSM modem, initialising
// the modem first when needed.  Returns text.
const char *SmsMessage(const char *text);
// Fax and voice actions have no channel: 0.
int FaxMessage(const char *name, const char *text);
int VoiceMessage(u8 event);

// Runs a command line through /bin/sh -c and waits for it.  The child starts
// with an empty signal mask and default signal dispositions and keeps only
// descriptors 0..2.  While it runs, engine_wait_pass keeps the daemon's
// main-loop work going.  Returns its exit status; -1 when it could not be
// started or was ended by a signal (also for a null command).
int engine_run_command(const char *command);
// Called between two polls of a running command and in the pauses of the
// shutdown procedure; the default is main_loop_while_blocked (one main-loop
// pass without the engine, the evaluation context restored).  nullptr:
// those waits only pause (unit tests).
extern void (*engine_wait_pass)();

/* ----------------------------------------- the channels that actions drive
 * Defined in daemon/channels/ (mess.cpp, html.cpp, modem.cpp, gsm.cpp), whose
 * map, channels.h, holds the rest of each channel.  Declared here because
 * the engine calls them and the channels sit above the engine. */

// mess.cpp: message scripts.
// Writes text (when not empty) to ProgramDir + "ups.msg", then runs the
// script ProgramDir + "ups_loc.scr" on that file when the script exists and
// is not empty, and waits for it.  0 = done (the script run, or nothing to
// run); 1 = the message file could not be written (the script is then not
// run, so it never reads a stale message).
int Local_message(const char *text);
// The same with the script "ups_mess.scr".
int Broadcast_message(const char *text);
// The same with the script "ups_eml.scr".
int Email_message(const char *text);

// html.cpp: the HTML status pages, from the engine's pass.
// Keeps the pages current: 1 when [Network] HTTP is 0 (nothing done); else 0,
// doing nothing while no more than 4 seconds of real_time have passed since
// its last run, and otherwise rewriting the page of every named slot whose
// device data changed since its page was last written (every named slot on
// the first run), then "main.htm", "param.htm" and "vigent.htm" when any
// device page was rewritten or on the first run.
int HtmlData();

// modem.cpp: the dial-up modem's alarm calls.
// The Call action: hands the record of device slot `device` (0..15) to the
// modem thread for an alarm call, replacing an alarm not yet taken over (the
// latest wins); snapshot and index are written together under one lock, so
// the modem thread never sees a torn snapshot.  Other slots: nothing.
void Modem_CallAlarm(s32 device, const DeviceRecord *record);

// gsm.cpp: SMS through the GSM modem.
// Prepares the GSM modem on [SMSConfig] Port: 99 = SMS not allowed (nothing
// done); 0 = ready (GSM_Init set); 1 = the port cannot be opened; 2 no answer
// to "AT"; 3 to the init command; 4 to the SMS-centre command; 5 to the PDU-mode
// command (2..5 close the port again).  With [SMSConfig] Allowed 2 (test mode)
// every result after the port opened is reported as 0 and GSM_Init is set.
int GSM_InitApplication();
// With a text: sends it as an SMS to every [SMS_NN] recipient that has a name
// (GSM_Blocking is 1 meanwhile) and returns the text.  With no text (the GSM
// thread's call) it does nothing and returns text as given.
const char *GSMModem_Timer(const char *text);
// 1 while the GSM modem is initialised: GSM_InitApplication sets it,
// GSM_CloseApplication clears it.
extern std::atomic<u8> GSM_Init;
// 1 while GSMModem_Timer is sending; nothing else writes it.
extern std::atomic<u8> GSM_Blocking;

/* -------------------------------------------------------------- messages.cpp */
// Writes into buffer (MESSAGE_BUFFER_SIZE bytes, cleared first) the message
// of an event: group 0..9 selects that group's event, else device 0..15 the
// device event; prefix nonzero puts name and ": " first; the message
// variables are expanded ("$NAME" gives name).  In-place mode (in_place set,
// or a device event above 29) expands the text already in buffer instead,
// without prefix: the command lines of Command actions.  Re-entrant: no
// static buffers.  Returns buffer.
char *PrepareMessage(char *buffer, const char *name, u8 event, u8 prefix, u16 device, u16 group,
                     bool in_place = false);

/* ------------------------------------------------ steps of the engine pass
 * Defined in sts.cpp (STS evaluation), sensors.cpp (sensor events),
 * groups.cpp (groups), shutdown.cpp (time to shutdown and the shutdown
 * procedure), scheduler.cpp (the schedule tick) and datalog.cpp (the
 * data-log sampler). */
extern u8 histeresys_temp[MAX_SENSORS];  // sensor events: temperature alarm state
extern u8 histeresys_hum[MAX_SENSORS];   // sensor events: humidity alarm state
extern u8 histeresys_io[MAX_SENSORS];    // sensor events: input alarm state
extern u32 StatusSensor;                 // sensor events: sensors marked by the current call
extern u32 last_data_log[MAX_UPS];       // data-log sampler: time of each device's last sample

int TestBasicEventSTS();                 // STS device evaluation
u8 TestBasicEventSensor(u16 event);      // condition of sensor event 22..29
void TestAlarmSensor();                  // switches the sensor outputs of the device
int IsUpsDefinedInGroup();               // 1 when actual_ctrl_dev is a member of any named group
void TestGroupEvent();                   // the group engine
// Time to shutdown of the unit actual_ctrl_dev by its delay and runtime
// rules, 0..0xFFFF (0xFFFF none); the caller presets the three values.
s32 CalculateShutdownTime(s32 &delayValue, s32 &runtimeValue, s32 &thirdValue);
// The Shutdown countdown of an active event and, for OnBattery, the unit's
// on-battery time, into the pass minimum (TestAlarm, UPS units only).
void TakeShutdownCountdown(u16 event);
// The unit's own time to shutdown, request and switch-off mark (last step of
// TestBasicEvent).
void UnitShutdownTime();
// End of the pass after the aggregates were copied: publishes the time to
// shutdown, starts or aborts the shutdown.  1 when the procedure was started.
int EndPassShutdown();
int System_shutdown(int mode);           // the shutdown procedure
void SheduleAction();                    // the schedule tick
void LogData(u16 slot);                  // the data-log sampler of one device

/* ---------------------------------------------------------------- engine.cpp
 * The event engine. */
int MainUPSStatusTest();
u16 MainTestInit(u16 device);

/* ------------------------- groups.cpp, sensors.cpp, sts.cpp, scheduler.cpp
 * The group engine, the sensor events, the STS devices and the scheduler
 * runner (their engine entry points and the sensor and data-log state are
 * declared above).  Main thread only. */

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
 * Their functions are declared above. */

// The rule behind a unit's time to shutdown reaching 0: 0 delay after mains
// failure, 1 battery runtime less the lead time, 3 low battery.  Kept across
// passes, 0 at start; the engine sets it to the requesting unit's rule before
// it starts the shutdown procedure, which prints it with reason 2.
extern u8 TypeOfAcFailShutdown;

