// The dial-up modem link inside the modem thread: the port and its AT
// command layer, the line reader and the state of the machine (modem.cpp),
// and the framing of peer-protocol datagrams on the line (modem_frame.cpp).
// The entry points the engine and the daemon process use (Modem_Timer, the
// alarm hand-off, Modem_Device, Modem_TimerStep) are in daemon/channels/channels.h.
#pragma once

#include "daemon/channels/channels.h"
#include "daemon/peer/peer.h"

enum : int {
  MODEM_BUFFER_SIZE = 1524,    // bytes of the line buffers and of one read
  MODEM_FRAME_MAX = 1523,      // bytes a received frame may collect
  MODEM_FRAME_OVERHEAD = 8,    // start pattern and length (6) plus check sum (2)
  MODEM_HEADER_SIZE = 6,       // start pattern (4) and length (2)
  MODEM_DATAGRAM_MAX = MODEM_BUFFER_SIZE - MODEM_FRAME_OVERHEAD,  // 1516: largest datagram a frame carries
  MODEM_RESULTS = 15,          // rows of Modem_Result1
  MODEM_RESULT_WIDTH = 120,    // characters of a row, NUL included
  MODEM_WORD_SIZE = 250,       // room of the answer word of Modem_FindLastResult
  MODEM_NO_ALARM = MAX_UPS,    // 16: no alarm device
};

// Answer codes of Modem_FindLastResult besides the table rows and digits.
enum : int {
  MODEM_RESULT_OK = 0,
  MODEM_RESULT_CONNECT = 1,
  MODEM_RESULT_RING = 2,
  MODEM_RESULT_NO = 3,         // NO CARRIER, NO ANSWER, NO DIALTONE
  MODEM_RESULT_ERROR = 4,
  MODEM_RESULT_BUSY = 7,
  MODEM_RESULT_UNKNOWN = 254,
  MODEM_RESULT_NOTHING = 255,
};

/* ----------------------------------------------------------------- modem.cpp
 * Module state of the modem link.  Written by the modem thread only (the
 * closing of the channels runs Modem_Timer after that thread has ended). */

// 1 while a connection is being served.
extern s32 Modem_Connected;
// real_time of the last byte received, or of the start of the connection.
extern u32 Modem_LastData;
// Result of the last carrier test.
extern u8 CarrierDetect;
// 1 once a failed port opening has been written to the event log.
extern u8 Modem_was_error_logged;
// Device index of the current or last alarm that was not accepted, 16 = none.
extern s32 Modem_LastBadUPSIndex;
// 0 no alarm, 2 taken over and waiting for a free line, 1 dialling and serving.
extern s32 Modem_AlarmDial;
// 0 open, 1 accepted, 2 not accepted.
extern s32 Modem_AlarmAccepted;
// Device-data requests for the alarm device answered with its data so far
// (modem_frame.cpp counts them).
extern s32 Modem_AlarmDevDataProceed;
// real_time of the last dial or hang-up of the alarm, 0 = none.
extern u32 Modem_AlarmLastAction;
// Dialling position: tens digit = cycle from 0; units 1 dial the first
// number, 2 give up on it and dial the second, 3 give up on the second,
// 0 pause between cycles.
extern s32 Modem_AlarmCycle;
// The snapshot of the running alarm's device, taken over together with its
// index from the hand-off slot Modem_SMDEV; its data block answers the first
// two device-data requests of an unaccepted alarm.  Cleared at a reset
// while no alarm is in progress.
extern DeviceRecord Modem_AlarmSMDEV;
// One read of the line.
extern u8 Modem_BufferTemp[MODEM_BUFFER_SIZE];
// The receive buffer, its length and the flag of a frame being collected
// (the frame assembly of modem_frame.cpp fills them).
extern u8 Modem_Buffer[MODEM_BUFFER_SIZE];
extern s32 Modem_BufferLen;
extern u8 Modem_PacketIncoming;
// The modem answer table, matched as a prefix of the answer word.
extern const char Modem_Result1[MODEM_RESULTS][MODEM_RESULT_WIDTH];

// Test seam, nothing in the daemon changes it: modem_carrier_detect reads
// the carrier of the open port (default modem_carrier_line).  The fixed
// pauses of the link are ussleep's (a test moves them through the clock
// seam, common/clock.h).
extern int (*modem_carrier_detect)(int fd);
// The carrier-detect line of the port through the modem-control ioctls: 1
// on, 0 off (also when the ioctl fails).  Test hook: when the environment
// variable VIGENT_MODEM_CARRIER_FILE names a file, its first character is
// read at every test instead ('1' = carrier; anything else, or no file,
// none), since a pseudo-terminal has no carrier line.
int modem_carrier_line(int fd);

// Opens [ModemConfig] Port for reading and writing, non-blocking, close-on-
// exec and without becoming the controlling terminal.  0 = open (in
// Modem_Device, never descriptor 0), 1 = failure.
int Modem_Open();
// 9600 8N1 raw line settings; then "ATX3&K0" into an empty InitString and
// "ATDT" into an empty DialString of the loaded configuration record.
void Modem_Setup();
// Closes the port; Modem_Device = 0.
void Modem_Close();
// Sends command unchanged (the caller includes the line end) and, when wait
// (seconds) is nonzero, pauses and reads the answer.  1 = port closed, 99 =
// empty command, 0 when wait is 0, else the code of Modem_FindLastResult.
int Modem_SendATComand(const char *command, u32 wait);
// Reads what the modem sent and classifies its last line; word (at least
// MODEM_WORD_SIZE bytes) gets the answer word.  The code: a row of
// Modem_Result1, the value of a leading digit (numeric answers), 254 not
// recognised, 255 nothing received.  trace prints the two failure texts.
int Modem_FindLastResult(char *word, int trace);
// Escapes to command mode and hangs up, up to three attempts while the
// carrier stays.  1 = port closed, else 0; success clears Modem_Connected.
int Modem_HangUp();
// 1 when the carrier is present, 0 otherwise (also with the port closed).
int Modem_IsCD();
// Sends "LUMBEX <serial>\r" naming the alarm device (or slot 0).
void Modem_SendInvitation();
// Writes the bytes to the port.  1 = port closed, else 0.
int Modem_SendData(const u8 *bytes, s32 length);
// Reads what is available: raw (nonzero) into an emptied receive buffer,
// else byte by byte through the frame assembly.  Returns Modem_BufferLen.
s32 Modem_ReceiveData(int raw);
// Empties the receive buffer: zeroed, no length, no frame being collected.
void Modem_ClearBuffer();
// Takes a pending alarm over from the hand-off slot: when Modem_BadUPSIndex
// is 0..15, copies Modem_SMDEV into Modem_AlarmSMDEV, sets the index back to
// 16 and returns the device index; otherwise returns -1 and changes nothing.
s32 Modem_TakeAlarm();

/* ----------------------------------------------------------- modem_frame.cpp
 * Framing of peer-protocol datagrams on the line.  Modem thread only.
 *
 *   offset  size   content
 *   0       1      0x01 (on receipt any x)
 *   1       1      0x00 (any y)
 *   2       1      0xFE = ~byte 0
 *   3       1      0xFF = ~byte 1
 *   4       2      L, the whole frame's length (datagram + 8), little-endian
 *   6       L - 8  one datagram as on UDP, header in wire order
 *   L - 2   2      sum of bytes 0 .. L - 3 modulo 65536, little-endian */

// The last 6 bytes received, oldest first.
extern u8 Modem_LAST_DATA[MODEM_HEADER_SIZE];
// Declared length of the frame being collected, 0 = none.
extern u16 Modem_EstimatedSize;
// The answer or request being built (a datagram, then its frame) and its
// length.  Sized for the agent's answers (UDP_PACKET_MAX); a frame must
// still fit MODEM_BUFFER_SIZE.
extern u8 Modem_out_packet[UDP_PACKET_MAX];
extern s32 Modem_out_length;

// The 16-bit sum of length bytes, modulo 65536.
u16 Modem_Checksum(const u8 *bytes, s32 length);
// add nonzero: wraps the datagram of *length bytes at the start of buffer
// (room for *length + 8 bytes) into a frame in place, *length grows by 8;
// 0, or 2 when the datagram is longer than MODEM_DATAGRAM_MAX (nothing
// changed).  add 0: checks the check sum of the frame of *length bytes and
// unwraps it in place (datagram to the start, *length shrinks by 8); 0, or
// 1 for a wrong check sum or a frame shorter than 8 bytes (nothing changed).
int Modem_AddOrCheckHeader(u8 *frame, s32 *length, int add);
// Feeds one received byte to the frame assembly; 1 when this byte completed
// a frame start, else 0.
int Modem_IsHeader(u8 byte);
// 1 once when the frame being collected is complete, else 0.
int Modem_IsFinished();
// Serves one collected frame of length bytes held in buffer (unwrapped in
// place) through the agent and writes the framed answer to the line.
// 1 = empty input, 2 = wrong check sum (no answer), else 0 (answered, or
// nothing to answer).
int Modem_udp_receive(u8 *frame, s32 length);
// Sends a framed request: kind 0 type `type` for `device` with the version
// text, kind 1 with length bytes of data as payload, kind 2 data as a whole
// datagram of length bytes.  The password is the peer password of the local
// slot device - 1 when that slot is named, else 0.  1 = port closed, 2 = no
// carrier, 3 = nothing sent (an unknown kind, or a datagram that does not
// fit a frame), else 0.
int Modem_rq_send(int kind, u16 type, u16 device, const u8 *data, s32 length);
