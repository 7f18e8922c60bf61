// Screen primitives of both consoles: the escape-sequence table, cursor
// positioning, 70-column rules, framed centred titles and the heading of a
// value-entry screen.  Everything goes to standard output through stdio;
// single-threaded.  Writes console_cursor_hidden.
#include <cstdio>
#include <cstring>

#include "confconsole/console/console.h"

const unsigned char seq_escape[SEQ_ESCAPE_COUNT][11] = {
    {4, 27, '[', '2', 'J'},                                  // 0 clear the screen
    {6, 27, '[', '?', '2', '5', 'l'},                        // 1 hide the cursor
    {6, 27, '[', '?', '2', '5', 'h'},                        // 2 show the cursor
    {5, 27, '[', '4', '0', 'm'},                             // 3 black background
    {7, 27, '[', '1', ';', '3', '7', 'm'},                   // 4 bright white
    {10, 27, '[', '0', ';', '3', '7', ';', '4', '0', 'm'},   // 5 grey on black
    {7, 27, '[', '1', ';', '3', '6', 'm'},                   // 6 bright cyan
    {7, 27, '[', '1', ';', '3', '2', 'm'},                   // 7 bright green
    {7, 27, '[', '1', ';', '3', '1', 'm'},                   // 8 bright red
    {10, 27, '[', '0', ';', '3', '1', ';', '4', '0', 'm'},   // 9 red on black
    {7, 27, '[', '1', ';', '3', '3', 'm'},                   // 10 bright yellow
};

volatile int console_cursor_hidden = 0;

namespace {

const int RULE_WIDTH = 70;   // columns of every rule
const int FRAME_INNER = 62;  // columns between the "****" borders

void put_chars(char c, int n) {
  for (int i = 0; i < n; i++) putchar(c);
}

}  // namespace

void print_escapeseq(int n) {
  if (n < 0 || n >= SEQ_ESCAPE_COUNT) return;
  fwrite(&seq_escape[n][1], 1, seq_escape[n][0], stdout);
  if (n == 1) console_cursor_hidden = 1;
  if (n == 2) console_cursor_hidden = 0;
}

void cursor_gotopos(int row, int col, int offset) {
  // Two digits each: positions outside 0..99 are held at the nearest end.
  int r = row + offset;
  if (r < 0) r = 0;
  if (r > 99) r = 99;
  if (col < 0) col = 0;
  if (col > 99) col = 99;
  printf("\x1b[%02d;%02dH", r, col);
}

void print_line(int style) {
  if (style != 4) fputs("\n\r", stdout);
  switch (style) {
    case 0: put_chars('-', RULE_WIDTH); break;
    case 1:
    case 4: put_chars('*', RULE_WIDTH); break;
    case 2: put_chars('#', RULE_WIDTH); break;
    case 3:
      fputs("****", stdout);
      put_chars(' ', FRAME_INNER);
      fputs("****", stdout);
      break;
    default: break;
  }
}

void print_line_new(int style) { print_line(style); }

void print_center(const char *text) {
  if (text == nullptr) text = "";
  int len = static_cast<int>(strlen(text));
  fputs("\n\r****", stdout);
  if (len <= FRAME_INNER) {
    int left = (FRAME_INNER - len) / 2;
    put_chars(' ', left);
    fputs(text, stdout);
    put_chars(' ', FRAME_INNER - len - left);
  } else {
    fputs(text, stdout);
  }
  fputs("****", stdout);
}

void print_center(const char *text, char frame) {
  if (frame != ' ') {
    print_center(text);
    return;
  }
  if (text == nullptr) text = "";
  int len = static_cast<int>(strlen(text));
  if (len >= RULE_WIDTH) {
    fputs(text, stdout);
    return;
  }
  int left = (RULE_WIDTH - len) / 2;
  put_chars(' ', left);
  fputs(text, stdout);
  put_chars(' ', RULE_WIDTH - len - left);
}

void menu_title_frame(const char *title) {
  print_line(1);
  print_line(3);
  print_center(title);
  print_line(3);
  print_line(1);
}

void framed_screen(int top, const char *title) {
  print_escapeseq(0);
  cursor_gotopos(top, 0, 0);
  menu_title_frame(title);
}

void menu_insert_value(const char *title) {
  if (title == nullptr) title = "";
  framed_screen(7, title);
  print_line(0);
  printf("\n\r      %s:\t", title);
  print_escapeseq(6);
}
