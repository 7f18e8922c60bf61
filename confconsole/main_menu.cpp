// The configuration console's main menu and its save question.  Runs on the
// program's one thread.  Writes DataChanged; the save copies INI1 into INI
// and rewrites the configuration files.
#include <signal.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "confconsole/confconsole.h"
#include "confconsole/writers.h"

int DataChanged = 0;

namespace {

const int ARROW_COL = 3;     // column of the arrow
const int ARROW_OFFSET = 10; // screen row of position 0
const int LEAVE_ITEM = 7;    // position of "0 - " (6 is the rule above it)

// Language text n, never null.
const char *text(int n) { return LangText[n] != nullptr ? LangText[n] : ""; }

void move_arrow(int from, int to) {
  cursor_gotopos(from, ARROW_COL, ARROW_OFFSET);
  fputs("   ", stdout);
  cursor_gotopos(to, ARROW_COL, ARROW_OFFSET);
  fputs("-->", stdout);
}

void open_submenu(int position) {
  switch (position) {
    case 1: main_param(); break;
    case 2: conn_param(); break;
    case 3: mess_param(); break;
    case 4: shed_param(); break;
    case 5: jobs_param(); break;
    default: break;
  }
}

// SaveINI with the stop signals held back for the rest of the program: a
// signal can neither cut the save short nor, once it is done, turn its
// status into the signal's.  What the signal asks for, the end of the
// program, follows as soon as the result is shown.
int save_whole_set() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGHUP);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  int r = SaveINI();
  fflush(stderr);
  return r;
}

}  // namespace

void print_main_menu(int position) {
  char title[64];
  snprintf(title, sizeof title, "VigentConf %s", VIGENT_VERSION);
  print_escapeseq(0);
  cursor_gotopos(4, 0, 0);
  print_line(1);
  print_center(text(0));
  print_center(title);
  print_line(3);
  print_center(text(0));
  print_line(1);
  printf("\n\r      1 - %s", text(17));
  printf("\n\r      2 - %s", text(127));
  printf("\n\r      3 - %s", text(197));
  printf("\n\r      4 - %s", text(65));
  printf("\n\r      5 - %s", text(161));
  print_line(0);
  printf("\n\r      0 - %s", text(318));
  fputs("\n\r", stdout);
  print_line(1);
  cursor_gotopos(position, ARROW_COL, ARROW_OFFSET);
  fputs("-->", stdout);
}

void main_menu() {
  term_raw();
  print_escapeseq(1);
  print_escapeseq(3);
  print_escapeseq(4);
  int position = 1;
  print_main_menu(position);
  for (;;) {
    int key = menu_key();
    if (key == KEY_DOWN && position >= 1 && position <= 5) {
      int next = position == 5 ? LEAVE_ITEM : position + 1;
      move_arrow(position, next);
      position = next;
    } else if (key == KEY_UP && position >= 2 && position <= LEAVE_ITEM) {
      int prev = position == LEAVE_ITEM ? 5 : position - 1;
      move_arrow(position, prev);
      position = prev;
    } else if (key == KEY_ENTER) {
      if (position == LEAVE_ITEM) break;
      open_submenu(position);
      print_main_menu(position);
    }
  }
  DataChanged = memcmp(&INI, &INI1, sizeof INI) != 0 ? 1 : 0;
  console_leave_screen();
  term_line();
}

int save_question() {
  if (!DataChanged) return 0;
  printf("\n\r%s %s : ", text(11), yesnostr(text(316), text(317)));
  fflush(stdout);
  int answer = test_key();
  int yes = toupper(static_cast<unsigned char>(text(316)[0]));
  if (answer == 0 || answer != yes) {
    DataChanged = 0;
    return 0;
  }
  memcpy(&INI, &INI1, sizeof INI);
  int failed = save_whole_set();
  printf("\n\r%s", text(failed == 0 ? 15 : 12));
  fputs("\n\r", stdout);
  fflush(stdout);
  sleepp(MESSAGE_PAUSE_S);
  return failed == 0 ? 1 : 3;
}
