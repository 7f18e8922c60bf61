// The status console's UPS requests through a store in process memory whose
// port request block a fake request engine serves: the exact frames with
// their fields, the two frames of a switch-off with restart under one lock,
// the outcome (answered, time-out, port busy, no frame), and the peer
// request 14 of the remote target on 127.0.0.1, which leaves
// RemoteRequest.Status alone.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "daemon/link/udp_socket.h"
#include "statusconsole/panel.h"
#include "statusconsole/ups_functions.h"
#include "support/fake_segment.h"
#include "support/tempdir.h"

namespace {

typedef std::vector<u8> Bytes;

// The daemon's request engine as the console sees it: each wait step moves a
// fake clock one second on and takes a queued frame, answering it unless
// silent.
struct Engine {
  struct Frame {
    u16 device;
    u8 family;
    u16 code;
    u8 lock;  // PortRequest.Lock while the frame was queued
    Bytes bytes;
  };
  static std::vector<Frame> frames;
  static u32 clock;
  static int steps;
  static bool silent;
  static std::function<void()> on_step;

  static void step() {
    steps++;
    clock++;
    if (on_step) on_step();
    PortRequest &pr = SM->PortRequest;
    if (pr.RequestStatus == RQS_QUEUED) {
      frames.push_back(Frame{pr.RawDevice, pr.RawFamily, pr.RequestCode, pr.Lock,
                             Bytes(pr.RawData, pr.RawData + pr.RawLength)});
      pr.RequestStatus = silent ? RQS_SENT : RQS_ANSWERED;
    }
  }
  static u32 now() { return clock; }
};
std::vector<Engine::Frame> Engine::frames;
u32 Engine::clock;
int Engine::steps;
bool Engine::silent;
std::function<void()> Engine::on_step;

class UpsRequest : public ::testing::Test {
 protected:
  DeviceRecord remote_rec;

  void SetUp() override {
    vt::fake_segment();
    memset(&remote_rec, 0, sizeof remote_rec);
    SMDEV = &remote_rec;
    Engine::frames.clear();
    Engine::clock = 100;
    Engine::steps = 0;
    Engine::silent = false;
    Engine::on_step = nullptr;
    panel_wait_step = Engine::step;
    panel_wait_clock = Engine::now;
    dorix_error_control = 0;
  }
  void TearDown() override {
    vt::release_fake_segment();
    SMDEV = nullptr;
  }

  DeviceRecord &unit(int slot, u8 family, u8 address, u8 connection = 0) {
    DeviceRecord &r = *SM_DEV[slot];
    copy_field(r.Name, "Unit");
    r.Family = family;
    r.Address = address;
    r.Connection = connection;
    return r;
  }
  std::vector<Bytes> sent() const {
    std::vector<Bytes> out;
    for (const Engine::Frame &f : Engine::frames) out.push_back(f.bytes);
    return out;
  }
};

TEST_F(UpsRequest, VantoSwitchOffWithoutRestart) {
  unit(2, FAMILY_VANTO, 1);
  EXPECT_EQ(KovantUPSOFF(2, 1, 0xFFFF), 0);
  ASSERT_EQ(Engine::frames.size(), 1u);
  const PortRequest &pr = SM->PortRequest;
  EXPECT_EQ(Bytes(pr.RawData, pr.RawData + 5), (Bytes{0xB1, 0x06, 0x01, 0x00, 0xB8}));
  EXPECT_EQ(pr.RawLength, 5);
  EXPECT_EQ(pr.RawFamily, 14);
  EXPECT_EQ(pr.RawDevice, 2);
  EXPECT_EQ(pr.RequestCode, 3002);
  EXPECT_EQ(pr.Reserved, 0);
  EXPECT_EQ(Engine::frames[0].lock, 1);
  EXPECT_EQ(pr.Lock, 0);
  EXPECT_EQ(SM->PortState.LastCommandKind, 14);
  EXPECT_EQ(SM->PortState.LastCommandArg1, 1);
  EXPECT_EQ(SM->PortState.LastCommandArg2, 0xFFFF);
  EXPECT_EQ(ups_outcome, UPS_OUT_ANSWERED);
}

// With restart 10 two frames go out, the second only after the first was
// answered, and the lock stays taken between them.
TEST_F(UpsRequest, VantoSwitchOffWithRestartKeepsTheLockBetweenFrames) {
  unit(0, FAMILY_VANTO, 1);
  std::vector<u8> locks_between;
  Engine::on_step = [&] {
    if (Engine::frames.size() == 1 && SM->PortRequest.RequestStatus == RQS_ANSWERED)
      locks_between.push_back(SM->PortRequest.Lock);
  };
  EXPECT_EQ(KovantUPSOFF(0, 1, 10), 0);
  EXPECT_EQ(sent(), (std::vector<Bytes>{{0xB1, 0x02, 0x0A, 0x00, 0xBD}, {0xB1, 0x01, 0x01, 0x00, 0xB3}}));
  EXPECT_EQ(Engine::steps, 2) << "one step per answered frame";
  for (u8 l : locks_between) EXPECT_EQ(l, 1);
  EXPECT_EQ(SM->PortRequest.Lock, 0);
  EXPECT_EQ(ups_outcome, UPS_OUT_ANSWERED);
}

TEST_F(UpsRequest, CommandAndDorixFramesByCheckMode) {
  unit(1, FAMILY_VANTO, 1);
  EXPECT_EQ(KovantUPSCommand(1, 4, 0), 0);
  unit(3, FAMILY_DORIX, 0);
  KovantUPSOFF(3, 1, 0xFFFF);
  dorix_error_control = 1;
  KovantUPSOFF(3, 1, 0xFFFF);
  dorix_error_control = 0;
  KovantUPSCommand(3, 4, 0);
  EXPECT_EQ(sent(), (std::vector<Bytes>{
                        {0xB1, 0x04, 0x00, 0x00, 0xB5},
                        {0x02, 0x20, 0x21, 0x43, 0x53, 0x30, 0x34, 0x30, 0x30, 0x30, 0x31, 0x30, 0x31, 0x3F, 0x3C, 0x03},
                        {0x02, 0x20, 0x21, 0x43, 0x53, 0x30, 0x34, 0x30, 0x30, 0x30, 0x31, 0x38, 0x3E, 0x31, 0x32, 0x03},
                        {0x02, 0x20, 0x21, 0x54, 0x42, 0x30, 0x33, 0x30, 0x30, 0x35, 0x30, 0x31, 0x3C, 0x3F, 0x03},
                    }));
  EXPECT_EQ(Engine::frames[1].family, 21);
  EXPECT_EQ(SM->PortState.LastCommandKind, 15);
  EXPECT_EQ(SM->PortState.LastCommandArg1, 4);
}

TEST_F(UpsRequest, SilentEngineEndsInTimeOutAndStopsAfterTheFirstFrame) {
  unit(0, FAMILY_KELMA, 0);
  Engine::silent = true;
  EXPECT_EQ(KovantUPSOFF(0, 1, 0), 0);
  ASSERT_EQ(Engine::frames.size(), 1u) << "the switch-off frame waits for the restart frame's answer";
  EXPECT_EQ(SM->PortRequest.RequestStatus, RQS_TIMEOUT);
  EXPECT_EQ(ups_outcome, UPS_OUT_TIMEOUT);
  EXPECT_EQ(SM->PortRequest.Lock, 0);
  EXPECT_STRNE(ups_outcome_text(ups_outcome), ups_outcome_text(UPS_OUT_ANSWERED));
}

// A lock whose frame is still in progress is never taken over: after the
// give-up nothing was sent.  An abandoned lock is taken over after 14 s.
TEST_F(UpsRequest, BusyPortSendsNothingAbandonedLockIsTakenOver) {
  unit(0, FAMILY_VANTO, 0);
  SM->PortRequest.Lock = 1;
  SM->PortRequest.RequestStatus = RQS_SENT;
  SM->PortRequest.RawLength = 77;
  EXPECT_EQ(KovantUPSCommand(0, 4, 0), 0);
  EXPECT_EQ(ups_outcome, UPS_OUT_PORT_BUSY);
  EXPECT_EQ(SM->PortRequest.RawLength, 77);
  EXPECT_EQ(SM->PortRequest.Lock, 1);

  SM->PortRequest.RequestStatus = RQS_TIMEOUT;
  Engine::steps = 0;
  EXPECT_EQ(KovantUPSCommand(0, 4, 0), 0);
  EXPECT_EQ(ups_outcome, UPS_OUT_ANSWERED);
  EXPECT_EQ(Engine::steps, 16);  // 15 waiting, one for the answer
}

TEST_F(UpsRequest, NoFrameSaysSoAndTouchesNothing) {
  unit(0, FAMILY_VANTO, 0);
  unit(1, FAMILY_DORIX_STS, 0);
  unit(2, FAMILY_UNKNOWN, 0);
  unit(3, FAMILY_DORIX, 0);
  SM->PortRequest.Lock = 1;  // a wait would show as steps
  struct {
    u16 device;
    u16 command;
  } cases[] = {{0, 12}, {1, 4}, {3, 3}, {0, 1}};
  for (const auto &c : cases) {
    EXPECT_EQ(KovantUPSCommand(c.device, c.command, 0), 0);
    EXPECT_EQ(ups_outcome, UPS_OUT_NO_FRAME) << c.device << " " << c.command;
  }
  EXPECT_EQ(KovantUPSOFF(2, 1, 0xFFFF), 0);
  EXPECT_EQ(ups_outcome, UPS_OUT_NO_FRAME);
  EXPECT_EQ(Engine::steps, 0);
  EXPECT_EQ(SM->PortRequest.RawLength, 0);

  unit(4, FAMILY_VANTO, 0, 4);
  EXPECT_EQ(KovantUPSOFF(4, 1, 0xFFFF), 1) << "VKT300";
  EXPECT_EQ(KovantUPSCommand(4, 4, 0), 1);
  EXPECT_EQ(KovantUPSOFF(0, 0xFFFF, 0xFFFF), 1);
  EXPECT_EQ(SM->PortState.LastCommandArg1, 4) << "a refused delay records nothing";
}

// The remote target: request 14 through the console's socket to the
// configured port, with the target's digest; RemoteRequest.Status stays.
TEST_F(UpsRequest, RemoteTargetGetsRequest14) {
  const u16 port = vt::free_udp_port();
  int rx = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(rx, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  INI.Network.Port = port;
  SM->PassivePort = port;  // the port peers are reached at
  active_udp_socket = udp_open(0);
  ASSERT_GT(active_udp_socket, 0);

  copy_field(Actual_IPAddress, "127.0.0.1");
  Actual_Device = 1;
  remote_rec.Family = FAMILY_VANTO;
  remote_rec.PeerPassword = 0x1234;
  SM->RemoteRequest.Status = RQS_SENT;
  EXPECT_EQ(KovantUPSOFF(0xFFFE, 1, 0xFFFF), 0);
  EXPECT_EQ(ups_outcome, UPS_OUT_DATAGRAM_SENT);

  pollfd p{rx, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 3000), 1);
  u8 buf[64];
  ssize_t n = recv(rx, buf, sizeof buf, 0);
  EXPECT_EQ(Bytes(buf, buf + (n > 0 ? n : 0)), (Bytes{0x0e, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x14, 0x00,
                                                      0x00, 0x00, 0x34, 0x12, 0x00, 0x00, 0x01, 0x00, 0xff, 0xff}));
  EXPECT_EQ(SM->RemoteRequest.Status, RQS_SENT);
  EXPECT_TRUE(Engine::frames.empty());
  udp_close(active_udp_socket);
  active_udp_socket = 0;
  close(rx);
}

}  // namespace
