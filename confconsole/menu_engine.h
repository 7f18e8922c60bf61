// The menu engine of the configuration console (menu_engine.cpp).  Every
// submenu is a screen: a table of body rows, each with its label, the field
// of the working copy INI1 it shows, what Enter does and when the row is
// grey.  The engine draws a screen, moves the arrow over its selectable rows,
// runs the Enter action of the arrow's row and redraws; it also holds the
// value entry frame through which every text and number item is asked, the
// password entry and the two-second messages.  Single-threaded; it writes
// only the fields its rows name (and what the rows' own actions write).
#pragma once

#include <cstddef>

#include "common/basic.h"

// ---- Fields ------------------------------------------------------------------
// A field a row shows and edits: `width` bytes at `offset` in the block that
// `block(ctx)` returns (a block of INI1; ctx is the screen's context, such as
// a UPS slot).  Numbers are read and written by value, so packed fields need
// no alignment.
enum MenuFieldKind : u8 {
  FIELD_NONE,
  FIELD_TEXT,  // char[width]
  FIELD_U8,
  FIELD_U16,
};

struct MenuField {
  MenuFieldKind kind = FIELD_NONE;
  char *(*block)(int ctx) = nullptr;
  size_t offset = 0;
  size_t width = 0;
};

template <typename M> struct MenuFieldKindOf;
template <size_t N> struct MenuFieldKindOf<char[N]> { static constexpr MenuFieldKind kind = FIELD_TEXT; };
template <> struct MenuFieldKindOf<u8> { static constexpr MenuFieldKind kind = FIELD_U8; };
template <> struct MenuFieldKindOf<u16> { static constexpr MenuFieldKind kind = FIELD_U16; };

inline MenuField menu_field(char *(*block)(int), size_t offset, size_t width, MenuFieldKind kind) {
  MenuField f;
  f.kind = kind;
  f.block = block;
  f.offset = offset;
  f.width = width;
  return f;
}

// The field `member` of record type `Type`, in the block `block` returns:
// MENU_FIELD(system_block, SystemSettings, DataLogRate).
#define MENU_FIELD(block, Type, member) \
  menu_field(block, offsetof(Type, member), sizeof(Type::member), MenuFieldKindOf<decltype(Type::member)>::kind)

// Value of a number field (0 for a text or no field).
u32 field_get(const MenuField &field, int ctx);
// Stores a number into a field with the field's width.
void field_set(const MenuField &field, int ctx, u32 value);
// Start of a text field (null for no field).
char *field_text(const MenuField &field, int ctx);

// ---- Rows --------------------------------------------------------------------
enum MenuRowKind : u8 {
  ROW_SEPARATOR,  // a '-' rule; never selected
  ROW_ITEM,       // prefix, label, ':' and the value
  ROW_MENU,       // prefix and label without colon: opens a menu, or returns
};

enum MenuEnter : u8 {
  ENTER_NOTHING,
  ENTER_TEXT,     // value entry of the text field
  ENTER_NUMBER,   // value entry of the number field within min..max
  ENTER_TOGGLE,   // the field's switch: nonzero -> 0, 0 -> 1
  ENTER_ACTION,   // the row's own action
  ENTER_RETURN,   // leaves the menu
};

// Result of a row action: the arrow's next row, or this to leave the menu.
constexpr int MENU_LEAVE = -1;

struct MenuRow {
  int row = 0;                      // body row; screen line = row + the screen's offset
  MenuRowKind kind = ROW_SEPARATOR;
  const char *prefix = "";          // printed after "\n\r" before the label, e.g. "      1 - "
  int label = -1;                   // language text of the label and of its entry's title
  MenuEnter enter = ENTER_NOTHING;
  MenuField field;
  u32 min = 0;                      // range of a number
  u32 max = 0;
  const char *hint_end = "\t";      // end of a number's range hint
  int yes_text = 316;               // a switch's texts
  int no_text = 317;
  bool is_switch = false;           // the value is shown as [yes] or [no]
  const char *accept = nullptr;     // a text entry takes only these characters
  bool (*active)(int ctx) = nullptr;        // null: always; false: grey, no value, skipped
  void (*value)(int ctx) = nullptr;         // prints the value instead of the field's
  void (*line)(int ctx, int row) = nullptr; // draws the whole line (after "\n\r") instead
  int (*action)(int ctx, int row) = nullptr;  // ENTER_ACTION: next arrow row or MENU_LEAVE
  void (*after)(int ctx) = nullptr;         // runs after a value entry or a toggle

  // Modifiers for building tables.
  MenuRow when(bool (*f)(int)) const { MenuRow r = *this; r.active = f; return r; }
  MenuRow shows(void (*f)(int)) const { MenuRow r = *this; r.value = f; return r; }
  MenuRow drawn_by(void (*f)(int, int)) const { MenuRow r = *this; r.line = f; return r; }
  MenuRow then(void (*f)(int)) const { MenuRow r = *this; r.after = f; return r; }
  MenuRow hint(const char *end) const { MenuRow r = *this; r.hint_end = end; return r; }
  MenuRow switch_texts(int yes, int no) const { MenuRow r = *this; r.yes_text = yes; r.no_text = no; return r; }
  MenuRow accepting(const char *chars) const { MenuRow r = *this; r.accept = chars; return r; }
  // Enter runs f instead of the row's own entry (the row keeps its field
  // and the way its value is shown).
  MenuRow acts(int (*f)(int, int)) const { MenuRow r = *this; r.enter = ENTER_ACTION; r.action = f; return r; }
};

// A '-' rule on `row`.
MenuRow menu_separator(int row);
// A text item: value entry of a text field of its width.
MenuRow menu_text(int row, const char *prefix, int label, MenuField field);
// A number item: value entry within min..max.
MenuRow menu_number(int row, const char *prefix, int label, MenuField field, u32 min, u32 max);
// A switch item: shown as [yes] or [no], Enter toggles it.
MenuRow menu_toggle(int row, const char *prefix, int label, MenuField field);
// An item whose Enter runs action; with colon false it is drawn like an
// entry that opens a menu (no colon, no value unless `shows` gives one).
MenuRow menu_action(int row, const char *prefix, int label, int (*action)(int ctx, int row), bool colon = false);
// The return item "0 - " text 318.
MenuRow menu_return(int row, const char *prefix = "      0 - ");

// ---- Screens -----------------------------------------------------------------
struct MenuScreen {
  int top = 0;                // screen line of the cursor before the title frame
  int offset = 0;             // screen line of row 0
  int title = -1;             // language text of the title
  const MenuRow *rows = nullptr;
  size_t count = 0;
  bool compact = false;       // '*' rule without line feed, title, '*' rule; no blank line at the end
  // Called before each draw: may point rows/count at the layout the
  // context's state needs (a free or a named UPS slot, a list read from files).
  void (*refresh)(MenuScreen &screen, int ctx) = nullptr;
};

// Points the screen at a table of rows (also a refresh's way to change the
// layout).
template <size_t N>
void menu_use_rows(MenuScreen &s, const MenuRow (&rows)[N]) {
  s.rows = rows;
  s.count = N;
}

// A screen that refresh (may be null) lays out before each draw, with no
// rows until then; the forms below start it with rows.
inline MenuScreen menu_screen(int top, int offset, int title, void (*refresh)(MenuScreen &, int)) {
  MenuScreen s;
  s.top = top;
  s.offset = offset;
  s.title = title;
  s.refresh = refresh;
  return s;
}
template <size_t N>
MenuScreen menu_screen(int top, int offset, int title, const MenuRow (&rows)[N],
                       void (*refresh)(MenuScreen &, int) = nullptr) {
  MenuScreen s = menu_screen(top, offset, title, refresh);
  menu_use_rows(s, rows);
  return s;
}

// The table entry of a row, null when the screen has none.
const MenuRow *menu_find(const MenuScreen &screen, int row);
// True when the arrow may stand on row: an item or menu row that is active.
bool menu_selectable(const MenuScreen &screen, int ctx, int row);
// The first selectable row (0 when there is none).
int menu_first_row(const MenuScreen &screen, int ctx);

// Where the arrow goes from row on a menu key (menu_key of console.h):
// KEY_DOWN the next selectable row below, KEY_UP the next above; row itself
// when there is none, and for every other key.
int menu_move(const MenuScreen &screen, int ctx, int row, int key);

// Clears the screen and draws it with the arrow on row.
void menu_draw(const MenuScreen &screen, int ctx, int row);
// Draws the arrow "-->" on row, or three blanks over it.
void menu_arrow(const MenuScreen &screen, int row, bool on);

// A copy of the screen with its refresh hook applied for the context's
// current state: the layout the next draw and the arrow moves use.
MenuScreen menu_refreshed(const MenuScreen &screen, int ctx);

// The menu loop: draws the screen with the arrow on row (0: the first
// selectable row), moves the arrow on the cursor keys without redrawing and
// acts on Enter, until a return row or an action ends it.  Returns the row
// the arrow stood on last.
int menu_run(const MenuScreen &screen, int ctx, int row = 0);

// ---- Value entry -------------------------------------------------------------
// The frame's first part: heading with title, the current value (already
// formatted), white, a '-' rule, cursor shown, line mode.
void value_entry_begin(const char *title, const char *current);
// The frame's last part: raw keyboard mode, cursor hidden, white.
void value_entry_end();
// The whole frame for a number: hint "\n\r<text 332> [min-max]" + hint_end,
// then get_int1 (out of range: text 333, 2 s, current kept).  Returns the
// number to store.
u16 value_entry_number(const char *title, u32 current, u32 min, u32 max, const char *hint_end = "\t");
// The whole frame for a text field of width bytes (at most width - 2
// characters are kept; an empty line keeps the field; '"' and control
// characters are refused as in every INI text).  When accept is
// given, only its characters are taken and every other typed character
// rings the bell and is dropped.
void value_entry_text(const char *title, char *field, size_t width, const char *accept = nullptr);

// The password entry: clears the screen, the title frame of text 342 from
// line 9, then one line read with the terminal's echo off into a buffer of
// width bytes (at most width - 2 characters).  A non-empty entry sets
// *digest to its CalculatePassword and returns true; an empty one (or one
// beginning with ESC) returns false and leaves *digest.  The typed text is
// wiped before it returns and is never shown.
bool password_entry(size_t width, u16 *digest);

// Rings the bell and shows language text n on its own line ("\a\n%s\n"),
// then waits 2 seconds.
void menu_message(int text);

// A switch's value: "     [" + language text yes in green or no in red + "]".
void menu_print_switch(bool on, int yes_text, int no_text);
// A choice's value: "     [" + the name in cyan + "]".
void menu_print_choice(const char *name);

// Language text n, or "" when the texts are not loaded (or n is outside
// 0..1099).
const char *menu_lang(int n);
// The characters a telephone number or an SMS centre accepts (they go into
// modem command lines).
extern const char *const PHONE_CHARS;
