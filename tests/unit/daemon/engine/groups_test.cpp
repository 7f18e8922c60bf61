// The group engine: condition counts and priorities over the members' basic
// events (blocked return events, lost links), the AND of six conditions,
// group action timing, the battery-runtime and all-on-battery rules with
// their time-to-shutdown candidates and requests, the redundancy overload
// test, and which units count as group members.
#include <vector>

#include "daemon/daemon.h"
#include "unit/daemon/engine/engine_fixture.h"

namespace {

constexpr u16 kOnBattery = 0x0004;
constexpr u16 kLowBattery = 0x0002;
constexpr u16 kLost = 0x8000;

class GroupTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    memset(GroupBatteryStart, 0, sizeof GroupBatteryStart);
    for (int i = 0; i < 3; i++) {
      static const char *names[] = {"UPS1", "UPS2", "UPS3"};
      add_unit(i, names[i]).DeviceData.SensorSlot[0][0] = 0xFF;
    }
    group(0, "G1", {1, 2, 3});
  }

  GroupRecord &group(int g, const char *name, std::vector<u16> members) {
    GroupRecord &r = INI.Groups[g];
    copy_field(r.Name, name);
    for (size_t m = 0; m < MAX_GROUP_MEMBERS; m++) r.UPS[m] = m < members.size() ? members[m] : 0;
    return r;
  }
  GroupEventRecord &event(int g, int n) { return INI.Groups[g].Events[n]; }
  void condition(int g, int n, int c, u16 type, u16 priority) {
    event(g, n).Type[c] = type;
    event(g, n).Priority[c] = priority;
  }
  void status(int slot, u16 word) { SM_DEV[slot]->UpsStatus = word; }

  // The devices' pass at engine time t (groups off), then one run of the
  // group engine on fresh pass aggregates: what each test looks at.
  void step(u32 t) {
    pass_at(t);
    PomTimeToShutdown = 0xFFFF;
    PomShutdownNow = 0;
    PomShutdownFrom = 98;
    PomShutdownFromDevice = -1;
    PomShutdownFromGroup = -1;
    TestGroupEvent();
  }
  bool active(int g, int n) const { return BA_G[g][n].Active != 0; }
};

// OnBattery (type 3) counted over three members, by priority.
TEST_F(GroupTest, CountTestByPriority) {
  const u16 priorities[] = {255, 102, 0, 1, 254, 101};
  for (int n = 0; n < 6; n++) condition(0, n, 0, 3, priorities[n]);
  build();
  // Members on battery -> expected result of each priority.
  const bool expected[4][6] = {
      {false, false, true, false, false, false},
      {false, false, false, true, false, true},
      {false, true, false, false, true, true},
      {true, true, false, false, true, true},
  };
  u32 t = kStart;
  for (int k : {0, 1, 2, 3, 2, 0}) {
    for (int i = 0; i < 3; i++) status(i, i < k ? kOnBattery : 0);
    step(t++);
    for (int n = 0; n < 6; n++) EXPECT_EQ(active(0, n), expected[k][n]) << k << " on battery, priority " << priorities[n];
    EXPECT_EQ(BA_G[0][0].MemberCount, 3);
    EXPECT_EQ(BA_G[0][0].EventCount, k);
  }
}

TEST_F(GroupTest, AllButOneOfASingleMemberGroupIsAlwaysTrue) {
  group(1, "Solo", {2});
  condition(1, 0, 0, 3, 254);
  build();
  step(kStart);
  EXPECT_TRUE(active(1, 0));
  EXPECT_EQ(BA_G[1][0].MemberCount, 1);
}

// A return event counts only once it is unblocked, that is after its alarm.
TEST_F(GroupTest, BlockedReturnEventsDoNotCount) {
  condition(0, 0, 0, 4, 101);  // OnBatteryEnd in at least one member
  build();
  step(kStart);
  EXPECT_EQ(BA[0][OnBatteryEnd].Active, 1);
  EXPECT_FALSE(active(0, 0));
  status(1, kOnBattery);
  step(kStart + 1);
  status(1, 0);
  step(kStart + 2);
  EXPECT_TRUE(active(0, 0));
  EXPECT_EQ(BA_G[0][0].EventCount, 1);
}

// With LostCommRaiseAlarm a lost member counts as having the event, but
// only when another really has it, and a member is never counted twice.
TEST_F(GroupTest, LostLinksCountOnceAndOnlyWithARealEvent) {
  condition(0, 0, 0, 3, 2);   // exactly two members on battery
  condition(0, 1, 0, 3, 1);   // exactly one
  condition(0, 2, 0, 5, 0);   // LowBattery in none ...
  condition(0, 2, 1, 3, 101); // ... and OnBattery in at least one
  build();
  struct Case {
    u8 lost_alarm;
    u16 w0, w1, w2;
    bool two, one;
    u8 lost;
  } cases[] = {
      {1, kOnBattery, kLost, 0, true, false, 1},
      {0, kOnBattery, kLost, 0, false, true, 1},
      {1, 0, kLost, 0, false, false, 1},                  // lost alone counts 0
      {1, kOnBattery | kLost, 0, 0, false, true, 1},      // on battery and lost: one member
      {1, kOnBattery | kLost, kLost, 0, true, false, 2},
  };
  u32 t = kStart;
  for (const Case &c : cases) {
    INI.SystemSettings.LostCommRaiseAlarm = c.lost_alarm;
    status(0, c.w0);
    status(1, c.w1);
    status(2, c.w2);
    step(t++);
    step(t++);  // counts are not carried from one pass or condition to the next
    EXPECT_EQ(active(0, 0), c.two) << t;
    EXPECT_EQ(active(0, 1), c.one) << t;
    EXPECT_EQ(BA_G[0][0].LostCount, c.lost) << t;
    EXPECT_EQ(BA_G[0][2].LostCount, c.lost) << t;
  }
}

TEST_F(GroupTest, ConditionsAreAndedAndTypeZeroFirstDisablesTheEvent) {
  condition(0, 0, 0, 3, 101);
  condition(0, 0, 2, 5, 101);  // condition 2 unused in between
  condition(0, 1, 1, 3, 101);  // Type1 0: never evaluated
  condition(0, 2, 0, 3, 101);
  condition(0, 2, 5, 25, 0);   // type 25 and above: never true
  condition(0, 3, 0, 24, 1);   // no overload: family 21 without nominal power reports 0
  build();
  status(0, kOnBattery);
  step(kStart);
  EXPECT_FALSE(active(0, 0));
  EXPECT_FALSE(active(0, 1));
  EXPECT_FALSE(active(0, 2));
  EXPECT_TRUE(active(0, 3));
  status(1, kOnBattery | kLowBattery);
  step(kStart + 1);
  EXPECT_TRUE(active(0, 0));
  EXPECT_FALSE(active(0, 1));
}

// Through the engine pass: a Log action with a delay runs once per
// activation, with the group's name and default text.
TEST_F(GroupTest, GroupEventActionsByDelayOncePerActivation) {
  INI.SystemSettings.EnabledGroups = 1;
  condition(0, 5, 0, 3, 255);
  event(0, 5).Job.Log = 1;
  event(0, 5).Job.LogDelay = 5;
  build();
  for (int i = 0; i < 3; i++) status(i, kOnBattery);
  pass_at(kStart);
  pass_at(kStart + 4);
  EXPECT_EQ(event_log(), "");
  pass_at(kStart + 5);
  pass_at(kStart + 6);
  std::string log = event_log();
  EXPECT_EQ(vt::count_event(log, "Group event 05"), 1) << log;
  EXPECT_NE(log.find(" G1 "), std::string::npos);
  EXPECT_EQ(BA_G[0][5].StartTime, kStart);

  status(2, 0);  // ends: start and last run cleared
  pass_at(kStart + 7);
  EXPECT_EQ(BA_G[0][5].StartTime, 0u);
  EXPECT_EQ(BA_G[0][5].Slots[ACTION_LOG].LastRun, 0u);
  status(2, kOnBattery);
  pass_at(kStart + 8);
  pass_at(kStart + 13);
  EXPECT_EQ(vt::count_event(event_log(), "Group event 05"), 2);
}

// DisableJobs stops device actions only; group events keep theirs.
TEST_F(GroupTest, DisableJobsLeavesGroupActions) {
  INI.SystemSettings.EnabledGroups = 1;
  INI.SystemSettings.DisableJobs = 1;
  INI.Jobs[OnBattery].Log = 1;
  copy_field(INI.Jobs[OnBattery].Message, "unit on battery");
  condition(0, 0, 0, 3, 101);
  event(0, 0).Job.Log = 1;
  copy_field(event(0, 0).Job.Message, "group on battery $NAME");
  build();
  status(0, kOnBattery);
  pass_at(kStart);
  EXPECT_EQ(vt::count_event(event_log(), "group on battery G1"), 1);
  EXPECT_EQ(vt::count_event(event_log(), "unit on battery"), 0);
}

TEST_F(GroupTest, ShutdownSlotCountsDownThenRequests) {
  condition(0, 0, 0, 3, 101);
  event(0, 0).Job.Shutdown = 1;
  event(0, 0).Job.ShutdownDelay = 300;
  build();
  status(1, kOnBattery);
  step(kStart);
  EXPECT_EQ(PomTimeToShutdown, 300);
  step(kStart + 120);
  EXPECT_EQ(PomTimeToShutdown, 180);
  EXPECT_EQ(PomShutdownNow, 0);
  step(kStart + 300);
  EXPECT_EQ(PomShutdownNow, 1);
  EXPECT_EQ(PomShutdownFrom, 0);
  EXPECT_EQ(PomShutdownFromGroup, 0);
  EXPECT_EQ(PomShutdownFromDevice, -1);
  EXPECT_EQ(PomTimeToShutdown, 0);
}

TEST_F(GroupTest, BatteryRuntimeOfTheRedundancyLevelPlusOnethUnit) {
  GroupRecord &g = INI.Groups[0];
  g.AllowedBatteryShutdown = 1;
  g.RedundancyLevel = 1;
  g.BatteryRuntimeShutdown = 5;
  build();
  SM_DEV[0]->Runtime = 25;
  SM_DEV[1]->Runtime = 10;
  SM_DEV[2]->Runtime = 40;
  status(0, kOnBattery);
  step(kStart);
  EXPECT_EQ(CalculateGroupBatteryRuntime(0), 0xFFFF);  // one on battery: none
  EXPECT_EQ(PomTimeToShutdown, 0xFFFF);
  status(1, kOnBattery);
  step(kStart + 1);
  EXPECT_EQ(CalculateGroupBatteryRuntime(0), 25);
  EXPECT_EQ(PomTimeToShutdown, 1200);
  EXPECT_EQ(PomShutdownNow, 0);
  EXPECT_EQ(SM->TimeToShutdown, 1200);  // published at once while none was shown

  SM_DEV[0]->Runtime = 5;
  SM_DEV[1]->Runtime = 3;
  step(kStart + 2);
  EXPECT_EQ(PomShutdownNow, 1);
  EXPECT_EQ(PomShutdownFrom, 201);
  EXPECT_EQ(PomShutdownFromGroup, 0);
  EXPECT_EQ(PomTimeToShutdown, 0);
}

TEST_F(GroupTest, BatteryRuntimeListEdges) {
  GroupRecord &g = group(2, "G3", {1, 2, 3, 17, 0xFFFF, 5});  // 17 and above: no such slot
  add_unit(4, "UPS5");
  for (int i : {0, 1, 2, 4}) status(i, kOnBattery);
  SM_DEV[0]->Runtime = 7;
  SM_DEV[1]->Runtime = 7;
  SM_DEV[2]->Runtime = 3;
  SM_DEV[4]->Runtime = 0xFFFF;
  const u16 by_level[] = {3, 7, 7, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  for (u8 level = 0; level < 10; level++) {
    g.RedundancyLevel = level;
    EXPECT_EQ(CalculateGroupBatteryRuntime(2), by_level[level]) << int(level);
  }
  g.RedundancyLevel = 0;
  memset(SM_DEV[2]->Name, 0, sizeof SM_DEV[2]->Name);  // a free slot is not used
  EXPECT_EQ(CalculateGroupBatteryRuntime(2), 7);
  EXPECT_EQ(CalculateGroupBatteryRuntime(10), 0xFFFF);
}

TEST_F(GroupTest, AllOnBatteryRuleCountsItsDelay) {
  INI.Groups[0].AllowedSystemShutdown = 1;
  INI.Groups[0].SystemShutdownDelay = 2;
  GroupRecord &g2 = group(1, "G2", {1, 2});
  g2.AllowedSystemShutdown = 1;
  g2.SystemShutdownDelay = 2;
  build();
  status(0, kOnBattery);
  status(1, kOnBattery);
  step(kStart);
  EXPECT_EQ(PomTimeToShutdown, 120);  // group G2 is all on battery
  EXPECT_EQ(GroupBatteryStart[0], 0u);
  EXPECT_EQ(GroupBatteryStart[1], kStart);
  status(2, kOnBattery);
  step(kStart + 50);
  EXPECT_EQ(PomTimeToShutdown, 70);
  EXPECT_EQ(GroupBatteryStart[0], kStart + 50);
  step(kStart + 120);
  EXPECT_EQ(PomShutdownNow, 1);
  EXPECT_EQ(PomShutdownFrom, 202);
  EXPECT_EQ(PomShutdownFromGroup, 1);

  status(0, 0);  // one member back: both counts start again
  step(kStart + 130);
  EXPECT_EQ(GroupBatteryStart[0], 0u);
  EXPECT_EQ(GroupBatteryStart[1], 0u);
  EXPECT_EQ(PomShutdownNow, 0);
  status(0, kOnBattery);
  step(kStart + 140);
  EXPECT_EQ(PomTimeToShutdown, 120);
}

// A named group without members is never all on battery and raises no
// event; members outside the device table do not count.
TEST_F(GroupTest, GroupWithoutMembersDoesNothing) {
  GroupRecord &g = group(0, "Empty", {});
  g.AllowedSystemShutdown = 1;
  g.AllowedBatteryShutdown = 1;
  condition(0, 0, 0, 3, 255);
  condition(0, 1, 0, 24, 0);
  build();
  step(kStart);
  step(kStart + 1);
  EXPECT_EQ(PomShutdownNow, 0);
  EXPECT_EQ(PomTimeToShutdown, 0xFFFF);
  EXPECT_EQ(GroupBatteryStart[0], 0u);
  EXPECT_FALSE(active(0, 0));
  EXPECT_FALSE(active(0, 1));

  group(0, "Outside", {17, 300});
  step(kStart + 2);
  EXPECT_EQ(PomShutdownNow, 0);
  EXPECT_FALSE(active(0, 0));
}

TEST_F(GroupTest, NamelessGroupIsIgnored) {
  GroupRecord &g = group(0, "", {1, 2, 3});
  g.AllowedSystemShutdown = 1;
  condition(0, 0, 0, 3, 255);
  build();
  for (int i = 0; i < 3; i++) status(i, kOnBattery);
  step(kStart);
  EXPECT_EQ(PomTimeToShutdown, 0xFFFF);
  EXPECT_FALSE(active(0, 0));
}

// Only named groups take their members' own rules over.
TEST_F(GroupTest, MembershipCountsOnlyNamedGroups) {
  group(0, "", {1});
  group(4, "G5", {0, 0, 0, 0, 0, 0, 0, 3});
  const int expected[] = {0, 0, 1};
  for (s16 d = 0; d < 3; d++) {
    actual_ctrl_dev = d;
    EXPECT_EQ(IsUpsDefinedInGroup(), expected[d]) << d;
  }
  actual_ctrl_dev = -1;
  EXPECT_EQ(IsUpsDefinedInGroup(), 0);
}

class OverloadTest : public GroupTest {
 protected:
  void SetUp() override {
    GroupTest::SetUp();
    for (int i = 0; i < 3; i++) {
      SM_DEV[i]->Family = 14;
      SM_DEV[i]->DeviceData.NominalPower = 10;
    }
    condition(0, 0, 0, 23, 1);
  }
  void loads(u16 p1, u16 p2 = 0, u16 p3 = 0) {
    for (int i = 0; i < 3; i++) {
      SM_DEV[i]->DeviceData.Load[0] = p1;
      SM_DEV[i]->DeviceData.Load[1] = p2;
      SM_DEV[i]->DeviceData.Load[2] = p3;
    }
  }
};

// Nominal per phase 3333 VA; capacity (9999 - 3333) x 0.9 = 5999.
TEST_F(OverloadTest, LoadAgainstTheCapacityLeftAfterLosingN) {
  loads(60);
  EXPECT_EQ(IsRedundancyOverload(0, 0, 0), 0);  // 3 x 1999 = 5997
  loads(61);
  EXPECT_EQ(IsRedundancyOverload(0, 0, 0), 1);  // 3 x 2033 = 6099
  loads(0, 0, 61);
  EXPECT_EQ(IsRedundancyOverload(0, 0, 0), 1);  // any phase
  loads(5);
  condition(0, 0, 0, 23, 4);  // more than the group has: negative capacity
  EXPECT_EQ(IsRedundancyOverload(0, 0, 0), 1);
  condition(0, 0, 0, 23, 0);
  loads(90);
  EXPECT_EQ(IsRedundancyOverload(0, 0, 0), 0);  // 3 x 2999 <= 8999
}

TEST_F(OverloadTest, ConditionsThroughTheGroupEngine) {
  condition(0, 1, 0, 24, 1);
  build();
  loads(61);
  step(kStart);
  EXPECT_TRUE(active(0, 0));
  EXPECT_FALSE(active(0, 1));
  loads(60);
  step(kStart + 1);
  EXPECT_FALSE(active(0, 0));
  EXPECT_TRUE(active(0, 1));
}

// Products beyond 32 bits: 200 % of 21845000 VA per phase.
TEST_F(OverloadTest, LargeValuesAreComputedInSixtyFourBits) {
  for (int i = 0; i < 3; i++) SM_DEV[i]->DeviceData.NominalPower = 65535;
  condition(0, 0, 0, 23, 0);
  loads(200);
  EXPECT_EQ(IsRedundancyOverload(0, 0, 0), 1);
  loads(90);
  EXPECT_EQ(IsRedundancyOverload(0, 0, 0), 0);
}

TEST_F(OverloadTest, UnusableMembersGiveNoOverload) {
  loads(200);
  SM_DEV[1]->Family = 30;
  EXPECT_EQ(IsRedundancyOverload(0, 0, 0), 0);
  SM_DEV[1]->Family = 21;
  SM_DEV[1]->DeviceData.NominalPower = 0;  // DORIX without nominal power
  EXPECT_EQ(IsRedundancyOverload(0, 0, 0), 0);
  EXPECT_EQ(IsRedundancyOverload(10, 0, 0), 0);
  EXPECT_EQ(IsRedundancyOverload(0, 64, 0), 0);
  EXPECT_EQ(IsRedundancyOverload(0, 0, 6), 0);
}

// A VANTO member without nominal power takes it from its model number,
// read from the raw answer when it has none either.
TEST_F(OverloadTest, VantoNominalPowerFromTheModelNumber) {
  struct Case {
    u16 model;
    u8 raw2, raw3;
    u16 nominal, model_after;
  } cases[] = {
      {103, 0, 0, 10, 103},
      {3103, 0, 0, 10, 3103},
      {2999, 0, 0, 299, 2999},
      {0, 0x1F, 0x0C, 10, 3103},  // 0x0C1F = 3103
      {0, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    DeviceData &dd = SM_DEV[0]->DeviceData;
    dd.NominalPower = 0;
    dd.ModelNumber = c.model;
    dd.RawAnswer[2] = c.raw2;
    dd.RawAnswer[3] = c.raw3;
    loads(1);
    int r = IsRedundancyOverload(0, 0, 0);
    EXPECT_EQ(dd.NominalPower, c.nominal) << c.model;
    EXPECT_EQ(dd.ModelNumber, c.model_after) << c.model;
    if (c.nominal == 0) {
      EXPECT_EQ(r, 0);
    }
  }
}

}  // namespace
