// Basic events of the UPS units and the timing of their actions: the event
// tables, TestBasicEvent (the 30 events of one unit from its status word and
// sensors) and TestAlarm (which of an event's ten actions are due).
// Main thread only (engine pass).  Writes BA entries of the device under
// evaluation (Active, Blocked, StartTime, LastRun).
#include "daemon/device/decode.h"
#include "daemon/engine/engine.h"

const u8 BasicAlarmBits[BASIC_EVENTS] = {15, 15, 2, 2, 1, 1, 0, 0, 3, 3, 4, 4, 6, 6, 7,
                                         7,  8,  8, 9, 9, 11, 11, 0, 0, 0, 0, 0, 0, 0, 0};
const u8 BasicAlarmText[BASIC_EVENTS] = {15, 16, 17, 18, 19, 20, 21, 22, 30, 31, 32, 33, 34, 35, 36,
                                         37, 38, 39, 40, 41, 42, 43, 155, 156, 157, 158, 159, 160, 161, 162};
const u8 BasicAlarmTextSTS[BASIC_EVENTS] = {163, 164, 165, 166, 167, 168, 169, 170, 171, 172,
                                            173, 174, 175, 176, 177, 178, 179, 180, 181, 182,
                                            183, 184, 155, 156, 157, 158, 159, 160, 161, 162};
const s8 BasicEventPartner[BASIC_EVENTS] = {1,  0,  3,  2,  5,  4,  7,  6,  9,  8,  11, 10, 13, 12, 15,
                                            14, 17, 16, 19, 18, 21, 20, 24, 24, -1, 27, 27, -1, 29, -1};

namespace {

// Signed difference a - b of two engine-clock times.
s32 clock_diff(u32 a, u32 b) { return static_cast<s32>(a - b); }

bool valid_device(s16 d) { return d >= 0 && d < MAX_UPS && SM_DEV[d] != nullptr; }

}  // namespace

void UpdateBasicEvent(u16 event, bool condition) {
  s16 d = actual_ctrl_dev.load();
  if (!valid_device(d) || event >= BASIC_EVENTS) return;
  BasicEventState &st = BA[d][event];
  bool active = condition ? st.Polarity == 0 : st.Polarity == 1;
  st.Active = active ? 1 : 0;
  if (!active) return;
  s8 partner = BasicEventPartner[event];
  if (partner >= 0) BA[d][partner].Blocked = 0;
  if (st.StartTime == 0) st.StartTime = engine_now();
}

int TestBasicEvent() {
  s16 d = actual_ctrl_dev.load();
  if (!valid_device(d)) return 0;
  DeviceRecord *dev = SM_DEV[d];
  u16 status;
  int last;
  {
    // Read once, under the record lock: the link may write them meanwhile.
    StatusWordLock hold;
    status = dev->UpsStatus;
    last = dev->DeviceData.SensorSlot[0][0] != 0xFF ? BASIC_EVENTS : STATUS_WORD_EVENTS;
  }
  bool member = IsUpsDefinedInGroup() != 0;
  bool group_acts = member && INI.SystemSettings.DeviceActions != 0;

  for (int e = 0; e < last; e++) {
    bool condition;
    if (e < STATUS_WORD_EVENTS)
      condition = ((status >> BasicAlarmBits[e]) & 1) != 0;
    else
      condition = TestBasicEventSensor(static_cast<u16>(e)) == 1;
    UpdateBasicEvent(static_cast<u16>(e), condition);
    if (!group_acts) TestAlarm(static_cast<u16>(e));
  }
  if (!group_acts) TestAlarmSensor();
  if (group_acts) return 1;
  if (member && INI.SystemSettings.DisableShutdownForSingleUPS != 0) return 2;
  UnitShutdownTime();
  return 0;
}

int TestAlarm(u16 event) {
  s16 d = actual_ctrl_dev.load();
  if (!valid_device(d) || event >= BASIC_EVENTS) return 0;
  BasicEventState &st = BA[d][event];
  if (st.Active == 0) {
    st.StartTime = 0;
    for (ActionSlot &slot : st.Slots) slot.LastRun = 0;
    return 0;
  }
  if (INI.SystemSettings.DisableJobs != 0) return 3;

  bool sts = SM_DEV[d]->Family == FAMILY_STS;
  if (!sts) TakeShutdownCountdown(event);
  // A member whose group decides the shutdown never runs its own Shutdown
  // slot; the slot is still stamped as run.
  bool no_own_shutdown = !sts && INI.SystemSettings.DisableShutdownForSingleUPS != 0 && IsUpsDefinedInGroup() != 0;

  for (int s = 0; s < ACTION_SLOTS; s++) {
    ActionSlot &slot = st.Slots[s];
    if (slot.Enabled == 0) continue;
    if (st.Blocked != 0) return 2;
    u32 now = engine_now();
    if (clock_diff(now, st.StartTime) < static_cast<s32>(slot.Delay)) continue;
    bool due = slot.LastRun == 0 || (slot.Interval != 0 && clock_diff(now, slot.LastRun) >= static_cast<s32>(slot.Interval));
    if (!due) continue;
    if (!(s == ACTION_SHUTDOWN && no_own_shutdown)) RunAction(static_cast<u8>(event), static_cast<u8>(s));
    // Stamped after the action: an interval counts from the end of a long command.
    slot.LastRun = engine_now();
  }
  return 0;
}
