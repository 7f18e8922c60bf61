// Schedule entries: decoding of their Data digits (DecodeSchedules, inside
// LoadINI) and the test whether an entry is due in a minute (TestSchedules).
// Main thread of the daemon (scheduler runner) and of the configuration
// console.  Writes the decoded fields of INI.Schedule, ShedAction and
// LastScheduleIndex.
#include "common/schedule.h"

#include <time.h>

ScheduleEntry ShedAction;
u16 LastScheduleIndex = NO_SCHEDULE_INDEX;

namespace {

enum : u32 { SECONDS_PER_MINUTE = 60 };

int hex_digit(char c) {
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - '0';
}

struct tm local_time(u32 t) {
  time_t tt = static_cast<time_t>(t);
  struct tm out;
  if (localtime_r(&tt, &out) == nullptr) memset(&out, 0, sizeof out);
  return out;
}

}  // namespace

// Seconds are not compared.
bool ScheduleMatches(const ScheduleEntry &e, const struct tm &cur, const struct tm &start) {
  bool same_time = cur.tm_hour == start.tm_hour && cur.tm_min == start.tm_min;
  switch (e.Period) {
    case PERIOD_ONCE:
      return same_time && cur.tm_year == start.tm_year && cur.tm_mon == start.tm_mon &&
             cur.tm_mday == start.tm_mday;
    case PERIOD_DAILY:
      return same_time;
    case PERIOD_WEEKLY:
      return same_time && e.Day == cur.tm_wday;
    case PERIOD_MONTHLY:
      return same_time && e.Day == cur.tm_mday;
    default:
      return false;
  }
}

u8 get_hex(const char *text) {
  char hi = text[0];
  char lo = hi != '\0' ? text[1] : '\0';
  return static_cast<u8>((hex_digit(hi) * 16 + hex_digit(lo)) & 0xFF);
}

// Data: 18 digits, nine bytes from the left, each first digit the high half.
//   bytes 0..3 StartTime (most significant first), 4..5 UpsIndex (high
//   first), 6 Action, 7 Period, 8 Day.
int DecodeSchedules() {
  for (ScheduleEntry &e : INI.Schedule) {
    if (e.Data[0] == '\0') continue;
    u8 b[9];
    for (int i = 0; i < 9; i++) b[i] = get_hex(&e.Data[2 * i]);  // digits 0..17 of the 20-byte field
    e.StartTime = (static_cast<u32>(b[0]) << 24) | (static_cast<u32>(b[1]) << 16) |
                  (static_cast<u32>(b[2]) << 8) | b[3];
    e.UpsIndex = static_cast<u16>((b[4] << 8) | b[5]);
    e.Action = b[6];
    e.Period = b[7];
    e.Day = b[8];
  }
  return 0;
}

int TestSchedules(u32 now, const ConfigRecord &record, u16 n) {
  u32 minute_start = now - now % SECONDS_PER_MINUTE;
  struct tm cur = local_time(minute_start);
  LastScheduleIndex = NO_SCHEDULE_INDEX;
  if (n >= MAX_SCHEDULES) return 0;
  const ScheduleEntry &e = record.Schedule[n];
  if (e.Action == SCHED_NONE) return 0;
  if (!ScheduleMatches(e, cur, local_time(e.StartTime))) return 0;
  // At most one run per minute: the runner stamps LastRun when it runs it.
  if (e.LastRun / SECONDS_PER_MINUTE == now / SECONDS_PER_MINUTE) return 0;
  LastScheduleIndex = n;
  ShedAction = e;
  return 1;
}
