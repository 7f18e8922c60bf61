// The submenus of the configuration console built on the menu engine, and
// their screens (the tables the navigation tests walk):
//   menu_system.cpp       System menu, language chooser, Network menu
//   menu_connections.cpp  connection list, UPS editor, UPS connection editor
//   menu_messaging.cpp    Messaging menu, SMS recipients, dial-up modem, GSM modem, WAP
// All of them edit the working copy INI1 only.
#pragma once

#include "common/basic.h"
#include "confconsole/confconsole.h"
#include "confconsole/menu_engine.h"

// ---- menu_system.cpp ---------------------------------------------------------
enum : int {
  LANGUAGES = 32,           // lang_00.ini .. lang_31.ini
  LANGUAGE_NAME_WIDTH = 50, // characters of a language's display name
};
// Display names of the languages, entry NN from the first line of
// lang_NN.ini (empty when the file is missing): rebuilt by
// read_language_names each time the System menu is entered.
extern char language_names[LANGUAGES][LANGUAGE_NAME_WIDTH + 1];
// Rebuilds language_names from the files of ProgramDir.
void read_language_names();

extern const MenuScreen system_screen;    // ctx unused
extern const MenuScreen language_screen;  // ctx unused; rows follow language_names
extern const MenuScreen network_screen;   // ctx unused

// main_param (confconsole.h) runs the System menu.
// The language chooser: may set [System] Language.
void menu_languages();
// The Network menu (System menu item 7).
void network_param();

// ---- menu_connections.cpp ----------------------------------------------------
extern const MenuScreen connection_screen;  // ctx unused
extern const MenuScreen ups_screen;         // ctx = UPS slot; free and named slots differ
extern const MenuScreen ups_conn_screen;    // ctx = UPS slot

// conn_param (confconsole.h) runs the connection list.
// The UPS editor of slot 0..15.
void ups_param(int slot);
// The connection editor of slot 0..15.
void ups_conn_param(int slot);
// Fills a free slot with the defaults of a new unit (its name excluded).
void ups_new_defaults(int slot);
// The group functions menu (connection list item 17; paralel: parallel,
// the units that work as one group; menu_groups.cpp).
void paralel_fnc();
// The UPS line of the connection list for slot 0..15 (name, model,
// connection), printed in the current colour; text 335 for a free slot.
// The schedule editor's and the group members' UPS choosers show it too.
void print_ups_line(int slot);

// ---- menu_messaging.cpp ------------------------------------------------------
extern const MenuScreen messaging_screen;   // ctx unused
extern const MenuScreen sms_list_screen;    // ctx unused
extern const MenuScreen modem_screen;       // ctx unused
extern const MenuScreen gsm_modem_screen;   // ctx unused
extern const MenuScreen wap_screen;         // ctx unused

// mess_param (confconsole.h) runs the Messaging menu; these its four screens.
void gsm_param();
void modem_param();
void gsm_modem_param();
void wap_param();
