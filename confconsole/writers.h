// The configuration console's data side: the writers of every configuration
// file (writers.cpp), the group-event profile file (profile.cpp), date, time
// and schedule encoding (datetime.cpp) and the job defaults
// (jobs_default.cpp).  Single-threaded; the menus call them on the main
// thread.
#pragma once

#include <ctime>
#include <string>

#include "common/basic.h"
#include "common/config.h"

/* ---------------------------------------------------------------- writers.cpp */

// Writes the whole configuration of INI into ProgramDir: vigent.ini,
// jobs.ini, jobsSTS.ini, one group_NN.ini per named group (numbered by count)
// and sensor.ini; group files left from an earlier save beyond the ones
// written are removed.  Before writing it encodes the schedules of INI and
// stores the writer defaults there (empty serial Device "AUTO", e-mail Port
// 25 and Timeout 5, panel-modem DeviceNo 1, WAP Port 9200; an empty e-mail
// Subject is written as "Vigent" but stays empty in INI).  UPS entries are
// numbered by count, and the references to them (group members, schedules'
// UpsIndex, named sensors' IndexUPS) are written through the same map;
// a reference to a slot without a unit names no unit afterwards.
// All or nothing, also when a rename fails or the program is cut short:
// every file goes to a temporary file in ProgramDir first; only when all of
// them are written and flushed, and every old file is shown to be
// replaceable or removable by a second name linked to it, are they put in
// place, with a journal (".vigentconf.save") that RecoverSave reads after a
// cut.  An existing file keeps its mode and owner, a new one is created 0600.
// 0 = every file written.  Otherwise the system error number of the failure,
// after printing the failing file and the system's error text on stderr;
// every old file is then put back as it was and nothing is left beside it.
int SaveINI();

// What RecoverSave found of a save that was cut short (kill -9, a crash).
enum : int {
  SAVE_NOTHING_LEFT = 0,      // no trace of one
  SAVE_UNDONE = 1,            // its journal: the set from before it is back in place
  SAVE_LEFTOVERS_REMOVED = 2, // temporary files or second names only, removed
  SAVE_NOT_UNDONE = 3,        // its journal, but an old file could not be put back
};
// Run at the start, before the configuration is loaded: finishes what an
// interrupted SaveINI left in ProgramDir, so that the set is the one from
// before that save or, when only its clean-up was cut, the one it wrote.
// SAVE_NOT_UNDONE leaves the journal for the next try, after printing the
// file and the reason on stderr.
int RecoverSave();

// Closes a descriptor when it goes out of scope, unless close_now did.
struct FdCloser {
  int fd;
  explicit FdCloser(int f) : fd(f) {}
  ~FdCloser();
  FdCloser(const FdCloser &) = delete;
  FdCloser &operator=(const FdCloser &) = delete;
  // Closes the descriptor now: 0, or the system error number of the close.
  int close_now();
};
// Writes size bytes to fd, resuming after interruptions and short writes.
// 0, or the system error number (EIO when nothing more could be written).
int write_whole(int fd, const void *data, size_t size);

enum : u16 { SCHEDULE_NO_UNIT = 0xFFFF };  // UpsIndex after its unit is gone
enum : u8 { SENSOR_NO_UNIT = 0xFF };       // IndexUPS after its unit is gone

/* ---------------------------------------------------------------- profile.cpp
 * The group-event profile file: 0 to 64 records of 450 bytes, each one
 * GroupEventRecord with its 35 numbers little-endian. */

enum : int { PROFILE_RECORD_SIZE = 450 };

// Writes the used events (Type1 not 0) of a 64-record event table to path,
// in slot order.  0 = written whole; otherwise the system error number (the
// file could not be created, a write or the close failed).  The table is not
// changed.
int SaveGroupProfile(const char *path, const GroupEventRecord *events);
// Fills a 64-record event table from path: the records go to slots 0, 1, ...
// and the other slots are cleared.  0 = loaded.  Nonzero and the table left
// as it was: the system error number when the file cannot be opened or read;
// EINVAL when the file is not a whole number of 450-byte records, holds more
// than 64 records, or a record is not valid (profile_record_valid).
int LoadGroupProfile(const char *path, GroupEventRecord *events);
// True when a record (in host order) could be a group event: types 0..24,
// counts (priorities) 0..99, 100..116, 254 or 255, and both texts
// NUL-terminated within their fields and free of '"' and control characters.
bool profile_record_valid(const GroupEventRecord &event);
// Converts one record in place between host order and little-endian order:
// the two bytes of each of the 35 numbers are exchanged on a big-endian
// host; nothing changes on a little-endian host.  The texts are never
// touched.
void swap_event_data(GroupEventRecord *event);
// The same with the decision made by the caller (tests force the swap).
void swap_event_data_swap(GroupEventRecord *event, bool swap);
// The profile image of a table's used events, each record converted with
// swap_event_data_swap(swap) (SaveGroupProfile passes the host's order).
std::string profile_to_bytes(const GroupEventRecord *events, bool swap);
// Loads a profile image into a 64-record table as LoadGroupProfile does:
// 0, or EINVAL with the table left as it was.
int profile_from_bytes(const u8 *data, size_t size, GroupEventRecord *events, bool swap);

/* ---------------------------------------------------------------- datetime.cpp */

// Local broken-down time -> seconds since the epoch, through the C library's
// mktime with the daylight-saving state left to the library.  0 when a
// field is out of range (hour 0..23, minute 0..59, day 1..31, month 0..11),
// when the time does not exist on that day (the hour skipped when daylight
// saving time starts), or when the result lies before 1970 or after
// 2038-01-19 03:14:07 UTC.  tm is not changed.
u32 my_mktime(const struct tm *tm);
// "DD.MM.YYYY HH:MM" (a year above 255 taken less 1900) -> seconds since the
// epoch in local time; 0 when malformed, out of range or not in the future
// (a time earlier in the current minute counts as past).
u32 check_datetime(const char *text);
// "HH:MM" -> seconds since the epoch of that local time today; 0 when
// malformed or out of range.  A time earlier today is accepted.
u32 check_time(const char *text);
// The 18 upper-case hexadecimal digits of a schedule: StartTime (4 bytes,
// most significant first), UpsIndex (2), Action, Period, Day.
void encode_schedule(ScheduleEntry &e);
// Encodes the 16 schedules of rec in place: an entry whose Action is 0 is
// cleared whole, every other gets its Data rebuilt (LastRun is kept).
void encode_schedules(ConfigRecord &rec);
// encode_schedules on INI.
void EncodeSchedules();

/* ---------------------------------------------------------------- jobs_default.cpp */

// Overwrites every field of job with the defaults of job number n (0..29):
// Log and LocalMessage on, LocalMessageInterval 60 for the events that
// start a condition and 0 for those that end one, everything else 0, File
// empty, Message the event's default language text (341 for job 2, 79 + n
// below 22, 362 + n from 22).
void JobToDefault(JobRecord *job, int n);
// JobToDefault for the jobs.ini jobs first..last of INI1; nothing when first
// is greater than last.
void values_to_default(int first, int last);
