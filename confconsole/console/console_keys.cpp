// Keyboard layer of both consoles: the key wait on descriptor 0 (poll, no
// busy loop), the menu keys with their escape sequences, the three terminal
// modes set through termios, and the exit guard that puts the terminal back
// and leaves the screen clean on every way out.  Single-threaded; the guard's signal handler uses only
// async-signal-safe calls.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/clock.h"
#include "confconsole/console/console.h"

namespace {

// The line mode to restore, taken when a term_* call first left line mode.
struct termios restore_attrs;
volatile sig_atomic_t mode_changed = 0;  // the terminal is not in line mode
// A menu holds the screen: set by term_raw, cleared by console_leave_screen.
volatile sig_atomic_t screen_held = 0;
bool guard_installed = false;

const char SHOW_CURSOR[] = "\x1b[?25h";
// The screen a program leaves: the attributes reset first, so that the
// clear fills the screen in the terminal's own colours, then the cursor
// home and shown.
const char LEAVE_SCREEN[] = "\x1b[0m\x1b[2J\x1b[H\x1b[?25h";

// Sets or clears ECHO and ICANON on descriptor 0; raw also sets VMIN and
// VTIME to 0.  Keeps the line mode to restore when it leaves line mode.
int set_mode(bool echo, bool canonical) {
  struct termios t;
  if (tcgetattr(0, &t) != 0) return -1;
  if (!mode_changed) {
    struct termios line = t;
    line.c_lflag |= ECHO | ICANON;
    restore_attrs = line;
  }
  if (echo)
    t.c_lflag |= ECHO;
  else
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  if (canonical) {
    t.c_lflag |= ICANON;
  } else {
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
  }
  if (tcsetattr(0, TCSANOW, &t) != 0) return -1;
  mode_changed = !(echo && canonical);
  return 0;
}

void on_stop_signal(int sig) {
  if (mode_changed) tcsetattr(0, TCSANOW, &restore_attrs);
  // An escape sequence cut short in the output is ended by the ESC that
  // starts the next one.
  ssize_t r = 0;
  if (screen_held)
    r = write(1, LEAVE_SCREEN, sizeof LEAVE_SCREEN - 1);
  else if (console_cursor_hidden)
    r = write(1, SHOW_CURSOR, sizeof SHOW_CURSOR - 1);
  (void)r;
  // A hang-up is the end of the input: the program leaves as it does at
  // the end of the input.  SIGINT and SIGTERM end it by their default
  // action, so the caller sees which one it was.
  if (sig == SIGHUP) _exit(0);
  signal(sig, SIG_DFL);
  raise(sig);  // delivered once the handler returns
}

}  // namespace

int term_raw() {
  screen_held = 1;
  return set_mode(false, false);
}
int term_line() { return set_mode(true, true); }
int term_password() { return set_mode(false, true); }

int key_wait(int timeout_ms) {
  fflush(stdout);
  long long end = timeout_ms >= 0 ? monotonic_ms() + timeout_ms : 0;
  for (;;) {
    int wait = -1;
    if (timeout_ms >= 0) {
      long long left = end - monotonic_ms();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    struct pollfd p = {0, POLLIN, 0};
    int r = poll(&p, 1, wait);
    if (r < 0) {
      if (errno == EINTR) continue;  // a signal the program carries on after
      return KEY_EOF;
    }
    if (r == 0) return KEY_NONE;
    if (p.revents & POLLIN) {
      unsigned char b;
      ssize_t n = read(0, &b, 1);
      if (n == 1) return b;
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return KEY_EOF;  // end of the input, or the terminal hung up (EIO)
    }
    return KEY_EOF;  // POLLHUP, POLLERR or POLLNVAL without data
  }
}

int menu_key() {
  int c = key_wait(-1);
  if (c == KEY_EOF) exit(0);
  if (c == '\r') return KEY_ENTER;
  if (c != 27) return c;
  int second = KEY_NONE;
  for (int i = 0; i < 2; i++) {
    second = key_wait(ESC_FOLLOW_MS);
    if (second == KEY_EOF) exit(0);
    if (second == KEY_NONE) return KEY_IGNORED;
  }
  if (second == 'A') return KEY_UP;
  if (second == 'B') return KEY_DOWN;
  return KEY_IGNORED;
}

void console_leave_screen() {
  fflush(stdout);
  fputs(LEAVE_SCREEN, stdout);
  fflush(stdout);
  screen_held = 0;
  console_cursor_hidden = 0;
}

void console_restore() {
  if (mode_changed) term_line();
  if (screen_held)
    console_leave_screen();
  else if (console_cursor_hidden)
    print_escapeseq(2);
  fflush(stdout);
}

void console_guard() {
  if (guard_installed) return;
  guard_installed = true;
  atexit(console_restore);
  struct sigaction sa = {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, SIGINT);
  sigaddset(&sa.sa_mask, SIGTERM);
  sigaddset(&sa.sa_mask, SIGHUP);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}
