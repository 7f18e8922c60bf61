// The screens loop of the status console: one paint of the current page per
// Enter (title, status header, page body from the cell builders), the
// two-page screen menu under it, and the paging of the status and alarm
// lists.  Single-threaded; writes actual_screen, nummenu and the list page
// counters.
#include <cstdio>

#include "confconsole/console/console.h"
#include "statusconsole/panel.h"
#include "statusconsole/screens.h"
#include "statusconsole/ups_functions.h"

int nummenu = 0;
int status_list_page = 0;
int alarm_list_page = 0;

namespace {

enum : int {
  POS_LEAVE = 6,         // the item "0"
  MENU_ROW_OFFSET = 17,  // terminal row of the arrow = position + 17
  TEXT_NO_DEVICE = 487,
  TEXT_NOT_AVAILABLE = 482,
};

// Item texts of the two menu pages, items 1..4.
const int MENU_TEXT[2][4] = {{493, 449, 450, 36}, {488, 489, 80, 13}};

ScreenView current_view() {
  ScreenView v;
  v.rec = SMDEV;
  v.link_lost = comm_lost != 0 || SMDEV->DataValid == 0;
  v.remote = SM_Index == SM_INDEX_REMOTE;
  v.remote_host = screen_text(Actual_IPAddress);
  v.remote_device = Actual_Device;
  return v;
}

bool link_lost() { return comm_lost != 0 || SMDEV->DataValid == 0; }

void arrow(int position, const char *text) {
  cursor_gotopos(position, 3, MENU_ROW_OFFSET);
  printf("%s", text);
}

// Copies list lines into the first lines of dev_txt; returns their number.
int fill_dev_txt(const std::vector<std::string> &lines) {
  int n = 0;
  for (const std::string &l : lines) {
    if (n >= DEV_TXT_LINES) break;
    copy_field(dev_txt[n], DEV_TXT_WIDTH - 1, l.c_str());
    dev_txt[n][DEV_TXT_WIDTH - 1] = '\0';
    n++;
  }
  return n;
}

// One list page: the link test, the lines of dev_txt, the paging.
void paint_list(int (*fill)(), int *counter, int empty_text, bool alarms) {
  if (link_lost()) {
    actual_screen = 99;
    return;
  }
  int n = fill();
  std::vector<std::string> lines;
  for (int i = 0; i < n; i++) lines.push_back(dev_txt[i]);
  if (alarms && SMDEV->Family == FAMILY_DORIX) {
    paint_cells(Cells{Cell{SCREEN_BODY_ROW, 0, COLOUR_WHITE, lang(TEXT_NOT_AVAILABLE)}});
    return;
  }
  paint_cells(list_page_cells(lines, counter, empty_text));
}

void paint_page() {
  switch (actual_screen) {
    case 0: printf("\n\r\n\r%s\n\r", lang(TEXT_NO_DEVICE)); break;
    case 1: paint_basic(); break;
    case 2: print_status(); paint_standard(); break;
    case 3: print_status(); paint_detail(); break;
    case 4: print_status(); paint_status(); break;
    case 5: print_status(); paint_alarms(); break;
    case 6: print_status(); ups_param(); break;
    case 99: printf("\n\r\n\r%s\n\r", screen_text(SMDEV->Message).c_str()); break;
    default: break;
  }
}

}  // namespace

void paint_cells(const Cells &cells) {
  const Cell *prev = nullptr;
  for (const Cell &c : cells) {
    bool follows = prev != nullptr && prev->row == c.row && prev->col + static_cast<int>(prev->text.size()) == c.col;
    if (!follows) cursor_gotopos(c.row, c.col, 0);
    print_escapeseq(c.colour);
    fputs(c.text.c_str(), stdout);
    prev = &c;
  }
  print_escapeseq(COLOUR_WHITE);
}

void print_paint_screen_menu(int position, int page) {
  cursor_gotopos(16, 0, 0);
  print_line_new(1);
  for (int item = 1; item <= 4; item++) printf("\n\r      %d - %s %s", item, lang(453), lang(MENU_TEXT[page][item - 1]));
  print_line_new(0);
  printf("\n\r      0 - %s", lang(474));
  print_line_new(1);
  arrow(position, "-->");
  fflush(stdout);
}

void print_status() { paint_cells(status_header_cells(current_view())); }

void paint_basic() { paint_cells(basic_cells(current_view())); }

void paint_standard() { paint_cells(standard_cells(current_view())); }

void paint_detail() {
  if (link_lost()) {
    actual_screen = 99;
    return;
  }
  paint_cells(detail_cells(current_view()));
}

int FillListWithStatus() { return fill_dev_txt(status_list_lines(*SMDEV, link_lost())); }

int FillListWithAlarms() { return fill_dev_txt(alarm_list_lines(*SMDEV, link_lost())); }

int FillListWithExtended() { return 0; }

void paint_status() { paint_list(FillListWithStatus, &status_list_page, 519, false); }

void paint_alarms() { paint_list(FillListWithAlarms, &alarm_list_page, 520, true); }

void paint_extended() {
  FillListWithExtended();
  if (SMDEV->Family == FAMILY_VANTO || SMDEV->Family == FAMILY_DORIX)
    paint_cells(Cells{Cell{SCREEN_BODY_ROW, 0, COLOUR_WHITE, lang(TEXT_NOT_AVAILABLE)}});
}

void ups_param() {
  if (SM_Index == SM_INDEX_NONE) {
    actual_screen = 0;
    return;
  }
  if (SMDEV->Family != FAMILY_VANTO && SMDEV->Family != FAMILY_DORIX) return;
  if (link_lost()) {
    actual_screen = 99;
    return;
  }
  paint_cells(ident_cells(*SMDEV));
}

int screen_start_position(u8 screen) {
  if (screen >= 1 && screen <= 3) return screen;
  if (screen >= 4 && screen <= 6) return screen - 3;
  return POS_LEAVE;
}

void screen_menu_enter(int position, bool no_device) {
  if (position == POS_LEAVE) {
    nummenu = 0;
    return;
  }
  if (position == 4) {
    nummenu = nummenu == 0 ? 1 : 0;
    actual_screen = nummenu == 1 ? 4 : 1;
  } else if (position >= 1 && position <= 3) {
    actual_screen = static_cast<u8>(position + (nummenu == 1 ? 3 : 0));
  }
  if (no_device) actual_screen = 0;
}

void paint_screen(int *position) {
  load_data();
  int pos = screen_start_position(actual_screen);
  print_escapeseq(0);
  cursor_gotopos(0, 0, 0);
  print_line_new(4);
  print_center(strf("%s - %s", lang(0), "Version 5.3.0").c_str(), '*');
  print_line_new(1);
  paint_page();
  print_escapeseq(COLOUR_WHITE);
  print_paint_screen_menu(pos, nummenu);

  for (;;) {
    int key = panel_key();
    if (key == KEY_EOF || panel_stop) {
      pos = POS_LEAVE;
      nummenu = 0;
      break;
    }
    if (key == KEY_DOWN && pos >= 1 && pos <= 4) {
      arrow(pos, "   ");
      pos = pos == 4 ? POS_LEAVE : pos + 1;
      arrow(pos, "-->");
    } else if (key == KEY_UP && pos >= 2 && pos <= POS_LEAVE) {
      arrow(pos, "   ");
      pos = pos == POS_LEAVE ? 4 : pos - 1;
      arrow(pos, "-->");
    } else if (key == '\n') {
      screen_menu_enter(pos, SM_Index == SM_INDEX_NONE);
      break;
    }
    fflush(stdout);
  }
  *position = pos;
}
