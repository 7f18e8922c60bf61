// The event engine's state, its clock, the build of the state at start
// (MainTestInit) and the once-per-second engine pass (MainUPSStatusTest).
// Main thread only.  Writes BA, BA_G, the evaluation context, the pass
// aggregates and their end-of-pass copies, and in the device records
// DeviceTimeToShutdown; in the shared header Heartbeat and AgentRunning.
#include "daemon/device/decode.h"
#include "daemon/engine/engine.h"


#include <atomic>
#include <cstring>


BasicEventState BA[MAX_UPS][BASIC_EVENTS];
GroupEventState BA_G[MAX_GROUPS][MAX_GROUP_EVENTS];
ShutdownRequest CD = {0, 98, -1, -1};

s16 actual_ctrl_gr_event = -1;
u8 IsAlarmSensor = 0;
s32 UPSTimeToShutdown = 0xFFFF;
u32 last_test_time = 0;

u16 PomTimeToShutdown = 0xFFFF;
u8 PomShutdownNow = 0;
u8 PomShutdownFrom = 98;
s16 PomShutdownFromDevice = -1;
s16 PomShutdownFromGroup = -1;
u16 AllTimeToShutdown = 0xFFFF;
u8 AllShutdownNow = 0;
u8 AllShutdownFrom = 98;
s16 AllShutdownFromDevice = -1;
s16 AllShutdownFromGroup = -1;
u8 AllAbortShutdown = 0;

namespace {

enum : u8 { NO_REASON = 98 };     // ShutdownReason: none

// The ten slots of an event from its job: switch (low byte), delay, and the
// interval of the Execute, LocalMessage and NetMessage slots.
void load_slots(ActionSlot (&slots)[ACTION_SLOTS], const JobRecord &job) {
  const u16 sw[ACTION_SLOTS] = {job.Log,      job.Execute, job.LocalMessage, job.NetMessage, job.Shutdown,
                                job.Email,    job.SMS,     job.Call,         job.Fax,        job.Voice};
  const u16 delay[ACTION_SLOTS] = {job.LogDelay,   job.ExecuteDelay, job.LocalMessageDelay, job.NetMessageDelay,
                                   job.ShutdownDelay, job.EmailDelay, job.SMSDelay,         job.CallDelay,
                                   job.FaxDelay,   job.VoiceDelay};
  for (int s = 0; s < ACTION_SLOTS; s++) {
    slots[s].Enabled = static_cast<u8>(sw[s] & 0xFF);
    slots[s].LastRun = 0;
    slots[s].Delay = delay[s];
    slots[s].Interval = 0;
  }
  slots[ACTION_COMMAND].Interval = job.ExecuteInterval;
  slots[ACTION_LOCAL].Interval = job.LocalMessageInterval;
  slots[ACTION_BROADCAST].Interval = job.NetMessageInterval;
}

u16 clamp_time(s32 t) {
  if (t < 0) return 0;
  if (t > 0xFFFF) return NO_TIME;
  return static_cast<u16>(t);
}

}  // namespace

u32 engine_now() { return monotonic_seconds() + 1; }

u16 MainTestInit(u16 device) {
  memset(histeresys_temp, 0, sizeof histeresys_temp);
  memset(histeresys_hum, 0, sizeof histeresys_hum);
  memset(histeresys_io, 0, sizeof histeresys_io);
  memset(last_data_log, 0, sizeof last_data_log);
  if (device >= MAX_UPS) return device;

  bool sts = SM_DEV[device] != nullptr && SM_DEV[device]->Family == FAMILY_STS;
  memset(BA[device], 0, sizeof BA[device]);
  for (int e = 0; e < BASIC_EVENTS; e++) {
    BasicEventState &st = BA[device][e];
    bool return_event = e < STATUS_WORD_EVENTS && (e % 2) == 1;
    st.Polarity = return_event ? 1 : 0;
    st.Blocked = return_event ? 1 : 0;
    st.Active = 0;
    st.StartTime = 0;
    st.TextIndex = sts ? BasicAlarmTextSTS[e] : BasicAlarmText[e];
    load_slots(st.Slots, sts ? INI.JobsSTS[e] : INI.Jobs[e]);
  }
  // Every group event, defined or not; the counts belong to the group engine.
  for (int g = 0; g < MAX_GROUPS; g++) {
    for (int n = 0; n < MAX_GROUP_EVENTS; n++) {
      GroupEventState &gs = BA_G[g][n];
      gs.Active = 0;
      gs.StartTime = 0;
      load_slots(gs.Slots, INI.Groups[g].Events[n].Job);
    }
  }
  return device;
}

int MainUPSStatusTest() {
  PomTimeToShutdown = NO_TIME;
  PomShutdownNow = 0;
  PomShutdownFrom = NO_REASON;
  PomShutdownFromDevice = -1;
  PomShutdownFromGroup = -1;
  if (real_time.load() == 0) real_time = wall_seconds();
  SM->Heartbeat = real_time;
  SM->AgentRunning = 1;

  // The gate runs on the engine clock: a wall clock set back does not hold
  // the evaluation up.
  u32 now = engine_now();
  if (now <= last_test_time) return 0;
  last_test_time = now;

  bool ups_seen = false;
  for (int slot = 0; slot < MAX_UPS; slot++) {
    DeviceRecord *dev = SM_DEV[slot];
    if (dev == nullptr || dev->Name[0] == '\0') continue;
    IsAlarmSensor = 0;
    actual_ctrl_dev = static_cast<s16>(slot);
    if (dev->Family == FAMILY_STS) {
      TestBasicEventSTS();
      continue;
    }
    ups_seen = true;
    UPSTimeToShutdown = NO_TIME;
    TestBasicEvent();
    if (INI.SystemSettings.DataLog != 0) LogData(static_cast<u16>(slot));
    StatusWordLock hold;
    dev->DeviceTimeToShutdown =
        INI.UPS[slot].SystemShutdown != 0 ? clamp_time(UPSTimeToShutdown) : static_cast<u16>(NO_TIME);
  }
  if (!ups_seen) return 0;

  if (INI.SystemSettings.EnabledGroups != 0) TestGroupEvent();
  actual_ctrl_dev = -1;
  actual_ctrl_group = -1;
  actual_ctrl_gr_event = -1;

  AllTimeToShutdown = PomTimeToShutdown;
  AllShutdownNow = PomShutdownNow;
  AllShutdownFrom = PomShutdownFrom;
  AllShutdownFromDevice = PomShutdownFromDevice;
  AllShutdownFromGroup = PomShutdownFromGroup;
  AllAbortShutdown = 0;
  if (EndPassShutdown() != 0) return 1;

  HtmlData();
  SheduleAction();
  return 0;
}

