// Acceptance of a finished answer (accept_RQ), the decoding of DORIX answers
// (GI, GN, RS, RE, RC) into the device data block and the DORIX state
// derivation with its debounce.  Runs in the serial request thread (in
// vigentd_mono inside the main-loop pass), called by the request engine's
// tick.  Writes the matching units' DeviceData, answer time and link status,
// State and Message at a commit, dorix_debounce, last_serial_packet,
// dorix_error_control and port_lock.
#include <cstdio>
#include <ctime>

#include "common/common.h"
#include "daemon/device/decode.h"
#include "daemon/device/device.h"

DorixDebounce dorix_debounce[MAX_UPS];

namespace {

bool bit(u8 byte, int n) { return ((byte >> n) & 1) != 0; }

// A received DORIX answer (frame shape below).  Data character k is frame
// byte 7 + k; characters past the data of the frame read as 0, so a short
// answer never yields bytes of its check value or of an earlier frame.
//
//   0 STX   1 address + 0x21   2 acknowledgement (0x15 NAK)
//   3..4 command echo   5..6 data length L   7..n-6 data
//   n-5..n-2 check value   n-1 ETX
struct Answer {
  const u8 *f;
  size_t n;
  size_t avail;  // data characters in the frame

  Answer(const u8 *frame, size_t count) : f(frame), n(frame != nullptr ? count : 0), avail(n >= 12 ? n - 12 : 0) {}
  u8 at(size_t i) const { return i < n ? f[i] : 0; }
  // Data character k as it came (for texts and raw status bytes).
  u8 ch(size_t k) const { return k < avail ? f[7 + k] : 0; }
  // Data character k as a digit: the character less 0x30, unchecked.
  u32 digit(size_t k) const { return k < avail ? static_cast<u32>(f[7 + k]) - 0x30u : 0u; }
  // A value of d digits from data character k, most significant first, in
  // 32 bits; the callers keep its low 16 bits.
  u32 num(size_t k, int d) const {
    u32 v = 0;
    for (int i = 0; i < d; i++) v = v * 16 + digit(k + static_cast<size_t>(i));
    return v;
  }
  u16 num16(size_t k, int d) const { return static_cast<u16>(num(k, d)); }
  u32 declared_length() const {
    return (static_cast<u32>(at(5)) - 0x30u) * 16 + (static_cast<u32>(at(6)) - 0x30u);
  }
};

// Kind of the answer by its command echo; -1 when it is no STX frame or a NAK
// (nothing to decode then).
int answer_kind(const Answer &a) {
  if (a.n == 0 || a.f[0] != STX || a.at(2) == NAK) return -1;
  const u8 c1 = a.at(3), c2 = a.at(4);
  if (c1 == 'G' && c2 == 'I') return DORIX_GI;
  if (c1 == 'G' && c2 == 'N') return DORIX_GN;
  if (c1 == 'R' && c2 == 'S') return DORIX_RS;
  if (c1 == 'R' && c2 == 'E') return DORIX_RE;
  if (c1 == 'R' && c2 == 'C') return DORIX_RC;
  return DORIX_OTHER;
}

void decode_gi(const Answer &a, DeviceData &dd, u8 *error_control) {
  for (size_t i = 0; i < 16; i++) dd.IdentText1[i] = static_cast<char>(a.ch(i));
  dd.IdentText1End = 0;
  for (size_t i = 0; i < 15; i++) dd.IdentText2[i] = static_cast<char>(a.ch(16 + i));
  dd.IdentText2[15] = '\0';
  dd.IdentText2End = 0;
  for (size_t i = 0; i < 12; i++) dd.FirmwareText[i] = static_cast<char>(a.ch(32 + i));
  dd.FirmwareTextEnd = 0;
  for (size_t i = 0; i < 11; i++) dd.ConfigText[i] = static_cast<char>(a.ch(44 + i));
  dd.ConfigText[11] = '\0';
  if (error_control != nullptr) *error_control = static_cast<u8>(a.digit(48));
  dd.ConfigDigit8 = static_cast<u16>(a.digit(51));
}

void decode_gn(const Answer &a, u8 family, DeviceData &dd) {
  if (family == FAMILY_DORIX) {
    // Ratings in VA when the configuration says so, else in VA / 100.
    const bool in_va = dd.ConfigText[0] == '1';
    const u32 power = a.num(0, 5), active = a.num(5, 5);
    dd.NominalPower = static_cast<u16>(in_va ? power : power / 100);
    dd.NominalActivePower = static_cast<u16>(in_va ? active : active / 100);
    dd.NominalBatteryVoltage = a.num16(10, 3);
  }
  dd.BatteryAh = a.num16(13, 3);
  dd.GnValue5 = a.num16(16, 3);
  dd.GnValue6 = a.num16(19, 3);
}

void decode_rs(const Answer &a, u8 family, DeviceData &dd) {
  size_t b;
  if (family == FAMILY_DORIX) {
    u8 s[5];
    for (size_t i = 0; i < 5; i++) s[i] = a.ch(i);
    if (bit(s[1], 2)) s[1] = static_cast<u8>(s[1] & ~0x08);  // bit 10 set: bit 11 means nothing
    std::memcpy(dd.StatusBytes, s, 5);
    dd.StatusBytes[5] = 0;
    dd.RsBit9 = bit(s[1], 1) ? 1 : 0;
    dd.RsBit8 = bit(s[1], 0) ? 1 : 0;
    dd.RsBit2 = bit(s[0], 2) ? 1 : 0;
    b = 5;
  } else {
    for (size_t i = 0; i < 12; i++) dd.StatusBytes[i] = a.ch(i);
    b = 12;
  }

  dd.InputFrequency = a.num16(b + 0, 3);
  dd.InputVoltage[0] = a.num16(b + 3, 3);
  dd.OutputFrequency = a.num16(b + 6, 3);
  if (family == FAMILY_DORIX && !bit(dd.StatusBytes[0], 3)) dd.OutputFrequency = 0;
  dd.OutputVoltage[0] = a.num16(b + 9, 3);
  dd.Load[0] = a.num16(b + 12, 2);
  dd.BypassFrequency = a.num16(b + 14, 3);
  dd.BypassVoltage[0] = a.num16(b + 17, 3);
  if (family == FAMILY_DORIX) {
    dd.BatteryVoltage = a.num16(b + 20, 4);
    dd.BatteryCapacity = a.num16(b + 24, 2);
    const u16 runtime = a.num16(b + 26, 3);
    dd.BatteryRuntime = runtime == 0xFFF ? 0xFFFF : runtime;
  } else {
    dd.AuxByte49 = a.num16(b + 20, 2);
  }
  dd.Temperature = a.num16(34, 2);

  // Phases 2 and 3 only in the longer answers of three-phase units.
  const u32 L = a.declared_length();
  dd.InputVoltage[1] = L < 37 ? 0 : a.num16(36, 3);
  dd.InputVoltage[2] = L < 37 ? 0 : a.num16(39, 3);
  const bool three = L >= 43;
  dd.OutputVoltage[1] = three ? a.num16(42, 3) : 0;
  dd.Load[1] = three ? a.num16(45, 2) : 0;
  dd.BypassVoltage[1] = three ? a.num16(47, 3) : 0;
  dd.OutputVoltage[2] = three ? a.num16(50, 3) : 0;
  dd.Load[2] = three ? a.num16(53, 2) : 0;
  dd.BypassVoltage[2] = three ? a.num16(55, 3) : 0;
}

void decode_re(const Answer &a, u8 family, DeviceData &dd) {
  if (family == FAMILY_DORIX) {
    for (int j = 0; j < 3; j++) dd.InputCurrent[j] = 0xFFFF;
    dd.OutputCurrent[0] = a.num16(16, 4);
    dd.OutputCurrent[1] = a.num16(20, 4);
    dd.OutputCurrent[2] = a.num16(24, 4);
  } else {
    dd.AuxTriple[0] = a.num16(3, 3);
    dd.AuxTriple[1] = a.num16(6, 3);
    dd.AuxTriple[2] = a.num16(15, 3);
    dd.BatteryCurrent = a.num16(18, 3);
    dd.AuxByte50 = a.num16(21, 3);
  }
}

void decode_rc(const Answer &a, DeviceData &dd) {
  for (size_t i = 0; i < 22; i++)
    dd.StatusDump[i] = static_cast<char>(static_cast<u8>((a.digit(2 * i) << 4) | a.digit(2 * i + 1)));
  dd.StatusDump[23] = '\0';
  dd.StatusDump[24] = '\0';
}

// The state message of a family-21 unit; the last true rule wins.
void dorix_message(const u8 *r, u16 runtime, char (&msg)[30]) {
  char text[128];
  snprintf(text, sizeof text, "%s", sys_mess[MESS_ON_LINE]);
  if (bit(r[1], 2)) snprintf(text, sizeof text, "%s", sys_mess[MESS_LINE_INTERACTIVE]);
  if (bit(r[0], 1)) {
    if (runtime < 0xFFFF)
      snprintf(text, sizeof text, "%s %s %u %s", sys_mess[MESS_MAINS_FAILURE], sys_mess[MESS_REMAINING], static_cast<unsigned>(runtime),
               sys_mess[MESS_MINUTES]);
    else
      snprintf(text, sizeof text, "%s", sys_mess[MESS_MAINS_FAILURE]);
  }
  if (bit(r[0], 1) && bit(r[0], 0)) snprintf(text, sizeof text, "%s", sys_mess[MESS_MAINS_FAILURE_LOW]);
  if (!bit(r[0], 3)) snprintf(text, sizeof text, "%s", sys_mess[MESS_STANDBY]);
  if (bit(r[1], 3)) snprintf(text, sizeof text, "%s", sys_mess[MESS_BYPASS]);
  if (bit(r[4], 2)) snprintf(text, sizeof text, "%s", sys_mess[MESS_OVERLOAD]);
  copy_field(msg, text);
}

u8 dorix_state_byte(const u8 *r) {
  u8 s = 0;
  if (bit(r[4], 2)) s |= 0x01;
  if (bit(r[0], 1) && bit(r[0], 0)) s |= 0x02;  // battery low
  if (bit(r[0], 1)) s |= 0x04;                  // on battery
  if (bit(r[1], 3)) s |= 0x08;
  if (bit(r[4], 3)) s |= 0x10;
  if (!bit(r[0], 3)) s |= 0x20;
  if (bit(r[4], 1)) s |= 0x40;
  return s;
}

// The four alarm flags (bit k = flag k + 1) are read from bytes 405..408 of
// the block, and kept in StateFlags elements 0, 1, 5 and 6.
u32 new_alarm_flags(const DeviceData &dd) {
  const u8 *t = reinterpret_cast<const u8 *>(dd.AlarmText);  // byte 404 + i
  u32 f = 0;
  if (bit(t[3], 0)) f |= 1;
  if (bit(t[4], 2)) f |= 2;
  if (bit(t[2], 1)) f |= 4;
  if (bit(t[1], 2)) f |= 8;
  return f;
}

const int ALARM_FLAG_ELEMENT[4] = {0, 1, 5, 6};

u32 committed_alarm_flags(const DeviceData &dd) {
  u32 f = 0;
  for (int k = 0; k < 4; k++)
    if (dd.StateFlags[ALARM_FLAG_ELEMENT[k]] != 0) f |= 1u << k;
  return f;
}

void commit_state(DeviceRecord &rec, u8 state, const char (&msg)[30]) {
  DeviceData &dd = rec.DeviceData;
  StatusWordLock lock;
  decode_commit_state(rec, state, msg);
  const u16 w = rec.UpsStatus;
  dd.StateWord = static_cast<u16>(w & 0xFF);
  dd.StateFlags[2] = (w >> 9) & 1;
  dd.StateFlags[3] = (w >> 2) & 1;
  dd.StateFlags[4] = (w >> 1) & 1;
  dd.StateFlags[7] = w & 1;
}

// One debounce step: true when value, differing from the committed one, has
// now lasted longer than delay seconds and is to be committed.
bool debounce(bool same_as_committed, u32 value, u32 &since, u32 &pending, u32 now, u32 delay) {
  if (same_as_committed) {
    since = 0;
    return false;
  }
  if (since == 0 || pending != value) {
    since = now;
    pending = value;
    return false;
  }
  if (now - since > delay) {
    since = 0;
    return true;
  }
  return false;
}

}  // namespace

u8 dorix_decode(const u8 *frame, size_t n, u8 family, DeviceData &dd, u8 *error_control) {
  const Answer a(frame, n);
  const int kind = answer_kind(a);
  switch (kind) {
  case DORIX_GI: decode_gi(a, dd, error_control); break;
  case DORIX_GN: decode_gn(a, family, dd); break;
  case DORIX_RS: decode_rs(a, family, dd); break;
  case DORIX_RE: decode_re(a, family, dd); break;
  case DORIX_RC: decode_rc(a, dd); break;
  default: break;
  }
  return static_cast<u8>(kind < 0 ? DORIX_OTHER : kind);
}

void dorix_state(DeviceRecord &rec, DorixDebounce &deb, u32 now, u32 delay) {
  DeviceData &dd = rec.DeviceData;
  const u8 *r = dd.StatusBytes;

  char msg[30];
  dorix_message(r, dd.BatteryRuntime, msg);
  const u8 state = dorix_state_byte(r);
  u32 pending_state = deb.stat_old;
  if (debounce(state == rec.State, state, deb.diff_time_status, pending_state, now, delay))
    commit_state(rec, state, msg);
  deb.stat_old = static_cast<u8>(pending_state);

  const u32 flags = new_alarm_flags(dd);
  if (debounce(flags == committed_alarm_flags(dd), flags, deb.diff_time_alarm, deb.alarm_old, now, delay)) {
    for (int k = 0; k < 4; k++) dd.StateFlags[ALARM_FLAG_ELEMENT[k]] = (flags >> k) & 1;
  }
}

void prepocet_Dorix_stat(u16 dev) {
  if (dev >= MAX_UPS || SM_DEV[dev] == nullptr) return;
  dorix_state(*SM_DEV[dev], dorix_debounce[dev], wall_seconds(), INI.SystemSettings.DelayOfAlarm);
}

int accept_answer(const u8 *frame, size_t n, u8 family, u16 polled, u32 now) {
  char when[32];
  answer_time_text(real_time.load(), when);

  const bool dorix = family == FAMILY_DORIX || family == FAMILY_DORIX_STS;
  const Answer a(frame, n);
  bool polled_answered = false;
  for (u16 i = 0; i < MAX_UPS; i++) {
    DeviceRecord *rec = SM_DEV[i];
    if (rec == nullptr || field_empty(rec->Name) || rec->Connection != 0 || rec->Family != family ||
        rec->PortIndex + 1 != ComPort || rec->Busy != 0)
      continue;
    const u8 addr = answer_address(*rec, frame, a.n, family);
    if (addr != 0xFF && addr != rec->Address) continue;
    // A VANTO answer counts for the unit when it is its own status answer,
    // decoded by the receiver or not (variant 1 decodes address 0 only).
    if (family == FAMILY_VANTO && !vanto_answer_heard(*rec, frame, a.n)) continue;

    rec->LastAnswerTime = real_time.load();
    copy_field(rec->AnswerTimeText, when);
    rec->CommStatus = COMM_OK;

    if (dorix) {
      const int kind = answer_kind(a);
      if (kind >= 0) {
        if (kind != last_serial_packet.load()) {
          last_serial_packet = static_cast<u8>(kind);
          if (k_monitor != 0) printfc("\n\rDifferent DORIX packet received! ");
        }
        u8 error_control = dorix_error_control.load();
        dorix_decode(frame, a.n, family, rec->DeviceData, &error_control);
        dorix_error_control = error_control;
      }
    }
    if (family == FAMILY_DORIX) dorix_state(*rec, dorix_debounce[i], now, INI.SystemSettings.DelayOfAlarm);
    if (i == polled) polled_answered = true;
  }
  return polled_answered ? ACCEPT_OK : ACCEPT_NOT_POLLED;
}

int accept_RQ() {
  port_lock = 1;
  const u8 family = actual_type.load();
  if (family == FAMILY_VANTO || family == FAMILY_DORIX || family == FAMILY_DORIX_STS) {
    if (family != FAMILY_VANTO && bolo_nak.load() != 0) {
      bolo_nak = 0;
      port_lock = 0;
      return ACCEPT_NAK;
    }
    if (bolo_badcrc.load() != 0) {
      bolo_badcrc = 0;
      port_lock = 0;
      return ACCEPT_BAD_CRC;
    }
  }
  s32 n = buf_ptr.load();
  if (n < 0) n = 0;
  if (n > RX_BUFFER_SIZE) n = RX_BUFFER_SIZE;
  const u16 polled = SM != nullptr ? static_cast<u16>(SM->PortRequest.CurrentDevice) : static_cast<u16>(MAX_UPS);
  const int result = accept_answer(buffer, static_cast<size_t>(n), family, polled, wall_seconds());
  port_lock = 0;
  return result;
}
