// The peer protocol end to end: real daemons on 127.0.0.1 over real UDP.
// The agent's answers to every packet type, checked byte for byte against
// the device records of its store (read at their documented offsets); the
// error replies and the datagrams it leaves unanswered; password
// protection and IgnoreRemoteUPSCommands; bad and flooding input; and a
// second daemon polling the first over connection types 3, 4 and 5, losing
// and recovering the link, following an agent that has not read its unit
// yet, and ignoring forged answers.  The other side is
// the test client of tests/support, written from the wire tables.
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/peer_client.h"
#include "support/progdir.h"
#include "support/tempdir.h"
#include "support/test_names.h"
#include "support/upssim_client.h"

namespace peer = vt::peer;
using peer::Bytes;
using vt::PeerClient;
using vt::PeerDatagram;
using vt::ProgramDir;
using vt::ShmView;
using vt::UpsSim;
using vt::contains;
namespace shm = vt::shm;

namespace {

using namespace vt::rec;  // offsets in a device record (support/store_offsets.h)

constexpr uint16_t kOnBattery = 0x0004;  // status word bit 2

// A DORIX "TG" (UPS test) frame for address 0 with its byte-sum check value.
const Bytes kTestFrame = {0x02, 0x20, 0x21, 'T', 'G', '0', '0', '0', '1', '3', '<', 0x03};
const char *const kCommandKinds[] = {"CS", "CR", "TG", "TB", "TP", "CD", "CA", "CB"};

// The word fields of a device data block that travel little-endian; every
// other byte travels as it stands.
bool is_word_byte(size_t off) {
  struct Run {
    size_t from, to;  // first and last byte
  } runs[] = {{32, 35} /* the one 32-bit field */, {216, 217}, {246, 301}, {328, 357}, {386, 399}, {546, 555},
              {558, 561}, {572, 577}, {620, 623}, {648, 657}, {670, 673}};
  for (const Run &r : runs)
    if (off >= r.from && off <= r.to) return true;
  return false;
}

std::string unit_section(int slot, const std::string &body) {
  char head[16];
  snprintf(head, sizeof head, "[UPS_%02d]\n", slot);
  return head + body;
}

class Peer : public ::testing::Test {
 protected:
  ProgramDir pd;
  UpsSim sim;
  PeerClient client;

  void SetUp() override {
    pd.copy_language();
    ASSERT_TRUE(client.open());
  }
  void TearDown() override { stop(pd); }

  static void stop(ProgramDir &d) {
    if (d.pid() > 0 && d.send_signal(SIGTERM)) d.wait_exit(20);
  }

  // The units of an agent: slot 0 a DORIX unit and slot 2 a VANTO unit on
  // the simulator's line, slot 5 an SNMP entry (never polled).
  std::string agent_units() const {
    return unit_section(0, "Name=Alpha\nType=DORIX02-3000VA\nSerial=SN-A-0001\nConnection=0\nPort=" + sim.pty() +
                               "\nAddress=0\n") +
           unit_section(2, "Name=Gamma\nType=VANTO02-1000VA\nConnection=0\nPort=" + sim.pty() + "\nAddress=1\n") +
           unit_section(5, "Name=Zeta\nType=VANTO02-1000VA\nConnection=2\nIPAddress=127.0.0.1\nDevice=4\n");
  }

  // Starts the simulator and an agent daemon with `system` lines in [System].
  void start_agent(const std::string &system, const char *program = VIGENTD_PATH) {
    ASSERT_TRUE(sim.start({"--unit", "0:dorix", "--unit", "1:vanto"}));
    pd.write_ini("[System]\n" + system + "[Network]\nServer=1\nCheckRate=1\n[Serial_00]\nCheckRate=1\n" +
                 agent_units());
    pd.start(pd.install(program));
    ASSERT_TRUE(vt::wait_until([&] { return record_text(pd.port(), 0, kStatusText) == "OK"; }, 30))
        << pd.output().substr(0, 3000);
  }

  // One request to the agent; its answer, or empty after 2 s.
  Bytes ask(const Bytes &request, uint16_t to_port = 0) {
    PeerDatagram d;
    if (!client.ask(request, to_port != 0 ? to_port : static_cast<uint16_t>(pd.port()), &d, 2)) return Bytes();
    return d.data;
  }

  static size_t record(int slot, size_t off) { return shm::kDevice0 + slot * shm::kDeviceSize + off; }
  static std::string record_text(int key, int slot, size_t off, size_t width = 30) {
    ShmView v(key);
    return v.attach() ? v.str(record(slot, off), width) : "";
  }
  static int record_u8(int key, int slot, size_t off) {
    ShmView v(key);
    return v.attach() ? v.u8(record(slot, off)) : -1;
  }
  static int record_u16(int key, int slot, size_t off) {
    ShmView v(key);
    return v.attach() ? v.u16(record(slot, off)) : -1;
  }
  // The 676-byte data block of a record as it would travel.
  static Bytes wire_block(int key, int slot) {
    ShmView v(key);
    Bytes b(peer::kDevDataSize, 0);
    if (!v.attach()) return Bytes();
    for (size_t off = 0; off < b.size(); off++) b[off] = v.u8(record(slot, off));
    // Word fields: the store holds them in host order; the wire little-endian.
    peer::put32(b, 32, v.u32(record(slot, 32)));
    for (size_t off = 36; off < b.size(); off += 2) {
      if (!is_word_byte(off)) continue;
      peer::put16(b, off, v.u16(record(slot, off)));
    }
    return b;
  }
};

TEST_F(Peer, ReadRequestsAreAnsweredFromTheDeviceRecords) {
  start_agent("");
  const int key = pd.port();

  Bytes ident = ask(peer::request(peer::kGetIdentif, 1, 0));
  ASSERT_EQ(ident.size(), 16 + peer::kIdentSize);
  EXPECT_EQ(Bytes(ident.begin(), ident.begin() + 16),
            Bytes({0x01, 0, 0x01, 0, 0, 0, 0x01, 0, 127, 0, 0, 0, 0, 0, 0x01, 0}));
  peer::Ident id;
  ASSERT_TRUE(peer::parse_ident(ident, &id));
  EXPECT_EQ(id.name, "Alpha");
  EXPECT_EQ(id.name, record_text(key, 0, kName, 20));
  EXPECT_EQ(id.host, record_text(key, 0, kHost, 20));
  EXPECT_EQ(id.device_no, record_u16(key, 0, kDeviceNo));
  EXPECT_EQ(id.address, 0);
  EXPECT_EQ(id.conn_text, record_text(key, 0, kConnText));
  EXPECT_EQ(id.family, 21);
  EXPECT_EQ(id.connection, 0);
  EXPECT_EQ(id.ident_word, record_u16(key, 0, kIdentWord));
  Bytes block = wire_block(key, 0);
  EXPECT_EQ(id.data_reserved, Bytes(block.begin() + 202, block.begin() + 216));
  EXPECT_EQ(id.time_to_shutdown, 0xFFFF);
  EXPECT_EQ(id.reserved, Bytes(14, 0));
  EXPECT_EQ(id.model_code, "DORIX02-3000VA");

  Bytes ident3 = ask(peer::request(peer::kGetIdentif, 3, 0));
  ASSERT_TRUE(peer::parse_ident(ident3, &id));
  EXPECT_EQ(id.name, "Gamma");
  EXPECT_EQ(id.address, 1);
  EXPECT_EQ(id.family, 14);
  EXPECT_EQ(peer::decode_header(ident3).dev, 3);

  // Status and device data change with every poll of the unit: asked until
  // an answer and the store agree.
  bool status_matches = vt::wait_until(
      [&] {
        peer::Status st;
        Bytes s = ask(peer::request(peer::kGetStatus, 1, 0));
        if (!peer::parse_status(s, &st)) return false;
        return peer::decode_header(s).size == peer::kStatusSize && st.data_valid == record_u8(key, 0, kDataValid) &&
               st.state == record_u8(key, 0, kState) && st.message == record_text(key, 0, kMessage) &&
               st.comm_status == record_u8(key, 0, kCommStatus) &&
               st.status_text == record_text(key, 0, kStatusText) && st.time_to_shutdown == 0xFFFF &&
               st.reserved == Bytes(14, 0) && st.data_valid == 1;
      },
      15);
  EXPECT_TRUE(status_matches);

  Bytes data;
  bool data_matches = vt::wait_until(
      [&] {
        data = ask(peer::devdata_request(1, 0));
        return data.size() == 16 + peer::kDevDataSize &&
               Bytes(data.begin() + 16, data.end()) == wire_block(key, 0);
      },
      15);
  EXPECT_TRUE(data_matches);
  peer::Header h = peer::decode_header(data);
  EXPECT_EQ(h.ident, peer::kGetDevData);
  EXPECT_EQ(h.dev, 1);
  EXPECT_EQ(h.size, peer::kDevDataSize);
  EXPECT_EQ(h.password, 0);
  EXPECT_EQ(h.rr, 1);
  EXPECT_EQ(peer::text_at(data, 16 + 2, 30), "OK");

  // The SNMP entry, never polled here, is answered from its record too, its
  // device data included.
  EXPECT_EQ(ask(peer::request(peer::kGetStatus, 6, 0)).size(), 16 + peer::kStatusSize);
  Bytes snmp = ask(peer::devdata_request(6, 0));
  ASSERT_EQ(snmp.size(), 16 + peer::kDevDataSize);
  EXPECT_EQ(peer::decode_header(snmp).dev, 6);
  EXPECT_EQ(Bytes(snmp.begin() + 16, snmp.end()), wire_block(key, 5));
}

TEST_F(Peer, BrowseAnswersOneDatagramPerConfiguredUnit) {
  start_agent("");
  ASSERT_TRUE(client.send(peer::request(peer::kGetBrowseData, 0xFFFF, 0), pd.port()));
  std::vector<PeerDatagram> got = client.collect(2);
  ASSERT_EQ(got.size(), 3u);
  const uint16_t numbers[] = {1, 3, 6};
  const char *names[] = {"Alpha", "Gamma", "Zeta"};
  const uint8_t connections[] = {0, 0, 2};
  for (size_t i = 0; i < got.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].from_port, pd.port());
    peer::Header h = peer::decode_header(got[i].data);
    EXPECT_EQ(h.ident, peer::kGetBrowseData);
    EXPECT_EQ(h.size, peer::kBrowseSize);
    EXPECT_EQ(h.rr, 1);
    peer::Browse b;
    ASSERT_TRUE(peer::parse_browse(got[i].data, &b));
    EXPECT_EQ(b.device_no, numbers[i]);
    EXPECT_EQ(b.name, names[i]);
    EXPECT_EQ(b.connection, connections[i]);
    EXPECT_EQ(b.version.compare(0, 17, "VIGENT - Version "), 0) << b.version;
    EXPECT_FALSE(b.platform.empty());
    EXPECT_EQ(b.time_to_shutdown, 0xFFFF);
    EXPECT_EQ(b.reserved246, 0);
    EXPECT_EQ(b.reserved247, 0);
  }
  peer::Browse b;
  ASSERT_TRUE(peer::parse_browse(got[0].data, &b));
  EXPECT_EQ(b.serial, "SN-A-0001");
  EXPECT_EQ(b.model_code, "DORIX02-3000VA");
  EXPECT_EQ(b.family, 21);
}

struct BadInput {
  const char *name;
  Bytes request;
  int error;          // code of the error reply; 0 = a normal answer; -1 = no answer
  size_t length;      // of a normal answer
};

Bytes cut(Bytes b, size_t n) {
  b.resize(n);
  return b;
}
Bytes grown(Bytes b, size_t n) {
  b.resize(n, 0x5A);
  return b;
}
Bytes marked(Bytes b) {
  b[14] = 1;
  return b;
}

const BadInput kBadInputs[] = {
    {"DeviceZero", peer::request(peer::kGetStatus, 0, 0), 1, 0},
    {"DeviceSeventeen", peer::devdata_request(17, 0), 1, 0},
    {"FreeSlot", peer::request(peer::kGetIdentif, 2, 0), 2, 0},
    {"UnknownType", peer::request(7, 1, 0), 99, 0},
    {"TypeWithAHighByte", peer::request(0x0104, 1, 0), 99, 0},
    {"StatusOfAllDevices", peer::request(peer::kGetStatus, 0xFFFF, 0), -1, 0},
    {"MarkedAsResponse", marked(peer::request(peer::kGetStatus, 1, 0)), -1, 0},
    {"EmptyDatagram", Bytes(), -1, 0},
    {"TruncatedHeader", cut(peer::request(peer::kGetStatus, 1, 0), 4), 0, 16 + peer::kStatusSize},
    {"Oversized", grown(peer::request(peer::kGetStatus, 1, 0), 4000), 0, 16 + peer::kStatusSize},
    {"RawFrameForAllDevices", peer::raw_request(0xFFFF, 0, {}), 1, 0},
    {"TruncatedRawFrame", cut(peer::raw_request(1, 0, {}), 200), -1, 0},
    {"TruncatedSwitchOff", cut(peer::shutdown_request(1, 0, 60, 0xFFFF), 18), -1, 0},
};

class PeerBadInput : public Peer, public testing::WithParamInterface<const char *> {};

TEST_P(PeerBadInput, AnswersOrRefusesAsDocumentedAndKeepsServing) {
  start_agent("", GetParam());
  for (const BadInput &c : kBadInputs) {
    SCOPED_TRACE(c.name);
    client.drain();
    Bytes out = ask(c.request);
    if (c.error < 0) {
      EXPECT_TRUE(out.empty()) << out.size();
      continue;
    }
    ASSERT_FALSE(out.empty());
    peer::Header h = peer::decode_header(out);
    EXPECT_EQ(h.rr, 1);
    if (c.error == 0) {
      EXPECT_EQ(out.size(), c.length);
      continue;
    }
    peer::Error e;
    ASSERT_TRUE(peer::parse_error(out, &e));
    EXPECT_EQ(h.ident, peer::kUdpError);
    EXPECT_EQ(h.size, peer::kErrorSize);
    EXPECT_EQ(e.code, c.error);
    EXPECT_EQ(e.ident, c.request.size() > 0 ? c.request[0] : 0);
  }
  EXPECT_EQ(ask(peer::request(peer::kGetStatus, 1, 0)).size(), 16 + peer::kStatusSize);
  EXPECT_EQ(record_text(pd.port(), 0, kName, 20), "Alpha") << "no reply rewrote the device table";
}

INSTANTIATE_TEST_SUITE_P(Builds, PeerBadInput, testing::Values(VIGENTD_PATH, VIGENTD_MONO_PATH), vt::ProgramName());

TEST_F(Peer, PasswordProtectionRefusesOtherDigestsAndSignsAnswers) {
  start_agent("PasswordProtection=294\n");  // the digest of "abc"
  for (const Bytes &rq : {peer::request(peer::kGetStatus, 1, 0), peer::devdata_request(1, 293),
                          peer::shutdown_request(1, 0, 60, 0xFFFF), peer::request(peer::kGetStatus, 0, 7)}) {
    Bytes out = ask(rq);
    peer::Error e;
    ASSERT_TRUE(peer::parse_error(out, &e));
    EXPECT_EQ(e.code, 4);
    EXPECT_EQ(e.ident, rq[0]);
    EXPECT_EQ(peer::decode_header(out).password, 0);
  }
  Bytes out = ask(peer::request(peer::kGetStatus, 1, 294));
  ASSERT_EQ(out.size(), 16 + peer::kStatusSize);
  EXPECT_EQ(peer::decode_header(out).password, 294);
  // Error replies other than 4 carry the digest as well.
  out = ask(peer::request(peer::kGetStatus, 17, 294));
  peer::Error e;
  ASSERT_TRUE(peer::parse_error(out, &e));
  EXPECT_EQ(e.code, 1);
  EXPECT_EQ(peer::decode_header(out).password, 294);
  ShmView v(pd.port());
  ASSERT_TRUE(v.attach());
  EXPECT_EQ(v.u8(shm::kLastCommandKind), 0) << "the refused switch-off was not placed";
}

// Any local user can send from every address of 127.0.0.0/8: one guess from
// each of many addresses stays below the limit of an address, but beyond 30
// wrong digests in all no wrong digest is answered for a minute, logged
// once.  The console that presented the right digest before is served
// meanwhile, an address first seen now gets no answer even to the right
// digest, and the empty digest is refused as always.
TEST_F(Peer, GuessesFromManyLoopbackAddressesCloseTheDoorForAll) {
  start_agent("PasswordProtection=294\n");  // the digest of "abc"
  const uint16_t port = static_cast<uint16_t>(pd.port());
  ASSERT_EQ(ask(peer::request(peer::kGetStatus, 1, 294)).size(), 16 + peer::kStatusSize);

  auto address = [](int i) { return "127.9." + std::to_string(i / 200) + "." + std::to_string(1 + i % 200); };
  for (int i = 0; i < 30; i++) {
    PeerClient guesser;
    ASSERT_TRUE(guesser.open(0, address(i).c_str())) << address(i);
    PeerDatagram d;
    ASSERT_TRUE(guesser.ask(peer::request(peer::kGetStatus, 1, static_cast<uint16_t>(1000 + i)), port, &d, 2))
        << address(i);
    peer::Error e;
    ASSERT_TRUE(peer::parse_error(d.data, &e));
    EXPECT_EQ(e.code, 4);
  }
  // Guesses beyond the limit, the right digest from a stranger, and the empty
  // digest; then the console.  The agent answers in order, so once the
  // console has its answer every earlier answer would have arrived.
  std::vector<std::unique_ptr<PeerClient>> silent;
  for (int i = 30; i < 40; i++) {
    silent.push_back(std::make_unique<PeerClient>());
    ASSERT_TRUE(silent.back()->open(0, address(i).c_str()));
    ASSERT_TRUE(silent.back()->send(peer::request(peer::kGetStatus, 1, static_cast<uint16_t>(1000 + i)), port));
  }
  silent.push_back(std::make_unique<PeerClient>());
  ASSERT_TRUE(silent.back()->open(0, "127.10.0.1"));
  ASSERT_TRUE(silent.back()->send(peer::request(peer::kGetStatus, 1, 294), port));
  PeerClient empty;
  ASSERT_TRUE(empty.open(0, "127.10.0.2"));
  ASSERT_TRUE(empty.send(peer::request(peer::kGetStatus, 1, 0), port));
  ASSERT_EQ(ask(peer::request(peer::kGetStatus, 1, 294)).size(), 16 + peer::kStatusSize);
  for (const auto &c : silent) EXPECT_TRUE(c->collect(0.05).empty()) << "answered to " << c->port();
  PeerDatagram d;
  ASSERT_TRUE(empty.receive(&d, 2));
  peer::Error e;
  ASSERT_TRUE(peer::parse_error(d.data, &e));
  EXPECT_EQ(e.code, 4);

  std::string closed =
      "More than 30 wrong passwords within a minute from all senders: no answers to wrong passwords for 60 seconds";
  ASSERT_TRUE(vt::wait_until([&] { return vt::count_event(pd.event_log(), closed) == 1; }, 5)) << pd.event_log();
  EXPECT_FALSE(contains(pd.event_log(), "5 wrong passwords from")) << pd.event_log();
}

TEST_F(Peer, RemoteSwitchOffCommandAndRawFrameReachTheUnit) {
  start_agent("");
  EXPECT_TRUE(ask(peer::shutdown_request(1, 0, 300, 0xFFFF)).empty()) << "no answer to a switch-off";
  EXPECT_TRUE(sim.wait_rx("CS", 1, 30, "0")) << sim.log_text();
  ShmView v(pd.port());
  ASSERT_TRUE(v.attach());
  EXPECT_EQ(v.u8(shm::kLastCommandKind), 14);
  EXPECT_EQ(v.u16(shm::kLastCommandArg1), 300);

  EXPECT_TRUE(ask(peer::command_request(1, 0, 4, 0)).empty()) << "no answer to a command";
  EXPECT_TRUE(sim.wait_rx("TB", 1, 30, "0")) << sim.log_text();

  // A raw frame for the DORIX unit at address 0, carried out on the line;
  // the answer holds the unit's acknowledgement frame.
  peer::RawRequest r;
  r.device = 0;
  r.family = 21;
  r.code = 3002;
  r.frame = kTestFrame;
  PeerDatagram d;
  ASSERT_TRUE(client.ask(peer::raw_request(1, 0, r), pd.port(), &d, 40));
  peer::RawAnswer a;
  ASSERT_TRUE(peer::parse_raw_answer(d.data, &a));
  EXPECT_EQ(a.status, 0);
  ASSERT_GT(a.length, 2);
  ASSERT_LE(a.length, 270);
  EXPECT_EQ(a.answer[0], 0x02);
  EXPECT_EQ(a.answer[a.length - 1], 0x03);
  ASSERT_EQ(sim.frames_of("rx", "TG", "0").size(), 1u);
  EXPECT_EQ(sim.frames_of("rx", "TG", "0")[0].bytes, kTestFrame);
}

TEST_F(Peer, IgnoreRemoteUPSCommandsRefusesSwitchOffCommandsAndRawFrames) {
  start_agent("IgnoreRemoteUPSCommands=1\n");
  EXPECT_TRUE(ask(peer::shutdown_request(1, 0, 300, 0xFFFF)).empty());
  EXPECT_TRUE(ask(peer::command_request(1, 0, 4, 0)).empty());
  peer::RawRequest r;
  r.family = 21;
  r.frame = kTestFrame;
  EXPECT_TRUE(ask(peer::raw_request(1, 0, r)).empty());
  // Time for a request that was wrongly taken to reach the line.
  auto any_command = [&] {
    for (const char *kind : kCommandKinds)
      if (!sim.frames_of("rx", kind).empty()) return true;
    return false;
  };
  EXPECT_FALSE(sim.wait_for(any_command, 5)) << sim.log_text();
  ShmView v(pd.port());
  ASSERT_TRUE(v.attach());
  EXPECT_EQ(v.u8(shm::kLastCommandKind), 0);
  EXPECT_EQ(ask(peer::request(peer::kGetStatus, 1, 0)).size(), 16 + peer::kStatusSize);
}

// A peer's raw frame that the unit never answers: the agent answers every
// other request meanwhile, refuses a second raw frame of the same sender as
// "RQ Lock" at once, and lets another sender's raw frame and a switch-off
// wait for the port; each raw frame is answered once its result is in.
class PeerRawFrame : public Peer, public testing::WithParamInterface<const char *> {};

TEST_P(PeerRawFrame, UnansweredFrameLeavesTheOtherRequestsServed) {
  start_agent("", GetParam());
  // A DORIX "TG" frame for bus address 5, which no unit on the line plays.
  const Bytes unplayed = {0x02, 0x20, 0x26, 'T', 'G', '0', '0', '0', '1', '4', '1', 0x03};
  peer::RawRequest silent;
  silent.family = 21;
  silent.frame = unplayed;
  peer::RawRequest answered;
  answered.family = 21;
  answered.frame = kTestFrame;
  PeerClient other, third;
  ASSERT_TRUE(other.open());
  ASSERT_TRUE(third.open());
  const uint16_t port = static_cast<uint16_t>(pd.port());

  ASSERT_TRUE(client.send(peer::raw_request(1, 0, silent), port));
  ASSERT_TRUE(sim.wait_rx("TG", 1, 30, "5")) << sim.log_text();
  // The frame is out and stays unanswered for the engine's whole time-out
  // (several seconds): these come back before its answer does.
  PeerDatagram status;
  ASSERT_TRUE(other.ask(peer::request(peer::kGetStatus, 1, 0), port, &status, 5));
  EXPECT_EQ(status.data.size(), 16 + peer::kStatusSize);
  PeerDatagram refused;
  ASSERT_TRUE(client.ask(peer::raw_request(1, 0, answered), port, &refused, 5));
  peer::Error e;
  ASSERT_TRUE(peer::parse_error(refused.data, &e)) << refused.data.size();
  EXPECT_EQ(e.code, 5) << "a second raw frame of the same sender";
  EXPECT_EQ(e.ident, peer::kSetRq);
  ASSERT_TRUE(third.send(peer::raw_request(1, 0, answered), port));
  PeerDatagram early;
  EXPECT_FALSE(client.receive(&early, 0)) << "the unanswered frame was still outstanding";
  // The switch-off waits for the port on the network thread, which must
  // still answer the raw frames that hold the port before it.
  ASSERT_TRUE(other.send(peer::shutdown_request(1, 0, 300, 0xFFFF), port));

  PeerDatagram late;
  ASSERT_TRUE(client.receive(&late, 30));
  peer::RawAnswer a;
  ASSERT_TRUE(peer::parse_raw_answer(late.data, &a)) << late.data.size();
  EXPECT_EQ(peer::decode_header(late.data).ident, peer::kSetRq);
  EXPECT_EQ(a.status, 3) << "time-out";
  PeerDatagram more;
  EXPECT_FALSE(client.receive(&more, 1)) << "one answer per raw frame";

  // The other sender's frame waited for the port and was carried out.
  PeerDatagram done;
  ASSERT_TRUE(third.receive(&done, 30));
  ASSERT_TRUE(peer::parse_raw_answer(done.data, &a)) << done.data.size();
  EXPECT_EQ(a.status, 0);
  ASSERT_GT(a.length, 2);
  EXPECT_EQ(a.answer[0], 0x02);
  EXPECT_EQ(a.answer[a.length - 1], 0x03);
  ASSERT_EQ(sim.frames_of("rx", "TG", "0").size(), 1u) << sim.log_text();
  EXPECT_EQ(sim.frames_of("rx", "TG", "0")[0].bytes, kTestFrame);
  EXPECT_TRUE(sim.wait_rx("CS", 1, 30, "0")) << sim.log_text();
  auto status_answered = [&] { return ask(peer::request(peer::kGetStatus, 1, 0)).size() == 16 + peer::kStatusSize; };
  EXPECT_TRUE(vt::wait_until(status_answered, 30));
}

INSTANTIATE_TEST_SUITE_P(Builds, PeerRawFrame, testing::Values(VIGENTD_PATH, VIGENTD_MONO_PATH), vt::ProgramName());

TEST_F(Peer, FloodFromOnePeerLeavesTheOthersServed) {
  start_agent("");
  PeerClient flood;
  ASSERT_TRUE(flood.open());
  Bytes rq = peer::request(peer::kGetStatus, 1, 0);
  int answered = 0;
  for (int round = 0; round < 10; round++) {
    for (int i = 0; i < 300; i++) flood.send(rq, pd.port());
    PeerDatagram d;
    if (client.ask(rq, pd.port(), &d, 2) && d.data.size() == 16 + peer::kStatusSize) answered++;
  }
  EXPECT_GE(answered, 9) << "the other peer is answered while the flood goes on";
  flood.drain();
  EXPECT_EQ(ask(rq).size(), 16 + peer::kStatusSize);
}

/* ----------------------------------------------------------- two daemons */

// Daemon B polls unit 1 of daemon A.  B's configured port Q (its own
// ProgramDir's) decides where its requests go: type 3 to Q, type 4 to Q - 2,
// type 5 to Q - 4.  A is configured with the port its requests reach: for
// types 4 and 5 its answering socket; for type 3 its requesting socket (Q
// when A's port is Q - 2), which it opens because it has a networked entry
// of its own that it never reaches (the broadcast address is never sent to).
class TwoDaemons : public Peer, public testing::WithParamInterface<int> {
 protected:
  ProgramDir pd_a;  // daemon A; pd (from Peer) is daemon B
  int key_a = 0;

  void TearDown() override {
    stop(pd_a);
    stop(pd);
    if (key_a != 0) vt::remove_segment(key_a);
  }

  // Starts A with its unit at a bus address of the simulator's line.
  void launch_a(int connection, int address) {
    const int q = pd.port();
    const int port_a = connection == 5 ? q - 4 : q - 2;
    key_a = port_a;
    pd_a.copy_language();
    std::string units = unit_section(0, "Name=Alpha\nType=DORIX02-3000VA\nConnection=0\nPort=" + sim.pty() +
                                            "\nAddress=" + std::to_string(address) + "\n");
    if (connection == 3)
      units += unit_section(1, "Name=Nowhere\nType=DORIX02-3000VA\nConnection=3\nIPAddress=255.255.255.255\n"
                               "Device=1\n");
    pd_a.write_ini("[Network]\nPort=" + std::to_string(port_a) + "\nServer=1\nCheckRate=1\n[Serial_00]\nCheckRate=1\n" +
                   units);
    pd_a.start(pd_a.install(VIGENTD_PATH));
  }

  // Starts A with its unit at address 0 and waits until A has read it.
  void start_a(int connection) {
    launch_a(connection, 0);
    ASSERT_TRUE(vt::wait_until([&] { return record_text(key_a, 0, kStatusText) == "OK"; }, 30))
        << pd_a.output().substr(0, 3000);
  }

  void start_b(int connection) {
    pd.write_ini("[Network]\nServer=0\nCheckRate=1\n" +
                 unit_section(0, "Name=Remote\nType=DORIX02-3000VA\nConnection=" + std::to_string(connection) +
                                     "\nIPAddress=127.0.0.1\nDevice=1\n"));
    pd.start(pd.install(VIGENTD_PATH));
  }

  // B's record of the unit carries A's measurements and state.
  bool b_follows_a() const {
    Bytes a = wire_block(key_a, 0);
    Bytes b = wire_block(pd.port(), 0);
    if (a.empty() || b.empty()) return false;
    for (size_t off : {250, 264, 276, 290, 292, 294}) {
      if (peer::get16(a, off) != peer::get16(b, off)) return false;
    }
    return record_u8(pd.port(), 0, kCommStatus) == 0 && record_u8(pd.port(), 0, kDataValid) == 1 &&
           peer::text_at(a, 488, 16) == peer::text_at(b, 488, 16) &&
           record_u8(key_a, 0, kState) == record_u8(pd.port(), 0, kState) &&
           record_text(key_a, 0, kMessage) == record_text(pd.port(), 0, kMessage);
  }
};

TEST_P(TwoDaemons, RequesterFollowsTheAgentsUnit) {
  const int connection = GetParam();
  ASSERT_TRUE(sim.start({"--unit", "0:dorix"}));
  ASSERT_TRUE(sim.ok("set 0 battery_capacity 87"));
  start_a(connection);
  start_b(connection);
  // A shows its unit "OK" from the first answer of its poll cycle; the
  // measurements come with later frames.  Until they are in, A and B agree
  // on a record without them.
  ASSERT_TRUE(vt::wait_until([&] { return record_u16(key_a, 0, 292) == 87; }, 30)) << pd_a.output().substr(0, 3000);
  ASSERT_TRUE(vt::wait_until([&] { return b_follows_a(); }, 30)) << pd.output().substr(0, 3000);
  EXPECT_EQ(record_text(pd.port(), 0, kStatusText), "OK");
  EXPECT_EQ(record_u16(pd.port(), 0, 292), 87);
  EXPECT_EQ(record_text(pd.port(), 0, kName, 20), "Remote") << "B keeps its own configuration";

  // A change on the unit reaches B within a few CheckRate periods.
  ASSERT_TRUE(sim.ok("status 0 on-battery on"));
  EXPECT_TRUE(vt::wait_until(
      [&] {
        return (record_u16(key_a, 0, kUpsStatus) & kOnBattery) != 0 &&
               (record_u16(pd.port(), 0, kUpsStatus) & kOnBattery) != 0 && b_follows_a();
      },
      30));
}

INSTANTIATE_TEST_SUITE_P(Connections, TwoDaemons, testing::Values(3, 4, 5),
                         [](const testing::TestParamInfo<int> &p) { return "Type" + std::to_string(p.param); });

class TwoDaemonsLink : public TwoDaemons {};

// slow: waits out the peer link's time-outs, then its return.
TEST_F(TwoDaemonsLink, LinkLostWhenTheAgentStopsAndBackWhenItReturns) {
  ASSERT_TRUE(sim.start({"--unit", "0:dorix"}));
  start_a(3);
  start_b(3);
  ASSERT_TRUE(vt::wait_until([&] { return b_follows_a(); }, 30));

  stop(pd_a);
  // Five missed windows of CheckRate + 5 s.
  // The state and its texts first, the status word's link-lost bit last.
  ASSERT_TRUE(vt::wait_until(
      [&] {
        return record_u8(pd.port(), 0, kCommStatus) == 254 && (record_u16(pd.port(), 0, kUpsStatus) & 0x8000) != 0;
      },
      60));
  EXPECT_EQ(record_text(pd.port(), 0, kStatusText), "! Timeout !");
  EXPECT_EQ(record_text(pd.port(), 0, kMessage), "TCPIP timeout !");

  // A answers from its start on, before it has read its unit again; B
  // shows A's record as it stands, "OK" once A has read the unit.
  pd_a.start(pd_a.path("vigentd"));
  EXPECT_TRUE(vt::wait_until(
      [&] {
        return record_u8(pd.port(), 0, kCommStatus) == 0 && record_text(pd.port(), 0, kStatusText) == "OK" &&
               b_follows_a();
      },
      40));
}

// slow: waits out the agent's own time-outs of its unit.
TEST_F(TwoDaemonsLink, AgentAnswersForAUnitItHasNotReadYet) {
  ASSERT_TRUE(sim.start({"--unit", "0:dorix"}));
  // A's unit sits at an address that nobody on the line answers: A has no
  // link result for it until its own time-outs mark it lost.
  launch_a(4, 5);
  const uint16_t port_a = static_cast<uint16_t>(key_a);
  ASSERT_TRUE(vt::wait_until([&] { return ask(peer::request(peer::kGetStatus, 1, 0), port_a).size() == 16 + peer::kStatusSize; },
                             30));
  Bytes data = ask(peer::devdata_request(1, 0), port_a);
  ASSERT_EQ(record_u8(key_a, 0, kCommStatus), 0);
  ASSERT_EQ(record_text(key_a, 0, kStatusText), "") << "A read no answer of the unit";
  ASSERT_EQ(data.size(), 16 + peer::kDevDataSize) << "every configured unit is answered";
  EXPECT_EQ(Bytes(data.begin() + 16, data.end()), wire_block(key_a, 0));

  // B follows A's record all along: when A loses its unit, B shows A's own
  // texts ("! TIMEOUT !"), not those of a time-out of its own requests.
  start_b(4);
  ASSERT_TRUE(vt::wait_until([&] { return record_u8(key_a, 0, kCommStatus) == 254; }, 90)) << pd_a.output().substr(0, 3000);
  ASSERT_TRUE(vt::wait_until([&] { return record_u8(pd.port(), 0, kCommStatus) == 254; }, 15));
  EXPECT_EQ(record_text(pd.port(), 0, kStatusText), "! TIMEOUT !");
  EXPECT_EQ(record_text(pd.port(), 0, kMessage), record_text(key_a, 0, kMessage));
  EXPECT_EQ(record_u8(pd.port(), 0, kErrorCount), 0) << "B missed no answer";
  EXPECT_NE(record_u16(pd.port(), 0, kUpsStatus) & 0x8000, 0);
}

// B names A by a host name that first resolves to 127.0.0.2: A answers from
// 127.0.0.1, so the answers are not taken and B counts missed windows.  Once
// the name resolves to 127.0.0.1 B's next request goes there and B follows
// A: the name is resolved at each send.
TEST_F(TwoDaemonsLink, HostNameIsResolvedAtEachSend) {
  if (!pd.use_private_hosts()) GTEST_SKIP() << "no private mount namespace for a hosts file of the test's own";
  ASSERT_TRUE(sim.start({"--unit", "0:dorix"}));
  start_a(4);
  const std::string name = "vgtpeer" + std::to_string(pd.port());
  pd.host_lines("127.0.0.2 " + name + "\n");
  pd.write_ini("[Network]\nServer=0\nCheckRate=1\n" +
               unit_section(0, "Name=Remote\nType=DORIX02-3000VA\nConnection=4\nIPAddress=" + name + "\nDevice=1\n"));
  pd.start(pd.install(VIGENTD_PATH));
  // The first window closes right after the first request (a new store);
  // the second after CheckRate + 5 s of answers that were not taken.
  ASSERT_TRUE(vt::wait_until([&] { return record_u8(pd.port(), 0, kErrorCount) >= 2; }, 30))
      << pd.output().substr(0, 3000);
  EXPECT_EQ(record_u8(pd.port(), 0, kDataValid), 0) << "answers from another address are not the unit's";

  pd.host_lines("127.0.0.1 " + name + "\n");
  EXPECT_TRUE(vt::wait_until([&] { return record_u8(pd.port(), 0, kErrorCount) == 0 && b_follows_a(); }, 20))
      << pd.output().substr(0, 3000);
  EXPECT_EQ(record_text(pd.port(), 0, kStatusText), "OK");
}

TEST_F(TwoDaemonsLink, ForgedAnswersDoNotReachTheRequestersRecord) {
  ASSERT_TRUE(sim.start({"--unit", "0:dorix"}));
  start_a(4);
  start_b(4);
  ASSERT_TRUE(vt::wait_until([&] { return b_follows_a(); }, 30));

  // A device data answer that would put the unit on battery and lose its
  // link, sent to B's requesting socket (Q + 2) from a port that is not A's.
  Bytes forged = wire_block(key_a, 0);
  forged[0] = 254;
  peer::put_text(forged, 2, 30, "FORGED");
  peer::put_text(forged, 66, 30, "FORGED");
  peer::Header h;
  h.ident = peer::kGetDevData;
  h.dev = 1;
  h.size = peer::kDevDataSize;
  h.rr = 1;
  Bytes datagram = peer::encode_header(h);
  datagram.insert(datagram.end(), forged.begin(), forged.end());
  const uint16_t b_requesting = static_cast<uint16_t>(pd.port() + 2);
  bool touched = vt::wait_until(
      [&] {
        client.send(datagram, b_requesting);
        return record_u8(pd.port(), 0, kCommStatus) != 0 || record_text(pd.port(), 0, kMessage) == "FORGED";
      },
      5);
  EXPECT_FALSE(touched);
  EXPECT_TRUE(b_follows_a());
  EXPECT_EQ(record_u16(pd.port(), 0, kUpsStatus) & kOnBattery, 0);
}

}  // namespace
