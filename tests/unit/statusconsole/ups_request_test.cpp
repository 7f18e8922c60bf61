// The status console's UPS requests through a store in process memory whose
// port request block a fake request engine serves: the exact frames with
// their fields, the two frames of a switch-off with restart under one lock,
// the outcome (answered, time-out, port busy, no frame), and the peer
// request 14 of the remote target on 127.0.0.1, which leaves
// RemoteRequest.Status alone; a raw frame sent as it was placed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "daemon/link/udp_socket.h"
#include "statusconsole/panel.h"
#include "statusconsole/ups_functions.h"
#include "support/fake_segment.h"
#include "support/tempdir.h"
#include "support/test_names.h"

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
  static int steps;
  static bool silent;
  static std::function<void()> on_step;

  static void step() {
    steps++;
    clock_set_for_test(TEST_MONOTONIC, monotonic_ms() + 1000);
    if (on_step) on_step();
    PortRequest &pr = SM->PortRequest;
    if (pr.RequestStatus == RQS_QUEUED) {
      frames.push_back(Frame{pr.RawDevice, pr.RawFamily, pr.RequestCode, pr.Lock,
                             Bytes(pr.RawData, pr.RawData + pr.RawLength)});
      pr.RequestStatus = silent ? RQS_SENT : RQS_ANSWERED;
    }
  }
};
std::vector<Engine::Frame> Engine::frames;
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
    clock_set_for_test(TEST_MONOTONIC, 100 * 1000LL);  // every step moves it on by a second
    Engine::steps = 0;
    Engine::silent = false;
    Engine::on_step = nullptr;
    panel_wait_step = Engine::step;
    panel_wait_cancel = operator_stays;
    dorix_error_control = 0;
  }
  static bool operator_stays() { return false; }

  void TearDown() override {
    panel_wait_cancel = operator_stays;
    clock_set_for_test(TEST_MONOTONIC, -1);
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
  // A socket of the peer at the configured port on 127.0.0.1; -1 on failure.
  int peer_socket() {
    const u16 port = vt::free_udp_port();
    int rx = socket(AF_INET, SOCK_DGRAM, 0);
    if (rx < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(rx, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
      close(rx);
      return -1;
    }
    INI.Network.Port = port;
    SM->PassivePort = port;  // the port peers are reached at
    return rx;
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

// The console's input while a request waits for the port lock that another
// writer holds: a pipe whose writer is still there (the operator stays),
// one whose writer has closed it (end of the input), a stop signal.
struct InputCase {
  const char *name;
  bool close_writer;
  bool stop_signal;
  bool cancelled;
};
void PrintTo(const InputCase &c, std::ostream *os) { *os << c.name; }

class UpsRequestInput : public UpsRequest, public testing::WithParamInterface<InputCase> {
 protected:
  int saved_input = -1;
  int writer = -1;

  void SetUp() override {
    UpsRequest::SetUp();
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    saved_input = dup(0);
    ASSERT_GE(saved_input, 0);
    ASSERT_EQ(dup2(p[0], 0), 0);
    close(p[0]);
    writer = p[1];
    panel_wait_cancel = panel_input_gone;
  }
  void TearDown() override {
    panel_stop = 0;
    if (writer >= 0) close(writer);
    if (saved_input >= 0) {
      dup2(saved_input, 0);
      close(saved_input);
    }
    UpsRequest::TearDown();
  }
};

TEST_P(UpsRequestInput, TheOperatorGoneEndsTheLockWaitAndSendsNothing) {
  const InputCase &c = GetParam();
  unit(0, FAMILY_VANTO, 1);
  SM->PortRequest.Lock = 1;  // held, no frame of its writer queued or out
  if (c.close_writer) {
    close(writer);
    writer = -1;
  }
  if (c.stop_signal) panel_stop = SIGHUP;
  EXPECT_EQ(KovantUPSCommand(0, 4, 0), 0);
  if (c.cancelled) {
    EXPECT_EQ(ups_outcome, UPS_OUT_CANCELLED);
    EXPECT_TRUE(Engine::frames.empty());
    EXPECT_LE(Engine::steps, 1) << "the wait ends at its first check";
    EXPECT_EQ(SM->PortRequest.Lock, 1) << "the other writer's lock stays";
    EXPECT_EQ(SM->PortRequest.RequestStatus, 0);
  } else {
    // The lock is taken over after 14 s and the frame goes out.
    EXPECT_EQ(ups_outcome, UPS_OUT_ANSWERED);
    ASSERT_EQ(Engine::frames.size(), 1u);
    EXPECT_EQ(Engine::frames[0].bytes, (Bytes{0xB1, 0x04, 0x00, 0x00, 0xB5}));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, UpsRequestInput,
                         testing::Values(InputCase{"OperatorStays", false, false, false},
                                         InputCase{"EndOfInput", true, false, true},
                                         InputCase{"StopSignal", false, true, true}),
                         vt::PrintedName());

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
  int rx = peer_socket();
  ASSERT_GE(rx, 0);  // the port peers are reached at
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

// A raw frame that a caller has placed in the port request block, sent to
// the selected unit.  The remote target: the block goes out as SET_RQ
// (header, then the forward block up to its answer) once the busy forward
// block is taken over after 14 s, and the peer's answer comes back into the
// port request block.  A unit on the serial line: the engine's report.
// Connection 2: nothing at all.
TEST_F(UpsRequest, DirectPacketToEachKindOfTarget) {
  const u16 saved_index = SM_Index;
  PortRequest &pr = SM->PortRequest;
  const Bytes frame{0xB1, 0x06, 0x01, 0x00, 0xB8};
  auto place = [&]() {
    pr.Lock = 1;
    pr.RawDevice = 3;
    pr.RawFamily = FAMILY_VANTO;
    pr.RequestCode = RQ_RAW;
    pr.Reserved = 0;
    pr.RequestStatus = 0x55;
    memset(pr.RawData, 0, sizeof pr.RawData);
    memcpy(pr.RawData, frame.data(), frame.size());
    pr.RawLength = static_cast<u16>(frame.size());
    pr.AnswerLength = 0;
  };

  // The remote target, through a peer on 127.0.0.1 that answers SET_RQ.
  int rx = peer_socket();
  ASSERT_GE(rx, 0);
  active_udp_socket = udp_open(0);
  ASSERT_GT(active_udp_socket, 0);
  copy_field(Actual_IPAddress, "127.0.0.1");
  Actual_Device = 1;
  remote_rec.PeerPassword = 0x1234;
  SM_Index = 0xFFFE;
  place();
  SM->RemoteRequest.Busy = 1;  // left busy by a writer that is gone
  Bytes request;
  Engine::on_step = [&]() {
    u8 buf[1024];
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    ssize_t n = recvfrom(rx, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &fl);
    if (n <= 0) return;
    request.assign(buf, buf + n);
    // Answer: Ident 5, Dev 1, packet 0 of 1, Size 273, no password, RR 1;
    // then the answer bytes (270), their length 3 and status 0.
    Bytes answer{0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x11, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00};
    Bytes payload(273, 0);
    payload[0] = 0xA1;
    payload[1] = 0xA2;
    payload[2] = 0xA3;
    payload[270] = 3;
    answer.insert(answer.end(), payload.begin(), payload.end());
    sendto(rx, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr *>(&from), fl);
  };
  real_time = 5000;
  send_direct_packet();
  EXPECT_GE(Engine::steps, 15) << "the busy forward block is taken over only after 14 s";
  EXPECT_EQ(lastcomtime, 5000u);
  // Header: SET_RQ, Dev 1, packet 0 of 1, Size 16 + 279, the digest, RR 0.
  Bytes expected{0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x27, 0x01, 0x00, 0x00, 0x34, 0x12, 0x00, 0x00};
  // Busy 1, device 3, family 14, code 3001, reserved 0, status 0xFE, frame, length 5.
  Bytes block(279, 0);
  block[0] = 1;
  block[1] = 3;
  block[2] = 14;
  block[3] = 0xB9;
  block[4] = 0x0B;
  block[6] = 0xFE;
  std::copy(frame.begin(), frame.end(), block.begin() + 7);
  block[277] = 5;
  expected.insert(expected.end(), block.begin(), block.end());
  EXPECT_EQ(request, expected);
  EXPECT_EQ(pr.RequestStatus, RQS_ANSWERED);
  EXPECT_EQ(pr.AnswerLength, 3);
  EXPECT_EQ(Bytes(pr.Answer, pr.Answer + 3), (Bytes{0xA1, 0xA2, 0xA3}));
  EXPECT_EQ(Bytes(pr.RawData, pr.RawData + 5), frame);
  EXPECT_EQ(SM->RemoteRequest.Busy, 0);
  EXPECT_TRUE(Engine::frames.empty());
  Engine::on_step = nullptr;
  udp_close(active_udp_socket);
  active_udp_socket = 0;
  close(rx);

  // Serial line (connection 0 and 1): queued for the engine, its report
  // kept; a silent engine gives the time-out after 14 s.
  SM_Index = 2;
  for (u8 connection : {0, 1}) {
    for (bool silent : {false, true}) {
      SCOPED_TRACE(std::string("connection ") + std::to_string(connection) + (silent ? ", silent" : ""));
      unit(2, FAMILY_VANTO, 1, connection);
      place();
      Engine::frames.clear();
      Engine::silent = silent;
      send_direct_packet();
      ASSERT_EQ(Engine::frames.size(), 1u);
      EXPECT_EQ(Engine::frames[0].bytes, frame);
      EXPECT_EQ(Engine::frames[0].device, 3);
      EXPECT_EQ(pr.RequestStatus, silent ? RQS_TIMEOUT : RQS_ANSWERED);
    }
  }

  // Connection 2: the block stays as it was.
  unit(2, FAMILY_VANTO, 1, 2);
  place();
  Engine::frames.clear();
  Engine::steps = 0;
  send_direct_packet();
  EXPECT_EQ(Engine::steps, 0);
  EXPECT_EQ(pr.RequestStatus, 0x55);
  EXPECT_EQ(SM->RemoteRequest.Busy, 0);
  SM_Index = saved_index;
}

}  // namespace
