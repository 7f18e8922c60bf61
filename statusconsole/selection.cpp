// Device selection (main-menu item 1): the selection menu, the list of the
// local daemon's UPS slots (from the console's own configuration, whose
// slots are the daemon's) and the form of a remote device, whose connect
// step probes the remote daemon and asks for its password when it refuses
// the empty one.  Single-threaded.  Writes SM_Index, Actual_IPAddress,
// Actual_Device, actual_screen, remote_connect_pending and, for a remote
// selection, SMDEV.
#include <cstdio>
#include <cstring>

#include "confconsole/console/console.h"
#include "statusconsole/panel.h"
#include "statusconsole/screens.h"

namespace {

enum : int {
  SELECT_ROW_OFFSET = 10,   // selection menu: row = position + 10
  LOCAL_ROW_OFFSET = 4,     // local list: row = position + 4
  REMOTE_ROW_OFFSET = 9,    // remote form: row = position + 9
  LOCAL_BACK = 18,          // position of the local list's back item
  NAME_COLUMN = 16,         // characters of the name column
  MODEL_COLUMN = 18,        // characters of the model column
  ADDRESS_ENTRY = 21,       // get_str field of an address: 19 characters
  PASSWORD_ENTRY = 99,      // get_str field of a remote password: 97 characters
  PASSWORD_FAIL_MS = 2000,
  NOT_RUNNING_MS = 1000,
};

enum : int {
  LANG_SERIAL = 46,
  LANG_REMOTE_TITLE = 47,
  LANG_NOT_RUNNING = 48,
  LANG_PASSWORD = 68,
  LANG_PASSWORD_WRONG = 69,
  LANG_DEVICE = 74,
  LANG_ADDRESS = 89,
  LANG_MODEM = 104,
  LANG_SELECT_TITLE = 471,
  LANG_SELECT_LOCAL = 472,
  LANG_SELECT_REMOTE = 473,
  LANG_LEAVE = 474,
  LANG_LOCAL_TITLE = 475,
  LANG_MODEL_UNKNOWN = 476,
  LANG_SLOT_EMPTY = 477,
  LANG_DEVICE_RANGE = 479,
  LANG_CONNECT = 480,
  LANG_ENTER = 481,
};

// The null test comes first because SM has no store behind it until one is attached.
bool daemon_running() { return SM != nullptr && SM->AgentRunning; }

// An empty name marks a free slot, which the local list shows but the arrow skips.
bool slot_named(int slot) { return INI.UPS[slot].Name[0] != '\0'; }

void arrow(int old_position, int new_position, int offset) {
  cursor_gotopos(old_position, 3, offset);
  printf("   ");
  cursor_gotopos(new_position, 3, offset);
  printf("-->");
}

// The next position of a fixed list in the direction (+1 down, -1 up);
// the same position at the ends.
int list_next(const int *positions, int count, int position, int direction) {
  // Example with {1, 2, 4}: down from 2 finds i = 1, j = 2 and gives 4; down from 4 gives j = 3,
  // outside the list, so 4 is returned and the caller draws nothing.
  for (int i = 0; i < count; i++) {
    if (positions[i] != position) continue;
    int j = i + direction;
    return j >= 0 && j < count ? positions[j] : position;
  }
  // A position that is not in the list falls back to the first item.
  return positions[0];
}

// Pads text with blanks to width characters (longer texts stay whole).
std::string padded(const std::string &text, size_t width) {
  std::string out = text;
  // The size test also protects the unsigned subtraction, which would wrap to a huge count for a
  // text longer than width.
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

std::string connection_text(const UpsConfig &u) {
  char line[160];
  std::string ip = screen_text(u.IPAddress);
  // A serial unit is identified by port and two-digit address (5 is shown as 05), the network
  // kinds by host and device number. Any value not listed, 1 included, is shown as a modem.
  // snprintf cuts the line at 159 characters.
  switch (u.Connection) {
    case 0:
      snprintf(line, sizeof line, "%s - %s - %02u", LangText[LANG_SERIAL], screen_text(u.Port).c_str(),
               static_cast<unsigned>(u.Address));
      break;
    case 2: snprintf(line, sizeof line, "SNMP - %s - %u", ip.c_str(), static_cast<unsigned>(u.Device)); break;
    case 3: snprintf(line, sizeof line, "TCP/IP - %s - %u", ip.c_str(), static_cast<unsigned>(u.Device)); break;
    case 4: snprintf(line, sizeof line, "VKT300 - %s - %u", ip.c_str(), static_cast<unsigned>(u.Device)); break;
    case 5:
      snprintf(line, sizeof line, "SNMP(1628) - %s - %u", screen_text(u.Port).c_str(), static_cast<unsigned>(u.Device));
      break;
    default: snprintf(line, sizeof line, "%s", LangText[LANG_MODEM]); break;
  }
  return line;
}

// Runs a list menu of fixed positions: returns the position Enter was
// pressed on, or -1 at the end of the input.
int run_list(const int *positions, int count, int offset, int position) {
  // Only the arrows, Enter and the end of input have an effect; other keys are read and dropped.
  // The caller must have drawn the arrow at the starting position, since only changes are painted
  // here.
  for (;;) {
    int key = panel_key();
    if (key == KEY_EOF) return -1;
    if (key == KEY_UP || key == KEY_DOWN) {
      int next = list_next(positions, count, position, key == KEY_DOWN ? 1 : -1);
      if (next != position) arrow(position, next, offset);
      position = next;
    } else if (key == KEY_ENTER) {
      return position;
    }
  }
}

// Edits in place, so address must have room for PANEL_HOST_WIDTH + 1 bytes. Typing needs line
// mode, while the menus read single keys, hence the return to raw mode at the end.
void edit_address(char *address) {
  menu_insert_value(LangText[LANG_ADDRESS]);
  printf("%s", address);
  print_escapeseq(4);
  print_line(0);
  printf("\n\r");
  panel_line_mode();
  char entry[ADDRESS_ENTRY];
  memset(entry, 0, sizeof entry);
  get_str(entry, sizeof entry, LangText[LANG_ENTER]);
  // An empty entry keeps the old address.
  if (entry[0] != '\0') {
    copy_field(address, PANEL_HOST_WIDTH, entry);
    address[PANEL_HOST_WIDTH] = '\0';
  }
  panel_raw_mode();
}

u16 edit_device(u16 device) {
  menu_insert_value(LangText[LANG_DEVICE]);
  printf("%u", static_cast<unsigned>(device));
  print_escapeseq(4);
  print_line(0);
  printf("\n\r");
  panel_line_mode();
  printf("\n\r%s [%u-%u]\t", LangText[LANG_ENTER], 1u, 65535u);
  print_escapeseq(6);
  u16 value = get_int1(1, 65535, device, 0, LangText[LANG_DEVICE_RANGE]);
  panel_raw_mode();
  return value;
}

}  // namespace

// Builds the list of reachable positions from the named slots on each call. With slots 0 and 4
// named it is {1, 5, 18}, so down from 1 jumps to 5 and down from 5 to the back item.
int local_next(int position, int direction) {
  int positions[MAX_UPS + 1];
  int count = 0;
  for (int slot = 0; slot < MAX_UPS; slot++)
    if (slot_named(slot)) positions[count++] = slot + 1;
  positions[count++] = LOCAL_BACK;
  // Position 0 asks for the starting item: the first named slot, or the back item when no slot is
  // named.
  if (position <= 0) return positions[0];
  return list_next(positions, count, position, direction);
}

void print_select_ups(int position) {
  framed_screen(5, LangText[LANG_SELECT_TITLE]);
  printf("\n\r      1 - %s", LangText[LANG_SELECT_LOCAL]);
  printf("\n\r      2 - %s", LangText[LANG_SELECT_REMOTE]);
  print_line(0);
  printf("\n\r      0 - %s", LangText[LANG_LEAVE]);
  printf("\n\r");
  print_line(1);
  cursor_gotopos(position, 3, SELECT_ROW_OFFSET);
  printf("-->");
}

void select_ups() {
  // Without a running daemon there are no local units to offer, so the remote form opens directly.
  if (!daemon_running()) {
    select_remote();
    return;
  }
  static const int positions[] = {1, 2, 4};
  print_select_ups(1);
  // Position 4 (leave) and -1 (end of input) match neither test below and change nothing.
  int chosen = run_list(positions, 3, SELECT_ROW_OFFSET, 1);
  if (chosen == 1) select_local();
  if (chosen == 2) select_remote();
}

void print_select_local(int position) {
  print_escapeseq(0);
  cursor_gotopos(1, 0, 0);
  print_line(1);
  print_center(LangText[LANG_LOCAL_TITLE], '*');
  print_line(1);
  for (int slot = 0; slot < MAX_UPS; slot++) {
    // Free slots are printed as well, which keeps slot + 1 equal to the arrow position. The
    // shorter indent from 10 on aligns the numbers.
    printf(slot + 1 < 10 ? "\n\r       %u - " : "\n\r      %u - ", static_cast<unsigned>(slot + 1));
    const UpsConfig &u = INI.UPS[slot];
    if (slot_named(slot)) {
      print_escapeseq(6);
      // A null model here means that the type was found, and the configured type text is shown;
      // otherwise the "unknown" text takes its place.
      const char *model = FindUpsModelTxt(u.Type, sizeof u.Type, true) != nullptr ? nullptr : LangText[LANG_MODEL_UNKNOWN];
      std::string model_text = model != nullptr ? std::string(model) : screen_text(u.Type);
      printf("%s %s %s", padded(screen_text(u.Name), NAME_COLUMN).c_str(), padded(model_text, MODEL_COLUMN).c_str(),
             connection_text(u).c_str());
    } else {
      print_escapeseq(5);
      printf("%s", LangText[LANG_SLOT_EMPTY]);
    }
    print_escapeseq(4);
  }
  print_line(0);
  printf("\n\r      0 - %s", LangText[LANG_LEAVE]);
  printf("\n\r");
  print_line(1);
  cursor_gotopos(position, 3, LOCAL_ROW_OFFSET);
  printf("-->");
}

void select_local() {
  if (!daemon_running()) {
    printf("\n\r%s \n\r", LangText[LANG_NOT_RUNNING]);
    panel_pause(NOT_RUNNING_MS);
    return;
  }
  int position = local_next(0, 1);
  print_select_local(position);
  for (;;) {
    int key = panel_key();
    // The end of input leaves without touching the selection or loading data.
    if (key == KEY_EOF) return;
    if (key == KEY_UP || key == KEY_DOWN) {
      int next = local_next(position, key == KEY_DOWN ? 1 : -1);
      if (next != position) arrow(position, next, LOCAL_ROW_OFFSET);
      position = next;
    } else if (key == KEY_ENTER) {
      break;
    }
  }
  // Position 5 selects index 4. The back item keeps the former selection, but the data is reloaded
  // either way.
  if (position != LOCAL_BACK) {
    SM_Index = static_cast<u16>(position - 1);
    remote_connect_pending = 0;
    if (actual_screen == 0) actual_screen = 1;
  }
  load_data();
}

void print_select_remote(int position, const char *address, u16 device) {
  framed_screen(4, LangText[LANG_REMOTE_TITLE]);
  printf("\n\r      1 - %s:", LangText[LANG_ADDRESS]);
  print_escapeseq(6);
  printf("     %s", address);
  print_escapeseq(4);
  printf("\n\r      2 - %s:", LangText[LANG_DEVICE]);
  print_escapeseq(6);
  printf("     %u", static_cast<unsigned>(device));
  print_escapeseq(4);
  print_line(0);
  printf("\n\r      3 - %s", LangText[LANG_CONNECT]);
  print_line(0);
  printf("\n\r      0 - %s", LangText[LANG_LEAVE]);
  printf("\n\r");
  print_line(1);
  cursor_gotopos(position, 3, REMOTE_ROW_OFFSET);
  printf("-->");
}

// The form works on copies of the address and device. The selection changes only if connect_remote
// gets as far as storing them, so leaving the form discards the edits.
void select_remote() {
  char address[PANEL_HOST_WIDTH + 1];
  copy_field(address, PANEL_HOST_WIDTH, Actual_IPAddress);
  address[PANEL_HOST_WIDTH] = '\0';
  u16 device = Actual_Device;
  static const int positions[] = {1, 2, 4, 6};
  int position = 1;
  for (;;) {
    print_select_remote(position, address, device);
    // Starting from the last position keeps the arrow on the item just edited. Both 6 (leave) and
    // -1 end in the default branch.
    position = run_list(positions, 4, REMOTE_ROW_OFFSET, position);
    switch (position) {
      case 1: edit_address(address); break;
      case 2: device = edit_device(device); break;
      case 4: connect_remote(address, device); return;
      default: return;
    }
    if (panel_stop) return;
  }
}

// Starts the private record afresh, so that no data of the former unit survives. The digest is
// kept in PeerPassword, from where later requests to the remote target take their password.
// Connection 3 is the TCP/IP kind.
void setup_remote_record(const char *address, u16 device, u16 digest) {
  memset(SMDEV, 0, sizeof *SMDEV);
  SMDEV->PeerPassword = digest;
  copy_field(SMDEV->Name, "Remote UPS");
  copy_field(SMDEV->Host, address);
  SMDEV->DeviceNo = device;
  SMDEV->Connection = 3;
  SMDEV->Family = FAMILY_UNKNOWN;
  SMDEV->DataValid = 0;
  lastcomtime = 0;
  tcpip_errors = 0;
}

// Returns 1 when the selection was stored and 0 when the operator gave up or the password failed;
// in the latter cases the former selection stays. With refused set, the probe with the empty
// password is skipped and the question comes at once.
int connect_remote(const char *address_in, u16 device, bool refused) {
  char address[PANEL_HOST_WIDTH + 1];
  copy_field(address, PANEL_HOST_WIDTH, address_in);
  address[PANEL_HOST_WIDTH] = '\0';
  print_escapeseq(0);
  cursor_gotopos(8, 0, 0);
  printf("\n\rCheck password ... ");
  fflush(stdout);
  u16 digest = 0;
  int probe = refused ? 1 : CheckUDPPassword(address, device, 0);
  // Only a result of 1 leads to the password question. Any other result of this first probe goes
  // on to the selection with digest 0.
  if (probe == 1) {
    panel_password_mode();
    char entry[PASSWORD_ENTRY];
    memset(entry, 0, sizeof entry);
    get_str(entry, sizeof entry, LangText[LANG_PASSWORD]);
    panel_raw_mode();
    // An entry beginning with an asterisk cancels, as does a stop request.
    if (entry[0] == '*' || panel_stop) return 0;
    digest = CalculatePassword(entry);
    memset(entry, 0, sizeof entry);
    probe = CheckUDPPassword(address, device, digest);
    // Stricter than the first probe: here every non-zero result counts as failure.
    if (probe != 0) {
      printf("\a");
      printf("\n\r%s\n\r", LangText[LANG_PASSWORD_WRONG]);
      panel_pause(PASSWORD_FAIL_MS);
      return 0;
    }
  }
  copy_field(Actual_IPAddress, PANEL_HOST_WIDTH, address);
  Actual_IPAddress[PANEL_HOST_WIDTH] = '\0';
  Actual_Device = device;
  remote_connect_pending = 0;
  // An empty address deselects: the index becomes SM_INDEX_NONE and SMDEV is left as it was.
  if (address[0] != '\0') {
    SM_Index = SM_INDEX_REMOTE;
    setup_remote_record(address, device, digest);
  } else {
    SM_Index = SM_INDEX_NONE;
  }
  // Screen 0 moves on to page 1 after a selection; a page already open is kept.
  if (actual_screen == 0) actual_screen = 1;
  return 1;
}
