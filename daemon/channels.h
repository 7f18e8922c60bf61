// The notification channels as the engine and the daemon process drive them:
// message scripts (mess.cpp), HTML status pages (html.cpp), the dial-up modem
// (modem.cpp), the GSM modem (gsm.cpp) and the WAP server (wap.cpp).  Each
// group names the file that defines it and the writer of every global.
#pragma once

#include <atomic>

#include "common/common.h"

/* ------------------------------------------------------------------ mess.cpp
 * Message scripts: the text goes to "ups.msg" in the program directory and a
 * user script of the program directory is run on it.  Engine (main thread). */

// Writes text (when not empty) to ProgramDir + "ups.msg", then runs the
// script ProgramDir + "ups_loc.scr" on that file when the script exists and
// is not empty, and waits for it.  0 = done (the script run, or nothing to
// run); 1 = the message file could not be written (the script is then not
// run, so it never reads a stale message).
int Local_message(const char *text);
// The same with the script "ups_mess.scr".
int Broadcast_message(const char *text);
// The same with the script "ups_eml.scr".
int Email_message(const char *text);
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

// Keeps the pages current: 1 when [Network] HTTP is 0 (nothing done); else 0,
// doing nothing while no more than 4 seconds of real_time have passed since
// its last run, and otherwise rewriting the page of every named slot whose
// device data changed since its page was last written (every named slot on
// the first run), then "main.htm", "param.htm" and "vigent.htm" when any
// device page was rewritten or on the first run.
int HtmlData();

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
 * over the line (the rest of its state is in daemon/modem.h).  Modem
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
// The Call action: hands the record of device slot `device` (0..15) to the
// modem thread for an alarm call, replacing an alarm not yet taken over (the
// latest wins); snapshot and index are written together under one lock, so
// the modem thread never sees a torn snapshot.  Other slots: nothing.
void Modem_CallAlarm(s32 device, const DeviceRecord *record);

/* ------------------------------------------------------------------- gsm.cpp
 * The GSM modem: SMS in PDU mode.  Engine (main thread) and GSM thread. */

// Prepares the GSM modem on [SMSConfig] Port: 99 = SMS not allowed (nothing
// done); 0 = ready (GSM_Init set); 1 = the port cannot be opened; 2 no answer
// to "AT"; 3 to the init command; 4 to the SMS-centre command; 5 to the PDU-mode
// command (2..5 close the port again).  With [SMSConfig] Allowed 2 (test mode)
// every result after the port opened is reported as 0 and GSM_Init is set.
int GSM_InitApplication();
// With a text: sends it as an SMS to every [SMS_NN] recipient that has a name
// (GSM_Blocking is 1 meanwhile) and returns the text.  With no text (the GSM
// thread's call) it does nothing and returns text as given.
const char *GSMModem_Timer(const char *text);
// Closes the GSM modem port when it is open and marks SMS sending as not
// initialised.  Returns code unchanged (callers pass the result they report).
int GSM_CloseApplication(int code);
// 1 while the GSM modem is initialised: GSM_InitApplication sets it,
// GSM_CloseApplication clears it.
extern std::atomic<u8> GSM_Init;
// 1 while GSMModem_Timer is sending; nothing else writes it.
extern std::atomic<u8> GSM_Blocking;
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
