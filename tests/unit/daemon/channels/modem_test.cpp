// The dial-up modem link: the frame check sum and wrapping, the frame
// assembly byte by byte, the classification of modem answers, the serving of
// framed requests through the agent (password rule, short requests, the
// alarm-time data), the alarm hand-off, and the state machine against the
// Hayes modem simulator (tools/modemsim): the reset dialogue, an incoming
// call with its invitation and requests, silence, malformed line input, the
// alarm-call schedule on a test clock and an accepted alarm call.  The
// modem's pauses run at a tenth of their length through the sleep seam.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "daemon/channels/modem.h"
#include "support/link_state.h"
#include "support/modemsim_client.h"
#include "support/peer_client.h"
#include "support/test_names.h"
#include "unit/daemon/store_fixture.h"

namespace peer = vt::peer;
using peer::Bytes;
using vt::ModemFrame;
using vt::ModemSim;

namespace {

// Names the environment variable holding the path of the carrier file. start_sim points it at the
// simulator's file and CarrierHookReadsTheFileAtEveryTest at a file of its own; both take it away
// again, because the environment outlives a single test.
const char CARRIER_HOOK[] = "VIGENT_MODEM_CARRIER_FILE";
// Any value other than 0 turns the password rule on, as udp_answer shows by treating a stored 0 as
// no password.
constexpr u16 kDigest = 294;  // CalculatePassword("abc")

// usleep counts microseconds, so a factor of 100 instead of 1000 gives a tenth of the pause: 1000
// ms becomes 100000 us, or 100 ms. The simulator's escape guard in start_sim is set to 40 ms to
// fit these shortened pauses.
void tenth_sleep(u32 ms) { usleep(ms * 100); }
// Replacements for modem_carrier_detect that ignore the descriptor, so a test on a plain pty
// decides for itself whether the line is up.
int carrier_on(int) { return 1; }
int carrier_off(int) { return 0; }

// Wraps a datagram with the link's own code, in place: n goes in as the datagram length and comes
// back as the frame length, 8 more. The copy into b is unchecked, so the datagram must fit the
// buffer, and above MODEM_DATAGRAM_MAX the wrapping itself is refused.
Bytes frame_of(const Bytes &datagram) {
  u8 b[MODEM_BUFFER_SIZE] = {};
  memcpy(b, datagram.data(), datagram.size());
  s32 n = static_cast<s32>(datagram.size());
  EXPECT_EQ(Modem_AddOrCheckHeader(b, &n, 1), 0);
  return Bytes(b, b + n);
}

// The datagrams of the frames in a byte stream written by the modem link,
// read by the frame table: 01 00 FE FF, length L, datagram, byte sum.
std::vector<Bytes> frames_in(const Bytes &line) {
  std::vector<Bytes> out;
  // Four start bytes and two length bytes must be present before they are read, hence the 6. The
  // index has no step here because a byte that starts no frame moves it by one and a frame moves
  // it by its whole length.
  for (size_t i = 0; i + 6 <= line.size();) {
    if (line[i] != 0x01 || line[i + 1] != 0x00 || line[i + 2] != 0xFE || line[i + 3] != 0xFF) {
      i++;
      continue;
    }
    // The length is low byte first and counts the framing too, so 0A 00 means 10 bytes: 6 in
    // front, a datagram of 2 and a sum of 2. Less than 8 cannot be a frame, and a frame reaching
    // past the end is incomplete; both end the scan.
    size_t total = line[i + 4] | (line[i + 5] << 8);
    if (total < 8 || i + total > line.size()) break;
    unsigned sum = 0;
    // The sum covers the start pattern, the length and the datagram, but not the two sum bytes
    // themselves. It is compared in its low 16 bits, low byte first.
    for (size_t k = 0; k + 2 < total; k++) sum += line[i + k];
    if ((sum & 0xFFFF) == static_cast<unsigned>(line[i + total - 2] | (line[i + total - 1] << 8)))
      out.push_back(Bytes(line.begin() + static_cast<long>(i + 6), line.begin() + static_cast<long>(i + total - 2)));
    // A frame with a wrong sum is stepped over as well, without being returned. A test therefore
    // sees a damaged answer as a missing one, which its check on the number of frames catches.
    i += total;
  }
  return out;
}

/* ------------------------------------------------------------- framing */

TEST(ModemFrame, SmallestDatagramWrapsToTheDocumentedBytes) {
  // Worked by hand: 01 + 00 + FE + FF + 0A + 00 + 03 + 00 is 523, or 0x020B, sent as 0B 02. The
  // expected bytes are written out so that an error shared by wrapping and checking cannot hide.
  Bytes f = frame_of({0x03, 0x00});
  EXPECT_EQ(f, (Bytes{0x01, 0x00, 0xFE, 0xFF, 0x0A, 0x00, 0x03, 0x00, 0x0B, 0x02}));
  EXPECT_EQ(Modem_Checksum(f.data(), 8), 0x020B);
  s32 n = static_cast<s32>(f.size());
  // With 0 as the last argument the same function checks and unwraps: the datagram moves to the
  // front of the buffer and n drops from 10 to 2.
  ASSERT_EQ(Modem_AddOrCheckHeader(f.data(), &n, 0), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(f[0], 0x03);
  EXPECT_EQ(f[1], 0x00);

  // A datagram that would not fit the 1524-byte line buffer is refused.
  std::vector<u8> big(MODEM_BUFFER_SIZE + 8, 0);
  // The framing adds 8 bytes, so the longest datagram fills MODEM_BUFFER_SIZE exactly and one byte
  // more is refused with 2, its length untouched. The vector has 8 bytes to spare, so even a
  // wrapped over-long datagram would stay inside it and show up as a failed expectation, not as a
  // memory error.
  s32 len = MODEM_DATAGRAM_MAX + 1;
  EXPECT_EQ(Modem_AddOrCheckHeader(big.data(), &len, 1), 2);
  EXPECT_EQ(len, MODEM_DATAGRAM_MAX + 1);
  len = MODEM_DATAGRAM_MAX;
  EXPECT_EQ(Modem_AddOrCheckHeader(big.data(), &len, 1), 0);
  EXPECT_EQ(len, MODEM_BUFFER_SIZE);
}

TEST(ModemFrame, CheckRefusesBadFramesAndLeavesThemAlone) {
  // A datagram of 4 bytes makes a frame of 12. The cases below break one property each: the sum, a
  // datagram byte (index 7 is the second one), the minimum of 8 bytes, and the match between the
  // declared 12 and the 13 bytes passed in.
  Bytes good = frame_of({0x03, 0x00, 0x01, 0x00});
  struct Case {
    const char *name;
    Bytes frame;
  } cases[] = {
      {"wrong sum", [&] { Bytes b = good; b.back() ^= 1; return b; }()},
      {"a byte changed", [&] { Bytes b = good; b[7] ^= 0x40; return b; }()},
      {"seven bytes", Bytes(good.begin(), good.begin() + 7)},
      {"trailing byte", [&] { Bytes b = good; b.push_back(0); return b; }()},
  };
  for (const Case &c : cases) {
    Bytes b = c.frame;
    // The check works in place, so a refusal has to leave both the length and the bytes as they
    // were. That is why each case runs on a copy and is compared with its original afterwards.
    s32 n = static_cast<s32>(b.size());
    EXPECT_EQ(Modem_AddOrCheckHeader(b.data(), &n, 0), 1) << c.name;
    EXPECT_EQ(n, static_cast<s32>(c.frame.size())) << c.name;
    EXPECT_EQ(b, c.frame) << c.name;
  }
}

struct AssemblyCase {
  const char *name;
  Bytes input;
  bool finished;
  Bytes collected;  // the receive buffer afterwards
};
// GoogleTest finds this by argument-dependent lookup when it prints the parameter, so it must stay
// in the namespace of the type. Without it a failure would show the raw bytes of the struct.
void PrintTo(const AssemblyCase &c, std::ostream *os) { *os << c.name; }

class ModemAssembly : public store_test::StoreTest, public ::testing::WithParamInterface<AssemblyCase> {
 protected:
  // The receive buffer, its length and the collecting flag are globals of the link, so a
  // half-collected frame from one case would otherwise run into the next.
  void SetUp() override {
    StoreTest::SetUp();
    vt::reset_modem_link();
  }
};

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Bytes kSmallFrame = {0x01, 0x00, 0xFE, 0xFF, 0x0A, 0x00, 0x03, 0x00, 0x0B, 0x02};

TEST_P(ModemAssembly, CollectsFromTheLastStart) {
  const AssemblyCase &c = GetParam();
  int starts = 0;
  // Modem_IsHeader takes the line one byte at a time and reports when a start has been recognised.
  // The count is checked as a lower bound because an input may hold several starts:
  // start_inside_a_frame_restarts declares 32 bytes, delivers two of them and then begins
  // kSmallFrame, which alone must remain in the buffer.
  for (u8 b : c.input) starts += Modem_IsHeader(b);
  EXPECT_GE(starts, c.collected.empty() ? 0 : 1);
  // Asking whether the frame is finished also uses up the answer, so the order of these two calls
  // matters. The bytes stay in Modem_Buffer afterwards, which is what allows the comparison at the
  // end.
  EXPECT_EQ(Modem_IsFinished(), c.finished ? 1 : 0);
  EXPECT_EQ(Modem_IsFinished(), 0) << "a frame is reported complete once";
  EXPECT_EQ(Bytes(Modem_Buffer, Modem_Buffer + Modem_BufferLen), c.collected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModemAssembly,
    ::testing::Values(
        AssemblyCase{"standard", kSmallFrame, true, kSmallFrame},
        AssemblyCase{"other_start_pattern",
                     {0x55, 0xAA, 0xAA, 0x55, 0x0A, 0x00, 0x03, 0x00, 0x0B, 0x02},
                     true,
                     {0x55, 0xAA, 0xAA, 0x55, 0x0A, 0x00, 0x03, 0x00, 0x0B, 0x02}},
        AssemblyCase{"text_before_a_start", cat({Bytes{'L', 'U', 'M', 'B', 'E', 'X', ' ', '1', '\r'}, kSmallFrame}),
                     true, kSmallFrame},
        AssemblyCase{"zero_length_is_no_start", {0x01, 0x00, 0xFE, 0xFF, 0x00, 0x00, 0x03, 0x00}, false, {}},
        AssemblyCase{"start_inside_a_frame_restarts",
                     cat({Bytes{0x01, 0x00, 0xFE, 0xFF, 0x20, 0x00, 0x11, 0x22}, kSmallFrame}), true, kSmallFrame},
        AssemblyCase{"truncated_frame_waits",
                     {0x01, 0x00, 0xFE, 0xFF, 0x20, 0x00, 0x11, 0x22},
                     false,
                     {0x01, 0x00, 0xFE, 0xFF, 0x20, 0x00, 0x11, 0x22}},
        AssemblyCase{"garbage", {'A', 'T', 0x00, 0xFF, 0x7E, '+', '+', '+', 0x13}, false, {}}),
    vt::PrintedName());

TEST_F(ModemAssembly, AppendsStopAtTheBufferAndTheNextStartIsTaken) {
  // A start declaring 2000 bytes can never complete: the collection is
  // dropped when it reaches the buffer's end, and the next frame is taken.
  for (u8 b : Bytes{0x01, 0x00, 0xFE, 0xFF, 0xD0, 0x07}) Modem_IsHeader(b);
  // The six start bytes are already stored, so 1518 zeros fill the 1524-byte buffer and the rest
  // of the 1600 arrive after the collection was dropped. The length is checked after each byte
  // because an overrun in the middle could be hidden by a later reset.
  for (int i = 0; i < 1600; i++) {
    Modem_IsHeader(0);
    ASSERT_LE(Modem_BufferLen, MODEM_BUFFER_SIZE);
  }
  EXPECT_EQ(Modem_PacketIncoming, 0);
  EXPECT_EQ(Modem_IsFinished(), 0);
  for (u8 b : kSmallFrame) Modem_IsHeader(b);
  EXPECT_EQ(Modem_IsFinished(), 1);
  EXPECT_EQ(Bytes(Modem_Buffer, Modem_Buffer + Modem_BufferLen), kSmallFrame);
}

/* --------------------------------------------------- a plain pty line */

// A pty pair: the modem link on the slave (non-blocking, as the port is
// opened), the test on the master.
class ModemLine : public store_test::StoreTest {
 protected:
  int master = -1;
  int slave = -1;

  void SetUp() override {
    StoreTest::SetUp();
    vt::reset_modem_link();
    struct termios raw;
    memset(&raw, 0, sizeof raw);
    // Raw mode keeps the terminal layer from echoing bytes back or translating carriage returns
    // and line feeds, which would change both binary frames and modem answers.
    cfmakeraw(&raw);
    ASSERT_EQ(openpty(&master, &slave, nullptr, &raw, nullptr), 0);
    fcntl(slave, F_SETFL, fcntl(slave, F_GETFL) | O_NONBLOCK);
    // The master has to be non-blocking as well, because written() reads until nothing is left and
    // would otherwise hang on an empty line.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    Modem_Device = slave;
    // The link's pauses take no time: they only move the fixed clock on.
    clock_set_for_test(TEST_MONOTONIC, monotonic_ms(), [](u32) {});
    modem_carrier_detect = carrier_on;
    // Slots count from 0 and the Dev number of a request from 1, so these are Dev 1 and Dev 3.
    // Slot 1 stays free on purpose: a request for Dev 2 has to meet an empty slot.
    named(0, "UPS1", "SN-0001");
    named(2, "UPS3", "SN-0003");
  }
  void TearDown() override {
    clock_set_for_test(TEST_MONOTONIC, -1);
    modem_carrier_detect = modem_carrier_line;
    // Cleared before the slave is closed, so that the link does not keep a descriptor number which
    // a later open could be given again. Tests that set the device to 0 themselves pass through
    // unchanged.
    if (Modem_Device.load() == slave) Modem_Device = 0;
    vt::reset_modem_link();
    close(slave);
    close(master);
    StoreTest::TearDown();
  }

  static void named(int slot, const char *name, const char *serial) {
    DeviceRecord &r = *SM_DEV[slot];
    copy_field(r.Name, name);
    copy_field(r.Serial, serial);
    r.Family = 255;
    r.Connection = 0;
    r.DataValid = 1;
    copy_field(r.StatusText, "OK");
  }

  // Puts bytes on the line towards the modem link and waits until they can be read.
  void put(const Bytes &b) {
    // Writing to the master does not mean the slave can read yet. As the slave does not block, a
    // reader called too early would find an empty line, so up to two seconds are spent waiting for
    // the bytes to arrive.
    ASSERT_EQ(write(master, b.data(), b.size()), static_cast<ssize_t>(b.size()));
    struct pollfd p = {slave, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
  }
  // Everything the modem link wrote so far.
  Bytes written() {
    // Reading empties the line, so each call returns just what was written since the one before.
    // Tests use this to check that a step sent nothing at all.
    Bytes out;
    u8 buf[4096];
    ssize_t n;
    while ((n = read(master, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
    return out;
  }
  // Serves one framed datagram as the line reader hands it over; the
  // datagrams that came back.
  std::vector<Bytes> serve(const Bytes &datagram, int *result = nullptr) {
    // Only the length of the frame is copied into the shared buffer, so bytes of an earlier,
    // longer frame remain behind it. RequestsShorterThanTheirPayloadAreRefused depends on that.
    Bytes f = frame_of(datagram);
    memcpy(Modem_Buffer, f.data(), f.size());
    int r = Modem_udp_receive(Modem_Buffer, static_cast<s32>(f.size()));
    if (result != nullptr) *result = r;
    return frames_in(written());
  }
  // The answer the agent gives the same request over UDP, in wire order.
  static Bytes udp_answer(const Bytes &datagram) {
    // Filled with zeros so that a cut datagram reads as if its missing header fields were 0: 03 00
    // alone becomes a request for Dev 0, which is answered with error 1.
    u8 request[UDP_PACKET_MAX] = {};
    memcpy(request, datagram.data(), datagram.size());
    UdpHeader h;
    memcpy(&h, request, sizeof h);
    // The agent is called with the header passed through swap_udp_header, and the answer's header
    // is swapped back below, so that the result can be compared with the line byte for byte.
    swap_udp_header(&h);
    memcpy(request, &h, sizeof h);
    u8 response[UDP_PACKET_MAX];
    s32 length = 0;
    // An answer that is no longer than its header counts as no answer and comes back empty.
    if (udp_agent_parse(request, static_cast<s32>(datagram.size()), response, &length, 0, 0) != 1 ||
        length <= UDP_HEADER_SIZE)
      return {};
    memcpy(&h, response, sizeof h);
    u16 digest = INI.SystemSettings.PasswordProtection;
    // The second payload byte of an error answer is compared with the wrong-password code. Such an
    // answer must not be stamped with the digest, or a caller who guessed wrong would be told the
    // right value.
    bool refused_password = h.Ident == UDP_ERROR && response[UDP_HEADER_SIZE + 1] == UDP_ERR_WRONG_PASSWORD;
    if (digest != 0 && !refused_password) h.Password = digest;
    swap_udp_header(&h);
    memcpy(response, &h, sizeof h);
    return Bytes(response, response + length);
  }
};

struct ResultCase {
  const char *answer;
  int code;
  const char *word;
};
void PrintTo(const ResultCase &c, std::ostream *os) { *os << vt::spelled(c.answer); }

class ModemResults : public ModemLine, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(ModemResults, LastLineGivesTheCode) {
  const ResultCase &c = GetParam();
  std::string a = c.answer;
  // An empty answer must not go through put(), which would wait for bytes that never come and then
  // fail.
  if (!a.empty()) put(Bytes(a.begin(), a.end()));
  char word[MODEM_WORD_SIZE];
  // The last line with text counts, so the echoed ATZ before OK is ignored. The word ends at the
  // first blank, which makes NO CARRIER and NO ANSWER both NO with code 3. A numeric answer gives
  // its first digit, so 12 is code 1. Unknown text is 254, and so are bare line ends; 255 means
  // nothing was read.
  EXPECT_EQ(Modem_FindLastResult(word, 1), c.code) << c.answer;
  EXPECT_STREQ(word, c.word);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ModemResults,
    ::testing::Values(ResultCase{"\r\nOK\r\n", 0, "OK"}, ResultCase{"ATZ\r\r\nOK\r\n", 0, "OK"},
                      ResultCase{"\r\nCONNECT 9600\r\n", 1, "CONNECT"}, ResultCase{"\r\nRING\r\n", 2, "RING"},
                      ResultCase{"\r\nNO CARRIER\r\n", 3, "NO"}, ResultCase{"\r\nNO ANSWER\r\n", 3, "NO"},
                      ResultCase{"\r\nERROR\r\n", 4, "ERROR"}, ResultCase{"\r\nBUSY\r\n", 7, "BUSY"},
                      ResultCase{"0\r", 0, "0"}, ResultCase{"12\r", 1, "12"}, ResultCase{"7\r", 7, "7"},
                      ResultCase{"\r\nHELLO\r\n", 254, "HELLO"},
                      ResultCase{"\x01\x02\xFE garbage\n", 254, "\x01\x02\xFE"}, ResultCase{"\r\n\r\n", 254, ""},
                      ResultCase{"", 255, ""}),
    vt::PrintedName());

TEST_F(ModemLine, FramedRequestsGetTheAgentsUdpAnswers) {
  const Bytes requests[] = {
      peer::request(peer::kGetIdentif, 1, 0),
      peer::request(peer::kGetStatus, 3, 0),
      peer::devdata_request(1, 0),
      peer::request(peer::kGetStatus, 2, 0),   // a free slot: error 2
      peer::request(peer::kGetStatus, 17, 0),  // error 1
      peer::request(0x77, 1, 0),               // error 99
      Bytes{0x03, 0x00},                       // cut header: Dev 0, error 1
  };
  for (const Bytes &rq : requests) {
    std::vector<Bytes> got = serve(rq);
    Bytes expected = udp_answer(rq);
    // Without this check, two paths that both stayed silent could pass as equal.
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], expected);
  }
  // The header of one answer, byte for byte.
  std::vector<Bytes> got = serve(peer::devdata_request(3, 0));
  // The bytes A4 02 in this header are 0x02A4, or 676 bytes of payload; with the 16 bytes of the
  // header that makes the 692 checked below. The 01 at offset 14 marks a response.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(Bytes(got[0].begin(), got[0].begin() + 16),
            Bytes({0x04, 0, 0x03, 0, 0, 0, 0x01, 0, 0xA4, 0x02, 0, 0, 0, 0, 0x01, 0}));
  EXPECT_EQ(got[0].size(), 692u);
}

TEST_F(ModemLine, PasswordRuleAsOnUdp) {
  INI.SystemSettings.PasswordProtection = kDigest;
  // With the digest set to 294, a request carrying 7 is refused with error 4 and a password field
  // of 0. The correct digest below gets the real answer, with the digest in its header.
  std::vector<Bytes> wrong = serve(peer::request(peer::kGetIdentif, 1, 7));
  ASSERT_EQ(wrong.size(), 1u);
  peer::Error e;
  ASSERT_TRUE(peer::parse_error(wrong[0], &e));
  EXPECT_EQ(e.code, 4);
  EXPECT_EQ(peer::decode_header(wrong[0]).password, 0) << "a refused caller never learns the digest";

  std::vector<Bytes> right = serve(peer::request(peer::kGetIdentif, 1, kDigest));
  ASSERT_EQ(right.size(), 1u);
  EXPECT_EQ(peer::decode_header(right[0]).ident, peer::kGetIdentif);
  EXPECT_EQ(peer::decode_header(right[0]).password, kDigest);
}

TEST_F(ModemLine, ResponsesBadChecksAndEmptyInputGetNoAnswer) {
  Bytes response = peer::request(peer::kGetStatus, 1, 0);
  response[14] = 1;  // RR: a response
  // Starts at a value the call does not return here, so the 0 below shows that a response was
  // taken without complaint and merely left unanswered.
  int r = -1;
  EXPECT_TRUE(serve(response, &r).empty());
  EXPECT_EQ(r, 0);

  Bytes f = frame_of(peer::request(peer::kGetStatus, 1, 0));
  // Offset 8 lies inside the datagram, two bytes after the six of the framing, so the start and
  // length stay valid and only the sum fails. That gives 2, while an empty input gives 1.
  f[8] ^= 0x10;
  memcpy(Modem_Buffer, f.data(), f.size());
  EXPECT_EQ(Modem_udp_receive(Modem_Buffer, static_cast<s32>(f.size())), 2);
  EXPECT_EQ(Modem_udp_receive(Modem_Buffer, 0), 1);
  EXPECT_TRUE(written().empty());
}

TEST_F(ModemLine, RequestsShorterThanTheirPayloadAreRefused) {
  PortState &ps = SM->PortState;
  // A whole switch-off request is carried out (recorded for the port) ...
  serve(peer::shutdown_request(1, 0, 300, 5));
  EXPECT_EQ(ps.LastCommandKind, 14);
  EXPECT_EQ(ps.LastCommandArg1, 300);
  // ... but cut ones are not, although the buffer still holds the bytes of
  // the earlier, longer frame where their payload would be.
  for (size_t cut : {16u, 18u, 19u}) {
    // Cleared before the cut requests so that a kind other than 0 can only come from one of them.
    // A cut of 16 leaves the bare header, and 18 and 19 leave two and three payload bytes, too few
    // for either kind of request.
    ps.LastCommandKind = 0;
    ps.LastCommandArg1 = 0;
    Bytes rq = peer::shutdown_request(1, 0, 900, 1);
    rq.resize(cut);
    serve(rq);
    EXPECT_EQ(ps.LastCommandKind, 0) << cut << " bytes";
    Bytes cmd = peer::command_request(1, 0, 4, 0);
    cmd.resize(cut);
    serve(cmd);
    EXPECT_EQ(ps.LastCommandKind, 0) << cut << " bytes";
  }
}

TEST_F(ModemLine, FirstTwoAnswersOfAnUnacceptedAlarmCarryTheSnapshot) {
  copy_field(SM_DEV[2]->DeviceData.StatusTextCopy, "live data");
  copy_field(SM_DEV[0]->DeviceData.StatusTextCopy, "slot 0");
  // The whole record is copied first and then one text is changed, so the text in an answer tells
  // whether it came from the snapshot or from the live record.
  Modem_AlarmSMDEV = *SM_DEV[2];
  copy_field(Modem_AlarmSMDEV.DeviceData.StatusTextCopy, "alarm time");
  Modem_AlarmDial = 1;
  Modem_AlarmAccepted = 0;
  Modem_LastBadUPSIndex = 2;
  INI.SystemSettings.PasswordProtection = kDigest;

  // Returns a marker instead of failing when there is no answer or one of another size, so the
  // table below can expect a refusal like any other text. The status text starts two bytes into
  // the payload, after the 16-byte header.
  auto status_text = [&](u16 dev, u16 password) {
    std::vector<Bytes> got = serve(peer::devdata_request(dev, password));
    if (got.size() != 1) return std::string("<no answer>");
    if (got[0].size() != 692) return std::string("<error>");
    return peer::text_at(got[0], 16 + 2, 30);
  };
  // The order matters, since the counter carries on from row to row. An answer for another device
  // and a refused password leave it at 1, so neither uses up one of the two snapshot answers; from
  // the third good fetch on the live record is sent, while the counter goes on to 4.
  struct Step {
    u16 dev;
    u16 password;
    const char *text;
    int count;  // Modem_AlarmDevDataProceed afterwards
  } steps[] = {
      {3, kDigest, "alarm time", 1}, {1, kDigest, "slot 0", 1},   {3, 0, "<error>", 1},
      {3, kDigest, "alarm time", 2}, {3, kDigest, "live data", 3}, {3, kDigest, "live data", 4},
  };
  for (const Step &s : steps) {
    EXPECT_EQ(status_text(s.dev, s.password), s.text) << "Dev " << s.dev;
    EXPECT_EQ(Modem_AlarmDevDataProceed, s.count);
  }
  Modem_AlarmAccepted = 1;
  EXPECT_EQ(status_text(3, kDigest), "live data");
  EXPECT_EQ(Modem_AlarmDevDataProceed, 4) << "an accepted alarm counts no more";
}

TEST_F(ModemLine, RequestSenderFramesADatagram) {
  SM_DEV[2]->PeerPassword = 1234;
  // Mode 0 builds the request itself and takes the password from the record of the addressed
  // device: Dev 3 is slot 2, hence 1234. Mode 2 below sends a finished datagram unchanged.
  ASSERT_EQ(Modem_rq_send(0, peer::kGetDevData, 3, nullptr, 0), 0);
  std::vector<Bytes> got = frames_in(written());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], peer::devdata_request(3, 1234));

  Bytes whole = peer::request(peer::kGetStatus, 1, 5);
  ASSERT_EQ(Modem_rq_send(2, 0, 0, whole.data(), static_cast<s32>(whole.size())), 0);
  got = frames_in(written());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], whole);

  // The refusals have their own codes: 3 for an over-long datagram or an unknown mode, 2 without a
  // carrier, 1 without an open port. None of the first three may leave bytes on the line, which is
  // checked before the port is taken away.
  std::vector<u8> big(MODEM_DATAGRAM_MAX + 1, 0);
  EXPECT_EQ(Modem_rq_send(2, 0, 0, big.data(), static_cast<s32>(big.size())), 3);
  EXPECT_EQ(Modem_rq_send(9, 1, 1, nullptr, 0), 3);
  modem_carrier_detect = carrier_off;
  EXPECT_EQ(Modem_rq_send(0, 1, 1, nullptr, 0), 2);
  EXPECT_TRUE(written().empty());
  Modem_Device = 0;
  EXPECT_EQ(Modem_rq_send(0, 1, 1, nullptr, 0), 1);
}

TEST_F(ModemLine, HangUpTriesThreeTimesWhileTheCarrierStays) {
  auto count = [](const std::string &hay, const std::string &needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) n++;
    return n;
  };
  // The fixture's carrier stays up whatever is sent, so the three attempts are used up and the
  // link still counts as connected. With the carrier gone, one attempt is enough and the flag is
  // cleared.
  Modem_Connected = 1;
  EXPECT_EQ(Modem_HangUp(), 0);
  EXPECT_EQ(Modem_Connected, 1) << "still connected: the silence rule tries again";
  Bytes w = written();
  std::string sent(w.begin(), w.end());
  EXPECT_EQ(count(sent, "+++"), 3u);
  EXPECT_EQ(count(sent, "ATH0\n\r"), 3u);

  modem_carrier_detect = carrier_off;
  EXPECT_EQ(Modem_HangUp(), 0);
  EXPECT_EQ(Modem_Connected, 0);
  w = written();
  EXPECT_EQ(std::string(w.begin(), w.end()), "+++ATH0\n\r") << "one attempt once the carrier is gone";
  Modem_Device = 0;
  EXPECT_EQ(Modem_HangUp(), 1);
}

TEST_F(ModemLine, CarrierHookReadsTheFileAtEveryTest) {
  // The fixture installed a fixed answer, so the real test has to be put back before the hook can
  // be exercised.
  modem_carrier_detect = modem_carrier_line;
  std::string file = dir + "carrier";
  setenv(CARRIER_HOOK, file.c_str(), 1);
  EXPECT_EQ(Modem_IsCD(), 0) << "no file: no carrier";
  // The same file is rewritten between the tests, so a value read once and remembered would fail
  // at the second text. A leading 1 means carrier, with or without a line end; other content means
  // none. CarrierDetect has to follow the returned value.
  for (const char *text : {"1\n", "0\n", "1", "x"}) {
    store_test::write_text(file, text);
    EXPECT_EQ(Modem_IsCD(), text[0] == '1' ? 1 : 0) << text;
    EXPECT_EQ(CarrierDetect, text[0] == '1' ? 1 : 0);
  }
  unsetenv(CARRIER_HOOK);
  Modem_Device = 0;
  EXPECT_EQ(Modem_IsCD(), 0);
  EXPECT_EQ(CarrierDetect, 0);
}

TEST_F(ModemLine, FailedOpeningIsLoggedOnceAndStopsTheChannel) {
  Modem_Device = 0;
  copy_field(INI.ModemConfig.Port, "/nonexistent/tty");
  // The second run repeats the failure from step 1. Both runs must end in the idle step 10, yet
  // the log may hold the message just once.
  for (int run = 0; run < 2; run++) {
    Modem_TimerStep = 1;
    EXPECT_EQ(Modem_Timer(), 1);
    EXPECT_EQ(Modem_TimerStep.load(), 10);
    EXPECT_EQ(Modem_Device.load(), 0);
  }
  EXPECT_EQ(store_test::count_lines_with(event_log(), "Cannot open modem port: /nonexistent/tty !"), 1);
}

TEST_F(ModemLine, OpeningIsCloseOnExecAndSetupFillsOnlyEmptyDefaults) {
  Modem_Device = 0;
  // The slave's own path is opened a second time, so the link gets a descriptor separate from the
  // fixture's. Closing it can then be proved by the failing fcntl at the end.
  copy_field(INI.ModemConfig.Port, ptsname(master));
  copy_field(INI.ModemConfig.DialString, "ATDP");
  ASSERT_EQ(Modem_Open(), 0);
  int fd = Modem_Device.load();
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  Modem_Setup();
  EXPECT_EQ(field_str(INI.ModemConfig.InitString), "ATX3&K0");
  EXPECT_EQ(field_str(INI.ModemConfig.DialString), "ATDP");
  Modem_Close();
  EXPECT_EQ(Modem_Device.load(), 0);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

/* ------------------------------------------------------------- hand-off */

TEST_F(ModemLine, LatestCallWinsAndARunningAlarmKeepsItsSnapshot) {
  Modem_Device = 0;  // no port: dialling and hang-ups do nothing
  // Step 4 is the running state, in which a waiting call is taken. Setting it directly avoids the
  // opening steps, which would need a port.
  Modem_TimerStep = 4;
  copy_field(INI.ModemConfig.Number1, "111");
  INI.ModemConfig.Repeat = 0;
  DeviceRecord a = *SM_DEV[0], b = *SM_DEV[2];
  copy_field(a.DeviceData.StatusTextCopy, "first call");
  copy_field(b.DeviceData.StatusTextCopy, "second call");
  // Both calls arrive before the machine runs, so the second replaces the first together with its
  // record. The two after it carry numbers outside 0 to 15 and must not disturb the waiting call.
  Modem_CallAlarm(0, &a);
  Modem_CallAlarm(2, &b);
  Modem_CallAlarm(16, &a);  // not a slot: nothing
  Modem_CallAlarm(-1, &a);
  EXPECT_EQ(Modem_BadUPSIndex.load(), 2);
  Modem_Timer();
  // 16 is one past the last slot and stands for no waiting call, so the call has been taken and
  // the slot is free for the next one.
  EXPECT_EQ(Modem_BadUPSIndex.load(), 16);
  EXPECT_EQ(Modem_LastBadUPSIndex, 2);
  EXPECT_EQ(Modem_AlarmDial, 1);
  EXPECT_EQ(field_str(Modem_AlarmSMDEV.DeviceData.StatusTextCopy), "second call");

  // A Call during the running alarm waits in the slot; the running alarm
  // keeps the data of its own device.
  Modem_CallAlarm(0, &a);
  Modem_Timer();
  EXPECT_EQ(Modem_BadUPSIndex.load(), 0);
  EXPECT_EQ(field_str(Modem_AlarmSMDEV.DeviceData.StatusTextCopy), "second call");
  // 2 marks the alarm as given up. Ending it this way lets the call waiting for slot 0 be taken
  // once the machine is running again, and only then may the snapshot change.
  Modem_AlarmAccepted = 2;
  Modem_Timer();  // the alarm ends, then the reset
  EXPECT_EQ(Modem_AlarmDial, 0);
  Modem_TimerStep = 4;
  Modem_Timer();
  EXPECT_EQ(Modem_LastBadUPSIndex, 0);
  EXPECT_EQ(field_str(Modem_AlarmSMDEV.DeviceData.StatusTextCopy), "first call");
}

TEST(ModemHandOff, SnapshotIsNeverTorn) {
  // Records filled with one byte each go in for the device of that number;
  // whatever the modem thread takes is one whole record of its device.
  std::atomic<bool> stop{false};
  std::thread engine([&] {
    DeviceRecord r[MAX_UPS];
    // Device k is filled with the byte k + 1, so one value identifies the record and a mix of two
    // records shows up as bytes that differ from device + 1.
    for (int k = 0; k < MAX_UPS; k++) memset(&r[k], k + 1, sizeof r[k]);
    for (unsigned i = 0; !stop.load(); i++) Modem_CallAlarm(static_cast<s32>(i % MAX_UPS), &r[i % MAX_UPS]);
  });
  int taken = 0;
  // The deadline keeps a slow machine from running on for 2000 records; the test then settles for
  // those it got, as long as there was at least one.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (taken < 2000 && std::chrono::steady_clock::now() < deadline) {
    s32 device = Modem_TakeAlarm();
    if (device < 0) continue;
    taken++;
    const u8 *p = reinterpret_cast<const u8 *>(&Modem_AlarmSMDEV);
    size_t bad = 0;
    for (size_t k = 0; k < sizeof(DeviceRecord); k++) bad += p[k] != device + 1;
    ASSERT_EQ(bad, 0u) << "device " << device;
  }
  stop = true;
  engine.join();
  EXPECT_GT(taken, 0);
  // The engine may have left a call waiting when it stopped. The slot is global, so it is emptied
  // to keep that call out of later tests.
  Modem_BadUPSIndex = MODEM_NO_ALARM;
}

/* ------------------------------------------- against the modem simulator */

class ModemSimTest : public store_test::StoreTest {
 protected:
  ModemSim sim;

  void SetUp() override {
    StoreTest::SetUp();
    vt::reset_modem_link();
    // Unlike on the plain pty, the pauses really take time here, because the simulator is a
    // separate partner on the line and has to see the silence around the escape sequence.
    clock_set_for_test(TEST_MONOTONIC, monotonic_ms(), tenth_sleep);
    INI.ModemConfig.Allowed = 1;
    INI.ModemConfig.IncommingAllowed = 1;
    unit(0, "UPS1", "SN-0001");
    unit(2, "UPS3", "SN-0003");
  }
  void TearDown() override {
    unsetenv(CARRIER_HOOK);
    clock_set_for_test(TEST_MONOTONIC, -1);
    vt::reset_modem_link();
    sim.stop();
    StoreTest::TearDown();
  }

  static void unit(int slot, const char *name, const char *serial) {
    DeviceRecord &r = *SM_DEV[slot];
    copy_field(r.Name, name);
    copy_field(r.Serial, serial);
    r.Family = 21;
    r.DataValid = 1;
    copy_field(r.StatusText, "OK");
    copy_field(r.DeviceData.StatusTextCopy, "live data");
  }

  // Starts the simulator (escape guard 40 ms: the link's pauses run at a
  // tenth) and points the port and the carrier hook at it.
  void start_sim(std::vector<std::string> args = {}) {
    std::vector<std::string> all = {"--guard-ms", "40", "--ring-ms", "200"};
    all.insert(all.end(), args.begin(), args.end());
    ASSERT_TRUE(sim.start(all));
    copy_field(INI.ModemConfig.Port, sim.pty().c_str());  // the link's path is longer than the field
    setenv(CARRIER_HOOK, sim.carrier_path().c_str(), 1);
  }

  // Ticks the machine (20 ms apart) until pred holds; false after `seconds`.
  bool tick_until(const std::function<bool()> &pred, double seconds = 10) {
    // 50 ticks make a second, so the default of 10 seconds is 500 ticks. The time spent inside
    // Modem_Timer comes on top, which makes the limit a lower bound. The condition is tested after
    // a tick, so at least one tick runs.
    for (int i = 0; i < static_cast<int>(seconds * 50); i++) {
      Modem_Timer();
      if (pred()) return true;
      usleep(20000);
    }
    return false;
  }
  // Steps 0 to 3: open, set up, reset; then running (step 4).
  bool ready() {
    // The link reaches step 4 as soon as its last command is written, which can be before the
    // simulator has logged it. Waiting for ATS0= keeps the later comparison of the command list
    // from running too early.
    return tick_until([] { return Modem_TimerStep.load() == 4; }) &&
           sim.wait_for([&] { return count_of("ATS0=") >= 1; }, 5);
  }
  // An incoming call answered and its invitation read.
  bool incoming() {
    if (!sim.ok("ring")) return false;
    return tick_until([&] { return Modem_Connected == 1 && sim.text().find("LUMBEX") != std::string::npos; });
  }
  // One framed request over the line, ticking until its answer is back.
  bool ask(const Bytes &datagram, ModemFrame *answer) {
    // The count before sending is also the index of the next frame, since frames are numbered from
    // 0. Frames already logged, from earlier questions, can therefore not be mistaken for the
    // answer.
    long before = sim.frames();
    if (before < 0 || !sim.send_frame(datagram)) return false;
    if (!tick_until([&] { return sim.frames() > before; }, 5)) return false;
    return sim.frame(before, answer);
  }
  int count_of(const std::string &command) const {
    int n = 0;
    // Compares the beginning only, so ATS0= matches both ATS0=0 and ATS0=1.
    for (const std::string &c : sim.commands()) n += c.compare(0, command.size(), command) == 0;
    return n;
  }
  // Ticks (20 ms apart) for a while without a condition.
  void idle_ticks(int n) {
    for (int i = 0; i < n; i++) {
      Modem_Timer();
      usleep(20000);
    }
  }
};

struct ResetCase {
  const char *name;
  const char *init;       // [ModemConfig] InitString
  u8 incoming;            // IncommingAllowed
  std::vector<std::string> commands;
};
void PrintTo(const ResetCase &c, std::ostream *os) { *os << c.name; }

class ModemReset : public ModemSimTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(ModemReset, ResetDialogue) {
  const ResetCase &c = GetParam();
  copy_field(INI.ModemConfig.InitString, c.init);
  INI.ModemConfig.IncommingAllowed = c.incoming;
  start_sim();
  ASSERT_TRUE(ready()) << sim.log_text();
  // The whole list is compared, so an extra, missing or reordered command fails. An empty
  // InitString has been replaced by ATX3&K0, and IncommingAllowed decides between ATS0=1 and
  // ATS0=0.
  EXPECT_EQ(sim.commands(), c.commands);
  EXPECT_EQ(Modem_Connected, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ModemReset,
                         ::testing::Values(ResetCase{"defaults", "", 1, {"ATZ", "ATX3&K0", "ATS0=1"}},
                                           ResetCase{"own_init_no_answer", "AT&F E0", 0, {"ATZ", "AT&F E0", "ATS0=0"}}),
                         vt::PrintedName());

TEST_F(ModemSimTest, IncomingCallIsAnsweredServedHungUpAndReset) {
  start_sim();
  ASSERT_TRUE(ready());
  ASSERT_TRUE(incoming()) << sim.log_text();
  EXPECT_EQ(sim.text(), "LUMBEX SN-0001\r") << "slot 0 without an alarm";

  ModemFrame answer;
  ASSERT_TRUE(ask(peer::request(peer::kGetStatus, 1, 0), &answer));
  EXPECT_TRUE(answer.ok);
  peer::Status st;
  ASSERT_TRUE(peer::parse_status(answer.datagram, &st));
  EXPECT_EQ(st.status_text, "OK");
  ASSERT_TRUE(ask(peer::devdata_request(3, 0), &answer));
  EXPECT_EQ(answer.datagram.size(), 692u);
  EXPECT_EQ(peer::text_at(answer.datagram, 18, 30), "live data");

  // The far end hangs up: the lost line is noticed and the modem reset.
  ASSERT_TRUE(sim.ok("hangup"));
  // Step 3 is the reset and may last for a single tick, so it is watched for on every tick.
  // Waiting for step 4 straight away would succeed at once, as the machine is still in it when the
  // far end hangs up.
  int lost = 0;
  ASSERT_TRUE(tick_until([&] {
    lost += Modem_TimerStep.load() == 3;
    return lost > 0;
  }));
  ASSERT_TRUE(tick_until([] { return Modem_TimerStep.load() == 4; }));
  EXPECT_EQ(count_of("ATZ"), 2);
  EXPECT_EQ(Modem_Connected, 0);

  // The next caller is greeted with the UPS of the last unaccepted alarm.
  Modem_LastBadUPSIndex = 2;
  ASSERT_TRUE(incoming());
  EXPECT_EQ(sim.text(), "LUMBEX SN-0003\r");
}

TEST_F(ModemSimTest, SilentCallerIsHungUpAfterTwentySeconds) {
  start_sim();
  ASSERT_TRUE(ready());
  ASSERT_TRUE(incoming());
  // The silence is measured in whole seconds of real_time from the last data. Moving the clock by
  // hand tests both sides of the limit without waiting: 20 seconds keep the call, 21 end it.
  u32 t0 = Modem_LastData;
  real_time = t0 + 20;
  idle_ticks(5);
  EXPECT_TRUE(sim.carrier()) << "20 seconds of silence are allowed";
  EXPECT_EQ(count_of("ATH0"), 0);
  real_time = t0 + 21;
  ASSERT_TRUE(tick_until([&] { return !sim.carrier(); }));
  // One escape and one ATH0 are expected because the simulator drops the carrier at the first
  // attempt, so the repeats seen with a stuck carrier do not happen.
  EXPECT_EQ(sim.of_kind("escape").size(), 1u);
  EXPECT_EQ(count_of("ATH0"), 1);
  ASSERT_TRUE(tick_until([] { return Modem_TimerStep.load() == 4 && Modem_Connected == 0; }));
  EXPECT_EQ(count_of("ATZ"), 2);
}

struct LineCase {
  const char *name;
  // A function and not plain bytes, because most cases start from a good frame wrapped by the
  // simulator, which exists only once the test is running.
  std::function<Bytes(ModemSim &)> bad;
};
void PrintTo(const LineCase &c, std::ostream *os) { *os << c.name; }

class ModemBadInput : public ModemSimTest, public ::testing::WithParamInterface<LineCase> {};

// Bad input on the line gets no answer, and the next good frame is served.
TEST_P(ModemBadInput, NextGoodFrameIsServed) {
  start_sim();
  ASSERT_TRUE(ready());
  ASSERT_TRUE(incoming());
  long before = sim.frames();
  Bytes bad = GetParam().bad(sim);
  ASSERT_FALSE(bad.empty());
  ASSERT_TRUE(sim.send(bad));
  // Ten ticks, about 200 ms, give the link time to read the input and to answer it wrongly. The
  // good frame follows without any reset; after a truncated one it is its start pattern that makes
  // the collection begin anew.
  idle_ticks(10);
  EXPECT_EQ(sim.frames(), before) << "no answer to bad input";
  ModemFrame answer;
  ASSERT_TRUE(ask(peer::request(peer::kGetIdentif, 3, 0), &answer)) << sim.log_text();
  EXPECT_TRUE(answer.ok);
  peer::Ident id;
  ASSERT_TRUE(peer::parse_ident(answer.datagram, &id));
  EXPECT_EQ(id.name, "UPS3");
  EXPECT_EQ(Modem_Connected, 1);
}

Bytes ident_frame(ModemSim &s) { return s.wrap(peer::request(peer::kGetIdentif, 1, 0)); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ModemBadInput,
    ::testing::Values(
        LineCase{"garbage", [](ModemSim &) { return Bytes{'A', 'T', 'Z', '\r', 0xFF, 0x00, 0x13, 0x11, 0x7E, '+'}; }},
        LineCase{"wrong_check",
                 [](ModemSim &s) {
                   Bytes f = ident_frame(s);
                   f.back() ^= 0x55;
                   return f;
                 }},
        LineCase{"trailing_bytes_break_the_check",
                 [](ModemSim &s) {
                   Bytes f = ident_frame(s);
                   f.insert(f.end(), {'x', 'y'});
                   return f;
                 }},
        LineCase{"oversized",
                 [](ModemSim &) {
                   Bytes f = {0x01, 0x00, 0xFE, 0xFF, 0xD0, 0x07};  // 2000 bytes declared
                   f.resize(1700, 0x20);
                   return f;
                 }},
        LineCase{"truncated",
                 [](ModemSim &s) {
                   Bytes f = ident_frame(s);
                   f.resize(f.size() - 5);
                   return f;
                 }},
        LineCase{"zero_length", [](ModemSim &) { return Bytes{0x01, 0x00, 0xFE, 0xFF, 0x00, 0x00, 0x04, 0x00}; }},
        LineCase{"shorter_than_framing", [](ModemSim &) { return Bytes{0x01, 0x00, 0xFE, 0xFF, 0x05, 0x00}; }},
        LineCase{"a_response",
                 [](ModemSim &s) {
                   Bytes d = peer::request(peer::kGetIdentif, 1, 0);
                   d[14] = 1;
                   return s.wrap(d);
                 }}),
    vt::PrintedName());

struct ScheduleCase {
  const char *name;
  const char *number1, *number2;
  u8 repeat, delay;
  std::vector<std::pair<u32, std::string>> dials;  // seconds after the Call, number
  u32 end;                                         // seconds after the Call when it ends as not accepted
};
void PrintTo(const ScheduleCase &c, std::ostream *os) { *os << c.name; }

class ModemSchedule : public ModemSimTest, public ::testing::WithParamInterface<ScheduleCase> {};

// Nobody answers: the dials of one alarm on the test clock.
TEST_P(ModemSchedule, DialsThenGivesUp) {
  const ScheduleCase &c = GetParam();
  copy_field(INI.ModemConfig.Number1, c.number1);
  copy_field(INI.ModemConfig.Number2, c.number2);
  INI.ModemConfig.Repeat = c.repeat;
  INI.ModemConfig.Delay = c.delay;
  // The simulator leaves every dialled number unanswered, so the schedule is driven by the test
  // clock alone.
  start_sim({"--default-dial", "no-answer:600000"});
  const u32 t0 = 1700000000;
  real_time = t0;
  ASSERT_TRUE(ready());
  Modem_CallAlarm(2, SM_DEV[2]);

  std::vector<std::pair<u32, s32>> dialled;  // second, cycle position dialled
  u32 ended = 0;
  // Runs the clock one second per round, five seconds past the expected end so that a late end is
  // reported with its time. Three ticks in each second let the machine take several steps while
  // the clock stands still.
  for (u32 t = 0; t <= c.end + 5 && ended == 0; t++) {
    real_time = t0 + t;
    for (int k = 0; k < 3 && ended == 0; k++) {
      s32 before = Modem_AlarmCycle;
      Modem_Timer();
      // Only a dial moves the position to 2 or 3 (the second number and the
      // give-up on it); hang-ups move it to the pause, 0.
      if (Modem_AlarmCycle != before && Modem_AlarmCycle % 10 >= 2 && Modem_AlarmLastAction == t0 + t)
        dialled.push_back({t, before});
      // Second 0 is left out because the alarm is only just being taken up there, and a flag not
      // yet set would look like its end.
      if (t > 0 && Modem_AlarmDial == 0) ended = t;
    }
  }
  EXPECT_EQ(ended, c.end);
  EXPECT_EQ(Modem_AlarmAccepted, 2);
  EXPECT_EQ(Modem_LastBadUPSIndex, 2) << "the unaccepted alarm's UPS is kept";
  ASSERT_EQ(dialled.size(), c.dials.size());
  // The clock of the test gives the times and the simulator's log gives the numbers, so the two
  // are compared separately. The log is waited for, as it can lag behind the ticks.
  for (size_t i = 0; i < dialled.size(); i++) EXPECT_EQ(dialled[i].first, c.dials[i].first) << "dial " << i;
  std::vector<std::string> numbers;
  for (const auto &d : c.dials) numbers.push_back(d.second);
  EXPECT_TRUE(sim.wait_for([&] { return sim.dials() == numbers; }, 3)) << sim.log_text();
  EXPECT_TRUE(tick_until([] { return Modem_TimerStep.load() == 4; })) << "the modem is reset after the alarm";
}

// Attempts are 60 seconds apart and Delay is in minutes. In repeat_with_pause the dials at 0 and
// 60 are given up at 120, the pause of 5 minutes leads to 420 and 480, and the end comes at 540.
// With one number empty a round has a single dial: with a delay of 1 that is 0, given up at 60,
// then 120, and the end at 180.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModemSchedule,
    ::testing::Values(
        ScheduleCase{"once", "111", "222", 0, 5, {{0, "111"}, {60, "222"}}, 120},
        ScheduleCase{
            "repeat_with_pause", "111", "222", 1, 5, {{0, "111"}, {60, "222"}, {420, "111"}, {480, "222"}}, 540},
        ScheduleCase{"second_number_empty", "111", "", 1, 0, {{0, "111"}, {60, "111"}}, 120},
        ScheduleCase{"first_number_empty", "", "222", 1, 1, {{0, "222"}, {120, "222"}}, 180}),
    vt::PrintedName());

TEST_F(ModemSimTest, AlarmAcceptedWhenTheCalledStationFetchesTheData) {
  copy_field(INI.ModemConfig.Number1, "111");
  copy_field(INI.ModemConfig.Number2, "222");
  start_sim({"--number", "111:answer:100"});
  ASSERT_TRUE(ready());
  // The copy gets a text of its own, while the live record keeps the one from SetUp, so the
  // answers below show which of the two was sent.
  DeviceRecord snapshot = *SM_DEV[2];
  copy_field(snapshot.DeviceData.StatusTextCopy, "alarm time");
  Modem_CallAlarm(2, &snapshot);
  ASSERT_TRUE(tick_until([&] { return Modem_Connected == 1 && sim.text().find("LUMBEX") != std::string::npos; }))
      << sim.log_text();
  EXPECT_EQ(sim.dials(), std::vector<std::string>{"111"});
  EXPECT_EQ(sim.text(), "LUMBEX SN-0003\r") << "the invitation names the alarm UPS";

  // The first two fetches get the data from the time of the alarm and the later ones the live
  // record. After these five the link ends the call by itself, with the alarm marked as accepted.
  const char *expected[] = {"alarm time", "alarm time", "live data", "live data", "live data"};
  for (const char *text : expected) {
    ModemFrame answer;
    ASSERT_TRUE(ask(peer::devdata_request(3, 0), &answer));
    EXPECT_EQ(peer::text_at(answer.datagram, 18, 30), text);
  }
  ASSERT_TRUE(tick_until([] { return Modem_AlarmDial == 0; })) << sim.log_text();
  EXPECT_EQ(Modem_AlarmAccepted, 1);
  // Back to 16, so a later caller is not greeted with this UPS. After an alarm that was not
  // accepted the slot number is kept instead.
  EXPECT_EQ(Modem_LastBadUPSIndex, 16);
  EXPECT_FALSE(sim.carrier());
  EXPECT_EQ(sim.dials(), std::vector<std::string>{"111"}) << "no second number once accepted";
  ASSERT_TRUE(tick_until([] { return Modem_TimerStep.load() == 4; }));
  EXPECT_GE(count_of("ATZ"), 2);
}

}  // namespace
