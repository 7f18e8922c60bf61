// The start-up fill of the device table and the closing of the channels:
// records and header values from the configuration, the serial entry taken
// from the units on the line, counts, the units marked failed when their
// channel cannot be opened, and the closing.
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>

#include "daemon/channels/channels.h"
#include "daemon/device/device.h"
#include "support/tempdir.h"
#include "support/test_names.h"
#include "unit/daemon/store_fixture.h"

namespace {

using store_test::count_lines_with;

// A pseudo-terminal whose slave is a unit's serial line.
class Pty {
 public:
  // The name stays empty if opening, granting or unlocking fails. ptsname returns a pointer to a
  // static buffer, so the result is copied into a string; otherwise a second Pty in the same test
  // would overwrite the first one's name.
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) name_ = ptsname(master_);
  }
  // The slave is usable only while the master is open, so a test keeps its Pty as a local for the
  // whole test body. It is destroyed before TearDown runs.
  ~Pty() {
    if (master_ >= 0) close(master_);
  }
  const std::string &name() const { return name_; }

 private:
  int master_ = -1;
  std::string name_;
};

// Tests write configuration slots through unit(), run FillShared, then read the records through
// rec(). INI, the records, the counters and the sockets are globals, so SetUp and TearDown have to
// put back what a test can leave behind.
class Fill : public store_test::StoreTest {
 protected:
  // The error counters are cleared so that a value read after the fill comes from that fill. A
  // free port is chosen for every test, because the fill opens real UDP sockets.
  void SetUp() override {
    StoreTest::SetUp();
    serial_error = tcpip_error = 0;
    bDebugNoComm = 1;
    INI.Network.Port = vt::free_udp_port();
  }
  // In the two socket globals 0 means no socket, not -1. They are zeroed after closing, since a
  // stale number would make a later teardown close a descriptor that now belongs to something
  // else.
  void TearDown() override {
    CloseComm();
    if (active_udp_socket != 0) close(active_udp_socket);
    if (pasive_udp_socket != 0) close(pasive_udp_socket);
    active_udp_socket = pasive_udp_socket = 0;
    bDebugNoComm = 0;
    StoreTest::TearDown();
  }

  // Fills only the configuration slot; the record follows when FillShared runs, so call it before
  // that. The returned reference lets a test set further fields.
  UpsConfig &unit(int slot, const char *name, const char *type, u16 connection, const std::string &port = "") {
    UpsConfig &u = INI.UPS[slot];
    copy_field(u.Name, name);
    copy_field(u.Type, type);
    u.Connection = connection;
    copy_field(u.Port, port.c_str());
    return u;
  }
  DeviceRecord &rec(int slot) { return *SM_DEV[slot]; }
};

// Slots 2, 5 and 9 leave gaps on purpose: a record keeps the number of its configuration slot and
// is not packed to the front.
TEST_F(Fill, CopiesTheConfigurationIntoTheRecords) {
  Pty line;
  UpsConfig &a = unit(2, "Server room", "VANTO04A0001", 0, line.name());
  copy_field(a.IPAddress, "unused.host");
  copy_field(a.Serial, "ABCDEFGHIJKLMNOPQRST");  // 20 characters; the record keeps 16
  a.Address = 3;
  a.Device = 7;
  a.Password = 0x1234;
  a.SystemShutdown = 1;
  a.SystemShutDelayAllow = 1;
  a.SystemShutdownDelay = 1200;  // 72000 s: saturated, not wrapped to 6464
  a.SystemShutdownLead = 9;
  a.UPSShutdown = 1;
  a.UPSShutdownDelay = 120;
  a.UPSReboot = 1;
  a.VKTConnTime = 11;
  a.VKTTimeout = 12;
  UpsConfig &b = unit(5, "Remote", "DORIX2900000", 259, "");  // connection 259: low byte 3
  copy_field(b.IPAddress, "10.1.2.3");
  b.SystemShutLeadAllow = 1;
  unit(9, "Odd", "KELMA0900000", 6);  // not recognised by the daemon; connection above 5
  // A free slot whose record holds a stale name: only its first byte is cleared.
  copy_field(rec(4).Name, "Stale");
  INI.Network.CheckRate = 7;
  INI.SystemSettings.SaveFiles = 1;

  FillShared();

  EXPECT_EQ(FilledShared.load(), 1);
  // Connection 0 counts as serial and 259, reduced to 3, as TCP/IP. The unit with connection 6
  // gets a record but appears in none of the three counts.
  EXPECT_EQ(serial_dev, 1u);
  EXPECT_EQ(tcpip_dev, 1u);
  EXPECT_EQ(snmp_dev, 0u);

  DeviceRecord &r = rec(2);
  EXPECT_EQ(field_str(r.Name), "Server room");
  EXPECT_EQ(field_str(r.Host), "unused.host");
  EXPECT_EQ(field_str(r.ModelCode), "VANTO04A0001");
  // Built with an explicit length because 16 characters fill the field and leave no room for a
  // terminating NUL.
  EXPECT_EQ(std::string(r.Serial, sizeof r.Serial), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(r.Address, 3);
  EXPECT_EQ(r.DeviceNo, 7);
  EXPECT_EQ(r.PeerPassword, 0x1234);
  EXPECT_EQ(r.Connection, 0);
  EXPECT_EQ(r.Family, FAMILY_VANTO);
  EXPECT_EQ(r.DeviceData.StatusBytes[0], 0);
  // 1200 minutes are 72000 s, too many for 16 bits. The cap is 0xFFFE, one below the 0xFFFF that
  // the fill puts in UpsOffDelay and UpsRestart of the unit in slot 5, which configures neither.
  EXPECT_EQ(r.ShutdownDelay, 0xFFFE);
  EXPECT_EQ(r.ShutdownLead, 9);
  // The lead of 9 is copied although SystemShutLeadAllow is not set here, so the value and its
  // flag are independent. The unit in slot 5 sets only that switch and gets 2.
  EXPECT_EQ(r.ShutdownFlags, 1);
  EXPECT_EQ(r.DeviceTimeToShutdown, 0xFFFF);
  EXPECT_EQ(r.UpsOffDelay, 120);
  EXPECT_EQ(r.UpsRestart, 1);
  EXPECT_EQ(r.VKTConnTime, 11);
  EXPECT_EQ(r.VKTTimeout, 12);
  for (int k = 0; k < 6; k++) EXPECT_EQ(r.DeviceData.SensorSlot[k][0], 0xFF) << k;
  EXPECT_EQ(r.MaxErrors, 5);  // the line opened: its units got their error limit

  DeviceRecord &p = rec(5);
  EXPECT_EQ(p.Connection, 3);
  EXPECT_EQ(field_str(p.Host), "10.1.2.3");
  EXPECT_EQ(p.Family, FAMILY_DORIX);
  EXPECT_EQ(p.DeviceData.StatusBytes[0], 8);
  EXPECT_EQ(p.ShutdownFlags, 2);
  EXPECT_EQ(p.UpsOffDelay, 0xFFFF);
  EXPECT_EQ(p.UpsRestart, 0xFFFF);

  EXPECT_EQ(rec(9).Family, FAMILY_UNKNOWN);
  EXPECT_EQ(field_str(rec(9).Name), "Odd");
  EXPECT_EQ(rec(4).Name[0], '\0');
  EXPECT_EQ(rec(4).Name[1], 't');

  EXPECT_EQ(SM->TimeToShutdown, 0xFFFF);
  EXPECT_EQ(SM->SystemShutdownConfigured, 1);
  EXPECT_EQ(SM->SaveFilesCopy, 1);
  EXPECT_EQ(SM->EventLogOn, 2);
  EXPECT_EQ(SM->NetCheckRate, 7);
  EXPECT_EQ(SM->PassivePort, INI.Network.Port);
  EXPECT_EQ(SM->ActivePort, INI.Network.Port + 2);
  EXPECT_NE(active_udp_socket, 0);
  EXPECT_EQ(pasive_udp_socket, 0);  // [Network] Server 0

  // The serial entry comes from the unit on the line.
  EXPECT_EQ(field_str(INI.SerialPort.Device), line.name());
  // The speed follows from the unit's type: VANTO04A0001 gives 4800 here, while DORIX0900000 gives
  // 9600 in the next test.
  EXPECT_EQ(INI.SerialPort.Baudrate, 4800);
  EXPECT_EQ(INI.SerialPort.Bits, 8);
  EXPECT_EQ(SM->PortState.PortOpen, 1);
  EXPECT_EQ(event_log(), "");
}

// Slots 3 and 7 share the serial line, one with connection 0 and one with 1, and the higher slot
// wins. Slot 11 has connection 3, so its type has no say. The preset 300 baud and parity 2 must
// both be replaced.
TEST_F(Fill, LastUnitOnTheLineDecidesPortAndSpeed) {
  Pty first, last;
  unit(3, "A", "VANTO01X0000", 0, first.name());
  unit(7, "B", "DORIX0900000", 1, last.name());
  unit(11, "C", "DORIX0400000", 3);
  INI.SerialPort.Baudrate = 300;
  INI.SerialPort.Parity = 2;
  FillShared();
  EXPECT_EQ(field_str(INI.SerialPort.Device), last.name());
  EXPECT_EQ(INI.SerialPort.Baudrate, 9600);
  EXPECT_EQ(INI.SerialPort.Parity, 0);
  EXPECT_EQ(serial_dev, 2u);
}

// The serial entry's CheckRate as the fill leaves it.
struct RateCase {
  u16 connection;
  u8 rate_in;
  u8 rate_out;
};
// GoogleTest calls this to print a parameter. The cast matters because a u8 would be streamed as a
// character.
void PrintTo(const RateCase &c, std::ostream *os) {
  *os << "connection " << c.connection << " rate " << int(c.rate_in);
}
class FillRate : public Fill, public ::testing::WithParamInterface<RateCase> {};

TEST_P(FillRate, CheckRateIsKeptInRange) {
  unit(0, "U", "VANTO0900000", GetParam().connection, "");
  INI.SerialPort.CheckRate = GetParam().rate_in;
  FillShared();
  EXPECT_EQ(INI.SerialPort.CheckRate, GetParam().rate_out);
}

// Connection 0 accepts 1 to 99 and connection 1 accepts 3 to 99. A value outside falls back to the
// minimum, not to the nearest limit: 100 becomes 1 or 3, not 99. With connection 3 alone the rate
// is left as it was, even 0.
INSTANTIATE_TEST_SUITE_P(Rates, FillRate,
                         ::testing::Values(RateCase{0, 0, 1}, RateCase{0, 1, 1}, RateCase{0, 50, 50},
                                           RateCase{0, 99, 99}, RateCase{0, 100, 1}, RateCase{1, 2, 3},
                                           RateCase{1, 3, 3}, RateCase{1, 0, 3}, RateCase{1, 100, 3},
                                           RateCase{3, 0, 0}),
                         vt::PrintedName());

// The fill also writes back into INI. The first run shows that the switches survive with groups
// on, so the zeros after the second run come from EnabledGroups alone.
TEST_F(Fill, GroupsOffClearTheDeviceActionSwitches) {
  INI.SystemSettings.DeviceActions = 1;
  INI.SystemSettings.DisableShutdownForSingleUPS = 1;
  INI.SystemSettings.EnabledGroups = 1;
  FillShared();
  EXPECT_EQ(INI.SystemSettings.DeviceActions, 1);
  EXPECT_EQ(INI.SystemSettings.DisableShutdownForSingleUPS, 1);
  INI.SystemSettings.EnabledGroups = 0;
  FillShared();
  EXPECT_EQ(INI.SystemSettings.DeviceActions, 0);
  EXPECT_EQ(INI.SystemSettings.DisableShutdownForSingleUPS, 0);
}

TEST_F(Fill, SerialLineThatCannotOpenMarksTheSerialAndModemUnitsFailed) {
  unit(0, "Serial", "VANTO0900000", 0, dir + "no-such-tty");
  unit(1, "Modem", "DORIX0900000", 1, dir + "no-such-tty");
  unit(2, "Peer", "VANTO0900000", 3);
  FillShared();
  EXPECT_EQ(serial_error, 20u);
  // Two units fail on the same line, yet the failure is logged once.
  EXPECT_EQ(count_lines_with(event_log(), LangText[25]), 1) << event_log();
  for (int slot : {0, 1}) {
    const DeviceRecord &r = rec(slot);
    EXPECT_EQ(r.CommStatus, 0xFF);
    EXPECT_EQ(field_str(r.StatusText), "! General error !");
    EXPECT_EQ(field_str(r.Message), "Communication lost");
    EXPECT_EQ(r.DeviceData.CommStatusCopy, 0xFF);
    EXPECT_EQ(field_str(r.DeviceData.StatusTextCopy), "! General error !");
    EXPECT_EQ(field_str(r.DeviceData.MessageCopy), "Communication lost");
    EXPECT_NE(r.UpsStatus & 0x8000, 0) << "link-lost bit of the status word";
  }
  EXPECT_EQ(rec(2).CommStatus, 0);
  EXPECT_EQ(SM->PortState.PortOpen, 0);

  // The serial steps stay silent for the rest of the run.
  SM->PortRequest.CurrentDevice = 0;
  bDebugNoComm = 0;
  u32 stamp = rec(0).AliveTime;
  // The clock moves on so that a refreshed AliveTime would differ from the stamp. The peer in slot
  // 2 does take the new time, which proves that CommTimer ran and that slot 0 was skipped.
  real_time = real_time + 10;
  CommTimer(0);
  EXPECT_EQ(rec(0).AliveTime, stamp);
  EXPECT_EQ(rec(2).AliveTime, real_time.load());
}

TEST_F(Fill, EmptyLineLeavesTheEngineInitialised) {
  // A serial unit without a Port: nothing is opened, but the engine counts
  // with its real time-out and error limit.
  unit(4, "NoPort", "VANTO0900000", 0, "");
  INI.SerialPort.CheckRate = 2;
  TIMEOUT = 0;
  FillShared();
  EXPECT_EQ(serial_error, 0u);
  EXPECT_EQ(SM->PortState.PortOpen, 0);
  // Ten times the CheckRate of 2, which is within the range for connection 0 and therefore kept.
  EXPECT_EQ(SM->PortState.CheckInterval10, 20);
  EXPECT_EQ(TIMEOUT, 6);
  EXPECT_EQ(rec(4).MaxErrors, 5);
  EXPECT_EQ(SM->PortRequest.CurrentDevice, 4);
}

TEST_F(Fill, SocketThatCannotOpenMarksThePeerUnitsFailed) {
  u16 port = vt::free_udp_port();
  // The requesting socket uses Port + 2 and the answering one Port itself. If the free port is
  // 40002, Port becomes 40000 and only the requesting socket collides.
  INI.Network.Port = static_cast<u16>(port - 2);  // the requesting socket's port is taken
  int taken = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  INI.Network.Server = 1;
  unit(0, "Serial", "VANTO0900000", 0, "");
  unit(1, "Peer", "VANTO0900000", 4);
  unit(2, "Peer2", "VANTO0900000", 5);
  FillShared();
  // Held until the fill is over; closing it earlier would free the port and let the requesting
  // socket open.
  close(taken);
  EXPECT_EQ(tcpip_error, 1u);
  EXPECT_EQ(active_udp_socket, 0);
  // A busy requesting port does not keep the answering socket closed.
  EXPECT_GT(pasive_udp_socket, 0) << "a failed requesting socket must not keep the answering one closed";
  EXPECT_EQ(count_lines_with(event_log(), LangText[26]), 1) << event_log();
  EXPECT_EQ(rec(1).CommStatus, 0xFF);
  EXPECT_EQ(rec(2).CommStatus, 0xFF);
  EXPECT_EQ(rec(0).CommStatus, 0);
}

// Switching the log off suppresses only the line; the error code and the failed mark are still
// set.
TEST_F(Fill, EventLogOffWritesNoFailureLine) {
  INI.SystemSettings.EventLog = 0;
  unit(0, "Serial", "VANTO0900000", 0, dir + "no-such-tty");
  FillShared();
  EXPECT_EQ(serial_error, 20u);
  EXPECT_EQ(rec(0).CommStatus, 0xFF);
  EXPECT_EQ(event_log(), "");
}

// Runs without a fill before it, and TearDown calls CloseComm again, so it has to cope with
// channels that are not open. Only DataValid is reset, in free slots too; the name stays.
TEST_F(Fill, CloseCommInvalidatesEveryRecord) {
  for (int i = 0; i < MAX_UPS; i++) rec(i).DataValid = 1;
  copy_field(rec(3).Name, "Kept");
  CloseComm();
  for (int i = 0; i < MAX_UPS; i++) EXPECT_EQ(rec(i).DataValid, 0) << i;
  EXPECT_EQ(field_str(rec(3).Name), "Kept");
}

}  // namespace
