// The jobs menu (the switch that turns every event job off, the two event
// pages, the reset to the default jobs, the shutdown script in the text
// editor), the job editor of one basic event and the action editor that the
// job editor and the group event editor share.  Console thread only; edits
// INI1.SystemSettings.DisableJobs and INI1.Jobs[0..21].
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "confconsole/confconsole.h"
#include "confconsole/event_menus.h"
#include "confconsole/menu_engine.h"
#include "confconsole/menu_views.h"
#include "confconsole/writers.h"

namespace {

enum : int { JOB_EVENTS = 22 };           // basic events 0..21 have jobs here
constexpr u32 DELAY_MAX = 9999;           // seconds, delays and intervals

char *sys_block(int) { return reinterpret_cast<char *>(&INI1.SystemSettings); }
char *job_block(int event) { return reinterpret_cast<char *>(&INI1.Jobs[event]); }

// ---- Jobs menu ----

int open_page(int, int row) {
  // The handler serves two rows and splits the events unevenly: row 3 shows events 0 to 9, and the
  // other row shows 10 to 21, twelve of them.
  if (row == 3)
    jobs_param2(0, 9);
  else
    jobs_param2(10, JOB_EVENTS - 1);
  return row;
}

// Resets the whole range of basic events at once and closes the question, unlike reset_job, which
// handles one event and stays.
int reset_all(int, int) {
  values_to_default(0, JOB_EVENTS - 1);
  return MENU_LEAVE;
}
int leave(int, int) { return MENU_LEAVE; }

const MenuRow reset_rows[] = {
    menu_action(1, "      1 - ", 316, reset_all),
    menu_action(2, "      2 - ", 317, leave),
};
const MenuScreen reset_screen = menu_screen(7, 12, 117, reset_rows);

int ask_reset(int, int row) {
  menu_run(reset_screen, 0);
  return row;
}

int ask_script(int, int row) {
  jobs_param1();
  return row;
}

// Rows 3 and 4 share open_page, which tells them apart by row number, so they cannot be moved
// without changing the test there.
const MenuRow jobs_rows[] = {
    menu_toggle(1, "      1 - ", 78, MENU_FIELD(sys_block, SystemSettings, DisableJobs)),
    menu_separator(2),
    menu_action(3, "      2 - ", 338, open_page),
    menu_action(4, "      3 - ", 339, open_page),
    menu_separator(5),
    menu_action(6, "      4 - ", 117, ask_reset),
    menu_separator(7),
    menu_action(8, "      5 - ", 73, ask_script),
    menu_separator(9),
    menu_return(10, "      6 - "),
};
const MenuScreen jobs_screen = menu_screen(2, 7, 77, jobs_rows);

// ---- Event pages ----

int page_first = 0, page_last = 9;  // events of the page on screen

// Each letter belongs to the action at the same index of JOB_ACTION_TABLE. A new or moved action
// needs its letter in the same place, and the string must have at least JOB_ACTIONS letters.
void print_letters(const JobRecord &job) {
  static const char letters[] = "LEOBSEMC";
  printf("     [");
  for (int a = 0; a < JOB_ACTIONS; a++) {
    // Green when the action is on, red on black when it is off.
    print_escapeseq(job_get(job, JOB_ACTION_TABLE[a].on) != 0 ? 7 : 9);
    printf("%c", letters[a]);
  }
  print_escapeseq(4);
  printf("]");
}

void draw_event(int, int row) {
  int event = page_first + row - 1;
  // One space less from row 10 on keeps the names aligned. The printed number is the row on the
  // page, so event 10 is shown as 1 at the top of the second page.
  printf(row < 10 ? "\n\r       %u - " : "\n\r      %u - ", static_cast<unsigned>(row));
  printf("%s", menu_lang(79 + event));
  print_letters(INI1.Jobs[event]);
}

int open_job(int, int row) {
  job_param(page_first + row - 1);
  return row;
}

// Rebuilt for each page and kept in static storage, because the screen holds a pointer to it after
// layout_page has returned. It has room for all events on one page plus the separator and the
// return row.
MenuRow page_rows[JOB_EVENTS + 2];

// The row count follows the page: the first gives 10 events, separator 11 and return 12; the
// second gives 12 events, separator 13 and return 14.
void layout_page(MenuScreen &s, int) {
  size_t n = 0;
  int count = page_last - page_first + 1;
  for (int r = 1; r <= count; r++) page_rows[n++] = menu_action(r, "", -1, open_job).drawn_by(draw_event);
  page_rows[n++] = menu_separator(count + 1);
  page_rows[n++] = menu_return(count + 2, "       0 - ");
  s.rows = page_rows;
  s.count = n;
}

const MenuScreen page_screen = menu_screen(2, 7, 338, layout_page);

// ---- Job editor ----

void draw_job_action(int event, int row) {
  int a = row - 1;
  printf("\n\r       %d - %s:", row, menu_lang(JOB_ACTION_TABLE[a].label));
  // For an event that offers no shutdown the label is printed without a state. The same test
  // stands behind the condition on row 5 of job_rows, so the row's look and its use agree.
  if (a == JOB_ACTION_SHUTDOWN && !job_shutdown_offered(event)) return;
  menu_print_switch(job_get(INI1.Jobs[event], JOB_ACTION_TABLE[a].on) != 0, 316, 317);
}

bool shutdown_offered(int event) { return job_shutdown_offered(event); }

// Even event indexes ask for an interval, odd ones do not. The editor works directly on the
// event's record in INI1.Jobs.
int edit_job_action(int event, int row) {
  action_editor(INI1.Jobs[event], menu_lang(79 + event), row - 1, event % 2 == 0, false);
  return row;
}

// Passing the event as both first and last limits the reset to this one job.
int reset_job(int event, int) {
  values_to_default(event, event);
  return 1;  // the question stays on screen
}

const MenuRow job_reset_rows[] = {
    menu_action(1, "      1 - ", 316, reset_job),
    menu_action(2, "      2 - ", 317, leave),
};
const MenuScreen job_reset_screen = menu_screen(7, 12, 284, job_reset_rows);

int ask_job_reset(int event, int row) {
  menu_run(job_reset_screen, event);
  return row;
}

MenuRow job_action_row(int row) { return menu_action(row, "", -1, edit_job_action).drawn_by(draw_job_action); }

const MenuRow job_rows[] = {
    job_action_row(1), job_action_row(2), job_action_row(3), job_action_row(4),
    job_action_row(5).when(shutdown_offered), job_action_row(6), job_action_row(7), job_action_row(8),
    menu_text(9, "       9 - ", 101, MENU_FIELD(job_block, JobRecord, Message)),
    menu_separator(10),
    menu_action(11, "      10 - ", 116, ask_job_reset),
    menu_separator(12),
    menu_return(13, "       0 - "),
};

// Replaces the fixed title with the event's own name: event 5 gives text 84. The event pages take
// their names from the same texts.
void title_of_job(MenuScreen &s, int event) { s.title = 79 + event; }

const MenuScreen job_screen = menu_screen(2, 7, 79, job_rows, title_of_job);

// ---- Action editor ----

// The working values of the action being edited and its layout.
struct ActionEdit {
  // The record is needed during editing only for the file name, which is changed in place; the
  // switch and the two times are worked on as copies.
  JobRecord *job;
  const char *title_top;
  int action;
  bool has_delay, has_interval, has_file;
  u16 on, delay, interval;
  // Cursor positions of the rows, counted from 1; 0 marks a row that is not shown and so can never
  // match the cursor.
  int delay_pos, interval_pos, file_pos, back_pos;
};

// The printed numbers 2, 3 and 4 are fixed to their fields, but the positions close up when a
// field is missing. With a delay and a file but no interval, the file row prints 4 and sits at
// position 3.
void draw_action_editor(const ActionEdit &e, int position) {
  const char *label = menu_lang(JOB_ACTION_TABLE[e.action].label);
  print_escapeseq(0);
  cursor_gotopos(4, 0, 0);
  print_line(1);
  print_line(3);
  print_center(e.title_top);
  print_line(3);
  print_center(label);
  print_line(3);
  print_line(1);
  printf("\n\r      1 - %s:", label);
  menu_print_switch(e.on != 0, 316, 317);
  if (e.has_delay) {
    printf("\n\r      2 - %s:", menu_lang(103));
    print_escapeseq(6);
    printf("     %u", static_cast<unsigned>(e.delay));
    print_escapeseq(4);
  }
  if (e.has_interval) {
    printf("\n\r      3 - %s:", menu_lang(104));
    print_escapeseq(6);
    printf("     %u", static_cast<unsigned>(e.interval));
    print_escapeseq(4);
  }
  if (e.has_file) {
    printf("\n\r      4 - %s:", menu_lang(105));
    print_escapeseq(6);
    printf("     %s", field_str(e.job->File).c_str());
    print_escapeseq(4);
  }
  // This line takes up one position between the last field and the return row, which is why
  // back_pos is two past the last field.
  print_line(0);
  printf("\n\r      0 - %s", menu_lang(318));
  printf("\n\r");
  print_line(1);
  cursor_gotopos(position, 3, 11);
  printf("-->");
}

}  // namespace

void action_editor(JobRecord &job, const char *title_top, int action, bool interval, bool group) {
  if (action < 0 || action >= JOB_ACTIONS) return;
  const JobAction &a = JOB_ACTION_TABLE[action];
  ActionEdit e;
  e.job = &job;
  e.title_top = title_top;
  e.action = action;
  // The delay is left out only for the shutdown action of a group event.
  e.has_delay = !(group && action == JOB_ACTION_SHUTDOWN);
  // Both the caller must ask for an interval and the action must have a field for one.
  e.has_interval = interval && a.interval != NO_FIELD;
  e.has_file = a.file;
  e.on = job_get(job, a.on);
  e.delay = job_get(job, a.delay);
  e.interval = job_get(job, a.interval);
  // Hands out positions in drawing order. With delay, interval and file they are 2, 3 and 4, and
  // the return row is 6; with the delay alone, 2 and 4.
  int pos = 1;
  e.delay_pos = e.has_delay ? ++pos : 0;
  e.interval_pos = e.has_interval ? ++pos : 0;
  e.file_pos = e.has_file ? ++pos : 0;
  e.back_pos = pos + 2;

  int position = 1;
  draw_action_editor(e, position);
  for (;;) {
    int key = menu_key();
    int next = position;
    // Steps over the separator line. With back_pos 6, moving down from 4 would reach 5 and goes to
    // 6 instead; moving up from 6 goes to 4.
    if (key == KEY_DOWN && position < e.back_pos) next = position + 1 == e.back_pos - 1 ? e.back_pos : position + 1;
    if (key == KEY_UP && position > 1) next = position == e.back_pos ? position - 2 : position - 1;
    // A cursor move only erases and redraws the arrow; the full redraw is kept for changed values.
    if (next != position) {
      cursor_gotopos(position, 3, 11);
      printf("   ");
      cursor_gotopos(next, 3, 11);
      printf("-->");
      position = next;
      continue;
    }
    if (key != KEY_ENTER) continue;
    if (position == e.back_pos) break;
    if (position == 1) {
      e.on = e.on != 0 ? 0 : 1;
    } else if (position == e.delay_pos) {
      e.delay = value_entry_number(menu_lang(103), e.delay, 0, DELAY_MAX);
    } else if (position == e.interval_pos) {
      e.interval = value_entry_number(menu_lang(104), e.interval, 0, DELAY_MAX);
    } else if (position == e.file_pos) {
      value_entry_begin(menu_lang(107), field_str(job.File).c_str());
      // The file name goes into the job at once, whereas the switch and the times wait until the
      // editor is left.
      get_str_ini(job.File, sizeof job.File, menu_lang(332));
      value_entry_end();
    }
    draw_action_editor(e, position);
  }
  // The return row is the only way out of the loop, so the working values are stored on each exit
  // and there is no way to drop them.
  job_set(job, a.on, e.on);
  if (e.has_delay) job_set(job, a.delay, e.delay);
  job_set(job, a.interval, e.interval);
}

void jobs_param() { menu_run(jobs_screen, 0); }

// The range must be set before the menu runs, because layout_page, draw_event and open_job read it
// from these variables. It may span at most JOB_EVENTS events, or page_rows would overflow.
void jobs_param2(int first, int last) {
  page_first = first;
  page_last = last;
  menu_run(page_screen, 0);
}

void job_param(int event) {
  // Other event numbers have no job here, and the rows of the job screen index INI1.Jobs without a
  // further check.
  if (event < 0 || event >= JOB_EVENTS) return;
  menu_run(job_screen, event);
}

namespace {

void print_script_question(int position) {
  framed_screen(7, menu_lang(73));
  printf("\n\r      1 - %s", menu_lang(316));
  printf("\n\r      2 - %s", menu_lang(317));
  print_line(1);
  printf("\n\r");
  printf("\n\r%s", menu_lang(74));
  cursor_gotopos(position, 3, 12);
  printf("-->");
}

// Runs vi on the shutdown script of the program directory, as one argument
// whatever the directory's name holds, and waits for it.  The terminal is
// handed over in line mode with the cursor shown.
void edit_script() {
  // No separator is added, so ProgramDir has to end with a slash for the path to point inside it.
  std::string path = std::string(ProgramDir) + "ups_shut.scr";
  term_line();
  print_escapeseq(2);
  // Buffered screen output must be out before vi takes over the terminal, or it could appear later
  // in the middle of vi's screen.
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    char *const argv[] = {const_cast<char *>("vi"), const_cast<char *>(path.c_str()), nullptr};
    execvp("vi", argv);
    // Reached only when vi could not be started. _exit ends the child without running the exit
    // handlers or flushing the stdio buffers it inherited from the console.
    _exit(127);
  }
  // If fork fails there is no child to wait for, and the code goes straight on to restore the
  // terminal.
  if (pid > 0) {
    int status;
    // A signal can interrupt the wait while vi still runs; repeating it keeps the console from
    // taking the terminal back too early. The exit status itself is not used.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // Takes back raw mode, which menu_key relies on, after a normal end of vi as well as after a
  // failed start.
  term_raw();
  print_escapeseq(1);
  print_escapeseq(4);
}

}  // namespace

void jobs_param1() {
  int position = 1;
  print_script_question(position);
  for (;;) {
    int key = menu_key();
    if ((key == KEY_DOWN && position == 1) || (key == KEY_UP && position == 2)) {
      cursor_gotopos(position, 3, 12);
      printf("   ");
      // Swaps the two answers: 3 - 1 is 2 and 3 - 2 is 1.
      position = 3 - position;
      cursor_gotopos(position, 3, 12);
      printf("-->");
    } else if (key == KEY_ENTER) {
      // Enter ends the question with either answer; only the first one opens the editor before
      // returning.
      if (position == 1) edit_script();
      return;
    }
  }
}
