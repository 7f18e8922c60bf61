// Date and time entry (check_datetime, check_time, my_mktime) in several
// time zones, and the schedule encoding with its inverse DecodeSchedules.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "common/config.h"
#include "confconsole/writers.h"

namespace {

// Sets TZ for the test and restores the old value afterwards.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char *zone) {
    const char *old = getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneGuard() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  ZoneGuard(const ZoneGuard &) = delete;
  ZoneGuard &operator=(const ZoneGuard &) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

// A date typed by the operator: its value read as UTC (0: refused
// everywhere) and each zone's offset from UTC in minutes on that date, or
// GAP where that local time does not exist (skipped when daylight saving
// time starts).  Results after 2038-01-19 03:14:07 UTC are refused.
constexpr int GAP = 10000;
struct Offsets {
  int m[6];  // UTC, Europe/Berlin, America/New_York, Asia/Kolkata, Pacific/Auckland, Pacific/Kiritimati
};
constexpr Offsets kNorthWinter = {{0, 60, -300, 330, 780, 840}};
constexpr Offsets kNorthSummer = {{0, 120, -240, 330, 720, 840}};

struct DateCase {
  const char *text;
  long long utc;
  Offsets off;
};

const DateCase kDates[] = {
    // Winter and summer: the zone's offset on that date, not today's.
    {"01.01.2037 12:00", 2114424000LL, kNorthWinter},
    {"01.07.2037 12:00", 2130062400LL, kNorthSummer},
    // The same date typed with the year less 1900.
    {"01.01.137 12:00", 2114424000LL, kNorthWinter},
    // Midnight and the last minute of a day stay on that day, far from UTC too.
    {"01.01.2037 00:00", 2114380800LL, kNorthWinter},
    {"01.01.2037 23:59", 2114467140LL, kNorthWinter},
    // Day rollovers: 29 February of a common year is 1 March, the 31st of
    // a 30-day month the 1st of the next, day 0 the last of the month before.
    {"29.02.2037 12:00", 2119521600LL, kNorthWinter},
    {"01.03.2037 12:00", 2119521600LL, kNorthWinter},
    {"0.03.2037 12:00", 2119435200LL, kNorthWinter},
    {"29.02.2036 12:00", 2087899200LL, kNorthWinter},
    {"31.04.2037 12:00", 2124792000LL, kNorthSummer},
    // The hours skipped when daylight saving time starts.
    {"29.03.2037 02:30", 2121906600LL, {{0, GAP, -240, 330, 780, 840}}},
    {"08.03.2037 02:30", 2120092200LL, {{0, 60, GAP, 330, 780, 840}}},
    {"27.09.2037 02:30", 2137631400LL, {{0, 120, -240, 330, GAP, 840}}},
    // Around the last second the 32-bit fields hold.
    {"19.01.2038 03:14", 2147483640LL, kNorthWinter},
    {"19.01.2038 03:15", 2147483700LL, kNorthWinter},
    {"19.01.2038 04:14", 2147487240LL, kNorthWinter},
    {"01.01.2039 12:00", 2177496000LL, kNorthWinter},
    // Malformed or out of range.
    {"01.01.16 12:00", 0, kNorthWinter},
    {"01.01.2037T12:00", 0, kNorthWinter},
    {"01.01.2037 1200", 0, kNorthWinter},
    {"01-01-2037 12:00", 0, kNorthWinter},
    {"01.01.2037 24:00", 0, kNorthWinter},
    {"01.01.2037 12:60", 0, kNorthWinter},
    {"01.01.2037 12:-5", 0, kNorthWinter},
    {"01.13.2037 12:00", 0, kNorthWinter},
    {"32.01.2037 12:00", 0, kNorthWinter},
    {"", 0, kNorthWinter},
};

const char *const kZones[] = {"UTC", "Europe/Berlin", "America/New_York", "Asia/Kolkata", "Pacific/Auckland",
                              "Pacific/Kiritimati"};

u32 expected(const DateCase &c, int zone) {
  if (c.utc == 0 || c.off.m[zone] == GAP) return 0;
  long long v = c.utc - 60LL * c.off.m[zone];
  return v > 2147483647LL ? 0 : static_cast<u32>(v);
}

TEST(DateEntry, TheTablesAnchors) {
  // The three values of the issue, straight from the table.
  EXPECT_EQ(expected(kDates[0], 0), 2114424000u);
  EXPECT_EQ(expected(kDates[0], 3), 2114404200u);
  EXPECT_EQ(expected(kDates[0], 1), 2114420400u);
}

std::string format_local(time_t t, const char *fmt) {
  struct tm tm;
  localtime_r(&t, &tm);
  char buf[64];
  strftime(buf, sizeof buf, fmt, &tm);
  return buf;
}

TEST(DateEntry, DatesInEveryZone) {
  for (int z = 0; z < 6; z++) {
    ZoneGuard zone(kZones[z]);
    for (const DateCase &c : kDates) EXPECT_EQ(check_datetime(c.text), expected(c, z)) << kZones[z] << " " << c.text;
  }
}

TEST(DateEntry, PastTimesAreRefusedAndTomorrowIsAccepted) {
  for (const char *z : kZones) {
    ZoneGuard zone(z);
    time_t now = time(nullptr);
    // A minute ago (today's date unless the day just began) is past.
    std::string before = format_local(now - 60, "%d.%m.%Y %H:%M");
    EXPECT_EQ(check_datetime(before.c_str()), 0u) << z << " " << before;
    std::string tomorrow = format_local(now + 86400, "%d.%m.%Y %H:%M");
    u32 t = check_datetime(tomorrow.c_str());
    // Tomorrow's minute, unless a change of the clock's offset lies between.
    EXPECT_NE(t, 0u) << z << " " << tomorrow;
    EXPECT_EQ(format_local(t, "%d.%m.%Y %H:%M"), tomorrow) << z;
  }
}

TEST(DateEntry, TimesOfToday) {
  struct TimeCase {
    const char *text;
    int hour, minute;  // -1: refused
  };
  const TimeCase cases[] = {
      {"12:00", 12, 0}, {"00:00", 0, 0}, {"23:59", 23, 59}, {"12:5", 12, 5}, {" 7:30", 7, 30},
      {"24:00", -1, 0}, {"12:60", -1, 0}, {"12:-1", -1, 0}, {"1230", -1, 0}, {"", -1, 0},
  };
  for (const char *z : kZones) {
    ZoneGuard zone(z);
    std::string today = format_local(time(nullptr), "%d.%m.%Y");
    for (const TimeCase &c : cases) {
      u32 t = check_time(c.text);
      if (c.hour < 0) {
        EXPECT_EQ(t, 0u) << z << " " << c.text;
        continue;
      }
      char want[32];
      snprintf(want, sizeof want, "%s %02d:%02d:00", today.c_str(), c.hour, c.minute);
      // A time earlier today is accepted as well.
      EXPECT_EQ(format_local(t, "%d.%m.%Y %H:%M:%S"), want) << z << " " << c.text;
    }
  }
}

TEST(DateEntry, MktimeLeavesItsArgumentAndRefusesBadFields) {
  ZoneGuard zone("Europe/Berlin");
  struct tm tm = {};
  tm.tm_year = 137;
  tm.tm_mon = 0;
  tm.tm_mday = 1;
  tm.tm_hour = 12;
  tm.tm_isdst = 1;  // wrong on purpose: the library decides
  struct tm copy = tm;
  EXPECT_EQ(my_mktime(&tm), 2114424000u - 3600u);
  EXPECT_EQ(memcmp(&tm, &copy, sizeof tm), 0);
  tm.tm_sec = 60;  // carries into the next minute
  EXPECT_EQ(my_mktime(&tm), 0u);
  tm.tm_sec = 0;
  tm.tm_mon = 12;
  EXPECT_EQ(my_mktime(&tm), 0u);
  tm.tm_mon = 0;
  tm.tm_year = 69;
  EXPECT_EQ(my_mktime(&tm), 0u);
  EXPECT_EQ(my_mktime(nullptr), 0u);
}

/* ---------------------------------------------------------------- schedules */

ScheduleEntry entry(u32 start, u16 ups, u8 action, u8 period, u8 day, u32 last_run = 0) {
  ScheduleEntry e;
  memset(&e, 0, sizeof e);
  e.StartTime = start;
  e.UpsIndex = ups;
  e.Action = action;
  e.Period = period;
  e.Day = day;
  e.LastRun = last_run;
  return e;
}

TEST(ScheduleEncoding, DigitsInTheirOrder) {
  struct Case {
    ScheduleEntry e;
    const char *data;
  };
  const Case cases[] = {
      {entry(0x50A1B2C3u, 2, 1, 2, 0), "50A1B2C3000201" "0200"},
      {entry(0, 0, 4, 1, 0), "000000000000040100"},
      {entry(0xFFFFFFFFu, 0xABCD, 7, 4, 31), "FFFFFFFFABCD07041F"},
      {entry(0x0A0B0C0Du, 0x0F0E, 0x0A, 0x0B, 0x0C), "0A0B0C0D0F0E0A0B0C"},
  };
  for (const Case &c : cases) {
    ScheduleEntry e = c.e;
    copy_field(e.Data, "left from before");
    encode_schedule(e);
    EXPECT_EQ(field_str(e.Data), c.data);
    EXPECT_EQ(std::string(e.Data + 18, 2), std::string(2, '\0'));
  }
}

TEST(ScheduleEncoding, EncodeThenDecodeGivesTheFieldsBack) {
  memset(&INI, 0, sizeof INI);
  INI.Schedule[0] = entry(0x50A1B2C3u, 2, 1, 2, 0, 1234);
  INI.Schedule[1] = entry(0x7FFFFFFFu, 15, 6, 3, 6);
  INI.Schedule[2] = entry(123, 0xFFFF, 0, 2, 3);  // no action: cleared whole
  copy_field(INI.Schedule[2].Data, "000000000000000000");
  INI.Schedule[3] = entry(0x01020304u, 0x0102, 0xFF, 0xFE, 0xFD);
  INI.Schedule[4] = entry(0, 0, 4, 1, 0);
  ConfigRecord before = INI;
  EncodeSchedules();
  EXPECT_EQ(INI.Schedule[0].LastRun, 1234u);
  ScheduleEntry cleared;
  memset(&cleared, 0, sizeof cleared);
  EXPECT_EQ(memcmp(&INI.Schedule[2], &cleared, sizeof cleared), 0);

  ConfigRecord encoded = INI;
  for (ScheduleEntry &e : INI.Schedule) e.StartTime = e.UpsIndex = e.Action = e.Period = e.Day = 0;
  DecodeSchedules();
  for (int i : {0, 1, 3, 4}) {
    const ScheduleEntry &a = before.Schedule[i], &b = INI.Schedule[i];
    EXPECT_EQ(b.StartTime, a.StartTime) << i;
    EXPECT_EQ(b.UpsIndex, a.UpsIndex) << i;
    EXPECT_EQ(b.Action, a.Action) << i;
    EXPECT_EQ(b.Period, a.Period) << i;
    EXPECT_EQ(b.Day, a.Day) << i;
    EXPECT_EQ(field_str(b.Data), field_str(encoded.Schedule[i].Data)) << i;
  }
  // Lower-case digits read the same and are written upper-case.
  copy_field(INI.Schedule[5].Data, "50a1b2c3000201020a");
  DecodeSchedules();
  EXPECT_EQ(INI.Schedule[5].StartTime, 0x50A1B2C3u);
  EXPECT_EQ(INI.Schedule[5].Day, 10);
  EncodeSchedules();
  EXPECT_EQ(field_str(INI.Schedule[5].Data), "50A1B2C3000201020A");
}

}  // namespace
