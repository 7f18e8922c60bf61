// The status console's requesting side against a fake agent of our own over
// real UDP on 127.0.0.1: the request cycle byte for byte, the answer checks
// (sender, RR, device number, length, password word), error answers, the
// password probe and the silent agent's time-outs; the pure answer checks
// and the browse judge from crafted datagrams.
#include <arpa/inet.h>
#include <poll.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/link/status_word.h"
#include "daemon/link/udp_socket.h"
#include "statusconsole/panel.h"
#include "support/answer_traces.h"
#include "support/fake_agent.h"
#include "support/progdir.h"
#include "support/tempdir.h"

namespace vt {
// Agent modes by name, for the test names and their listing.
inline const char *mode_name(AgentMode m) {
  switch (m) {
    case AgentMode::kSilent: return "Silent";
    case AgentMode::kRrZero: return "RrZero";
    case AgentMode::kWrongDev: return "WrongDev";
    case AgentMode::kForeignSender: return "ForeignSender";
    case AgentMode::kShort: return "Short";
    case AgentMode::kWrongPassword: return "WrongPassword";
    default: return "Normal";
  }
}
inline void PrintTo(AgentMode m, std::ostream *os) { *os << mode_name(m); }
}  // namespace vt

namespace peer = vt::peer;
using vt::AgentMode;
using vt::FakeAgent;

namespace {

class PanelNet : public ::testing::Test {
 protected:
  vt::ProgramDir pd;
  FakeAgent agent;
  DeviceRecord record{};

  void SetUp() override {
    ASSERT_EQ(AllocText(), 0);
    memset(&INI, 0, sizeof INI);
    INI.Network.Port = static_cast<u16>(pd.port());
    ASSERT_TRUE(agent.start(static_cast<uint16_t>(pd.port())));
    ASSERT_EQ(open_port(), 0);
    SMDEV = &record;
    SM_Index = SM_INDEX_REMOTE;
    copy_field(Actual_IPAddress, "127.0.0.1");
    Actual_Device = 4;
    setup_remote_record(Actual_IPAddress, Actual_Device, 0);
    TCPIP_index = 3;
    ready_udp_data = 0;
    ready_status = 0;
    last_tcpip_response = 0;
    browse_forget();
  }
  void TearDown() override {
    close_port();
    agent.stop();
    SMDEV = nullptr;
    SM_Index = SM_INDEX_NONE;
  }

  // Sends one request of the cycle and takes the datagram that comes back,
  // waiting for it up to answer_wait seconds (an agent that answers does so
  // at once; the wait only rides out a loaded machine).  Returns the packet
  // type of the answer applied, 0 for none.
  u32 exchange(u16 type, int answer_wait = 15) {
    last_tcpip_response = 0;
    size_t before = agent.received().size();
    EXPECT_EQ(udp_rq_send(active_udp_socket, type, Actual_IPAddress, Actual_Device, nullptr, 0, 3,
                          record.PeerPassword),
              0);
    EXPECT_TRUE(agent.wait_for(before + 1, 15));
    pollfd p{active_udp_socket, POLLIN, 0};
    if (poll(&p, 1, answer_wait * 1000) > 0) udp_receive(active_udp_socket, &record);
    return last_tcpip_response;
  }

  // A fresh link: the agent and the console's socket closed and opened
  // again, so that no answer of an earlier request is on its way.
  void renew_link() {
    agent.stop();
    close_port();
    ASSERT_TRUE(agent.start(static_cast<uint16_t>(pd.port())));
    ASSERT_EQ(open_port(), 0);
  }
};

// Returns once the next second of the console's clock has begun.
void await_next_second() {
  u32 s = wall_seconds();
  while (wall_seconds() == s) ussleep(static_cast<u32>(1000 - wall_ms() % 1000));
}

// The console sends again when the next second of its clock begins and the
// awaited answer is not in, however short before that the request went.  A
// read that runs within one second must therefore be exactly the three
// requests.  Each read starts just after a second begins, where a second
// taken from a clock that lags the console's would send a request too many;
// a read that a loaded machine stretched over the start of a second is made
// again on a fresh link.
TEST_F(PanelNet, CycleRunsIdentStatusDevdataBackToBack) {
  std::vector<vt::AgentDatagram> got;
  bool within_a_second = false;
  for (int attempt = 0; attempt < 5 && !within_a_second; attempt++) {
    if (attempt > 0) {
      ASSERT_NO_FATAL_FAILURE(renew_link());
    }
    await_next_second();
    size_t before = agent.received().size();
    u32 second = wall_seconds();
    ASSERT_EQ(read_data(), 0);
    within_a_second = wall_seconds() == second;
    std::vector<vt::AgentDatagram> all = agent.received();
    got.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  }
  // Three round trips on 127.0.0.1 fit a second: a cycle that waits between
  // its requests does not.
  ASSERT_TRUE(within_a_second) << "every read ran over the start of a second";
  std::string seen;
  for (const vt::AgentDatagram &d : got)
    seen += " " + std::to_string(peer::get16(d.data, 0)) + " from " + std::to_string(d.from_port) + " at " +
            std::to_string(d.time);
  ASSERT_EQ(got.size(), 3u) << "requests:" << seen;
  const peer::Bytes first = {0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x16, 0x00, 0x00,
                             0x00, 0x00, 0x00, 0x00, 0x00, 0x2a, 0x2a, 0x30, 0x32, 0x30, 0x30};
  EXPECT_EQ(got[0].data, first);
  EXPECT_EQ(got[0].from_port, pd.port() + 2);
  EXPECT_EQ(peer::get16(got[1].data, 0), GET_STATUS);
  EXPECT_EQ(peer::get16(got[2].data, 0), GET_DEVDATA);
  // The next request follows each answer at once, not a second later: the
  // three requests take well under the two seconds of a paced cycle, with
  // room for a busy machine.
  EXPECT_LT(got[2].time - got[0].time, 1.5);
  EXPECT_EQ(field_str(record.Name), "Fake UPS");
  EXPECT_EQ(record.Family, 14);
  EXPECT_EQ(record.DeviceNo, 4);
  EXPECT_EQ(record.DataValid, 1);
  EXPECT_EQ(record.CommStatus, 0);
  EXPECT_EQ(record.DeviceData.InputVoltage[0], 231);
  EXPECT_EQ(field_str(record.Message), "On line");
  EXPECT_NE(record.LastAnswerTime, 0u);
}

TEST_F(PanelNet, PasswordZeroInAnAnswerIsAccepted) {
  record.PeerPassword = 294;
  EXPECT_EQ(exchange(GET_IDENTIF), GET_IDENTIF);
  EXPECT_EQ(field_str(record.Name), "Fake UPS");
}

TEST_F(PanelNet, AnAnswerWithAnotherPasswordWordIsRefused) {
  agent.set_mode(AgentMode::kWrongPassword);
  EXPECT_EQ(read_data(), 1);
  EXPECT_EQ(record.CommStatus, COMM_BAD_PASSWORD);
  EXPECT_EQ(record.ErrorCount, 0xFF);
  EXPECT_EQ(field_str(record.Message), "Text 393");
  EXPECT_EQ(field_str(record.Name), "Remote UPS");  // nothing applied
}

TEST_F(PanelNet, ErrorCodeFourIsARefusedPassword) {
  agent.set_digest(294);
  EXPECT_EQ(read_data(), 1);
  EXPECT_EQ(record.CommStatus, COMM_BAD_PASSWORD);
  EXPECT_EQ(field_str(record.StatusText), "Text 393");
  // Every request carried the digest held (0), none the agent's.
  for (const vt::AgentDatagram &d : agent.received()) EXPECT_EQ(peer::get16(d.data, 12), 0);
}

TEST_F(PanelNet, TheDigestHeldTravelsInEveryRequest) {
  agent.set_digest(294);
  setup_remote_record(Actual_IPAddress, Actual_Device, 294);
  ASSERT_EQ(read_data(), 0);
  for (const vt::AgentDatagram &d : agent.received()) {
    EXPECT_EQ(d.data[12], 0x26);
    EXPECT_EQ(d.data[13], 0x01);
  }
}

// Answers that fail a check are dropped without any change.
class Dropped : public PanelNet, public ::testing::WithParamInterface<AgentMode> {};

TEST_P(Dropped, AnswersAreNotApplied) {
  agent.set_mode(GetParam());
  // A silent agent sends nothing to wait for.
  int answer_wait = GetParam() == AgentMode::kSilent ? 1 : 15;
  EXPECT_EQ(exchange(GET_IDENTIF, answer_wait), 0u);
  EXPECT_EQ(exchange(GET_DEVDATA, answer_wait), 0u);
  EXPECT_EQ(field_str(record.Name), "Remote UPS");
  EXPECT_EQ(record.DataValid, 0);
  EXPECT_EQ(ready_udp_data, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, Dropped,
                         ::testing::Values(AgentMode::kSilent, AgentMode::kRrZero, AgentMode::kWrongDev,
                                           AgentMode::kForeignSender, AgentMode::kShort),
                         [](const ::testing::TestParamInfo<AgentMode> &param_info) {
                           return std::string(vt::mode_name(param_info.param));
                         });

TEST_F(PanelNet, SilentAgentGetsOneIdentificationASecondThenNoData) {
  agent.set_mode(AgentMode::kSilent);
  EXPECT_EQ(read_data(), 1);
  std::vector<vt::AgentDatagram> got = agent.received();
  ASSERT_GE(got.size(), 10u);
  ASSERT_LE(got.size(), 11u);
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_EQ(peer::get16(got[i].data, 0), GET_IDENTIF);
    // The first request goes at once, the second when the next second of
    // the clock begins; from then on one a second.
    if (i > 1) {
      EXPECT_GT(got[i].time - got[i - 1].time, 0.5);
    }
  }
  EXPECT_EQ(tcpip_errors, 2);
  EXPECT_EQ(record.CommStatus, COMM_TIMEOUT);
  EXPECT_EQ(field_str(record.Message), "Text 448");
}

TEST_F(PanelNet, ProbeTellsAcceptedRefusedAndSilent) {
  agent.set_digest(294);
  EXPECT_EQ(CheckUDPPassword("127.0.0.1", 4, 0), 1);
  EXPECT_EQ(CheckUDPPassword("127.0.0.1", 4, CalculatePassword("cba")), 0);
  EXPECT_EQ(CheckUDPPassword("127.0.0.1", 4, CalculatePassword("abd")), 1);
  agent.set_mode(AgentMode::kSilent);
  EXPECT_EQ(CheckUDPPassword("127.0.0.1", 4, 294), 2);
}

TEST_F(PanelNet, UnresolvableHostSendsNothing) {
  EXPECT_EQ(udp_rq_send(active_udp_socket, GET_IDENTIF, "no-such-host.invalid", 1, nullptr, 0, 3, 0), 1);
  EXPECT_EQ(udp_rq_send(0, GET_IDENTIF, "127.0.0.1", 1, nullptr, 0, 3, 0), 9);
  EXPECT_EQ(udp_rq_send(active_udp_socket, GET_IDENTIF, "127.0.0.1", 1, nullptr, 0, 7, 0), 1);
  EXPECT_FALSE(agent.wait_for(1, 0.3));
}

/* ------------------------------------------------ checks on crafted answers */

sockaddr_in address(const char *ip, u16 port) { return vt::ipv4_address(ip, port); }

// An answer in host order: header, then payload bytes of the given length.
std::vector<u8> answer(u16 ident, u16 dev, u16 rr, size_t payload, u16 password = 0) {
  std::vector<u8> d(UDP_HEADER_SIZE + payload, 0);
  UdpHeader h{};
  h.Ident = ident;
  h.Dev = dev;
  h.TotalPackets = 1;
  h.Size = static_cast<u32>(payload);
  h.Password = password;
  h.RR = rr;
  memcpy(d.data(), &h, sizeof h);
  return d;
}

struct CheckCase {
  const char *name;
  u16 ident;
  u16 dev;
  u16 rr;
  size_t payload;
  const char *from_ip;
  u16 from_port;
  AnswerCheck expect;
};

void PrintTo(const CheckCase &c, std::ostream *os) { *os << c.name; }

class Checks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(Checks, AgainstTheLastRequest) {
  const CheckCase &c = GetParam();
  from_request = address("127.0.0.1", 5000);
  request_device = 2;
  browse_forget();
  std::vector<u8> d = answer(c.ident, c.dev, c.rr, c.payload);
  EXPECT_EQ(answer_check(d.data(), static_cast<s32>(d.size()), address(c.from_ip, c.from_port)), c.expect);
}

const CheckCase kChecks[] = {
    {"Ident", GET_IDENTIF, 2, 1, 127, "127.0.0.1", 5000, ANSWER_OK},
    {"IdentShort", GET_IDENTIF, 2, 1, 126, "127.0.0.1", 5000, ANSWER_SHORT},
    {"StatusShort", GET_STATUS, 2, 1, 78, "127.0.0.1", 5000, ANSWER_SHORT},
    {"DevdataShort", GET_DEVDATA, 2, 1, 675, "127.0.0.1", 5000, ANSWER_SHORT},
    {"Devdata", GET_DEVDATA, 2, 1, 676, "127.0.0.1", 5000, ANSWER_OK},
    {"RawAnswerShort", SET_RQ, 2, 1, 272, "127.0.0.1", 5000, ANSWER_SHORT},
    {"ErrorShort", UDP_ERROR, 2, 1, 2, "127.0.0.1", 5000, ANSWER_SHORT},
    {"Error", UDP_ERROR, 2, 1, 3, "127.0.0.1", 5000, ANSWER_OK},
    {"CommandAnswer", SET_UPSCOMMAND, 2, 1, 0, "127.0.0.1", 5000, ANSWER_OK},
    {"HeaderCut", GET_IDENTIF, 2, 1, 0, "127.0.0.1", 5000, ANSWER_SHORT},
    {"Request", GET_IDENTIF, 2, 0, 127, "127.0.0.1", 5000, ANSWER_NOT_RESPONSE},
    {"OtherAddress", GET_IDENTIF, 2, 1, 127, "127.0.0.2", 5000, ANSWER_FOREIGN},
    {"OtherPort", GET_IDENTIF, 2, 1, 127, "127.0.0.1", 5001, ANSWER_FOREIGN},
    {"OtherDevice", GET_IDENTIF, 3, 1, 127, "127.0.0.1", 5000, ANSWER_OTHER_DEVICE},
    {"BrowseNotAsked", GET_BROWSEDATA, 9, 1, 248, "127.0.0.9", 5000, ANSWER_NO_BROWSE},
};

INSTANTIATE_TEST_SUITE_P(Table, Checks, ::testing::ValuesIn(kChecks),
                         [](const ::testing::TestParamInfo<CheckCase> &param_info) { return std::string(param_info.param.name); });

TEST(AnswerCheck, HeaderCutShortIsShort) {
  u8 d[UDP_HEADER_SIZE] = {};
  EXPECT_EQ(answer_check(d, 10, address("127.0.0.1", 5000)), ANSWER_SHORT);
}

class Applied : public ::testing::Test {
 protected:
  DeviceRecord rec{};
  void SetUp() override {
    ASSERT_EQ(AllocText(), 0);
    SM_Index = SM_INDEX_REMOTE;
    memset(&rec, 0, sizeof rec);
  }
  void apply(const std::vector<u8> &d) { answer_apply(d.data(), static_cast<s32>(d.size()), &rec); }
  std::vector<u8> error_answer(u16 code) {
    std::vector<u8> d = answer(UDP_ERROR, 1, 1, 3);
    d[UDP_HEADER_SIZE] = 4;
    d[UDP_HEADER_SIZE + 1] = static_cast<u8>(code & 0xFF);
    d[UDP_HEADER_SIZE + 2] = static_cast<u8>(code >> 8);
    return d;
  }
};

TEST_F(Applied, ErrorAnswers) {
  apply(error_answer(1));
  EXPECT_EQ(rec.CommStatus, COMM_GENERAL_ERROR);
  EXPECT_EQ(field_str(rec.StatusText), "TCPIP Error");
  rec.CommStatus = COMM_TIMEOUT;
  apply(error_answer(2));
  EXPECT_EQ(rec.CommStatus, COMM_TIMEOUT);  // a lost link keeps its state
  apply(error_answer(4));
  EXPECT_EQ(rec.CommStatus, COMM_BAD_PASSWORD);
  EXPECT_EQ(rec.ErrorCount, 0xFF);
}

TEST_F(Applied, DeviceDataOfALostLinkMarksNoValues) {
  rec.Family = FAMILY_VANTO;
  std::vector<u8> d = answer(GET_DEVDATA, 1, 1, sizeof(DeviceData));
  d[UDP_HEADER_SIZE] = COMM_TIMEOUT;
  apply(d);
  EXPECT_EQ(rec.CommStatus, COMM_TIMEOUT);
  EXPECT_EQ(rec.DataValid, 0);
  EXPECT_EQ(rec.Capacity, 0xFFFF);
  EXPECT_EQ(rec.Runtime, 0xFFFF);
  EXPECT_NE(rec.UpsStatus & UPS_STATUS_LINK_LOST, 0);
  // Family 8 data always counts as state 0.
  rec.Family = FAMILY_REMOTE;
  apply(d);
  EXPECT_EQ(rec.CommStatus, COMM_OK);
  EXPECT_EQ(rec.DataValid, 1);
}

TEST_F(Applied, ARawAnswerLengthIsCappedAtItsField) {
  SharedHeader header{};
  SM = &header;
  std::vector<u8> d = answer(SET_RQ, 1, 1, sizeof(RawAnswerRecord));
  d[UDP_HEADER_SIZE + 270] = 0xFF;
  d[UDP_HEADER_SIZE + 271] = 0xFF;
  apply(d);
  SM = nullptr;
  EXPECT_EQ(header.RemoteRequest.AnswerLength, RAW_FRAME_MAX);
}

// The answer to the console's own UPS command leaves the daemon's forwarded
// request alone, even one that is out.
TEST_F(Applied, CommandAnswersLeaveTheForwardedRequest) {
  for (u16 type : {static_cast<u16>(SET_UPSSHUTDOWN), static_cast<u16>(SET_UPSCOMMAND)}) {
    SharedHeader header{};
    header.RemoteRequest.Status = RQS_SENT;
    SM = &header;
    apply(answer(type, 1, 1, 0));
    SM = nullptr;
    EXPECT_EQ(header.RemoteRequest.Status, RQS_SENT) << type;
  }
}

// The trace names the type of every answer that carries nothing of its own
// to take, and of the identification.
TEST_F(Applied, TracedAnswersNameTheirType) {
  for (const vt::AnswerTrace &c : vt::kAnswerTraces) {
    std::string trace = vt::peer_trace([&] { apply(answer(c.type, 1, 1, c.payload)); });
    EXPECT_NE(trace.find(c.line), std::string::npos) << c.type << ": " << trace;
  }
}

TEST_F(Applied, BrowseAnswersAreJudged) {
  struct Case {
    const char *name, *ip;
    u16 device;
    u8 family;
    int expect;
  } cases[] = {{"", "10.0.0.1", 1, 14, 0}, {"B", "10.0.0.1", 1, 14, 99}, {"C", "", 2, 14, 1},
               {"D", "10.0.0.2", 0, 21, 3}, {"E", "10.0.0.2", 3, 40, 4}, {"F", "10.0.0.2", 3, 30, 0}};
  browse_forget();
  for (const Case &c : cases) {
    int index = BrowseDataIndex;
    BrowseRecord &b = BrowseData[index];
    memset(&b, 0, sizeof b);
    copy_field(b.Name, c.name);
    copy_field(b.IpAddr, c.ip);
    b.DeviceNo = c.device;
    b.Family = c.family;
    int judged = BadBrowseData(index);
    EXPECT_EQ(judged, c.expect) << c.name;
    if (judged == 0) BrowseDataIndex++;
  }
  EXPECT_EQ(field_str(BrowseData[0].Name), "Unknown");
  EXPECT_EQ(BrowseDataIndex, 2);
}

TEST_F(PanelNet, ABrowseOfOneHostIsTypeSixteenAndOpensTheBrowse) {
  ASSERT_EQ(udp_rq_send(active_udp_socket, PACKET_BROWSE_ONE, "127.0.0.1", 0xFFFF, nullptr, 0, 3, 0), 0);
  ASSERT_TRUE(agent.wait_for(1, 15));
  peer::Bytes d = agent.received()[0].data;
  EXPECT_EQ(peer::get16(d, 0), GET_BROWSEDATA);
  EXPECT_EQ(d.size(), 22u);
  // Any agent may answer a browse, but at the port it went to.
  std::vector<u8> a = answer(GET_BROWSEDATA, 7, 1, sizeof(BrowseRecord));
  EXPECT_EQ(answer_check(a.data(), static_cast<s32>(a.size()), address("127.0.0.5", static_cast<u16>(pd.port()))),
            ANSWER_OK);
  EXPECT_EQ(answer_check(a.data(), static_cast<s32>(a.size()),
                         address("127.0.0.5", static_cast<u16>(pd.port() + 1))),
            ANSWER_FOREIGN);
  // The host of a browse of one host is a dotted address, never looked up.
  EXPECT_EQ(udp_rq_send(active_udp_socket, PACKET_BROWSE_ONE, "localhost", 0xFFFF, nullptr, 0, 3, 0), 1);
}

}  // namespace
