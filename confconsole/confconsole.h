// The configuration console's chief header: the working copy and the change
// flag, the main menu and the five submenus it opens.  The screen and
// keyboard primitives are in console.h, the file writers and the data
// helpers in writers.h.
#pragma once

#include "common/common.h"
#include "confconsole/console/console.h"

// The working copy that every menu edits (defined by the core library's
// ini_reader.cpp; LoadINI fills it).  INI holds what was loaded until the
// save copies INI1 back into it.
extern ConfigRecord INI1;

/* ---------------------------------------------------------------- main.cpp */
constexpr u32 MESSAGE_PAUSE_S = 1;  // a message printed outside the menus stays this long

/* ---------------------------------------------------------------- main_menu.cpp */
// Set by main_menu when it is left: 1 when INI1 differs from INI in any byte,
// else 0; set back to 0 when the operator declines to save.
extern int DataChanged;

// Runs the main menu (raw keyboard mode, cursor hidden) until its leave item
// is chosen; then sets DataChanged, leaves the screen (console_leave_screen:
// attributes reset, screen cleared, cursor home and shown) and puts the
// terminal back in line mode.
void main_menu();
// Clears the screen, draws the main menu and puts the arrow on position
// 1..5 or 7.
void print_main_menu(int position);
// Asks whether the changes are to be saved (only when DataChanged is set)
// and saves them when the answer is yes.  Returns the program's exit status:
// 0 declined (DataChanged cleared, nothing written), 1 saved, 3 the save
// failed (every old file left as it was).  Once the answer is yes, SIGINT,
// SIGTERM and SIGHUP are held until the program ends, so that its status
// says what the save did whatever signal came meanwhile.
int save_question();

/* ---------------------------------------------------------------- the submenus */
// Each runs its menu on the working copy INI1 until its return item is
// chosen; the main menu redraws itself afterwards.
void main_param();  // system and network settings
void conn_param();  // connection list, UPS editor, group functions
void mess_param();  // messaging
void shed_param();  // schedules
void jobs_param();  // jobs of the UPS and STS events
