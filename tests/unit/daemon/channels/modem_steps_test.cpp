// The dial-up modem steps the closing of the channels relies on: step 8
// leaves the port open, step 9 closes it, step 10 and above do nothing; and
// the closing of the channels runs them for an open modem port.
#include <fcntl.h>
#include <stdlib.h>

#include "daemon/channels/channels.h"
#include "unit/daemon/store_fixture.h"

namespace {

class Modem : public store_test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    port = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GT(port, 0);
  }
  void TearDown() override {
    if (Modem_Device.load() != 0) close(Modem_Device.load());
    Modem_Device = 0;
    Modem_TimerStep = 0;
    close(master);
    StoreTest::TearDown();
  }
  static bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

  int master = -1;
  int port = -1;
};

TEST_F(Modem, HangUpThenCloseThenIdle) {
  EXPECT_EQ(Modem_BadUPSIndex.load(), MAX_UPS) << "no alarm call pending at start";
  Modem_Device = port;
  Modem_TimerStep = 8;
  EXPECT_EQ(Modem_Timer(), 0);
  EXPECT_EQ(Modem_TimerStep.load(), 9);
  EXPECT_EQ(Modem_Device.load(), port);
  EXPECT_TRUE(is_open(port));
  EXPECT_EQ(Modem_Timer(), 0);
  EXPECT_EQ(Modem_TimerStep.load(), 10);
  EXPECT_EQ(Modem_Device.load(), 0);
  EXPECT_FALSE(is_open(port));
  EXPECT_EQ(Modem_Timer(), 0);
  EXPECT_EQ(Modem_TimerStep.load(), 10);
}

TEST_F(Modem, StepsWithTheModemClosedOnlyAdvance) {
  for (s32 step : {8, 9}) {
    Modem_TimerStep = step;
    EXPECT_EQ(Modem_Timer(), 0);
    EXPECT_EQ(Modem_TimerStep.load(), step + 1);
  }
  Modem_TimerStep = 14;  // taken as 10: nothing happens
  Modem_Device = port;
  EXPECT_EQ(Modem_Timer(), 0);
  EXPECT_TRUE(is_open(port));
  Modem_Device = 0;
  close(port);
}

TEST_F(Modem, CloseCommHangsUpAndClosesTheModem) {
  Modem_Device = port;
  Modem_TimerStep = 3;
  CloseComm();
  EXPECT_EQ(Modem_Device.load(), 0);
  EXPECT_FALSE(is_open(port));
  EXPECT_EQ(Modem_TimerStep.load(), 10);
}

}  // namespace
