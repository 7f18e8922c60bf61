// The UPS-functions menu of the status console: which commands the selected
// unit accepts, the menu with its arrow, and the dialogue of one command
// (refusals, console password, confirmation and restart time, the request
// and its outcome).  Single-threaded; writes actual_screen and
// dorix_error_control.
#include <cstdio>

#include "confconsole/console/console.h"
#include "statusconsole/panel.h"
#include "statusconsole/screens.h"
#include "statusconsole/ups_functions.h"

namespace {

enum : int {
  POS_NONE_ENABLED = 6,    // the rule below item 5: where the arrow starts when no item is enabled
  POS_PASSWORD = 7,        // item 6, change the console password
  POS_LEAVE = 9,           // item 0
  MENU_ROW_OFFSET = 9,     // terminal row of the arrow = position + 9
  ITEMS = 5,
  MODEM_ANSWER_MAX_S = 10, // a modem unit whose last answer is older takes no command
  RESTART_MAX = 999,       // minutes
  MESSAGE_PAUSE_MS = 2000,
};

enum : u8 { COMM_PASSWORD_REFUSED = 251 };

// The command and language text of each menu item 1..5.
const u16 ITEM_COMMAND[ITEMS] = {UPS_CMD_SWITCH_OFF, UPS_CMD_BATTERY_TEST, UPS_CMD_6, UPS_CMD_11, UPS_CMD_12};
const int ITEM_TEXT[ITEMS] = {322, 324, 326, 380, 396};

bool enabled(u8 mask, int item) { return item >= 1 && item <= ITEMS && ((mask >> (item - 1)) & 1) != 0; }

void arrow(int position, const char *text) {
  cursor_gotopos(position, 3, MENU_ROW_OFFSET);
  printf("%s", text);
}

void title(int row) {
  framed_screen(row, lang(392));
}

// BEL, the text on a line of its own, a pause.
void refuse(int text) {
  printf("\a\n\r%s\n\r", lang(text));
  fflush(stdout);
  panel_pause(MESSAGE_PAUSE_MS);
}

int start_position(u8 mask) {
  for (int i = 1; i <= ITEMS; i++)
    if (enabled(mask, i)) return i;
  return POS_NONE_ENABLED;
}

int move_down(int pos, u8 mask) {
  if (pos == ITEMS || pos == POS_NONE_ENABLED) return POS_PASSWORD;
  if (pos == POS_PASSWORD) return POS_LEAVE;
  for (int q = pos + 1; q <= ITEMS; q++)
    if (enabled(mask, q)) return q;
  return POS_PASSWORD;
}

int move_up(int pos, u8 mask) {
  if (pos == POS_LEAVE) return POS_PASSWORD;
  int from = pos > ITEMS ? ITEMS : pos - 1;
  for (int q = from; q >= 1; q--)
    if (enabled(mask, q)) return q;
  return start_position(mask);
}

// The switch-off questions: confirmation, then the restart time (0xFFFF for
// none).  false when the operator did not confirm.
bool ask_switch_off(u16 *restart) {
  panel_line_mode();
  bool go = get_yesno(lang(8), lang(9), lang(395)) != 0;
  if (go) {
    if (get_yesno(lang(8), lang(9), lang(394)) != 0) {
      std::string prompt = strf("\n\r\r [%u-%u] : ", 0u, static_cast<unsigned>(RESTART_MAX));
      *restart = get_int(0, RESTART_MAX, prompt.c_str(), lang(479));
    } else {
      *restart = UPS_NO_RESTART;
    }
  }
  panel_raw_mode();
  return go;
}

}  // namespace

int Enabler(u16 command) {
  if (SM_Index == SM_INDEX_NONE) return 0;
  const DeviceRecord &r = *SMDEV;
  if (r.Connection == CONN_MODEM && real_time.load() - r.LastAnswerTime > MODEM_ANSWER_MAX_S) return 0;
  bool qvr361 = firmware_begins(r, "QVR361");
  switch (command) {
    case UPS_CMD_SWITCH_OFF: return 1;
    case UPS_CMD_BATTERY_TEST:
      return r.Family == FAMILY_VANTO || r.Family == FAMILY_KELMA || (r.Family == FAMILY_DORIX && !qvr361);
    case UPS_CMD_6: return r.Family == FAMILY_VANTO || (r.Family == FAMILY_DORIX && !qvr361);
    case UPS_CMD_11: return r.Family == FAMILY_VANTO;
    default: return 0;
  }
}

void print_ups_functions(int position, u8 mask) {
  title(4);
  for (int i = 1; i <= ITEMS; i++) {
    print_escapeseq(enabled(mask, i) ? COLOUR_WHITE : COLOUR_GREY);
    printf("\n\r      %d - %s", i, lang(ITEM_TEXT[i - 1]));
  }
  print_escapeseq(COLOUR_WHITE);
  print_line(0);
  printf("\n\r      6 - %s", lang(382));
  print_line(0);
  printf("\n\r      0 - %s", lang(474));
  printf("\n\r");
  print_line(1);
  arrow(position, "-->");
  fflush(stdout);
}

void send_command(u16 command) {
  title(9);
  if (SM_Index == SM_INDEX_NONE) {
    refuse(487);
    return;
  }
  if (SMDEV->Connection == CONN_VKT300) return;
  if (need_password && check_password() == 0) return;
  load_data();
  if (SMDEV->CommStatus == COMM_PASSWORD_REFUSED) {
    refuse(393);
    return;
  }
  if (Enabler(command) == 0) {
    refuse(482);
    return;
  }
  dorix_error_control = static_cast<u8>(SMDEV->DeviceData.ConfigText[4] - '0');
  u16 restart = UPS_NO_RESTART;
  if (command == UPS_CMD_SWITCH_OFF && !ask_switch_off(&restart)) return;
  printf("\n\r\n\r %s \n\r", lang(511));
  fflush(stdout);
  if (command == UPS_CMD_SWITCH_OFF)
    KovantUPSOFF(SM_Index, 1, restart);
  else
    KovantUPSCommand(SM_Index, command, 0);
  // The outcome stays on the screen for a moment: a request that timed out
  // must not look done.
  printf("\n\r %s \n\r", ups_outcome_text(ups_outcome));
  fflush(stdout);
  panel_pause(MESSAGE_PAUSE_MS);
}

void ups_functions() {
  if (SM_Index == SM_INDEX_NONE) {
    actual_screen = 0;
    return;
  }
  load_data();
  if (SMDEV->CommStatus == COMM_PASSWORD_REFUSED) {
    message_screen(lang(393));
    panel_pause(MESSAGE_PAUSE_MS);
    return;
  }
  u8 mask = 0;
  for (int i = 1; i <= ITEMS; i++)
    if (Enabler(ITEM_COMMAND[i - 1])) mask = static_cast<u8>(mask | (1u << (i - 1)));
  int pos = start_position(mask);
  print_ups_functions(pos, mask);
  for (;;) {
    int key = panel_key();
    if (key == KEY_EOF || panel_stop) return;
    if (key == '\n') {
      if (pos == POS_LEAVE) return;
      if (pos >= 1 && pos <= ITEMS) send_command(ITEM_COMMAND[pos - 1]);
      if (pos == POS_PASSWORD) change_password();
      if (panel_stop) return;
      print_ups_functions(pos, mask);
    } else if (key == KEY_DOWN && pos >= 1 && pos <= POS_PASSWORD) {
      arrow(pos, "   ");
      pos = move_down(pos, mask);
      arrow(pos, "-->");
    } else if (key == KEY_UP && pos >= 2 && pos <= POS_LEAVE) {
      arrow(pos, "   ");
      pos = move_up(pos, mask);
      arrow(pos, "-->");
    }
    fflush(stdout);
  }
}
