// The scheduler runner: at the schedule tick of the engine pass, carries out
// the due [Schedule_NN] entries — UPS and battery tests, UPS switch-off with
// the restart time of the unit's next reboot schedule, system shutdowns.
// Main thread only (end of the engine pass).  Writes ScheduleEntry.LastRun
// of INI, ShedAction and LastScheduleIndex (through TestSchedules) and the
// reason byte of CD.  Schedules run on the wall clock, real_time.
#include <time.h>

#include <string>

#include "daemon/daemon.h"
#include "daemon/engine/engine.h"
#include "daemon/peer/ups_command.h"

namespace {

enum : u32 {
  SCAN_SECONDS = 2678400,  // FindReboot looks 31 days ahead
  SCAN_STEP = 60,          // one test per minute
  TICK_SECONDS = 10,       // the runner looks at the schedules at seconds 0, 10, .. 50
};
enum : u8 {
  REASON_OS_SHUTDOWN = 96,   // ShutdownReason of an OSSHUTDOWN schedule
  REASON_SYS_SHUTDOWN = 97,  // ShutdownReason of a SYSSHUTDOWN schedule
};

const char *text_of(int n) { return LangText[n] != nullptr ? LangText[n] : ""; }

bool unit_defined(u16 unit) { return unit < MAX_UPS && SM_DEV[unit] != nullptr && SM_DEV[unit]->Name[0] != '\0'; }

// Carries out one due entry: its action, the event-log line and the LastRun
// stamp.  The action and unit were taken from the entry before FindReboot
// could overwrite ShedAction.
void run_entry(u32 now, u16 index, u8 action, u16 unit) {
  std::string text = text_of(101);
  u16 restart = UPS_NO_RESTART;
  switch (action) {
    case SCHED_SYSSHUTDOWN:
      text += text_of(102);
      restart = FindReboot(now, unit);
      KovantUPSOFF(unit, SM_DEV[unit]->UpsOffDelay, restart);
      break;
    case SCHED_UPSSHUTDOWN:
      text += text_of(103);
      restart = FindReboot(now, unit);
      KovantUPSOFF(unit, 1, restart);
      break;
    case SCHED_UPSREBOOT:  // only marks the restart time of actions 1 and 2
      text += text_of(104);
      break;
    case SCHED_UPSTEST:
      text += text_of(105);
      KovantUPSCommand(unit, UPS_CMD_UPS_TEST, 1);
      break;
    case SCHED_BATTERYTEST:
      text += text_of(106);
      KovantUPSCommand(unit, UPS_CMD_BATTERY_TEST, 1);
      break;
    case SCHED_PANELTEST:
      text += text_of(107);
      KovantUPSCommand(unit, UPS_CMD_PANEL_TEST, 1);
      break;
    case SCHED_OSSHUTDOWN:
      text += text_of(267);
      CD.Reason = REASON_OS_SHUTDOWN;
      System_shutdown(0);  // before the schedule's own event-log line
      break;
    default:
      break;
  }
  if ((action == SCHED_SYSSHUTDOWN || action == SCHED_UPSSHUTDOWN) && bDebug != 0 && restart != UPS_NO_RESTART)
    text += " [" + std::to_string(restart) + "]";
  Log_event(text.c_str(), LOG_PROGRAM);
  INI.Schedule[index].LastRun = now;
  if (action == SCHED_SYSSHUTDOWN) {
    CD.Reason = REASON_SYS_SHUTDOWN;
    System_shutdown(0);
  }
}

}  // namespace

void SheduleAction() {
  time_t now = static_cast<time_t>(real_time.load());
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) return;
  if (local.tm_sec % TICK_SECONDS == 0) RunSchedules(real_time.load());
}

int RunSchedules(u32 now) {
  int result = 0;
  for (u16 i = 0; i < MAX_SCHEDULES; i++) {
    if (INI.Schedule[i].Action == SCHED_NONE || TestSchedules(now, INI, i) == 0) continue;
    u16 index = LastScheduleIndex;
    u8 action = ShedAction.Action;
    u16 unit = ShedAction.UpsIndex;
    if (action == SCHED_NONE) continue;
    if (k_monitor != 0)
      printfc("\n\rScheduler action executed: UPS_index: %u , Action_type: %u ", static_cast<unsigned>(unit),
              static_cast<unsigned>(action));
    if (!unit_defined(unit)) {
      // Not stamped: tried again at the next tick; the later entries still run.
      printfc("\n\rScheduler: no UPS found !");
      result = 1;
      continue;
    }
    // A system shutdown holds this thread for half a minute or more, often
    // past the end of the minute: the later entries are still tested
    // against the minute of this tick, so none due in it is lost, whether
    // the daemon then ends or hibernates.
    run_entry(now, index, action, unit);
  }
  return result;
}

u16 FindReboot(u32 now, u16 unit) {
  u16 kept = LastScheduleIndex;
  u16 result = UPS_NO_RESTART;
  // Only reboot entries of this unit can match: the others are not tested,
  // which gives the result of the full scan of all 16 entries.
  bool any = false;
  for (const ScheduleEntry &e : INI.Schedule)
    if (e.Action == SCHED_UPSREBOOT && e.UpsIndex == unit) any = true;
  for (u32 dt = 0; any && dt < SCAN_SECONDS && result == UPS_NO_RESTART; dt += SCAN_STEP) {
    for (u16 j = 0; j < MAX_SCHEDULES; j++) {
      const ScheduleEntry &e = INI.Schedule[j];
      if (e.Action != SCHED_UPSREBOOT || e.UpsIndex != unit) continue;
      if (TestSchedules(now + dt, INI, j) != 0 && ShedAction.Action == SCHED_UPSREBOOT &&
          ShedAction.UpsIndex == unit) {
        result = static_cast<u16>(dt / 60);
        break;
      }
    }
  }
  LastScheduleIndex = kept;
  return result;
}
