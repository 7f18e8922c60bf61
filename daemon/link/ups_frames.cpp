// UPS switch-off and command frames of the VANTO, DORIX and KELMA families
// and the DORIX check value.  Pure functions of their arguments; no globals.
#include "daemon/link/ups_frames.h"

#include <cstring>

#include "daemon/link/peer_wire.h"

namespace {

enum : u8 {
  FRAME_STX = 0x02,
  FRAME_ETX = 0x03,
};

enum : u16 {
  DORIX_CRC_INIT = 0x554D,  // start value of the DORIX CRC-16
};

// The codes of the VANTO command frame.
enum : u8 {
  VANTO_SWITCH_OFF_DELAY = 1,  // delay of a switch-off with restart (second frame)
  VANTO_RESTART = 2,           // restart time, first frame of a switch-off with restart
  VANTO_CODE_3 = 3,            // command 11
  VANTO_CODE_4 = 4,            // command 4
  VANTO_CODE_5 = 5,            // command 6
  VANTO_SWITCH_OFF = 6,        // switch-off without restart
};

u16 cap(u16 value) { return value > UPS_COMMAND_CAP ? static_cast<u16>(UPS_COMMAND_CAP) : value; }

bool is_dorix(u8 family) { return family == FAMILY_DORIX || family == FAMILY_DORIX_STS; }

/* VANTO, 5 bytes:
 *   0     0xB0 + bus address (modulo 256)
 *   1     code
 *   2, 3  value, little-endian
 *   4     sum of bytes 0..3, modulo 256 */
void vanto_frame(UpsFrame &f, u8 address, u8 code, u16 value) {
  f.family = FAMILY_VANTO;
  f.bytes[0] = static_cast<u8>(0xB0 + address);
  f.bytes[1] = code;
  put_le16(f.bytes + 2, value);
  f.bytes[4] = static_cast<u8>(f.bytes[0] + f.bytes[1] + f.bytes[2] + f.bytes[3]);
  f.length = 5;
}

/* DORIX, ASCII:
 *   STX | ' ' | '!' + bus address | two letters | two digits counting the
 *   data characters | data | four check characters of bytes 1..end of data | ETX
 * RawFamily is 21 for the STS devices too. */
void dorix_frame(UpsFrame &f, u8 address, const char *text, u8 error_control) {
  size_t len = strlen(text);
  int n = 0;
  f.family = FAMILY_DORIX;
  f.bytes[n++] = FRAME_STX;
  f.bytes[n++] = ' ';
  f.bytes[n++] = static_cast<u8>(0x21 + address);
  memcpy(f.bytes + n, text, len);
  n += static_cast<int>(len);
  vytvor_crc(FAMILY_DORIX, f.bytes, n, error_control);
  n += 4;
  f.bytes[n++] = FRAME_ETX;
  f.length = n;
}

// A DORIX switch-off: "CS04" + delay, or "CR08" + delay + restart time.
void dorix_switch_off(UpsFrame &f, u8 address, u16 delay, u16 restart, u8 error_control) {
  char text[16];
  bool with_restart = restart != UPS_NO_RESTART;
  memcpy(text, with_restart ? "CR08" : "CS04", 4);
  put_nibble_chars(reinterpret_cast<u8 *>(text) + 4, cap(delay), 4);
  size_t end = 8;
  if (with_restart) {
    put_nibble_chars(reinterpret_cast<u8 *>(text) + 8, cap(restart), 4);
    end = 12;
  }
  text[end] = '\0';
  dorix_frame(f, address, text, error_control);
}

// The DORIX text of a command (family 21 only); nullptr when none.
const char *dorix_command_text(u16 command) {
  switch (command) {
    case UPS_CMD_UPS_TEST: return "TG00";
    case UPS_CMD_BATTERY_TEST: return "TB03005";
    case UPS_CMD_PANEL_TEST: return "TP00";
    case UPS_CMD_6: return "CD00";
    case UPS_CMD_7: return "CA011";
    case UPS_CMD_8: return "CA010";
    case UPS_CMD_9: return "CB01E";
    case UPS_CMD_10: return "CB01D";
    case UPS_CMD_11: return "CB01B";
    case UPS_CMD_12: return "CB01I";
    default: return nullptr;
  }
}

// The VANTO code of a command; 0 when the family has no frame for it.
u8 vanto_command_code(u16 command) {
  switch (command) {
    case UPS_CMD_BATTERY_TEST: return VANTO_CODE_4;
    case UPS_CMD_6: return VANTO_CODE_5;
    case UPS_CMD_11: return VANTO_CODE_3;
    default: return 0;
  }
}

/* KELMA frames (RawFamily 15):
 *   restart time  STX '0' 'V' four nibble characters (minutes) ETX       8 bytes
 *   switch-off    STX '0' 'B' '1' '0' '0' two nibble characters (min) ETX 9 bytes
 *   command 4     STX '0' 'M' ETX                                        4 bytes */
void kelma_frame(UpsFrame &f, const char *head, u16 value, int digits) {
  size_t len = strlen(head);
  f.family = FAMILY_KELMA;
  f.bytes[0] = FRAME_STX;
  memcpy(f.bytes + 1, head, len);
  int n = 1 + static_cast<int>(len);
  put_nibble_chars(f.bytes + n, value, digits);
  n += digits;
  f.bytes[n++] = FRAME_ETX;
  f.length = n;
}

// A KELMA switch-off: the delay counts in whole minutes (at least 1); a
// restart time must come after the switch-off, so one not past the delay
// becomes the delay + 1 minute.
int kelma_switch_off(UpsFrames &out, u16 delay, u16 restart) {
  u16 minutes = static_cast<u16>(delay / 60);
  if (minutes < 1) minutes = 1;
  if (restart != UPS_NO_RESTART) {
    if (restart <= minutes) restart = static_cast<u16>(minutes + 1);
    kelma_frame(out.frame[out.count++], "0V", cap(restart), 4);
  }
  if (minutes > KELMA_DELAY_CAP) minutes = KELMA_DELAY_CAP;
  kelma_frame(out.frame[out.count++], "0B100", minutes, 2);
  return out.count;
}

}  // namespace

bool ups_peer_connection(u8 connection) { return connection == CONN_TCPIP || connection == CONN_SNMP1628; }

void ups_record_command(PortState &ps, u8 kind, u16 arg1, u16 arg2) {
  ps.LastCommandKind = kind;
  ps.LastCommandArg1 = arg1;
  ps.LastCommandArg2 = arg2;
}

void ups_peer_payload(u16 type, u16 arg1, u16 arg2, u8 (&out)[UPS_PEER_PAYLOAD]) {
  if (type == SET_UPSCOMMAND) {
    out[0] = static_cast<u8>(arg1 & 0xFF);
    out[1] = 0;
  } else {
    put_le16(out, arg1);
  }
  put_le16(out + 2, arg2);
}

void put_nibble_chars(u8 *out, u16 value, int count) {
  for (int i = 0; i < count; i++) out[i] = static_cast<u8>(0x30 + ((value >> (4 * (count - 1 - i))) & 0xF));
}

u16 dorix_check_value(const u8 *frame, int n, u8 error_control) {
  u16 v = 0;
  if (error_control != 0) {
    v = DORIX_CRC_INIT;
    for (int i = 1; i < n; i++) {
      u8 x = static_cast<u8>(frame[i] ^ (v & 0xFF));
      x = static_cast<u8>(x ^ (x << 4));
      v = static_cast<u16>((v >> 8) ^ (x << 8) ^ (x << 3) ^ (x >> 4));
    }
  } else {
    u32 sum = 0;
    for (int i = 1; i < n; i++) sum += frame[i];
    v = static_cast<u16>(sum);
  }
  return v;
}

u8 vytvor_crc(u8 kind, u8 *frame, int n, u8 error_control) {
  if (kind == FAMILY_DORIX || kind == FAMILY_DORIX_STS || kind == FAMILY_COMMAND)
    put_nibble_chars(frame + n, dorix_check_value(frame, n, error_control), 4);
  return kind;
}

u16 ups_restart_rule(u8 family, u8 state_copy, const char (&firmware)[12], u16 restart) {
  bool no_restart_bit = (state_copy & 0x04) != 0;
  if (family == FAMILY_VANTO && no_restart_bit) return UPS_NO_RESTART;
  if (is_dorix(family) && no_restart_bit && memcmp(firmware, "QVR352", 6) != 0) return UPS_NO_RESTART;
  return restart;
}

int ups_command_frames(u8 family, u8 address, u16 command, u16 delay, u16 restart, u8 error_control,
                       UpsFrames &out) {
  out = UpsFrames();
  if (command == UPS_CMD_SWITCH_OFF) {
    if (family == FAMILY_VANTO) {
      if (restart != UPS_NO_RESTART) {
        vanto_frame(out.frame[out.count++], address, VANTO_RESTART, cap(restart));
        vanto_frame(out.frame[out.count++], address, VANTO_SWITCH_OFF_DELAY, cap(delay));
      } else {
        vanto_frame(out.frame[out.count++], address, VANTO_SWITCH_OFF, cap(delay));
      }
    } else if (family == FAMILY_KELMA) {
      kelma_switch_off(out, delay, restart);
    } else if (is_dorix(family)) {
      dorix_switch_off(out.frame[out.count++], address, delay, restart, error_control);
    }
    return out.count;
  }
  if (family == FAMILY_VANTO) {
    u8 code = vanto_command_code(command);
    if (code != 0) vanto_frame(out.frame[out.count++], address, code, 0);
  } else if (family == FAMILY_KELMA) {
    if (command == UPS_CMD_BATTERY_TEST) {
      UpsFrame &f = out.frame[out.count++];
      f.family = FAMILY_KELMA;
      const u8 bytes[] = {FRAME_STX, '0', 'M', FRAME_ETX};
      memcpy(f.bytes, bytes, sizeof bytes);
      f.length = sizeof bytes;
    }
  } else if (family == FAMILY_DORIX) {
    const char *text = dorix_command_text(command);
    if (text != nullptr) dorix_frame(out.frame[out.count++], address, text, error_control);
  }
  return out.count;
}
