// The time to shutdown and the system shutdown procedure: the delay rule,
// the runtime rule with its lead time and low battery; the countdown of a
// Shutdown action; the pass minimum and its publication; the start and the
// abort of the shutdown; the procedure in its order with the switch-off
// requests, the script, the waits, the end or the hibernation reset.
// Driven by the engine clock and the engine pass; no real waiting.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/test_names.h"
#include "unit/daemon/engine/engine_fixture.h"
#include "unit/daemon/fake_port.h"

namespace {

std::vector<std::string> &steps_seen() {
  static std::vector<std::string> steps;
  return steps;
}
void record_pause(u32 ms) { steps_seen().push_back("pause " + std::to_string(ms)); }

class ShutdownTest : public EngineFixture {
 protected:
  FakePort port;

  void SetUp() override {
    EngineFixture::SetUp();
    steps_seen().clear();
    clock_set_for_test(TEST_MONOTONIC, monotonic_ms(), record_pause);
    port.install();
    port.on_step = [] { steps_seen().push_back("frame"); };
    CD = {0, 98, -1, -1};
    TypeOfAcFailShutdown = 0;
    SM->AgentRunning = 1;
    main_loop = 1;
  }
  void TearDown() override {
    port.uninstall();
    main_loop = 1;
    EngineFixture::TearDown();
  }

  // A unit that may shut the system down, with its rules as configured.
  DeviceRecord &ups(int slot, u16 delay_minutes, bool delay_rule, u16 lead, bool lead_rule) {
    DeviceRecord &d = add_unit(slot, ("UPS" + std::to_string(slot)).c_str());
    UpsConfig &cfg = INI.UPS[slot];
    cfg.SystemShutdown = 1;
    cfg.SystemShutDelayAllow = delay_rule;
    cfg.SystemShutLeadAllow = lead_rule;
    cfg.SystemShutdownDelay = delay_minutes;
    cfg.SystemShutdownLead = lead;
    d.ShutdownDelay = static_cast<u16>(delay_minutes * 60u > 0xFFFFu ? 0xFFFFu : delay_minutes * 60u);
    d.ShutdownLead = lead;
    d.ShutdownFlags = static_cast<u16>((delay_rule ? 1 : 0) | (lead_rule ? 2 : 0));
    return d;
  }
  int code98(const std::string &text) { return vt::count_event(event_log(), text); }
  std::string log_line(const std::string &tail) { return std::string("Text 012             ") + tail; }
};

/* ------------------------------------------------- CalculateShutdownTime */

struct RuleCase {
  const char *name;
  u8 system_shutdown;
  u16 flags;
  u16 delay_minutes;
  u16 lead;
  u16 runtime;
  u32 seconds_on_battery;
  s32 result;
  s32 delay_value;
  s32 runtime_value;
};
void PrintTo(const RuleCase &c, std::ostream *os) { *os << c.name; }

class Rules : public ShutdownTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(Rules, TimeByDelayAndRuntime) {
  const RuleCase &c = GetParam();
  DeviceRecord &d = ups(3, c.delay_minutes, c.flags & 1, c.lead, c.flags & 2);
  INI.UPS[3].SystemShutdown = c.system_shutdown;
  d.Runtime = c.runtime;
  BA[3][OnBattery].Active = 1;
  BA[3][OnBattery].StartTime = kStart;
  engine_clock_at(kStart + c.seconds_on_battery);
  actual_ctrl_dev = 3;
  s32 dv = 0xFFFF, rv = 0xFFFF, tv = 0xFFFF;
  EXPECT_EQ(CalculateShutdownTime(dv, rv, tv), c.result);
  EXPECT_EQ(dv, c.delay_value);
  EXPECT_EQ(rv, c.runtime_value);
  EXPECT_EQ(tv, 0xFFFF);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Rules,
    ::testing::Values(RuleCase{"DelayFromTheStart", 1, 1, 5, 0, 0xFFFF, 0, 300, 300, 0xFFFF},
                      RuleCase{"DelayCountsDown", 1, 1, 5, 0, 0xFFFF, 100, 200, 200, 0xFFFF},
                      RuleCase{"DelayPassed", 1, 1, 5, 0, 0xFFFF, 400, 0, -100, 0xFFFF},
                      RuleCase{"RuntimeLessLead", 1, 2, 0, 5, 12, 0, 420, 0xFFFF, 420},
                      RuleCase{"RuntimeAtLead", 1, 2, 0, 5, 5, 0, 0, 0xFFFF, 0},
                      RuleCase{"RuntimeBelowLead", 1, 2, 0, 5, 3, 0, 0, 0xFFFF, 0},
                      RuleCase{"RuntimeZeroGivesNothing", 1, 2, 0, 5, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF},
                      RuleCase{"NoRuntimeGivesNothing", 1, 2, 0, 5, 0xFFFF, 0, 0xFFFF, 0xFFFF, 0xFFFF},
                      // The test for "no runtime" comes before the lead comparison.
                      RuleCase{"NoRuntimeWithHugeLead", 1, 2, 0, 0xFFFF, 0xFFFF, 0, 0xFFFF, 0xFFFF, 0xFFFF},
                      // A runtime rule of more than 65535 s gives no time (the no-value mark).
                      RuleCase{"LongRuntimeIsNone", 1, 2, 0, 5, 1200, 0, 0xFFFF, 0xFFFF, 71700},
                      RuleCase{"RuntimeJustBelowTheMark", 1, 2, 0, 5, 1097, 0, 65520, 0xFFFF, 65520},
                      RuleCase{"LongRuntimeLeavesTheDelay", 1, 3, 5, 5, 1200, 0, 300, 300, 71700},
                      // 1200 minutes are 72000 s, not the 6464 s of a wrapped 16-bit product.
                      RuleCase{"LongDelayDoesNotWrap", 1, 1, 1200, 0, 0xFFFF, 0, 0xFFFE, 0xFFFE, 0xFFFF},
                      RuleCase{"LongDelayLate", 1, 1, 1200, 0, 0xFFFF, 70000, 2000, 2000, 0xFFFF},
                      RuleCase{"SmallerOfBoth", 1, 3, 5, 5, 8, 0, 180, 300, 180},
                      RuleCase{"RulesOff", 1, 0, 5, 5, 8, 0, 0xFFFF, 0xFFFF, 0xFFFF},
                      RuleCase{"NoSystemShutdown", 0, 3, 5, 5, 8, 0, 0xFFFF, 0xFFFF, 0xFFFF}),
    vt::PrintedName());

/* -------------------------------------------------- the pass and its end */

// Delay rule: the published time counts down from 300 s after the engine
// first sees the unit on battery; mains back: none again in the next pass.
TEST_F(ShutdownTest, DelayRuleCountsDownAndMainsReturnClearsIt) {
  DeviceRecord &d = ups(0, 5, true, 0, false);
  build();
  d.UpsStatus = 0x0004;
  pass_at(kStart);
  EXPECT_EQ(SM->TimeToShutdown, 300);
  EXPECT_EQ(d.DeviceTimeToShutdown, 300);
  pass_at(kStart + 100);
  EXPECT_EQ(SM->TimeToShutdown, 200);
  EXPECT_EQ(d.DeviceTimeToShutdown, 200);
  d.UpsStatus = 0;
  pass_at(kStart + 101);
  EXPECT_EQ(SM->TimeToShutdown, 0xFFFF);
  EXPECT_EQ(d.DeviceTimeToShutdown, 0xFFFF);
  EXPECT_EQ(CD.State, 0);
  EXPECT_EQ(code98(log_line("[2-0]")), 0);
}

// At 0 the shutdown starts with reason 2 and the delay type, and the
// procedure runs its steps in order; with hibernation off the daemon ends.
TEST_F(ShutdownTest, DelayRuleAtZeroRunsTheProcedureInOrder) {
  DeviceRecord &d = ups(0, 5, true, 0, false);
  INI.UPS[0].UPSShutdown = 1;
  d.UpsOffDelay = 120;
  d.UpsRestart = 1;
  d.Family = 21;
  std::string marker = path("script-ran");
  script("ups_shut.scr", "echo called >> '" + marker + "'");
  build();
  d.UpsStatus = 0x0004;
  pass_at(kStart);
  port.on_step = [&] {
    steps_seen().push_back("frame");
    if (vt::file_exists(marker)) steps_seen().push_back("script too early");
  };

  engine_clock_at(kStart + 300);
  EXPECT_EQ(MainUPSStatusTest(), 1);
  EXPECT_EQ(CD.State, 1);
  EXPECT_EQ(CD.Reason, 2);
  EXPECT_EQ(CD.Device, 0);
  EXPECT_EQ(code98(log_line("[2-0]")), 1) << event_log();
  EXPECT_EQ(SM->AgentRunning, 0);
  EXPECT_EQ(SM->TimeToShutdown, 0);
  EXPECT_EQ(d.UpsOffState, 2);
  EXPECT_EQ(main_loop.load(), 0);
  // The switch-off with its delay and restart, then the pauses and the script.
  ASSERT_EQ(port.frames.size(), 1u);
  std::string text(port.frames[0].bytes.begin() + 3, port.frames[0].bytes.begin() + 15);
  EXPECT_EQ(text, "CR0800780001");
  EXPECT_EQ(steps_seen(), (std::vector<std::string>{"frame", "pause 500", "pause 2000", "pause 1000", "pause 30000",
                                                    "pause 1000"}));
  EXPECT_EQ(vt::read_file(marker), "called\n");
}

// The script runs after the switch-off requests and before the 30-second
// wait; its path is quoted for the shell.
TEST_F(ShutdownTest, ScriptRunsBetweenRequestsAndWaitWithAQuotedPath) {
  std::string odd = path("it's $HOME dir/");
  ASSERT_EQ(mkdir(odd.c_str(), 0755), 0);
  copy_field(ProgramDir, odd.c_str());
  std::string marker = path("script-ran");
  script("it's $HOME dir/ups_shut.scr", "echo \"$0\" >> '" + marker + "'");
  static std::string *marker_path;
  marker_path = &marker;
  clock_set_for_test(TEST_MONOTONIC, monotonic_ms(), [](u32 ms) {
    record_pause(ms);
    if (vt::file_exists(*marker_path)) steps_seen().push_back("script done");
  });
  CD.Reason = 97;
  System_shutdown(0);
  EXPECT_EQ(vt::read_file(marker), odd + "ups_shut.scr\n");
  EXPECT_EQ(steps_seen(), (std::vector<std::string>{"pause 2000", "pause 1000", "pause 30000", "script done",
                                                    "pause 1000", "script done"}));
  EXPECT_EQ(code98(log_line("[97]")), 1) << event_log();
}

TEST_F(ShutdownTest, MissingOrEmptyScriptIsNoError) {
  script("ups_shut.scr", "");
  vt::write_file(path("ups_shut.scr"), "");
  CD.Reason = 96;
  EXPECT_EQ(System_shutdown(0), 0);
  EXPECT_EQ(steps_seen(), (std::vector<std::string>{"pause 2000", "pause 1000", "pause 30000", "pause 1000"}));
  EXPECT_EQ(code98(log_line("[96]")), 1);
  EXPECT_EQ(main_loop.load(), 0);
}

// Runtime rule: 420 s with runtime 12 and lead 5; runtime 1200 (more than
// 65535 s) publishes no time; runtime 5: 0 at once, reason 2 with the
// runtime type.
TEST_F(ShutdownTest, RuntimeRuleWithLeadTime) {
  DeviceRecord &d = ups(0, 0, false, 5, true);
  build();
  d.UpsStatus = 0x0004;
  d.Runtime = 12;
  pass_at(kStart);
  EXPECT_EQ(SM->TimeToShutdown, 420);
  EXPECT_EQ(d.DeviceTimeToShutdown, 420);
  EXPECT_EQ(CD.State, 0);
  d.Runtime = 1200;
  pass_at(kStart + 1);
  EXPECT_EQ(SM->TimeToShutdown, 0xFFFF);
  EXPECT_EQ(d.DeviceTimeToShutdown, 0xFFFF);
  EXPECT_EQ(CD.State, 0);
  d.Runtime = 5;
  pass_at(kStart + 2);
  EXPECT_EQ(CD.State, 1);
  EXPECT_EQ(code98(log_line("[2-1]")), 1) << event_log();
  EXPECT_EQ(d.UpsOffState, 0);  // no switch-off delay configured
}

// Low battery while on battery: at once, reason 4, with both rules off.
TEST_F(ShutdownTest, LowBatteryRequestsAtOnce) {
  DeviceRecord &d = ups(0, 0, false, 0, false);
  d.UpsOffDelay = 60;
  d.UpsRestart = 0xFFFF;
  d.Family = 14;
  d.Address = 2;
  build();
  d.UpsStatus = 0x0006;
  EXPECT_EQ(MainUPSStatusTest(), 1);
  EXPECT_EQ(CD.Reason, 4);
  EXPECT_EQ(code98(log_line("[4]")), 1) << event_log();
  ASSERT_EQ(port.frames.size(), 1u);
  EXPECT_EQ(port.frames[0].bytes, (std::vector<u8>{0xB2, 0x06, 0x3C, 0x00, 0xF4}));
  EXPECT_EQ(d.UpsOffState, 2);
}

// Low battery alone (mains present) requests nothing.
TEST_F(ShutdownTest, LowBatteryOnMainsRequestsNothing) {
  DeviceRecord &d = ups(0, 0, false, 0, false);
  build();
  d.UpsStatus = 0x0002;
  EXPECT_EQ(MainUPSStatusTest(), 0);
  EXPECT_EQ(SM->TimeToShutdown, 0xFFFF);
  EXPECT_EQ(CD.State, 0);
}

// Two units: the smaller time is published, each unit shows its own.  The
// type printed is that of the unit that requested, not of the last one seen.
TEST_F(ShutdownTest, SmallestTimeIsPublishedAndRequesterTypeIsPrinted) {
  DeviceRecord &a = ups(0, 5, true, 0, false);
  DeviceRecord &b = ups(1, 0, false, 5, true);
  DeviceRecord &c = ups(2, 10, true, 0, false);
  build();
  a.UpsStatus = b.UpsStatus = c.UpsStatus = 0x0004;
  b.Runtime = 8;  // 180 s
  pass_at(kStart);
  EXPECT_EQ(SM->TimeToShutdown, 180);
  EXPECT_EQ(a.DeviceTimeToShutdown, 300);
  EXPECT_EQ(b.DeviceTimeToShutdown, 180);
  EXPECT_EQ(c.DeviceTimeToShutdown, 600);
  b.Runtime = 4;  // unit 1 requests by its runtime rule; unit 2 after it is on its delay
  pass_at(kStart + 1);
  EXPECT_EQ(CD.Device, 1);
  EXPECT_EQ(code98(log_line("[2-1]")), 1) << event_log();
}

// SystemShutdown off: no time of its own, low battery requests nothing; a
// Shutdown action of its event still counts down and starts the shutdown.
TEST_F(ShutdownTest, ShutdownActionCountsDownForAUnitWithoutOwnRules) {
  DeviceRecord &d = add_unit(0, "Lab");
  d.UpsOffDelay = 30;
  d.UpsRestart = 1;
  d.Family = 14;
  INI.Jobs[OnBattery].Shutdown = 1;
  INI.Jobs[OnBattery].ShutdownDelay = 120;
  build();
  d.UpsStatus = 0x0006;
  pass_at(kStart);
  EXPECT_EQ(SM->TimeToShutdown, 120);
  EXPECT_EQ(d.DeviceTimeToShutdown, 0xFFFF);
  pass_at(kStart + 1);
  EXPECT_EQ(SM->TimeToShutdown, 119);
  pass_at(kStart + 119);
  EXPECT_EQ(SM->TimeToShutdown, 1);
  EXPECT_EQ(CD.State, 0);
  engine_clock_at(kStart + 120);
  EXPECT_EQ(MainUPSStatusTest(), 1);
  EXPECT_EQ(CD.Reason, OnBattery);
  // The unit's latest rule was low battery.
  EXPECT_EQ(code98(log_line("[2-3]")), 1) << event_log();
  // The unit's own mark of the Shutdown action survives its evaluation:
  // the unit is switched off, with its delay and restart.
  ASSERT_EQ(port.frames.size(), 2u);
  EXPECT_EQ(port.frames[0].bytes[1], 2);
  EXPECT_EQ(port.frames[1].bytes[2], 30);
  EXPECT_EQ(d.UpsOffState, 2);
}

// A Shutdown countdown and a unit's own time feed one minimum; a unit without
// SystemShutdown shows no time of its own.
TEST_F(ShutdownTest, CountdownAndUnitTimesShareTheMinimum) {
  DeviceRecord &a = ups(0, 5, true, 0, false);
  DeviceRecord &b = add_unit(1, "Lab");
  INI.Jobs[OnBattery].Shutdown = 1;
  INI.Jobs[OnBattery].ShutdownDelay = 400;
  build();
  a.UpsStatus = b.UpsStatus = 0x0004;
  pass_at(kStart);
  EXPECT_EQ(SM->TimeToShutdown, 300);
  EXPECT_EQ(a.DeviceTimeToShutdown, 300);
  EXPECT_EQ(b.DeviceTimeToShutdown, 0xFFFF);
}

TEST_F(ShutdownTest, DisableJobsKeepsOwnRulesButNoCountdown) {
  DeviceRecord &a = ups(0, 5, true, 0, false);
  INI.Jobs[OnBattery].Shutdown = 1;
  INI.Jobs[OnBattery].ShutdownDelay = 100;
  INI.SystemSettings.DisableJobs = 1;
  build();
  a.UpsStatus = 0x0004;
  pass_at(kStart);
  EXPECT_EQ(SM->TimeToShutdown, 300);
}

// A group member with DisableShutdownForSingleUPS: no unit time, no
// countdown, no Shutdown action; its group decides.
TEST_F(ShutdownTest, GroupMemberWithDisableShutdownForSingleUpsHasNoTime) {
  DeviceRecord &a = ups(0, 1, true, 0, false);
  INI.Jobs[OnBattery].Shutdown = 1;
  INI.Jobs[OnBattery].ShutdownDelay = 0;
  INI.SystemSettings.DisableShutdownForSingleUPS = 1;
  INI.SystemSettings.EnabledGroups = 1;
  copy_field(INI.Groups[0].Name, "G");
  INI.Groups[0].UPS[0] = 1;
  build();
  a.UpsStatus = 0x0006;
  pass_at(kStart);
  pass_at(kStart + 61);
  EXPECT_EQ(SM->TimeToShutdown, 0xFFFF);
  EXPECT_EQ(a.DeviceTimeToShutdown, 0xFFFF);
  EXPECT_EQ(CD.State, 0);
}

/* ------------------------------------------------------ the switch-offs */

TEST_F(ShutdownTest, ModeZeroSwitchesOffTheUnitsMarkedDue) {
  DeviceRecord &a = add_unit(0, "A");
  DeviceRecord &b = add_unit(1, "B");
  DeviceRecord &c = add_unit(2, "C");
  a.Family = b.Family = c.Family = 14;
  a.UpsOffState = 1;
  a.UpsOffDelay = 0;  // marked, but no delay: no request
  b.UpsOffState = 1;
  b.UpsOffDelay = 90;
  b.UpsRestart = 0xFFFF;
  c.UpsOffDelay = 90;  // not marked
  CD.Reason = 2;
  System_shutdown(0);
  EXPECT_EQ(a.UpsOffState, 2);
  EXPECT_EQ(b.UpsOffState, 2);
  EXPECT_EQ(c.UpsOffState, 0);
  ASSERT_EQ(port.frames.size(), 1u);
  EXPECT_EQ(port.frames[0].device, 1);
  EXPECT_EQ(steps_seen().front(), "frame");
  EXPECT_EQ(steps_seen()[1], "pause 500");
}

TEST_F(ShutdownTest, ModeTwoSwitchesOffTheRequestingGroupsMembers) {
  for (int i = 0; i < 6; i++) add_unit(i, "M").Family = 21;
  GroupRecord &g = INI.Groups[3];
  g.UPS[0] = 2;
  g.UPS[1] = 0;
  g.UPS[2] = 17;  // no such unit: skipped
  g.UPS[3] = 5;
  g.AllowedUPSShutdown = 1;
  g.AllowedUPSReboot = 1;
  g.UPSShutdownDelay = 300;
  CD.Group = 3;
  CD.Reason = 201;
  System_shutdown(2);
  ASSERT_EQ(port.frames.size(), 2u);
  EXPECT_EQ(port.frames[0].device, 1);
  EXPECT_EQ(port.frames[1].device, 4);
  std::string text(port.frames[1].bytes.begin() + 3, port.frames[1].bytes.begin() + 15);
  EXPECT_EQ(text, "CR08012<0001");
  EXPECT_EQ(steps_seen(), (std::vector<std::string>{"frame", "pause 500", "frame", "pause 500", "pause 2000",
                                                    "pause 1000", "pause 30000", "pause 1000"}));
  EXPECT_EQ(code98(log_line("[201]")), 1);
}

TEST_F(ShutdownTest, ModeTwoSendsNothingWithoutAGroupOrItsPermission) {
  add_unit(0, "M").Family = 21;
  INI.Groups[3].UPS[0] = 1;
  INI.Groups[3].UPSShutdownDelay = 60;
  INI.Groups[3].AllowedUPSShutdown = 0;
  for (s16 group : {s16(-1), s16(10), s16(3)}) {
    CD.Group = group;
    System_shutdown(2);
  }
  EXPECT_TRUE(port.frames.empty());
}

/* ---------------------------------------------------------- hibernation */

// Hibernation: the code-98 line and "Hibernation state forced", the time is
// none again, events and their last runs start from nothing, the daemon goes
// on; a unit still on battery starts a new period with the full delay, and
// once nothing counts any more the shutdown record is cleared.
TEST_F(ShutdownTest, HibernationResetsAndMonitoringGoesOn) {
  INI.SystemSettings.HibernateSupport = 1;
  DeviceRecord &d = ups(0, 5, true, 0, false);
  INI.Jobs[OnBattery].Log = 1;
  build();
  d.UpsStatus = 0x0004;
  d.OnBatteryStart = 12345;
  d.OnBatteryCount = 3;
  d.Capacity = 40;
  BA_G[2][5].Active = 1;
  BA_G[2][5].StartTime = 77;
  BA_G[2][5].Slots[4].LastRun = 78;
  pass_at(kStart);
  EXPECT_NE(BA[0][OnBattery].Slots[ACTION_LOG].LastRun, 0u);
  engine_clock_at(kStart + 300);
  EXPECT_EQ(MainUPSStatusTest(), 1);

  std::string log = event_log();
  EXPECT_EQ(vt::count_event(log, log_line("[2-0]")), 1) << log;
  EXPECT_EQ(vt::count_event(log, "Hibernation state forced"), 1) << log;
  EXPECT_EQ(main_loop.load(), 1);
  EXPECT_EQ(SM->AgentRunning, 1);
  EXPECT_EQ(SM->TimeToShutdown, 0xFFFF);
  EXPECT_EQ(d.UpsStatus, 0);
  EXPECT_EQ(d.OnBatteryStart, 0u);
  EXPECT_EQ(d.OnBatteryCount, 0);
  EXPECT_EQ(d.Capacity, 0);
  for (const BasicEventState &st : BA[0]) {
    EXPECT_EQ(st.Active, 0);
    EXPECT_EQ(st.StartTime, 0u);
    for (const ActionSlot &slot : st.Slots) EXPECT_EQ(slot.LastRun, 0u);
  }
  EXPECT_EQ(BA_G[2][5].Active, 0);
  EXPECT_EQ(BA_G[2][5].StartTime, 0u);
  EXPECT_EQ(BA_G[2][5].Slots[4].LastRun, 0u);
  EXPECT_EQ(PomTimeToShutdown, 0xFFFF);
  EXPECT_EQ(AllTimeToShutdown, 0xFFFF);

  // Still on battery: a new period, the full delay again; the log action
  // of the new activation runs again.
  d.UpsStatus = 0x0004;
  pass_at(kStart + 400);
  EXPECT_EQ(SM->TimeToShutdown, 300);
  EXPECT_EQ(CD.State, 1);
  EXPECT_NE(BA[0][OnBattery].Slots[ACTION_LOG].LastRun, 0u);
  d.UpsStatus = 0;
  pass_at(kStart + 401);
  EXPECT_EQ(CD.State, 0);
  EXPECT_EQ(SM->TimeToShutdown, 0xFFFF);
}

}  // namespace
