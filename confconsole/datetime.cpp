// Date, time and schedule encoding of the configuration console: the
// operator's start date and time typed as text turned into seconds since
// the epoch in local time (through the C library's mktime), and the
// 18-digit Data text of every schedule built from its fields before the
// configuration is written.  Main thread; writes the schedules it encodes.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "confconsole/writers.h"

namespace {

enum : long long {
  LAST_TIME = 2147483647LL,  // 2038-01-19 03:14:07 UTC: the last second a 32-bit field holds
};
enum : size_t { TEXT_CONSIDERED = 50 };  // characters of a typed text that count

// The number at the start of text: blanks, an optional sign, decimal digits
// up to the first other character; no digit gives 0.  Saturates far outside
// every range checked afterwards, so no digit string overflows.
int leading_number(const char *text) {
  while (*text == ' ') text++;
  bool negative = false;
  if (*text == '-' || *text == '+') negative = *text++ == '-';
  long long v = 0;
  while (*text >= '0' && *text <= '9') {
    if (v < 100000000LL) v = v * 10 + (*text - '0');
    text++;
  }
  return static_cast<int>(negative ? -v : v);
}

// The local time now, seconds cleared.
struct tm local_now(time_t *now) {
  *now = time(nullptr);
  struct tm base;
  if (localtime_r(now, &base) == nullptr) memset(&base, 0, sizeof base);
  base.tm_sec = 0;
  return base;
}

// The text's first TEXT_CONSIDERED characters, NUL-terminated.
void considered(const char *text, char (&buf)[TEXT_CONSIDERED + 1]) {
  size_t n = text != nullptr ? strnlen(text, TEXT_CONSIDERED) : 0;
  memcpy(buf, text != nullptr ? text : "", n);
  buf[n] = '\0';
}

}  // namespace

u32 my_mktime(const struct tm *tm) {
  if (tm == nullptr) return 0;
  if (tm->tm_hour < 0 || tm->tm_hour > 23 || tm->tm_min < 0 || tm->tm_min > 59 || tm->tm_mday > 31 ||
      tm->tm_mon < 0 || tm->tm_mon > 11)
    return 0;
  struct tm t = *tm;
  t.tm_isdst = -1;  // the library knows whether daylight saving time is in effect on that date
  time_t r = mktime(&t);
  // A normalised hour or minute other than the one asked for means that the
  // local clock never shows it on that day (it is skipped when daylight
  // saving time starts), or that the seconds carried over.
  if (t.tm_hour != tm->tm_hour || t.tm_min != tm->tm_min) return 0;
  long long v = static_cast<long long>(r);
  if (v <= 0 || v > LAST_TIME) return 0;
  return static_cast<u32>(v);
}

u32 check_datetime(const char *text) {
  char buf[TEXT_CONSIDERED + 1];
  considered(text, buf);
  char *dot1 = strchr(buf, '.');
  if (dot1 == nullptr) return 0;
  char *dot2 = strchr(dot1 + 1, '.');
  if (dot2 == nullptr) return 0;
  char *blank = strchr(dot2 + 1, ' ');
  if (blank == nullptr) return 0;
  char *colon = strchr(blank + 1, ':');
  if (colon == nullptr) return 0;
  *dot1 = *dot2 = *blank = *colon = '\0';

  time_t now;
  struct tm t = local_now(&now);
  int year = leading_number(dot2 + 1);
  t.tm_mday = leading_number(buf);
  t.tm_mon = leading_number(dot1 + 1) - 1;
  t.tm_year = year > 255 ? year - 1900 : year;
  t.tm_hour = leading_number(blank + 1);
  t.tm_min = leading_number(colon + 1);
  u32 r = my_mktime(&t);
  if (r == 0 || static_cast<long long>(r) < static_cast<long long>(now)) return 0;
  return r;
}

u32 check_time(const char *text) {
  char buf[TEXT_CONSIDERED + 1];
  considered(text, buf);
  char *colon = strchr(buf, ':');
  if (colon == nullptr) return 0;
  *colon = '\0';
  time_t now;
  struct tm t = local_now(&now);
  t.tm_hour = leading_number(buf);
  t.tm_min = leading_number(colon + 1);
  return my_mktime(&t);
}

void encode_schedule(ScheduleEntry &e) {
  const u8 b[9] = {static_cast<u8>(e.StartTime >> 24), static_cast<u8>(e.StartTime >> 16),
                   static_cast<u8>(e.StartTime >> 8),  static_cast<u8>(e.StartTime),
                   static_cast<u8>(e.UpsIndex >> 8),   static_cast<u8>(e.UpsIndex),
                   e.Action, e.Period, e.Day};
  char digits[2 * 9 + 1];
  for (int i = 0; i < 9; i++) snprintf(digits + 2 * i, 3, "%02X", b[i]);
  copy_field(e.Data, digits);
}

void encode_schedules(ConfigRecord &rec) {
  for (ScheduleEntry &e : rec.Schedule) {
    if (e.Action == 0)
      memset(&e, 0, sizeof e);
    else
      encode_schedule(e);
  }
}

void EncodeSchedules() { encode_schedules(INI); }
