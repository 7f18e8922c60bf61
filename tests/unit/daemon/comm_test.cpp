// The link channels and worker steps: the serial port's results and the
// serial side's initialisation (check interval, time-out, error limits, the
// first unit), the sockets of the peer protocol, the link-alive stamps and
// the gates of the serial steps.
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>

#include "daemon/device/device.h"
#include "support/tempdir.h"
#include "support/test_names.h"
#include "unit/daemon/store_fixture.h"

namespace {

class Link : public store_test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    serial_dev = tcpip_dev = 0;
    serial_error = tcpip_error = snmp_error = 0;
    bDebugNoComm = 0;
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    pty = ptsname(master);
  }
  void TearDown() override {
    close_serial_port(0);
    close(master);
    if (active_udp_socket != 0) close(active_udp_socket);
    if (pasive_udp_socket != 0) close(pasive_udp_socket);
    active_udp_socket = pasive_udp_socket = 0;
    StoreTest::TearDown();
  }
  DeviceRecord &add(int slot, u8 connection) {
    DeviceRecord &r = *SM_DEV[slot];
    copy_field(r.Name, ("U" + std::to_string(slot)).c_str());
    r.Connection = connection;
    r.Family = FAMILY_VANTO;
    return r;
  }

  int master = -1;
  std::string pty;
};

TEST_F(Link, NoSerialUnitOpensNothing) {
  copy_field(INI.SerialPort.Device, pty.c_str());
  EXPECT_EQ(open_serial_port(), 1);
  EXPECT_EQ(SM->PortState.PortOpen, 0);
}

TEST_F(Link, PortThatCannotBeSetUpGives20) {
  serial_dev = 1;
  copy_field(INI.SerialPort.Device, (dir + "missing").c_str());
  EXPECT_EQ(open_serial_port(), 20);
  EXPECT_EQ(SM->PortState.PortOpen, 0);
  // "usb" in lower case is an ordinary path, not the USB interface.
  copy_field(INI.SerialPort.Device, "usb");
  EXPECT_EQ(open_serial_port(), 20);
}

// The serial side after the port opened, by line and CheckRate.
struct PortCase {
  bool usb;
  u8 check_rate;
  u16 interval10;
  s32 timeout;
  u8 max_errors;
};
void PrintTo(const PortCase &c, std::ostream *os) {
  *os << (c.usb ? "usb" : "tty") << " CheckRate " << int(c.check_rate);
}
class LinkPort : public Link, public ::testing::WithParamInterface<PortCase> {};

TEST_P(LinkPort, IntervalTimeoutAndErrorLimit) {
  const PortCase &c = GetParam();
  serial_dev = 3;
  copy_field(INI.SerialPort.Device, c.usb ? "USB" : pty.c_str());
  INI.SerialPort.CheckRate = c.check_rate;
  INI.SerialPort.Baudrate = 2400;
  DeviceRecord &modem = add(6, 1);
  DeviceRecord &serial = add(9, 0);
  DeviceRecord &peer = add(2, 3);
  for (DeviceRecord *r : {&modem, &serial, &peer}) {
    r->Busy = 1;
    r->ErrorCount = 40;
    r->MaxErrors = 99;
  }
  SM->PortRequest.Lock = 1;
  EXPECT_EQ(open_serial_port(), 0);
  EXPECT_EQ(SM->PortState.PortOpen, 1);
  EXPECT_EQ(SM->PortState.CheckInterval10, c.interval10);
  EXPECT_EQ(TIMEOUT, c.timeout);
  EXPECT_EQ(SM->PortRequest.Lock, 0);
  for (DeviceRecord *r : {&modem, &serial}) {
    EXPECT_EQ(r->MaxErrors, c.max_errors);
    EXPECT_EQ(r->ErrorCount, 0);
    EXPECT_EQ(r->Busy, 0);
  }
  EXPECT_EQ(peer.MaxErrors, 99) << "a peer unit is not on the line";
  // Polling starts at the lowest serial slot (connection 0).
  EXPECT_EQ(SM->PortRequest.CurrentDevice, 9);
}

INSTANTIATE_TEST_SUITE_P(Lines, LinkPort,
                         ::testing::Values(PortCase{false, 2, 20, 6, 5}, PortCase{true, 2, 30, 7, 8},
                                           PortCase{true, 5, 50, 9, 8}, PortCase{false, 0, 0, 4, 5},
                                           PortCase{true, 0, 30, 7, 8}),
                         vt::PrintedName());

TEST_F(Link, SocketsOnlyWhereAsked) {
  // No peer unit and [Network] Server 0: nothing is opened.
  SM->ActivePort = 0;
  SM->PassivePort = vt::free_udp_port();
  k_monitor1 = 2;
  EXPECT_EQ(open_tcpip_port(), 0);
  EXPECT_EQ(active_udp_socket, 0);
  EXPECT_EQ(pasive_udp_socket, 0);
  EXPECT_EQ(k_monitor1, 0) << "the peer trace follows the console trace level";

  // Server set and a peer unit: both sockets, bound to their ports.
  INI.Network.Server = 1;
  tcpip_dev = 1;
  SM->ActivePort = vt::free_udp_port();
  EXPECT_EQ(open_tcpip_port(), 0);
  EXPECT_GT(active_udp_socket, 0);
  EXPECT_GT(pasive_udp_socket, 0);
  EXPECT_FALSE(vt::udp_port_free(SM->ActivePort));
  EXPECT_FALSE(vt::udp_port_free(SM->PassivePort));
  EXPECT_NE(fcntl(active_udp_socket, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(fcntl(pasive_udp_socket, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(close_tcpip_port(7), 7);
  EXPECT_FALSE(vt::udp_port_free(SM->PassivePort)) << "the sockets stay open until the process ends";
}

// Which records CommTimer stamps, by connection and channel result.
struct StampCase {
  u8 connection;
  u32 serial_err, tcpip_err;
  bool stamped;
};
void PrintTo(const StampCase &c, std::ostream *os) {
  *os << "connection " << int(c.connection) << " serial error " << c.serial_err << " network error " << c.tcpip_err;
}
class LinkStamp : public Link, public ::testing::WithParamInterface<StampCase> {};

TEST_P(LinkStamp, AliveTimeByConnection) {
  const StampCase &c = GetParam();
  serial_error = c.serial_err;
  tcpip_error = c.tcpip_err;
  DeviceRecord &r = add(4, c.connection);
  r.AliveTime = 5;
  SM_DEV[5]->Connection = 0;  // a free slot is never stamped
  real_time = 1700000123;
  EXPECT_EQ(CommTimer(3), 3);
  EXPECT_EQ(r.AliveTime, c.stamped ? 1700000123u : 5u);
  EXPECT_EQ(SM_DEV[5]->AliveTime, 0u);
}

INSTANTIATE_TEST_SUITE_P(Connections, LinkStamp,
                         ::testing::Values(StampCase{0, 0, 0, true}, StampCase{0, 20, 0, false},
                                           StampCase{1, 0, 0, false}, StampCase{2, 20, 1, true},
                                           StampCase{3, 20, 0, true}, StampCase{4, 0, 0, true},
                                           StampCase{5, 0, 1, false}, StampCase{3, 0, 1, false},
                                           StampCase{6, 0, 0, false}),
                         vt::PrintedName());

TEST_F(Link, SerialRequestStepGates) {
  // The step runs the engine tick only with a working line and polling on;
  // the tick stamps the serial units.
  copy_field(INI.SerialPort.Device, pty.c_str());
  serial_dev = 1;
  DeviceRecord &r = add(0, 0);
  ASSERT_EQ(open_serial_port(), 0);
  struct Gate {
    u32 devices, error;
    u8 nocomm;
    bool ticks;
  } gates[] = {{1, 0, 0, true}, {1, 0, 1, false}, {1, 20, 0, false}, {0, 0, 0, false}};
  for (const Gate &g : gates) {
    serial_dev = g.devices;
    serial_error = g.error;
    bDebugNoComm = g.nocomm;
    r.AliveTime = 1;
    EXPECT_EQ(SerialCommRQ(4), 4);
    EXPECT_EQ(r.AliveTime != 1, g.ticks) << g.devices << " " << g.error << " " << int(g.nocomm);
  }
  bDebugNoComm = 0;
  // A reader with no line or a failed line returns at once.
  serial_dev = 0;
  EXPECT_EQ(SerialComm(2), 2);
  serial_dev = 1;
  serial_error = 20;
  EXPECT_EQ(SerialComm(2), 2);
}

}  // namespace
