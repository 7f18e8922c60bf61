// UPS switch-off and command requests: the exact VANTO and DORIX frames
// handed to the port request block (delays, restart, the 61440 cap, the
// restart rule), the waits for the block and for the result, the datagrams
// to networked units, and the refused requests.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "daemon/device/device.h"
#include "daemon/peer/peer.h"
#include "support/progdir.h"
#include "support/test_names.h"
#include "unit/daemon/fake_port.h"
#include "unit/daemon/store_fixture.h"

namespace {

typedef std::vector<u8> Bytes;

// The DORIX check characters of bytes 1..n-1 of a command frame, computed
// here from the documented rules: byte sum, or the CRC-16 (reflected 0x8408,
// start 0x554D) when the port's error-control digit is set.
Bytes dorix_check(const Bytes &frame, bool crc) {
  u16 v = 0;
  if (crc) {
    v = 0x554D;
    for (size_t i = 1; i < frame.size(); i++) {
      u16 x = static_cast<u16>((frame[i] ^ (v & 0xFF)) & 0xFF);
      x = static_cast<u16>((x ^ (x << 4)) & 0xFF);
      v = static_cast<u16>((v >> 8) ^ (x << 8) ^ (x << 3) ^ (x >> 4));
    }
  } else {
    for (size_t i = 1; i < frame.size(); i++) v = static_cast<u16>(v + frame[i]);
  }
  return {static_cast<u8>(0x30 + ((v >> 12) & 0xF)), static_cast<u8>(0x30 + ((v >> 8) & 0xF)),
          static_cast<u8>(0x30 + ((v >> 4) & 0xF)), static_cast<u8>(0x30 + (v & 0xF))};
}

// A whole DORIX command frame to address with text after the address byte.
Bytes dorix(u8 address, const std::string &text, bool crc = false) {
  Bytes f(3 + text.size());
  f[0] = 0x02;
  f[1] = 0x20;
  f[2] = static_cast<u8>(0x21 + address);
  std::copy(text.begin(), text.end(), f.begin() + 3);
  Bytes check = dorix_check(f, crc);
  f.insert(f.end(), check.begin(), check.end());
  f.push_back(0x03);
  return f;
}

class UpsCommandTest : public store_test::StoreTest {
 protected:
  FakePort port;

  void SetUp() override {
    StoreTest::SetUp();
    clock_set_for_test(TEST_MONOTONIC, 5000 * 1000LL);  // the port's steps move it on
    port.install();
    dorix_error_control = 0;
    last_serial_packet = 0;
  }
  void TearDown() override {
    port.uninstall();
    clock_set_for_test(TEST_MONOTONIC, -1);
    StoreTest::TearDown();
  }

  DeviceRecord &unit(int slot, u8 family, u8 address, u8 connection = 0) {
    DeviceRecord &r = *SM_DEV[slot];
    copy_field(r.Name, ("U" + std::to_string(slot)).c_str());
    r.Family = family;
    r.Address = address;
    r.Connection = connection;
    return r;
  }
  std::vector<Bytes> sent() const {
    std::vector<Bytes> out;
    for (const FakePort::Frame &f : port.frames) out.push_back(f.bytes);
    return out;
  }
  u8 lock() const { return SM->PortRequest.Lock; }
};

/* ------------------------------------------------------------ switch-off */

struct OffCase {
  const char *name;
  u8 family;
  u8 address;
  u8 state;           // DeviceData.StateCopy
  const char *firmware;
  u16 delay;
  u16 restart;
  std::vector<Bytes> frames;
  u8 frame_family;    // RawFamily of every frame
};
void PrintTo(const OffCase &c, std::ostream *os) { *os << c.name; }

class SwitchOffFrames : public UpsCommandTest, public ::testing::WithParamInterface<OffCase> {};

TEST_P(SwitchOffFrames, ExactFramesEachAwaitedThenBlockFree) {
  const OffCase &c = GetParam();
  DeviceRecord &r = unit(5, c.family, c.address);
  r.DeviceData.StateCopy = c.state;
  memcpy(r.DeviceData.FirmwareText, c.firmware, strlen(c.firmware));

  EXPECT_EQ(KovantUPSOFF(5, c.delay, c.restart), 0);
  EXPECT_EQ(sent(), c.frames);
  for (const FakePort::Frame &f : port.frames) {
    EXPECT_EQ(f.device, 5);
    EXPECT_EQ(f.family, c.frame_family);
    EXPECT_EQ(f.code, 3002);
    EXPECT_EQ(f.reserved, 0);
  }
  // Each frame was awaited: one wait step per answered frame.
  EXPECT_EQ(port.steps, static_cast<int>(c.frames.size()));
  EXPECT_EQ(lock(), 0);
  EXPECT_EQ(SM->PortRequest.RequestStatus, RQS_ANSWERED);
  // The record keeps the requested values, before the restart rule.
  EXPECT_EQ(SM->PortState.LastCommandKind, 14);
  EXPECT_EQ(SM->PortState.LastCommandArg1, c.delay);
  EXPECT_EQ(SM->PortState.LastCommandArg2, c.restart);
  EXPECT_EQ(event_log(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Families, SwitchOffFrames,
    ::testing::Values(
        OffCase{"VantoRestartThenDelay",
                14,
                3,
                0,
                "",
                120,
                10,
                {{0xB3, 0x02, 0x0A, 0x00, 0xBF}, {0xB3, 0x01, 0x78, 0x00, 0x2C}},
                14},
        OffCase{"VantoStateBit2DropsRestart", 14, 3, 0x04, "", 120, 10, {{0xB3, 0x06, 0x78, 0x00, 0x31}}, 14},
        OffCase{"VantoDelayCapped", 14, 3, 0, "", 65000, 0xFFFF, {{0xB3, 0x06, 0x00, 0xF0, 0xA9}}, 14},
        OffCase{"VantoBothCapped",
                14,
                0,
                0,
                "",
                65000,
                61441,
                {{0xB0, 0x02, 0x00, 0xF0, 0xA2}, {0xB0, 0x01, 0x00, 0xF0, 0xA1}},
                14},
        OffCase{"VantoAddressSumWraps", 14, 0x60, 0, "", 1, 0xFFFF, {{0x10, 0x06, 0x01, 0x00, 0x17}}, 14},
        // !CS04012< : 300 is 0x012C.
        OffCase{"DorixNoRestart",
                21,
                0,
                0,
                "",
                300,
                0xFFFF,
                {{0x02, 0x20, 0x21, 'C', 'S', '0', '4', '0', '1', '2', '<', '0', '2', '0', ':', 0x03}},
                21},
        OffCase{"DorixRestart", 21, 2, 0, "", 120, 5, {dorix(2, "CR0800780005")}, 21},
        OffCase{"DorixRestartCapped", 21, 1, 0, "", 0xFFFE, 0xF001, {dorix(1, "CR08?000?000")}, 21},
        OffCase{"DorixStateBit2DropsRestart", 21, 1, 0x04, "X", 60, 3, {dorix(1, "CS04003<")}, 21},
        OffCase{"DorixQvr352KeepsRestart", 21, 1, 0x04, "QVR352-1", 60, 3, {dorix(1, "CR08003<0003")}, 21},
        OffCase{"StsSwitchOffAsFamily21", 30, 4, 0, "", 60, 0xFFFF, {dorix(4, "CS04003<")}, 21}),
    vt::PrintedName());

TEST_F(UpsCommandTest, DorixCheckFollowsTheErrorControlDigit) {
  unit(0, 21, 0);
  dorix_error_control = 1;
  last_serial_packet = 1;  // a GI just went out: command frames still follow the digit
  KovantUPSOFF(0, 300, 0xFFFF);
  ASSERT_EQ(port.frames.size(), 1u);
  EXPECT_EQ(port.frames[0].bytes, dorix(0, "CS04012<", true));
  EXPECT_NE(port.frames[0].bytes, dorix(0, "CS04012<", false));
}

TEST_F(UpsCommandTest, NothingHappensForNoDelayFreeSlotOrBadIndex) {
  unit(2, 14, 1);
  SM->PortRequest.Lock = 1;  // a wait would show as steps
  struct {
    u16 device;
    u16 delay;
  } cases[] = {{2, 0}, {2, 0xFFFF}, {3, 100}, {16, 100}, {0xFFFF, 100}};
  for (const auto &c : cases) {
    EXPECT_EQ(KovantUPSOFF(c.device, c.delay, 1), 1) << c.device << " " << c.delay;
    EXPECT_EQ(KovantUPSCommand(c.device == 2 ? 3 : c.device, 4, 0), 1) << c.device;
  }
  EXPECT_EQ(port.steps, 0);
  EXPECT_EQ(SM->PortState.LastCommandKind, 0);
  EXPECT_EQ(lock(), 1);
}

TEST_F(UpsCommandTest, OtherFamilyIsRecordedButTakesNoBlock) {
  unit(1, 255, 0);
  SM->PortRequest.Lock = 1;
  EXPECT_EQ(KovantUPSOFF(1, 100, 0xFFFF), 0);
  EXPECT_EQ(port.steps, 0);
  EXPECT_TRUE(port.frames.empty());
  EXPECT_EQ(SM->PortState.LastCommandKind, 14);
  EXPECT_EQ(lock(), 1);
}

TEST_F(UpsCommandTest, VktUnitIsRecordedAndReturnsOne) {
  unit(7, 21, 0, 4);
  EXPECT_EQ(KovantUPSOFF(7, 90, 2), 1);
  EXPECT_EQ(SM->PortState.LastCommandKind, 14);
  EXPECT_EQ(SM->PortState.LastCommandArg1, 90);
  EXPECT_EQ(SM->PortState.LastCommandArg2, 2);
  EXPECT_EQ(KovantUPSCommand(7, 6, 9), 1);
  EXPECT_EQ(SM->PortState.LastCommandKind, 15);
  EXPECT_EQ(SM->PortState.LastCommandArg1, 6);
  EXPECT_EQ(SM->PortState.LastCommandArg2, 9);
  EXPECT_TRUE(port.frames.empty());
  EXPECT_EQ(port.steps, 0);
}

// No answer: the wait ends with status 3 after more than 14 s; a switch-off
// with restart still sends its second frame; each missing answer is logged.
TEST_F(UpsCommandTest, NoAnswerTimesOutAndIsLogged) {
  unit(0, 14, 0);
  port.answer = false;
  EXPECT_EQ(KovantUPSOFF(0, 120, 10), 0);
  EXPECT_EQ(port.frames.size(), 2u);
  EXPECT_EQ(SM->PortRequest.RequestStatus, RQS_TIMEOUT);
  EXPECT_EQ(last_RQ_result.load(), RQS_TIMEOUT);
  EXPECT_EQ(port.steps, 30);  // 15 steps per frame: the wait ends in its 16th second
  EXPECT_EQ(lock(), 0);
  EXPECT_EQ(vt::count_event(event_log(), "Switch-off request for U0 got no answer"), 2);

  KovantUPSCommand(0, 4, 0);
  EXPECT_EQ(vt::count_event(event_log(), "UPS command 4 for U0 got no answer"), 1);
}

/* ------------------------------------------------------------- commands */

struct CommandCase {
  u8 family;
  u16 command;
  Bytes frame;  // empty: nothing is sent
};
void PrintTo(const CommandCase &c, std::ostream *os) { *os << "Family" << int(c.family) << "Command" << c.command; }

class CommandFrames : public UpsCommandTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandFrames, FrameOfTheCommandOrNothing) {
  const CommandCase &c = GetParam();
  unit(9, c.family, 2);
  EXPECT_EQ(KovantUPSCommand(9, c.command, 0x1234), 0);
  if (c.frame.empty()) {
    EXPECT_TRUE(port.frames.empty());
  } else {
    ASSERT_EQ(port.frames.size(), 1u);
    EXPECT_EQ(port.frames[0].bytes, c.frame);
    EXPECT_EQ(port.frames[0].family, c.family);
    EXPECT_EQ(port.frames[0].device, 9);
    EXPECT_EQ(port.frames[0].code, 3002);
  }
  EXPECT_EQ(lock(), 0);
  EXPECT_EQ(SM->PortState.LastCommandKind, 15);
  EXPECT_EQ(SM->PortState.LastCommandArg1, c.command);
  EXPECT_EQ(SM->PortState.LastCommandArg2, 0x1234);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandFrames,
    ::testing::Values(CommandCase{14, 4, {0xB2, 0x04, 0x00, 0x00, 0xB6}},
                      CommandCase{14, 6, {0xB2, 0x05, 0x00, 0x00, 0xB7}},
                      CommandCase{14, 11, {0xB2, 0x03, 0x00, 0x00, 0xB5}}, CommandCase{14, 3, {}},
                      CommandCase{14, 5, {}}, CommandCase{14, 15, {}}, CommandCase{21, 3, dorix(2, "TG00")},
                      CommandCase{21, 4, dorix(2, "TB03005")}, CommandCase{21, 5, dorix(2, "TP00")},
                      CommandCase{21, 6, dorix(2, "CD00")}, CommandCase{21, 7, dorix(2, "CA011")},
                      CommandCase{21, 8, dorix(2, "CA010")}, CommandCase{21, 9, dorix(2, "CB01E")},
                      CommandCase{21, 10, dorix(2, "CB01D")}, CommandCase{21, 11, dorix(2, "CB01B")},
                      CommandCase{21, 12, dorix(2, "CB01I")}, CommandCase{21, 15, {}}, CommandCase{21, 2, {}},
                      CommandCase{30, 4, {}}, CommandCase{255, 4, {}}),
    vt::PrintedName());

// A command waits for the block to be free even when no frame follows, and
// leaves it as it found it.
TEST_F(UpsCommandTest, CommandWaitsForTheBlockEvenWithoutFrame) {
  unit(0, 14, 0);
  SM->PortRequest.Lock = 1;  // held by the status console
  port.on_step = [&] {
    if (port.steps == 3) SM->PortRequest.Lock = 0;
  };
  EXPECT_EQ(KovantUPSCommand(0, 3, 0), 0);
  EXPECT_EQ(port.steps, 3);
  EXPECT_TRUE(port.frames.empty());
  EXPECT_EQ(lock(), 0);
}

// A block held for more than 14 s is taken over.
TEST_F(UpsCommandTest, BlockHeldTooLongIsTakenOver) {
  unit(0, 21, 0);
  SM->PortRequest.Lock = 2;
  KovantUPSOFF(0, 60, 0xFFFF);
  ASSERT_EQ(port.frames.size(), 1u);
  EXPECT_EQ(port.steps, 16);  // 15 steps of waiting, one for the answer
  EXPECT_EQ(lock(), 0);
}

// A request that reaches the thread that already holds the block (the link
// services of a wait in the build without threads read a peer's request) is
// refused and logged instead of taking the block twice.
TEST_F(UpsCommandTest, NestedRequestOnTheSameThreadIsRefused) {
  unit(0, 21, 0);
  unit(1, 14, 1);
  bool nested = false;
  port.on_step = [&] {
    if (nested) return;
    nested = true;
    EXPECT_EQ(KovantUPSCommand(1, 4, 0), 0);
  };
  KovantUPSOFF(0, 60, 0xFFFF);
  ASSERT_EQ(port.frames.size(), 1u);
  EXPECT_EQ(port.frames[0].device, 0);
  EXPECT_EQ(vt::count_event(event_log(), "UPS command 4 for U1 could not be sent"), 1);
  EXPECT_EQ(lock(), 0);
}

/* ------------------------------------------------------------ the waits */

TEST_F(UpsCommandTest, SendDrPacketReturnsAtTheSecondCheckWhenAnswered) {
  port.on_step = [&] { EXPECT_EQ(last_RQ_result.load(), 255); };
  send_dr_packet();
  EXPECT_EQ(port.steps, 1);
  EXPECT_EQ(last_RQ_result.load(), 0);
}

TEST_F(UpsCommandTest, SendDrPacketTimesOutWithStatusThree) {
  port.answer = false;
  send_dr_packet();
  EXPECT_EQ(port.steps, 15);
  EXPECT_EQ(last_RQ_result.load(), RQS_TIMEOUT);
  EXPECT_EQ(SM->PortRequest.RequestStatus, RQS_TIMEOUT);
}

TEST_F(UpsCommandTest, SendDrPacketStopsAtAnyFinalStatus) {
  port.answer = false;
  port.on_step = [&] {
    if (port.steps == 2) SM->PortRequest.RequestStatus = RQS_NOT_SENT;
  };
  send_dr_packet();
  EXPECT_EQ(port.steps, 2);
  EXPECT_EQ(last_RQ_result.load(), RQS_NOT_SENT);
}

// The daemon cannot receive a forwarded answer in the thread that waits, so
// the forwarding block comes back at once with status 2; the port request
// block then holds what the forwarding block held, with Lock 1.
TEST_F(UpsCommandTest, ForwardingCopiesTheBlocksAndReportsNotSent) {
  DeviceRecord &r = unit(4, 21, 0, 3);
  copy_field(r.Host, "peer.example");
  r.DeviceNo = 7;
  PortRequest &pr = SM->PortRequest;
  pr.Lock = 1;
  pr.RawDevice = 0x0204;
  pr.RawFamily = 21;
  pr.RequestCode = 3001;
  pr.RequestStatus = RQS_QUEUED;
  pr.RawData[0] = 0x02;
  pr.RawData[269] = 0x55;
  pr.RawLength = 12;
  pr.Answer[3] = 0x77;
  pr.AnswerLength = 9;
  SM_Index = 4;

  send_net_direct_packet();
  const RemoteRequest &rr = SM->RemoteRequest;
  EXPECT_EQ(rr.Busy, 0);
  EXPECT_EQ(field_str(SM->RemoteHost), "peer.example");
  EXPECT_EQ(SM->RemoteDevice, 7);
  EXPECT_EQ(pr.Lock, 1);
  EXPECT_EQ(pr.RawDevice, 4);  // the forwarded slot, high byte 0
  EXPECT_EQ(pr.RawFamily, 21);
  EXPECT_EQ(pr.RequestCode, 3001);
  EXPECT_EQ(pr.RequestStatus, RQS_NOT_SENT);
  EXPECT_EQ(pr.RawData[269], 0x55);
  EXPECT_EQ(pr.RawLength, 12);
  EXPECT_EQ(pr.Answer[3], 0x77);
  EXPECT_EQ(pr.AnswerLength, 9);
  EXPECT_EQ(memcmp(rr.RawData, pr.RawData, sizeof pr.RawData), 0);
  EXPECT_EQ(port.steps, 0);
}

TEST_F(UpsCommandTest, ForwardingTakesOverABlockLeftBusy) {
  SM->RemoteRequest.Busy = 1;  // a writer that crashed
  SM_Index = 20;               // the status console's target: the daemon has none
  send_net_direct_packet();
  EXPECT_EQ(port.steps, 15);
  EXPECT_EQ(SM->RemoteRequest.Busy, 0);
  EXPECT_EQ(SM->RemoteDevice, 1);
  EXPECT_EQ(field_str(SM->RemoteHost), "");
}

/* ------------------------------------------------------ networked units */

class PeerUnits : public UpsCommandTest {
 protected:
  int listener = -1;
  u16 listen_port = 0;

  void SetUp() override {
    UpsCommandTest::SetUp();
    listener = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
    listen_port = ntohs(a.sin_port);
    timeval tv{2, 0};
    setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    active_udp_socket = udp_open(0);
    ASSERT_NE(active_udp_socket, 0);
  }
  void TearDown() override {
    udp_close(active_udp_socket);
    active_udp_socket = 0;
    close(listener);
    UpsCommandTest::TearDown();
  }
  Bytes receive() {
    u8 buf[64];
    ssize_t n = recv(listener, buf, sizeof buf, 0);
    return n > 0 ? Bytes(buf, buf + n) : Bytes();
  }
  DeviceRecord &peer_unit(int slot, u8 connection) {
    DeviceRecord &r = unit(slot, 14, 0, connection);
    copy_field(r.Host, "127.0.0.1");
    r.DeviceNo = 3;
    r.PeerPassword = 0xA1B2;
    return r;
  }
};

// Requests 14 and 15 travel to the unit's agent, little-endian, with the
// unit's password digest; connection 5 uses the port less 4.
TEST_F(PeerUnits, SwitchOffAndCommandTravelAsRequests14And15) {
  for (u8 connection : {3, 5}) {
    SCOPED_TRACE(connection);
    SM->PassivePort = static_cast<u16>(connection == 3 ? listen_port : listen_port + 4);
    peer_unit(6, connection);
    SM->RemoteRequest.Status = 0xFF;
    EXPECT_EQ(KovantUPSOFF(6, 300, 0xFFFF), 0);
    EXPECT_EQ(SM->RemoteRequest.Status, 0);
    Bytes off = receive();
    ASSERT_EQ(off.size(), 20u);
    EXPECT_EQ(Bytes(off.begin(), off.begin() + 4), (Bytes{14, 0, 3, 0}));
    EXPECT_EQ(Bytes(off.begin() + 8, off.begin() + 16), (Bytes{20, 0, 0, 0, 0xB2, 0xA1, 0, 0}));
    EXPECT_EQ(Bytes(off.begin() + 16, off.end()), (Bytes{0x2C, 0x01, 0xFF, 0xFF}));

    SM->RemoteRequest.Status = 0xFF;
    EXPECT_EQ(KovantUPSCommand(6, 15, 0x0301), 0);
    EXPECT_EQ(SM->RemoteRequest.Status, 0);
    Bytes cmd = receive();
    ASSERT_EQ(cmd.size(), 20u);
    EXPECT_EQ(cmd[0], 15);
    EXPECT_EQ(Bytes(cmd.begin() + 16, cmd.end()), (Bytes{0x0F, 0x00, 0x01, 0x03}));
  }
  EXPECT_TRUE(port.frames.empty());
  EXPECT_EQ(event_log(), "");
}

// The restart rule applies before the request leaves for the network.
TEST_F(PeerUnits, RestartRuleAppliesToNetworkedUnits) {
  SM->PassivePort = listen_port;
  DeviceRecord &r = peer_unit(6, 3);
  r.DeviceData.StateCopy = 0x04;
  KovantUPSOFF(6, 120, 10);
  Bytes off = receive();
  ASSERT_EQ(off.size(), 20u);
  EXPECT_EQ(Bytes(off.begin() + 16, off.end()), (Bytes{0x78, 0x00, 0xFF, 0xFF}));
  EXPECT_EQ(SM->PortState.LastCommandArg2, 10);
}

TEST_F(PeerUnits, DatagramThatCannotBeSentIsLogged) {
  SM->PassivePort = listen_port;
  DeviceRecord &r = peer_unit(2, 3);
  copy_field(r.Host, "255.255.255.255");  // a broadcast address is refused
  KovantUPSOFF(2, 60, 0xFFFF);
  udp_close(active_udp_socket);
  active_udp_socket = 0;  // no socket at all
  KovantUPSCommand(2, 4, 0);
  std::string log = event_log();
  EXPECT_EQ(vt::count_event(log, "Switch-off request for U2 could not be sent"), 1) << log;
  EXPECT_EQ(vt::count_event(log, "UPS command 4 for U2 could not be sent"), 1) << log;
  EXPECT_EQ(SM->RemoteRequest.Status, 0);
}

}  // namespace
