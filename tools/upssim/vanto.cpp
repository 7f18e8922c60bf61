// upssim: a VANTO unit (the binary protocol, family 14).  Answers the
// one-byte status polls with the 103-byte status answer and the five-byte
// extended poll with the 164-byte answer, both little-endian and built byte
// by byte; acknowledges command frames.  Main thread only; writes the unit's
// request count and uses up its counted faults.
#include <ctime>

#include "sim.h"

namespace sim {

namespace {

const uint8_t ACK = 0x06;
const uint8_t NAK = 0x15;

uint8_t clamp8(long v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Smallest wire byte b with b * mul / div (integer division) not below v:
// the value the unit must send so that the reader gets v back where the wire
// can carry it.
uint8_t inverse_scale(long v, long mul, long div) {
  if (mul <= 0) return 0;
  long b = (v * div + mul - 1) / mul;
  return clamp8(b);
}

// Bytes 2..100 that both answers share (the layout of the 103-byte answer).
// f[0] must already hold the first byte: the byte forms of the battery and
// bypass voltages depend on it.
void fill_common(Bytes &f, const Unit &u, bool extended) {
  const long *v = u.v;
  long model = v[F_MODEL];
  bool three = model >= 3000;
  long nominal_va = (three ? model - 3000 : model) * 100;
  bool word_battery = v[F_WORD_BATTERY] != 0;

  put_le16(&f[2], static_cast<unsigned>(model));
  put_le16(&f[4], static_cast<unsigned>(v[F_FIRMWARE_NUMBER]));
  put_le16(&f[6], static_cast<unsigned>(v[F_BATTERY_RUNTIME]));
  f[8] = clamp8(v[F_BATTERY_CAPACITY]);
  time_t now = time(nullptr);
  struct tm tmv;
  localtime_r(&now, &tmv);
  f[12] = clamp8(tmv.tm_sec);
  f[13] = clamp8(tmv.tm_min);
  f[14] = clamp8(tmv.tm_hour);
  f[15] = clamp8(tmv.tm_mday);
  f[16] = clamp8(tmv.tm_mon + 1);
  f[17] = clamp8(tmv.tm_year % 100);
  for (int i = 0; i < 12; i++) f[19 + i] = clamp8(v[F_STATUS0 + i]);
  f[31] = clamp8(v[F_STATE_BYTE]);
  f[32] = clamp8(v[F_ALARM0]);
  f[33] = clamp8(v[F_ALARM1]);
  f[34] = clamp8(v[F_ALARM2]);
  for (int p = 0; p < 3; p++) {
    f[35 + p] = inverse_scale(v[F_INPUT_VOLTAGE1 + p], 230, 100);
    f[38 + p] = inverse_scale(v[F_INPUT_CURRENT1 + p], nominal_va / 690, 100);
  }
  put_le16(&f[41], static_cast<unsigned>(v[F_INPUT_FREQUENCY]));
  // Battery voltage in whole volts: a word, or twice the smaller of two
  // bytes in the older byte form.
  long battery_v = v[F_BATTERY_VOLTAGE] / 10;
  bool battery_bytes = !word_battery && (extended || f[0] == 0xF0);
  if (battery_bytes) {
    f[43] = clamp8(battery_v / 2);
    f[44] = f[43];
  } else {
    put_le16(&f[43], static_cast<unsigned>(battery_v));
  }
  put_le16(&f[45], static_cast<unsigned>(v[F_BATTERY_CURRENT]));
  bool on_battery = (v[F_STATE_BYTE] & 0x08) != 0;
  f[47] = on_battery ? 0 : 1;  // 0 = discharging
  f[48] = clamp8(v[F_TEMPERATURE]);
  for (int p = 0; p < 3; p++) {
    if (f[0] == 0xF0)
      f[51 + 2 * p] = clamp8(v[F_BYPASS_VOLTAGE1 + p] / 2);
    else
      put_le16(&f[51 + 2 * p], static_cast<unsigned>(v[F_BYPASS_VOLTAGE1 + p]));
  }
  put_le16(&f[57], static_cast<unsigned>(v[F_BYPASS_FREQUENCY]));
  bool doubled = v[F_OUTPUT_VOLTAGE1] > 255 || v[F_OUTPUT_VOLTAGE2] > 255 || v[F_OUTPUT_VOLTAGE3] > 255;
  for (int p = 0; p < 3; p++) {
    long ov = v[F_OUTPUT_VOLTAGE1 + p];
    f[59 + p] = clamp8(doubled ? ov / 2 : ov);
    f[62 + p] = clamp8(v[F_LOAD1 + p]);
  }
  put_le16(&f[68], static_cast<unsigned>(v[F_OUTPUT_FREQUENCY]));
  f[73] = clamp8(v[F_CURRENT_DIVISOR]);
  put_le16(&f[74], static_cast<unsigned>(v[F_BATTERY_AH]));
  f[76] = v[F_ACTIVE_PF] ? 0x08 : 0x00;
  f[79] = doubled ? 0x80 : 0x00;
  // Manufacturing date 14.03.2024: year at 91..94, month at 96..97, day at
  // 99..100.  Byte 100 doubles as flags: bit 0 offers the extended poll,
  // bit 7 marks the battery voltage as a word.
  const char *year = "2024";
  for (int i = 0; i < 4; i++) f[91 + i] = static_cast<uint8_t>(year[i]);
  f[96] = '0';
  f[97] = '3';
  f[99] = '1';
  f[100] = static_cast<uint8_t>('4' | (v[F_EXT] ? 0x01 : 0x00) | (word_battery ? 0x80 : 0x00));
}

// 103-byte answer to a one-byte poll: first byte `form` + address, 103,
// bytes 2..100 as above, then the sum of bytes 0..99 as a little-endian word.
Bytes build_status(const Unit &u, uint8_t form, const FaultSet &fs, const std::string &kind) {
  Bytes f(103, 0);
  if (fs.on[FK_WRONG_ECHO]) form = form == 0xC0 ? 0xF0 : 0xC0;
  f[0] = static_cast<uint8_t>(form + u.addr + (fs.on[FK_WRONG_ADDRESS] ? 1 : 0));
  f[1] = 0x67;
  fill_common(f, u, false);
  apply_pokes(u, kind, f, 101);
  // The wrong method also sums byte 100, which the right one leaves out.
  uint16_t sum = sum16(f.data(), fs.on[FK_WRONG_METHOD] ? 101 : 100);
  if (fs.on[FK_BAD_CHECK]) sum = static_cast<uint16_t>(sum + 1);
  put_le16(&f[101], sum);
  return f;
}

// 164-byte answer to the extended poll: 0xB0, 164, bytes 2..100 as above,
// then the phase values as words in tenths at 117..146, and the sum of
// bytes 0..161 as a little-endian word.
Bytes build_extended(const Unit &u, const FaultSet &fs, const std::string &kind) {
  Bytes f(164, 0);
  f[0] = fs.on[FK_WRONG_ADDRESS] ? 0xB1 : 0xB0;
  f[1] = fs.on[FK_WRONG_ECHO] ? 0x67 : 0xA4;
  fill_common(f, u, true);
  const long *v = u.v;
  for (int p = 0; p < 3; p++) {
    put_le16(&f[117 + 2 * p], static_cast<unsigned>(v[F_INPUT_VOLTAGE1 + p] * 10));
    put_le16(&f[123 + 2 * p], static_cast<unsigned>(v[F_INPUT_CURRENT1 + p] * 10));
    put_le16(&f[129 + 2 * p], static_cast<unsigned>(v[F_BYPASS_VOLTAGE1 + p] * 10));
    put_le16(&f[135 + 2 * p], static_cast<unsigned>(v[F_OUTPUT_VOLTAGE1 + p] * 10));
    put_le16(&f[141 + 2 * p], static_cast<unsigned>(v[F_OUTPUT_CURRENT1 + p] * 10));
  }
  apply_pokes(u, kind, f, 162);
  // The wrong method sums the short answer's range.
  uint16_t sum = sum16(f.data(), fs.on[FK_WRONG_METHOD] ? 100 : 162);
  if (fs.on[FK_BAD_CHECK]) sum = static_cast<uint16_t>(sum + 1);
  put_le16(&f[162], sum);
  return f;
}

// Takes the unit's faults for the request; false when it stays silent.
bool take(Unit &u, Reply &r) {
  u.rx++;
  r.faults = take_faults(u, r.kind);
  std::string fault_note = r.faults.names.empty() ? "" : "fault=" + r.faults.names;
  if (r.faults.on[FK_SILENCE]) {
    r.tx_note = "silence" + (fault_note.empty() ? "" : " " + fault_note);
    return false;
  }
  r.tx_note = fault_note;
  r.answer = true;
  return true;
}

Unit *first_extended_unit() {
  for (Unit &u : UNITS)
    if (u.family == VANTO && u.v[F_EXT]) return &u;
  return nullptr;
}

}  // namespace

void vanto_poll(uint8_t byte, Reply &r) {
  // Bus addresses run from 0 to 15, so 0xF0 and above are variant-1 polls.
  uint8_t form = byte >= 0xF0 ? 0xF0 : 0xC0;
  r.kind = form == 0xF0 ? "poll1" : "poll0";
  r.addr = byte - form;
  Unit *u = find_unit(false, r.addr);
  r.unit = u;
  if (u == nullptr) {
    r.rx_note = "no-unit";
    return;
  }
  if (!take(*u, r)) return;
  r.frame = r.faults.on[FK_NAK] ? Bytes{NAK} : build_status(*u, form, r.faults, r.kind);
}

void vanto_frame(const Bytes &req, Reply &r) {
  int addr = req[0] - 0xB0;
  unsigned code = req[1];
  unsigned value = req[2] | (static_cast<unsigned>(req[3]) << 8);
  bool sum_ok = ((req[0] + req[1] + req[2] + req[3]) & 0xFF) == req[4];
  Unit *u = nullptr;
  if (code == 0x67) {
    // The extended poll names no unit: the first unit that offers it answers.
    r.kind = "poll2";
    u = first_extended_unit();
    r.addr = u != nullptr ? u->addr : addr;
    r.rx_note = sum_ok ? "" : "bad-sum";
  } else {
    r.kind = "cmd";
    r.addr = addr;
    u = find_unit(false, addr);
    r.rx_note = "code=" + std::to_string(code) + " value=" + std::to_string(value);
    if (code < 1 || code > 6) r.rx_note += " unknown-code";
    if (!sum_ok) r.rx_note += " bad-sum";
  }
  r.unit = u;
  if (u == nullptr) {
    r.rx_note += r.rx_note.empty() ? "no-unit" : " no-unit";
    return;
  }
  if (!take(*u, r)) return;
  bool refuse = !sum_ok || r.faults.on[FK_NAK] || (code != 0x67 && (code < 1 || code > 6));
  if (refuse) {
    r.frame = Bytes{NAK};
    r.tx_note = r.tx_note.empty() ? "nak" : "nak " + r.tx_note;
  } else {
    r.frame = code == 0x67 ? build_extended(*u, r.faults, r.kind) : Bytes{ACK};
  }
}

}  // namespace sim
