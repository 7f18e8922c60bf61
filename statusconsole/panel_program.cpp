// The status console's program frame: the command line, the start-up with
// its exit statuses, the main menu, the terminal modes, the stop signals and
// the small helpers every screen uses.  Single-threaded.  Writes the
// selection globals from the command line and the [Network] defaults, and in
// the shared header AgentRunning (stale heartbeat) and ProgramDir (only while
// no daemon runs).
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "confconsole/console/console.h"
#include "daemon/link/udp_socket.h"
#include "statusconsole/panel.h"
#include "statusconsole/screens.h"

u16 SM_Index = SM_INDEX_NONE;
char Actual_IPAddress[20];
u16 Actual_Device = 1;
u8 remote_connect_pending = 0;
DeviceRecord *SMDEV = nullptr;
u8 actual_screen = 0;
char dev_txt[DEV_TXT_LINES][DEV_TXT_WIDTH];
char panel_own_dir[256];
volatile std::sig_atomic_t panel_stop = 0;

namespace {

enum : int {
  KEY_ESC = 27,
  KEY_CR = 13,
  INFO_PAUSE_MS = 2000,     // item 4's information screen
  MENU_ROW_OFFSET = 10,     // terminal row of a main-menu position
  POS_SELECT = 1,
  POS_SCREENS = 3,
  POS_EVENTLOG = 5,
  POS_INFO = 6,
  POS_FUNCTIONS = 8,
  POS_LEAVE_OEM = 10,
  POS_LEAVE = 8,
  SCREENS_LEFT = 6,         // paint_screen's position once the operator left
  PANEL_VERSION_TEXT_WIDTH = 31,
};

enum : int {
  LANG_TITLE = 0,
  LANG_NO_RECORD = 5,
  LANG_NO_STORE = 6,
  LANG_RUNNING = 8,
  LANG_NOT_RUNNING = 9,
  LANG_DAEMON_NAME = 10,
  LANG_FUNCTIONS = 321,
  LANG_EVENTLOG = 384,
  LANG_INFO_ITEM = 386,
  LANG_SELECT = 413,
  LANG_SCREENS = 453,
  LANG_STORE_MAPPING = 460,
  LANG_NO_SOCKET = 463,
  LANG_INFO = 470,
  LANG_LEAVE = 474,
  LANG_SCREENS2 = 493,
};

bool oem_functions() { return (INI.SystemSettings.OEMMode & 1) != 0; }
bool device_selected() { return SM_Index != SM_INDEX_NONE; }
bool local_selected() { return SM_Index < MAX_UPS; }

int leave_position() { return oem_functions() ? POS_LEAVE_OEM : POS_LEAVE; }

// Whether the arrow may stand on a main-menu position.
bool menu_enabled(int position) {
  switch (position) {
    case POS_SELECT: return true;
    case POS_SCREENS: return device_selected();
    case POS_EVENTLOG:
    case POS_INFO: return local_selected();
    default: break;
  }
  if (position == leave_position()) return true;
  if (position == POS_FUNCTIONS && oem_functions()) return device_selected();
  return false;
}

// Prints a language text as "\n\r%s \n\r" (the start-up messages).
void print_lang_message(int n) { printf("\n\r%s \n\r", LangText[n]); }

// The terminal as descriptor 0 had it at start, and /dev/null: a stop
// signal puts /dev/null in the terminal's place, so that a key wait or a line
// entry in progress ends as at the end of the input and every loop unwinds;
// the terminal comes back before its modes are restored.
int saved_input = -1;
int null_input = -1;

void on_stop_signal(int sig) {
  panel_stop = sig;
  if (null_input >= 0) dup2(null_input, 0);
}

// The terminal back on descriptor 0 after a stop signal.
void restore_input() {
  if (panel_stop && saved_input >= 0) dup2(saved_input, 0);
}

// SIGINT, SIGTERM and SIGHUP end the program in order: the menus leave as
// at the end of the input, then the terminal is restored and the store left.
void install_signals() {
  saved_input = fcntl(0, F_DUPFD_CLOEXEC, 3);
  null_input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

// An item entry of the main menu: grey when the arrow passes over it.
void print_item(bool enabled, const char *format, const char *a, const char *b = nullptr) {
  if (!enabled) print_escapeseq(5);
  printf(format, a, b);
  if (!enabled) print_escapeseq(4);
}

void print_main_menu(int position) {
  print_escapeseq(0);
  cursor_gotopos(4, 0, 0);
  print_line(1);
  print_center(LangText[LANG_TITLE], '*');
  char title[64];
  snprintf(title, sizeof title, "VigentPanel %.*s", PANEL_VERSION_TEXT_WIDTH, local_version);
  print_center(title, '*');
  print_line(3);
  print_center(LangText[LANG_TITLE], '*');
  print_line(1);
  printf("\n\r      1 - %s:     [", LangText[LANG_SELECT]);
  if (device_selected()) {
    print_escapeseq(7);
    printf("%s", LangText[LANG_RUNNING]);
  } else {
    print_escapeseq(8);
    printf("%s", LangText[LANG_NOT_RUNNING]);
  }
  print_escapeseq(4);
  printf("]");
  print_line(0);
  print_item(menu_enabled(POS_SCREENS), "\n\r      2 - %s %s", LangText[LANG_SCREENS], LangText[LANG_SCREENS2]);
  print_line(0);
  print_item(menu_enabled(POS_EVENTLOG), "\n\r      3 - %s", LangText[LANG_EVENTLOG]);
  print_item(menu_enabled(POS_INFO), "\n\r      4 - %s", LangText[LANG_INFO_ITEM]);
  print_line(0);
  if (oem_functions()) {
    print_item(menu_enabled(POS_FUNCTIONS), "\n\r      5 - %s", LangText[LANG_FUNCTIONS]);
    print_line(0);
  }
  printf("\n\r      0 - %s", LangText[LANG_LEAVE]);
  printf("\n\r");
  print_line(1);
  cursor_gotopos(position, 3, MENU_ROW_OFFSET);
  printf("-->");
}

void run_screens() {
  actual_screen = device_selected() ? 1 : 0;
  int position = 0;
  do {
    paint_screen(&position);
  } while (position != SCREENS_LEFT && !panel_stop);
}

void info_screen() { message_screen(LangText[LANG_INFO]); panel_pause(INFO_PAUSE_MS); }

// Runs the item under the arrow; false for the leave item.
bool run_item(int position) {
  if (position == leave_position()) return false;
  switch (position) {
    case POS_SELECT: select_ups(); break;
    case POS_SCREENS: run_screens(); break;
    case POS_EVENTLOG: view_eventlog(); break;
    case POS_INFO: info_screen(); break;
    case POS_FUNCTIONS: ups_functions(); break;
    default: break;
  }
  return true;
}

void main_menu() {
  panel_raw_mode();
  print_escapeseq(3);
  int position = POS_SELECT;
  print_main_menu(position);
  for (;;) {
    daemon_alive();
    int key = panel_key();
    if (key == KEY_EOF) break;
    if (key == KEY_UP || key == KEY_DOWN) {
      int step = key == KEY_DOWN ? 1 : -1;
      for (int p = position + step; p >= POS_SELECT && p <= leave_position(); p += step) {
        if (!menu_enabled(p)) continue;
        cursor_gotopos(position, 3, MENU_ROW_OFFSET);
        printf("   ");
        position = p;
        cursor_gotopos(position, 3, MENU_ROW_OFFSET);
        printf("-->");
        break;
      }
      continue;
    }
    if (key != KEY_ENTER) continue;
    if (!run_item(position)) break;
    if (panel_stop) break;
    // The selection may have changed: the arrow stays where it was, or goes
    // to the nearest item above that can still be chosen.
    while (!menu_enabled(position)) position--;
    panel_raw_mode();
    print_main_menu(position);
  }
  restore_input();
  print_escapeseq(0);
  print_escapeseq(2);
  fflush(stdout);
  term_line();
}

// Leaves everything in the order of the start-up, backwards.
void release_all(bool text, bool store, bool record) {
  if (record) {
    free(SMDEV);
    SMDEV = nullptr;
  }
  if (store) clear_SM();
  if (text) FreeText();
}

}  // namespace

int panel_options(int argc, char **argv) {
  int named_host = 0;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (strcmp(a, "-debug") == 0 || strcmp(a, "-debugmax") == 0 || strcmp(a, "-log") == 0 ||
        strcmp(a, "-logmax") == 0) {
      bool max = strstr(a, "max") != nullptr;
      bool log = strncmp(a, "-log", 4) == 0;
      k_monitor = k_monitor1 = max ? 10 : 2;
      bDebug = 1;
      if (log) bDebugLog = 1;
      if (log)
        printf(max ? "\n\rDebug log mode MAX! \n\r" : "\n\rDebug log mode! \n\r");
      else
        printf(max ? "\n\rDebug mode MAX! \n\r" : "\n\rDebug mode! \n\r");
    } else if (strncmp(a, "-v", 2) == 0) {
      // The digits directly behind "-v", read without wrapping: a number
      // above 15 is ignored however large.
      unsigned long n = 0;
      for (const char *p = a + 2; *p >= '0' && *p <= '9'; p++)
        if (n <= MAX_UPS) n = n * 10 + static_cast<unsigned long>(*p - '0');
      if (n < MAX_UPS) {
        SM_Index = static_cast<u16>(n);
        printf("\n\rDirect show device number %u status! \n\r", static_cast<unsigned>(n));
      }
    } else if (a[0] != '-') {
      if (!named_host) {
        copy_field(Actual_IPAddress, PANEL_HOST_WIDTH, a);
        Actual_IPAddress[PANEL_HOST_WIDTH] = '\0';
        Actual_Device = 1;
        SM_Index = SM_INDEX_REMOTE;
        named_host = 1;
      } else {
        u16 n = 0;
        getnum(a, &n);
        Actual_Device = n;
      }
    }
  }
  return named_host;
}

int daemon_alive() {
  if (SM == nullptr) return 0;
  int64_t age = static_cast<int64_t>(wall_seconds()) - static_cast<int64_t>(SM->Heartbeat);
  if (age > STALE_HEARTBEAT_S) SM->AgentRunning = 0;
  return SM->AgentRunning;
}

int panel_key(int timeout_ms) {
  if (panel_stop) return KEY_EOF;
  int key = key_wait(timeout_ms < 0 ? PANEL_KEY_STEP_MS : timeout_ms);
  if (panel_stop) return KEY_EOF;
  if (key == KEY_CR) return KEY_ENTER;
  if (key != KEY_ESC) return key;
  int first = key_wait(ESC_FOLLOW_MS);
  if (first == KEY_EOF || panel_stop) return KEY_EOF;
  if (first == KEY_NONE) return KEY_IGNORED;
  int second = key_wait(ESC_FOLLOW_MS);
  if (second == KEY_EOF || panel_stop) return KEY_EOF;
  if (second == 'A') return KEY_UP;
  if (second == 'B') return KEY_DOWN;
  return KEY_IGNORED;
}

bool panel_input_gone() {
  if (panel_stop) return true;
  struct pollfd p = {0, POLLIN, 0};
  if (poll(&p, 1, 0) < 0) return errno != EINTR;
  if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return true;
  if ((p.revents & POLLIN) == 0) return false;
  // Readable: keys are waiting, or (a file, a pipe's last bytes) the end of
  // the input when nothing is left to read.
  int pending = 0;
  return ioctl(0, FIONREAD, &pending) == 0 && pending == 0;
}

void panel_line_mode() {
  print_escapeseq(2);
  fflush(stdout);
  term_line();
}

void panel_password_mode() {
  print_escapeseq(2);
  fflush(stdout);
  term_password();
}

void panel_raw_mode() {
  fflush(stdout);
  term_raw();
  print_escapeseq(1);
  print_escapeseq(4);
}

void message_screen(const char *text, int row) {
  framed_screen(row, text);
  print_line(1);
  fflush(stdout);
}

void panel_pause(u32 ms) {
  fflush(stdout);
  const long long end = monotonic_ms() + ms;
  while (!panel_stop) {
    long long left = end - monotonic_ms();
    if (left <= 0) break;
    // The signal handler interrupts the pause, so a stop is seen at once.
    pause_or_signal(static_cast<u32>(left));
  }
}

int panel_main(int argc, char **argv) {
  getprgdir(argc > 0 ? argv[0] : "", ProgramDir, sizeof ProgramDir);
  copy_field(panel_own_dir, sizeof panel_own_dir - 1, ProgramDir);
  debug_log_program = DEBUG_LOG_STATUS_CONSOLE;
  install_signals();
  int named_host = panel_options(argc, argv);

  if (LoadINI() != 0) {
    printf("\n\rCannot load initialization file! \n\r");
    return PANEL_EXIT_NO_INI;
  }
  if (AllocText() != 0) {
    printf("\n\rLow memory for strings! \n\r");
    return PANEL_EXIT_NO_TEXT_MEMORY;
  }
  if (LoadText(LANG_STATUS_CONSOLE, INI.SystemSettings.Language) != 0) {
    printf("\n\rCannot load language strings file! \n\r");
    FreeText();
    return PANEL_EXIT_NO_LANGUAGE;
  }
  int store = alloc_SM(SM_MODE_CREATE_OR_OPEN);
  if (store != SM_OK) {
    print_lang_message(store == SM_NO_MAPPING ? LANG_STORE_MAPPING : LANG_NO_STORE);
    FreeText();
    return PANEL_EXIT_NO_STORE;
  }
  int running = daemon_alive();
  printf("\n\rVigentd %s : %s \n\r", LangText[LANG_DAEMON_NAME], LangText[running ? LANG_RUNNING : LANG_NOT_RUNNING]);
  system_info(false, false, udp_header_selftest);
  // The daemon takes its log directory from the header: a console started
  // from another directory must not move a running daemon's logs.
  if (!running) copy_field(SM->ProgramDir, ProgramDir);

  SMDEV = static_cast<DeviceRecord *>(calloc(1, sizeof(DeviceRecord)));
  if (SMDEV == nullptr) {
    print_lang_message(LANG_NO_RECORD);
    release_all(true, true, false);
    return PANEL_EXIT_NO_RECORD;
  }
  if (open_port() != 0) {
    print_lang_message(LANG_NO_SOCKET);
    release_all(true, true, true);
    return PANEL_EXIT_NO_SOCKET;
  }
  if (!named_host) {
    copy_field(Actual_IPAddress, PANEL_HOST_WIDTH, INI.Network.RemoteIPAddress);
    Actual_IPAddress[PANEL_HOST_WIDTH] = '\0';
    Actual_Device = INI.Network.RemoteDevice;
    if (INI.Network.RemoteAutoStart && SM_Index == SM_INDEX_NONE) SM_Index = SM_INDEX_REMOTE;
  }
  // A remote target from the command line or RemoteAutoStart goes through
  // the connect step when it is first used.
  if (SM_Index == SM_INDEX_REMOTE) {
    remote_connect_pending = 1;
    setup_remote_record(Actual_IPAddress, Actual_Device, 0);
  }

  if (!panel_stop) main_menu();
  restore_input();
  printf("\n\r");
  fflush(stdout);
  close_port();
  release_all(true, true, true);
  // SIGINT and SIGTERM end the program, once it is in order, by their own
  // action, so the caller sees which one it was; a hang-up ends as the end
  // of the input does.
  int sig = panel_stop;
  if (sig == SIGINT || sig == SIGTERM) {
    signal(sig, SIG_DFL);
    raise(sig);
  }
  return PANEL_EXIT_OK;
}
