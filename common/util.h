// Program directory, the script and file helpers (with a FILE* holder), the
// password digest and the line-mode console input helpers (util.cpp).
#pragma once

#include <atomic>
#include <cstdio>

#include "common/basic.h"
#include "common/clock.h"

// Directory of the running program, ends with '/' (or is "./"): base of the
// configuration, language, script and message file names.  Written once by
// each program's start (getprgdir); read-only afterwards.
extern char ProgramDir[256];
// Current time in seconds since the epoch: refreshed by every main-loop pass
// and by the serial request engine; 0 during the start-up fill.
extern std::atomic<u32> real_time;
// Last result of yesnostr (console programs, one thread).
extern char yes_no_str[50];

// Writes into dir (size bytes) the part of path up to and including its
// last '/', or "./" when path holds no '/'; a directory too long for dir is
// cut to size - 1 characters.  Returns dir.
char *getprgdir(const char *path, char *dir, size_t size = 256);
// Turns a relative directory dir (size bytes, as getprgdir wrote it) into
// the absolute path of that directory, ending with '/', resolved against
// the working directory; an absolute dir, one that cannot be resolved and
// one whose absolute path does not fit stay as they are.  Returns dir.
char *absolute_dir(char *dir, size_t size = 256);

// Runs a command line through the system's command interpreter and waits for
// it.  Returns its exit status; -1 when it could not be run or was ended by a
// signal (also for a null command).
int run_command(const char *command);

// Writes the bell character to the console.
void beep();

// Length in bytes of a regular file; 0 when it cannot be opened for reading,
// is not a regular file or is empty (callers run a script only when the
// result is above 0).  Traces the test when k_monitor is above 4.
unsigned long file_exist(const char *path);

// The password digest: the sum of the characters, each taken as a signed
// byte, modulo 65536; 0 for an empty or null text.
u16 CalculatePassword(const char *text);

// Reads the leading decimal digits of text into value (value * 10 + digit,
// modulo 65536) and returns the number of digits read; no digit gives 0 and
// value 0.
int getnum(const char *text, u16 *value);

// Appends fill to text (width - length) times when text is shorter than
// width characters.  size is the size of text's buffer: the result is cut to
// size - 1 characters.  Returns text.
char *dopln(char *text, size_t width, const char *fill, size_t size);

// Formats "[y=yes,n=no]" from the lower-cased first letters and the two
// answer texts into yes_no_str and returns it; with a null text it returns
// yes_no_str unchanged.
char *yesnostr(const char *yes, const char *no);

// Reads one word of at most 10 characters from standard input and returns
// its first character upper-cased; 0 at the end of the input.
int test_key();

// Prints "\n<prompt> [y=yes,n=no] : ", reads one word and returns 1 when its
// first letter equals the first letter of yes (case ignored), else 0 (also
// at the end of the input).
int get_yesno(const char *yes, const char *no, const char *prompt);

// Asks (prompt, then one word) until the number typed lies within min..max,
// printing "\a\n<error>\n" after each value out of range.  An answer that
// begins with ESC keeps the previous value; before any value was typed it
// counts as out of range.  At the end of the input it returns min, so the
// result always lies within min..max.
u16 get_int(u16 min, u16 max, const char *prompt, const char *error);

// Closes a FILE* on every way out of a block (a null one is left alone).
struct FileCloser {
  FILE *f;
  explicit FileCloser(FILE *file) : f(file) {}
  ~FileCloser() {
    if (f != nullptr) fclose(f);
  }
  FileCloser(const FileCloser &) = delete;
  FileCloser &operator=(const FileCloser &) = delete;
};
