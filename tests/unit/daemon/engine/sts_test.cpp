// STS devices: the status-byte conditions of the eleven event pairs, and
// their evaluation through the engine pass — partners and blocking, the
// jobs of jobsSTS.ini, DisableJobs, group membership, no time to shutdown.
#include <set>
#include <string>

#include "daemon/daemon.h"
#include "unit/daemon/engine/engine_fixture.h"

namespace {

class StsTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    DeviceRecord &d = add_unit(0, "STS1", 30);
    d.DeviceData.SensorSlot[0][0] = 0xFF;
    d.UpsStatus = 0x8004;  // not used for STS devices
  }
  u8 *bytes() { return SM_DEV[0]->DeviceData.StatusBytes; }
  void log_job(int e, const char *text) {
    INI.JobsSTS[e].Log = 1;
    copy_field(INI.JobsSTS[e].Message, text);
  }
};

// Every single bit of the twelve bytes against the table of the pairs.
TEST_F(StsTest, ConditionsOfThePairsFromSingleBits) {
  struct Bit {
    int byte, bit, pair;
  };
  const Bit table[] = {
      {1, 3, 0}, {5, 0, 0}, {5, 2, 0}, {5, 3, 0}, {6, 2, 0}, {6, 3, 0},   // 0/1
      {1, 2, 1}, {7, 0, 1}, {7, 2, 1}, {7, 3, 1}, {8, 2, 1}, {8, 3, 1},   // 2/3
      {6, 1, 2}, {8, 1, 2},                                               // 4/5
      {0, 3, 3},                                                          // 6/7
      {2, 0, 4}, {2, 1, 4}, {4, 3, 4}, {10, 3, 4},                        // 8/9
      {4, 2, 5}, {4, 1, 6}, {3, 2, 7}, {2, 2, 8},                         // 10/11 .. 16/17
      {9, 0, 9}, {9, 1, 9}, {9, 2, 9}, {9, 3, 9},                         // 18/19
      {0, 2, 10},                                                         // 20/21
  };
  actual_ctrl_dev = 0;
  for (int byte = 0; byte < 12; byte++) {
    for (int bit = 0; bit < 8; bit++) {
      memset(bytes(), 0, 12);
      bytes()[byte] = static_cast<u8>(1 << bit);
      std::set<int> want;
      for (const Bit &b : table)
        if (b.byte == byte && b.bit == bit) want.insert(b.pair);
      for (u16 e = 0; e < 22; e++)
        EXPECT_EQ(TestBasicEventSTSRegroup(e), want.count(e / 2) ? 1 : 0)
            << "byte " << byte << " bit " << bit << " event " << e;
    }
  }
  memset(bytes(), 0xFF, 12);
  for (u16 e = 22; e < 40; e++) EXPECT_EQ(TestBasicEventSTSRegroup(e), 0) << e;
  actual_ctrl_dev = 16;
  EXPECT_EQ(TestBasicEventSTSRegroup(0), 0);
}

TEST_F(StsTest, EventsTakeTheStatusBytesNotTheStatusWord) {
  build();
  bytes()[5] = 0x01;
  pass_at(kStart);
  EXPECT_EQ(BA[0][0].Active, 1);
  EXPECT_EQ(BA[0][0].StartTime, kStart);
  EXPECT_EQ(BA[0][0].TextIndex, 163);
  EXPECT_EQ(BA[0][1].Active, 0);
  EXPECT_EQ(BA[0][1].Blocked, 0);
  EXPECT_EQ(BA[0][2].Active, 0);  // the status word's on-battery bit is not used
  for (int e = 3; e < 22; e += 2) {
    EXPECT_EQ(BA[0][e].Active, 1) << e;
    EXPECT_EQ(BA[0][e].Blocked, 1) << e;
  }
  EXPECT_EQ(SM_DEV[0]->DeviceTimeToShutdown, 0xFFFF);
}

// Return events start blocked; after their alarm they run their actions.
TEST_F(StsTest, ReturnEventRunsAfterItsAlarm) {
  log_job(18, "sts alarm");
  log_job(19, "sts back");
  build();
  pass_at(kStart);
  EXPECT_EQ(event_log(), "");  // event 19 active but blocked
  bytes()[9] = 0x08;
  pass_at(kStart + 1);
  bytes()[9] = 0x00;
  pass_at(kStart + 2);
  EXPECT_EQ(vt::count_event(event_log(), "sts alarm"), 1);
  EXPECT_EQ(vt::count_event(event_log(), "sts back"), 1);
  EXPECT_EQ(INI.Jobs[18].Log, 0);  // the UPS jobs are not the STS ones
}

TEST_F(StsTest, DisableJobsStopsStsActions) {
  INI.SystemSettings.DisableJobs = 1;
  log_job(0, "sts alarm");
  build();
  bytes()[1] = 0x08;
  pass_at(kStart);
  EXPECT_EQ(BA[0][0].Active, 1);
  EXPECT_EQ(event_log(), "");
}

// A family-30 member of a group with DeviceActions still acts itself.
TEST_F(StsTest, GroupMembershipDoesNotApply) {
  INI.SystemSettings.DeviceActions = 1;
  INI.SystemSettings.EnabledGroups = 1;
  copy_field(INI.Groups[0].Name, "G1");
  INI.Groups[0].UPS[0] = 1;
  log_job(2, "sts alarm");
  build();
  bytes()[7] = 0x04;
  pass_at(kStart);
  EXPECT_EQ(vt::count_event(event_log(), "sts alarm"), 1);
}

// Sensor events run for STS devices as for UPS units.
TEST_F(StsTest, SensorEventsOfAnStsDevice) {
  INI.UPS[0].HaveSensor = 1;
  SensorRecord &s = INI.Sensors[0];
  copy_field(s.Name, "Probe");
  s.IndexUPS = 0;
  s.IndexSensor = 1;
  s.TempThrUp = 450;
  s.TempThrDown = 250;
  u8 *slot = SM_DEV[0]->DeviceData.SensorSlot[0];
  slot[0] = 0;
  slot[2] = 0x01;
  slot[3] = 0x2C;  // 30.0 degrees
  log_job(TempHigh, "sts hot");
  build();
  pass_at(kStart);
  EXPECT_EQ(BA[0][TempHigh].Active, 1);
  EXPECT_EQ(vt::count_event(event_log(), "sts hot"), 1);
}

}  // namespace
