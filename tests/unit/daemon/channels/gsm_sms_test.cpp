// The GSM modem and SMS sender: the PDU encoder from byte strings (checked
// against the standard's examples and judged by node-pdu), and the AT
// dialogue against the GSM modem simulator on a pty: initialisation results
// 0..5 and 99, test mode, the per-recipient send with its failures, the
// recovery at the next send, and answers that are too long.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/channels/channels.h"
#include "daemon/channels/gsm_sms.h"
#include "support/gsmsim_client.h"
#include "support/progdir.h"
#include "support/test_names.h"
#include "unit/daemon/store_fixture.h"

namespace {

std::string hex(const u8 *b, int n) {
  static const char H[] = "0123456789ABCDEF";
  std::string s;
  for (int i = 0; i < n; i++) {
    s += H[b[i] >> 4];
    s += H[b[i] & 15];
  }
  return s;
}

std::string digits(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; i++) s += static_cast<char>('0' + (i * 7 + 3) % 10);
  return s;
}

// A text of n characters that the default alphabet shares with ASCII.
std::string plain_text(size_t n) {
  static const char A[] = "Mains failure on UPS 3, load 45%. ";
  std::string s;
  for (size_t i = 0; i < n; i++) s += A[i % (sizeof A - 1)];
  return s;
}

// The judge's view of PDUs; fails the test loudly when it cannot run,
// unless outside tools are switched off.
#define DECODE_OR_SKIP(hexes, out)                                                   \
  do {                                                                               \
    std::string why_;                                                                \
    if (!vt::decode_pdus(hexes, out, why_)) {                                        \
      if (vt::external_tools_disabled()) GTEST_SKIP() << "node-pdu judge: " << why_; \
      FAIL() << "node-pdu judge: " << why_;                                          \
    }                                                                                \
  } while (0)

/* ------------------------------------------------------------------ encoder */

struct Encode10Case {
  const char *digits;
  const char *hex;
};

class Encode10 : public ::testing::TestWithParam<Encode10Case> {};

TEST_P(Encode10, SemiOctetsWithFiller) {
  const Encode10Case &c = GetParam();
  u8 out[32];
  memset(out, 0xEE, sizeof out);
  int n = encode10(out, c.digits);
  EXPECT_EQ(hex(out, n), c.hex);
  EXPECT_EQ(n, static_cast<int>((strlen(c.digits) + 1) / 2));
  EXPECT_EQ(out[n], 0xEE) << "wrote past its octets";
}

void PrintTo(const Encode10Case &c, std::ostream *os) { *os << "digits " << vt::spelled(c.digits); }

INSTANTIATE_TEST_SUITE_P(Table, Encode10,
                         ::testing::Values(Encode10Case{"123", "21F3"}, Encode10Case{"1234", "2143"},
                                           Encode10Case{"", ""}, Encode10Case{"7", "F7"},
                                           Encode10Case{"4206030520001", "246030500200F1"},
                                           // a non-digit gives its code minus 0x30, low nibble
                                           Encode10Case{"1A", "11"}),
                         vt::PrintedName());

struct Encode7Case {
  std::string text;
  const char *hex;
};

class Encode7 : public ::testing::TestWithParam<Encode7Case> {};

TEST_P(Encode7, PacksSeptets) {
  const Encode7Case &c = GetParam();
  u8 out[GSM_ENCODE7_OCTETS + 1];
  memset(out, 0xEE, sizeof out);
  int n = encode7(out, c.text.c_str());
  EXPECT_EQ(hex(out, n), c.hex);
  EXPECT_EQ(n, static_cast<int>((7 * c.text.size() + 7) / 8));
}

void PrintTo(const Encode7Case &c, std::ostream *os) { *os << "text " << vt::spelled(c.text); }

INSTANTIATE_TEST_SUITE_P(Table, Encode7,
                         ::testing::Values(Encode7Case{"abc", "61F118"},
                                           Encode7Case{"hellohello", "E8329BFD4697D9EC37"},
                                           Encode7Case{"1234567", "31D98C56B3DD00"},
                                           Encode7Case{"12345678", "31D98C56B3DD70"}, Encode7Case{"", ""},
                                           // bit 7 is cleared: 0xE1 packs like 'a'
                                           Encode7Case{"\xE1"
                                                       "bc",
                                                       "61F118"}),
                         vt::PrintedName());

TEST(Encode7Limit, PacksAtMost300Characters) {
  std::string text = plain_text(400);
  u8 out[GSM_ENCODE7_OCTETS + 8];
  memset(out, 0xEE, sizeof out);
  EXPECT_EQ(encode7(out, text.c_str()), GSM_ENCODE7_OCTETS);
  EXPECT_EQ(out[GSM_ENCODE7_OCTETS], 0xEE);
}

struct PduCase {
  const char *label;
  std::string centre, number, text;
  const char *hex;     // expected PDU, nullptr: check only the lengths below
  int centre_part;
  int length;
};

class BuildPdu : public ::testing::TestWithParam<PduCase> {};

TEST_P(BuildPdu, FieldsAndLengths) {
  const PduCase &c = GetParam();
  u8 buf[GSM_PDU_SIZE + 16];
  memset(buf, 0xEE, sizeof buf);
  int part = -1;
  int n = GSM_BuildPDU(buf, c.centre.c_str(), c.number.c_str(), c.text.c_str(), &part);
  EXPECT_EQ(part, c.centre_part);
  EXPECT_EQ(n, c.length);
  if (c.hex != nullptr) {
    EXPECT_EQ(hex(buf, n), c.hex);
  }
  for (int i = n; i < GSM_PDU_SIZE; i++) ASSERT_EQ(buf[i], 0) << "octet " << i << " after the PDU";
  for (int i = GSM_PDU_SIZE; i < GSM_PDU_SIZE + 16; i++) ASSERT_EQ(buf[i], 0xEE) << "overran the PDU buffer";
  // The user-data length counts the septets packed: 160 at most.
  int udl = buf[n - static_cast<int>((7 * std::min<size_t>(c.text.size(), 160) + 7) / 8) - 1];
  EXPECT_EQ(udl, static_cast<int>(std::min<size_t>(c.text.size(), 160)));
}

void PrintTo(const PduCase &c, std::ostream *os) { *os << c.label; }

INSTANTIATE_TEST_SUITE_P(
    Table, BuildPdu,
    ::testing::Values(PduCase{"centre_12_digits", "+420603052000", "+123", "abc",
                              "07912460305002001100039121F30000AA0361F118", 8, 21},
                      PduCase{"empty_centre", "", "+123", "abc", "01911100039121F30000AA0361F118", 2, 15},
                      PduCase{"number_13_digits", "+420603052000", "+4207771234567", "abc",
                              "079124603050020011000D91247077214365F70000AA0361F118", 8, 26},
                      // a number written without '+' loses its first digit
                      PduCase{"number_without_plus", "+420603052000", "420123", "abc",
                              "079124603050020011000591"
                              "0221F3"
                              "0000AA0361F118",
                              8, 22},
                      // an empty number gives no digits (and not a count of 0xFF)
                      PduCase{"empty_number", "+420603052000", "", "abc",
                              "079124603050020011000091"
                              "0000AA0361F118",
                              8, 19},
                      PduCase{"cut_to_160", "+420603052000", "+123", plain_text(200), nullptr, 8, 8 + 10 + 140},
                      // full fields without terminator, and the engine's longest message
                      PduCase{"widest", "+" + digits(25), "+" + digits(31), plain_text(499), nullptr, 15, 179}),
    vt::PrintedName());

TEST(BuildPduBounds, ReadsNoMoreThanTheFieldWidths) {
  // A centre and a number longer than their fields are cut at the widths.
  std::string centre = "+" + digits(40), number = "+" + digits(60);
  u8 a[GSM_PDU_SIZE], b[GSM_PDU_SIZE];
  int pa = 0, pb = 0;
  int na = GSM_BuildPDU(a, centre.c_str(), number.c_str(), "x", &pa);
  int nb = GSM_BuildPDU(b, centre.substr(0, GSM_CENTRE_CHARS).c_str(), number.substr(0, GSM_NUMBER_CHARS).c_str(),
                        "x", &pb);
  EXPECT_EQ(hex(a, na), hex(b, nb));
  EXPECT_EQ(pa, 15);
}

TEST(HexPdu, UpperCaseDigitsThenCtrlZ) {
  const u8 pdu[] = {0x07, 0x91, 0xAB, 0x0F, 0xF0};
  char out[2 * sizeof pdu + 1];
  ASSERT_EQ(GSM_HexPDU(out, pdu, sizeof pdu), 11);
  EXPECT_EQ(std::string(out, 11), std::string("0791AB0FF0\x1A"));
}

// node-pdu reads back what the encoder wrote: addresses, types, message
// type, validity-period format, coding and the text.  node-pdu reads the
// relative validity period differently from the standard, so that octet is
// checked directly: 0xAA, four days.
TEST(PduJudge, NodePduReadsOurPdus) {
  struct Case {
    std::string centre, number, text;
  };
  const std::vector<Case> cases = {
      {"+420603052000", "+420777123456", "abc"},
      {"+420603052000", "+4207771234567", "Mains failure on UPS 3"},
      {"+4915", "+1", "hellohello"},
      {"+" + digits(25), "+" + digits(31), plain_text(499)},
      {"+420603052000", "+420777123456", plain_text(160)},
      {"+420603052000", "+420777123456", plain_text(7)},
  };
  std::vector<std::string> hexes;
  std::vector<int> vp_at;
  for (const Case &c : cases) {
    u8 pdu[GSM_PDU_SIZE];
    int part = 0;
    int n = GSM_BuildPDU(pdu, c.centre.c_str(), c.number.c_str(), c.text.c_str(), &part);
    hexes.push_back(hex(pdu, n));
    int e = static_cast<int>(c.number.size());  // digits + 1
    vp_at.push_back(part + 4 + e / 2 + 2);
    EXPECT_EQ(pdu[vp_at.back()], 0xAA);
  }
  std::vector<vt::DecodedPdu> got;
  DECODE_OR_SKIP(hexes, got);
  ASSERT_EQ(got.size(), cases.size());
  for (size_t i = 0; i < cases.size(); i++) {
    SCOPED_TRACE(hexes[i]);
    const vt::DecodedPdu &d = got[i];
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.sca, cases[i].centre.substr(1));
    EXPECT_EQ(d.scatype, "91");
    EXPECT_EQ(d.to, cases[i].number.substr(1));
    EXPECT_EQ(d.totype, "91");
    EXPECT_EQ(d.mti, 1);
    EXPECT_EQ(d.vpf, 2);
    EXPECT_EQ(d.mr, 0);
    EXPECT_EQ(d.pid, 0);
    EXPECT_EQ(d.dcs, 0);
    std::string want = cases[i].text.substr(0, GSM_SMS_CHARS);
    EXPECT_EQ(d.udl, static_cast<int>(want.size()));
    EXPECT_EQ(d.text, want);
  }
}

/* --------------------------------------------------------- modem dialogue */

const char CENTRE[] = "+420603052000";

class GsmDialogue : public store_test::StoreTest {
 protected:
  vt::GsmSim sim;

  void SetUp() override {
    StoreTest::SetUp();
    GSM_CloseModem(0);
    GSMModem_was_error_logged = 0;
    GSM_Blocking = 0;
  }
  void TearDown() override {
    GSM_CloseModem(0);
    sim.stop();
    StoreTest::TearDown();
  }

  // Starts the simulator and points [SMSConfig] at it.
  void start_modem(const std::vector<std::string> &args, u8 allowed = 1) {
    ASSERT_TRUE(sim.start(args)) << "gsmsim did not start";
    INI.SMSConfig.Allowed = allowed;
    copy_field(INI.SMSConfig.Port, sim.pty().c_str());
    copy_field(INI.SMSConfig.SMSCentre, CENTRE);
  }
  void recipient(int slot, const char *name, const char *number) {
    copy_field(INI.SMS[slot].Name, name);
    copy_field(INI.SMS[slot].TelNumber, number);
  }
  size_t count_commands(const std::string &prefix) const {
    size_t n = 0;
    for (const std::string &c : sim.commands())
      if (c.compare(0, prefix.size(), prefix) == 0) n++;
    return n;
  }
};

const std::vector<std::string> INIT_COMMANDS = {"AT", "ATZ", std::string("AT+CSCA=\"") + CENTRE + "\"", "AT+CMGF=0"};

struct InitCase {
  const char *label;
  std::vector<std::string> sim_args;
  u8 allowed;
  int result;
  size_t commands;  // how many of INIT_COMMANDS were sent
};

class GsmInit : public GsmDialogue, public ::testing::WithParamInterface<InitCase> {};

TEST_P(GsmInit, ResultStateAndCommandsSent) {
  const InitCase &c = GetParam();
  start_modem(c.sim_args, c.allowed);
  EXPECT_EQ(GSM_OpenModem(), c.result);
  bool ready = c.result == GSM_INIT_OK;
  EXPECT_EQ(GSM_Init.load(), ready ? 1 : 0);
  EXPECT_EQ(GSMModem_Device.load() != 0, ready) << "the port stays open only when initialised";
  std::vector<std::string> want(INIT_COMMANDS.begin(), INIT_COMMANDS.begin() + static_cast<long>(c.commands));
  EXPECT_EQ(sim.commands(), want);
}

void PrintTo(const InitCase &c, std::ostream *os) { *os << c.label; }

INSTANTIATE_TEST_SUITE_P(
    Table, GsmInit,
    ::testing::Values(InitCase{"ready", {}, 1, GSM_INIT_OK, 4},
                      InitCase{"no_answer_to_at", {"--fault", "silent:AT"}, 1, GSM_INIT_NO_AT, 1},
                      InitCase{"error_to_reset", {"--fault", "error:ATZ"}, 1, GSM_INIT_NO_RESET, 2},
                      InitCase{"centre_refused", {"--fault", "error:AT+CSCA"}, 1, GSM_INIT_NO_CENTRE, 3},
                      InitCase{"no_answer_to_pdu_mode", {"--fault", "silent:AT+CMGF"}, 1, GSM_INIT_NO_PDU, 4},
                      // test mode: every missing answer counts as received
                      InitCase{"test_mode_silent_modem",
                               {"--fault", "silent:AT", "--fault", "silent:ATZ", "--fault", "silent:AT+CSCA", "--fault",
                                "silent:AT+CMGF"},
                               2,
                               GSM_INIT_OK,
                               4},
                      InitCase{"test_mode_refusals", {"--fault", "error:AT+CSCA"}, 2, GSM_INIT_OK, 4}),
    vt::PrintedName());

TEST_F(GsmDialogue, PortThatDoesNotOpenIsLoggedOncePerRun) {
  for (u8 allowed : {1, 2}) {
    INI.SMSConfig.Allowed = allowed;
    copy_field(INI.SMSConfig.Port, "/nonexistent/gsm");
    EXPECT_EQ(GSM_OpenModem(), GSM_INIT_NO_PORT) << "Allowed " << int(allowed);
    EXPECT_EQ(GSMModem_Device.load(), 0);
    EXPECT_EQ(GSM_Init.load(), 0);
  }
  EXPECT_EQ(GSM_SendSMS("text", INI.SMS), GSM_SEND_NO_MODEM);
  EXPECT_EQ(store_test::count_lines_with(event_log(), "Cannot open GSM modem port /nonexistent/gsm !"), 1);
}

TEST_F(GsmDialogue, NotAllowedOpensNothing) {
  start_modem({}, 0);
  recipient(0, "Admin", "+420777123456");
  EXPECT_EQ(GSM_OpenModem(), GSM_INIT_NOT_ALLOWED);
  EXPECT_EQ(GSM_SendSMS("text", INI.SMS), GSM_SEND_NO_MODEM);
  EXPECT_EQ(GSMModem_Device.load(), 0);
  EXPECT_TRUE(sim.commands().empty());
  EXPECT_EQ(event_log(), "");
}

TEST_F(GsmDialogue, NoRecipientWithANameSendsNothing) {
  start_modem({});
  recipient(3, "", "+420777123456");
  EXPECT_EQ(GSM_SendSMS("text", INI.SMS), GSM_SEND_OK);
  EXPECT_EQ(GSM_Init.load(), 1) << "the send initialised the modem";
  EXPECT_EQ(sim.commands().size(), INIT_COMMANDS.size());
}

// Named recipients get the text in order; the announced length excludes the
// centre part (the simulator refuses a PDU whose length differs); node-pdu
// reads the numbers and the text back.
TEST_F(GsmDialogue, SendsToEveryNamedRecipient) {
  start_modem({});
  recipient(0, "Admin", "+420777123456");
  recipient(1, "", "+420111111111");
  recipient(4, "Night shift", "+4207771234567");
  std::string text = "UPS 1: Mains failure";
  ASSERT_EQ(GSM_OpenModem(), GSM_INIT_OK);
  EXPECT_EQ(GSM_SendSMS(text.c_str(), INI.SMS), GSM_SEND_OK);

  std::vector<vt::GsmPdu> pdus = sim.pdus();
  ASSERT_EQ(pdus.size(), 2u);
  EXPECT_EQ(pdus[0].to, "+420777123456");
  EXPECT_EQ(pdus[1].to, "+4207771234567");
  for (const vt::GsmPdu &p : pdus) EXPECT_EQ(p.result, "ok");
  // the lengths announced: L - 8 for a centre of + and 12 digits
  EXPECT_EQ(pdus[0].announced, static_cast<int>(pdus[0].hex.size() / 2) - 8);
  EXPECT_EQ(count_commands("AT+CMGS="), 2u);

  std::vector<vt::DecodedPdu> got;
  DECODE_OR_SKIP(std::vector<std::string>({pdus[0].hex, pdus[1].hex}), got);
  for (size_t i = 0; i < got.size(); i++) {
    ASSERT_TRUE(got[i].ok) << got[i].error;
    EXPECT_EQ(got[i].sca, "420603052000");
    EXPECT_EQ("+" + got[i].to, pdus[i].to);
    EXPECT_EQ(got[i].text, text);
  }
}

TEST_F(GsmDialogue, LongMessageIsCutTo160Characters) {
  start_modem({});
  recipient(0, "Admin", "+420777123456");
  std::string text = plain_text(499);
  EXPECT_EQ(GSM_SendSMS(text.c_str(), INI.SMS), GSM_SEND_OK);
  std::vector<vt::GsmPdu> pdus = sim.pdus();
  ASSERT_EQ(pdus.size(), 1u);
  EXPECT_EQ(pdus[0].result, "ok");
  std::vector<vt::DecodedPdu> got;
  DECODE_OR_SKIP(std::vector<std::string>({pdus[0].hex}), got);
  ASSERT_TRUE(got[0].ok) << got[0].error;
  EXPECT_EQ(got[0].udl, 160);
  EXPECT_EQ(got[0].text, text.substr(0, 160));
}

struct SendFailureCase {
  const char *label;
  std::vector<std::string> sim_args;
  u8 allowed;
  int result;
  std::vector<std::string> pdu_results;  // of the PDUs the simulator received
};

class GsmSendFailure : public GsmDialogue, public ::testing::WithParamInterface<SendFailureCase> {};

// The first recipient's send fails; the second still gets its SMS.
TEST_P(GsmSendFailure, FailedRecipientDoesNotStopTheNext) {
  const SendFailureCase &c = GetParam();
  start_modem(c.sim_args, c.allowed);
  recipient(0, "First", "+420777000001");
  recipient(1, "Second", "+420777000002");
  EXPECT_EQ(GSM_SendSMS("Battery low", INI.SMS), c.result);
  std::vector<std::string> results;
  for (const vt::GsmPdu &p : sim.pdus()) results.push_back(p.result);
  EXPECT_EQ(results, c.pdu_results);
  EXPECT_EQ(count_commands("AT+CMGS="), 2u);
  EXPECT_EQ(sim.pdus().back().to, "+420777000002");
}

void PrintTo(const SendFailureCase &c, std::ostream *os) { *os << c.label; }

INSTANTIATE_TEST_SUITE_P(
    Table, GsmSendFailure,
    ::testing::Values(
        // no prompt: nothing more is written for that recipient
        SendFailureCase{"no_prompt", {"--fault", "silent:AT+CMGS:1"}, 1, GSM_SEND_FAILED, {"ok"}},
        SendFailureCase{"prompt_refused", {"--fault", "error:AT+CMGS:1"}, 1, GSM_SEND_FAILED, {"ok"}},
        SendFailureCase{"pdu_refused", {"--fault", "error:PDU:1"}, 1, GSM_SEND_FAILED, {"error", "ok"}},
        SendFailureCase{"no_answer_to_pdu", {"--fault", "silent:PDU:1"}, 1, GSM_SEND_FAILED, {"silent", "ok"}},
        // test mode: a missing answer counts as received, the PDU is written
        SendFailureCase{"test_mode_no_answer", {"--fault", "silent:PDU:1"}, 2, GSM_SEND_OK, {"silent", "ok"}}),
    vt::PrintedName());

// A refused SMS centre closes the port; the next send opens and initialises
// the modem again and gets through.
TEST_F(GsmDialogue, NextSendRecoversAfterAFailedInitialisation) {
  start_modem({"--fault", "error:AT+CSCA:1"});
  recipient(0, "Admin", "+420777123456");
  EXPECT_EQ(GSM_SendSMS("first", INI.SMS), GSM_SEND_NO_MODEM);
  EXPECT_EQ(GSMModem_Device.load(), 0);
  EXPECT_EQ(GSM_SendSMS("second", INI.SMS), GSM_SEND_OK);
  EXPECT_EQ(GSM_Init.load(), 1);
  EXPECT_EQ(count_commands("AT+CSCA="), 2u);
  ASSERT_EQ(sim.pdus().size(), 1u);
  EXPECT_EQ(sim.pdus()[0].result, "ok");
}

/* ------------------------------------------------- answers read from a pipe */

class GsmAnswer : public ::testing::Test {
 protected:
  int p[2] = {-1, -1};
  void SetUp() override {
    memset(&INI.SMSConfig, 0, sizeof INI.SMSConfig);
    INI.SMSConfig.Allowed = 1;
    ASSERT_EQ(pipe(p), 0);
    fcntl(p[0], F_SETFL, O_NONBLOCK);
    GSMModem_Device = p[0];
  }
  void TearDown() override {
    clock_set_for_test(TEST_MONOTONIC, -1);
    GSMModem_Device = 0;
    close(p[0]);
    if (p[1] >= 0) close(p[1]);
  }
  void modem_says(const std::string &bytes) { ASSERT_EQ(write(p[1], bytes.data(), bytes.size()), (ssize_t)bytes.size()); }
};

TEST_F(GsmAnswer, FindsTheExpectedTextAnywhere) {
  modem_says(std::string("\r\n\0junk\r\nOK\r\n", 13));
  EXPECT_EQ(wait_response("OK", 1), 0);
  modem_says("\r\nERROR\r\n");
  EXPECT_EQ(wait_response("OK", 1), 1);
  EXPECT_EQ(wait_response("OK", 1), 1) << "nothing left to read";
  modem_says("O");
  EXPECT_EQ(wait_response("OK", 1), 1) << "half an answer";
}

TEST_F(GsmAnswer, AnswerThatFillsTheBufferIsDiscarded) {
  std::string full(GSM_BUFFER_SIZE - 2, 'x');
  modem_says(full + "OK");
  EXPECT_EQ(wait_response("OK", 1), 1);
  EXPECT_EQ(GSMModem_ReceiveData(1), 0);
  modem_says(std::string(GSM_BUFFER_SIZE - 3, 'x') + "OK");
  EXPECT_EQ(wait_response("OK", 1), 0) << "one byte shorter still fits with its terminator";
}

// The answer to a PDU comes in two pieces: the wait gathers both and ends
// with the final result line, which leaves nothing of it in the port.
TEST_F(GsmAnswer, AnswerInPiecesIsGatheredToItsFinalLine) {
  std::thread modem([this] {
    modem_says("\r\n+CMGS: 7\r\n");
    // The second piece only once the wait has read the first.
    int unread = 1;
    vt::wait_until([&] { return ioctl(p[0], FIONREAD, &unread) == 0 && unread == 0; }, 30);
    modem_says("\r\nOK\r\n");
  });
  EXPECT_EQ(wait_response("+CMGS:", 60000), 0);
  modem.join();
  EXPECT_EQ(GSMModem_ReceiveData(1), 0) << "the final OK was left in the port";
}

TEST_F(GsmAnswer, TestModeCountsAMissAsReceived) {
  INI.SMSConfig.Allowed = 2;
  EXPECT_EQ(wait_response("+CMGS:", 1), 0);
}

/* When an answer wait ends, on the test clock: the modem's answer comes in
 * pieces, the first before the wait and one more at each of its pauses. */

struct WaitCase {
  const char *label;
  std::vector<std::string> pieces;
  bool hang_up;  // the modem's end closes after the last piece
  const char *expected;
  int ms;
  int result;
  long long waited_ms;  // on the test clock
  std::string unread;   // what the wait left in the port
};

void PrintTo(const WaitCase &c, std::ostream *os) { *os << c.label; }

class GsmAnswerWait : public GsmAnswer, public ::testing::WithParamInterface<WaitCase> {
 protected:
  static GsmAnswerWait *current;
  size_t next = 0;

  // Writes the next piece of the answer; after the last one a hang-up
  // closes the modem's end.
  void next_piece() {
    const WaitCase &c = GetParam();
    if (next < c.pieces.size() && !c.pieces[next].empty()) modem_says(c.pieces[next]);
    next++;
    if (next >= c.pieces.size() && c.hang_up && p[1] >= 0) {
      close(p[1]);
      p[1] = -1;
    }
  }
  static void at_pause(u32) { current->next_piece(); }
  std::string unread() {
    std::string out;
    char b[256];
    for (ssize_t n; (n = read(p[0], b, sizeof b)) > 0;) out.append(b, static_cast<size_t>(n));
    return out;
  }
};

GsmAnswerWait *GsmAnswerWait::current = nullptr;

TEST_P(GsmAnswerWait, EndsWithTheAnswerOrItsTime) {
  const WaitCase &c = GetParam();
  current = this;
  const long long START_MS = 1000000;
  clock_set_for_test(TEST_MONOTONIC, START_MS, at_pause);
  next_piece();
  EXPECT_EQ(wait_response(c.expected, c.ms), c.result);
  EXPECT_EQ(monotonic_ms() - START_MS, c.waited_ms);
  EXPECT_EQ(vt::spelled(unread()), vt::spelled(c.unread));
}

const std::string LONG_ANSWER(GSM_BUFFER_SIZE + 10, 'x');

INSTANTIATE_TEST_SUITE_P(
    Table, GsmAnswerWait,
    ::testing::Values(
        WaitCase{"ok_at_once", {"AT\r\r\nOK\r\n"}, false, "OK", 2000, 0, 0, ""},
        WaitCase{"error_ends_the_wait", {"AT+CSCA=\"+1\"\r\r\nERROR\r\n"}, false, "OK", 1000, 1, 0, ""},
        WaitCase{"cms_error_ends_the_wait", {"\r\n+CMS ERROR: 500\r\n"}, false, "+CMGS:", 3000, 1, 0, ""},
        WaitCase{"cme_error_ends_the_wait", {"\r\n+CME ERROR: 10\r\n"}, false, ">", 2000, 1, 0, ""},
        WaitCase{"ok_without_the_text", {"\r\nOK\r\n"}, false, "+CMGS:", 3000, 1, 0, ""},
        WaitCase{"prompt_after_the_echo", {"AT+CMGS=21\r", "\r\n> "}, false, ">", 2000, 0, 10, ""},
        // the result line ends the wait, not the text awaited
        WaitCase{"sent_in_pieces",
                 {"\r\n+CM", "GS: 7\r\n", "\r\nO", "K\r\n"},
                 false,
                 "+CMGS:",
                 2980,
                 0,
                 30,
                 ""},
        WaitCase{"silent", {}, false, "OK", 2000, 1, 2000, ""},
        WaitCase{"silent_after_the_longest_pdu", {}, false, "+CMGS:", 179 * 20 + 2500, 1, 179 * 20 + 2500, ""},
        WaitCase{"echo_only", {"AT\r"}, false, "OK", 2000, 1, 2000, ""},
        // no line end: the time runs out, then the text is found
        WaitCase{"ok_without_line_end", {"\r\nOK"}, false, "OK", 1000, 0, 1000, ""},
        // the last pause ends the time: what came in it is still read
        WaitCase{"answer_in_the_last_pause", {"", "", "\r\nOK\r\n"}, false, "OK", 20, 0, 20, ""},
        WaitCase{"answer_after_the_time", {"", "", "", "\r\nOK\r\n"}, false, "OK", 20, 1, 20, ""},
        WaitCase{"hung_up", {"AT\r"}, true, "OK", 2000, 1, 10, ""},
        WaitCase{"too_long", {LONG_ANSWER + "\r\nOK\r\n"}, false, "OK", 2000, 1, 0,
                 LONG_ANSWER.substr(GSM_BUFFER_SIZE) + "\r\nOK\r\n"}),
    vt::PrintedName());

}  // namespace
