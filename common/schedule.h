// Timed schedules: the decoded form of a [Schedule_NN] entry and the test
// whether an entry is due in a given minute (schedule.cpp).  The daemon's
// scheduler runner and the configuration console's preview both use the
// test; DecodeSchedules itself is declared with the INI reader (config.h).
#pragma once

#include <time.h>

#include "common/basic.h"
#include "common/config.h"

// What a schedule does (ScheduleEntry.Action).
enum ScheduleActionType : u8 {
  SCHED_NONE = 0,         // no schedule in this entry
  SCHED_SYSSHUTDOWN = 1,  // "SYSSHUTDOWN": switch the unit off, then shut the system down
  SCHED_UPSSHUTDOWN = 2,  // "UPSSHUTDOWN": switch the unit off
  SCHED_UPSREBOOT = 3,    // "UPSREBOOT": restart time of actions 1 and 2
  SCHED_UPSTEST = 4,      // "UPSTEST"
  SCHED_BATTERYTEST = 5,  // "BATTERYTEST"
  SCHED_PANELTEST = 6,    // "PANELTEST"
  SCHED_OSSHUTDOWN = 7,   // "OSSHUTDOWN": shut the system down
};

// How often a schedule repeats (ScheduleEntry.Period).
enum SchedulePeriod : u8 {
  PERIOD_ONCE = 1,
  PERIOD_DAILY = 2,
  PERIOD_WEEKLY = 3,   // on weekday Day (0 = Sunday)
  PERIOD_MONTHLY = 4,  // on day of month Day
};

enum : u16 { NO_SCHEDULE_INDEX = 0xFFFF };  // LastScheduleIndex: the last test found nothing due

// Copy of the entry that TestSchedules last found due.  Written by every due
// test: the daemon's main thread (scheduler runner), the console's preview.
extern ScheduleEntry ShedAction;
// Entry number that the last TestSchedules call found due, NO_SCHEDULE_INDEX
// when that call found nothing.  Written by every call of TestSchedules.
extern u16 LastScheduleIndex;

// The value of the first two characters of text read as hexadecimal digits
// ('A'..'F' and 'a'..'f' count 10..15, any other character its code minus
// '0'), modulo 256.  A text that ends after its first character reads the
// terminator as the second one.
u8 get_hex(const char *text);

// 1 when entry n of record is due in the local minute of now (seconds since
// the epoch), and not yet run in that minute; the entry is then copied to
// ShedAction and LastScheduleIndex := n.  0 otherwise (also for n above 15).
int TestSchedules(u32 now, const ConfigRecord &record, u16 n);
// The period test of TestSchedules: whether entry e falls in the local
// minute cur, start being its StartTime in local time.  For a scan over
// many minutes that converts each time once.
bool ScheduleMatches(const ScheduleEntry &e, const struct tm &cur, const struct tm &start);
