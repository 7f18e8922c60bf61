// The status word of a unit (DeviceRecord.UpsStatus) and its on-battery
// period, rebuilt from the family's status bytes: the one rule of the daemon
// and the status console.  No state and no lock of its own; the daemon runs
// it under its status-word lock.  Writes UpsStatus, OnBatteryStart/Seconds/
// Count, Runtime, Capacity, the last byte of Message and, for VANTO units,
// NominalPower.

#include "common/common.h"
#include "daemon/link/status_word.h"

namespace {

bool bit(u8 byte, int n) { return ((byte >> n) & 1) != 0; }

// VANTO status word (family 14) from the state byte (low byte of StateWord),
// the alarm bytes and status byte 3.
u16 vanto_word(const DeviceData &dd) {
  const u8 s = static_cast<u8>(dd.StateWord & 0xFF);
  const u8 a0 = dd.AlarmBytes[0], a1 = dd.AlarmBytes[1], a2 = dd.AlarmBytes[2];
  const u8 t3 = dd.StatusBytes[3];
  u16 w = 0;
  if (bit(s, 7)) w |= 0x0001;
  if (bit(s, 4) && bit(s, 3)) w |= 0x0002;
  if (bit(s, 3)) w |= 0x0004;
  if ((bit(s, 1) || bit(a0, 0) || (a1 & 0x70) != 0) && !bit(a2, 3)) w |= 0x0008;
  if ((a0 & 0xFC) != 0 || (a1 & 0x0F) != 0) w |= 0x0010;
  if (bit(t3, 1) || bit(a2, 2) || bit(a2, 3)) w |= 0x0020;
  if (bit(a2, 0)) w |= 0x0040;
  if (!bit(t3, 1) && !bit(a2, 2) && (t3 & 0xFC) != 0) w |= 0x0080;
  if (bit(s, 6)) w |= 0x0100;
  if (bit(s, 2)) w |= 0x0200;
  if (bit(t3, 1) || bit(a2, 2)) w |= 0x0400;
  if ((a2 & 0x98) != 0) w |= 0x0800;
  return w;
}

// DORIX status word (family 21) from the committed state byte and the status
// bytes R0..R4 of the last RS answer.
u16 dorix_word(const DeviceData &dd) {
  const u8 *r = dd.StatusBytes;
  u16 w = dd.StateCopy & 0x7F;
  if (bit(r[4], 3)) w |= 0x0010;
  if (bit(r[4], 1)) w |= 0x0040;
  if (bit(r[2], 0)) w |= 0x0100;
  if (bit(r[2], 3)) w |= 0x0200;
  if (bit(r[3], 2)) w |= 0x0800;
  if (bit(r[1], 2)) w |= 0x1000;
  if (bit(r[3], 1)) w |= 0x2000;
  return w;
}

void battery_fields(DeviceRecord &rec) {
  const DeviceData &dd = rec.DeviceData;
  rec.Capacity = dd.BatteryCapacity <= 254 ? dd.BatteryCapacity : 0xFFFF;
  rec.Runtime = dd.BatteryRuntime;
}

}  // namespace

void status_word_rebuild(DeviceRecord &rec, u16 capacity_none) {
  DeviceData &dd = rec.DeviceData;
  rec.Message[sizeof rec.Message - 1] = '\0';

  if (rec.CommStatus > COMM_LOST_ABOVE) {
    rec.UpsStatus = static_cast<u16>(rec.UpsStatus | UPS_STATUS_LINK_LOST);
    rec.OnBatterySeconds = 0;
    rec.OnBatteryStart = 0;
    rec.Capacity = capacity_none;
    rec.Runtime = 0xFFFF;
    return;
  }

  switch (rec.Family) {
  case FAMILY_VANTO:
    if (dd.NominalPower == 0) {
      u16 model = dd.ModelNumber;
      if (model == 0) model = get_le16(&dd.RawAnswer[2]);
      dd.NominalPower = static_cast<u16>(model < 3000 ? model / 10 : (model - 3000) / 10);
    }
    rec.UpsStatus = vanto_word(dd);
    battery_fields(rec);
    break;
  case FAMILY_DORIX:
    rec.UpsStatus = dorix_word(dd);
    battery_fields(rec);
    break;
  default:
    rec.UpsStatus = 0;
    break;
  }

  if ((rec.UpsStatus & UPS_STATUS_ON_BATTERY) == 0) {
    rec.OnBatterySeconds = 0;
    rec.OnBatteryStart = 0;
    return;
  }
  // real_time is 0 only during the start-up fill; a start stamped 0 would be
  // taken for "no period" and the period counted again at the next run.
  u32 now = real_time.load();
  if (now == 0) now = wall_seconds();
  if (rec.OnBatteryStart == 0) {
    rec.OnBatteryStart = now;
    rec.OnBatteryCount = static_cast<u16>(rec.OnBatteryCount + 1);
  }
  rec.OnBatterySeconds = static_cast<u16>(now - rec.OnBatteryStart);
}
