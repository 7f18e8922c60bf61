// The System menu (identity texts, language, event and data log), the
// language chooser with its name table read from the language files, and
// the Network menu (poll rate, server switch, UDP port, HTML pages, remote
// commands, remote-access password).  Console thread only; edits
// INI1.SystemSettings and INI1.Network, and rebuilds language_names.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "common/config.h"
#include "common/util.h"
#include "confconsole/console/console.h"
#include "confconsole/menus.h"

char language_names[LANGUAGES][LANGUAGE_NAME_WIDTH + 1];

namespace {

constexpr u32 DATALOG_HOURS_MAX = 30000;  // hours, bound of DataLogMin and DataLogMax
constexpr u32 NET_PORT_MIN = 1000;
// The status console takes ports up to Port + 21 and the daemon Port - 4.
constexpr u32 NET_PORT_MAX = 65535 - 21;
constexpr size_t NET_PASSWORD_WIDTH = 256;

char *sys_block(int) { return reinterpret_cast<char *>(&INI1.SystemSettings); }
char *net_block(int) { return reinterpret_cast<char *>(&INI1.Network); }

bool datalog_on(int) { return INI1.SystemSettings.DataLog != 0; }
bool protection_on(int) { return INI1.SystemSettings.PasswordProtection != 0; }

u16 clamp_hours(int v) {
  if (v < 1) return 1;
  if (v > static_cast<int>(DATALOG_HOURS_MAX)) return static_cast<u16>(DATALOG_HOURS_MAX);
  return static_cast<u16>(v);
}

// The minimum must stay below the maximum: corrected to maximum - 1.
void check_datalog_min(int) {
  int min = INI1.SystemSettings.DataLogMin, max = INI1.SystemSettings.DataLogMax;
  if (min > max - 1) {
    menu_message(287);
    INI1.SystemSettings.DataLogMin = clamp_hours(max - 1);
  }
}

// The maximum must stay above the minimum: corrected to minimum + 1.
void check_datalog_max(int) {
  int min = INI1.SystemSettings.DataLogMin, max = INI1.SystemSettings.DataLogMax;
  if (max < min + 1) {
    menu_message(287);
    INI1.SystemSettings.DataLogMax = clamp_hours(min + 1);
  }
}

void show_language(int) {
  unsigned n = INI1.SystemSettings.Language;
  print_escapeseq(6);
  printf("     %s", n < LANGUAGES ? language_names[n] : "");
}

int open_languages(int, int row) {
  menu_languages();
  return row;
}

int open_network(int, int row) {
  network_param();
  return row;
}

// Switching protection on asks for the password at once: it stays off until
// a non-empty one is given, so there is never a digest nobody typed.
int toggle_protection(int, int row) {
  if (INI1.SystemSettings.PasswordProtection != 0) {
    INI1.SystemSettings.PasswordProtection = 0;
    return row;
  }
  u16 digest = 0;
  if (password_entry(NET_PASSWORD_WIDTH, &digest)) INI1.SystemSettings.PasswordProtection = digest;
  return row;
}

// A new password; an empty entry switches protection off.
int enter_password(int, int row) {
  u16 digest = 0;
  if (password_entry(NET_PASSWORD_WIDTH, &digest)) {
    INI1.SystemSettings.PasswordProtection = digest;
    return row;
  }
  INI1.SystemSettings.PasswordProtection = 0;
  return 7;
}

const MenuRow system_rows[] = {
    menu_text(1, "      1 - ", 18, MENU_FIELD(sys_block, SystemSettings, Name)),
    menu_text(2, "      2 - ", 19, MENU_FIELD(sys_block, SystemSettings, Location)),
    menu_text(3, "      3 - ", 20, MENU_FIELD(sys_block, SystemSettings, Contact)),
    menu_separator(4),
    menu_action(5, "      4 - ", 21, open_languages, true).shows(show_language),
    menu_separator(6),
    menu_toggle(7, "      5 - ", 23, MENU_FIELD(sys_block, SystemSettings, EventLog)),
    menu_toggle(8, "      6 - ", 24, MENU_FIELD(sys_block, SystemSettings, DataLog)),
    menu_number(9, "          6.1 - ", 25, MENU_FIELD(sys_block, SystemSettings, DataLogRate), 1, 1000).when(datalog_on),
    menu_number(10, "          6.2 - ", 26, MENU_FIELD(sys_block, SystemSettings, DataLogMin), 1, DATALOG_HOURS_MAX)
        .when(datalog_on)
        .then(check_datalog_min),
    menu_number(11, "          6.3 - ", 27, MENU_FIELD(sys_block, SystemSettings, DataLogMax), 1, DATALOG_HOURS_MAX)
        .when(datalog_on)
        .then(check_datalog_max),
    menu_separator(12),
    menu_action(13, "      7 - ", 30, open_network),
    menu_separator(14),
    menu_return(15),
};

const MenuRow network_rows[] = {
    menu_number(1, "      1 - ", 34, MENU_FIELD(net_block, NetworkSettings, CheckRate), 1, 255),
    menu_toggle(2, "      2 - ", 35, MENU_FIELD(net_block, NetworkSettings, Server)),
    menu_number(3, "      3 - ", 33, MENU_FIELD(net_block, NetworkSettings, Port), NET_PORT_MIN, NET_PORT_MAX),
    menu_toggle(4, "      4 - ", 37, MENU_FIELD(sys_block, SystemSettings, IgnoreRemoteUPSCommands)),
    menu_toggle(5, "      5 - ", 41, MENU_FIELD(net_block, NetworkSettings, HTTP)),
    menu_text(6, "      6 - ", 42, MENU_FIELD(net_block, NetworkSettings, HTTPPath)),
    menu_toggle(7, "      7 - ", 38, MENU_FIELD(sys_block, SystemSettings, PasswordProtection)).acts(toggle_protection),
    menu_action(8, "          7.1 - ", 342, enter_password).when(protection_on),
    menu_separator(9),
    menu_return(10),
};

// ---- Language chooser ----
// Rows 1..count are the languages shown, count + 1 a rule, count + 2 the
// return item; rebuilt from language_names before each draw.
MenuRow language_rows[LANGUAGES + 2];

void draw_language(int, int row) { printf("\n\r      %s", language_names[row - 1]); }

int choose_language(int, int row) {
  INI1.SystemSettings.Language = static_cast<u8>(row - 1);
  return MENU_LEAVE;
}

void layout_languages(MenuScreen &s, int) {
  int count = 1;  // entry 0 is shown even when it is empty
  while (count < LANGUAGES && language_names[count][0] != '\0') count++;
  size_t n = 0;
  for (int r = 1; r <= count; r++) language_rows[n++] = menu_action(r, "      ", -1, choose_language).drawn_by(draw_language);
  language_rows[n++] = menu_separator(count + 1);
  // The chooser's return row has no number: "\n\r      " and text 318.
  language_rows[n++] = menu_return(count + 2, "      ");
  s.rows = language_rows;
  s.count = n;
}

}  // namespace

const MenuScreen system_screen = menu_screen(0, 6, 16, system_rows);
const MenuScreen network_screen = menu_screen(2, 7, 30, network_rows);
const MenuScreen language_screen = menu_screen(3, 8, 4, layout_languages);

void read_language_names() {
  std::memset(language_names, 0, sizeof language_names);
  for (int nn = 0; nn < LANGUAGES; nn++) {
    char path[512];
    snprintf(path, sizeof path, "%slang_%02d.ini", ProgramDir, nn);
    FILE *f = fopen(path, "r");
    if (f == nullptr) continue;
    char line[32] = {};
    if (fgets(line, sizeof line, f) != nullptr) {
      size_t len = strlen(line);
      // Only a real line end goes: LF, or CR LF.
      if (len > 0 && line[len - 1] == '\n') {
        line[--len] = '\0';
        if (len > 0 && line[len - 1] == '\r') line[--len] = '\0';
      }
      copy_field(language_names[nn], LANGUAGE_NAME_WIDTH, line);
    }
    fclose(f);
  }
}

void main_param() {
  read_language_names();
  menu_run(system_screen, 0);
}

void menu_languages() { menu_run(language_screen, 0, 1); }

void network_param() { menu_run(network_screen, 0); }
