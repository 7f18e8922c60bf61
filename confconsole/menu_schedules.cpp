// The schedule list of the 16 slots, the schedule editor with its unit,
// action and period choices and the time entry, and the next-actions
// preview of the coming 100 days.  Console thread only; edits the decoded
// fields of INI1.Schedule (the save encodes them), reads INI1.UPS.
#include <time.h>

#include <cstdio>
#include <cstring>

#include "common/schedule.h"
#include "confconsole/confconsole.h"
#include "confconsole/event_menus.h"
#include "confconsole/menu_engine.h"
#include "confconsole/menu_views.h"
#include "confconsole/menus.h"
#include "confconsole/writers.h"

namespace {

// Edits the schedule slots of INI1 and previews the actions they will cause. shed_param runs the
// slot list, whose rows call sch_param with a zero-based slot; that slot then travels as the
// context argument through the editor and its choosers, so their store functions write the same
// entry. A chooser's action returns MENU_LEAVE, which leads back to the editor. The preview does
// not use menu_run: it keeps a cursor, draws pages and reads keys in its own loop.
constexpr size_t TIME_ENTRY_WIDTH = 120;  // the time entry reads up to 118 characters
// enter_time compares the first character of the entry with this code and treats a match as a
// cancelled entry.
constexpr int KEY_ESC = 27;

// ---- Schedule list ----

void draw_schedule(int, int row) {
  printf("\n\r%s", item_prefix(row));
  print_escapeseq(6);
  printf("%s", schedule_list_line(INI1, row - 1).c_str());
  print_escapeseq(4);
}

int open_schedule(int, int row) {
  sch_param(row - 1);
  return row;
}

// Declared ahead because open_preview and the list table need it before its definition at the end
// of the namespace.
void preview();

int open_preview(int, int row) {
  preview();
  return row;
}

MenuRow slot_row(int row) { return menu_action(row, "", -1, open_schedule).drawn_by(draw_schedule); }

// Rows 1 to 16 stand for slots 0 to 15. The separator takes row 17, so the item labelled 17 is row
// 18.
const MenuRow list_rows[] = {
    slot_row(1),  slot_row(2),  slot_row(3),  slot_row(4),  slot_row(5),  slot_row(6),
    slot_row(7),  slot_row(8),  slot_row(9),  slot_row(10), slot_row(11), slot_row(12),
    slot_row(13), slot_row(14), slot_row(15), slot_row(16), menu_separator(17),
    menu_action(18, "      17 - ", 235, open_preview), menu_separator(19), menu_return(20, "       0 - "),
};

// Building the screen in a function lets compact be set while list_screen itself stays const.
MenuScreen make_list_screen() {
  MenuScreen s = menu_screen(0, 3, 66, list_rows);
  s.compact = true;
  return s;
}
const MenuScreen list_screen = make_list_screen();

// ---- Editor ----

ScheduleEntry &entry(int slot) { return INI1.Schedule[slot]; }

// Resets only the action and period; unit, day and start time keep their old values in the slot.
// Leaves the editor afterwards.
int delete_schedule(int slot, int) {
  entry(slot).Action = SCHED_NONE;
  entry(slot).Period = 0;
  return MENU_LEAVE;
}

void show_unit(int slot) {
  print_escapeseq(6);
  printf("     %s", schedule_unit_name(INI1, entry(slot).UpsIndex).c_str());
}

void show_action(int slot) {
  print_escapeseq(6);
  printf("     %s", menu_lang(schedule_action_text(entry(slot).Action)));
}

void show_period(int slot) {
  print_escapeseq(6);
  printf("     %s", schedule_period_editor(entry(slot)).c_str());
}

// UPS choice: a named slot becomes the schedule's unit.
int choose_unit_slot(int slot, int row) {
  // Picking an unnamed slot changes nothing but still closes the chooser. Row 3 stores UpsIndex 2.
  if (!field_empty(INI1.UPS[row - 1].Name)) entry(slot).UpsIndex = static_cast<u16>(row - 1);
  return MENU_LEAVE;
}

void draw_unit(int, int row) {
  printf("\n\r%s", item_prefix(row));
  print_escapeseq(6);
  print_ups_line(row - 1);
  print_escapeseq(4);
}

MenuRow unit_row(int row) { return menu_action(row, "", -1, choose_unit_slot).drawn_by(draw_unit); }

// There is no return row; every row ends the chooser through choose_unit_slot.
const MenuRow unit_rows[] = {
    unit_row(1), unit_row(2),  unit_row(3),  unit_row(4),  unit_row(5),  unit_row(6),  unit_row(7),  unit_row(8),
    unit_row(9), unit_row(10), unit_row(11), unit_row(12), unit_row(13), unit_row(14), unit_row(15), unit_row(16),
};
const MenuScreen unit_screen = menu_screen(1, 6, 330, unit_rows);

int choose_unit(int slot, int row) {
  // The schedule slot goes along as the context, because the row number in this screen means a UPS
  // slot.
  menu_run(unit_screen, slot);
  return row;
}

int store_action(int slot, int row) {
  // The row number is the stored action code: row 3, labelled with text 142, stores 3. Reordering
  // action_rows would therefore change what gets stored.
  entry(slot).Action = static_cast<u8>(row);
  return MENU_LEAVE;
}

const MenuRow action_rows[] = {
    menu_action(1, "      1 - ", 273, store_action), menu_action(2, "      2 - ", 274, store_action),
    menu_action(3, "      3 - ", 142, store_action), menu_action(4, "      4 - ", 275, store_action),
    menu_action(5, "      5 - ", 276, store_action), menu_action(6, "      6 - ", 277, store_action),
};
const MenuScreen action_screen = menu_screen(4, 9, 102, action_rows);

int choose_action(int slot, int row) {
  menu_run(action_screen, slot);
  return row;
}

int store_weekday(int slot, int row) {
  // Weekdays count from 0, matching weekday_short: row 1, text 227, stores Day 0. A monthly
  // schedule keeps 1 to 31 in the same field.
  entry(slot).Day = static_cast<u8>(row - 1);
  return MENU_LEAVE;
}

const MenuRow weekday_rows[] = {
    menu_action(1, "      1 - ", 227, store_weekday), menu_action(2, "      2 - ", 228, store_weekday),
    menu_action(3, "      3 - ", 229, store_weekday), menu_action(4, "      4 - ", 230, store_weekday),
    menu_action(5, "      5 - ", 231, store_weekday), menu_action(6, "      6 - ", 232, store_weekday),
    menu_action(7, "      7 - ", 233, store_weekday),
};
const MenuScreen weekday_screen = menu_screen(4, 9, 328, weekday_rows);

// The time entry of a period: asked again after text 283 until the text
// is valid or empty.  Returns the time, or 0 when the entry was left empty.
u32 enter_time(bool once) {
  // Room for two language texts, the blank, the brackets and the terminator; snprintf cuts
  // anything longer.
  char title[2 * LANG_TEXT_WIDTH + 8];
  snprintf(title, sizeof title, "%s [%s]", menu_lang(209), menu_lang(once ? 279 : 280));
  for (;;) {
    framed_screen(7, title);
    print_line(0);
    printf("\n\r");
    // Cleared on each round, so a rejected text is not carried into the next attempt.
    char text[TIME_ENTRY_WIDTH] = {};
    print_escapeseq(2);
    term_line();
    get_str(text, sizeof text, menu_lang(332));
    value_entry_end();
    if (text[0] == '\0' || text[0] == KEY_ESC) return 0;
    // Both parsers' 0 is taken as invalid and asked again, so a returned 0 can only mean that the
    // entry was cancelled. Only a one-time schedule needs a full date.
    u32 t = once ? check_datetime(text) : check_time(text);
    if (t != 0) return t;
    menu_message(283);
  }
}

void enter_month_day(int slot) {
  framed_screen(7, menu_lang(328));
  print_line(0);
  printf("\n\r%s [1-31] : ", menu_lang(328));
  print_escapeseq(2);
  term_line();
  print_escapeseq(6);
  // The limits 1 and 31 also keep the result within the u8 field.
  entry(slot).Day = static_cast<u8>(get_int1(1, 31, entry(slot).Day, 0, menu_lang(333)));
  value_entry_end();
}

// Asks for the time before writing anything, so a cancelled entry leaves the old period and start
// time in place. The weekday or day of the month is asked last, once Period and StartTime are
// stored.
int store_period(int slot, int row) {
  u32 t = enter_time(row == PERIOD_ONCE);
  if (t == 0) return MENU_LEAVE;
  entry(slot).Period = static_cast<u8>(row);
  entry(slot).StartTime = t;
  if (row == PERIOD_WEEKLY) menu_run(weekday_screen, slot);
  if (row == PERIOD_MONTHLY) enter_month_day(slot);
  return MENU_LEAVE;
}

// The row number becomes Period and is compared with the PERIOD_ constants in store_period, so the
// order of the rows must follow those values.
const MenuRow period_rows[] = {
    menu_action(1, "      1 - ", 223, store_period),
    menu_action(2, "      2 - ", 224, store_period),
    menu_action(3, "      3 - ", 225, store_period),
    menu_action(4, "      4 - ", 226, store_period),
};
const MenuScreen period_screen = menu_screen(4, 9, 51, period_rows);

int choose_period(int slot, int row) {
  menu_run(period_screen, slot);
  return row;
}

const MenuRow editor_rows[] = {
    menu_action(1, "      1 - ", 2, delete_schedule),
    menu_action(2, "      2 - ", 68, choose_unit, true).shows(show_unit),
    menu_action(3, "      3 - ", 102, choose_action, true).shows(show_action),
    menu_action(4, "      4 - ", 51, choose_period, true).shows(show_period),
    menu_separator(5),
    menu_return(6),
};
const MenuScreen editor_screen = menu_screen(4, 9, 222, editor_rows);

// ---- Next-actions preview ----

// Draws one page from the cursor on and returns its number of lines.
int print_next_actions(PreviewCursor &cur) {
  PreviewLine lines[PREVIEW_PAGE_LINES];
  // The scan moves the cursor past what it returned, so each call draws the following page and the
  // same page cannot be drawn twice. It reads INI1, so edits not yet saved show up too.
  int n = preview_scan(INI1, cur, lines, PREVIEW_PAGE_LINES);
  print_escapeseq(0);
  cursor_gotopos(2, 0, 0);
  print_line(1);
  print_center(menu_lang(234));
  print_line(1);
  for (int i = 0; i < n; i++) printf("\n\r%s", preview_line_text(INI1, lines[i]).c_str());
  print_line(0);
  printf("\n\r      %s", menu_lang(320));
  print_line(0);
  printf("\n\r      %s", menu_lang(318));
  printf("\n\r");
  print_line(1);
  return n;
}

// Position 1 is the item with text 320 and position 3 the one with text 318; the rule between them
// takes 2. The height depends on n, so erasing needs the same n the page was drawn with.
void preview_arrow(int position, int n, bool on) {
  cursor_gotopos(position, 3, 6 + n);
  printf(on ? "-->" : "   ");
}

void preview() {
  PreviewCursor cur = preview_open(static_cast<u32>(time(nullptr)));
  int n = print_next_actions(cur);
  int position = 1;
  preview_arrow(position, n, true);
  for (;;) {
    int key = menu_key();
    if ((key == KEY_DOWN && position == 1) || (key == KEY_UP && position == 3)) {
      preview_arrow(position, n, false);
      // Swaps the two places: 4 - 1 = 3 and 4 - 3 = 1.
      position = 4 - position;
      preview_arrow(position, n, true);
    } else if (key == KEY_ENTER) {
      if (position == 3) return;
      // The new page may be shorter, so n must be refreshed before the arrow is drawn: going from
      // 10 lines to 4 changes the base from 16 to 10.
      n = print_next_actions(cur);
      preview_arrow(position, n, true);
    }
  }
}

}  // namespace

const char *item_prefix(int n) {
  // One buffer serves all calls, so a result holds only until the next call; the callers here
  // print it at once.
  static char s[16];
  snprintf(s, sizeof s, n < 10 ? "       %d - " : "      %d - ", n);
  return s;
}

void sch_param(int slot) {
  // entry() indexes INI1.Schedule without a check, so slots outside the table are turned away
  // here, before the editor opens.
  if (slot < 0 || slot >= MAX_SCHEDULES) return;
  menu_run(editor_screen, slot);
}

void shed_param() { menu_run(list_screen, 0); }
