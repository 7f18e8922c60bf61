// The notification channels, the map of daemon/channels/: how the daemon
// process drives them, a group per file that defines it, with the writer of
// every global.  The inside of each channel has a header of its own:
//   mess.cpp                      message scripts (here)
//   html.cpp, html_pages.cpp      HTML status pages (here; html_pages.h)
//   modem.cpp, modem_frame.cpp    the dial-up modem (here; modem.h)
//   gsm.cpp, gsm_sms.cpp          the GSM modem and SMS (here; gsm_sms.h)
//   wap.cpp, wap_server.cpp, wap_deck.cpp, wap_query.cpp
//                                 the WAP server (here; wap.h)
#pragma once

#include <atomic>

#include "common/common.h"
// The entry points that the engine's actions call (the message scripts,
// HtmlData, Modem_CallAlarm, the GSM modem's sending) are declared there.
#include "daemon/engine/engine.h"

/* ------------------------------------------------------------------ mess.cpp
 * Message scripts: the text goes to "ups.msg" in the program directory and a
 * user script of the program directory is run on it.  Engine (main thread).
 * Local_message, Broadcast_message and Email_message: daemon/engine/engine.h. */

// The same with the script "ups_sms.scr" (nothing in the daemon calls it: SMS
// actions go to the GSM modem).
int Sms_message(const char *text);
// The common body: writes the message file, then runs ProgramDir + stem +
// ".scr" on it when that script exists and is not empty.  Results as above.
int start_script(const char *stem, const char *text);
// Writes text and "\n" to ProgramDir + "ups.msg", created anew.  0 = written,
// 1 = failed.
int PrepareMsgFile(const char *text);

// The shell command line that runs script on message: both paths single-quoted
// (embedded quotes escaped), so blanks and shell characters in the program
// directory stay part of the path.
std::string message_command(const std::string &script, const std::string &message);

/* ------------------------------------------------------------------ html.cpp
 * HTML status pages: which pages are rewritten and when.  Engine (main thread). */


// Which pages one run of HtmlData rewrites: device[i] for "ups_NN.htm" of slot
// i (NN = i + 1), common for "main.htm", "param.htm" and "vigent.htm".
struct HtmlPlan {
  bool device[MAX_UPS];
  bool common;
};
// The decision of one run: compares each named slot's device data with the
// copy kept for its page (every named slot is due on the first run), keeps
// the new copies of the due slots and ends the first run.
HtmlPlan html_plan_pages();

// Page numbers of html_write_page: 0..15 are the device pages "ups_01.htm" ..
// "ups_16.htm" of slots 0..15, then the three common pages.
enum : int {
  HTML_MAIN_PAGE = 16,     // "main.htm"
  HTML_PARAM_PAGE = 17,    // "param.htm"
  HTML_SUMMARY_PAGE = 18,  // "vigent.htm"
};
// Writes one page (numbers above).  The page builder is not part of this
// tree yet: it writes nothing.  0 = written.
int html_write_page(int page);

/* ----------------------------------------------------------------- modem.cpp
 * The dial-up modem link: auto-answer, alarm calls and the peer protocol
 * over the line (the rest of its state is in daemon/channels/modem.h).  Modem
 * thread; the closing of the channels (main thread, after the threads are
 * stopped) drives steps 8-10; the engine's Call action hands alarms over. */

// One tick of the state machine, selected by Modem_TimerStep: 0..3 open, set
// up and reset the modem, 4 serve connections and dial alarm calls, 8 hang
// up (when the port is open and a carrier is present), 9 close the port, 10
// (and above) nothing.  1 after a failed port opening and when a lost line
// is detected, else 0.
int Modem_Timer();
// Descriptor of the open modem port, 0 when closed.  Modem thread (the
// closing of the channels after it): Modem_Open sets it, Modem_Close clears it.
extern std::atomic<s32> Modem_Device;
// Current step (0..10) of the modem state machine.  Modem thread; the closing
// of the channels sets 8.
extern std::atomic<s32> Modem_TimerStep;
// The alarm hand-off slot: a copy of the device record of the latest Call
// action.  Written by Modem_CallAlarm (engine) under the hand-off lock; the
// modem thread copies it out under the same lock when it takes the alarm.
extern DeviceRecord Modem_SMDEV;
// Device slot of a pending alarm call, 16 = none.  Modem_CallAlarm (engine)
// writes the slot with the snapshot; the modem thread takes it and sets 16.
extern std::atomic<s32> Modem_BadUPSIndex;

/* ------------------------------------------------------------------- gsm.cpp
 * The GSM modem: SMS in PDU mode.  Engine (main thread) and GSM thread. */

// Closes the GSM modem port when it is open and marks SMS sending as not
// initialised.  Returns code unchanged (callers pass the result they report).
int GSM_CloseApplication(int code);
// Descriptor of the open GSM modem port, 0 when closed.  GSM_InitApplication
// and GSM_CloseApplication.
extern std::atomic<s32> GSMModem_Device;

/* ------------------------------------------------------------------- wap.cpp
 * The WAP server's sockets.  WAP thread. */

enum : int {
  WAP_SOCKETS = 8,  // UDP ports [WapConfig] Port .. Port + 7
};

// One step of the WAP server: opens its eight UDP sockets on first use,
// polls them without waiting and answers every datagram that arrived.  0 = normal (also when nothing arrived); 1 = the sockets cannot be
// opened (none stays open); 4 = polling them failed.
int WAP_Timer();
