// The time to shutdown — each unit's delay, runtime and low-battery rules,
// the countdown of Shutdown actions, the pass minimum, its publication and
// the start or abort of the shutdown — and the system shutdown procedure.
// Main thread only (engine pass, scheduler runner).  Writes the pass
// aggregates, UPSTimeToShutdown, TypeOfAcFailShutdown, CD, DeviceRecord
// UpsOffState, SharedHeader TimeToShutdown and AgentRunning, main_loop, and
// in hibernate mode the engine state and the units' on-battery fields.

#include <string>

#include "daemon/daemon.h"
#include "daemon/device/decode.h"
#include "daemon/engine/engine.h"
#include "daemon/peer/ups_command.h"

u8 TypeOfAcFailShutdown = 0;

namespace {

// Times to shutdown are seconds; NO_TIME (common/store.h) is "none".  A
// delay or countdown is never held as NO_TIME: it is cut to LONGEST_TIME
// before it is stored anywhere, so such a time of 65535 s or more still
// counts as a time.  The runtime rule is the exception: more than 65535 s of
// it is no time.
enum : s32 {
  LONGEST_TIME = 0xFFFE,
};

// TypeOfAcFailShutdown values.
enum : u8 {
  FAIL_BY_DELAY = 0,
  FAIL_BY_RUNTIME = 1,
  FAIL_BY_LOW_BATTERY = 3,
};

// ShutdownReason values of the unit rules.
enum : u8 {
  REASON_ON_BATTERY = 2,
  REASON_LOW_BATTERY = 4,
};

// DeviceRecord.ShutdownFlags bits.
enum : u16 {
  RULE_DELAY = 0x0001,
  RULE_RUNTIME = 0x0002,
};

enum : u8 {
  OFF_NONE = 0,  // UpsOffState: no switch-off
  OFF_DUE = 1,   // switch-off due
  OFF_SENT = 2,  // switch-off sent by the shutdown procedure
};

enum : u32 {
  OFF_REQUEST_PAUSE_MS = 500,   // after each switch-off request
  SCRIPT_WAIT_MS = 30000,       // for the shutdown script to take effect
  NO_RESTART = 0xFFFF,
};

// The rule of each unit the last time its own time was worked out; the
// shutdown procedure prints that of the unit that requested it.
u8 unit_fail_type[MAX_UPS];

// A time narrowed into a 16-bit field: 0..LONGEST_TIME, or NO_TIME.
s32 narrow(long long t) {
  if (t < 0) return 0;
  return t > LONGEST_TIME ? static_cast<s32>(LONGEST_TIME) : static_cast<s32>(t);
}

bool valid_unit(s16 d) { return d >= 0 && d < MAX_UPS && SM_DEV[d] != nullptr; }

// A group member whose group alone decides the shutdown.
bool group_decides() {
  return INI.SystemSettings.DisableShutdownForSingleUPS != 0 && IsUpsDefinedInGroup() != 0;
}

// Lowers the pass minimum and the unit's time to t (seconds or NO_TIME) and
// publishes the minimum at once while the store shows none.
void lower_times(s32 t) {
  if (t < PomTimeToShutdown) PomTimeToShutdown = static_cast<u16>(t);
  if (t < UPSTimeToShutdown) UPSTimeToShutdown = t;
  if (SM->TimeToShutdown == NO_TIME) set_shared_time_to_shutdown(PomTimeToShutdown);
}

// The pauses of the procedure on the main thread, in milliseconds:
// main-loop passes without the engine (engine_wait_pass) while a second or
// more remains (a pass pauses one second in the builds with threads), then
// a plain pause for the rest.  A recorded termination signal is honoured by
// the next pass.  Without a wait pass (unit tests) it only pauses.
void hold_main_thread(u32 ms) {
  const long long end = monotonic_ms() + ms;
  for (;;) {
    long long left = end - monotonic_ms();
    if (left <= 0) return;
    if (engine_wait_pass != nullptr && (!daemon_has_threads || left >= 1000 || was_term_signal.load() != 0))
      engine_wait_pass();
    else
      ussleep(static_cast<u32>(left));
  }
}

// The path of the shutdown script quoted for the shell.
std::string quoted_script_path() {
  std::string path = std::string(ProgramDir) + "ups_shut.scr";
  std::string q = "'";
  for (char c : path) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

// Step 4 of the procedure: the switch-off requests.
void switch_units_off(int mode) {
  if (mode == 2) {
    u16 group = static_cast<u16>(CD.Group);
    if (group >= MAX_GROUPS) return;
    const GroupRecord &g = INI.Groups[group];
    if (g.AllowedUPSShutdown == 0) return;
    u16 restart = g.AllowedUPSReboot != 0 ? 1 : static_cast<u16>(NO_RESTART);
    for (int slot = 0; slot < MAX_GROUP_MEMBERS; slot++) {
      u16 member = g.UPS[slot];
      // A member outside 1..16 names no unit.
      if (member == 0 || member > MAX_UPS) continue;
      printfc("\n\rKovantUPSOFF (G:%X) ... Device:%i(%i)  Delay:%i Reboot:%i", static_cast<unsigned>(group), slot,
              member - 1, static_cast<int>(g.UPSShutdownDelay), static_cast<int>(restart));
      KovantUPSOFF(static_cast<u16>(member - 1), g.UPSShutdownDelay, restart);
      hold_main_thread(OFF_REQUEST_PAUSE_MS);
    }
    return;
  }
  for (int i = 0; i < MAX_UPS; i++) {
    DeviceRecord &rec = *SM_DEV[i];
    if (rec.UpsOffState != OFF_DUE) continue;
    printfc("\n\rSendUpsOff ... Device:%i", i);
    if (rec.UpsOffDelay != 0 && rec.UpsOffDelay != 0xFFFF) {
      KovantUPSOFF(static_cast<u16>(i), rec.UpsOffDelay, rec.UpsRestart);
      hold_main_thread(OFF_REQUEST_PAUSE_MS);
    }
    StatusWordLock hold;
    rec.UpsOffState = OFF_SENT;
  }
}

// Step 9 of the procedure: monitoring starts again from nothing.
void hibernation_reset() {
  Log_event("Hibernation state forced", LOG_PROGRAM);
  SM->AgentRunning = 1;
  real_time = wall_seconds();
  stamp_heartbeats();
  set_shared_time_to_shutdown(NO_TIME);
  {
    StatusWordLock hold;
    for (DeviceRecord *rec : SM_DEV) {
      rec->UpsStatus = 0;
      rec->OnBatteryStart = 0;
      rec->Runtime = 0;
      rec->Capacity = 0;
      rec->OnBatterySeconds = 0;
      rec->OnBatteryCount = 0;
    }
  }
  // The last runs are cleared too, so that the once-per-activation actions
  // (a Shutdown action among them) run again in the next activation.
  for (auto &unit : BA)
    for (BasicEventState &st : unit) {
      st.Active = 0;
      st.StartTime = 0;
      for (ActionSlot &slot : st.Slots) slot.LastRun = 0;
    }
  for (auto &group : BA_G)
    for (GroupEventState &gs : group) {
      gs.StartTime = 0;
      gs.Active = 0;
      for (ActionSlot &slot : gs.Slots) slot.LastRun = 0;
    }
  AllShutdownNow = 0;
  AllAbortShutdown = 0;
  AllTimeToShutdown = NO_TIME;
  PomShutdownNow = 0;
  PomTimeToShutdown = NO_TIME;
}

}  // namespace

s32 CalculateShutdownTime(s32 &delayValue, s32 &runtimeValue, s32 &thirdValue) {
  s32 result = NO_TIME;
  s16 d = actual_ctrl_dev.load();
  if (!valid_unit(d)) return result;
  // The device link writes the runtime: the rules read a copy.
  DeviceRecord rec;
  device_record_copy(d, rec);
  const UpsConfig &cfg = INI.UPS[d];
  u32 now = engine_now();
  u32 start = BA[d][OnBattery].StartTime;
  if (k_monitor > 5) {
    printfc("\n\rCalculateShutdownTime - RT: %lu  Start_time: %lu  DIFF: %ld ", static_cast<unsigned long>(now),
            static_cast<unsigned long>(start), static_cast<long>(static_cast<s32>(now - start)));
    printfc("\n\rCalculateShutdownTime - actual_ctrl_dev: %d  SystemSh: %d  ShutType: %d ", static_cast<int>(d),
            static_cast<int>(cfg.SystemShutdown), static_cast<int>(rec.ShutdownFlags));
    printfc("\n\rCalculateShutdownTime - UPSShutStatus.Battime (m): %d  BatteryLife (s): %d  ShutdownBattTime (m): %d ",
            static_cast<int>(rec.Runtime), static_cast<int>(rec.ShutdownDelay), static_cast<int>(rec.ShutdownLead));
    printfc("\n\rCalculateShutdownTime - Num0: %ld  Num1: %ld  Num2: %ld   Pom: %ld ", static_cast<long>(delayValue),
            static_cast<long>(runtimeValue), static_cast<long>(thirdValue), static_cast<long>(result));
  }
  if (cfg.SystemShutdown != 0) {
    // Delay rule: the seconds left of the delay since the engine first saw
    // the unit on battery, negative once it has passed.  The delay is taken
    // from the configured minutes in full: the record's 16-bit copy cannot
    // hold more than 1092 minutes.
    if ((rec.ShutdownFlags & RULE_DELAY) != 0 && start != 0) {
      long long left = static_cast<long long>(cfg.SystemShutdownDelay) * 60 + static_cast<s32>(start - now);
      delayValue = left > LONGEST_TIME ? static_cast<s32>(LONGEST_TIME) : static_cast<s32>(left);
    }
    // Runtime rule: the runtime less the lead time; no runtime (0 or 0xFFFF)
    // gives nothing, whatever the lead time.  The seconds are kept in full:
    // more than 65535 of them give no time below (the no-value mark).
    u16 runtime = rec.Runtime;
    if ((rec.ShutdownFlags & RULE_RUNTIME) != 0 && runtime != 0 && runtime != 0xFFFF) {
      if (rec.ShutdownLead >= runtime)
        runtimeValue = 0;
      else
        runtimeValue = (static_cast<s32>(runtime) - static_cast<s32>(rec.ShutdownLead)) * 60;
    }
    s32 smaller = delayValue < runtimeValue ? delayValue : runtimeValue;
    result = smaller < 0 ? 0 : (smaller > NO_TIME ? static_cast<s32>(NO_TIME) : smaller);
  }
  if (k_monitor > 5)
    printfc("\n\rCalculateShutdownTime - Num0: %ld  Num1: %ld  Num2: %ld   Pom: %ld ", static_cast<long>(delayValue),
            static_cast<long>(runtimeValue), static_cast<long>(thirdValue), static_cast<long>(result));
  return result;
}

void TakeShutdownCountdown(u16 event) {
  s16 d = actual_ctrl_dev.load();
  if (!valid_unit(d) || event >= BASIC_EVENTS || SM == nullptr) return;
  const BasicEventState &st = BA[d][event];
  if (st.Active == 0 || SM_DEV[d]->Family == FAMILY_STS || group_decides()) return;

  // The Shutdown action of the event, not yet due: its remaining seconds.
  const ActionSlot &slot = st.Slots[ACTION_SHUTDOWN];
  if (slot.Enabled != 0 && st.Blocked == 0) {
    s32 elapsed = static_cast<s32>(engine_now() - st.StartTime);
    if (elapsed < static_cast<s32>(slot.Delay)) {
      s32 remaining = static_cast<s32>(slot.Delay) - elapsed;
      lower_times(narrow(remaining < 1 ? 1 : remaining));
    }
  }
  // On battery: the unit's own time.
  if (event == OnBattery && INI.UPS[d].SystemShutdown != 0) {
    s32 delay_value = NO_TIME, runtime_value = NO_TIME, third_value = NO_TIME;
    lower_times(CalculateShutdownTime(delay_value, runtime_value, third_value));
  }
}

void UnitShutdownTime() {
  s16 d = actual_ctrl_dev.load();
  if (!valid_unit(d) || SM == nullptr) return;
  DeviceRecord &rec = *SM_DEV[d];
  bool system_shutdown = INI.UPS[d].SystemShutdown != 0;
  bool on_battery = BA[d][OnBattery].Active != 0;
  bool low_battery = BA[d][LowBattery].Active != 0;

  if (on_battery && system_shutdown) {
    s32 delay_value = NO_TIME, runtime_value = NO_TIME, third_value = NO_TIME;
    CalculateShutdownTime(delay_value, runtime_value, third_value);
    if (delay_value < UPSTimeToShutdown) UPSTimeToShutdown = delay_value;
    if (runtime_value < UPSTimeToShutdown) UPSTimeToShutdown = runtime_value;
    unit_fail_type[d] = delay_value < runtime_value ? FAIL_BY_DELAY : FAIL_BY_RUNTIME;
    TypeOfAcFailShutdown = unit_fail_type[d];
  }
  if (UPSTimeToShutdown < 0) UPSTimeToShutdown = 0;
  if (on_battery && low_battery) {
    UPSTimeToShutdown = 0;
    unit_fail_type[d] = FAIL_BY_LOW_BATTERY;
    TypeOfAcFailShutdown = FAIL_BY_LOW_BATTERY;
  }
  if (system_shutdown) {
    if (UPSTimeToShutdown < PomTimeToShutdown) PomTimeToShutdown = static_cast<u16>(narrow(UPSTimeToShutdown));
    if (UPSTimeToShutdown == 0) {
      PomShutdownNow = 1;
      PomShutdownFrom = low_battery ? REASON_LOW_BATTERY : REASON_ON_BATTERY;
      PomShutdownFromDevice = d;
      StatusWordLock hold;
      if (rec.UpsOffDelay != 0xFFFF) rec.UpsOffState = OFF_DUE;
      return;
    }
  }
  // No request of the unit's own.  A Shutdown action of this evaluation
  // (it named the unit as the requester) keeps the switch-off mark it set.
  if (!(PomShutdownNow != 0 && PomShutdownFromDevice == d)) {
    StatusWordLock hold;
    rec.UpsOffState = OFF_NONE;
  }
}

int EndPassShutdown() {
  set_shared_time_to_shutdown(AllTimeToShutdown);
  if (CD.State == 1 && AllTimeToShutdown == NO_TIME) AllAbortShutdown = 1;
  if (AllShutdownNow == 1) {
    AllShutdownNow = 0;
    AllAbortShutdown = 0;
    CD.State = 1;
    CD.Reason = AllShutdownFrom;
    CD.Device = AllShutdownFromDevice;
    CD.Group = AllShutdownFromGroup;
    if (valid_unit(CD.Device)) TypeOfAcFailShutdown = unit_fail_type[CD.Device];
    System_shutdown(CD.Device == -1 && CD.Group != -1 ? 2 : 0);
    return 1;
  }
  if (AllAbortShutdown == 1) {
    AllTimeToShutdown = NO_TIME;
    AllShutdownNow = 0;
    AllAbortShutdown = 0;
    if (CD.State == 1) {
      set_shared_time_to_shutdown(NO_TIME);
      CD.State = 0;
    }
  }
  return 0;
}

int System_shutdown(int mode) {
  printfc("\n\rStart system shutdown procedure");
  char line[160];
  const char *text = LangText[12] != nullptr ? LangText[12] : "";
  if (CD.Reason == REASON_ON_BATTERY)
    snprintf(line, sizeof line, "%s             [%u-%u]", text, static_cast<unsigned>(CD.Reason),
             static_cast<unsigned>(TypeOfAcFailShutdown));
  else
    snprintf(line, sizeof line, "%s             [%u]", text, static_cast<unsigned>(CD.Reason));
  Log_event(line, LOG_SHUTDOWN_START);
  SM->AgentRunning = 0;

  switch_units_off(mode);
  hold_main_thread(2000);
  hold_main_thread(1000);

  std::string script = std::string(ProgramDir) + "ups_shut.scr";
  if (file_exist(script.c_str()) > 0) {
    printfc("\n\rRun shutdown script");
    engine_run_command(quoted_script_path().c_str());
  }
  printfc("\n\rWaiting 30 secs for execute shutdown script ... ");
  hold_main_thread(SCRIPT_WAIT_MS);
  printfc("\n\rWait ends.");
  hold_main_thread(1000);

  if (INI.SystemSettings.HibernateSupport == 0) {
    printfc("\n\rExit of program\n\r");
    main_loop = 0;
    return 0;
  }
  printfc("\n\rNot exit - hibernate mode\n\r");
  hibernation_reset();
  return 0;
}
