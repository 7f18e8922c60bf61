// The actions of a job and of a group event as the editors offer them, and
// the texts and edits of groups, their members, events and conditions.
// Console thread; changes only the records it is given.
#include <cstdio>
#include <cstring>

#include "confconsole/menu_views.h"

// Maps job actions to fields by byte offset, so one editor can read and write any action's switch,
// delay and interval through the same two accessors. The rest turns group records into display
// text and edits them in place. Emptiness is kept in the data itself: a group with an empty name
// is free, and so is an event whose first condition type is 0. The open functions wipe such a slot
// before use and leave an occupied one alone.
#define JOB_OFF(member) offsetof(JobRecord, member)

const JobAction JOB_ACTION_TABLE[JOB_ACTIONS] = {
    {106, JOB_OFF(Log), JOB_OFF(LogDelay), NO_FIELD, false},
    {107, JOB_OFF(Execute), JOB_OFF(ExecuteDelay), JOB_OFF(ExecuteInterval), true},
    {108, JOB_OFF(LocalMessage), JOB_OFF(LocalMessageDelay), JOB_OFF(LocalMessageInterval), false},
    {109, JOB_OFF(NetMessage), JOB_OFF(NetMessageDelay), JOB_OFF(NetMessageInterval), false},
    {110, JOB_OFF(Shutdown), JOB_OFF(ShutdownDelay), NO_FIELD, false},
    {111, JOB_OFF(Email), JOB_OFF(EmailDelay), NO_FIELD, false},
    {112, JOB_OFF(SMS), JOB_OFF(SMSDelay), NO_FIELD, false},
    {113, JOB_OFF(Call), JOB_OFF(CallDelay), NO_FIELD, false},
};

// An action without an interval carries NO_FIELD and so reads as 0; job_set ignores the same
// offsets.
u16 job_get(const JobRecord &job, size_t offset) {
  if (offset == NO_FIELD || offset + 2 > sizeof job) return 0;
  u16 v;
  std::memcpy(&v, reinterpret_cast<const char *>(&job) + offset, sizeof v);
  return v;
}

void job_set(JobRecord &job, size_t offset, u16 value) {
  if (offset == NO_FIELD || offset + 2 > sizeof job) return;
  std::memcpy(reinterpret_cast<char *>(&job) + offset, &value, sizeof value);
}

// Accepts 0, 6, 8 and the later even events; odd events, 2 and 4 are refused.
bool job_shutdown_offered(int event) { return event % 2 == 0 && event != 2 && event != 4; }

const char *group_type_name(u16 type) {
  if (type == 0) return view_lang(335);
  if (type == 23) return view_lang(303);
  if (type == 24) return view_lang(304);
  return view_lang(78 + type);
}

void fill_gr_event_name(const ConfigRecord &rec, u16 group, u16 event, u16 condition, char *text, size_t size) {
  if (size == 0) return;
  text[0] = '\0';
  if (group >= MAX_GROUPS || event >= MAX_GROUP_EVENTS || condition >= 6) return;
  const GroupEventRecord &ev = rec.Groups[group].Events[event];
  u16 type = ev.Type[condition], count = ev.Priority[condition];
  if (type == 0) {
    snprintf(text, size, "%s", view_lang(335));
    return;
  }
  int n = count;
  // Counts from 100 to 253 carry an offset of 100, so 103 is shown as 3; types 23 and 24 show the
  // stored number unchanged.
  if (type != 23 && type != 24 && count >= 100 && count <= 253) n = count - 100;
  snprintf(text, size, "%s - [%d]", group_type_name(type), n);
}

std::string group_count_text(u16 count) {
  if (count == 254) return view_lang(173);
  if (count == 255) return view_lang(174);
  char s[GROUP_CONDITION_TEXT];
  if (count < 100)
    snprintf(s, sizeof s, "%s [%u]", view_lang(171), static_cast<unsigned>(count));
  else
    snprintf(s, sizeof s, "%s [%u]", view_lang(172), static_cast<unsigned>(count - 100));
  return s;
}

void group_event_line(const GroupEventRecord &ev, char *text, size_t size) {
  if (size == 0) return;
  if (ev.Type[0] == 0) {
    snprintf(text, size, "%s", view_lang(335));
    return;
  }
  int n = snprintf(text, size, "%s - %s", view_lang(164), field_str(ev.Job.Message).c_str());
  // The padding to 50 columns overwrites the terminator, so the next line sets it again. If
  // snprintf had to cut the text, n is at least size and both steps are skipped.
  for (; n >= 0 && static_cast<size_t>(n) + 1 < size && n < 50; n++) text[n] = ' ';
  if (n >= 0 && static_cast<size_t>(n) < size) text[n] = '\0';
}

void group_event_open(GroupEventRecord &ev, int index) {
  if (ev.Type[0] != 0) return;
  std::memset(&ev, 0, sizeof ev);
  ev.Job.Log = 1;
  char msg[sizeof ev.Job.Message];
  snprintf(msg, sizeof msg, "Event %02d", index);
  copy_field(ev.Job.Message, msg);
}

void group_condition_delete(GroupEventRecord &ev, int condition) {
  if (condition < 0 || condition >= 6) return;
  // Closes the gap so that used conditions stay contiguous from 0: deleting 1 moves 2..5 to 1..4.
  // Deleting the sole condition leaves Type[0] at 0, which marks the event as free.
  for (int c = condition; c < 5; c++) {
    ev.Type[c] = ev.Type[c + 1];
    ev.Priority[c] = ev.Priority[c + 1];
  }
  ev.Type[5] = 0;
}

// Builds the stored form that group_count_text reads back: item 2 with n = 5 gives 105.
u16 group_count_from_menu(int item, u16 n) {
  switch (item) {
    case 1: return n;
    case 2: return static_cast<u16>(n + 100);
    case 3: return 254;
    default: return 255;
  }
}

u16 group_count_offered(u16 count) { return count >= 100 ? static_cast<u16>(count - 100) : count; }

void group_open(GroupRecord &g) {
  if (!field_empty(g.Name)) return;
  std::memset(&g, 0, sizeof g);
  g.AllowedUPSReboot = 1;
  g.RedundancyLevel = 0;
}

// Members and events stay in the record; group_open zeroes them when the slot is next opened.
void group_delete(GroupRecord &g) {
  std::memset(g.Name, 0, sizeof g.Name);
  g.AllowedUPSReboot = 0;
}

const char *group_level_text(u8 level) {
  static const char *const levels[] = {"N", "N+1", "N+2", "N+3"};
  return level < 4 ? levels[level] : "";
}

std::string group_member_name(const ConfigRecord &rec, const GroupRecord &g, int place) {
  u16 m = g.UPS[place];
  // Members are stored as slot + 1, so 0 means no member.
  if (m < 1 || m > MAX_UPS) return view_lang(335);
  return field_str(rec.UPS[m - 1].Name);
}

bool group_member_allowed(const GroupRecord &g, int place, int slot) {
  for (int p = 0; p < MAX_GROUP_MEMBERS; p++)
    if (p != place && g.UPS[p] == slot + 1) return false;
  return true;
}
