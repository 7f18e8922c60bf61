// Screen and keyboard primitives of the two consoles (console_*.cpp): the
// escape-sequence table, rules and framed centred titles 70 columns wide, text
// and number entry, the heading of a value-entry screen, the key wait on
// descriptor 0 and the three terminal modes.  Linked by vigentconf and
// vigentpanel (library vigent_console); single-threaded.
#pragma once

#include <cstddef>

#include "common/basic.h"

// ---- Escape sequences (console_screen.cpp) --------------------------------
// Entries 0..9 serve both consoles; entry 10 (bright yellow) is the status
// console's.  Each entry is a length byte followed by its characters.
constexpr int SEQ_ESCAPE_COUNT = 11;
extern const unsigned char seq_escape[SEQ_ESCAPE_COUNT][11];

// Prints escape entry n (0..10); any other n prints nothing.
void print_escapeseq(int n);
// Prints ESC '[' row+offset ';' col 'H', each number as two decimal digits.
void cursor_gotopos(int row, int col, int offset);
// Prints a 70-column rule: style 0 '-', 1 '*', 2 '#', 3 framed blank line,
// 4 '*' without the leading "\n\r"; any other style prints only "\n\r".
void print_line(int style);
// The status console's name for print_line; prints the same.
void print_line_new(int style);
// Prints text centred in a 62-column frame between "\n\r****" and "****".
void print_center(const char *text);
// Status console variant: frame ' ' centres text in 70 columns without
// borders or line break; any other frame prints what print_center(text) does.
void print_center(const char *text, char frame);
// The title frame: '*' rule, framed blank line, the title centred, framed
// blank line, '*' rule.
void menu_title_frame(const char *title);
// Clears the screen and draws the title frame from line top.
void framed_screen(int top, const char *title);
// Heading of a value-entry screen; leaves the text colour bright cyan.
void menu_insert_value(const char *title);
// Set by print_escapeseq(1), cleared by print_escapeseq(2): the exit guard
// shows the cursor again when a program leaves with it hidden.
extern volatile int console_cursor_hidden;

// ---- Text and number entry (console_input.cpp) ----------------------------
// Both read descriptor 0 through key_wait, in line mode (the caller switches
// the mode), up to a line feed or carriage return.  At the end of the input
// the entry is abandoned: get_str leaves dst unchanged, get_int1 returns def
// without a message, and the menu's next key wait ends the program.
//
// Text entry into a field of len bytes: prints "\n<prompt>\t" and bright
// cyan, keeps at most len - 2 characters (never more than 215) and rings the
// bell for every further one, which is dropped.  An empty line, or one whose
// first character is ESC, leaves dst unchanged; otherwise the text is copied
// into dst and the rest of its len bytes are set to NUL.  The colour stays.
void get_str(char *dst, size_t len, const char *prompt);
// The same for a text that goes into an INI file: a '"' or a control
// character (an ESC in first place excepted) rings the bell and is dropped,
// since the reader would end the value at the quote or split the line.
void get_str_ini(char *dst, size_t len, const char *prompt);
// Number entry: keeps at most 203 characters of the line (the rest is
// dropped).  An empty line, or one starting with ESC, gives def; otherwise
// the text is read as a signed decimal number (leading blanks and a sign
// allowed, reading stops at the first other character, no digit gives 0),
// saturated to the 32-bit signed range.  Then prints bright white.  A value
// that, taken as unsigned 32 bits, lies outside min..max (def included) is
// answered by "\a\n<error_text>\n" and a 2-second pause, and def is taken.
// Returns the low 16 bits.
u16 get_int1(u32 min, u32 max, u32 def, int ignored, const char *error_text);
// The reading of get_int1: signed decimal, saturated to -2^31 .. 2^31 - 1.
s32 parse_s32_saturated(const char *text);

// ---- Keyboard and terminal (console_keys.cpp) ------------------------------
// Terminal modes of descriptor 0.  Raw: no echo, no line editing, a read
// returns at once.  Line: echo and line editing.  Password: line editing
// without echo.  Each returns 0, or -1 when descriptor 0 is not a terminal.
int term_raw();
int term_line();
int term_password();
// Flushes standard output, then waits until a byte can be read from
// descriptor 0 or timeout_ms milliseconds have passed (-1: no limit).
// Returns the byte (0..255), KEY_NONE on time-out or KEY_EOF when the input
// has ended or hung up.
constexpr int KEY_NONE = -1;
constexpr int KEY_EOF = -2;
int key_wait(int timeout_ms);

// The keys of a menu loop, as menu_key returns them.  Bytes other than ESC,
// CR and LF come back as they are (0..255).
constexpr int KEY_ENTER = 10;       // LF, or CR on a terminal that keeps it
constexpr int KEY_UP = 0x101;       // ESC x A
constexpr int KEY_DOWN = 0x102;     // ESC x B
constexpr int KEY_IGNORED = 0x100;  // ESC with any other second byte, or ESC alone
constexpr int ESC_FOLLOW_MS = 100;  // wait for each of the two bytes after an ESC
// Waits without limit for the next menu key.  After ESC the next two bytes
// are read (each within ESC_FOLLOW_MS) and the second decides.  At the end of
// the input or a hang-up the program ends with exit(0): nothing is saved,
// and the exit guard restores the terminal.
int menu_key();

// The exit guard: from now on every way out of the program (exit, the end
// of main, SIGINT, SIGTERM, SIGHUP) puts the terminal back in line mode when
// a term_* call changed it, and leaves the screen as console_leave_screen
// does while a menu holds it (term_raw was called and the screen not left
// since), else shows the cursor when it is hidden.
// SIGHUP (the terminal hung up) then ends the program with status 0, as the
// end of the input does; SIGINT and SIGTERM end it by their default action.
// Nothing is saved on these ways out.  Call once, before the first mode
// change.
void console_guard();
// What the guard does on a normal exit; may be called at any time.
void console_restore();
// Leaves the screen of the menus: resets the attributes, clears the screen
// in the terminal's own colours, puts the cursor home and shows it.  The
// screen is then no longer held.
void console_leave_screen();
