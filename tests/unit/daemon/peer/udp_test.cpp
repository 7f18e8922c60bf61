// The peer protocol inside one process: the header conversion and the wire
// images of the records, the agent's answers and refusals, the request
// sender's datagrams and destinations, the receive path's checks of
// responses, the poller's windows and the network step's handling of
// empty, oversized and flooding datagrams.  The other side is played by
// the test client of tests/support (written from the wire tables), on
// 127.0.0.1 only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "daemon/device/decode.h"
#include "daemon/device/device.h"
#include "daemon/peer/peer.h"
#include "support/answer_traces.h"
#include "support/peer_client.h"
#include "support/tempdir.h"
#include "support/test_names.h"
#include "unit/daemon/store_fixture.h"

namespace peer = vt::peer;
using peer::Bytes;
using vt::PeerClient;
using vt::PeerDatagram;

namespace {

// The wall-clock second at which each test starts. Tests move time by storing kNow plus some
// seconds in real_time, so second-based periods need no real waiting.
constexpr u32 kNow = 1700000000;

// A free port P whose companions P - 2 and P - 4 are free too.
u16 free_port_with_companions() {
  // A port above 1030 keeps P - 4 above 1024, out of the range that needs privileges. The ports
  // are probed and not held, and after 200 failed tries the result is 0, which SetUp turns into a
  // failure.
  for (int tries = 0; tries < 200; tries++) {
    int p = vt::free_udp_port();
    if (p > 1030 && vt::udp_port_free(p) && vt::udp_port_free(p - 2) && vt::udp_port_free(p - 4))
      return static_cast<u16>(p);
  }
  return 0;
}

// A 676-byte device data block as it travels: link status, state, texts,
// and the battery runtime word (offset 290) little-endian.
Bytes devdata_payload(u8 comm, u8 state, const char *status, const char *message, u16 runtime) {
  Bytes d(peer::kDevDataSize, 0);
  d[0] = comm;
  d[1] = state;
  peer::put_text(d, 2, 30, status);
  peer::put_text(d, 66, 30, message);
  peer::put16(d, 290, runtime);
  return d;
}

// A response datagram as an agent sends it.
Bytes response(u16 ident, u16 dev, u16 password, const Bytes &payload) {
  // The size of a response counts the payload alone, while a request states its whole length: a
  // device data answer says 676 in a datagram of 692 bytes, its request says 22 in one of 22.
  peer::Header h;
  h.ident = ident;
  h.dev = dev;
  h.size = static_cast<u32>(payload.size());
  h.password = password;
  h.rr = 1;
  Bytes b = peer::encode_header(h);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// The daemon keeps its sockets, unit slots and outstanding requests in globals, so the fixture
// puts them into a known state before each test. A test then either calls the agent directly
// through agent(), or plays the remote agent and drives the daemon's requesting side with poll()
// and receive_one().
class Udp : public store_test::StoreTest {
 protected:
  u16 port = 0;  // this daemon's configured port P

  void SetUp() override {
    StoreTest::SetUp();
    port = free_port_with_companions();
    ASSERT_NE(port, 0);
    INI.Network.Port = port;
    INI.Network.Server = 1;
    SM->PassivePort = port;
    // A network unit is asked again 10 s after its last request, which is why later tests add 10
    // to real_time to make a unit due.
    SM->NetCheckRate = 10;
    SM->TimeToShutdown = 0xFFFF;
    // The value 0 stands for "no socket" throughout these tests; an open one is checked as greater
    // than 0.
    active_udp_socket = pasive_udp_socket = 0;
    tcpip_dev = 0;
    tcpip_dev_index = 0;
    bDebugNoComm = 0;
    TIMEOUT = 0;
    SM_Index = 0;
    // Outstanding requests and counted wrong digests outlive a test within the process. Left in
    // place, they would let an answer through or shut a sender out in the next test.
    udp_forget_requests();
    udp_agent_forget_guesses();
    real_time = kNow;
  }

  void TearDown() override {
    udp_close(active_udp_socket);
    udp_close(pasive_udp_socket);
    active_udp_socket = pasive_udp_socket = 0;
    StoreTest::TearDown();
  }

  // Slots count from 0 while the device numbers of this daemon's agent count from 1, so slot 5 is
  // device 6 on the wire. device_no is the number the unit has at its remote agent. Connection
  // types above 2 are network units, and each call with one raises tcpip_dev, also when the slot
  // was filled before.
  DeviceRecord &unit(int slot, const char *name, u8 connection, const char *host = "", u16 device_no = 0) {
    DeviceRecord &r = *SM_DEV[slot];
    copy_field(r.Name, name);
    r.Connection = connection;
    copy_field(r.Host, host);
    r.DeviceNo = device_no;
    r.Family = 21;
    if (connection > 2) tcpip_dev++;
    return r;
  }

  // The agent on a request given in wire order; the answer in wire order.
  // A request from a socket names its sender's port (host order).
  Bytes agent(const Bytes &request, int *result = nullptr, u32 sender = 0, s32 socket = 0, u16 sender_port = 0) {
    // The parser takes a header that is already in host order, so the conversion of the receive
    // path is done here. A datagram too short for a header is passed on as it is, because there is
    // no whole header to convert.
    Bytes in = request;
    if (in.size() >= UDP_HEADER_SIZE) {
      UdpHeader h;
      memcpy(&h, in.data(), sizeof h);
      swap_udp_header(&h);
      memcpy(in.data(), &h, sizeof h);
    }
    // The buffer keeps bytes of the call before. Only the first `length` bytes belong to this
    // answer, and no others are returned.
    static u8 out[UDP_PACKET_MAX];
    s32 length = 0;
    // The port is converted because the parser expects it in network order, as a socket address
    // holds it. With socket 0 there is nowhere to send to, so a request is settled within the
    // call.
    int r = udp_agent_parse(in.data(), static_cast<s32>(in.size()), out, &length, sender, socket, htons(sender_port));
    if (result != nullptr) *result = r;
    UdpHeader h;
    memcpy(&h, out, sizeof h);
    swap_udp_header(&h);
    memcpy(out, &h, sizeof h);
    return Bytes(out, out + length);
  }

  void open_active() {
    // Port 0 lets the system choose a free port; active_port() asks the socket afterwards which
    // one it got.
    active_udp_socket = udp_open(0);
    ASSERT_GT(active_udp_socket, 0);
  }
  u16 active_port() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(active_udp_socket, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
  }

  // Runs the receive path until one datagram was taken (or 2 s passed).
  int receive_one(s32 socket) {
    // A result of 1 means that nothing was waiting, so the call is repeated. A result of 0 says
    // just that a datagram was read: one that was dropped gives 0 too, so callers must look at the
    // unit to see whether it was applied.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
      int r = udp_receive(socket);
      if (r != 1 || std::chrono::steady_clock::now() > deadline) return r;
      usleep(1000);
    }
  }

  // The poller sends the next request; the fake agent reads it.
  PeerDatagram poll(const PeerClient &agent_side) {
    // The result 1 means that a request went out. The wait for it also empties the agent's socket,
    // so the next poll() cannot pick up an old request.
    EXPECT_EQ(TimerProcessing1(), 1);
    PeerDatagram d;
    EXPECT_TRUE(agent_side.receive(&d, 2));
    return d;
  }
};

/* ------------------------------------------------ header and record images */

TEST_F(Udp, HeaderConversionGivesTheLittleEndianWireImageBothWays) {
  UdpHeader h;
  h.Ident = 4;
  h.Dev = 0x0203;
  h.ActualPacket = 0;
  h.TotalPackets = 1;
  h.Size = 22;
  h.Password = 0xABCD;
  h.RR = 1;
  UdpHeader wire = h;
  swap_udp_header(&wire);
  u8 bytes[16];
  // The expected image comes from the test client's own encoder, so an error in the daemon's
  // conversion cannot cancel itself out in the comparison.
  memcpy(bytes, &wire, sizeof bytes);
  peer::Header expect;
  expect.ident = 4;
  expect.dev = 0x0203;
  expect.total = 1;
  expect.size = 22;
  expect.password = 0xABCD;
  expect.rr = 1;
  EXPECT_EQ(Bytes(bytes, bytes + 16), peer::encode_header(expect));
  EXPECT_EQ(bytes[0], 0x04);
  EXPECT_EQ(bytes[1], 0x00);
  // The size 22 is 0x16 and takes four bytes from offset 8, lowest byte first.
  EXPECT_EQ(Bytes(bytes + 8, bytes + 12), Bytes({0x16, 0, 0, 0}));
  // The same function serves both directions, for sending and for receiving, so it must undo
  // itself.
  swap_udp_header(&wire);
  EXPECT_EQ(memcmp(&wire, &h, sizeof h), 0) << "a second conversion restores the header";
}

TEST_F(Udp, RecordImagesMatchTheDocumentedOffsets) {
  // One buffer serves all the records: 300 bytes after the header hold the largest of them, and
  // each check takes just the size of its own record, so leftovers of a longer one are not
  // compared.
  u8 wire[UDP_HEADER_SIZE + 300];
  memset(wire, 0, sizeof wire);
  Bytes d;

  IdentRecord id;
  memset(&id, 0, sizeof id);
  copy_field(id.Name, "Alpha");
  copy_field(id.Host, "10.1.2.3");
  // Words are given two different bytes, here 01 and 02, so that a wrong byte order changes the
  // value. A number such as 0x0101 would hide it.
  id.DeviceNo = 0x0102;
  id.Address = 7;
  copy_field(id.ConnText, "tty");
  id.Family = 21;
  id.Connection = 3;
  id.IdentWord = 0x4142;
  id.DataReserved[0] = 0x55;
  id.TimeToShutdown = 0x0A0B;
  copy_field(id.ModelCode, "DORIX02-3000VA");
  put_ident_record(id, wire + UDP_HEADER_SIZE);
  d.assign(wire, wire + UDP_HEADER_SIZE + sizeof id);
  peer::Ident pi;
  ASSERT_TRUE(peer::parse_ident(d, &pi));
  EXPECT_EQ(pi.name, "Alpha");
  EXPECT_EQ(pi.host, "10.1.2.3");
  EXPECT_EQ(pi.device_no, 0x0102);
  EXPECT_EQ(pi.address, 7);
  EXPECT_EQ(pi.conn_text, "tty");
  EXPECT_EQ(pi.family, 21);
  EXPECT_EQ(pi.connection, 3);
  EXPECT_EQ(pi.ident_word, 0x4142);
  EXPECT_EQ(pi.data_reserved[0], 0x55);
  EXPECT_EQ(pi.time_to_shutdown, 0x0A0B);
  EXPECT_EQ(pi.model_code, "DORIX02-3000VA");
  // Reading the image back must give the host value again, which covers the receiving half of the
  // conversion.
  EXPECT_EQ(get_ident_record(wire + UDP_HEADER_SIZE).DeviceNo, 0x0102);

  BrowseRecord b;
  memset(&b, 0, sizeof b);
  copy_field(b.Name, "Beta");
  b.DeviceNo = 6;
  b.TimeToShutdown = 0x1234;
  copy_field(b.Message, "Mains failure");
  put_browse_record(b, wire + UDP_HEADER_SIZE);
  d.assign(wire, wire + UDP_HEADER_SIZE + sizeof b);
  peer::Browse pb;
  ASSERT_TRUE(peer::parse_browse(d, &pb));
  EXPECT_EQ(pb.name, "Beta");
  EXPECT_EQ(pb.device_no, 6);
  EXPECT_EQ(pb.time_to_shutdown, 0x1234);
  EXPECT_EQ(pb.message, "Mains failure");

  RawAnswerRecord ra;
  memset(&ra, 0, sizeof ra);
  ra.Answer[0] = 0x06;
  ra.AnswerLength = 0x0105;
  ra.Status = 3;
  put_raw_answer_record(ra, wire + UDP_HEADER_SIZE);
  d.assign(wire, wire + UDP_HEADER_SIZE + sizeof ra);
  peer::RawAnswer pra;
  ASSERT_TRUE(peer::parse_raw_answer(d, &pra));
  EXPECT_EQ(pra.answer[0], 0x06);
  EXPECT_EQ(pra.length, 0x0105);
  EXPECT_EQ(pra.status, 3);

  // The other direction: the test client writes the wire bytes and the daemon reads them. The code
  // 3002 is 0x0BBA and travels as BA 0B.
  Bytes raw = peer::raw_request(1, 0, {0, 2, 21, 3002, 9, 0xFE, {0x02, 0x20}, 2});
  RawRequestRecord rr = get_raw_request_record(raw.data() + UDP_HEADER_SIZE);
  EXPECT_EQ(rr.Device, 2);
  EXPECT_EQ(rr.Family, 21);
  EXPECT_EQ(rr.RequestCode, 3002);
  EXPECT_EQ(rr.Reserved, 9);
  EXPECT_EQ(rr.Status, 0xFE);
  EXPECT_EQ(rr.RawData[1], 0x20);
  EXPECT_EQ(rr.RawLength, 2);

  ErrorRecord e{0x04, 99};
  put_error_record(e, wire + UDP_HEADER_SIZE);
  d.assign(wire, wire + UDP_HEADER_SIZE + sizeof e);
  peer::Error pe;
  ASSERT_TRUE(peer::parse_error(d, &pe));
  EXPECT_EQ(pe.ident, 0x04);
  EXPECT_EQ(pe.code, 99);
}

TEST_F(Udp, SelfTestTracesTheConvertedHeader) {
  bDebug = 1;
  k_monitor1 = 4;
  testing::internal::CaptureStdout();
  udp_header_selftest();
  std::string out = testing::internal::GetCapturedStdout();
  bDebug = 0;
  k_monitor1 = 0;
  EXPECT_NE(out.find("\n\rSwap UDP header ...  OK  "), std::string::npos) << out;
  // The dump shows the fields as they stand after the conversion.
  u16 ident = test_big_endian() ? 0x0201 : 0x0102;
  // On a little-endian host the conversion leaves 0x0102 alone and the dump reads 258 [102]; on a
  // big-endian one the bytes change places and it reads 513 [201].
  char line[64];
  snprintf(line, sizeof line, "\n  Ident: %u [%X]", ident, ident);
  EXPECT_NE(out.find(line), std::string::npos) << out;
  EXPECT_NE(out.find("\n  RR: "), std::string::npos);
}

/* ------------------------------------------------------------- the agent */

class UdpAgent : public Udp {
 protected:
  // Two units are set up: a serial one in slot 0, asked as device 1, and a network one in slot 5,
  // asked as device 6. The fields hold values that differ from each other, so one copied to the
  // wrong place in an answer is noticed.
  void SetUp() override {
    Udp::SetUp();
    DeviceRecord &a = unit(0, "Alpha", 0);
    a.Family = 21;
    a.Address = 3;
    copy_field(a.ModelCode, "DORIX02-3000VA");
    copy_field(a.Serial, "SN-0001");
    copy_field(a.ConnText, "tty");
    a.IdentWord = 0x4142;
    a.DataValid = 1;
    a.State = 0x10;
    copy_field(a.Message, "On line");
    a.CommStatus = 0;
    copy_field(a.StatusText, "OK");
    // These 14 bytes differ from each other because the identification answer carries them along,
    // and a shift by one byte must show.
    for (int i = 0; i < 14; i++) a.DeviceData.Reserved202[i] = static_cast<u8>(i + 1);
    a.DeviceData.BatteryRuntime = 0x1234;
    a.DeviceData.LastAnswerTimeCopy = 0x01020304;
    copy_field(a.DeviceData.StatusTextCopy, "OK");
    DeviceRecord &e = unit(5, "Echo", 3, "127.0.0.1", 2);
    e.Family = 14;
    copy_field(e.ModelCode, "VANTO02-1000VA");
    SM->TimeToShutdown = 0x0102;
    tcpip_dev = 0;  // no poller in the network steps of these tests
  }
};

TEST_F(UdpAgent, IdentificationStatusAndDeviceDataAnswersByteForByte) {
  Bytes ident = agent(peer::request(peer::kGetIdentif, 1, 0));
  // The length is the 16-byte header plus 127 bytes of record. In the header below, 127 stands at
  // offset 8 and the response mark at offset 14.
  ASSERT_EQ(ident.size(), 143u);
  EXPECT_EQ(Bytes(ident.begin(), ident.begin() + 16),
            Bytes({0x01, 0, 0x01, 0, 0, 0, 0x01, 0, 127, 0, 0, 0, 0, 0, 0x01, 0}));
  peer::Ident id;
  ASSERT_TRUE(peer::parse_ident(ident, &id));
  EXPECT_EQ(id.name, "Alpha");
  EXPECT_EQ(id.host, "");
  EXPECT_EQ(id.device_no, 0);
  EXPECT_EQ(id.address, 3);
  EXPECT_EQ(id.conn_text, "tty");
  EXPECT_EQ(id.family, 21);
  EXPECT_EQ(id.connection, 0);
  EXPECT_EQ(id.ident_word, 0x4142);
  EXPECT_EQ(id.data_reserved, Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
  EXPECT_EQ(id.time_to_shutdown, 0x0102);
  EXPECT_EQ(id.reserved, Bytes(14, 0));
  EXPECT_EQ(id.model_code, "DORIX02-3000VA");

  Bytes status = agent(peer::request(peer::kGetStatus, 1, 0));
  // The status record has 79 bytes, so the datagram has 16 + 79 = 95. Many later tests take a
  // length of 95 as proof that a status request was served.
  ASSERT_EQ(status.size(), 95u);
  EXPECT_EQ(peer::decode_header(status).size, 79u);
  peer::Status st;
  ASSERT_TRUE(peer::parse_status(status, &st));
  EXPECT_EQ(st.data_valid, 1);
  EXPECT_EQ(st.state, 0x10);
  EXPECT_EQ(st.message, "On line");
  EXPECT_EQ(st.comm_status, 0);
  EXPECT_EQ(st.status_text, "OK");
  EXPECT_EQ(st.time_to_shutdown, 0x0102);
  EXPECT_EQ(st.reserved, Bytes(14, 0));

  Bytes data = agent(peer::devdata_request(1, 0));
  ASSERT_EQ(data.size(), 692u);
  peer::Header h = peer::decode_header(data);
  EXPECT_EQ(h.ident, peer::kGetDevData);
  EXPECT_EQ(h.dev, 1);
  EXPECT_EQ(h.size, 676u);
  EXPECT_EQ(h.rr, 1);
  EXPECT_EQ(h.password, 0) << "the receive path, not the agent, puts the digest in";
  EXPECT_EQ(peer::devdata_word(data, 290), 0x1234);
  // The offset is counted from the start of the datagram here, so the 16 header bytes are added to
  // the field's place in the payload.
  EXPECT_EQ(peer::get32(data, 16 + 32), 0x01020304u);
  EXPECT_EQ(peer::text_at(data, 16 + 2, 30), "OK");
  EXPECT_EQ(SM_DEV[0]->DeviceData.BatteryRuntime, 0x1234) << "the store is not converted";
}

// The length tells what happened: 16 is a bare header, for which nothing is sent; 19 is a header
// with the 3-byte error record; 95 is a full status answer. The result alone does not tell, since
// it is 1 for answers, for refusals and for requests that are met with silence.
struct RefusalCase {
  const char *name;
  Bytes request;
  int result;          // of udp_agent_parse
  size_t length;       // of the prepared response
  int error;           // error code of the reply, -1 none
  int refused_ident;   // first payload byte of the error reply
};
void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

class UdpAgentRefusal : public UdpAgent, public testing::WithParamInterface<RefusalCase> {};

TEST_P(UdpAgentRefusal, AnswersOrRefusesAsDocumented) {
  const RefusalCase &c = GetParam();
  int result = -1;
  Bytes out = agent(c.request, &result);
  EXPECT_EQ(result, c.result);
  ASSERT_EQ(out.size(), c.length);
  peer::Header h = peer::decode_header(out);
  EXPECT_EQ(h.rr, 1);
  // The size field must match the payload in silent cases too, where it is 0.
  EXPECT_EQ(h.size, c.length - 16);
  if (c.error >= 0) {
    peer::Error e;
    ASSERT_TRUE(peer::parse_error(out, &e));
    EXPECT_EQ(h.ident, peer::kUdpError);
    EXPECT_EQ(e.code, c.error);
    EXPECT_EQ(e.ident, c.refused_ident);
  }
}

// Just the bytes are cut. The size field in the header keeps its value, so the agent has to go by
// the length that really arrived.
Bytes cut(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

Bytes marked_response() {
  Bytes b = peer::request(peer::kGetStatus, 1, 0);
  // Offset 14 is the low byte of the response mark. The agent must not answer a response, or two
  // agents could answer each other without end.
  b[14] = 1;
  return b;
}

// Device numbers run from 1 to 16, so 0 and 17 give error 1, while a number in range whose slot is
// free gives error 2. Type 0x0104 has the low byte of a device data request but must count as
// unknown: the whole word is compared, and the error record has room for the low byte 4 only. The
// empty datagram counts as device 0 and so gives error 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, UdpAgentRefusal,
    testing::Values(RefusalCase{"MarkedAsResponse", marked_response(), 0, 16, -1, 0},
                    RefusalCase{"DeviceZero", peer::request(peer::kGetStatus, 0, 0), 1, 19, 1, 3},
                    RefusalCase{"DeviceSeventeen", peer::request(peer::kGetIdentif, 17, 0), 1, 19, 1, 1},
                    RefusalCase{"SwitchOffToDeviceZero", peer::shutdown_request(0, 0, 60, 0xFFFF), 1, 19, 1, 14},
                    RefusalCase{"StatusOfAllDevices", peer::request(peer::kGetStatus, 0xFFFF, 0), 1, 16, -1, 0},
                    RefusalCase{"DataOfAFreeSlot", peer::devdata_request(3, 0), 1, 19, 2, 4},
                    RefusalCase{"UnknownType", peer::request(0x0104, 1, 0), 1, 19, 99, 4},
                    RefusalCase{"ErrorTypeAsRequest", peer::request(250, 1, 0), 1, 19, 99, 250},
                    RefusalCase{"EmptyDatagram", Bytes(), 1, 19, 1, 0},
                    // Header fields beyond a short datagram count as 0: Dev 1, a status request.
                    RefusalCase{"TruncatedHeader", cut(peer::request(peer::kGetStatus, 1, 0), 4), 1, 95, -1, 0},
                    RefusalCase{"RawFrameForAllDevices", peer::raw_request(0xFFFF, 0, {}), 1, 19, 1, 5},
                    RefusalCase{"ShortRawFrame", cut(peer::raw_request(1, 0, {}), 100), 1, 16, -1, 0},
                    RefusalCase{"SwitchOffForAllDevices", peer::shutdown_request(0xFFFF, 0, 60, 0xFFFF), 1, 16, -1, 0},
                    RefusalCase{"BrowseWithoutSocket", peer::request(peer::kGetBrowseData, 0xFFFF, 0), 1, 16, -1, 0}),
    vt::PrintedName());

TEST_F(UdpAgent, PasswordProtectionRefusesEveryOtherDigest) {
  INI.SystemSettings.PasswordProtection = 1234;
  // Type 77 is unknown and would give error 99 if types were looked at first. Error 4 shows that
  // the digest is checked before the type.
  for (u16 type : {peer::kGetIdentif, peer::kGetStatus, peer::kGetDevData, peer::kSetUpsShutdown, u16(77)}) {
    SCOPED_TRACE(type);
    Bytes out = agent(peer::request(type, 1, 0));
    peer::Error e;
    ASSERT_TRUE(peer::parse_error(out, &e));
    EXPECT_EQ(e.code, 4);
    EXPECT_EQ(e.ident, type & 0xFF);
    EXPECT_EQ(peer::decode_header(out).password, 0);
  }
  udp_agent_forget_guesses();  // five wrong digests shut the sender out: tested below
  EXPECT_EQ(agent(peer::request(peer::kGetStatus, 1, 1234)).size(), 95u);
  // A wrong digest is refused before the device number is looked at.
  peer::Error e;
  ASSERT_TRUE(peer::parse_error(agent(peer::request(peer::kGetStatus, 0, 999)), &e));
  EXPECT_EQ(e.code, 4);

  // With the protection at 0 no digest is asked for, and one that is sent along does no harm.
  INI.SystemSettings.PasswordProtection = 0;
  EXPECT_EQ(agent(peer::request(peer::kGetStatus, 1, 999)).size(), 95u);
}

// Guessing the digest: after five wrong ones within a minute the sender gets
// no answer at all for the next minute (not even to the right digest), and
// the event log says so once; other senders are served meanwhile.
int occurrences(const std::string &hay, const std::string &needle) {
  int n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) n++;
  return n;
}

TEST_F(UdpAgent, FiveWrongDigestsShutTheSenderOutForAMinute) {
  INI.SystemSettings.PasswordProtection = 1234;
  const u32 guesser = htonl(0x0A000005), other = htonl(0x0A000006);
  int result = -1;
  // The clock moves after each guess, so the five arrive at 0, 10, 20, 30 and 40 seconds, all
  // within one minute, and the time is 50 when the loop ends.
  for (u16 guess = 1; guess <= 5; guess++) {
    peer::Error e;
    ASSERT_TRUE(peer::parse_error(agent(peer::request(peer::kGetStatus, 1, guess), nullptr, guesser), &e)) << guess;
    EXPECT_EQ(e.code, 4);
    real_time = kNow + guess * 10;
  }
  // The result is still 1, but the length of 16 means that nothing goes out: the sender is no
  // longer even told that it was wrong.
  EXPECT_EQ(agent(peer::request(peer::kGetStatus, 1, 6), &result, guesser).size(), 16u);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(agent(peer::request(peer::kGetStatus, 1, 1234), nullptr, guesser).size(), 16u);
  EXPECT_EQ(agent(peer::request(peer::kGetStatus, 1, 1234), nullptr, other).size(), 95u);
  EXPECT_EQ(occurrences(event_log(), "5 wrong passwords from 10.0.0.5: no answers to it for 60 seconds"), 1)
      << event_log();

  // The fifth guess came at 40 s, so the silence ends at 100 s. Neither the sixth guess nor the
  // right digest sent at 50 s has made it longer.
  real_time = kNow + 40 + 60;  // the minute since the fifth guess is over
  EXPECT_EQ(agent(peer::request(peer::kGetStatus, 1, 1234), nullptr, guesser).size(), 95u);
  // Wrong digests spread wider than a minute never close the door.
  for (int i = 0; i < 10; i++) {
    // At 20 s apart a minute holds four wrong digests at most, even with both its ends counted, so
    // the limit of five is not reached however long this goes on.
    real_time = real_time.load() + 20;
    peer::Error e;
    ASSERT_TRUE(peer::parse_error(agent(peer::request(peer::kGetStatus, 1, 9), nullptr, other), &e)) << i;
  }
  EXPECT_EQ(occurrences(event_log(), "5 wrong passwords from 10.0.0.6: no answers to it for 60 seconds"), 0);
}

// Guessing from many addresses, each below its own limit: beyond 30 wrong
// digests a minute in all, no wrong digest gets an answer for the next
// minute (said once in the event log).  A sender that presented the right
// digest before is still served; one first seen meanwhile gets no answer to
// any digest (its silence would tell), but the empty digest is refused as
// always.
const char kAllClosed[] =
    "More than 30 wrong passwords within a minute from all senders: no answers to wrong passwords for 60 seconds";

TEST_F(UdpAgent, WrongDigestsFromManyAddressesCloseTheDoorToWrongDigestsOfAll) {
  INI.SystemSettings.PasswordProtection = 1234;
  const u32 console = htonl(0x0A010001);
  // The console must show the right digest before the limit is reached; this is what sets it apart
  // from the stranger further down.
  EXPECT_EQ(agent(peer::request(peer::kGetStatus, 1, 1234), nullptr, console).size(), 95u);
  u32 next = 0x0A020001;
  for (u16 guess = 1; guess <= 30; guess++) {
    peer::Error e;
    // Each guess comes from a new address, so no sender comes near its own limit of five and just
    // the common count grows. The 30 guesses, at seconds 0 to 29, are all still answered with
    // error 4.
    ASSERT_TRUE(peer::parse_error(agent(peer::request(peer::kGetStatus, 1, guess), nullptr, htonl(next++)), &e))
        << guess;
    EXPECT_EQ(e.code, 4);
    real_time = kNow + guess;  // all within the minute
  }
  EXPECT_EQ(occurrences(event_log(), kAllClosed), 0);
  int result = -1;
  // The 31st guess, at 30 s, is the first beyond the limit and already gets silence. The 28
  // guesses after it must add no second line to the event log.
  EXPECT_EQ(agent(peer::request(peer::kGetStatus, 1, 31), &result, htonl(next++)).size(), 16u);
  EXPECT_EQ(result, 1);
  for (u16 guess = 32; guess < 60; guess++)
    EXPECT_EQ(agent(peer::request(peer::kGetStatus, 1, guess), nullptr, htonl(next++)).size(), 16u) << guess;
  EXPECT_EQ(occurrences(event_log(), kAllClosed), 1) << event_log();
  EXPECT_EQ(occurrences(event_log(), "5 wrong passwords from"), 0);

  EXPECT_EQ(agent(peer::request(peer::kGetStatus, 1, 1234), nullptr, console).size(), 95u);
  const u32 stranger = htonl(0x0A030001);
  EXPECT_EQ(agent(peer::request(peer::kGetStatus, 1, 1234), nullptr, stranger).size(), 16u);
  peer::Error e;
  // Digest 0 gets its refusal even now. It is told apart from a guess, so the reply gives nothing
  // away about the digest.
  ASSERT_TRUE(peer::parse_error(agent(peer::request(peer::kGetStatus, 1, 0), nullptr, stranger), &e));
  EXPECT_EQ(e.code, 4);

  // The closing began at 30 s and lasts 60, so at 90 s a wrong digest is refused aloud again and
  // the stranger's right one is served.
  real_time = kNow + 30 + 60;  // the minute since the 31st guess is over
  ASSERT_TRUE(peer::parse_error(agent(peer::request(peer::kGetStatus, 1, 77), nullptr, htonl(next++)), &e));
  EXPECT_EQ(e.code, 4);
  EXPECT_EQ(agent(peer::request(peer::kGetStatus, 1, 1234), nullptr, stranger).size(), 95u);
  EXPECT_EQ(occurrences(event_log(), kAllClosed), 1);
}

// The empty digest (a console that has no password yet) is refused, and
// neither limit counts it: the right digest that follows is answered.
TEST_F(UdpAgent, EmptyDigestIsRefusedButNeverCountsAsAGuess) {
  INI.SystemSettings.PasswordProtection = 1234;
  const u32 console = htonl(0x7F000001);
  for (int i = 0; i < 40; i++) {
    // Both limits would be passed if the empty digest counted: the console sends it 40 times
    // against a limit of five, and all senders together 80 times against 30 in a minute.
    for (u32 sender : {console, htonl(0x7F000100u + static_cast<u32>(i))}) {
      peer::Error e;
      ASSERT_TRUE(peer::parse_error(agent(peer::request(peer::kGetDevData, 1, 0), nullptr, sender), &e)) << i;
      EXPECT_EQ(e.code, 4);
    }
  }
  EXPECT_EQ(agent(peer::request(peer::kGetStatus, 1, 1234), nullptr, console).size(), 95u);
  peer::Error e;
  // A real wrong digest from a new address still gets error 4 and not silence, which shows that
  // the common count did not grow either.
  ASSERT_TRUE(peer::parse_error(agent(peer::request(peer::kGetStatus, 1, 9), nullptr, htonl(0x7F000200)), &e));
  EXPECT_EQ(e.code, 4);
  EXPECT_EQ(occurrences(event_log(), "wrong passwords"), 0) << event_log();
}

// Plays the serial request engine: answers a queued raw request with "ABC".
class FakeEngine {
 public:
  FakeEngine() : thread_([this] { run(); }) {}
  ~FakeEngine() {
    stop_ = true;
    thread_.join();
  }

 private:
  void run() {
    while (!stop_) {
      // The acquire load pairs with the store that queued the request, so the engine sees a
      // request that is completely written.
      if (__atomic_load_n(&SM->PortRequest.RequestStatus, __ATOMIC_ACQUIRE) == RQS_QUEUED) {
        memcpy(SM->PortRequest.Answer, "ABC", 3);
        SM->PortRequest.AnswerLength = 3;
        // The status is stored last and with release order. The agent waits for this byte, and on
        // seeing it must find the answer and its length already in place.
        __atomic_store_n(&SM->PortRequest.RequestStatus, static_cast<u8>(RQS_ANSWERED), __ATOMIC_RELEASE);
      }
      usleep(2000);
    }
  }
  // The flag stands before the thread because members are set up in this order: the thread starts
  // running during construction and reads the flag at once.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// These requests get no reply, so the trace is the place to see what became of them. An empty
// `absent` means that nothing is checked to be missing.
struct CommandCase {
  const char *name;
  Bytes request;
  bool ignore;            // [System] IgnoreRemoteUPSCommands
  const char *present;    // in the trace
  const char *absent;
};
void PrintTo(const CommandCase &c, std::ostream *os) { *os << c.name; }

class UdpAgentCommand : public UdpAgent, public testing::WithParamInterface<CommandCase> {};

TEST_P(UdpAgentCommand, SwitchOffAndCommandRequestsGetNoAnswer) {
  const CommandCase &c = GetParam();
  FakeEngine engine;  // a switch-off for the serial unit waits for its answer
  INI.SystemSettings.IgnoreRemoteUPSCommands = c.ignore ? 1 : 0;
  int result = -1;
  Bytes out;
  std::string trace = vt::peer_trace([&] { out = agent(c.request, &result); });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(out.size(), 16u) << "nothing is sent";
  EXPECT_NE(trace.find(c.present), std::string::npos) << trace;
  // An empty text is found in any trace, so the check would fail for cases that name nothing.
  if (c.absent[0] != '\0') {
    EXPECT_EQ(trace.find(c.absent), std::string::npos) << trace;
  }
}

// 18 bytes leave the header and two of the four payload bytes: the delay has arrived, the restart
// time has not. The agent must not switch off on half a command.
Bytes short_command() { return cut(peer::shutdown_request(1, 0, 120, 10), 18); }

// The delay 0x0101 is the same in either byte order and prints as 257. The number 65534 is 0xFFFF
// less one, the slot counted from 0, so a command for all devices ends as a bad number. Raw frames
// are subject to the ignore setting as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, UdpAgentCommand,
    testing::Values(CommandCase{"SwitchOff", peer::shutdown_request(1, 0, 120, 10), false,
                                " UPS SHUTDOWN DELAY: 120 sec     REBOOT:  10 min \n\r", "Ignored"},
                    CommandCase{"SwitchOffIgnored", peer::shutdown_request(1, 0, 120, 10), true,
                                " !!! Ignored remote UPS command !!! \n\r", ""},
                    CommandCase{"SwitchOffCut", short_command(), false, "short request", "DELAY"},
                    CommandCase{"Command", peer::command_request(6, 0, 15, 0x0101), false,
                                " UPS COMMAND : 15     Delay:  257 sec \n", "Ignored"},
                    CommandCase{"CommandIgnored", peer::command_request(6, 0, 4, 0), true,
                                " !!! Ignored remote UPS command !!! \n\r", ""},
                    CommandCase{"CommandForAllDevices", peer::command_request(0xFFFF, 0, 4, 0), false,
                                " UPS COMMAND : bad device number 65534 \n", "Delay"},
                    CommandCase{"RawFrameIgnored", peer::raw_request(1, 0, {0, 0, 21, 3002, 0, 0, {0x02}, 1}), true,
                                " !!! Ignored remote UPS command !!! \n\r", ""}),
    vt::PrintedName());

TEST_F(UdpAgent, RawFrameGoesThroughThePortBlockAndIsAnswered) {
  FakeEngine engine;
  peer::RawRequest r;
  r.device = 0;
  r.family = 21;
  r.code = 3002;
  r.status = RQS_SENT;  // a peer's status byte is not taken
  r.frame = {0x02, 0x20, 0x24, 'T', 'G', '0', '0'};
  r.length = 400;       // beyond the frame field
  // Without a socket the agent waits inside this call until the engine has answered, so the reply
  // is complete on return: 16 + 273 = 289 bytes.
  Bytes out = agent(peer::raw_request(1, 0, r));
  ASSERT_EQ(out.size(), 289u);
  EXPECT_EQ(peer::decode_header(out).ident, peer::kSetRq);
  const PortRequest &pr = SM->PortRequest;
  EXPECT_EQ(pr.RawFamily, 21);
  EXPECT_EQ(pr.RequestCode, 3002);
  // The peer claimed 400 bytes for a field of 270. Taking that length over would make the engine
  // read past the end of the frame.
  EXPECT_EQ(pr.RawLength, 270) << "the frame length is kept within its field";
  EXPECT_EQ(memcmp(pr.RawData, r.frame.data(), r.frame.size()), 0);
  EXPECT_NE(pr.RequestStatus, RQS_SENT);
  EXPECT_EQ(pr.Lock, 0) << "the port is free again";
  EXPECT_EQ(SM_Index.load(), 0);
  peer::RawAnswer a;
  ASSERT_TRUE(peer::parse_raw_answer(out, &a));
  // The answer is what the port block holds after the wait.
  EXPECT_EQ(a.status, pr.RequestStatus);
  EXPECT_EQ(a.length, pr.AnswerLength);
  EXPECT_TRUE(a.status == RQS_ANSWERED || a.status == RQS_NOT_SENT) << int(a.status);
  if (a.status == RQS_ANSWERED) {
    EXPECT_EQ(Bytes(a.answer.begin(), a.answer.begin() + 3), Bytes({'A', 'B', 'C'}));
  }

  // A frame that starts with 0xE0 leaves the port locked for the engine to free.
  r.frame = {0xE0, 0x01};
  r.length = 2;
  ASSERT_EQ(agent(peer::raw_request(1, 0, r)).size(), 289u);
  EXPECT_EQ(SM->PortRequest.Lock, 1);
  // The engine played here does not touch the lock, so the test frees it by hand.
  SM->PortRequest.Lock = 0;
}

TEST_F(UdpAgent, RawFrameForANetworkUnitIsRefusedAtOnceAndALockedPortGivesError5) {
  auto start = std::chrono::steady_clock::now();
  Bytes out = agent(peer::raw_request(6, 0, {0, 5, 14, 3002, 0, 0, {0xB0}, 1}));
  // Device 6 is the network unit, which has no frame to send on the serial port, so the agent
  // answers "not sent" without queueing anything.
  peer::RawAnswer a;
  ASSERT_TRUE(peer::parse_raw_answer(out, &a));
  EXPECT_EQ(a.status, RQS_NOT_SENT);
  EXPECT_EQ(a.length, 0);
  // At once: well within the 5 s a request for the port waits below.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));

  // Another writer holds the port: after TIMEOUT + 5 s the answer is error 5.
  SM->PortRequest.Lock = 1;
  start = std::chrono::steady_clock::now();
  out = agent(peer::raw_request(1, 0, {0, 0, 21, 3002, 0, 0, {0x02}, 1}));
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  peer::Error e;
  ASSERT_TRUE(peer::parse_error(out, &e));
  EXPECT_EQ(e.code, 5);
  EXPECT_EQ(e.ident, 5);
  // TIMEOUT is 0 in this fixture, which leaves the 5 s. The lower bound allows for rounding, the
  // upper one for a slow machine.
  EXPECT_GE(waited, 4.9);
  EXPECT_LT(waited, 8);
  EXPECT_EQ(SM->PortRequest.Lock, 1) << "the other writer's lock is left alone";
  SM->PortRequest.Lock = 0;
}

/* ----------------------------------------- the agent behind the network step */

TEST_F(UdpAgent, NetworkStepAnswersWithTheDigestAndSurvivesEmptyAndOversizedDatagrams) {
  pasive_udp_socket = udp_open(port);
  ASSERT_GT(pasive_udp_socket, 0);
  EXPECT_NE(local_node[0], '\0');
  PeerClient c;
  ASSERT_TRUE(c.open());
  INI.SystemSettings.PasswordProtection = 1234;

  // An empty datagram first: it must not keep the request behind it waiting.
  ASSERT_TRUE(c.send(Bytes(), port));
  ASSERT_TRUE(c.send(peer::request(peer::kGetStatus, 1, 1234), port));
  // The 3000 extra bytes must neither upset the step nor cost the sender its answer: a status
  // request needs nothing beyond the header, so it is served as usual.
  Bytes big = peer::request(peer::kGetStatus, 1, 1234, Bytes(3000, 0xAA));
  ASSERT_TRUE(c.send(big, port));
  ASSERT_TRUE(c.send(peer::request(peer::kGetStatus, 1, 99), port));
  // The pause lets the datagrams reach the socket, so that a single step finds them all.
  usleep(20000);
  udp_network_step(0);
  std::vector<PeerDatagram> got = c.collect(0.5);
  // Four datagrams went in and three answers come out: the empty one is read and gets none.
  ASSERT_EQ(got.size(), 3u);
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(got[i].from_port, port);
    ASSERT_EQ(got[i].data.size(), 95u) << i;
    EXPECT_EQ(peer::decode_header(got[i].data).password, 1234) << "the agent's digest";
  }
  peer::Error e;
  ASSERT_TRUE(peer::parse_error(got[2].data, &e));
  EXPECT_EQ(e.code, 4);
  EXPECT_EQ(peer::decode_header(got[2].data).password, 0) << "no digest in a wrong-password reply";
}

TEST_F(UdpAgent, ServerOffAnswersNoPeerOnEitherSocket) {
  INI.Network.Server = 0;
  pasive_udp_socket = udp_open(port);
  open_active();
  PeerClient c;
  ASSERT_TRUE(c.open());
  ASSERT_TRUE(c.send(peer::request(peer::kGetStatus, 1, 0), port));
  ASSERT_TRUE(c.send(peer::request(peer::kGetStatus, 1, 0), active_port()));
  // Both requests must be waiting when the step runs, or the silence below would prove nothing.
  usleep(20000);
  udp_network_step(0);
  EXPECT_TRUE(c.collect(0.3).empty());

  // With the server on, a request on the requesting socket is answered from there.
  INI.Network.Server = 1;
  PeerDatagram d;
  ASSERT_TRUE(c.send(peer::request(peer::kGetStatus, 1, 0), active_port()));
  usleep(20000);
  udp_network_step(0);
  ASSERT_TRUE(c.receive(&d, 1));
  EXPECT_EQ(d.from_port, active_port());
  EXPECT_EQ(d.data.size(), 95u);
}

TEST_F(UdpAgent, FloodFromOnePeerLeavesTheOthersServed) {
  pasive_udp_socket = udp_open(port);
  PeerClient flood, other;
  ASSERT_TRUE(flood.open());
  ASSERT_TRUE(other.open());
  for (int i = 0; i < 150; i++) ASSERT_TRUE(flood.send(peer::request(peer::kGetStatus, 1, 0), port));
  ASSERT_TRUE(other.send(peer::request(peer::kGetStatus, 1, 0), port));
  usleep(50000);
  udp_network_step(0);
  PeerDatagram d;
  ASSERT_TRUE(other.receive(&d, 1)) << "the other peer is answered in the same step";
  EXPECT_EQ(d.data.size(), 95u);
  EXPECT_EQ(flood.collect(0.3).size(), 6u) << "the flooding peer gets its share per step";
  udp_network_step(0);
  EXPECT_TRUE(flood.collect(0.2).empty()) << "the rest of the flood was read and dropped";
}

// The monotonic clock fixed by the test, for the share windows and the
// poller pace.
class FakeNetworkClock {
 public:
  FakeNetworkClock() {
    // From here the clock stands still until advance() moves it, so the real time spent in pauses
    // and in collect() does not count towards any window.
    clock_set_for_test(TEST_MONOTONIC, monotonic_ms() + 1000);  // past any window of an earlier test
  }
  // The value -1 gives the real clock back to the tests that follow.
  ~FakeNetworkClock() { clock_set_for_test(TEST_MONOTONIC, -1); }
  void advance(long long ms) { clock_set_for_test(TEST_MONOTONIC, monotonic_ms() + ms); }
};

TEST_F(UdpAgent, RawFramesFromSocketsAreAnsweredWhenTheirResultIsInOnePerSender) {
  FakeNetworkClock clock;
  pasive_udp_socket = udp_open(port);
  ASSERT_GT(pasive_udp_socket, 0);
  INI.SystemSettings.PasswordProtection = 1234;
  const u32 loopback = htonl(INADDR_LOOPBACK);
  std::vector<std::unique_ptr<PeerClient>> peers;
  for (int i = 0; i < 17; i++) {
    peers.push_back(std::make_unique<PeerClient>());
    ASSERT_TRUE(peers.back()->open());
  }
  const peer::RawRequest r{0, 0, 21, 3002, 0, 0, {0x02, 0x20}, 2};
  // With a socket given, the agent does not wait for the engine: it notes the sender and returns a
  // bare header, and udp_raw_step() sends the real answer later. All the senders share the
  // loopback address and differ by port.
  auto raw_from = [&](int peer_index) {
    return agent(peer::raw_request(1, 1234, r), nullptr, loopback, pasive_udp_socket, peers[peer_index]->port());
  };
  auto error_code = [](const Bytes &out) {
    // The value -1 means that the datagram is no error reply, so it cannot be mistaken for a code.
    peer::Error e;
    return peer::parse_error(out, &e) ? static_cast<int>(e.code) : -1;
  };

  // The first takes the free block at once and is answered later.
  EXPECT_EQ(raw_from(0).size(), 16u);
  EXPECT_EQ(SM->PortRequest.RequestStatus, RQS_QUEUED);
  EXPECT_EQ(error_code(raw_from(0)), 5) << "one raw frame per sender";
  // Fifteen more senders wait for the block; one beyond those is refused.
  for (int i = 1; i < 16; i++) EXPECT_EQ(raw_from(i).size(), 16u) << i;
  // Sixteen frames are outstanding now, one in the block and fifteen waiting, so the seventeenth
  // sender is turned away with the error that reports a busy port.
  EXPECT_EQ(error_code(raw_from(16)), 5) << "no room left";

  // The waiting ones give up after TIMEOUT + 5 s: error 5, with the digest.
  clock.advance(5000);
  // The step compares each waiting frame with the fixed clock and sends the refusals itself, from
  // the socket on which the requests came.
  udp_raw_step();
  for (int i = 1; i < 16; i++) {
    PeerDatagram d;
    ASSERT_TRUE(peers[i]->receive(&d, 2)) << i;
    EXPECT_EQ(error_code(d.data), 5) << i;
    EXPECT_EQ(peer::decode_header(d.data).password, 1234) << i;
  }
  PeerDatagram d;
  EXPECT_FALSE(peers[0]->receive(&d, 0.1)) << "its frame is still queued";

  // No report from the engine for more than 14 s: status 3, the block free.
  clock.advance(9001);
  // The frame has been in the block for 5000 + 9001 = 14001 ms, just over the limit of 14 s. The 5
  // s limit did not end it, because that one counts for frames still waiting for the block.
  udp_raw_step();
  ASSERT_TRUE(peers[0]->receive(&d, 2));
  peer::RawAnswer a;
  ASSERT_TRUE(peer::parse_raw_answer(d.data, &a)) << d.data.size();
  EXPECT_EQ(a.status, RQS_TIMEOUT);
  EXPECT_EQ(peer::decode_header(d.data).password, 1234);
  // If the block stayed locked after a time-out, no later raw frame could get through.
  EXPECT_EQ(SM->PortRequest.Lock, 0);

  // The next frame is answered with what the engine reports.
  EXPECT_EQ(raw_from(1).size(), 16u);
  ASSERT_EQ(SM->PortRequest.RequestStatus, RQS_QUEUED);
  memcpy(SM->PortRequest.Answer, "ABC", 3);
  SM->PortRequest.AnswerLength = 3;
  // The test acts as the engine here and stores the status last, so that the answer is complete
  // before it is announced.
  __atomic_store_n(&SM->PortRequest.RequestStatus, static_cast<u8>(RQS_ANSWERED), __ATOMIC_RELEASE);
  udp_raw_step();
  ASSERT_TRUE(peers[1]->receive(&d, 2));
  ASSERT_TRUE(peer::parse_raw_answer(d.data, &a)) << d.data.size();
  EXPECT_EQ(a.status, RQS_ANSWERED);
  ASSERT_EQ(a.length, 3);
  EXPECT_EQ(Bytes(a.answer.begin(), a.answer.begin() + 3), Bytes({'A', 'B', 'C'}));
  // The value -1 tells the caller that no raw frame limits how long it may sleep.
  EXPECT_EQ(udp_raw_due_in_ms(), -1) << "nothing outstanding";
}

TEST_F(UdpAgent, ShareIsSixPerSenderInEach250msWindowHoweverOftenTheStepRuns) {
  FakeNetworkClock clock;
  pasive_udp_socket = udp_open(port);
  PeerClient flood;
  ASSERT_TRUE(flood.open());
  k_monitor1 = 2;
  bDebug = 1;
  auto burst = [&](int count) {
    for (int i = 0; i < count; i++) ASSERT_TRUE(flood.send(peer::request(peer::kGetStatus, 1, 0), port));
  };
  testing::internal::CaptureStdout();
  // Three steps inside one window: 4 + 4 + 4 asked, 6 answered.
  for (int step = 0; step < 3; step++) {
    // The first step answers four, the second has two left of the share and drops two, and the
    // third drops all four. That makes the six answered and the six dropped checked below.
    burst(4);
    usleep(20000);
    udp_network_step(0);
    clock.advance(100);  // 0, 100, 200 ms into the window
  }
  size_t first = flood.collect(0.3).size();
  // The next window (250 ms after its start) gives a new share.
  clock.advance(50);
  // The clock stands 3 x 100 + 50 = 350 ms after the first step, past the end of the window, so
  // all four are within the new share.
  burst(4);
  usleep(20000);
  udp_network_step(0);
  size_t second = flood.collect(0.3).size();
  std::string trace = testing::internal::GetCapturedStdout();
  k_monitor1 = 0;
  bDebug = 0;
  EXPECT_EQ(first, 6u);
  EXPECT_EQ(second, 4u);
  size_t told = 0;
  for (size_t at = trace.find("beyond its share of 6 datagrams in 250 ms"); at != std::string::npos;
       at = trace.find("beyond its share of 6 datagrams in 250 ms", at + 1))
    told++;
  EXPECT_EQ(told, 1u) << "the sender is named once in its window\n" << trace;
  EXPECT_NE(trace.find("UDP  : 6 datagrams beyond their sender's share dropped"), std::string::npos)
      << "the window's summary counts the dropped datagrams\n" << trace;
}

// A console reads its unit (identification, status and device data, each
// sent as soon as the last is answered) twice in a row and then sends the
// command the operator chose: that command is carried out although its
// sender has had its share of the window.  One such command per sender
// and window; further ones are dropped like any datagram beyond the share.
TEST_F(UdpAgent, AnOperatorsCommandBeyondTheShareIsCarriedOutOncePerWindow) {
  FakeNetworkClock clock;
  pasive_udp_socket = udp_open(port);
  PeerClient console;
  ASSERT_TRUE(console.open());
  // Six reads use up the share exactly, so whatever follows in this step is beyond it. Three
  // commands and one more read follow, to show which of them still gets through.
  for (int i = 0; i < 6; i++) ASSERT_TRUE(console.send(peer::request(peer::kGetStatus, 1, 0), port));
  ASSERT_TRUE(console.send(peer::command_request(1, 0, 4, 0), port));
  ASSERT_TRUE(console.send(peer::command_request(1, 0, 6, 0), port));
  ASSERT_TRUE(console.send(peer::shutdown_request(1, 0, 60, 0xFFFF), port));
  ASSERT_TRUE(console.send(peer::request(peer::kGetStatus, 1, 0), port));
  usleep(20000);
  FakeEngine engine;  // answers the command frame on the serial unit
  udp_network_step(0);
  EXPECT_EQ(console.collect(0.3).size(), 6u) << "the reads keep their share";
  // The kind is the request type, 15 for a command and 14 for a switch-off. The first argument
  // tells command 4 from command 6, and a value of 14 here would mean that the later switch-off
  // had been carried out too.
  EXPECT_EQ(SM->PortState.LastCommandKind, 15);
  EXPECT_EQ(SM->PortState.LastCommandArg1, 4) << "the first command is carried out, the rest dropped";

  // The next window takes a command beyond the share again.
  clock.advance(250);
  for (int i = 0; i < 6; i++) ASSERT_TRUE(console.send(peer::request(peer::kGetStatus, 1, 0), port));
  ASSERT_TRUE(console.send(peer::shutdown_request(1, 0, 60, 0xFFFF), port));
  usleep(20000);
  udp_network_step(0);
  EXPECT_EQ(console.collect(0.3).size(), 6u);
  EXPECT_EQ(SM->PortState.LastCommandKind, 14);
  // The switch-off's delay of 60 s is its first argument. Having replaced the earlier 4, it shows
  // that the allowance came back with the new window.
  EXPECT_EQ(SM->PortState.LastCommandArg1, 60);
}

TEST_F(UdpAgent, BrowseAnswersOneDatagramPerConfiguredUnit) {
  pasive_udp_socket = udp_open(port);
  copy_field(local_version, "VIGENT - Version 5.3.0");
  PeerClient c;
  ASSERT_TRUE(c.open());
  ASSERT_TRUE(c.send(peer::request(peer::kGetBrowseData, 0xFFFF, 0), port));
  usleep(20000);
  udp_network_step(0);
  std::vector<PeerDatagram> got = c.collect(0.5);
  ASSERT_EQ(got.size(), 2u);
  // The numbers are the slots counted from 1. The second unit is announced as 6, its number at
  // this agent, although it is device 2 at its own.
  const u16 numbers[] = {1, 6};
  const char *names[] = {"Alpha", "Echo"};
  for (int i = 0; i < 2; i++) {
    peer::Header h = peer::decode_header(got[i].data);
    EXPECT_EQ(h.ident, peer::kGetBrowseData);
    EXPECT_EQ(h.size, 248u);
    EXPECT_EQ(h.rr, 1);
    peer::Browse b;
    ASSERT_TRUE(peer::parse_browse(got[i].data, &b));
    EXPECT_EQ(b.device_no, numbers[i]);
    EXPECT_EQ(b.name, names[i]);
    EXPECT_EQ(b.version, "VIGENT - Version 5.3.0");
    EXPECT_EQ(b.ipaddr, std::string(local_ipaddr));
    EXPECT_EQ(b.time_to_shutdown, 0x0102);
    EXPECT_EQ(b.reserved246, 0);
    EXPECT_EQ(b.reserved247, 0);
  }
  peer::Browse b;
  ASSERT_TRUE(peer::parse_browse(got[0].data, &b));
  EXPECT_EQ(b.serial, "SN-0001");
  EXPECT_EQ(b.model_code, "DORIX02-3000VA");
  EXPECT_EQ(b.family, 21);
  EXPECT_EQ(b.status_text, "OK");
  EXPECT_EQ(b.message, "On line");
}

/* ------------------------------------------------------ the request sender */

struct SendCase {
  const char *name;
  u16 type;
  Bytes data;
  u8 connection;
  int port_offset;       // destination = P - offset
  size_t length;
  size_t at;             // offset of `expect` in the datagram
  Bytes expect;
};
void PrintTo(const SendCase &c, std::ostream *os) { *os << c.name; }

class UdpSender : public Udp, public testing::WithParamInterface<SendCase> {};

TEST_P(UdpSender, RequestsHaveTheirSizeAndGoToThePortOfTheConnection) {
  const SendCase &c = GetParam();
  open_active();
  // A raw frame request takes its payload from this shared block and not from the data argument,
  // which is empty in those cases. The values set here must turn up in the datagram.
  SM->RemoteRequest.RequestCode = 3002;
  SM->RemoteRequest.RawLength = 5;
  PeerClient target;
  // The client listens on the expected port alone, so a request sent to another one shows as a
  // failed receive.
  ASSERT_TRUE(target.open(static_cast<u16>(port - c.port_offset)));
  ASSERT_EQ(udp_rq_send(active_udp_socket, c.type, "127.0.0.1", 2, c.data.data(), static_cast<u16>(c.data.size()),
                        c.connection, 0x0C0D),
            0);
  PeerDatagram d;
  ASSERT_TRUE(target.receive(&d, 2));
  EXPECT_EQ(d.from_port, active_port());
  ASSERT_EQ(d.data.size(), c.length);
  peer::Header h = peer::decode_header(d.data);
  EXPECT_EQ(h.ident, c.type);
  EXPECT_EQ(h.dev, 2);
  EXPECT_EQ(h.actual, 0);
  EXPECT_EQ(h.total, 1);
  // A request states its whole length with the header included, unlike a response.
  EXPECT_EQ(h.size, c.length);
  EXPECT_EQ(h.password, 0x0C0D);
  EXPECT_EQ(h.rr, 0);
  EXPECT_EQ(Bytes(d.data.begin() + c.at, d.data.begin() + c.at + c.expect.size()), c.expect);
  // The payload must be converted in a copy. Converting the shared block itself would spoil the
  // code for its other users on a big-endian host.
  EXPECT_EQ(SM->RemoteRequest.RequestCode, 3002) << "the store keeps its host order";
}

// The sender adds the six characters **0200 to a device data request itself, which gives 16 + 6 =
// 22 bytes. A raw frame has 279 bytes of payload, with the code 3002 at offset 3 as BA 0B and the
// length at offset 277.
INSTANTIATE_TEST_SUITE_P(
    Cases, UdpSender,
    testing::Values(SendCase{"DeviceData", 4, {}, 3, 0, 22, 0, {4, 0, 2, 0, 0, 0, 1, 0, 22, 0, 0, 0}},
                    SendCase{"DeviceDataVersion", 4, {}, 3, 0, 22, 16, {'*', '*', '0', '2', '0', '0'}},
                    SendCase{"RawFrameToVkt300", 5, {}, 4, 2, 295, 16 + 3, {0xBA, 0x0B}},
                    SendCase{"RawFrameLength", 5, {}, 4, 2, 295, 16 + 277, {5, 0}},
                    SendCase{"SwitchOffToSnmp1628", 14, {0x78, 0, 0x0A, 0}, 5, 4, 20, 16, {0x78, 0, 0x0A, 0}},
                    SendCase{"Command", 15, {0x0F, 0, 1, 1}, 3, 0, 20, 16, {0x0F, 0, 1, 1}},
                    SendCase{"StatusHasNoPayload", 3, {}, 3, 0, 16, 0, {3, 0}}),
    vt::PrintedName());

TEST_F(Udp, BadDestinationsAreNotSent) {
  // A missing socket has its own result, 9, apart from the 1 that stands for a bad destination.
  EXPECT_EQ(udp_rq_send(0, 4, "127.0.0.1", 1, nullptr, 0, 3, 0), 9);
  open_active();
  k_errorlog = 1;
  k_monitor = 1;
  bDebug = 1;
  testing::internal::CaptureStdout();
  // The broadcast address is written correctly but is refused as well, since a request is meant
  // for one agent.
  EXPECT_EQ(udp_rq_send(active_udp_socket, 4, "255.255.255.255", 7, nullptr, 0, 3, 0), 1);
  EXPECT_EQ(udp_rq_send(active_udp_socket, 4, "300.1.2.3", 7, nullptr, 0, 3, 0), 1);
  EXPECT_EQ(udp_rq_send(active_udp_socket, 4, "", 7, nullptr, 0, 3, 0), 1);
  EXPECT_EQ(udp_rq_send(active_udp_socket, 4, "127.0.0.1", 7, nullptr, 0, 6, 0), 1) << "no port for type 6";
  std::string out = testing::internal::GetCapturedStdout();
  bDebug = 0;
  k_monitor = 0;
  k_errorlog = 0;
  EXPECT_NE(out.find("ERROR  : Bad request IP address [255.255.255.255] for device [7] "), std::string::npos) << out;
  // A host field of 20 characters without a NUL is read within its width.
  DeviceRecord &r = unit(0, "Full", 3);
  // Twenty ones fill the field to its last byte. A plain string function would run on into the
  // next field, so the sender has to stop at the field's width.
  memset(r.Host, '1', sizeof r.Host);
  EXPECT_EQ(udp_rq_send(active_udp_socket, 4, r.Host, 1, nullptr, 0, 3, 0), 1);
}

/* ----------------------------------------------- responses and the poller */

class UdpPoller : public Udp {
 protected:
  PeerClient agent_side;  // the agent at P

  // The test client takes port P, where the daemon sends its requests for units of type 3. No
  // agent socket of the daemon may be open on P in these tests.
  void SetUp() override {
    Udp::SetUp();
    ASSERT_TRUE(agent_side.open(port));
    open_active();
  }
  // Answers go to the port from which the requests came, since the daemon reads responses on its
  // requesting socket.
  void answer(const PeerClient &from, const Bytes &datagram) { ASSERT_TRUE(from.send(datagram, active_port())); }
  Bytes good_data(u8 state = 0x08) const { return devdata_payload(0, state, "OK", "On line", 0x1234); }
};

TEST_F(UdpPoller, RequestsGoOutOneAtATimeToTheUnitsInTurn) {
  unit(1, "One", 3, "127.0.0.1", 2);
  unit(4, "Four", 3, "127.0.0.1", 9);
  unit(6, "Serial", 0);
  std::vector<u16> asked;
  for (int i = 0; i < 3; i++) {
    int r = TimerProcessing1();
    PeerDatagram d;
    if (r == 1 && agent_side.receive(&d, 1)) asked.push_back(peer::decode_header(d.data).dev);
  }
  // The numbers asked for are those of the units at their agent, 2 and 9, and not their slots 1
  // and 4. The serial unit in slot 6 is passed over.
  EXPECT_EQ(asked, std::vector<u16>({2, 9})) << "the third call finds no unit due";
  // Ten seconds is the asking period, so both units are due again, and each is asked exactly once.
  real_time = kNow + 10;
  for (int i = 0; i < 2; i++) poll(agent_side);
  EXPECT_TRUE(agent_side.collect(0.1).empty());
  EXPECT_EQ(SM_DEV[1]->LastRequestTime, kNow + 10);
  EXPECT_EQ(SM_DEV[4]->LastRequestTime, kNow + 10);

  active_udp_socket = 0;
  // The result 2 stands for having no socket, apart from 1 for a request sent and 0 for nothing
  // due.
  EXPECT_EQ(TimerProcessing1(), 2);
}

TEST_F(UdpPoller, NetworkStepsAskAtMostOneUnitPer250ms) {
  FakeNetworkClock clock;
  unit(1, "One", 3, "127.0.0.1", 2);
  unit(4, "Four", 3, "127.0.0.1", 9);
  // Steps as often as datagrams would wake them: one request per 250 ms.
  for (int i = 0; i < 5; i++) {
    udp_network_step(0);
    clock.advance(50);
  }
  // The five steps ran at 0, 50, 100, 150 and 200 ms, so just the first could ask. The clock now
  // stands at 250 ms and the next unit is due at once.
  EXPECT_EQ(agent_side.collect(0.2).size(), 1u);
  EXPECT_EQ(udp_poll_due_in_ms(), 0);
  udp_network_step(0);
  EXPECT_EQ(agent_side.collect(0.2).size(), 1u) << "the second unit 250 ms after the first";
  EXPECT_EQ(udp_poll_due_in_ms(), 250);
  bDebugNoComm = 1;
  // With the communication turned off there is nothing to wait for, which -1 reports.
  EXPECT_EQ(udp_poll_due_in_ms(), -1);
}

TEST_F(UdpPoller, DeviceDataAnswerIsApplied) {
  DeviceRecord &r = unit(0, "Net", 3, "127.0.0.1", 2);
  PeerDatagram rq = poll(agent_side);
  // The request carries the unit's number at the agent, 2, although it sits in slot 0 here.
  EXPECT_EQ(rq.data, peer::devdata_request(2, 0));
  // The clock moves by a second so that the time of the answer can be told from the time of the
  // request.
  real_time = kNow + 1;
  answer(agent_side, response(4, 2, 0, good_data()));
  ASSERT_EQ(receive_one(active_udp_socket), 0);
  EXPECT_EQ(r.CommStatus, 0);
  EXPECT_EQ(r.DataValid, 1);
  EXPECT_EQ(r.ErrorCount, 0);
  EXPECT_EQ(r.State, 0x08);
  EXPECT_EQ(r.DeviceData.BatteryRuntime, 0x1234);
  EXPECT_EQ(field_str(r.StatusText), "OK");
  EXPECT_EQ(field_str(r.Message), "On line");
  EXPECT_EQ(r.LastAnswerTime, kNow + 1);
  std::string when = field_str(r.AnswerTimeText);
  EXPECT_FALSE(when.empty());
  EXPECT_EQ(when.find('\n'), std::string::npos);

  // The answer was taken: the same datagram again is not applied.
  r.DataValid = 0;
  answer(agent_side, response(4, 2, 0, good_data()));
  ASSERT_EQ(receive_one(active_udp_socket), 0);
  // The flag was cleared by hand before the repeat, so its staying 0 shows that the second copy
  // was not applied. The other fields could not tell, as both copies hold the same data.
  EXPECT_EQ(r.DataValid, 0);
}

struct ForgeryCase {
  const char *name;
  bool polled;        // a request is outstanding
  bool other_port;    // sent from another port of the same host
  u16 dev;
  u16 ident;
  size_t payload;     // bytes of payload
};
void PrintTo(const ForgeryCase &c, std::ostream *os) { *os << c.name; }

class UdpForgery : public UdpPoller, public testing::WithParamInterface<ForgeryCase> {};

// Each case breaks one condition of a valid answer: the sender's port, an outstanding request, the
// exact payload size, the device number or the type asked for. The unit must look as if nothing
// had arrived, without even an error being noted.
TEST_P(UdpForgery, ResponseThatAnswersNoRequestOfTheUnitIsDropped) {
  const ForgeryCase &c = GetParam();
  DeviceRecord &r = unit(0, "Net", 3, "127.0.0.1", 2);
  if (c.polled) poll(agent_side);
  PeerClient stranger;
  ASSERT_TRUE(stranger.open());
  // For the other types the payload begins as an error record, which says that type 3 failed with
  // code 2. The outstanding request is of type 4, so it concerns nothing that was asked. The
  // resize then brings the payload to the length of the case.
  Bytes payload = c.ident == 4 ? devdata_payload(0, 0x08, "OK", "Mains failure", 5) : Bytes({3, 2, 0});
  payload.resize(c.payload, 0);
  answer(c.other_port ? stranger : agent_side, response(c.ident, c.dev, 0, payload));
  ASSERT_EQ(receive_one(active_udp_socket), 0);
  EXPECT_EQ(r.DataValid, 0);
  EXPECT_EQ(r.CommStatus, 0);
  EXPECT_EQ(r.State, 0);
  EXPECT_EQ(r.DeviceData.StateCopy, 0);
  EXPECT_EQ(r.UpsStatus, 0);
}

// The sizes 675 and 677 lie on either side of the right 676, so neither a shorter nor a longer
// block may pass.
INSTANTIATE_TEST_SUITE_P(Cases, UdpForgery,
                         testing::Values(ForgeryCase{"FromAnotherPort", true, true, 2, 4, 676},
                                         ForgeryCase{"WithoutARequest", false, false, 2, 4, 676},
                                         ForgeryCase{"ShortPayload", true, false, 2, 4, 675},
                                         ForgeryCase{"LongPayload", true, false, 2, 4, 677},
                                         ForgeryCase{"AnotherDeviceNumber", true, false, 3, 4, 676},
                                         ForgeryCase{"ErrorForATypeNotAsked", true, false, 2, 250, 3},
                                         ForgeryCase{"StatusNotAsked", true, false, 2, 3, 79}),
                         vt::PrintedName());

// A unit with a configured digest takes only answers that carry it; 0 is
// taken only for a unit without one.
TEST_F(UdpPoller, ResponseMustCarryTheUnitsDigest) {
  struct {
    u16 peer_password, response_password;
    bool applied;
  } cases[] = {{77, 55, false}, {77, 0, false}, {77, 77, true}, {0, 55, false}, {0, 0, true}};
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.peer_password << "/" << c.response_password);
    DeviceRecord &r = unit(0, "Net", 3, "127.0.0.1", 2);
    r.PeerPassword = c.peer_password;
    r.DataValid = 0;
    r.CommStatus = 0;
    r.ErrorCount = 0;
    // Setting the last request back to 0 makes the unit due at once, though real_time stands still
    // during the loop.
    r.LastRequestTime = 0;
    PeerDatagram rq = poll(agent_side);
    EXPECT_EQ(peer::decode_header(rq.data).password, c.peer_password);
    answer(agent_side, response(4, 2, c.response_password, good_data()));
    ASSERT_EQ(receive_one(active_udp_socket), 0);
    EXPECT_EQ(r.DataValid, c.applied ? 1 : 0);
    // A refused digest is noted as status 251 with the error count at 0xFF, the same marks that a
    // wrong-password reply from the agent leaves.
    EXPECT_EQ(r.CommStatus, c.applied ? 0 : 251);
    EXPECT_EQ(r.ErrorCount, c.applied ? 0 : 0xFF);
  }
}

// A forged answer without the digest, sent ahead of the agent's own, does
// not use up the request: the agent's answer still lands, once.
TEST_F(UdpPoller, ForgedAnswerDoesNotPushTheAgentsAnswerOut) {
  DeviceRecord &r = unit(0, "Net", 3, "127.0.0.1", 2);
  r.PeerPassword = 77;
  poll(agent_side);
  answer(agent_side, response(4, 2, 0, devdata_payload(0, 0x20, "OK", "On battery", 5)));
  ASSERT_EQ(receive_one(active_udp_socket), 0);
  EXPECT_EQ(r.DataValid, 0);
  answer(agent_side, response(4, 2, 77, good_data()));
  ASSERT_EQ(receive_one(active_udp_socket), 0);
  // The forged answer had set the marks of a wrong password. The request stayed outstanding all
  // the same, so the agent's own answer is applied and clears them.
  EXPECT_EQ(r.DataValid, 1);
  EXPECT_EQ(r.CommStatus, 0);
  EXPECT_EQ(r.State, 0x08);
  u8 state = r.State;
  // A replay of that answer with the digest finds no request outstanding.
  answer(agent_side, response(4, 2, 77, devdata_payload(0, 0x20, "OK", "On battery", 5)));
  ASSERT_EQ(receive_one(active_udp_socket), 0);
  EXPECT_EQ(r.State, state);
}

TEST_F(UdpPoller, WrongPasswordReplyParksTheUnitUntilAGoodAnswer) {
  DeviceRecord &r = unit(0, "Net", 3, "127.0.0.1", 2);
  snprintf(LangText[116], LANG_TEXT_WIDTH + 1, "%s", "Bad password for the remote agent, see the config");
  poll(agent_side);
  // The error record names type 4, the device data request, and then code 4 as a little-endian
  // word.
  answer(agent_side, response(250, 2, 0, {4, 4, 0}));
  ASSERT_EQ(receive_one(active_udp_socket), 0);
  EXPECT_EQ(r.CommStatus, 251);
  EXPECT_EQ(r.ErrorCount, 0xFF);
  // The next missed window shows the language text (at most 29 characters).
  EXPECT_EQ(TimerProcessing1(), 0);
  // The text is longer than the unit's field. It must be cut to 29 characters, not spill into the
  // next field.
  EXPECT_EQ(field_str(r.Message), std::string("Bad password for the remote agent, see the config").substr(0, 29));
  EXPECT_EQ(field_str(r.StatusText), field_str(r.Message));
  EXPECT_EQ(r.CommStatus, 251);
  // A parked unit is still asked in each period; otherwise a corrected password would not bring it
  // back.
  real_time = kNow + 10;
  poll(agent_side);
  answer(agent_side, response(4, 2, 0, good_data()));
  ASSERT_EQ(receive_one(active_udp_socket), 0);
  EXPECT_EQ(r.CommStatus, 0);
  EXPECT_EQ(r.ErrorCount, 0);
  EXPECT_EQ(field_str(r.StatusText), "OK");
}

TEST_F(UdpPoller, OtherErrorRepliesAndAnAgentThatLostItsUnit) {
  DeviceRecord &r = unit(0, "Net", 3, "127.0.0.1", 2);
  poll(agent_side);
  answer(agent_side, response(250, 2, 0, {4, 2, 0}));
  ASSERT_EQ(receive_one(active_udp_socket), 0);
  // Code 2 says that the agent has no such unit. A reply of this kind loses the unit at once,
  // without the count of missed windows that a silent agent gets.
  EXPECT_EQ(r.CommStatus, 255);
  EXPECT_EQ(field_str(r.StatusText), "TCPIP Error");
  EXPECT_EQ(field_str(r.Message), "Communication lost");
  EXPECT_NE(r.UpsStatus & UPS_STATUS_LINK_LOST, 0);

  // Already counted lost: an error reply keeps 254 and its texts.
  real_time = kNow + 10;
  r.CommStatus = 254;
  copy_field(r.StatusText, "! Timeout !");
  poll(agent_side);
  answer(agent_side, response(250, 2, 0, {4, 1, 0}));
  ASSERT_EQ(receive_one(active_udp_socket), 0);
  // The value 254 tells of a time-out. Replacing it by 255 would report one loss as two different
  // ones.
  EXPECT_EQ(r.CommStatus, 254);
  EXPECT_EQ(field_str(r.StatusText), "! Timeout !");

  // The agent reports its own unit lost: its status and texts are taken over.
  real_time = kNow + 20;
  // The marks left by the earlier parts are cleared, so what is checked below can have come from
  // this answer only.
  r.CommStatus = 0;
  r.UpsStatus = 0;
  poll(agent_side);
  answer(agent_side, response(4, 2, 0, devdata_payload(254, 0, "! TIMEOUT !", "Communication lost", 0)));
  ASSERT_EQ(receive_one(active_udp_socket), 0);
  EXPECT_EQ(r.CommStatus, 254);
  EXPECT_EQ(field_str(r.StatusText), "! TIMEOUT !");
  // The agent itself did answer, so the time is noted even though the unit behind it is lost.
  EXPECT_EQ(r.LastAnswerTime, kNow + 20);
  EXPECT_NE(r.UpsStatus & UPS_STATUS_LINK_LOST, 0);
}

TEST_F(UdpPoller, SilentUnitCountsFourWindowsAndIsLostAtTheFifth) {
  DeviceRecord &r = unit(0, "Net", 3, "127.0.0.1", 2);
  std::vector<std::pair<u32, int>> changes;  // (seconds after the start, ErrorCount or 254)
  int last = 0;
  for (u32 t = 0; t <= 75; t++) {
    real_time = kNow + t;
    // Several calls in each second show that windows are counted by time: if each call counted,
    // the unit would be lost within two seconds.
    for (int step = 0; step < 4; step++) {
      TimerProcessing1();
      // A lost unit is recorded as 254 in place of its count, which puts the whole course into one
      // list of changes.
      int now = r.CommStatus == 254 ? 254 : r.ErrorCount;
      if (now != last) changes.push_back({t, now});
      last = now;
    }
  }
  // In a new store the first window closes right after the first request.
  std::vector<std::pair<u32, int>> expect = {{0, 1}, {15, 2}, {30, 3}, {45, 4}, {60, 254}};
  // The windows close 15 s apart, at 0, 15, 30, 45 and 60 s. The loop runs on to 75 s, so a
  // further change after the loss would show as an extra entry.
  EXPECT_EQ(changes, expect);
  EXPECT_EQ(field_str(r.StatusText), "! Timeout !");
  EXPECT_EQ(field_str(r.Message), "TCPIP timeout !");
  EXPECT_EQ(r.DeviceData.CommStatusCopy, 254);
  EXPECT_EQ(field_str(r.DeviceData.MessageCopy), "TCPIP timeout !");
  EXPECT_NE(r.UpsStatus & UPS_STATUS_LINK_LOST, 0);
}

TEST_F(UdpPoller, TwoSlotsOfTheSameUnitBothTakeTheAnswer) {
  DeviceRecord &a = unit(0, "A", 3, "127.0.0.1", 2);
  DeviceRecord &b = unit(1, "B", 3, "127.0.0.1", 2);
  // Both slots have to be asked first, since a slot without an outstanding request takes no
  // answer. One datagram then settles both requests.
  poll(agent_side);
  poll(agent_side);
  answer(agent_side, response(4, 2, 0, good_data(0x04)));
  ASSERT_EQ(receive_one(active_udp_socket), 0);
  EXPECT_EQ(a.State, 0x04);
  EXPECT_EQ(b.State, 0x04);
}

TEST_F(UdpPoller, RawAnswerIsTakenOnlyForTheForwardedRequest) {
  unit(0, "Net", 3, "127.0.0.1", 2);
  SM_Index = 0;
  // The host and the device number name the agent that the forwarded frame was meant for, and the
  // answer must come from there.
  copy_field(SM->RemoteHost, "127.0.0.1");
  SM->RemoteDevice = 2;
  Bytes payload(peer::kRawAnswerSize, 0);
  payload[0] = 0x06;
  peer::put16(payload, 270, 300);  // beyond the answer field
  payload[272] = 0;
  // Nothing forwarded: dropped.
  SM->RemoteRequest.Status = RQS_QUEUED;
  answer(agent_side, response(5, 2, 0, payload));
  ASSERT_EQ(receive_one(active_udp_socket), 0);
  // A queued frame has not left yet, so a response to it cannot be genuine and must not end the
  // wait.
  EXPECT_EQ(SM->RemoteRequest.Status, RQS_QUEUED);
  // Sent and awaited: taken, its length kept within the field.
  SM->RemoteRequest.Status = RQS_SENT;
  answer(agent_side, response(5, 2, 0, payload));
  ASSERT_EQ(receive_one(active_udp_socket), 0);
  EXPECT_EQ(SM->RemoteRequest.Status, 0);
  EXPECT_EQ(SM->RemoteRequest.Answer[0], 0x06);
  // The agent claimed 300 bytes for a field of 270. The length is cut to the field, so that
  // whoever reads the answer later stays inside it.
  EXPECT_EQ(SM->RemoteRequest.AnswerLength, 270);
}

// The trace names the type of every answer that carries nothing of its own
// to take, and of the identification.
TEST_F(Udp, TracedAnswersNameTheirType) {
  DeviceRecord &r = unit(0, "Net", 3, "127.0.0.1", 2);
  for (const vt::AnswerTrace &c : vt::kAnswerTraces) {
    Bytes d(UDP_HEADER_SIZE + c.payload, 0);
    // The header is filled in host order because analyze_data() runs after the receive path has
    // converted it.
    UdpHeader h{};
    h.Ident = c.type;
    h.Dev = 2;
    h.RR = 1;
    memcpy(d.data(), &h, sizeof h);
    std::string trace = vt::peer_trace([&] { analyze_data(d.data(), 2, &r, static_cast<s32>(d.size())); });
    EXPECT_NE(trace.find(c.line), std::string::npos) << c.type << ": " << trace;
  }
}

TEST_F(UdpPoller, IdentificationModeCopiesTheRemoteIdentity) {
  DeviceRecord &r = unit(0, "Net", 3, "127.0.0.1", 2);
  copy_field(r.RemoteIdent.Name, "Remote");
  r.RemoteIdent.DeviceNo = 4;
  SM_Index = 3;
  // With an ordinary index the result is 1 and the unit keeps its name. The value 0xFFFE is the
  // one that makes the copy happen, with result 0.
  EXPECT_EQ(CopyRemote(&r), 1);
  EXPECT_EQ(field_str(r.Name), "Net");
  SM_Index = 0xFFFE;
  EXPECT_EQ(CopyRemote(&r), 0);
  EXPECT_EQ(field_str(r.Name), "Remote");
  EXPECT_EQ(r.DeviceNo, 4);
  // The index is shared with the request handling, so it goes back to 0 before the next test.
  SM_Index = 0;
}

TEST_F(Udp, BusyRequestingPortDoesNotKeepTheAgentClosed) {
  PeerClient squatter;
  u16 active = static_cast<u16>(port + 2);
  // The fixture's search covers P and the ports below it, but not P + 2, so another program may
  // hold that one and the test then cannot set up its conflict.
  if (!vt::udp_port_free(active)) GTEST_SKIP() << "port + 2 taken";
  ASSERT_TRUE(squatter.open(active));
  SM->ActivePort = active;
  unit(0, "Net", 3, "127.0.0.1", 1);
  // The failure on the requesting port is reported as 1, but it must not end the opening early:
  // the agent's socket below is open all the same.
  EXPECT_EQ(udp_open_ports(), 1);
  EXPECT_EQ(active_udp_socket, 0);
  EXPECT_GT(pasive_udp_socket, 0);
  // The argument comes back as the result, so a caller can close the ports and pass on its own
  // code in one statement.
  EXPECT_EQ(udp_close_ports(7), 7);
}

}  // namespace
