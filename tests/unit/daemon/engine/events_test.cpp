// Basic events and action timing, driven through the engine pass with the
// engine clock set by the test: the state built at start, start and end of
// events, blocked return events, delays and intervals, the once-per-second
// gate and wall-clock steps, and the [System] switches DisableJobs,
// DeviceActions, DisableShutdownForSingleUPS and LostCommRaiseAlarm.
#include <sstream>
#include <vector>

#include "support/test_names.h"
#include "unit/daemon/engine/engine_fixture.h"

namespace {

int count_lines(const std::string &text) {
  int n = 0;
  for (char c : text)
    if (c == '\n') n++;
  return n;
}

class EventTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    add_unit(0, "UPS1").DeviceData.SensorSlot[0][0] = 0xFF;  // no sensors
  }
  DeviceRecord &unit(int slot = 0) { return *SM_DEV[slot]; }

  // A Log action of delay `delay` on event e with the message text.
  void log_action(int e, u16 delay, const char *text) {
    INI.Jobs[e].Log = 1;
    INI.Jobs[e].LogDelay = delay;
    copy_field(INI.Jobs[e].Message, text);
  }
  // A Command action on event e running a script that notes each run.
  void command_action(int e, u16 delay, u16 interval) {
    std::string s = script("run.sh", "echo \"$1\" >> '" + path("ran.txt") + "'");
    INI.Jobs[e].Execute = 1;
    INI.Jobs[e].ExecuteDelay = delay;
    INI.Jobs[e].ExecuteInterval = interval;
    copy_field(INI.Jobs[e].File, (s + " $NAME").c_str());
  }
  int command_runs() const { return count_lines(vt::read_file(path("ran.txt"))); }
  std::vector<std::string> logged() const { return vt::event_texts(event_log()); }
};

TEST_F(EventTest, InitBuildsStateFromJobsAndFamily) {
  add_unit(1, "STS1", 30);
  INI.Jobs[5].Execute = 0x0100;  // only the low byte is the switch
  INI.Jobs[6].Execute = 0x0102;
  INI.Jobs[6].ExecuteDelay = 4;
  INI.Jobs[6].ExecuteInterval = 5;
  INI.Jobs[6].LocalMessage = 1;
  INI.Jobs[6].LocalMessageInterval = 6;
  INI.Jobs[6].NetMessageInterval = 7;
  INI.Jobs[6].SMS = 1;
  INI.Jobs[6].SMSDelay = 9;
  INI.JobsSTS[6].Log = 3;
  INI.Groups[9].Events[63].Job.Voice = 1;
  INI.Groups[9].Events[63].Job.VoiceDelay = 11;
  BA[0][6].Active = 1;
  BA[0][6].StartTime = 77;
  build();
  EXPECT_EQ(MainTestInit(16), 16);  // outside the table: left alone

  for (int e = 0; e < BASIC_EVENTS; e++) {
    u8 ret = e < 22 && e % 2 == 1;
    EXPECT_EQ(BA[0][e].Polarity, ret) << e;
    EXPECT_EQ(BA[0][e].Blocked, ret) << e;
    EXPECT_EQ(BA[0][e].TextIndex, BasicAlarmText[e]) << e;
    EXPECT_EQ(BA[1][e].TextIndex, BasicAlarmTextSTS[e]) << e;
  }
  EXPECT_EQ(BA[0][2].TextIndex, 17);
  EXPECT_EQ(BA[0][8].TextIndex, 30);
  EXPECT_EQ(BA[1][21].TextIndex, 184);
  EXPECT_EQ(BA[0][29].TextIndex, 162);
  EXPECT_EQ(BA[0][6].Active, 0);
  EXPECT_EQ(BA[0][6].StartTime, 0u);
  EXPECT_EQ(BA[0][5].Slots[ACTION_COMMAND].Enabled, 0);
  const ActionSlot *s = BA[0][6].Slots;
  EXPECT_EQ(s[ACTION_COMMAND].Enabled, 2);
  EXPECT_EQ(s[ACTION_COMMAND].Delay, 4);
  EXPECT_EQ(s[ACTION_COMMAND].Interval, 5);
  EXPECT_EQ(s[ACTION_LOCAL].Interval, 6);
  EXPECT_EQ(s[ACTION_BROADCAST].Interval, 7);
  EXPECT_EQ(s[ACTION_SMS].Enabled, 1);
  EXPECT_EQ(s[ACTION_SMS].Delay, 9);
  EXPECT_EQ(s[ACTION_SMS].Interval, 0);
  EXPECT_EQ(BA[0][6].Slots[ACTION_LOG].Enabled, 0);
  EXPECT_EQ(BA[1][6].Slots[ACTION_LOG].Enabled, 3);  // the STS device takes jobsSTS.ini
  EXPECT_EQ(BA_G[9][63].Slots[ACTION_VOICE].Enabled, 1);
  EXPECT_EQ(BA_G[9][63].Slots[ACTION_VOICE].Delay, 11);
}

// Status word 0x0004 at the first pass, then mains back, then battery again.
TEST_F(EventTest, EventsStartEndAndReturnEventsStartBlocked) {
  for (int e = 0; e < 22; e++) log_action(e, 0, ("E" + std::to_string(e)).c_str());
  build();
  unit().UpsStatus = 0x0004;
  pass_at(kStart);
  EXPECT_EQ(BA[0][OnBattery].Active, 1);
  EXPECT_EQ(BA[0][OnBattery].StartTime, kStart);
  EXPECT_EQ(BA[0][OnBatteryEnd].Active, 0);
  EXPECT_EQ(BA[0][OnBatteryEnd].Blocked, 0);
  for (int e : {CommLostEnd, LowBatteryEnd, StatusBit0End, StatusBit11End}) {
    EXPECT_EQ(BA[0][e].Active, 1) << e;
    EXPECT_EQ(BA[0][e].Blocked, 1) << e;
  }
  EXPECT_EQ(BA[0][CommLost].Active, 0);
  EXPECT_EQ(logged(), std::vector<std::string>{"E2"});

  unit().UpsStatus = 0;
  pass_at(kStart + 1);
  EXPECT_EQ(BA[0][OnBattery].Active, 0);
  EXPECT_EQ(BA[0][OnBattery].StartTime, 0u);
  EXPECT_EQ(BA[0][OnBatteryEnd].StartTime, kStart + 1);
  pass_at(kStart + 2);
  EXPECT_EQ(logged(), (std::vector<std::string>{"E2", "E3"}));

  unit().UpsStatus = 0x0006;  // on battery and battery low
  pass_at(kStart + 3);
  unit().UpsStatus = 0;
  pass_at(kStart + 4);
  EXPECT_EQ(logged(), (std::vector<std::string>{"E2", "E3", "E2", "E4", "E3", "E5"}));
  // The return events stay unblocked for good.
  EXPECT_EQ(BA[0][LowBatteryEnd].Blocked, 0);
}

struct TimingStep {
  u32 at;        // seconds after the first pass
  bool on;       // the event's condition (on battery)
  int runs;      // runs of the action so far, after this pass
};
struct TimingCase {
  const char *label;
  u16 delay;
  u16 interval;
  std::vector<TimingStep> steps;
};

void PrintTo(const TimingCase &c, std::ostream *os) { *os << c.label; }

const TimingCase kTiming[] = {
    {"no delay runs in the first active pass", 0, 0, {{0, true, 1}, {1, true, 1}, {500, true, 1}}},
    {"delay 10 runs once after 10 s", 10, 0, {{0, true, 0}, {9, true, 0}, {10, true, 1}, {11, true, 1}, {40, true, 1}}},
    {"delay counts from the start, not from a pass", 10, 0, {{0, true, 0}, {7, true, 0}, {13, true, 1}}},
    {"event ending before the delay runs nothing", 10, 0,
     {{0, true, 0}, {5, false, 0}, {15, false, 0}, {16, true, 0}, {25, true, 0}, {26, true, 1}}},
    {"once per activation", 0, 0, {{0, true, 1}, {1, false, 1}, {2, true, 2}, {3, true, 2}}},
    {"interval 60 repeats while active", 0, 60,
     {{0, true, 1}, {30, true, 1}, {59, true, 1}, {60, true, 2}, {119, true, 2}, {120, true, 3}}},
    {"interval counts from the last run", 0, 60, {{0, true, 1}, {61, true, 2}, {120, true, 2}, {121, true, 3}}},
    {"interval after a delay", 5, 20, {{0, true, 0}, {5, true, 1}, {24, true, 1}, {25, true, 2}}},
    {"end clears the last run", 0, 60, {{0, true, 1}, {10, false, 1}, {11, true, 2}, {12, true, 2}}},
};

class TimingTest : public EventTest, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(TimingTest, CommandRunsByDelayAndInterval) {
  const TimingCase &c = GetParam();
  command_action(OnBattery, c.delay, c.interval);
  build();
  for (const TimingStep &s : c.steps) {
    unit().UpsStatus = s.on ? 0x0004 : 0;
    pass_at(kStart + s.at);
    EXPECT_EQ(command_runs(), s.runs) << c.label << ", pass at +" << s.at;
  }
  if (c.steps.back().runs > 0) {
    EXPECT_EQ(vt::read_file(path("ran.txt")).substr(0, 5), "UPS1\n");  // "$NAME" expanded
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TimingTest, ::testing::ValuesIn(kTiming), vt::PrintedName());

TEST_F(EventTest, OnlyTheFirstCallOfASecondEvaluates) {
  log_action(OnBattery, 0, "on battery");
  build();
  unit().UpsStatus = 0x0004;
  pass_at(kStart);
  EXPECT_EQ(SM->Heartbeat, kWallClock);
  EXPECT_EQ(SM->AgentRunning, 1);
  unit().UpsStatus = 0;
  real_time = kWallClock + 1;
  EXPECT_EQ(MainUPSStatusTest(), 0);  // same engine second: heartbeat only
  EXPECT_EQ(BA[0][OnBattery].Active, 1);
  EXPECT_EQ(SM->Heartbeat, kWallClock + 1);
  pass_at(kStart + 1);
  EXPECT_EQ(BA[0][OnBattery].Active, 0);
}

TEST_F(EventTest, WallClockStepsChangeNoTiming) {
  log_action(OnBattery, 10, "late");
  build();
  unit().UpsStatus = 0x0004;
  pass_at(kStart);
  // The wall clock jumps an hour ahead: the delay is not cut short.
  real_time = kWallClock + 3600;
  pass_at(kStart + 1);
  EXPECT_EQ(vt::count_event(event_log(), "late"), 0);
  // Set back by a day: the passes go on.
  real_time = kWallClock - 86400;
  pass_at(kStart + 2);
  EXPECT_EQ(SM->Heartbeat, kWallClock - 86400);
  unit().UpsStatus = 0;
  pass_at(kStart + 3);
  EXPECT_EQ(BA[0][OnBattery].Active, 0);
}

TEST_F(EventTest, UnnamedSlotIsSkipped) {
  SM_DEV[4]->UpsStatus = 0x0004;
  MainTestInit(4);
  BA[4][OnBatteryEnd].Active = 1;
  BA[4][OnBatteryEnd].StartTime = 5;
  build();
  pass_at(kStart);
  EXPECT_EQ(BA[4][OnBattery].Active, 0);
  EXPECT_EQ(BA[4][OnBatteryEnd].Active, 1);
  EXPECT_EQ(BA[4][OnBatteryEnd].StartTime, 5u);
}

TEST_F(EventTest, SensorEventsOnlyWithAFirstSensorSlot) {
  build();
  BA[0][TempNormal].Active = 1;  // an old state: kept while no sensor is reported
  pass_at(kStart);
  EXPECT_EQ(BA[0][TempNormal].Active, 1);
  unit().DeviceData.SensorSlot[0][0] = 0;  // a sensor in slot 1
  pass_at(kStart + 1);
  EXPECT_EQ(BA[0][TempNormal].Active, 0);
}

TEST_F(EventTest, TestAlarmResults) {
  log_action(OnBatteryEnd, 0, "back");
  build();
  actual_ctrl_dev = 0;
  UpdateBasicEvent(OnBatteryEnd, false);  // condition false: the return event is active
  UpdateBasicEvent(CommLostEnd, false);
  EXPECT_EQ(BA[0][OnBatteryEnd].Active, 1);
  EXPECT_EQ(TestAlarm(OnBatteryEnd), 2);  // blocked, with an action
  EXPECT_EQ(TestAlarm(CommLostEnd), 0);   // blocked but has no action
  EXPECT_EQ(TestAlarm(OnBattery), 0);     // not active
  INI.SystemSettings.DisableJobs = 1;
  EXPECT_EQ(TestAlarm(OnBatteryEnd), 3);
  EXPECT_EQ(TestAlarm(OnBattery), 0);
  EXPECT_EQ(TestAlarm(BASIC_EVENTS), 0);  // out of range: nothing
  actual_ctrl_dev = -1;
  EXPECT_EQ(TestAlarm(OnBattery), 0);
  EXPECT_EQ(event_log(), "");
}

TEST_F(EventTest, DisableJobsKeepsEventsButRunsNoAction) {
  INI.SystemSettings.DisableJobs = 1;
  log_action(OnBattery, 0, "on battery");
  command_action(OnBattery, 0, 0);
  build();
  unit().UpsStatus = 0x0004;
  pass_at(kStart);
  pass_at(kStart + 100);
  EXPECT_EQ(BA[0][OnBattery].Active, 1);
  EXPECT_EQ(BA[0][OnBattery].StartTime, kStart);
  EXPECT_EQ(BA[0][OnBatteryEnd].Blocked, 0);
  EXPECT_EQ(event_log(), "");
  EXPECT_EQ(command_runs(), 0);
}

TEST_F(EventTest, GroupMemberWithDeviceActionsLeavesActionsToItsGroup) {
  add_unit(1, "UPS2").DeviceData.SensorSlot[0][0] = 0xFF;
  copy_field(INI.Groups[3].Name, "G4");  // only named groups take members
  INI.Groups[3].UPS[5] = 1;              // slot 0 is a member
  INI.SystemSettings.DeviceActions = 1;
  log_action(OnBattery, 0, "on battery");
  build();
  unit(0).UpsStatus = 0x0004;
  unit(1).UpsStatus = 0x0004;
  pass_at(kStart);
  EXPECT_EQ(BA[0][OnBattery].Active, 1);  // its group reads the state
  EXPECT_EQ(BA[0][OnBattery].StartTime, kStart);
  EXPECT_EQ(vt::count_event(event_log(), "on battery"), 1);  // UPS2's line only
  EXPECT_NE(event_log().find("UPS2"), std::string::npos);
  EXPECT_EQ(event_log().find("UPS1"), std::string::npos);
  actual_ctrl_dev = 0;
  EXPECT_EQ(TestBasicEvent(), 1);
  actual_ctrl_dev = 1;
  EXPECT_EQ(TestBasicEvent(), 0);
}

TEST_F(EventTest, GroupMemberWithoutOwnShutdownRunsItsOtherActions) {
  copy_field(INI.Groups[0].Name, "G1");
  INI.Groups[0].UPS[0] = 1;
  INI.SystemSettings.DisableShutdownForSingleUPS = 1;
  log_action(OnBattery, 0, "on battery");
  INI.Jobs[OnBattery].Shutdown = 1;
  INI.Jobs[OnBattery].ShutdownDelay = 3;
  build();
  unit().UpsStatus = 0x0004;
  pass_at(kStart);
  EXPECT_EQ(vt::count_event(event_log(), "on battery"), 1);
  pass_at(kStart + 3);
  EXPECT_EQ(PomShutdownNow, 0);
  EXPECT_EQ(BA[0][OnBattery].Slots[ACTION_SHUTDOWN].LastRun, kStart + 3);  // stamped though not run
  actual_ctrl_dev = 0;
  EXPECT_EQ(TestBasicEvent(), 2);

  // Not a member: the same job requests the shutdown.
  INI.Groups[0].UPS[0] = 0;
  pass_at(kStart + 10);
  unit().UpsStatus = 0;
  pass_at(kStart + 11);
  unit().UpsStatus = 0x0004;
  pass_at(kStart + 12);
  EXPECT_EQ(PomShutdownNow, 0);
  pass_at(kStart + 15);
  EXPECT_EQ(PomShutdownNow, 1);
  EXPECT_EQ(PomShutdownFrom, OnBattery);
  EXPECT_EQ(PomShutdownFromDevice, 0);
  // The end of the pass started the system shutdown.
  EXPECT_EQ(CD.State, 1);
}

// LostCommRaiseAlarm belongs to the group conditions: a lost link raises the
// unit's CommLost event (with its link marker) and nothing else.
TEST_F(EventTest, LostLinkRaisesOnlyCommLost) {
  INI.SystemSettings.LostCommRaiseAlarm = 1;
  INI.SystemSettings.EnabledGroups = 1;
  log_action(CommLost, 0, "lost");
  log_action(OnBattery, 0, "on battery");
  build();
  unit().UpsStatus = 0x8000;
  pass_at(kStart);
  EXPECT_EQ(BA[0][CommLost].Active, 1);
  EXPECT_EQ(BA[0][OnBattery].Active, 0);
  EXPECT_EQ(logged(), std::vector<std::string>{"lost [S]"});
}

}  // namespace
