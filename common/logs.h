// The debug channel, the event log (file and syslog), the data-log writer
// and the system summary (logs.cpp, sysinfo.cpp).
#pragma once

#include <atomic>
#include <ctime>
#include <string>

#include "common/basic.h"

/* ------------------------------------------------------------------ logs.cpp
 * Trace switches: set once at start by the program's options and by [System]
 * DebugLog/DebugMode (daemon) before any worker thread exists; read by all. */
extern u8 bDebug;      // the debug channel prints on the console
extern u8 bDebugLog;   // the debug channel also appends to the debug log file (system_info may set it)
extern u8 k_monitor;   // trace level of the engine and the serial link, 0 = off
extern u8 k_monitor1;  // trace level of the peer protocol and the modem link
extern u8 k_errorlog;  // communication errors are written to the trace
// Device and group the engine is evaluating, -1 when none; the event log
// takes its name column from them.  Written by the engine (main thread).
extern std::atomic<s16> actual_ctrl_dev;
extern std::atomic<s16> actual_ctrl_group;
// Which program's debug log the channel appends to; set once by the
// program's start (the daemon builds keep the default).
enum DebugLogProgram : u8 {
  DEBUG_LOG_DAEMON = 1,          // SharedHeader.ProgramDir + "debug.log"
  DEBUG_LOG_STATUS_CONSOLE = 2,  // SharedHeader.ProgramDir + "debugv.log"
  DEBUG_LOG_CONF_CONSOLE = 3,    // ProgramDir + "debugs.log" (needs no store)
};
extern u8 debug_log_program;
// 1 once the syslog connection is open; written by the event-log writer.
extern s32 opened_syslog;
// Where the log writers send a syslog message: syslog itself (opening the
// connection once), true when a syslog listener took it, false when there
// is none; a test may point it elsewhere before the writers run.
extern bool (*log_to_syslog)(int priority, const char *text);

// The debug channel.  fmt is always one of our own constant formats (outside
// text goes in as a "%s" argument); nothing is added to the text.  Prints on
// standard output when bDebug is set; appends to the debug log when
// bDebugLog is set and the store is attached; the debug log is created
// 0600, as the trace may show secrets.  Failures are not reported.
void printfc(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// EventLogCode: the code column of an event-log line.  0..29 is the device
// event whose Log action wrote the line, 0..63 the group event; besides:
enum EventLogCode : u8 {
  LOG_SHUTDOWN_START = 98,  // the start of a system shutdown
  LOG_PROGRAM = 99,         // program and channel messages (name column empty)
};

// One event-log line with the name column of actual_ctrl_dev/actual_ctrl_group.
// 0 = handed to the writer, 1 = the event log is off (SharedHeader.EventLogOn
// 0: nothing written, no syslog), 2 = the store is not attached.
int Log_event(const char *text, u8 code);

// Appends one event-log line to SharedHeader.ProgramDir + name, rotates the
// file to its backup (last character replaced by '0') once it is larger than
// limit bytes, and sends the syslog message when [System] EventLog is 1.
// A line the file does not take goes to syslog whatever EventLog says; the
// first such failure is reported once to syslog and on the debug channel.
// A line that syslog does not take either (no listener) is kept in memory,
// the newest 1000 of them.  The first line written again is preceded by a
// line with the number of lines that went to syslog instead, one with the
// number of kept lines that had to make room, if any, and one with the
// number of kept lines, which follow it as they were made.  The log is
// created 0640.
// 0 = done (also when the file could not be written), 1 = no name, 2 = the
// store is not attached.
int AddStrToLog(const char *name, const char *text, s32 limit, u16 device, u8 code, u8 group);

// Appends one data-log line (date, time, the device's name column, a blank,
// text) to SharedHeader.ProgramDir + file.  When the file is then larger than
// max_lines x (line_size - 1) bytes it is trimmed to about its newest
// min_lines x (line_size - 1) bytes, cut at a line start.  A line_size of 0
// disables the trim.  The log is created 0640; a first failure to write it
// is reported once to syslog and on the debug channel, and syslog is told
// how many samples were lost once it is written again.  0 = done, 1 = no file name (or the store is not
// attached), 2 = the log cannot be opened, 3 = the trimmed log cannot be
// created or written (the data stays in the backup), 4 = the backup cannot be
// read.
int AddDataToLog1(const char *file, const char *text, u32 min_lines, u32 max_lines, u32 line_size, u16 device);

// Number of data-log records that hours hours hold at one record per rate
// seconds (hours x 3600 / rate); a rate of 0 counts as 1 second, the pace the
// sampler then keeps.
u32 data_log_records(u16 hours, u16 rate);

// The pieces of an event-log line, split out so they can be checked alone.
// Name column: 16 characters, blank-padded: empty for code 99, else the name
// of device 0..15, else of group 0..9, else empty.
std::string event_name_column(u16 device, u8 group, u8 code);
// The whole line: "DD.MM.YYYY hh:mm:ss <name16>" then " NN text\n" for codes
// 0..89 or "    text\n" for codes 90..255 (the text always starts in column 40).
std::string event_log_line(const struct tm &when, const std::string &name16, u8 code, const char *text);
// Syslog priority of a line: LOG_ERR for codes 0..89, LOG_NOTICE above;
// -1 when [System] EventLog is not exactly 1 (no syslog message).
int event_syslog_priority(u8 event_log_setting, u8 code);

/* --------------------------------------------------------------- sysinfo.cpp
 * Identification texts of this host and build; made by system_info at start,
 * read by the peer protocol's browse answer and the pages. */
extern char local_platform[122];  // "Unix S:%s H:%s R:%s V:%s" or "Unix"
extern char local_version[32];    // "VIGENT - Version 5.3.0"
// The release of the three programs, the version text of local_version and
// of the configuration console's title.
#define VIGENT_VERSION "5.3.0"

// Writes the system summary to the debug channel and makes local_platform
// and local_version.  threads and usb are the features of the calling build;
// udp_selftest, when given, runs the byte-order self-test of the peer-protocol
// header at k_monitor above 2 (programs without the peer protocol pass none).
// 1 = the store is not attached (only the two texts are made), else 0.
int system_info(bool threads = false, bool usb = false, void (*udp_selftest)() = nullptr);
