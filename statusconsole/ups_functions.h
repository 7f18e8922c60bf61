// The status console's screens loop and UPS functions (screen_menu.cpp,
// ups_functions.cpp, ups_request.cpp).  Single-threaded; they paint from the
// private record SMDEV and write UPS requests into the port request block
// of the shared store or send them as peer requests.
#pragma once

#include "common/common.h"
#include "daemon/link/ups_frames.h"

/* ------------------------------------------------------------ screen_menu.cpp */

// Page of the screen menu (0 or 1), kept for the whole run.
extern int nummenu;
// The page counters of the status list and of the alarm list.
extern int status_list_page;
extern int alarm_list_page;

// Draws the screen menu of page `page` with the arrow at `position`.
void print_paint_screen_menu(int position, int page);
// The list fillers: the active status conditions, the active alarms and the
// extended list (always empty) of SMDEV into the first lines of dev_txt;
// each returns the number of lines (0 when the link is lost).
int FillListWithStatus();
int FillListWithAlarms();
int FillListWithExtended();
// The status header line and its rule.
void print_status();
// The page bodies (from SMDEV and the selection).
void paint_basic();
void paint_standard();
void paint_detail();
void paint_status();
void paint_alarms();
void paint_extended();
void ups_param();
// The screen-menu item a page starts on: 1..3 for pages 1..6, else 6.
int screen_start_position(u8 screen);
// What Enter on screen-menu item `position` does to actual_screen and
// nummenu; no_device: nothing is selected.
void screen_menu_enter(int position, bool no_device);

/* ----------------------------------------------------------- ups_request.cpp */

// How the last UPS request ended (shown by the UPS functions dialogue).
enum UpsOutcome : u8 {
  UPS_OUT_NONE,            // nothing was asked
  UPS_OUT_ANSWERED,        // the unit answered the frame(s)
  UPS_OUT_NOT_SENT,        // the daemon's request engine did not send the frame
  UPS_OUT_TIMEOUT,         // no report within the wait
  UPS_OUT_PORT_BUSY,       // the port request block could not be taken: nothing sent
  UPS_OUT_NO_FRAME,        // no frame exists for this unit and command: nothing sent
  UPS_OUT_DATAGRAM_SENT,   // the peer request went out (its answer is not awaited)
  UPS_OUT_DATAGRAM_FAILED, // the peer request could not be sent
  UPS_OUT_REFUSED,         // nothing done: no delay, or a VKT300 unit
  UPS_OUT_CANCELLED,       // the operator went (hang-up, end of input, stop signal) during the lock wait
};
// Written by KovantUPSOFF and KovantUPSCommand.
extern UpsOutcome ups_outcome;
// The DORIX check mode of the next request: 0 byte sum, else CRC-16.  Set by
// the dialogue from ConfigText character 4.
extern u8 dorix_error_control;
// Test hook of the waits: one step (a pause of 250 ms).  The waits measure
// by the monotonic clock.
extern void (*panel_wait_step)();
// Test hook of the lock wait: true when the operator has gone and the
// request is to be dropped (panel_input_gone).
extern bool (*panel_wait_cancel)();

// Switch-off of unit `device` (0..15 local, above 15 the remote target)
// after `delay` seconds, restart `restart` minutes later (0xFFFF none).  1
// when nothing was done (delay 0 or 0xFFFF, a VKT300 unit), else 0; the
// outcome is in ups_outcome.
int KovantUPSOFF(u16 device, u16 delay, u16 restart);
// Sends the raw frame that the caller has placed in the port request block
// to the selected unit (SM_Index) and leaves the result there: for the
// remote target or a network unit (connection above 2) as a SET_RQ request
// through the forward block, for a unit on the serial line (connection 0
// or 1) through the daemon's request engine; connection 2: nothing.  Sets
// lastcomtime.
void send_direct_packet();
// UPS command `command` (4, 6, 11 or 12; `value` for network units).  1 for a
// VKT300 unit, else 0; the outcome is in ups_outcome.
int KovantUPSCommand(u16 device, u16 command, u16 value);
// The text of an outcome, for the dialogue.
const char *ups_outcome_text(UpsOutcome outcome);

/* --------------------------------------------------------- ups_functions.cpp */

// 1 when the selected unit accepts UPS command `command` now, else 0.
int Enabler(u16 command);
// Draws the UPS-functions menu with the arrow at `position`; mask bit k-1 is
// set when item k is enabled.
void print_ups_functions(int position, u8 mask);
// The dialogue of one command: refusals, password, confirmation, the request
// and its outcome.
void send_command(u16 command);
