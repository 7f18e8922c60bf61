// Texts of the schedule list and the schedule editor, and the scan of the
// next-actions preview.  Console thread; reads the record it is given and
// writes nothing but the caller's buffers.
#include <time.h>

#include <cstdio>
#include <cstring>

#include "common/lang.h"
#include "common/schedule.h"
#include "confconsole/menu_views.h"

namespace {

enum : u32 { MINUTE = 60 };

// Broken-down local time of t in the process's time zone. A failed conversion gives an all-zero
// tm, which the callers print as 00.01.1900 00:00.
struct tm local(u32 t) {
  time_t tt = static_cast<time_t>(t);
  struct tm out;
  if (localtime_r(&tt, &out) == nullptr) std::memset(&out, 0, sizeof out);
  return out;
}

unsigned u(int v) { return static_cast<unsigned>(v); }

// Pads s with blanks to `width` columns (longer texts stay whole).
std::string pad(std::string s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

}  // namespace

// An index outside the table or a missing text gives "" and never a null pointer, so callers can
// pass the result straight to %s or into a std::string.
const char *view_lang(int n) {
  if (n < 0 || n >= LANG_TEXTS || LangText[n] == nullptr) return "";
  return LangText[n];
}

// The index is tested before the UPS table is read; an index past the table and a slot without a
// name both give "?".
std::string schedule_unit_name(const ConfigRecord &rec, u16 ups_index) {
  if (ups_index >= MAX_UPS || field_empty(rec.UPS[ups_index].Name)) return "?";
  return field_str(rec.UPS[ups_index].Name);
}

const char *schedule_action_word(u8 action) {
  // Indexed by action - 1, so the order must follow the SCHED_ values, with SCHED_SYSSHUTDOWN as
  // 1. The table in schedule_action_text relies on the same order.
  static const char *const words[] = {"SYSSHUTDOWN", "UPSSHUTDOWN", "UPSREBOOT", "UPSTEST",
                                      "BATTERYTEST", "PANELTEST", "OSSHUTDOWN"};
  if (action >= SCHED_SYSSHUTDOWN && action <= SCHED_OSSHUTDOWN) return words[action - 1];
  return view_lang(278);
}

// Returns a text number for view_lang, not the text itself.
int schedule_action_text(u8 action) {
  static const int texts[] = {273, 274, 142, 275, 276, 277, 110};
  if (action >= SCHED_SYSSHUTDOWN && action <= SCHED_OSSHUTDOWN) return texts[action - 1];
  return 278;
}

std::string weekday_short(u8 day) {
  // Starts as three blanks, so a shorter name still fills the column: "Mo" becomes "Mo ".
  char s[4] = "   ";
  const char *name = view_lang(227 + day);
  for (int i = 0; i < 3 && name[i] != '\0'; i++) s[i] = name[i];
  return s;
}

// The time of day comes from StartTime, but the weekday and the day of the month come from Day.
// Only a one-time schedule shows the date of StartTime.
std::string schedule_period_list(const ScheduleEntry &e) {
  struct tm t = local(e.StartTime);
  char s[64];
  switch (e.Period) {
    case PERIOD_ONCE:
      snprintf(s, sizeof s, "[%02u.%02u.%04u - %02u:%02u]", u(t.tm_mday), u(t.tm_mon + 1), u(t.tm_year + 1900),
               u(t.tm_hour), u(t.tm_min));
      break;
    case PERIOD_DAILY:
      snprintf(s, sizeof s, "[%c - %02u:%02u]", 'D', u(t.tm_hour), u(t.tm_min));
      break;
    case PERIOD_WEEKLY:
      snprintf(s, sizeof s, "[%c - %s - %02u:%02u]", 'W', weekday_short(e.Day).c_str(), u(t.tm_hour), u(t.tm_min));
      break;
    case PERIOD_MONTHLY:
      snprintf(s, sizeof s, "[%c - %d - %02u:%02u]", 'M', e.Day, u(t.tm_hour), u(t.tm_min));
      break;
    default:
      return view_lang(278);
  }
  return s;
}

std::string schedule_period_editor(const ScheduleEntry &e) {
  struct tm t = local(e.StartTime);
  char s[256];
  switch (e.Period) {
    case PERIOD_ONCE:
      snprintf(s, sizeof s, "%s - %02u.%02u.%04u - %02u:%02u", view_lang(223), u(t.tm_mday), u(t.tm_mon + 1),
               u(t.tm_year + 1900), u(t.tm_hour), u(t.tm_min));
      break;
    case PERIOD_DAILY:
      snprintf(s, sizeof s, "%s - %02u:%02u", view_lang(224), u(t.tm_hour), u(t.tm_min));
      break;
    case PERIOD_WEEKLY:
      snprintf(s, sizeof s, "%s - %s - %02u:%02u", view_lang(225), view_lang(227 + e.Day), u(t.tm_hour),
               u(t.tm_min));
      break;
    case PERIOD_MONTHLY:
      snprintf(s, sizeof s, "%s - %d - %02u:%02u", view_lang(226), e.Day, u(t.tm_hour), u(t.tm_min));
      break;
    default:
      return view_lang(278);
  }
  return s;
}

// slot is not checked here and must be a valid index into Schedule.
std::string schedule_list_line(const ConfigRecord &rec, int slot) {
  const ScheduleEntry &e = rec.Schedule[slot];
  if (e.Action == SCHED_NONE) return view_lang(335);
  std::string head = pad(schedule_unit_name(rec, e.UpsIndex), 16) + schedule_action_word(e.Action);
  // With UPSTEST the head is 16 + 7 = 23 characters, padded to 25, so the period starts after 26.
  return pad(head, 25) + " " + pad(schedule_period_list(e), 25);
}

PreviewCursor preview_open(u32 now) {
  PreviewCursor c;
  c.start = now;
  // If now + PREVIEW_HORIZON overflows u32, the sum comes out below now; end is then now and the
  // scan finds nothing.
  c.end = now + PREVIEW_HORIZON < now ? now : now + PREVIEW_HORIZON;
  c.slot = 0;
  return c;
}

// Each minute is turned into local time once and tested against the start
// times turned once per page: a 100-day scan of 16 schedules stays a few
// hundred thousand conversions.
int preview_scan(const ConfigRecord &rec, PreviewCursor &cur, PreviewLine *lines, int max) {
  struct tm starts[MAX_SCHEDULES];
  // Entries of empty slots stay uninitialised; the scan tests Action before it reads starts[s].
  for (int s = 0; s < MAX_SCHEDULES; s++)
    if (rec.Schedule[s].Action != SCHED_NONE) starts[s] = local(rec.Schedule[s].StartTime);
  int n = 0;
  while (cur.start < cur.end && n < max) {
    u32 t = cur.start;
    // Matching uses the start of the minute, while t keeps its seconds: t = 1000 is tested as 960,
    // and the next step is 1060.
    struct tm now = local(t - t % MINUTE);
    for (int s = cur.slot; s < MAX_SCHEDULES; s++) {
      const ScheduleEntry &e = rec.Schedule[s];
      if (e.Action == SCHED_NONE || !ScheduleMatches(e, now, starts[s])) continue;
      if (e.LastRun / MINUTE == t / MINUTE) continue;  // already run in this minute
      lines[n].time = t;
      lines[n].slot = static_cast<u16>(s);
      // The page is full with slots left in this minute, so start stays and slot moves on. With
      // max 1 and matches in slots 3 and 5, the first call returns 3 and leaves slot at 4; the
      // next finds 5 in the same minute.
      if (++n == max && s + 1 < MAX_SCHEDULES) {
        cur.slot = static_cast<u16>(s + 1);
        return n;
      }
      if (n == max) break;
    }
    cur.slot = 0;
    // Near the top of u32 the addition would wrap to a small time and the loop would go on from
    // there; jumping to end stops it.
    cur.start = t + MINUTE < t ? cur.end : t + MINUTE;
  }
  return n;
}

// rec should be the record that was scanned, since the line holds only a time and a slot number;
// name and action are looked up again here.
std::string preview_line_text(const ConfigRecord &rec, const PreviewLine &line) {
  struct tm t = local(line.time);
  char when[32];
  snprintf(when, sizeof when, "%02u.%02u.%04u %02u:%02u ", u(t.tm_mday), u(t.tm_mon + 1), u(t.tm_year + 1900),
           u(t.tm_hour), u(t.tm_min));
  const ScheduleEntry &e = rec.Schedule[line.slot];
  return when + pad(schedule_unit_name(rec, e.UpsIndex), 40) + view_lang(schedule_action_text(e.Action));
}
