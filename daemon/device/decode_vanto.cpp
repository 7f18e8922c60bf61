// VANTO status decoding: the 103-byte answer to the one-byte polls and the
// 164-byte answer to the extended poll, into the unit's DeviceData block and
// state fields.  Runs in the serial reader thread (in vigentd_mono inside the
// main-loop pass), called by the receiver's dispatcher.  Writes the slot's
// DeviceData, PollVariant, and at a commit State, Message and the status word;
// and vanto_debounce.
#include <cstdio>
#include <ctime>

#include "common/common.h"
#include "daemon/device/decode.h"
#include "daemon/device/device.h"

VantoDebounce vanto_debounce[MAX_UPS];

namespace {

enum : size_t {
  VANTO_ANSWER_LEN = 103,   // bytes of the status answer
  VANTO_EXT_LEN = 164,      // bytes of the extended answer
  VANTO_RAW_COPY = 106,     // bytes kept in DeviceData.RawAnswer
  PATTERN_FIRST = 19,       // answer bytes 19..34: status, state and alarm bytes
  PATTERN_LEN = 16,
};
static_assert(sizeof(DeviceData::RawAnswer) == VANTO_RAW_COPY, "raw answer copy");

// The answer, copied so that bytes beyond what was received read 0 and the
// two bits cleared for large units do not change the caller's buffer.
struct Answer {
  u8 b[VANTO_EXT_LEN] = {};
  u16 w(size_t i) const { return get_le16(&b[i]); }
};

bool bit(u8 byte, int n) { return ((byte >> n) & 1) != 0; }

// Writes a formatted text into a fixed-width field, always ending it with a
// NUL inside the field (the formatted texts are shorter than their fields;
// a longer one, from bytes out of their range, is cut).
template <size_t N> void put_text(char (&field)[N], const char *text) {
  copy_field(field, N - 1, text);
  field[N - 1] = '\0';
}

// The state message of a commit, from the short status texts.
void vanto_message(u8 s, const u8 *alarm, u16 runtime, char (&msg)[30]) {
  char text[128];
  snprintf(text, sizeof text, "%s", sys_mess[MESS_ON_LINE]);
  if (bit(s, 7)) snprintf(text, sizeof text, "%s", sys_mess[MESS_OVERLOAD]);
  if (bit(s, 1) || bit(alarm[0], 0) || (alarm[1] & 0x70) != 0) snprintf(text, sizeof text, "%s", sys_mess[MESS_BYPASS]);
  if (bit(s, 3))
    snprintf(text, sizeof text, "%s %s %u %s", sys_mess[MESS_MAINS_FAILURE], sys_mess[MESS_REMAINING], static_cast<unsigned>(runtime), sys_mess[MESS_MINUTES]);
  if (bit(s, 4)) snprintf(text, sizeof text, "%s", bit(s, 3) ? sys_mess[MESS_MAINS_FAILURE_LOW] : sys_mess[MESS_LOW_BATTERY]);
  copy_field(msg, text);
}

// Step 14: takes the pattern of the answer over as the committed state.
void commit(DeviceRecord &rec, const Answer &a) {
  DeviceData &dd = rec.DeviceData;
  const u8 *p = a.b;
  char text[64];

  StatusWordLock lock;
  dd.StateWord = p[31];
  std::memcpy(dd.AlarmBytes, &p[32], 3);
  snprintf(text, sizeof text, "a=%02X%02X-%02X%02X", p[31], p[32], p[33], p[34]);
  put_text(dd.AlarmText, text);

  std::memcpy(dd.StatusBytes, &p[19], 12);
  snprintf(text, sizeof text, "s=%02X%02X c=%02X%02X b=%02X%02X r=%02X%02X-%02X i=%02X%02X-%02X", p[19], p[20],
           p[21], p[22], p[23], p[24], p[25], p[26], p[27], p[28], p[29], p[30]);
  put_text(dd.StatusDump, text);

  for (int k = 0; k < 8; k++) dd.StateFlags[k] = bit(p[31], k) ? 1 : 0;
  dd.StateFlags[8] = (p[31] | p[32] | p[33] | p[34]) != 0 ? 1 : 0;
  u8 any_status = 0;
  for (int i = 19; i <= 30; i++) any_status |= i == 20 ? static_cast<u8>(p[i] & ~0x02) : p[i];
  dd.StateFlags[9] = any_status != 0 ? 1 : 0;

  char msg[30];
  vanto_message(p[31], dd.AlarmBytes, dd.BatteryRuntime, msg);
  decode_commit_state(rec, p[31], msg);
}

// Step 13: a changed pattern is committed once it has lasted longer than
// delay seconds, unchanged, in every answer since it was first seen.
void debounce(DeviceRecord &rec, VantoDebounce &deb, const Answer &a, u32 now, u32 delay) {
  const DeviceData &dd = rec.DeviceData;
  const u8 *p = a.b;
  const bool same = dd.StateWord == p[31] && std::memcmp(dd.AlarmBytes, &p[32], 3) == 0 &&
                    std::memcmp(dd.StatusBytes, &p[19], 12) == 0;
  if (same) {
    deb.diff_time_alarm = 0;
    return;
  }
  if (deb.diff_time_alarm == 0 || std::memcmp(deb.buffer_old, &p[PATTERN_FIRST], PATTERN_LEN) != 0) {
    deb.diff_time_alarm = now;
    std::memcpy(deb.buffer_old, &p[PATTERN_FIRST], PATTERN_LEN);
    return;
  }
  if (now - deb.diff_time_alarm > delay) {
    commit(rec, a);
    deb.diff_time_alarm = 0;
  }
}

void decode_slot(u16 dev, const u8 *answer, size_t length, bool extended) {
  if (dev >= MAX_UPS || SM_DEV[dev] == nullptr || answer == nullptr) return;
  vanto_decode(*SM_DEV[dev], vanto_debounce[dev], answer, length, extended, wall_seconds(),
               INI.SystemSettings.DelayOfAlarm);
}

}  // namespace

/*
 * The 103-byte answer (words are little-endian):
 *   0 0xC0/0xF0 + address   1 length 103   2 model   4 firmware   6 runtime min
 *   8 charge %   9 aux word   11 aux   12..17 clock s,min,h,day,month,year
 *   18 aux   19..30 status bytes   31 state byte   32..34 alarm bytes
 *   35..37 input V   38..40 input current   41 input Hz/10   43 battery V
 *   45 battery current   47 direction (0 discharging)   48 temperature
 *   49, 50 aux   51..56 bypass V   57 bypass Hz/10   59..61 output V
 *   62..64 load %   65..67 aux   68 output Hz/10   73 current divisor
 *   74 battery Ah   76..81 aux (76 bit 3: power factor 0.9, 79 bit 7:
 *   output V doubled)   83..90 aux words   91..100 date characters
 *   100 also flags (bit 0: extended poll, bit 7: word battery voltage)
 *   101 check value
 * The 164-byte answer has bytes 0..100 alike (it starts 0xB0 0xA4) and its
 * phase voltages and currents as words in tenths at 117..146.
 */
void vanto_decode(DeviceRecord &rec, VantoDebounce &deb, const u8 *answer, size_t length, bool extended, u32 now,
                  u32 delay) {
  DeviceData &dd = rec.DeviceData;
  Answer a;
  const size_t frame_len = extended ? VANTO_EXT_LEN : VANTO_ANSWER_LEN;
  if (answer != nullptr) std::memcpy(a.b, answer, length < frame_len ? length : frame_len);
  u8 *p = a.b;
  char text[64];

  // Model, three-phase range and the poll variant for the next request.
  const u16 model = a.w(2);
  const bool three = model >= 3000;
  const u16 base = three ? static_cast<u16>(model - 3000) : model;
  dd.ModelNumber = model;
  if (base % 10 <= 3)
    rec.PollVariant = 0;
  else
    rec.PollVariant = bit(p[100], 0) ? 2 : 1;

  // Ratings.
  dd.NominalPower = static_cast<u16>(base / 10);
  snprintf(text, sizeof text, "%u kVA", static_cast<unsigned>(dd.NominalPower));
  put_text(three ? dd.RatingText3 : dd.RatingText1, text);
  put_text(three ? dd.RatingText1 : dd.RatingText3, "");
  dd.NominalActivePower = static_cast<u16>(static_cast<u32>(dd.NominalPower) * (bit(p[76], 3) ? 900 : 800) / 1000);

  // Large units report two status bits that mean nothing for them.
  if (dd.NominalPower > 80) {
    p[20] = static_cast<u8>(p[20] & ~0x08);
    p[24] = static_cast<u8>(p[24] & ~0x04);
  }

  dd.ConfigText[0] = three ? '4' : '3';
  dd.ConfigText[1] = '3';
  dd.ConfigText[6] = '2';

  // Raw copy and firmware.
  std::memcpy(dd.RawAnswer, p, VANTO_RAW_COPY);
  dd.FirmwareNumber = a.w(4);
  const u16 fw = dd.FirmwareNumber;
  dd.FirmwareText[0] = static_cast<char>('0' + fw / 1000 % 10);
  dd.FirmwareText[1] = static_cast<char>('0' + fw / 100 % 10);
  dd.FirmwareText[2] = '.';
  dd.FirmwareText[3] = static_cast<char>('0' + fw / 10 % 10);
  dd.FirmwareText[4] = static_cast<char>('0' + fw % 10);
  dd.AuxWord9 = a.w(9);

  // Phase values.
  const u32 nominal_va = static_cast<u32>(base) * 100;
  if (extended) {
    for (int j = 0; j < 3; j++) {
      dd.InputVoltage[j] = static_cast<u16>(a.w(117 + 2 * j) / 10);
      dd.InputCurrent[j] = static_cast<u16>(a.w(123 + 2 * j) / 10);
      dd.BypassVoltage[j] = static_cast<u16>(a.w(129 + 2 * j) / 10);
      dd.OutputVoltage[j] = static_cast<u16>(a.w(135 + 2 * j) / 10);
      dd.OutputCurrent[j] = static_cast<u16>(a.w(141 + 2 * j) / 10);
    }
  } else {
    for (int j = 0; j < 3; j++) {
      dd.InputVoltage[j] = static_cast<u16>(static_cast<u32>(p[35 + j]) * 230 / 100);
      dd.InputCurrent[j] = static_cast<u16>(nominal_va / 690 * p[38 + j] / 100);
      dd.OutputVoltage[j] = static_cast<u16>(bit(p[79], 7) ? p[59 + j] * 2 : p[59 + j]);
    }
    const u8 divisor = p[73];
    if (divisor == 0) {
      for (int j = 0; j < 3; j++) dd.OutputCurrent[j] = 0;
    } else {
      const u32 per = nominal_va / divisor;
      u32 cur[3] = {per * p[62] / (three ? 300 : 100), per * p[63] / 300, per * p[64] / 300};
      for (int j = 0; j < 3; j++) {
        if ((model & 0x04) == 0) cur[j] = static_cast<u32>(cur[j] * 0.9);
        dd.OutputCurrent[j] = static_cast<u16>(cur[j]);
      }
    }
  }
  dd.InputFrequency = a.w(41);
  for (int j = 0; j < 3; j++) dd.Load[j] = p[62 + j];
  dd.AuxTriple[0] = static_cast<u16>(p[65] * 3);
  dd.AuxTriple[1] = static_cast<u16>(three ? p[66] * 3 : 0);
  dd.AuxTriple[2] = static_cast<u16>(three ? p[67] * 3 : 0);

  // Battery voltage: a word, or on some units two bytes of which the smaller
  // counts twice.
  if (!bit(p[100], 7) && (extended || p[0] == 0xF0))
    dd.BatteryVoltage = static_cast<u16>(2 * (p[43] < p[44] ? p[43] : p[44]));
  else
    dd.BatteryVoltage = a.w(43);

  // Battery current: 0.01 A while discharging, 0.1 A while charging.
  dd.BatteryCurrent = a.w(45);
  dd.BatteryCurrentDir = p[47];
  if (p[47] == 0) dd.BatteryCurrent = static_cast<u16>(dd.BatteryCurrent * 10);

  dd.OutputFrequency = a.w(68);
  dd.BatteryRuntime = a.w(6);
  dd.BatteryCapacity = p[8];
  dd.AuxByte11 = p[11];
  std::memcpy(dd.ClockBytes, &p[12], 6);
  snprintf(text, sizeof text, "%02u.%02u.%02u %02u:%02u:%02u", p[15], p[16], p[17], p[14], p[13], p[12]);
  put_text(dd.ClockText, text);
  dd.AuxByte18 = p[18];
  dd.Temperature = p[48];
  dd.AuxByte49 = p[49];
  dd.AuxByte50 = p[50];
  dd.BatteryAh = a.w(74);
  const u8 aux76[6] = {p[76], p[77], p[78], static_cast<u8>(p[79] & 0x7F), p[80], p[81]};
  for (int i = 0; i < 6; i++) dd.AuxBytes76[i] = aux76[i];
  for (int i = 0; i < 4; i++) dd.AuxWords83[i] = a.w(83 + 2 * i);
  const u8 date[8] = {p[91], p[92], p[93], p[94], p[96], p[97], p[99], p[100]};
  std::memcpy(dd.DateChars, date, sizeof date);
  const char date_text[11] = {static_cast<char>(p[99]), static_cast<char>(p[100]), '.', static_cast<char>(p[96]),
                              static_cast<char>(p[97]), '.', static_cast<char>(p[91]), static_cast<char>(p[92]),
                              static_cast<char>(p[93]), static_cast<char>(p[94]), '\0'};
  std::memcpy(dd.DateText, date_text, sizeof date_text);
  dd.AuxByte95 = p[95];
  dd.AuxByte98 = p[98];
  dd.BypassFrequency = a.w(57);

  if (!extended) {
    for (int j = 0; j < 3; j++)
      dd.BypassVoltage[j] = p[0] == 0xF0 ? static_cast<u16>(p[51 + 2 * j] * 2) : a.w(51 + 2 * j);
  }

  debounce(rec, deb, a, now, delay);
}

void prepocet_VANTO_stat(u16 dev, const u8 *answer, size_t length) { decode_slot(dev, answer, length, false); }

void prepocet_VANTO_stat_ext(u16 dev, const u8 *answer, size_t length) { decode_slot(dev, answer, length, true); }

int vanto_answer_kind(const DeviceRecord &rec, const u8 *frame, size_t n) {
  if (frame == nullptr || n < 2) return 0;
  const unsigned first = frame[0];
  if (first != 0xB0 && (first < 0xC0 || first > 0xF0)) return 0;
  if ((first == rec.Address + 0xC0u || first == rec.Address + 0xF0u) && frame[1] == VANTO_ANSWER_LEN) return 1;
  if (first == 0xB0 && frame[1] == VANTO_EXT_LEN) return 2;
  return 0;
}

bool vanto_answer_heard(const DeviceRecord &rec, const u8 *frame, size_t n) {
  if (frame == nullptr || n < 2) return false;
  const unsigned first = frame[0];
  if ((first == rec.Address + 0xC0u || first == rec.Address + 0xF0u) && frame[1] == VANTO_ANSWER_LEN) return true;
  return first == 0xB0 && frame[1] == VANTO_EXT_LEN;
}

u8 answer_address(const DeviceRecord &rec, const u8 *frame, size_t n, u8 family) {
  if (family == FAMILY_VANTO) {
    if (rec.PollVariant == 2) return rec.Address;
    const u8 first = n > 0 ? frame[0] : 0;
    return static_cast<u8>(first + (rec.PollVariant == 0 ? 0x40 : 0x10));
  }
  const u8 second = n > 1 ? frame[1] : 0;
  return static_cast<u8>(second - 0x21);
}
