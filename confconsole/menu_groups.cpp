// The group functions menu with its four switches and the group list, the
// group editor (name, redundancy, the three shutdown rules, members with
// their UPS chooser, profile load and save), and the group event screens:
// event list, event editor, condition list, condition editor with its type
// list and count menu.  Console thread only; edits INI1.SystemSettings'
// group switches and INI1.Groups, and writes a profile file when asked.
#include <cstdio>
#include <cstring>

#include "common/util.h"
#include "confconsole/confconsole.h"
#include "confconsole/event_menus.h"
#include "confconsole/menu_engine.h"
#include "confconsole/menu_views.h"
#include "confconsole/menus.h"
#include "confconsole/writers.h"

namespace {

constexpr size_t PROFILE_PATH_WIDTH = 260;
constexpr int KEY_ESC = 27;

// The int is the menu context, which MENU_FIELD rows hand to their block function; the settings
// exist once, so it is ignored here, while group_block uses it as the group index.
char *sys_block(int) { return reinterpret_cast<char *>(&INI1.SystemSettings); }
char *group_block(int g) { return reinterpret_cast<char *>(&INI1.Groups[g]); }
GroupRecord &group(int g) { return INI1.Groups[g]; }

// ---- Group functions and group list ----

bool groups_enabled(int) { return INI1.SystemSettings.EnabledGroups != 0; }

// Rows count from 1 and groups from 0, so row 3 shows INI1.Groups[2]. A group without a name is
// drawn with text 335 instead.
void draw_group(int, int row) {
  printf("\n\r%s", item_prefix(row));
  print_escapeseq(6);
  const GroupRecord &g = group(row - 1);
  printf("%s", field_empty(g.Name) ? menu_lang(335) : field_str(g.Name).c_str());
  print_escapeseq(4);
}

// Returning the row keeps the menu on the entry that was used; MENU_LEAVE is the value that closes
// a menu instead.
int open_group(int, int row) {
  group_param(row - 1);
  return row;
}

MenuRow group_row(int row) { return menu_action(row, "", -1, open_group).drawn_by(draw_group); }

const MenuRow group_list_rows[] = {
    group_row(1), group_row(2), group_row(3), group_row(4), group_row(5),  group_row(6),
    group_row(7), group_row(8), group_row(9), group_row(10), menu_separator(11), menu_return(12),
};
const MenuScreen group_list_screen = menu_screen(2, 7, 149, group_list_rows);

// The 6 is this entry's own row in functions_rows and has to change with it if rows are added
// above.
int open_group_list(int, int) {
  menu_run(group_list_screen, 0);
  return 6;
}

// Row numbers count separators too, while the printed numbers do not, so row 6 reads "5 -". The
// group list depends on the switch in row 1 through groups_enabled.
const MenuRow functions_rows[] = {
    menu_toggle(1, "      1 - ", 144, MENU_FIELD(sys_block, SystemSettings, EnabledGroups)),
    menu_toggle(2, "      2 - ", 146, MENU_FIELD(sys_block, SystemSettings, DeviceActions)),
    menu_toggle(3, "      3 - ", 147, MENU_FIELD(sys_block, SystemSettings, LostCommRaiseAlarm)),
    menu_toggle(4, "      4 - ", 148, MENU_FIELD(sys_block, SystemSettings, DisableShutdownForSingleUPS)),
    menu_separator(5),
    menu_action(6, "      5 - ", 149, open_group_list).when(groups_enabled),
    menu_separator(7),
    menu_return(8),
};
const MenuScreen functions_screen = menu_screen(4, 9, 47, functions_rows);

// ---- Group editor ----

bool named(int g) { return !field_empty(group(g).Name); }
// The value row under a rule needs both a group name and the rule's switch. Emptying the name
// therefore takes the value rows away even while the switches in the record stay set.
bool battery_rule(int g) { return named(g) && group(g).AllowedBatteryShutdown != 0; }
bool time_rule(int g) { return named(g) && group(g).AllowedSystemShutdown != 0; }
bool switch_off_rule(int g) { return named(g) && group(g).AllowedUPSShutdown != 0; }

int delete_group(int g, int row) {
  group_delete(group(g));
  return row;
}

void show_name(int g) {
  print_escapeseq(6);
  printf("     %s", field_str(group(g).Name).c_str());
}

// The text goes straight into the record, limited by the size of the name field. An empty result
// makes named() false and so turns off the rows that depend on it.
int enter_name(int g, int row) {
  value_entry_text(menu_lang(49), group(g).Name, sizeof group(g).Name);
  return row;
}

void show_level(int g) { menu_print_choice(group_level_text(group(g).RedundancyLevel)); }

// The level runs 0, 1, 2, 3 and then back to 0, one step for each use of the row.
int cycle_level(int g, int row) {
  u8 &level = group(g).RedundancyLevel;
  level = level == 3 ? 0 : static_cast<u8>(level + 1);
  return row;
}

// Declared ahead because editor_rows needs open_members, while gr_ups itself needs the member
// screen defined further down.
void gr_ups(int g);

int open_members(int g, int row) {
  gr_ups(g);
  return row;
}

int open_events(int g, int row) {
  gr_event(g);
  return row;
}

// The profile screens: the path as typed, relative to the current
// directory; text 8 when the file cannot be opened or created.
int profile(int g, int row) {
  // Rows 15 and 16 of editor_rows share this handler and the row alone tells them apart, so moving
  // the load row means changing this number as well.
  bool load = row == 15;
  int text = load ? 165 : 166;
  framed_screen(7, menu_lang(text));
  printf("\n\r");
  printf("%s :", menu_lang(text));
  print_escapeseq(6);
  // The buffer starts zeroed, so an entry that stores nothing leaves path[0] at zero and is taken
  // as a cancel below.
  char path[PROFILE_PATH_WIDTH] = {};
  print_escapeseq(2);
  // The path is read in line mode. This screen sets up its own entry with framed_screen, but still
  // closes it with value_entry_end like the other entries.
  term_line();
  get_str(path, sizeof path, "");
  value_entry_end();
  // An empty path or one that begins with Escape cancels before any file is touched.
  if (path[0] == '\0' || path[0] == KEY_ESC) return row;
  // Only the group's event array is passed on, so the name, members, redundancy and shutdown rules
  // of the group are not part of a profile. Loading writes directly into the live record.
  int rc = load ? LoadGroupProfile(path, group(g).Events) : SaveGroupProfile(path, group(g).Events);
  if (rc != 0) menu_message(8);
  return row;
}

// Builds a rule switch with its own pair of state texts and ties it to a named group, so the three
// rule rows cannot drift apart.
MenuRow onoff(int row, const char *prefix, int label, MenuField field) {
  return menu_toggle(row, prefix, label, field).switch_texts(324, 340).when(named);
}

// Deleting and naming carry no condition, since an unnamed group must be able to get a name before
// anything else is offered. The value rows 6, 8 and 10 accept the full 16-bit range and follow
// directly below the switch they belong to.
const MenuRow editor_rows[] = {
    menu_action(1, "       1 - ", 2, delete_group),
    menu_action(2, "       2 - ", 49, enter_name).shows(show_name),
    menu_action(3, "       3 - ", 310, cycle_level, true).shows(show_level).when(named),
    menu_separator(4),
    onoff(5, "       4 - ", 152, MENU_FIELD(group_block, GroupRecord, AllowedBatteryShutdown)),
    menu_number(6, "           4.1 - ", 153, MENU_FIELD(group_block, GroupRecord, BatteryRuntimeShutdown), 0, 65535)
        .when(battery_rule),
    onoff(7, "       5 - ", 154, MENU_FIELD(group_block, GroupRecord, AllowedSystemShutdown)),
    menu_number(8, "           5.1 - ", 155, MENU_FIELD(group_block, GroupRecord, SystemShutdownDelay), 0, 65535)
        .when(time_rule),
    onoff(9, "       6 - ", 156, MENU_FIELD(group_block, GroupRecord, AllowedUPSShutdown)),
    menu_number(10, "           6.1 - ", 157, MENU_FIELD(group_block, GroupRecord, UPSShutdownDelay), 0, 65535)
        .when(switch_off_rule),
    menu_separator(11),
    menu_action(12, "       7 - ", 150, open_members).when(named),
    menu_separator(13),
    menu_action(14, "       8 - ", 163, open_events).when(named),
    menu_action(15, "       9 - ", 165, profile).when(named),
    menu_action(16, "      10 - ", 166, profile).when(named),
    menu_separator(17),
    menu_return(18, "       0 - "),
};

// The short title frame ('*' rule, title, '*' rule) from line 1.
MenuScreen compact_screen(int title, const MenuRow *rows, size_t count) {
  // The rows arrive as a plain pointer, which has lost the array's length, so callers have to pass
  // the count themselves, computed from the array with sizeof.
  MenuScreen s;
  s.top = 2;
  s.offset = 4;
  s.title = title;
  s.rows = rows;
  s.count = count;
  s.compact = true;
  return s;
}
const MenuScreen editor_screen = compact_screen(162, editor_rows, sizeof editor_rows / sizeof editor_rows[0]);

// ---- Members ----

int member_group = 0;  // group of the member list on screen

// The group comes from member_group, and the row gives the member place: row 1 is place 0.
void draw_member(int, int row) {
  printf("\n\r      %d - ", row);
  print_escapeseq(6);
  printf("%s", group_member_name(INI1, group(member_group), row - 1).c_str());
  print_escapeseq(4);
}

// ctx of the chooser: the member place 0..7.
int choose_member(int place, int row) {
  // The context is already used for the member place, so the group has to come from member_group,
  // which gr_ups sets before the member list opens.
  GroupRecord &g = group(member_group);
  if (row == 18) {
    // Members are stored as UPS number plus one, so that 0 can mean an empty place: row 5 stores 5
    // and stands for INI1.UPS[4].
    g.UPS[place] = 0;
  } else if (!field_empty(INI1.UPS[row - 1].Name)) {
    // The check takes the zero-based UPS index, unlike the value stored on the next line. When it
    // refuses, the place keeps its old member.
    if (group_member_allowed(g, place, row - 1))
      g.UPS[place] = static_cast<u16>(row);
    else
      beep();  // counted twice by the group's counts and sums
  }
  // The chooser closes after one choice whatever came of it. Picking a slot without a name changes
  // nothing and gives no beep.
  return MENU_LEAVE;
}

void draw_chooser_slot(int, int row) {
  printf("\n\r%s", item_prefix(row));
  print_escapeseq(6);
  print_ups_line(row - 1);
  print_escapeseq(4);
}

MenuRow chooser_row(int row) { return menu_action(row, "", -1, choose_member).drawn_by(draw_chooser_slot); }

// The sixteen slots take rows 1 to 16 and the separator row 17, so the entry that empties the
// place is row 18 although it prints 17. choose_member tests for that 18.
const MenuRow chooser_rows[] = {
    chooser_row(1),  chooser_row(2),  chooser_row(3),  chooser_row(4),  chooser_row(5),  chooser_row(6),
    chooser_row(7),  chooser_row(8),  chooser_row(9),  chooser_row(10), chooser_row(11), chooser_row(12),
    chooser_row(13), chooser_row(14), chooser_row(15), chooser_row(16), menu_separator(17),
    menu_action(18, "      17 - ", 2, choose_member),
};
const MenuScreen chooser_screen = compact_screen(330, chooser_rows, sizeof chooser_rows / sizeof chooser_rows[0]);

// Turns the member row into the place that choose_member gets as context: row 8 edits place 7.
int open_chooser(int, int row) {
  menu_run(chooser_screen, row - 1);
  return row;
}

MenuRow member_row(int row) { return menu_action(row, "", -1, open_chooser).drawn_by(draw_member); }

const MenuRow member_rows[] = {
    member_row(1), member_row(2), member_row(3), member_row(4), member_row(5),
    member_row(6), member_row(7), member_row(8), menu_separator(9), menu_return(10),
};
const MenuScreen member_screen = menu_screen(4, 9, 150, member_rows);

// member_group must be set before the menu runs, because draw_member and choose_member read it
// rather than the context.
void gr_ups(int g) {
  member_group = g;
  menu_run(member_screen, g);
}

// ---- Group events ----
// Contexts: an event is group * 64 + event, a condition (group * 64 +
// event) * 6 + condition.

enum : int { EVENTS_PER_PAGE = 8, CONDITIONS = 6 };

// Undoes the packing of group and event into one number: with 64 events in a group, context 133 is
// group 2, event 5.
GroupEventRecord &event_of(int ctx) { return INI1.Groups[ctx / MAX_GROUP_EVENTS].Events[ctx % MAX_GROUP_EVENTS]; }
char *event_job_block(int ctx) { return reinterpret_cast<char *>(&event_of(ctx).Job); }

int event_page = 0;  // page of the event list on screen, 0..7

void gr_event_param(int group_no, int event);

// The event index is the page start plus the row: row 3 on page 2 is 2 * 8 + 2 = 18, printed as
// 19. open_event uses the same sum, and the two must agree or the wrong event opens.
void draw_event_line(int g, int row) {
  int event = event_page * EVENTS_PER_PAGE + row - 1;
  printf("\n\r%s", item_prefix(event + 1));
  print_escapeseq(6);
  char line[GROUP_EVENT_LINE];
  group_event_line(group(g).Events[event], line, sizeof line);
  printf("%s", line);
  print_escapeseq(4);
}

int open_event(int g, int row) {
  gr_event_param(g, event_page * EVENTS_PER_PAGE + row - 1);
  return row;
}

// With 64 events at 8 a page the last page is 7, so the next-page row is offered on pages 0 to 6.
// This condition is what keeps event_page, and the indexes built from it, inside the event array.
bool not_last_page(int) { return event_page < MAX_GROUP_EVENTS / EVENTS_PER_PAGE - 1; }

// Paging only goes forward; gr_event puts the list back on page 0 when it is opened again.
// Returning 1 sets the cursor on the first event of the new page.
int next_event_page(int, int) {
  event_page++;
  return 1;
}

MenuRow event_row(int row) { return menu_action(row, "", -1, open_event).drawn_by(draw_event_line); }

const MenuRow event_list_rows[] = {
    event_row(1), event_row(2), event_row(3), event_row(4), event_row(5), event_row(6), event_row(7), event_row(8),
    menu_separator(9),
    menu_action(10, "      65 - ", 320, next_event_page).when(not_last_page),
    menu_separator(11),
    menu_return(12, "       0 - "),
};
const MenuScreen event_list_screen = menu_screen(4, 9, 163, event_list_rows);

// Condition list, editor, type list and count menu.

void group_job_param2(int cond_ctx);

// Unpacks group and event from the context, because the text function wants group, event and
// condition as separate zero-based numbers.
void draw_condition(int ev_ctx, int row) {
  char text[GROUP_CONDITION_TEXT];
  fill_gr_event_name(INI1, static_cast<u16>(ev_ctx / MAX_GROUP_EVENTS), static_cast<u16>(ev_ctx % MAX_GROUP_EVENTS),
                     static_cast<u16>(row - 1), text, sizeof text);
  printf("\n\r      %d - ", row);
  print_escapeseq(6);
  printf("%s", text);
  print_escapeseq(4);
}

// Packs the condition below the event: event context 133 with row 4 gives 133 * 6 + 3 = 801. The
// accessors below get back 801 / 6 = 133 and 801 % 6 = 3.
int open_condition(int ev_ctx, int row) {
  group_job_param2(ev_ctx * CONDITIONS + row - 1);
  return row;
}

MenuRow condition_row(int row) { return menu_action(row, "", -1, open_condition).drawn_by(draw_condition); }

const MenuRow condition_list_rows[] = {
    condition_row(1), condition_row(2), condition_row(3), condition_row(4),
    condition_row(5), condition_row(6), menu_separator(7), menu_return(8),
};
const MenuScreen condition_list_screen = menu_screen(2, 7, 167, condition_list_rows);

u16 cond_type(int c) { return event_of(c / CONDITIONS).Type[c % CONDITIONS]; }
// The count of a condition is kept in the Priority array, at the same index as its type in Type.
u16 cond_count(int c) { return event_of(c / CONDITIONS).Priority[c % CONDITIONS]; }
void set_type(int c, u16 v) { event_of(c / CONDITIONS).Type[c % CONDITIONS] = v; }
void set_count(int c, u16 v) { event_of(c / CONDITIONS).Priority[c % CONDITIONS] = v; }
// Types 23 and 24 keep a plain redundancy number in the count field; the other types keep a value
// made by group_count_from_menu. Drawing and editing must both ask here, or one would misread what
// the other stored.
bool redundancy(int c) { return cond_type(c) == 23 || cond_type(c) == 24; }

// Leaves the editor afterwards and so returns to the condition list.
int delete_condition(int c, int) {
  group_condition_delete(event_of(c / CONDITIONS), c % CONDITIONS);
  return MENU_LEAVE;
}

void show_type(int c) {
  print_escapeseq(6);
  printf("     %s", group_type_name(cond_type(c)));
}

int type_page = 1;  // page of the event type list on screen

// The first page holds types 1 to 11 and the second goes on from 12: row 1 there stores 12 and row
// 13 stores 24. draw_type does the same sum, so both have to change together.
int store_type(int c, int row) {
  set_type(c, static_cast<u16>(type_page == 1 ? row : row + 11));
  return MENU_LEAVE;
}

int next_type_page(int, int) {
  type_page = 2;
  return 1;
}

// Types 1 to 22 use the consecutive texts 79 to 100, the same ones the job pages show for basic
// events 0 to 21. Types 23 and 24 have texts elsewhere, at 303 and 304.
void draw_type(int, int row) {
  int n = type_page == 1 ? row : row + 11;
  printf("\n\r%s%s", item_prefix(n), menu_lang(n <= 22 ? 78 + n : (n == 23 ? 303 : 304)));
}

MenuRow type_row(int row) { return menu_action(row, "", -1, store_type).drawn_by(draw_type); }

// Eleven types leave room for the entry that opens the second page, which sits on row 13 but
// prints 12, the number of the type that page starts with.
const MenuRow type_rows1[] = {
    type_row(1), type_row(2), type_row(3), type_row(4),  type_row(5),      type_row(6),
    type_row(7), type_row(8), type_row(9), type_row(10), type_row(11),     menu_separator(12),
    menu_action(13, "      12 - ", 339, next_type_page), menu_separator(14), menu_return(15, "       0 - "),
};
const MenuRow type_rows2[] = {
    type_row(1), type_row(2),  type_row(3),  type_row(4),  type_row(5),       type_row(6),                   type_row(7),
    type_row(8), type_row(9),  type_row(10), type_row(11), type_row(12),      type_row(13),                  menu_separator(14),
    menu_return(15, "       0 - "),
};

// Picks the row table from type_page, so next_type_page only has to change that variable for the
// other list to appear.
void layout_types(MenuScreen &s, int) {
  if (type_page == 1)
    menu_use_rows(s, type_rows1);
  else
    menu_use_rows(s, type_rows2);
}

const MenuScreen type_screen = menu_screen(1, 6, 168, type_rows1, layout_types);

// The page is reset before the menu runs, so the list opens on its first page even when the
// current type is on the second.
int choose_type(int c, int row) {
  type_page = 1;
  menu_run(type_screen, c);
  return row;
}

int store_count(int c, int row) {
  u16 n = 0;
  // Only the first two choices need a number, and the current count supplies the one offered. For
  // rows 3 and 4 n stays 0 and the row alone decides what group_count_from_menu returns.
  if (row <= 2) n = value_entry_number(menu_lang(175), group_count_offered(cond_count(c)), 0, MAX_GROUP_MEMBERS);
  set_count(c, group_count_from_menu(row, n));
  return MENU_LEAVE;
}

const MenuRow count_rows[] = {
    menu_action(1, "      1 - ", 171, store_count), menu_action(2, "      2 - ", 172, store_count),
    menu_action(3, "      3 - ", 173, store_count), menu_action(4, "      4 - ", 174, store_count),
    menu_separator(5),
};
const MenuScreen count_screen = menu_screen(4, 9, 170, count_rows);

int enter_count(int c, int row) {
  // A condition without a type has no count to edit, so the row does nothing until a type is
  // chosen.
  if (cond_type(c) == 0) return row;
  if (redundancy(c))
    set_count(c, value_entry_number(menu_lang(310), cond_count(c), 0, MAX_GROUP_MEMBERS));
  else
    menu_run(count_screen, c);
  return row;
}

// Both the label and the form of the value depend on the type, which a fixed label cannot express;
// that is why this row draws itself, including its printed number.
void draw_count(int c, int) {
  if (redundancy(c)) {
    printf("\n\r      3 - %s:", menu_lang(310));
    print_escapeseq(6);
    printf("     %u", static_cast<unsigned>(cond_count(c)));
  } else {
    printf("\n\r      3 - %s:", menu_lang(170));
    print_escapeseq(6);
    printf("     %s", group_count_text(cond_count(c)).c_str());
  }
}

const MenuRow condition_rows[] = {
    menu_action(1, "      1 - ", 2, delete_condition),
    menu_action(2, "      2 - ", 164, choose_type, true).shows(show_type),
    menu_action(3, "", -1, enter_count).drawn_by(draw_count),
    menu_separator(4),
    menu_return(5),
};
const MenuScreen condition_screen = menu_screen(4, 9, 164, condition_rows);

// Defined only here because condition_screen has to exist first, while open_condition further up
// already calls it.
void group_job_param2(int cond_ctx) { menu_run(condition_screen, cond_ctx); }

// Group event editor.

int open_conditions(int ev_ctx, int row) {
  menu_run(condition_list_screen, ev_ctx);
  return row;
}

// The action rows start at 3, so row 3 is action 0 and row 10 is action 7. The printed number is
// row - 1, as the separator in row 2 prints none.
void draw_event_action(int ev_ctx, int row) {
  int a = row - 3;
  printf("\n\r       %d - %s:", row - 1, menu_lang(JOB_ACTION_TABLE[a].label));
  menu_print_switch(job_get(event_of(ev_ctx).Job, JOB_ACTION_TABLE[a].on) != 0, 316, 317);
}

int edit_event_action(int ev_ctx, int row) {
  int g = ev_ctx / MAX_GROUP_EVENTS, event = ev_ctx % MAX_GROUP_EVENTS;
  // The extra 16 bytes hold the " - " and the event number behind the name; snprintf cuts the
  // title off rather than overrun it.
  char title[sizeof group(g).Name + 16];
  snprintf(title, sizeof title, "%s - %d", field_str(group(g).Name).c_str(), event + 1);
  // The interval is requested only for even event indexes, and the last argument marks the job as
  // a group event's, which hides the delay of the shutdown action.
  action_editor(event_of(ev_ctx).Job, title, row - 3, event % 2 == 0, true);
  return row;
}

// Only the type of the first condition is cleared; the other conditions and the job stay in the
// record as they were.
int delete_event(int ev_ctx, int) {
  event_of(ev_ctx).Type[0] = 0;
  return MENU_LEAVE;
}

MenuRow event_action_row(int row) { return menu_action(row, "", -1, edit_event_action).drawn_by(draw_event_action); }

const MenuRow event_rows[] = {
    menu_action(1, "       1 - ", 167, open_conditions),
    menu_separator(2),
    event_action_row(3), event_action_row(4), event_action_row(5), event_action_row(6),
    event_action_row(7), event_action_row(8), event_action_row(9), event_action_row(10),
    menu_text(11, "      10 - ", 101, MENU_FIELD(event_job_block, JobRecord, Message)),
    menu_separator(12),
    menu_action(13, "      11 - ", 2, delete_event),
    menu_separator(14),
    menu_return(15, "       0 - "),
};
const MenuScreen event_screen = menu_screen(2, 7, 160, event_rows);

// The record goes through group_event_open before anything is drawn from it. The menu then gets
// the packed context, such as 2 * 64 + 5 = 133 for event 5 of group 2, which event_of takes apart
// again.
void gr_event_param(int group_no, int event) {
  group_event_open(group(group_no).Events[event], event);
  menu_run(event_screen, group_no * MAX_GROUP_EVENTS + event);
}

}  // namespace

void paralel_fnc() { menu_run(functions_screen, 0); }

void group_param(int g) {
  if (g < 0 || g >= MAX_GROUPS) return;
  group_open(group(g));
  menu_run(editor_screen, g);
}

void gr_event(int g) {
  if (g < 0 || g >= MAX_GROUPS) return;
  // The page outlives the menu that uses it, so without this a group's list would open on the page
  // where the previous one was left.
  event_page = 0;
  menu_run(event_list_screen, g);
}
