// The connection list of the 16 UPS slots, the UPS editor (name, model
// code, serial number, the three shutdown rules) with the defaults of a new
// unit and the deletion check, and the connection editor of one unit (type,
// serial line or remote agent, agent password).  Console thread only;
// edits INI1.UPS and reads INI1.Groups and INI1.SerialPort.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "common/config.h"
#include "common/model.h"
#include "common/util.h"
#include "confconsole/console/console.h"
#include "confconsole/menus.h"

namespace {

constexpr size_t NAME_ENTRY_WIDTH = 120;      // the name entry reads up to 118 characters
constexpr size_t AGENT_PASSWORD_WIDTH = 120;

char *ups_block(int slot) { return reinterpret_cast<char *>(&INI1.UPS[slot]); }

bool slot_named(int slot) { return !field_empty(INI1.UPS[slot].Name); }

int named_units() {
  int n = 0;
  for (int s = 0; s < MAX_UPS; s++) n += slot_named(s) ? 1 : 0;
  return n;
}

// ---- Connection list ----

// The model column: the code when it is recognised, else text 249.
const char *model_text(int slot) {
  if (FindUpsModelTxt(INI1.UPS[slot].Type, sizeof INI1.UPS[slot].Type) != nullptr) return FindModel.ModelText;
  return menu_lang(249);
}

void print_connection_text(const UpsConfig &u) {
  std::string port = field_str(u.Port), ip = field_str(u.IPAddress);
  switch (u.Connection) {
    case CONN_SERIAL:
      printf("%s - %s - %02u", menu_lang(131), port.c_str(), static_cast<unsigned>(u.Address));
      break;
    case CONN_SNMP:
      printf("SNMP - %s - %u", ip.c_str(), static_cast<unsigned>(u.Device));
      break;
    case CONN_TCPIP:
      printf("TCP/IP - %s - %u", ip.c_str(), static_cast<unsigned>(u.Device));
      break;
    case CONN_SNMP1628:
      printf("SNMP(1628) - %s - %u", port.c_str(), static_cast<unsigned>(u.Device));
      break;
    default:
      printf("%s", menu_lang(242));
      break;
  }
}

void draw_slot(int, int row) {
  printf(row < 10 ? "\n\r       %u - " : "\n\r      %u - ", static_cast<unsigned>(row));
  print_escapeseq(6);
  print_ups_line(row - 1);
}

}  // namespace

void print_ups_line(int slot) {
  if (!slot_named(slot)) {
    printf("%s", menu_lang(335));
    return;
  }
  char model[MODEL_TEXT_WIDTH + 1];
  copy_field(model, sizeof model - 1, model_text(slot));
  model[sizeof model - 1] = '\0';
  printf("%-16s %-18s ", field_str(INI1.UPS[slot].Name).c_str(), model);
  print_connection_text(INI1.UPS[slot]);
}

namespace {

int open_slot(int, int row) {
  ups_param(row - 1);
  return row;
}

bool groups_reachable(int) { return named_units() > 1; }

int open_groups(int, int row) {
  paralel_fnc();
  return row;
}

MenuRow make_slot_rows_entry(int row) { return menu_action(row, "", -1, open_slot).drawn_by(draw_slot); }

const MenuRow connection_rows[] = {
    make_slot_rows_entry(1), make_slot_rows_entry(2), make_slot_rows_entry(3), make_slot_rows_entry(4),
    make_slot_rows_entry(5), make_slot_rows_entry(6), make_slot_rows_entry(7), make_slot_rows_entry(8),
    make_slot_rows_entry(9), make_slot_rows_entry(10), make_slot_rows_entry(11), make_slot_rows_entry(12),
    make_slot_rows_entry(13), make_slot_rows_entry(14), make_slot_rows_entry(15), make_slot_rows_entry(16),
    menu_separator(17),
    menu_action(18, "      17 - ", 47, open_groups).when(groups_reachable),
    menu_separator(19),
    menu_return(20, "       0 - "),
};

MenuScreen make_connection_screen() {
  MenuScreen s = menu_screen(0, 3, 43, connection_rows);
  s.compact = true;
  return s;
}

// ---- UPS editor ----

// A named group that lists the slot as a member.
bool listed_by_group(int slot) {
  for (const GroupRecord &g : INI1.Groups) {
    if (field_empty(g.Name)) continue;
    for (int m = 0; m < MAX_GROUP_MEMBERS; m++)
      if (g.UPS[m] == slot + 1) return true;
  }
  return false;
}

void show_name(int slot) {
  print_escapeseq(6);
  printf("     %s", field_str(INI1.UPS[slot].Name).c_str());
}

void show_free(int) {
  print_escapeseq(6);
  printf("%s", menu_lang(335));
}

// Name entry: '*' deletes a named unit (refused while a named group lists
// it), any other text names the slot, a free one first getting the defaults
// of a new unit.  Deletion only empties the name: the writer remaps every
// reference to the units behind it when it renumbers the sections.
int enter_name(int slot, int row) {
  value_entry_begin(menu_lang(68), field_str(INI1.UPS[slot].Name).c_str());
  printf("\n\r%s", menu_lang(336));
  printf("\n\r%s", menu_lang(337));
  char typed[NAME_ENTRY_WIDTH] = {};
  get_str_ini(typed, sizeof typed, menu_lang(332));
  int next = row;
  if (typed[0] == '*') {
    if (!slot_named(slot)) {
      next = MENU_LEAVE;
    } else if (listed_by_group(slot)) {
      menu_message(246);
    } else {
      copy_field(INI1.UPS[slot].Name, "");
      next = MENU_LEAVE;
    }
  } else if (typed[0] != '\0' && typed[0] != 27) {
    if (!slot_named(slot)) ups_new_defaults(slot);
    copy_field(INI1.UPS[slot].Name, typed);
  }
  value_entry_end();
  return next;
}

void show_model(int slot) {
  print_escapeseq(6);
  printf("     %s", model_text(slot));
}

// Model entry: asked again until the code is recognised; an empty line (or
// ESC) leaves the entry with the code it had.
int enter_model(int slot, int row) {
  for (;;) {
    value_entry_begin(menu_lang(50), model_text(slot));
    char code[sizeof INI1.UPS[slot].Type] = {};
    get_str_ini(code, sizeof code, menu_lang(332));
    if (code[0] == '\0' || code[0] == 27) break;
    if (FindUpsModelTxt(code, sizeof code) != nullptr) {
      std::memcpy(INI1.UPS[slot].Type, code, sizeof code);
      break;
    }
    menu_message(249);
    value_entry_end();
  }
  value_entry_end();
  return row;
}

int open_connection(int slot, int row) {
  ups_conn_param(slot);
  return row;
}

bool delay_rule_on(int slot) { return INI1.UPS[slot].SystemShutdown != 0 && INI1.UPS[slot].SystemShutDelayAllow != 0; }
bool lead_rule_on(int slot) { return INI1.UPS[slot].SystemShutdown != 0 && INI1.UPS[slot].SystemShutLeadAllow != 0; }
bool ups_off_on(int slot) { return INI1.UPS[slot].UPSShutdown != 0; }

void show_delay_rule(int slot) { menu_print_switch(delay_rule_on(slot), 324, 340); }
void show_lead_rule(int slot) { menu_print_switch(lead_rule_on(slot), 324, 340); }

// A rule switch: SystemShutdown stays equal to (delay rule or lead rule).
void switch_rule(UpsConfig &u, bool delay_rule) {
  u8 x = delay_rule ? u.SystemShutDelayAllow : u.SystemShutLeadAllow;
  u8 y = delay_rule ? u.SystemShutLeadAllow : u.SystemShutDelayAllow;
  if (x != 0) {
    x = 0;
    if (y == 0) u.SystemShutdown = 0;
  } else {
    x = 1;
    u.SystemShutdown = 1;
  }
  if (delay_rule)
    u.SystemShutDelayAllow = x;
  else
    u.SystemShutLeadAllow = x;
}

int toggle_delay_rule(int slot, int row) {
  switch_rule(INI1.UPS[slot], true);
  return row;
}

int toggle_lead_rule(int slot, int row) {
  switch_rule(INI1.UPS[slot], false);
  return row;
}

// The lead time must cover the UPS switch-off delay: raised to the delay in
// whole minutes, rounded up.
void check_lead(UpsConfig &u) {
  u32 lead = u.SystemShutdownLead, delay = u.UPSShutdownDelay;
  if (lead * 60 < delay) {
    menu_message(258);
    u.SystemShutdownLead = static_cast<u16>((delay + 59) / 60);
  }
}

void after_lead(int slot) {
  if (INI1.UPS[slot].UPSShutdown != 0) check_lead(INI1.UPS[slot]);
}

void after_ups_off_delay(int slot) {
  if (INI1.UPS[slot].SystemShutLeadAllow != 0) check_lead(INI1.UPS[slot]);
}

const MenuRow ups_named_rows[] = {
    menu_action(1, "      1 - ", 68, enter_name, true).shows(show_name),
    menu_action(2, "      2 - ", 50, enter_model, true).shows(show_model),
    menu_text(3, "      3 - ", 129, MENU_FIELD(ups_block, UpsConfig, Serial)),
    menu_action(4, "      4 - ", 130, open_connection),
    menu_separator(5),
    menu_action(6, "      5 - ", 72, toggle_delay_rule, true).shows(show_delay_rule),
    menu_number(7, "          5.1 - ", 137, MENU_FIELD(ups_block, UpsConfig, SystemShutdownDelay), 0, 65535)
        .when(delay_rule_on),
    menu_separator(8),
    menu_action(9, "      6 - ", 72, toggle_lead_rule, true).shows(show_lead_rule),
    menu_number(10, "          6.1 - ", 138, MENU_FIELD(ups_block, UpsConfig, SystemShutdownLead), 0, 65535)
        .when(lead_rule_on)
        .then(after_lead),
    menu_separator(11),
    menu_toggle(12, "      7 - ", 139, MENU_FIELD(ups_block, UpsConfig, UPSShutdown)),
    menu_number(13, "          7.1 - ", 141, MENU_FIELD(ups_block, UpsConfig, UPSShutdownDelay), 0, 65535)
        .when(ups_off_on)
        .then(after_ups_off_delay),
    menu_separator(14),
    menu_return(15),
};

const MenuRow ups_free_rows[] = {
    menu_action(1, "      1 - ", 68, enter_name, true).shows(show_free),
    menu_separator(2),
    menu_return(3),
};

void layout_ups(MenuScreen &s, int slot) {
  if (slot_named(slot))
    menu_use_rows(s, ups_named_rows);
  else
    menu_use_rows(s, ups_free_rows);
}

// ---- Connection editor ----

bool network_type(u16 type) { return type == CONN_SNMP || type == CONN_TCPIP || type == CONN_SNMP1628; }
// Types 1 and 4, which this editor cannot choose, are edited like serial
// units so that the arrow can always reach the return row.
bool serial_rows_on(int slot) { return !network_type(INI1.UPS[slot].Connection); }
bool agent_rows_on(int slot) { return network_type(INI1.UPS[slot].Connection); }
bool tcpip_on(int slot) { return INI1.UPS[slot].Connection == CONN_TCPIP; }
bool agent_password_on(int slot) { return tcpip_on(slot) && INI1.UPS[slot].Password != 0; }

void show_type(int slot) {
  const char *name;
  switch (INI1.UPS[slot].Connection) {
    case CONN_SERIAL: name = menu_lang(131); break;
    case CONN_SNMP: name = "SNMP"; break;
    case CONN_TCPIP: name = "TCP/IP"; break;
    case CONN_SNMP1628: name = "SNMP - RFC1628"; break;
    default: name = menu_lang(242); break;
  }
  menu_print_choice(name);
}

// The type cycle 0 -> 3 -> 2 -> 5 -> 0; types 1 and 4 stay.
int next_type(int slot, int row) {
  UpsConfig &u = INI1.UPS[slot];
  switch (u.Connection) {
    case CONN_SERIAL: u.Connection = CONN_TCPIP; break;
    case CONN_TCPIP: u.Connection = CONN_SNMP; break;
    case CONN_SNMP: u.Connection = CONN_SNMP1628; break;
    case CONN_SNMP1628: u.Connection = CONN_SERIAL; break;
    default: break;
  }
  return row;
}

void show_address(int slot) {
  print_escapeseq(6);
  printf("     %02u", static_cast<unsigned>(INI1.UPS[slot].Address));
}

void show_agent(int slot) {
  print_escapeseq(6);
  UpsConfig &u = INI1.UPS[slot];
  if (u.Connection == CONN_SNMP1628)
    printf("     %s", field_str(u.Port).c_str());
  else
    printf("     %s", field_str(u.IPAddress).c_str());
}

// An SNMP(1628) device's address goes into Port, with IPAddress the local
// host; the other agents' host into IPAddress.
int enter_agent(int slot, int row) {
  UpsConfig &u = INI1.UPS[slot];
  if (u.Connection == CONN_SNMP1628) {
    value_entry_begin(menu_lang(135), field_str(u.Port).c_str());
    get_str_ini(u.Port, sizeof u.Port, menu_lang(332));
    copy_field(u.IPAddress, "127.0.0.1");
  } else {
    value_entry_begin(menu_lang(135), field_str(u.IPAddress).c_str());
    get_str_ini(u.IPAddress, sizeof u.IPAddress, menu_lang(332));
  }
  value_entry_end();
  return row;
}

// Switching the agent's password on asks for it at once: it stays off until
// a non-empty one is given.
int toggle_agent_password(int slot, int row) {
  if (INI1.UPS[slot].Password != 0) {
    INI1.UPS[slot].Password = 0;
    return row;
  }
  u16 digest = 0;
  if (password_entry(AGENT_PASSWORD_WIDTH, &digest)) INI1.UPS[slot].Password = digest;
  return row;
}

int enter_agent_password(int slot, int row) {
  u16 digest = 0;
  if (password_entry(AGENT_PASSWORD_WIDTH, &digest)) {
    INI1.UPS[slot].Password = digest;
    return row;
  }
  INI1.UPS[slot].Password = 0;
  return 8;
}

const MenuRow ups_conn_rows[] = {
    menu_action(1, "      1 - ", 130, next_type, true).shows(show_type),
    menu_separator(2),
    menu_text(3, "          1.2 - ", 187, MENU_FIELD(ups_block, UpsConfig, Port)).when(serial_rows_on),
    menu_number(4, "          1.3 - ", 133, MENU_FIELD(ups_block, UpsConfig, Address), 0, 255)
        .when(serial_rows_on)
        .hint(" : ")
        .shows(show_address),
    menu_separator(5),
    menu_action(6, "          2.1 - ", 135, enter_agent, true).when(agent_rows_on).shows(show_agent),
    menu_number(7, "          2.2 - ", 136, MENU_FIELD(ups_block, UpsConfig, Device), 1, 65535)
        .when(agent_rows_on)
        .hint(" : "),
    menu_toggle(8, "          2.3 - ", 38, MENU_FIELD(ups_block, UpsConfig, Password))
        .when(tcpip_on)
        .acts(toggle_agent_password),
    menu_action(9, "          2.3.1 - ", 342, enter_agent_password).when(agent_password_on),
    menu_separator(10),
    menu_return(11),
};

}  // namespace

const MenuScreen connection_screen = make_connection_screen();
const MenuScreen ups_screen = menu_screen(2, 7, 127, ups_named_rows, layout_ups);
const MenuScreen ups_conn_screen = menu_screen(2, 7, 130, ups_conn_rows);

void ups_new_defaults(int slot) {
  UpsConfig &u = INI1.UPS[slot];
  copy_field(u.Type, "");
  copy_field(u.Serial, "");
  // The serial port's device, unless it is unset or the writer's "AUTO".
  std::string device = field_str(INI1.SerialPort.Device);
  copy_field(u.Port, device == "AUTO" ? "" : device.c_str());
  u.Address = 0;
  copy_field(u.IPAddress, "127.0.0.1");
  u.Connection = CONN_SERIAL;
  u.Password = 0;
  u.Device = 1;
  u.Message = 1;
  u.MessageDelay = 0;
  u.MessageRate = 60;
  u.MessageType = 0;
  u.SystemShutdown = 1;
  u.SystemShutDelayAllow = 1;
  u.SystemShutLeadAllow = 0;
  u.SystemShutdownDelay = 5;
  u.SystemShutdownLead = 5;
  u.UPSShutdown = 0;
  u.UPSShutdownDelay = 5;
  u.UPSReboot = 1;
}

void conn_param() { menu_run(connection_screen, 0); }

void ups_param(int slot) {
  if (slot < 0 || slot >= MAX_UPS) return;
  menu_run(ups_screen, slot);
}

void ups_conn_param(int slot) {
  if (slot < 0 || slot >= MAX_UPS) return;
  menu_run(ups_conn_screen, slot);
}
