// What the schedule, job and group screens of the configuration console show
// and how their edits change a record, apart from drawing and keys:
//   schedule_views.cpp  list and editor texts of a schedule, the next-actions
//                       preview scan
//   group_views.cpp     the actions of a job or group event, condition and
//                       count texts, the event list line, member places
// Pure functions over a ConfigRecord (the menus pass INI1); the language
// texts come from LangText ("" when a text is not loaded).
#pragma once

#include <cstddef>
#include <string>

#include "common/basic.h"
#include "common/config.h"

// Language text n, or "" when the texts are not loaded or n lies outside
// 0..1099.
const char *view_lang(int n);

// ---- schedule_views.cpp --------------------------------------------------------
// Name of the UPS slot a schedule addresses: "?" when UpsIndex is 16 or
// more or the slot has no name.
std::string schedule_unit_name(const ConfigRecord &rec, u16 ups_index);
// The fixed word of an action in the schedule list ("SYSSHUTDOWN" ..
// "OSSHUTDOWN"), language text 278 for any other value.
const char *schedule_action_word(u8 action);
// The language text number naming an action in the editor and the preview
// (273, 274, 142, 275, 276, 277, 110; 278 for any other value).
int schedule_action_text(u8 action);
// The first three characters of the name of weekday `day` (language text
// 227 + day), padded with blanks when the name is shorter.
std::string weekday_short(u8 day);
// The period form of the schedule list ("[dd.mm.yyyy - hh:mm]", "[D - hh:mm]",
// "[W - Sun - hh:mm]", "[M - d - hh:mm]"; language text 278 otherwise), the
// time taken in local time.
std::string schedule_period_list(const ScheduleEntry &e);
// The period form of the schedule editor (language texts 223..226 with the
// date, weekday name or day and the time; 278 otherwise).
std::string schedule_period_editor(const ScheduleEntry &e);
// The cyan part of the list line of slot 0..15: text 335 for a free slot,
// else the unit's name to 16 columns with the action word, to 25, a blank
// and the period form to 25.
std::string schedule_list_line(const ConfigRecord &rec, int slot);

enum : int { PREVIEW_PAGE_LINES = 10 };           // actions on one preview page
enum : u32 { PREVIEW_HORIZON = 100u * 86400u };   // seconds the preview looks ahead

// Where the preview's next page starts: the minute `start` (seconds since
// the epoch; its seconds are kept) and, inside that minute, the first slot
// not listed yet.  `end` is the end of the horizon.
struct PreviewCursor {
  u32 start = 0;
  u32 end = 0;
  u16 slot = 0;
};
struct PreviewLine {
  u32 time;  // the scanned minute
  u16 slot;  // schedule slot due in it
};
// The cursor of a preview opened at `now`: the horizon ends 100 days later,
// or at now itself when that sum overflows.
PreviewCursor preview_open(u32 now);
// Fills up to `max` lines with the schedules of rec due from the cursor on,
// minute by minute and in slot order inside a minute (each used slot tested
// as TestSchedules tests it), and advances the cursor past what it scanned:
// when the page fills inside a minute, the next page resumes at the next
// slot of that minute, so no action is dropped.  Returns the lines filled.
int preview_scan(const ConfigRecord &rec, PreviewCursor &cur, PreviewLine *lines, int max);
// One preview line: "dd.mm.yyyy hh:mm " (local time), the unit's name to 40
// columns, the action text.
std::string preview_line_text(const ConfigRecord &rec, const PreviewLine &line);

// ---- group_views.cpp -----------------------------------------------------------
// The eight actions of a job (JobRecord) and of a group event, in the order
// of the editors' items.
enum : int { JOB_ACTIONS = 8, JOB_ACTION_SHUTDOWN = 4, JOB_ACTION_EXECUTE = 1 };
struct JobAction {
  int label;               // language text of its name (106 + action)
  size_t on;               // offset in JobRecord of the switch
  size_t delay;            // of the delay; NO_FIELD when it has none
  size_t interval;         // of the repeat interval; NO_FIELD when it has none
  bool file;               // has the command File
};
constexpr size_t NO_FIELD = static_cast<size_t>(-1);
extern const JobAction JOB_ACTION_TABLE[JOB_ACTIONS];
u16 job_get(const JobRecord &job, size_t offset);
void job_set(JobRecord &job, size_t offset, u16 value);
// Whether the job editor offers action 4 (Shutdown) for basic event e: not
// for events 2 and 4 and not for odd events, whose Shutdown the reader
// always forces to 0.
bool job_shutdown_offered(int event);

// Buffers of the condition text and of the event-list line: the longest
// language text (100 characters) with the numbers, and twice that.
enum : size_t { GROUP_CONDITION_TEXT = 112, GROUP_EVENT_LINE = 224 };
// Name of a condition type: text 335 for 0, 303 for 23, 304 for 24, else
// text 78 + type.
const char *group_type_name(u16 type);
// The condition text of condition 0..5 of event `event` of group `group`
// ("%s - [%d]"; text 335 for an empty condition) into text of `size` bytes.
void fill_gr_event_name(const ConfigRecord &rec, u16 group, u16 event, u16 condition, char *text, size_t size);
// The count as the condition editor shows it: "exactly [N]", "at least [N]"
// (texts 171, 172), all but one (173), all (174).
std::string group_count_text(u16 count);
// The cyan part of the event-list line: text 335 for an undefined event,
// else "%s - %s" (text 164, Message) filled to 50 columns.
void group_event_line(const GroupEventRecord &ev, char *text, size_t size);
// Opening an undefined event: clears it, Log 1, Message "Event NN" with the
// event's index.  A defined event (Type1 not 0) stays as it is.
void group_event_open(GroupEventRecord &ev, int index);
// Deletes condition 0..5: the later ones move up with their counts, then
// Type6 becomes 0 (Priority6 keeps its value).
void group_condition_delete(GroupEventRecord &ev, int condition);
// The count menu's items 1..4: exactly n, at least n, all but one, all.
u16 group_count_from_menu(int item, u16 n);
// The N the count entry offers for a count: less 100 from 100 on.
u16 group_count_offered(u16 count);
// Opening a group slot: an empty one (no name) is cleared whole, with
// AllowedUPSReboot 1 and RedundancyLevel 0.
void group_open(GroupRecord &g);
// Deleting a group: the name is cleared and AllowedUPSReboot becomes 0.
void group_delete(GroupRecord &g);
// The redundancy level's text: "N", "N+1", "N+2", "N+3", "" for others.
const char *group_level_text(u8 level);
// The member list's name of member place `place`: text 335 for an empty
// place and for a value outside 1..16, else the UPS slot's name.
std::string group_member_name(const ConfigRecord &rec, const GroupRecord &g, int place);
// Whether UPS slot `slot` (0..15) may be put into member place `place`: not
// when another place of the group holds it already.
bool group_member_allowed(const GroupRecord &g, int place, int slot);
