// The group engine: once per engine pass, the two group shutdown rules
// (redundant battery runtime, all members on battery) and the 64 events of
// every named group with their six conditions and action timing; the
// redundancy overload test and the membership test of the device engine.
// Main thread only (engine pass).  Writes BA_G, GroupBatteryStart, the pass
// aggregates Pom*, SharedHeader.TimeToShutdown (first value of a pass),
// actual_ctrl_dev/group/gr_event, and NominalPower/ModelNumber of VANTO members.
#include <cstdint>

#include "daemon/daemon.h"
#include "daemon/device/decode.h"
#include "daemon/engine/engine.h"

u32 GroupBatteryStart[MAX_GROUPS];

namespace {

enum : u8 {
  REASON_GROUP_RUNTIME = 201,     // ShutdownReason: battery-runtime rule
  REASON_GROUP_ALL_BATTERY = 202, // ShutdownReason: all-on-battery rule
};
enum : u16 {
  STATUS_ON_BATTERY = 0x0004,  // status-word bit 2
  TYPE_LAST_EVENT = 22,        // condition types 1..22: basic event type - 1
  TYPE_OVERLOAD = 23,          // redundancy overload
  TYPE_NO_OVERLOAD = 24,       // no redundancy overload
  PRIORITY_EXACT_MAX = 99,     // 0..99: exactly that many members
  PRIORITY_AT_LEAST_MAX = 253, // 100..253: at least priority - 100
  PRIORITY_ALL_BUT_ONE = 254,
  PRIORITY_ALL = 255,
};
enum : int { CONDITIONS = 6, RUNTIME_LIST = 8 };

// The device record of a member value (device slot + 1), or nullptr for an
// empty position and for values outside the device table.
DeviceRecord *member_record(u16 member) {
  if (member == 0 || member > MAX_UPS) return nullptr;
  return SM_DEV[member - 1];
}

// Like member_record, but only for a record in use (non-empty Name).
DeviceRecord *member_in_use(u16 member) {
  DeviceRecord *d = member_record(member);
  return d != nullptr && d->Name[0] != '\0' ? d : nullptr;
}

// Members of the group: non-empty positions that name a device slot.
int member_count(const GroupRecord &g) {
  int m = 0;
  for (u16 v : g.UPS)
    if (member_record(v) != nullptr) m++;
  return m;
}

s32 clock_diff(u32 a, u32 b) { return static_cast<s32>(a - b); }

// Shutdown now, requested by group g for the given reason.
void request_shutdown(int g, u8 reason) {
  PomTimeToShutdown = 0;
  PomShutdownNow = 1;
  PomShutdownFromGroup = static_cast<s16>(g);
  PomShutdownFrom = reason;
}

// A time-to-shutdown candidate lowers the pass minimum.
void candidate(s32 t) {
  if (t < static_cast<s32>(PomTimeToShutdown)) PomTimeToShutdown = static_cast<u16>(t);
}

// Seconds left by a rule: at or below 0 the shutdown is requested now.
void rule_result(int g, s32 t, u8 reason) {
  if (t <= 0)
    request_shutdown(g, reason);
  else
    candidate(t);
}

void battery_runtime_rule(int g, const GroupRecord &grp) {
  u16 r = CalculateGroupBatteryRuntime(static_cast<u16>(g));
  if (r == NO_RUNTIME) return;
  rule_result(g, (static_cast<s32>(r) - static_cast<s32>(grp.BatteryRuntimeShutdown)) * 60, REASON_GROUP_RUNTIME);
}

// A group without members is never all on battery: an empty named group
// would otherwise shut the system down as soon as the daemon starts.
void all_on_battery_rule(int g, const GroupRecord &grp) {
  bool all = member_count(grp) > 0;
  StatusWordLock hold;
  for (u16 v : grp.UPS) {
    DeviceRecord *d = member_record(v);
    if (d != nullptr && (d->UpsStatus & STATUS_ON_BATTERY) == 0) all = false;
  }
  if (!all) {
    GroupBatteryStart[g] = 0;
    return;
  }
  u32 now = engine_now();
  if (GroupBatteryStart[g] == 0) GroupBatteryStart[g] = now;
  s32 t = static_cast<s32>(grp.SystemShutdownDelay) * 60 - clock_diff(now, GroupBatteryStart[g]);
  rule_result(g, t, REASON_GROUP_ALL_BATTERY);
}

// Count test of a type 1..22 condition: E members with the event out of M.
bool count_test(int e, int m, u16 priority) {
  if (priority <= PRIORITY_EXACT_MAX) return e == priority;
  if (priority <= PRIORITY_AT_LEAST_MAX) return e >= priority - 100;
  if (priority == PRIORITY_ALL_BUT_ONE) return e >= m - 1;
  if (priority == PRIORITY_ALL) return e == m;
  return false;
}

// A basic-event condition over the members.  A member counts once: it has
// the event (active and not blocked), or, with LostCommRaiseAlarm and at
// least one member really having it, its link is lost.
bool member_condition(int g, int n, u16 type, u16 priority) {
  const GroupRecord &grp = INI.Groups[g];
  GroupEventState &st = BA_G[g][n];
  int event = type - 1;
  int m = 0, e = 0, lost = 0, e_or_lost = 0;
  for (u16 v : grp.UPS) {
    if (member_record(v) == nullptr) continue;
    const BasicEventState *ba = BA[v - 1];
    m++;
    bool has = ba[event].Active != 0 && ba[event].Blocked == 0;
    bool is_lost = type != 1 && ba[CommLost].Active != 0;
    if (has) e++;
    if (is_lost) lost++;
    if (has || is_lost) e_or_lost++;
  }
  if (INI.SystemSettings.LostCommRaiseAlarm != 0 && e != 0) e = e_or_lost;
  st.MemberCount = static_cast<u8>(m);
  st.EventCount = static_cast<u8>(e);
  st.LostCount = static_cast<u8>(lost);
  return count_test(e, m, priority);
}

// The AND of the event's conditions; a type 0 leaves the result as it was.
bool evaluate_event(int g, int n) {
  const GroupEventRecord &ev = INI.Groups[g].Events[n];
  bool result = true;
  for (int c = 0; c < CONDITIONS; c++) {
    u16 type = ev.Type[c];
    if (type == 0) continue;
    if (type <= TYPE_LAST_EVENT)
      result = member_condition(g, n, type, ev.Priority[c]);
    else if (type == TYPE_OVERLOAD)
      result = IsRedundancyOverload(static_cast<u16>(g), static_cast<u16>(n), static_cast<u16>(c)) != 0;
    else if (type == TYPE_NO_OVERLOAD)
      result = IsRedundancyOverload(static_cast<u16>(g), static_cast<u16>(n), static_cast<u16>(c)) == 0;
    else
      result = false;
    if (!result) break;
  }
  return result;
}

// Action timing of a group event, by the rules of device events; a Shutdown
// slot still waiting for its delay is a time-to-shutdown candidate.
void time_actions(int n, GroupEventState &st, bool result) {
  st.Active = result ? 1 : 0;
  if (!result) {
    st.StartTime = 0;
    for (ActionSlot &s : st.Slots) s.LastRun = 0;
    return;
  }
  if (st.StartTime == 0) st.StartTime = engine_now();
  for (int s = 0; s < ACTION_SLOTS; s++) {
    ActionSlot &slot = st.Slots[s];
    if (slot.Enabled == 0) continue;
    u32 now = engine_now();
    s32 elapsed = clock_diff(now, st.StartTime);
    if (elapsed < static_cast<s32>(slot.Delay)) {
      if (s == ACTION_SHUTDOWN) candidate(static_cast<s32>(slot.Delay) - elapsed);
      continue;
    }
    bool due = slot.LastRun == 0 ||
               (slot.Interval != 0 && clock_diff(now, slot.LastRun) >= static_cast<s32>(slot.Interval));
    if (!due) continue;
    RunAction(static_cast<u8>(n), static_cast<u8>(s));
    slot.LastRun = engine_now();
  }
}

void trace_overload_member(int slot, const DeviceRecord &d, u32 nominal, const u32 (&load)[3], const uint64_t (&sums)[3]) {
  printfc("\n\r  RO UPS:[%i] %s ", slot, field_str(d.Name).c_str());
  printfc("\n\r  RO Nominal (for 1 phase): %lu [%d] - model:[%d],binary:[%X,%X]", static_cast<unsigned long>(nominal),
          d.DeviceData.NominalPower, d.DeviceData.ModelNumber, d.DeviceData.RawAnswer[2], d.DeviceData.RawAnswer[3]);
  printfc("\n\r  RO Loads: %lu,%lu,%lu [%%]   %lu,%lu,%lu [VA]    Sum: %lu,%lu,%lu ",
          static_cast<unsigned long>(d.DeviceData.Load[0]), static_cast<unsigned long>(d.DeviceData.Load[1]),
          static_cast<unsigned long>(d.DeviceData.Load[2]), static_cast<unsigned long>(load[0]),
          static_cast<unsigned long>(load[1]), static_cast<unsigned long>(load[2]),
          static_cast<unsigned long>(sums[0]), static_cast<unsigned long>(sums[1]),
          static_cast<unsigned long>(sums[2]));
}

}  // namespace

int IsUpsDefinedInGroup() {
  s16 d = actual_ctrl_dev.load();
  if (d < 0 || d >= MAX_UPS) return 0;
  // Only a named group takes its members' own rules over: a unit listed in
  // a nameless (ignored) group file keeps its own shutdown protection.
  for (const GroupRecord &g : INI.Groups) {
    if (g.Name[0] == '\0') continue;
    for (u16 member : g.UPS)
      if (member != 0 && member == d + 1) return 1;
  }
  return 0;
}

u16 CalculateGroupBatteryRuntime(u16 group) {
  if (group >= MAX_GROUPS) return NO_RUNTIME;
  const GroupRecord &grp = INI.Groups[group];
  u16 list[RUNTIME_LIST];
  for (u16 &r : list) r = NO_RUNTIME;
  StatusWordLock hold;
  for (u16 v : grp.UPS) {
    DeviceRecord *d = member_in_use(v);
    if (d == nullptr || (d->UpsStatus & STATUS_ON_BATTERY) == 0) continue;
    u16 runtime = d->Runtime;
    // Ascending insert after the equal entries; the largest drops off the end.
    int pos = 0;
    while (pos < RUNTIME_LIST && list[pos] <= runtime) pos++;
    if (pos == RUNTIME_LIST) continue;
    for (int k = RUNTIME_LIST - 1; k > pos; k--) list[k] = list[k - 1];
    list[pos] = runtime;
  }
  if (grp.RedundancyLevel >= RUNTIME_LIST) return NO_RUNTIME;
  return list[grp.RedundancyLevel];
}

int IsRedundancyOverload(u16 group, u16 event, u16 condition) {
  if (group >= MAX_GROUPS || event >= MAX_GROUP_EVENTS || condition >= CONDITIONS) return 0;
  const GroupRecord &grp = INI.Groups[group];
  u16 type = grp.Events[event].Type[condition];
  int64_t level = grp.Events[event].Priority[condition];
  bool trace = k_monitor > 5;
  if (trace) printfc("\n\rCalculate RedundancyOverload (Group:%d,Event:%d,Type:%d) : ", group, event, type);

  uint64_t nominal_sum = 0, nominal_max = 0;
  uint64_t sums[3] = {0, 0, 0};
  // The members' data blocks are read, and a VANTO nominal power filled in,
  // under the record lock.
  StatusWordLock hold;
  for (u16 v : grp.UPS) {
    DeviceRecord *d = member_in_use(v);
    if (d == nullptr) continue;
    if (d->Family != FAMILY_VANTO && d->Family != FAMILY_DORIX) {
      if (trace) printfc("\n\r  RO incompatible UPS type! ");
      return 0;
    }
    DeviceData &dd = d->DeviceData;
    if (d->Family == FAMILY_VANTO && dd.NominalPower == 0) {
      // A VANTO unit reports its model number; its power follows from it.
      if (dd.ModelNumber == 0) dd.ModelNumber = static_cast<u16>(dd.RawAnswer[2] | (dd.RawAnswer[3] << 8));
      u16 model = dd.ModelNumber;
      dd.NominalPower = static_cast<u16>(model <= 2999 ? model / 10 : (model - 3000) / 10);
    }
    u32 nominal = static_cast<u32>(dd.NominalPower) * 1000u / 3u;
    if (nominal == 0) {
      if (trace) printfc("\n\r  RO Bad data - Nominal is zero !");
      return 0;
    }
    nominal_sum += nominal;
    if (nominal > nominal_max) nominal_max = nominal;
    u32 load[3];
    for (int p = 0; p < 3; p++) {
      load[p] = static_cast<u32>(static_cast<uint64_t>(dd.Load[p]) * nominal / 100u);
      sums[p] += load[p];
    }
    if (trace) trace_overload_member(v - 1, *d, nominal, load, sums);
  }
  // Capacity of the units left after losing `level` of the largest: 90 %
  // of their nominal power, truncated toward zero; negative when the group
  // cannot lose that many.
  int64_t remaining = static_cast<int64_t>(nominal_sum) - level * static_cast<int64_t>(nominal_max);
  int64_t capacity = remaining * 9 / 10;
  int result = 0;
  for (uint64_t s : sums)
    if (static_cast<int64_t>(s) > capacity) result = 1;
  if (trace)
    printfc("\n\r  RO Status:%d  level:%d  PoutsumNom:%lu  PoutmaxNom:%lu  load:%lu  ", result, static_cast<int>(level),
            static_cast<unsigned long>(nominal_sum), static_cast<unsigned long>(nominal_max),
            static_cast<unsigned long>(capacity));
  return result;
}

void TestGroupEvent() {
  actual_ctrl_dev = -1;
  for (int g = 0; g < MAX_GROUPS; g++) {
    const GroupRecord &grp = INI.Groups[g];
    if (grp.Name[0] == '\0') continue;
    actual_ctrl_group = static_cast<s16>(g);
    if (grp.AllowedBatteryShutdown != 0) battery_runtime_rule(g, grp);
    if (grp.AllowedSystemShutdown != 0) all_on_battery_rule(g, grp);
    if (SM != nullptr && SM->TimeToShutdown == NO_TIME) set_shared_time_to_shutdown(PomTimeToShutdown);

    // A group without members raises no event.
    bool has_members = member_count(grp) > 0;
    for (int n = 0; n < MAX_GROUP_EVENTS; n++) {
      if (grp.Events[n].Type[0] == 0) continue;
      actual_ctrl_gr_event = static_cast<s16>(n);
      time_actions(n, BA_G[g][n], has_members && evaluate_event(g, n));
    }
  }
}
