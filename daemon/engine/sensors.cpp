// Sensor events: the conditions of basic events 22..29 of a device from the
// temperature, humidity and digital-input readings of its sensors, with
// their hysteresis, and the switching of the input/output sensors' outputs
// through UPS command 15.  Main thread only (engine pass).  Writes
// histeresys_temp/hum/io, StatusSensor, IsAlarmSensor and isSwitched.
#include <cstdio>

#include "daemon/daemon.h"
#include "daemon/device/decode.h"
#include "daemon/engine/engine.h"
#include "daemon/peer/ups_command.h"

u8 histeresys_temp[MAX_SENSORS];
u8 histeresys_hum[MAX_SENSORS];
u8 histeresys_io[MAX_SENSORS];
u32 StatusSensor = 0;
u32 isSwitched = 0;

namespace {

enum : u8 {
  SENSOR_HUMIDITY = 1,  // SensorRecord.SensorType
  SENSOR_IO = 2,
  SLOT_ABSENT = 0xFF,   // sensor slot byte 0: no sensor; bytes 2 and 3: no temperature
  INPUT_CLOSED = 0x02,  // sensor slot byte 1 of an input/output sensor
};
enum : u16 { UPS_ALARM_BITS = 0x8FDF };  // status bits 0..4, 6..11 and 15
enum : int {
  TEMP_OFFSET = 200,  // thresholds: tenths of a degree plus 200
  TEMP_HYST = 10,     // 1.0 degree, in tenths
  HUM_HYST = 3,       // %
  SENSOR_SLOTS = 6,
};

// The sensor slot (4 bytes) that sensor s reads, or nullptr when s does not
// belong to device d or names no slot 1..6.
const u8 *sensor_slot(const SensorRecord &s, int d) {
  if (s.Name[0] == '\0' || s.IndexUPS != d) return nullptr;
  if (s.IndexSensor < 1 || s.IndexSensor > SENSOR_SLOTS) return nullptr;
  return SM_DEV[d]->DeviceData.SensorSlot[s.IndexSensor - 1];
}

void mark(int i) { StatusSensor |= 1u << i; }

double tenths(int v) { return v / 10.0; }

// What one test of a threshold band found (temperature or humidity).
enum BandResult {
  BAND_FALSE,      // the condition does not hold
  BAND_HELD,       // an alarm that holds on (within its hysteresis)
  BAND_HIGH,       // the high alarm starts
  BAND_LOW,        // the low alarm starts
  BAND_BACK_HIGH,  // back from the high alarm
  BAND_BACK_LOW,   // back from the low alarm
};

// The three events of a band and its hysteresis, in the reading's unit.
struct Band {
  u16 high, low, normal;
  int hyst;
};

// Tests event (high, low or normal) of a band on reading v against the
// thresholds up and down, with the alarm state kept in state.  An alarm
// start, and a normal test that fails while an alarm holds, set IsAlarmSensor.
BandResult band_rule(u8 &state, const Band &b, u16 event, int v, int up, int down) {
  if (event == b.high) {
    if (state == b.high) return v > up - b.hyst ? BAND_HELD : BAND_FALSE;
    if (state != 0 || v <= up) return BAND_FALSE;
    IsAlarmSensor = 1;
    state = static_cast<u8>(b.high);
    return BAND_HIGH;
  }
  if (event == b.low) {
    if (state == b.low) return v < down + b.hyst ? BAND_HELD : BAND_FALSE;
    if (state != 0 || v >= down) return BAND_FALSE;
    IsAlarmSensor = 1;
    state = static_cast<u8>(b.low);
    return BAND_LOW;
  }
  if (event != b.normal) return BAND_FALSE;
  BandResult back;
  if (state == b.high) {
    if (v > up - b.hyst || v < down) {
      IsAlarmSensor = 1;
      return BAND_FALSE;
    }
    back = BAND_BACK_HIGH;
  } else if (state == b.low) {
    if (v > up || v < down + b.hyst) {
      IsAlarmSensor = 1;
      return BAND_FALSE;
    }
    back = BAND_BACK_LOW;
  } else {
    return BAND_FALSE;
  }
  state = 0;
  return back;
}

// The trace word of a band change ("alta"/"bassa" alarms and returns).
const char *band_trace(BandResult r, const char *kind, char (&buf)[64]) {
  const char *what = r == BAND_HIGH        ? "allarme %s alta"
                     : r == BAND_LOW       ? "allarme %s bassa"
                     : r == BAND_BACK_HIGH ? "almeno un rientro da %s alta"
                                           : "almeno un rientro da %s bassa";
  snprintf(buf, sizeof buf, what, kind);
  return buf;
}

const Band TEMP_BAND = {TempHigh, TempLow, TempNormal, TEMP_HYST};
const Band HUM_BAND = {HumidityHigh, HumidityLow, HumidityNormal, HUM_HYST};

// Temperature events 22..24.  Readings and thresholds are compared in
// tenths of a degree, so the 1.0-degree hysteresis is exact.
bool temperature_rule(int i, const SensorRecord &s, u16 event, int t) {
  int up = static_cast<int>(s.TempThrUp) - TEMP_OFFSET;
  int down = static_cast<int>(s.TempThrDown) - TEMP_OFFSET;
  BandResult r = band_rule(histeresys_temp[i], TEMP_BAND, event, t, up, down);
  if (r == BAND_FALSE) return false;
  if (r == BAND_HELD) return true;
  char buf[64];
  printfc("\n Rilevato %s: sensor %i sogliaup:%.2f sogliadown:%.2f temp:%.2f", band_trace(r, "temp.", buf), i,
          tenths(up), tenths(down), tenths(t));
  mark(i);
  return true;
}

// Humidity events 25..27 of a humidity sensor, hysteresis 3 %.
bool humidity_rule(int i, const SensorRecord &s, u16 event, int h) {
  int up = s.HumThrUp;
  int down = s.HumThrDown;
  BandResult r = band_rule(histeresys_hum[i], HUM_BAND, event, h, up, down);
  if (r == BAND_FALSE) return false;
  if (r == BAND_HELD) return true;
  char buf[64];
  printfc("\n Rilevato %s: sensor %i sogliaup:%i sogliadown:%i hum:%i", band_trace(r, "hum.", buf), i, up, down, h);
  mark(i);
  return true;
}

// Input events 28..29 of an input/output sensor.  A normally open input is
// in alarm while closed, a normally closed one while open.
bool input_rule(int i, const SensorRecord &s, u16 event, u8 inputs) {
  int bit = inputs & INPUT_CLOSED;
  bool closed = bit != 0;
  bool normally_open = s.DgInputNormalOpen != 0;
  bool alarm = normally_open ? closed : !closed;
  u8 &state = histeresys_io[i];
  if (event == InputAlarm) {
    if (state != 0 || !alarm) return false;
    IsAlarmSensor = 1;
    state = InputAlarm;
    mark(i);
    if (normally_open)
      printfc("\n Rilevato allarme IO: sensor %i closed [norm.aperto] status: %i", i, bit);
    else
      printfc("\n Rilevato allarme IO: sensor %i opened [norm.chiuso] status: %i", i, bit);
    return true;
  }
  if (event == InputNormal && state == InputAlarm) {
    if (alarm) {
      IsAlarmSensor = 1;
      return false;
    }
    state = 0;
    mark(i);
    if (normally_open)
      printfc("\n Rilevato rientro allarme IO: sensor %i opened [norm.aperto] status: %i", i, bit);
    else
      printfc("\n Rilevato rientro allarme IO: sensor %i closed [norm.chiuso] status: %i", i, bit);
    return true;
  }
  return false;
}

s16 current_device() {
  s16 d = actual_ctrl_dev.load();
  return d >= 0 && d < MAX_UPS && SM_DEV[d] != nullptr ? d : -1;
}

}  // namespace

// Sensor slot: byte 0 0xFF = no sensor; byte 1 humidity % or the input bits
// (bit 1 closed); bytes 2..3 temperature in tenths of a degree, signed, high
// byte first, both 0xFF = no temperature.
u8 TestBasicEventSensor(u16 event) {
  StatusSensor = 0;
  bool result = false;
  s16 d = current_device();
  if (d >= 0 && INI.UPS[d].HaveSensor != 0) {
    for (int i = 0; i < MAX_SENSORS; i++) {
      const SensorRecord &s = INI.Sensors[i];
      const u8 *slot = sensor_slot(s, d);
      if (slot == nullptr) continue;
      u8 present, value, t_hi, t_lo;
      {
        // The device link may be writing the slot.
        StatusWordLock hold;
        present = slot[0];
        value = slot[1];
        t_hi = slot[2];
        t_lo = slot[3];
      }
      if (present == SLOT_ABSENT || (t_hi == SLOT_ABSENT && t_lo == SLOT_ABSENT)) {
        printfc("\n Sensor %i: sensor not present or comm lost", i);
        continue;
      }
      int t = static_cast<s16>(static_cast<u16>((t_hi << 8) | t_lo));
      bool r = false;
      if (event >= TempHigh && event <= TempNormal)
        r = temperature_rule(i, s, event, t);
      else if (event >= HumidityHigh && event <= HumidityNormal)
        r = s.SensorType == SENSOR_HUMIDITY && humidity_rule(i, s, event, value);
      else if (event >= InputAlarm && event <= InputNormal)
        r = s.SensorType == SENSOR_IO && input_rule(i, s, event, value);
      if (r) result = true;
    }
  }
  if (k_monitor > 4) printfc("\n Status Alarm %i: %i", event, result ? 1 : 0);
  return result ? 1 : 0;
}

void TestAlarmSensor() {
  s16 d = current_device();
  if (d < 0 || INI.UPS[d].HaveSensor == 0) return;
  bool ups_alarm;
  {
    StatusWordLock hold;
    ups_alarm = (SM_DEV[d]->UpsStatus & UPS_ALARM_BITS) != 0;
  }
  for (int i = 0; i < MAX_SENSORS; i++) {
    const SensorRecord &s = INI.Sensors[i];
    if (s.SensorType != SENSOR_IO || sensor_slot(s, d) == nullptr) continue;
    bool on = (s.DgOutputEnableUps != 0 && ups_alarm) || (s.DgOutputEnableSensor != 0 && IsAlarmSensor != 0);
    u32 bit = 1u << i;
    bool switched = (isSwitched & bit) != 0;
    if (on == switched) continue;
    u16 value = static_cast<u16>((s.IndexSensor - 1) * 256 + (on ? 1 : 0));
    if (on)
      isSwitched |= bit;
    else
      isSwitched &= ~bit;
    printfc("\n KOVANT UPS COMMAND SWITCH on sensor %i [%i]", i, value);
    KovantUPSCommand(static_cast<u16>(d), UPS_CMD_SENSOR_OUTPUT, value);
  }
}
