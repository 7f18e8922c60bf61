// The GSM modem and the SMS sender (gsm_sms.cpp): the modem port and its
// initialisation dialogue, the SMS-SUBMIT PDU encoder and the send dialogue
// in PDU mode.  The operations of gsm.cpp that the engine and the daemon
// process call (GSM_InitApplication, GSMModem_Timer, GSM_CloseApplication)
// hand their work to the entry points below; the state flags GSM_Init,
// GSM_Blocking and GSMModem_Device are declared in daemon/channels/channels.h
// and daemon/engine/engine.h.
#pragma once

#include <cstddef>

#include "common/common.h"

enum : int {
  GSM_PDU_SIZE = 300,          // octets of the PDU buffer
  GSM_BUFFER_SIZE = 1524,      // bytes of the answer buffer, terminator included
  GSM_SMS_CHARS = 160,         // characters of one SMS in the default alphabet
  GSM_ENCODE7_CHARS = 300,     // characters encode7 packs at most
  GSM_ENCODE7_OCTETS = 263,    // octets encode7 writes at most: ceil(7 x 300 / 8)
  GSM_CENTRE_CHARS = 26,       // width of [SMSConfig] SMSCentre
  GSM_NUMBER_CHARS = 32,       // width of [SMS_NN] TelNumber
};

// Results of GSM_OpenModem (and so of GSM_InitApplication).
enum GsmInitResult : int {
  GSM_INIT_OK = 0,
  GSM_INIT_NO_PORT = 1,     // the port did not open
  GSM_INIT_NO_AT = 2,       // no "OK" to the attention command
  GSM_INIT_NO_RESET = 3,    // no "OK" to the reset command
  GSM_INIT_NO_CENTRE = 4,   // the SMS centre was not accepted
  GSM_INIT_NO_PDU = 5,      // PDU mode was not accepted
  GSM_INIT_NOT_ALLOWED = 99,  // [SMSConfig] Allowed is 0
};

// Results of GSM_SendSMS.
enum GsmSendResult : int {
  GSM_SEND_OK = 0,          // every recipient accepted (or none configured)
  GSM_SEND_NO_MODEM = 1,    // the modem is not initialised
  GSM_SEND_FAILED = 3,      // at least one recipient failed
};

/* The command words of the dialogue. */
extern const char GSM_InitString[];   // "ATZ", the reset command
extern const char GSM_SetSMC[];       // "AT+CSCA", the SMS-centre command
extern const char GSM_SetMode[];      // "AT+CMGF", the message-format command
extern const char GSM_SendString[];   // "AT+CMGS", the send command

// 1 once the port-open failure has gone to the event log; never cleared in a
// run.  Written by GSM_OpenModem (engine thread).
extern u8 GSMModem_was_error_logged;

/* ------------------------------------------------------------ PDU encoder
 * Pure functions: no descriptor, no global. */

// Semi-octet encoding of a digit string into destination, which must hold
// (strlen(digits) + 1) / 2 octets: digit j goes into octet j / 2, even j in
// the low nibble, odd j in the high nibble; after an odd count the last high
// nibble is F.  A character that is not a digit gives its code minus 0x30 in
// the nibble.  Returns the octets written.
int encode10(u8 *destination, const char *digits);

// 7-bit packing of text (at most GSM_ENCODE7_CHARS characters, bit 7 of each
// cleared) into destination, which must hold GSM_ENCODE7_OCTETS octets.
// Returns the octets written, ceil(7 x n / 8) for n characters.
int encode7(u8 *destination, const char *text);

// Builds the SMS-SUBMIT PDU for one recipient into pdu (GSM_PDU_SIZE octets,
// cleared first): service centre centre and destination number, both in
// international form with their first character ('+') not encoded and read
// to at most the width of their configuration field; the text cut to
// GSM_SMS_CHARS characters.  None of the three may be null.  Stores in
// centre_part the octets of the centre part (its length octet, type octet
// and digits), which the send command does not count.  Returns the PDU's
// length in octets (at most 179).
int GSM_BuildPDU(u8 *pdu, const char *centre, const char *number, const char *text, int *centre_part);

// Writes the PDU's hexadecimal form (two upper-case digits per octet) and a
// closing Ctrl-Z (0x1A) into out, which must hold 2 x length + 1 bytes; no
// terminator is added.  Returns the bytes written.
int GSM_HexPDU(char *out, const u8 *pdu, int length);

/* ---------------------------------------------------------- modem dialogue
 * Engine thread (the main loop in every build): one send at a time. */

// Opens [SMSConfig] Port, sets the line up and runs the initialisation
// dialogue (AT, ATZ, SMS centre, PDU mode); the body of GSM_InitApplication.
// Returns a GsmInitResult: 0 sets GSM_Init; 2..5 close the port again; with
// [SMSConfig] Allowed 2 (test mode) every answer that does not come counts as
// received, so once the port is open the result is 0.
int GSM_OpenModem();

// Closes the modem port when it is open (GSMModem_Device not 0), sets
// GSMModem_Device and GSM_Init to 0 and returns code unchanged; the body of
// GSM_CloseApplication.
int GSM_CloseModem(int code);

// Sends text to each of the MAX_SMS recipients whose Name is not empty,
// initialising the modem first when GSM_Init is 0.  Returns a GsmSendResult.
int GSM_SendSMS(const char *text, const SmsRecipient *recipients);

// Writes length bytes to the modem port as they are (a trace goes to the
// debug channel).  Nothing is written while the port is closed.
void GSMModem_SendData(const char *bytes, int length);

// Reads once, without waiting, what the port holds into the answer buffer:
// with clear nonzero to its start (emptied first), with clear 0 after the
// bytes it holds.  A read that leaves no room for the terminator empties
// the buffer instead: an answer that long counts as no answer.  Returns the
// bytes held.
int GSMModem_ReceiveData(int clear);

// Waits up to milliseconds (the monotonic clock of common/clock.h) for the
// modem's answer and looks for expected anywhere in it.  The port is read
// at once and then after each pause of 10 ms; the wait ends as soon as the
// answer is complete (a final result line OK, ERROR, +CMS ERROR or
// +CME ERROR, or, when expected is ">", the send command's prompt), when
// the answer is too long for the buffer, or when the line has hung up.
// 0 = found (or, in test mode, not found: a "virtual OK"), 1 = not found.
int wait_response(const char *expected, int milliseconds);
