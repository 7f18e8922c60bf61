// Local acquisition and daemon liveness against a store that plays the
// daemon (tests/support/shm_fixture.h), attached through the core library
// as the console attaches it.
#include <ctime>

#include <gtest/gtest.h>

#include "statusconsole/panel.h"
#include "support/progdir.h"
#include "support/shm_fixture.h"

namespace {

class LocalStore : public ::testing::Test {
 protected:
  vt::ProgramDir pd;
  vt::ShmFixture daemon{pd.port()};
  DeviceRecord record{};

  void SetUp() override {
    ASSERT_EQ(AllocText(), 0);
    ASSERT_TRUE(daemon.create());
    daemon.set_running(true);
    daemon.set_device(2, "Local UPS", 0, 1, "On line");
    daemon.keep_fresh();
    ASSERT_EQ(alloc_SM_key(SM_MODE_CREATE_OR_OPEN, pd.port()), SM_OK);
    SMDEV = &record;
    SM_Index = 2;
  }
  void TearDown() override {
    clear_SM();
    SMDEV = nullptr;
    SM_Index = SM_INDEX_NONE;
  }
};

TEST_F(LocalStore, ARunningDaemonsRecordIsCopied) {
  EXPECT_EQ(daemon.get16(vt::shm::kAttachCount), 2);
  EXPECT_EQ(read_data(), 0);
  EXPECT_EQ(field_str(record.Name), "Local UPS");
  EXPECT_EQ(record.DataValid, 1);
  EXPECT_EQ(comm_lost, 0);
}

TEST_F(LocalStore, AStaleHeartbeatClearsTheRunningFlag) {
  daemon.stale(30);
  EXPECT_EQ(read_data(), 1);
  EXPECT_EQ(SM->AgentRunning, 0);
  EXPECT_EQ(record.DataValid, 0);
  EXPECT_EQ(field_str(record.Message), "Text 448");
  // A daemon that runs again sets the flag on its next pass.
  daemon.set_running(true);
  daemon.keep_fresh();
  EXPECT_EQ(read_data(), 0);
}

TEST_F(LocalStore, FiveSecondsStillCountAsRunning) {
  daemon.stale(5);
  EXPECT_EQ(daemon_alive(), 1);
  daemon.stale(7);
  EXPECT_EQ(daemon_alive(), 0);
}

TEST_F(LocalStore, ALostLinkIsMarked) {
  daemon.set_device(2, "Local UPS", 254, 0, "Lost");
  EXPECT_EQ(read_data(), 0);
  EXPECT_EQ(comm_lost, 1);
  EXPECT_EQ(field_str(record.Message), "Lost");
}

}  // namespace
