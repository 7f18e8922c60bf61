// The event-log browser (main-menu item 3): reads the daemon's event.log of
// the published program directory once, read-only, keeps its newest lines
// in dev_txt, and pages through them six at a time, opening on the newest.
// Single-threaded.  Writes dev_txt only; never the file.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "confconsole/console/console.h"
#include "statusconsole/panel.h"
#include "statusconsole/screens.h"

namespace {

enum : int {
  LOG_ROW_OFFSET = 17,      // row = position + 17
  MESSAGE_MS = 2000,
  POS_BACK = 1,
  POS_ON = 2,
  POS_FIRST = 3,
  POS_LAST = 4,
  POS_LEAVE = 6,
};

enum : int {
  LANG_NO_LOG = 417,
  LANG_LEAVE = 474,
  LANG_HEADER = 486,
  LANG_BACK = 521,
  LANG_ON = 522,
  LANG_FIRST = 523,
  LANG_LAST = 524,
};

// Reads one line of any length; keeps its first max characters without the
// line end.  False at the end of the file.
bool read_line(FILE *f, std::string *line, size_t max) {
  line->clear();
  char piece[LOG_READ_MAX + 1];
  bool any = false;
  while (fgets(piece, sizeof piece, f) != nullptr) {
    any = true;
    size_t n = strlen(piece);
    bool ended = n > 0 && piece[n - 1] == '\n';
    if (ended) n--;
    if (line->size() < max + 2) line->append(piece, std::min(n, max + 2 - line->size()));
    if (ended) return true;
  }
  return any;
}

}  // namespace

int read_eventlog(const char *path) {
  FILE *f = fopen(path, "r");
  if (f == nullptr) return -1;
  long total = 0;
  std::string line;
  while (read_line(f, &line, LOG_LINE_WIDTH)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A line of fewer than 2 characters (3 with its line end) is no entry.
    if (line.size() < 2) continue;
    char *row = dev_txt[total % DEV_TXT_LINES];
    std::string shown = screen_text(line.c_str(), LOG_LINE_WIDTH);
    copy_field(row, DEV_TXT_WIDTH, shown.c_str());
    total++;
  }
  fclose(f);
  if (total <= DEV_TXT_LINES) return static_cast<int>(total);
  // Only the newest lines are kept: the oldest of them stands where the
  // ring goes on next.
  size_t oldest = static_cast<size_t>(total % DEV_TXT_LINES);
  std::vector<char> copy(sizeof dev_txt);
  memcpy(copy.data(), dev_txt[oldest], (DEV_TXT_LINES - oldest) * DEV_TXT_WIDTH);
  memcpy(copy.data() + (DEV_TXT_LINES - oldest) * DEV_TXT_WIDTH, dev_txt[0], oldest * DEV_TXT_WIDTH);
  memcpy(dev_txt, copy.data(), sizeof dev_txt);
  return DEV_TXT_LINES;
}

void paint_log(int lines, int page, int pages, int position) {
  print_escapeseq(0);
  cursor_gotopos(0, 0, 0);
  print_line(4);
  char header[160];
  snprintf(header, sizeof header, "%s %u/%u [%u]", LangText[LANG_HEADER], static_cast<unsigned>(page),
           static_cast<unsigned>(pages), static_cast<unsigned>(lines));
  print_center(header, '*');
  print_line(1);
  for (int i = 0; i < LOG_PAGE_LINES; i++) {
    int n = (page - 1) * LOG_PAGE_LINES + i;
    if (n >= 0 && n < lines)
      printf("\n\r%s", dev_txt[n]);
    else
      printf("\n\r");
  }
  cursor_gotopos(16, 0, 0);
  print_line(1);
  printf("\n\r      1 - %s ", LangText[LANG_BACK]);
  printf("\n\r      2 - %s ", LangText[LANG_ON]);
  printf("\n\r      3 - %s ", LangText[LANG_FIRST]);
  printf("\n\r      4 - %s ", LangText[LANG_LAST]);
  print_line(0);
  printf("\n\r      0 - %s", LangText[LANG_LEAVE]);
  print_line(1);
  cursor_gotopos(position, 3, LOG_ROW_OFFSET);
  printf("-->");
}

void view_eventlog() {
  std::string path = SM != nullptr ? field_str(SM->ProgramDir) : std::string(ProgramDir);
  path += SM != nullptr && SM->EventLogName[0] != '\0' ? field_str(SM->EventLogName) : std::string("event.log");
  int lines = read_eventlog(path.c_str());
  if (lines < 0) {
    message_screen(LangText[LANG_NO_LOG]);
    panel_pause(MESSAGE_MS);
    return;
  }
  int pages = (lines + LOG_PAGE_LINES - 1) / LOG_PAGE_LINES;
  int page = pages;
  int position = POS_BACK;
  static const int positions[] = {POS_BACK, POS_ON, POS_FIRST, POS_LAST, POS_LEAVE};
  paint_log(lines, page, pages, position);
  for (;;) {
    int key = panel_key();
    if (key == KEY_EOF) return;
    if (key == KEY_UP || key == KEY_DOWN) {
      int at = static_cast<int>(std::find(positions, positions + 5, position) - positions);
      int next = at + (key == KEY_DOWN ? 1 : -1);
      if (next < 0 || next > 4) continue;
      cursor_gotopos(position, 3, LOG_ROW_OFFSET);
      printf("   ");
      position = positions[next];
      cursor_gotopos(position, 3, LOG_ROW_OFFSET);
      printf("-->");
      continue;
    }
    if (key != KEY_ENTER) continue;
    switch (position) {
      case POS_BACK:
        if (page > 1) page--;
        break;
      case POS_ON:
        if (page < pages) page++;
        break;
      case POS_FIRST: page = 1; break;
      case POS_LAST: page = pages; break;
      default: return;
    }
    paint_log(lines, page, pages, position);
  }
}
