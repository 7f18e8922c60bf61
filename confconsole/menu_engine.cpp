// The menu engine: drawing a screen from its table of rows, the arrow moves
// over the selectable rows, the Enter actions of the common row kinds, the
// value entry frame, the password entry and the two-second messages.  Runs
// on the console's one thread; writes the INI1 fields the rows name.
#include "confconsole/menu_engine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/util.h"
#include "confconsole/console/console.h"
#include "confconsole/menu_views.h"

// Takes a table of rows through a cycle: a refresh hook picks the layout, the rows are drawn, a
// key is read, and Enter either edits the row's field in its block or calls the row's own
// function. After an edit the layout is rebuilt from the untouched screen, because the new value
// may grey rows or swap the table. The row number ties it together, serving as lookup key, drawing
// order and arrow position. Entries switch the terminal to line or password mode and must end in
// value_entry_end, which restores raw keys for the loop.
const char *const PHONE_CHARS = "0123456789+*#,WP";

namespace {

constexpr int KEY_ESC = 27;
constexpr size_t ENTRY_BUFFER = 256;  // widest text field a menu edits (HTTPPath)

// The row's own printer wins over the switch form, and that over the plain field, so a number can
// be shown another way, such as an address of 5 as "05". A row with neither printer nor field
// prints no value.
void print_value(const MenuRow &r, int ctx) {
  if (r.value != nullptr) {
    r.value(ctx);
  } else if (r.is_switch) {
    menu_print_switch(field_get(r.field, ctx) != 0, r.yes_text, r.no_text);
  } else if (r.field.kind == FIELD_TEXT) {
    print_escapeseq(6);
    // The precision caps the read at the field's width, so a text that fills its array without a
    // terminating zero does not run into the next field.
    printf("     %.*s", static_cast<int>(r.field.width), field_text(r.field, ctx));
  } else if (r.field.kind != FIELD_NONE) {
    print_escapeseq(6);
    printf("     %u", static_cast<unsigned>(field_get(r.field, ctx)));
  }
  print_escapeseq(4);
}

void draw_row(const MenuRow &r, int ctx) {
  if (r.kind == ROW_SEPARATOR) {
    print_line(0);
    return;
  }
  bool on = r.active == nullptr || r.active(ctx);
  // Grey is set before either way of drawing, so a row with its own line function starts in it
  // too.
  if (!on) print_escapeseq(5);
  if (r.line != nullptr) {
    r.line(ctx, r.row);
  } else {
    printf("\n\r%s%s", r.prefix, menu_lang(r.label));
    if (r.kind == ROW_ITEM) printf(":");
    if (on) print_value(r, ctx);
  }
  print_escapeseq(4);
}

// The row the arrow stands on after an action that asked for `row`: row
// itself when selectable, else the nearest selectable row above it, else
// the first selectable row.
int settle(const MenuScreen &s, int ctx, int row) {
  if (menu_selectable(s, ctx, row)) return row;
  // In the connection editor, an arrow sent to row 9 while the agent password is off lands on row
  // 8. Separators are passed over as well.
  for (int r = row - 1; r > 0; r--)
    if (menu_selectable(s, ctx, r)) return r;
  return menu_first_row(s, ctx);
}

// One Enter on row of the refreshed screen s (which it refreshes again after
// the action).  Returns the arrow's row afterwards or MENU_LEAVE.
int menu_enter(MenuScreen &s, const MenuScreen &screen, int ctx, int row) {
  // Looked up in the refreshed copy: the original may still point at another layout, as the UPS
  // screen starts with the named rows even for a free slot.
  const MenuRow *found = menu_find(s, row);
  if (found == nullptr || !menu_selectable(s, ctx, row)) return row;
  const MenuRow r = *found;  // the action may switch the layout under us
  int next = row;
  switch (r.enter) {
    case ENTER_NOTHING:
      return row;
    case ENTER_RETURN:
      return MENU_LEAVE;
    case ENTER_TEXT:
      value_entry_text(menu_lang(r.label), field_text(r.field, ctx), r.field.width, r.accept);
      // Runs even when the entry left the old value in place, so a hook must tolerate an unchanged
      // field.
      if (r.after != nullptr) r.after(ctx);
      break;
    case ENTER_NUMBER:
      field_set(r.field, ctx, value_entry_number(menu_lang(r.label), field_get(r.field, ctx), r.min, r.max, r.hint_end));
      if (r.after != nullptr) r.after(ctx);
      break;
    case ENTER_TOGGLE:
      field_set(r.field, ctx, field_get(r.field, ctx) != 0 ? 0 : 1);
      if (r.after != nullptr) r.after(ctx);
      break;
    case ENTER_ACTION:
      if (r.action != nullptr) next = r.action(ctx, row);
      // Tested before settling, since settle would turn -1 into the first selectable row and the
      // menu would stay open.
      if (next == MENU_LEAVE) return MENU_LEAVE;
      break;
  }
  // Starts again from the original screen, so naming a free slot replaces its 3 rows with the 15
  // of a named unit before the arrow is settled.
  s = menu_refreshed(screen, ctx);
  next = settle(s, ctx, next);
  menu_draw(s, ctx, next);
  return next;
}

}  // namespace

// ---- Fields ------------------------------------------------------------------

u32 field_get(const MenuField &field, int ctx) {
  if (field.block == nullptr) return 0;
  const char *p = field.block(ctx) + field.offset;
  // Goes through u8 because plain char may be signed: a stored 200 would otherwise widen to a huge
  // u32.
  if (field.kind == FIELD_U8) return static_cast<u8>(*p);
  if (field.kind == FIELD_U16) {
    u16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  return 0;
}

// Keeps only the low bits that fit, so 256 stored in a one-byte field becomes 0; the row's range
// has to prevent that. Text fields are left alone.
void field_set(const MenuField &field, int ctx, u32 value) {
  if (field.block == nullptr) return;
  char *p = field.block(ctx) + field.offset;
  if (field.kind == FIELD_U8) {
    *p = static_cast<char>(static_cast<u8>(value));
  } else if (field.kind == FIELD_U16) {
    u16 v = static_cast<u16>(value);
    std::memcpy(p, &v, sizeof v);
  }
}

// The pointer leads into the block itself, so writing through it edits the working copy directly.
// Number fields give null too.
char *field_text(const MenuField &field, int ctx) {
  if (field.block == nullptr || field.kind != FIELD_TEXT) return nullptr;
  return field.block(ctx) + field.offset;
}

// ---- Rows --------------------------------------------------------------------

MenuRow menu_separator(int row) {
  MenuRow r;
  r.row = row;
  return r;
}

// Also the base of the number and switch rows, which replace the Enter kind; the field's kind is
// not checked here.
MenuRow menu_text(int row, const char *prefix, int label, MenuField field) {
  MenuRow r;
  r.row = row;
  r.kind = ROW_ITEM;
  r.prefix = prefix;
  r.label = label;
  r.enter = ENTER_TEXT;
  r.field = field;
  return r;
}

MenuRow menu_number(int row, const char *prefix, int label, MenuField field, u32 min, u32 max) {
  MenuRow r = menu_text(row, prefix, label, field);
  r.enter = ENTER_NUMBER;
  r.min = min;
  r.max = max;
  return r;
}

MenuRow menu_toggle(int row, const char *prefix, int label, MenuField field) {
  MenuRow r = menu_text(row, prefix, label, field);
  r.enter = ENTER_TOGGLE;
  r.is_switch = true;
  return r;
}

// The row gets no field, so a value appears only if `shows` adds a printer.
MenuRow menu_action(int row, const char *prefix, int label, int (*action)(int, int), bool colon) {
  MenuRow r;
  r.row = row;
  r.kind = colon ? ROW_ITEM : ROW_MENU;
  r.prefix = prefix;
  r.label = label;
  r.enter = ENTER_ACTION;
  r.action = action;
  return r;
}

MenuRow menu_return(int row, const char *prefix) {
  MenuRow r;
  r.row = row;
  r.kind = ROW_MENU;
  r.prefix = prefix;
  r.label = 318;
  r.enter = ENTER_RETURN;
  return r;
}

// ---- Screens -----------------------------------------------------------------

const MenuRow *menu_find(const MenuScreen &screen, int row) {
  for (size_t i = 0; i < screen.count; i++)
    if (screen.rows[i].row == row) return &screen.rows[i];
  return nullptr;
}

bool menu_selectable(const MenuScreen &screen, int ctx, int row) {
  const MenuRow *r = menu_find(screen, row);
  if (r == nullptr || r->kind == ROW_SEPARATOR) return false;
  return r->active == nullptr || r->active(ctx);
}

// Row numbers must start at 1, because 0 stands for "none found yet" and is also the result when
// nothing is selectable.
int menu_first_row(const MenuScreen &screen, int ctx) {
  int best = 0;
  for (size_t i = 0; i < screen.count; i++) {
    int row = screen.rows[i].row;
    if ((best == 0 || row < best) && menu_selectable(screen, ctx, row)) best = row;
  }
  return best;
}

// While best equals row, nothing has been found. With fewer than two named units, KEY_DOWN from
// row 16 of the connection list skips separators 17 and 19 and the grey 18, and stops at 20.
int menu_move(const MenuScreen &screen, int ctx, int row, int key) {
  if (key != KEY_UP && key != KEY_DOWN) return row;
  int best = row;
  for (size_t i = 0; i < screen.count; i++) {
    int r = screen.rows[i].row;
    if (!menu_selectable(screen, ctx, r)) continue;
    if (key == KEY_DOWN && r > row && (best == row || r < best)) best = r;
    if (key == KEY_UP && r < row && (best == row || r > best)) best = r;
  }
  return best;
}

MenuScreen menu_refreshed(const MenuScreen &screen, int ctx) {
  MenuScreen s = screen;
  if (s.refresh != nullptr) s.refresh(s, ctx);
  return s;
}

void menu_draw(const MenuScreen &screen, int ctx, int row) {
  print_escapeseq(0);
  cursor_gotopos(screen.top, 0, 0);
  if (screen.compact) {
    print_line(4);
    print_center(menu_lang(screen.title));
    print_line(1);
  } else {
    menu_title_frame(menu_lang(screen.title));
  }
  // Rows are drawn in the order of their numbers, whatever the table's order.
  int last = 0;
  // Each pass picks the smallest number above the last one drawn. Rows numbered below 1 are
  // therefore not drawn, and of two rows sharing a number only the first in the table is.
  for (;;) {
    const MenuRow *next = nullptr;
    for (size_t i = 0; i < screen.count; i++)
      if (screen.rows[i].row > last && (next == nullptr || screen.rows[i].row < next->row)) next = &screen.rows[i];
    if (next == nullptr) break;
    draw_row(*next, ctx);
    last = next->row;
  }
  if (!screen.compact) printf("\n\r");
  print_line(1);
  menu_arrow(screen, row, true);
}

void menu_arrow(const MenuScreen &screen, int row, bool on) {
  // The line is computed from the row number while the rows are printed one below the other, so a
  // gap in a table's numbering would put the arrow beside the wrong row.
  cursor_gotopos(row, 3, screen.offset);
  printf(on ? "-->" : "   ");
}

int menu_run(const MenuScreen &screen, int ctx, int row) {
  MenuScreen s = menu_refreshed(screen, ctx);
  if (row == 0 || !menu_selectable(s, ctx, row)) row = menu_first_row(s, ctx);
  menu_draw(s, ctx, row);
  // Only MENU_LEAVE ends this loop, so every layout needs a selectable row that can return it;
  // other keys are ignored.
  for (;;) {
    int key = menu_key();
    if (key == KEY_UP || key == KEY_DOWN) {
      int next = menu_move(s, ctx, row, key);
      if (next != row) {
        menu_arrow(s, row, false);
        menu_arrow(s, next, true);
        row = next;
      }
    } else if (key == KEY_ENTER) {
      int next = menu_enter(s, screen, ctx, row);
      if (next == MENU_LEAVE) return row;
      row = next;
    }
  }
}

// ---- Value entry -------------------------------------------------------------

void value_entry_begin(const char *title, const char *current) {
  menu_insert_value(title);
  printf("%s", current);
  print_escapeseq(4);
  print_line(0);
  printf("\n\r");
  print_escapeseq(2);
  // From here until value_entry_end the terminal delivers whole lines, so each path after this
  // call has to reach that one before menu keys are read again.
  term_line();
}

void value_entry_end() {
  term_raw();
  print_escapeseq(1);
  print_escapeseq(4);
}

u16 value_entry_number(const char *title, u32 current, u32 min, u32 max, const char *hint_end) {
  char shown[16];
  snprintf(shown, sizeof shown, "%u", static_cast<unsigned>(current));
  value_entry_begin(title, shown);
  printf("\n\r%s [%u-%u]%s", menu_lang(332), static_cast<unsigned>(min), static_cast<unsigned>(max), hint_end);
  print_escapeseq(6);
  // The result is 16 bits wide, so a row's maximum must not exceed 65535. The current value is
  // passed along as the one to keep on a refused entry.
  u16 v = get_int1(min, max, current, 0, menu_lang(333));
  value_entry_end();
  return v;
}

void value_entry_text(const char *title, char *field, size_t width, const char *accept) {
  // Leaves before the frame is opened, so the terminal mode is untouched; the upper bound keeps
  // the entry within the local buffers.
  if (field == nullptr || width < 2 || width > ENTRY_BUFFER) return;
  value_entry_begin(title, field_str(field, width).c_str());
  if (accept == nullptr) {
    get_str_ini(field, width, menu_lang(332));
  } else {
    // Filtered input goes through a buffer so that refused characters never reach the field. With
    // PHONE_CHARS, "+49 (170)" is stored as "+49170" after three bells.
    char typed[ENTRY_BUFFER] = {};
    get_str_ini(typed, width, menu_lang(332));
    char kept[ENTRY_BUFFER] = {};
    size_t n = 0;
    for (size_t i = 0; i < width && typed[i] != '\0'; i++) {
      if (std::strchr(accept, typed[i]) != nullptr)
        kept[n++] = typed[i];
      else
        beep();
    }
    // When every character was dropped, the field keeps its old text instead of being emptied.
    if (n > 0) copy_field(field, width, kept);
  }
  value_entry_end();
}

bool password_entry(size_t width, u16 *digest) {
  if (width < 2 || width > ENTRY_BUFFER) return false;
  char typed[ENTRY_BUFFER];
  std::memset(typed, 0, sizeof typed);
  framed_screen(9, menu_lang(342));
  print_escapeseq(2);
  term_password();
  get_str(typed, width, menu_lang(332));
  // With the echo off the typed Enter does not show, so the line feed is printed here.
  printf("\n\r");
  value_entry_end();
  // Decided before the wipe below, which clears the first character too.
  bool entered = typed[0] != '\0' && typed[0] != KEY_ESC;
  if (entered) *digest = CalculatePassword(typed);
  // Wipe the typed text so that it outlives the entry nowhere.
  volatile char *wipe = typed;
  // The volatile pointer stops the compiler from dropping these stores to a buffer that is about
  // to go out of scope. The whole array is cleared, not just width bytes.
  for (size_t i = 0; i < sizeof typed; i++) wipe[i] = 0;
  return entered;
}

void menu_message(int text) {
  printf("\a\n%s\n", menu_lang(text));
  // Without the flush the text could sit in the output buffer until after the wait.
  fflush(stdout);
  ussleep(2000);
}

void menu_print_switch(bool on, int yes_text, int no_text) {
  printf("     [");
  print_escapeseq(on ? 7 : 8);
  printf("%s", menu_lang(on ? yes_text : no_text));
  print_escapeseq(4);
  printf("]");
}

void menu_print_choice(const char *name) {
  printf("     [");
  print_escapeseq(6);
  printf("%s", name);
  print_escapeseq(4);
  printf("]");
}

const char *menu_lang(int n) { return view_lang(n); }
