// UPS switch-off and command frames of the VANTO, DORIX and KELMA families
// and the DORIX check value (ups_frames.cpp).  Pure code: numbers in, frame
// bytes out.  The daemon's UPS requests and the status console build their
// frames here.
#pragma once

#include "common/common.h"

/* ------------------------------------------------------------- ups_frames.cpp */

// The numbered UPS commands (KovantUPSCommand); 1 is the switch-off itself.
enum UpsCommand : u16 {
  UPS_CMD_SWITCH_OFF = 1,     // switch-off, with or without restart
  UPS_CMD_UPS_TEST = 3,       // UPS test (schedule UPSTEST)
  UPS_CMD_BATTERY_TEST = 4,   // battery test (schedule BATTERYTEST)
  UPS_CMD_PANEL_TEST = 5,     // panel test (schedule PANELTEST)
  UPS_CMD_6 = 6,
  UPS_CMD_7 = 7,
  UPS_CMD_8 = 8,
  UPS_CMD_9 = 9,
  UPS_CMD_10 = 10,
  UPS_CMD_11 = 11,
  UPS_CMD_12 = 12,
  UPS_CMD_SENSOR_OUTPUT = 15, // sensor output; value (sensor - 1) * 256 + 1 on, + 0 off
};

enum : u16 {
  UPS_NO_RESTART = 0xFFFF,    // restart argument of a switch-off: no restart
  UPS_COMMAND_CAP = 61440,    // largest delay or restart a VANTO or DORIX frame carries (0xF000)
  KELMA_DELAY_CAP = 240,      // largest switch-off delay of a KELMA frame, minutes
};

enum : int {
  UPS_FRAME_MAX = 24,         // bytes of the longest command frame (20)
  UPS_PEER_PAYLOAD = 4,       // bytes of the payload of a peer request 14 or 15
};

// PortState.LastCommandKind: the last UPS request recorded for the port.
enum : u8 {
  UPS_LAST_SWITCH_OFF = 14,   // arguments delay (s) and restart (min)
  UPS_LAST_COMMAND = 15,      // arguments command and value
};

// One frame for the port request block: RawFamily and the bytes.
struct UpsFrame {
  u8 family = 0;              // PortRequest.RawFamily: 14, 15 or 21
  int length = 0;
  u8 bytes[UPS_FRAME_MAX] = {};
};

// The frames of one request, in sending order (a switch-off with restart of
// a VANTO or KELMA unit takes two: the restart time first).
struct UpsFrames {
  int count = 0;
  UpsFrame frame[2];
};

// Builds the frames of UPS command `command` (UPS_CMD_SWITCH_OFF with
// `delay` in seconds and `restart` in minutes, UPS_NO_RESTART for none; the
// other commands ignore both) for a unit of `family` at bus `address`.
// error_control is the DORIX check mode: 0 the byte sum, else the CRC-16.
// Values are capped as the frames require.  Returns the number of frames
// (also in out.count); 0 when the family has no frame for the command.
// Families: 14 VANTO, 15 KELMA, 21 DORIX, 30 DORIX STS (switch-off only).
int ups_command_frames(u8 family, u8 address, u16 command, u16 delay, u16 restart, u8 error_control,
                       UpsFrames &out);

// The restart rule of a switch-off: a VANTO unit whose state byte
// (DeviceData.StateCopy) has bit 2 set does not restart, nor does such a
// DORIX unit (21, 30) unless its firmware text begins with "QVR352".
// Returns the restart time to use (UPS_NO_RESTART when dropped).
u16 ups_restart_rule(u8 family, u8 state_copy, const char (&firmware)[12], u16 restart);

// The DORIX check value of bytes 1..n-1 of frame (the byte after STX up to
// the last byte before the check): with error_control not 0 the CRC-16
// (reflected polynomial 0x8408, start 0x554D, no final XOR), else the 16-bit
// byte sum.
u16 dorix_check_value(const u8 *frame, int n, u8 error_control);

// vytvor_crc - "create the check value": for kinds 21, 30 and 99 writes the
// four check characters of bytes 1..n-1 at offsets n..n+3 of frame (which
// must hold n + 4 bytes), by the check mode error_control; nothing for other
// kinds.  Returns kind.  The caller appends ETX.
u8 vytvor_crc(u8 kind, u8 *frame, int n, u8 error_control);

// A request for a unit of this connection travels as a peer request.
bool ups_peer_connection(u8 connection);
// Records the last UPS request of the port (PortState.LastCommandKind and its
// two arguments).
void ups_record_command(PortState &ps, u8 kind, u16 arg1, u16 arg2);
// The payload of a peer request, little-endian: 14 (SET_UPSSHUTDOWN) the
// delay and the restart time; 15 (SET_UPSCOMMAND) the command number in the
// first byte, 0, and the value.
void ups_peer_payload(u16 type, u16 arg1, u16 arg2, u8 (&out)[UPS_PEER_PAYLOAD]);

// Writes the low 4 * count bits of value as count characters, most
// significant first, each 4-bit group + 0x30 (10..15 become ':' to '?').
void put_nibble_chars(u8 *out, u16 value, int count);
