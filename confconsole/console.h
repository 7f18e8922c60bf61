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
// Text entry into a field of len bytes (see console_input.cpp).
void get_str(char *dst, size_t len, const char *prompt);
// Number entry with a range check; returns the low 16 bits of the result.
u16 get_int1(u32 min, u32 max, u32 def, int ignored, const char *error_text);
// Heading of a value-entry screen; leaves the text colour bright cyan.
void menu_insert_value(const char *title);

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
