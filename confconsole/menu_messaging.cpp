// The Messaging menu and its four screens: the SMS recipient list, the
// dial-up modem, the GSM modem that sends the SMS, and the WAP server
// switch.  Console thread only; edits INI1.SMS, INI1.ModemConfig,
// INI1.SMSConfig and INI1.WapConfig.
#include <cstddef>
#include <cstdio>

#include "common/config.h"
#include "confconsole/console/console.h"
#include "confconsole/menus.h"

namespace {

// Runs the console menus for SMS recipients, the two modems and the WAP switch as tables of rows
// handed to menu_run. The Messaging menu's rows call open_ functions, which run a nested screen
// and then hand their own row back so that the menu goes on. Modem, GSM and WAP settings are bound
// to fields of INI1 through the block functions, which return a block's start as bytes. Recipients
// have their own draw and edit functions instead.
char *modem_block(int) { return reinterpret_cast<char *>(&INI1.ModemConfig); }
// The cast drops the type, so a row's MENU_FIELD must name the struct this block really is; the
// compiler cannot catch a mismatch.
char *gsm_block(int) { return reinterpret_cast<char *>(&INI1.SMSConfig); }
char *wap_block(int) { return reinterpret_cast<char *>(&INI1.WapConfig); }

// Reads INI1 at each call, so switching row 1 of the modem screen changes the result for the rows
// below it.
bool modem_on(int) { return INI1.ModemConfig.Allowed != 0; }
bool gsm_on(int) { return INI1.SMSConfig.Allowed != 0; }

int open_sms_list(int, int row) {
  // Despite its name, gsm_param runs the SMS recipient list; the GSM modem screen is
  // gsm_modem_param.
  gsm_param();
  return row;
}

int open_modem(int, int row) {
  modem_param();
  return row;
}

int open_gsm_modem(int, int row) {
  gsm_modem_param();
  return row;
}

int open_wap(int, int row) {
  wap_param();
  return row;
}

const MenuRow messaging_rows[] = {
    menu_action(1, "      1 - ", 58, open_sms_list),
    menu_separator(2),
    menu_action(3, "      2 - ", 60, open_modem),
    menu_action(4, "      3 - ", 57, open_gsm_modem),
    menu_action(5, "      4 - ", 62, open_wap),
    menu_separator(6),
    menu_return(7),
};

// ---- SMS recipients ----

void draw_recipient(int, int row) {
  const SmsRecipient &r = INI1.SMS[row - 1];
  // The shorter indent for two digits keeps the dashes aligned: row 9 gets seven blanks, row 10
  // six.
  printf(row < 10 ? "\n\r       %u - " : "\n\r      %u - ", static_cast<unsigned>(row));
  // The name alone decides whether the entry counts as used: a number kept after the name was
  // cleared is not shown.
  if (field_empty(r.Name)) {
    print_escapeseq(6);
    printf("%s", menu_lang(335));
    return;
  }
  printf("%s: ", menu_lang(49));
  print_escapeseq(6);
  std::string name = " " + field_str(r.Name);
  // Pads to 20 columns including the leading blank; a name over 19 characters is not cut and
  // pushes the number to the right.
  printf("%-20s", name.c_str());
  print_escapeseq(4);
  printf("%s: ", menu_lang(59));
  print_escapeseq(6);
  printf(" %s", field_str(r.TelNumber).c_str());
}

// A name beginning with '*' frees the entry (its number stays); otherwise
// the number is asked next, also for an entry left without a name.
int edit_recipient(int, int row) {
  SmsRecipient &r = INI1.SMS[row - 1];
  value_entry_begin(menu_lang(49), field_str(r.Name).c_str());
  printf("\n\r  %s", menu_lang(336));
  printf("\n\r  %s", menu_lang(343));
  get_str_ini(r.Name, sizeof r.Name, menu_lang(332));
  value_entry_end();
  // Tested after the entry has been stored in r.Name, so the marker itself must be replaced by an
  // empty name here.
  if (r.Name[0] == '*') {
    copy_field(r.Name, "");
    return row;
  }
  value_entry_text(menu_lang(59), r.TelNumber, sizeof r.TelNumber, PHONE_CHARS);
  return row;
}

// The row has no prefix or label of its own because draw_recipient prints the whole line, number
// included.
MenuRow recipient_row(int row) { return menu_action(row, "", -1, edit_recipient).drawn_by(draw_recipient); }

// Row numbers double as indexes: draw_recipient and edit_recipient use INI1.SMS[row - 1], so rows
// 1 to 10 reach entries 0 to 9.
const MenuRow sms_list_rows[] = {
    recipient_row(1), recipient_row(2), recipient_row(3), recipient_row(4), recipient_row(5),
    recipient_row(6), recipient_row(7), recipient_row(8), recipient_row(9), recipient_row(10),
    menu_separator(11),
    menu_return(12, "       0 - "),
};

// ---- Dial-up modem, GSM modem, WAP ----

const MenuRow modem_rows[] = {
    menu_toggle(1, "      1 - ", 191, MENU_FIELD(modem_block, ModemSettings, Allowed)),
    menu_text(2, "      2 - ", 187, MENU_FIELD(modem_block, ModemSettings, Port)).when(modem_on),
    menu_text(3, "      3 - [1] ", 192, MENU_FIELD(modem_block, ModemSettings, Number1)).when(modem_on).accepting(PHONE_CHARS),
    menu_text(4, "      4 - [2] ", 193, MENU_FIELD(modem_block, ModemSettings, Number2)).when(modem_on).accepting(PHONE_CHARS),
    menu_number(5, "      5 - ", 194, MENU_FIELD(modem_block, ModemSettings, Repeat), 0, 99).when(modem_on),
    menu_number(6, "      6 - ", 195, MENU_FIELD(modem_block, ModemSettings, Delay), 0, 99).when(modem_on),
    menu_toggle(7, "      7 - ", 196, MENU_FIELD(modem_block, ModemSettings, IncommingAllowed)).when(modem_on),
    menu_separator(8),
    menu_return(9),
};

// Type is edited by a toggle row, so it is shown as one of two fixed words, with every nonzero
// value taken as the second.
void show_gsm_type(int) { menu_print_choice(INI1.SMSConfig.Type != 0 ? "1 - Falcom" : "0 - Siemens"); }

// Row 1 carries no gsm_on condition, so the switch stays reachable while the modem is off.
const MenuRow gsm_modem_rows[] = {
    menu_toggle(1, "      1 - ", 186, MENU_FIELD(gsm_block, SmsSettings, Allowed)),
    menu_text(2, "      2 - ", 187, MENU_FIELD(gsm_block, SmsSettings, Port)).when(gsm_on),
    menu_text(3, "      3 - ", 188, MENU_FIELD(gsm_block, SmsSettings, SMSCentre)).when(gsm_on).accepting(PHONE_CHARS),
    menu_toggle(4, "      4 - ", 189, MENU_FIELD(gsm_block, SmsSettings, Type)).when(gsm_on).shows(show_gsm_type),
    menu_separator(5),
    menu_return(6),
};

const MenuRow wap_rows[] = {
    menu_toggle(1, "      1 - ", 205, MENU_FIELD(wap_block, WapSettings, Allowed)),
    menu_separator(2),
    menu_return(3),
};

}  // namespace

// The screens stand outside the unnamed namespace because menus.h declares them extern; that
// declaration also gives these const objects external linkage.
const MenuScreen messaging_screen = menu_screen(4, 9, 197, messaging_rows);
const MenuScreen sms_list_screen = menu_screen(2, 7, 58, sms_list_rows);
const MenuScreen modem_screen = menu_screen(2, 7, 190, modem_rows);
const MenuScreen gsm_modem_screen = menu_screen(2, 7, 184, gsm_modem_rows);
const MenuScreen wap_screen = menu_screen(4, 9, 204, wap_rows);

// The context is 0 in all five calls, since the block functions, conditions and actions of these
// screens ignore it.
void mess_param() { menu_run(messaging_screen, 0); }
void gsm_param() { menu_run(sms_list_screen, 0); }
void modem_param() { menu_run(modem_screen, 0); }
void gsm_modem_param() { menu_run(gsm_modem_screen, 0); }
void wap_param() { menu_run(wap_screen, 0); }
