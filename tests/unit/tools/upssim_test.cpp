// The UPS simulator from the line side: hand-built requests go to its pty and
// the answers are compared byte by byte with frames worked out here from the
// protocol rules (DORIX byte sum and CRC-16, VANTO 103- and 164-byte status
// answers, command frames), then its fault knobs, its refusal of malformed
// input, its control commands and its script.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/progdir.h"
#include "support/tempdir.h"
#include "support/test_names.h"
#include "support/upssim_client.h"

using vt::SimFrame;
using vt::UpsSim;

namespace {

typedef std::vector<uint8_t> Bytes;

// ---- The protocol's check values, as its text writes them -------------

uint16_t byte_sum(const Bytes &f, size_t from, size_t to) {  // bytes from..to-1
  unsigned s = 0;
  for (size_t i = from; i < to; i++) s += f[i];
  return static_cast<uint16_t>(s & 0xFFFF);
}

// The byte-at-a-time CRC step of the protocol text, initial value 0x554D.
uint16_t crc_step(const Bytes &f, size_t from, size_t to) {
  uint16_t crc = 0x554D;
  for (size_t i = from; i < to; i++) {
    unsigned x = (f[i] ^ (crc & 0xFF)) & 0xFF;
    x = (x ^ (x << 4)) & 0xFF;
    crc = static_cast<uint16_t>(((crc >> 8) ^ (x << 8) ^ (x << 3) ^ (x >> 4)) & 0xFFFF);
  }
  return crc;
}

// Four check characters, high nibble first, each nibble + 0x30.
void add_check(Bytes &f, uint16_t v) {
  for (int s = 12; s >= 0; s -= 4) f.push_back(static_cast<uint8_t>(0x30 + ((v >> s) & 0xF)));
}

// A DORIX request: STX, blank, address + 0x21, command, count "00", check
// value over bytes 1..6, ETX.
Bytes dorix_request(int addr, const char *cmd, bool crc) {
  Bytes f = {0x02, 0x20, static_cast<uint8_t>(addr + 0x21), static_cast<uint8_t>(cmd[0]),
             static_cast<uint8_t>(cmd[1]), '0', '0'};
  add_check(f, crc ? crc_step(f, 1, f.size()) : byte_sum(f, 1, f.size()));
  f.push_back(0x03);
  return f;
}

// A DORIX answer: STX, address + 0x21, acknowledgement, echo, count as two
// nibble characters, data, check value over bytes 1..n-6, ETX.
Bytes dorix_answer(int addr, uint8_t ack, const char *echo, const std::string &data, bool crc) {
  Bytes f = {0x02, static_cast<uint8_t>(addr + 0x21), ack, static_cast<uint8_t>(echo[0]),
             static_cast<uint8_t>(echo[1]), static_cast<uint8_t>(0x30 + (data.size() >> 4)),
             static_cast<uint8_t>(0x30 + (data.size() & 0xF))};
  for (char c : data) f.push_back(static_cast<uint8_t>(c));
  add_check(f, crc ? crc_step(f, 1, f.size()) : byte_sum(f, 1, f.size()));
  f.push_back(0x03);
  return f;
}

unsigned le16(const Bytes &f, size_t off) { return f[off] | (static_cast<unsigned>(f[off + 1]) << 8); }

std::string hexs(const Bytes &b) {
  static const char d[] = "0123456789ABCDEF";
  std::string s;
  for (uint8_t c : b) {
    s.push_back(d[c >> 4]);
    s.push_back(d[c & 0xF]);
    s.push_back(' ');
  }
  return s;
}

// The test's end of the line.
class Port {
 public:
  explicit Port(const std::string &path) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    struct termios t;
    if (fd_ >= 0 && tcgetattr(fd_, &t) == 0) {
      cfmakeraw(&t);
      tcsetattr(fd_, TCSANOW, &t);
    }
  }
  ~Port() {
    if (fd_ >= 0) close(fd_);
  }
  bool is_open() const { return fd_ >= 0; }
  void send(const Bytes &b) const { ASSERT_EQ(write(fd_, b.data(), b.size()), static_cast<ssize_t>(b.size())); }
  // Reads until n bytes arrived or the deadline passed.
  Bytes read_n(size_t n, double seconds = 3) const {
    Bytes out;
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (out.size() < n) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      struct pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      uint8_t buf[512];
      ssize_t got = read(fd_, buf, std::min(sizeof buf, n - out.size()));
      if (got > 0) out.insert(out.end(), buf, buf + got);
    }
    return out;
  }
  // Sends a request and reads an answer of n bytes.
  Bytes ask(const Bytes &req, size_t n) const {
    send(req);
    return read_n(n);
  }
  // Bytes waiting now, without waiting.
  Bytes pending() const {
    Bytes out;
    uint8_t buf[512];
    ssize_t got;
    while ((got = read(fd_, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + got);
    return out;
  }

 private:
  int fd_ = -1;
};

class UpsSimTest : public ::testing::Test {
 protected:
  UpsSim sim;
  void start(const std::vector<std::string> &args) {
    ASSERT_TRUE(sim.start(args)) << sim.stderr_text();
    port.reset(new Port(sim.pty()));
    ASSERT_TRUE(port->is_open());
  }
  void cmd(const std::string &line) { ASSERT_EQ(sim.command(line), "OK") << line; }
  std::unique_ptr<Port> port;
};

// ---- DORIX ----------------------------------------------------------------

TEST_F(UpsSimTest, DorixByteSumAnswersGiAndRsByHand) {
  start({"--unit", "0:dorix"});
  cmd("set 0 ident1 UPS-A 3000");
  cmd("set 0 ident2 SN42");
  cmd("set 0 firmware FW1");
  cmd("set 0 config 110000020000");
  // The identification request to address 0 as the protocol spells it.
  Bytes gi = {0x02, 0x20, 0x21, 0x47, 0x49, 0x30, 0x30, 0x30, 0x31, 0x33, 0x31, 0x03};
  std::string data = std::string("UPS-A 3000      ") + "SN42            " + "FW1         " + "110000020000";
  Bytes want = dorix_answer(0, 0x06, "GI", data, false);
  EXPECT_EQ(hexs(port->ask(gi, want.size())), hexs(want));
  ASSERT_EQ(want[5], '3');  // 56 characters: count "38"
  ASSERT_EQ(want[6], '8');

  cmd("status 0 on-battery on");
  cmd("set 0 input_frequency 499");
  cmd("set 0 input_voltage 231");
  cmd("set 0 output_voltage 230");
  cmd("set 0 load 42");
  cmd("set 0 bypass_frequency 501");
  cmd("set 0 bypass_voltage 229");
  cmd("set 0 battery_voltage 816");
  cmd("set 0 battery_runtime 0xFFFF");
  // Status bytes R0..R4 (R0 = bits 1 and 3 -> ':'), then the hex digits of
  // 0x1F3, 0xE7, 0x1F4, 0xE6, 0x2A, 0x1F5, 0xE5, 0x330, 0x64, none (0xFFF),
  // 0x1C: 36 characters, count "24".
  std::string rs = ":0000" "1?3" "0>7" "1?4" "0>6" "2:" "1?5" "0>5" "0330" "64" "???" "1<";
  Bytes rs_req = {0x02, 0x20, 0x21, 0x52, 0x53, 0x30, 0x30, 0x30, 0x31, 0x34, 0x36, 0x03};
  Bytes rs_want = dorix_answer(0, 0x06, "RS", rs, false);
  EXPECT_EQ(hexs(port->ask(rs_req, rs_want.size())), hexs(rs_want));

  std::vector<SimFrame> rx = sim.frames_of("rx", "RS", "0");
  ASSERT_EQ(rx.size(), 1u);
  EXPECT_EQ(rx[0].bytes, rs_req);
  EXPECT_EQ(rx[0].notes, "check=sum");
}

TEST_F(UpsSimTest, DorixCrcUnitSumsGiOnlyAndRefusesASummedRs) {
  start({"--unit", "1:dorix:crc", "--unit", "2:dorix:3ph"});
  // GI always carries the byte sum, also for a CRC unit; its configuration
  // field shows the error-control digit at character 4.
  Bytes gi = port->ask(dorix_request(1, "GI", false), 68);
  ASSERT_EQ(gi.size(), 68u);
  EXPECT_EQ(gi[7 + 44 + 4], '1');
  Bytes body(gi.begin(), gi.end() - 5);
  Bytes check(gi.end() - 5, gi.end() - 1);
  Bytes want;
  add_check(want, byte_sum(body, 1, body.size()));
  EXPECT_EQ(check, want);

  // RS with the CRC of the protocol's example bytes (0x8D4B for address 0).
  Bytes ex = {0x20, 0x21, 0x52, 0x53, 0x30, 0x30};
  EXPECT_EQ(crc_step(ex, 0, ex.size()), 0x8D4B);
  Bytes rs = port->ask(dorix_request(1, "RS", true), 12 + 36);
  ASSERT_EQ(rs.size(), 48u);
  Bytes rs_body(rs.begin(), rs.end() - 5);
  Bytes crc_chars;
  add_check(crc_chars, crc_step(rs_body, 1, rs_body.size()));
  EXPECT_EQ(Bytes(rs.end() - 5, rs.end() - 1), crc_chars);
  EXPECT_EQ(rs[2], 0x06);

  // The same request with a byte sum is refused with a NAK frame.
  Bytes nak = dorix_answer(1, 0x15, "RS", "", true);
  EXPECT_EQ(hexs(port->ask(dorix_request(1, "RS", false), nak.size())), hexs(nak));
  std::vector<SimFrame> rx = sim.frames_of("rx", "RS", "1");
  ASSERT_EQ(rx.size(), 2u);
  EXPECT_EQ(rx[1].notes, "check=sum want=crc");

  // A three-phase unit: 58 data characters (count "3:"), phase 3 load last.
  cmd("set 2 load3 17");
  Bytes rs3 = port->ask(dorix_request(2, "RS", false), 12 + 58);
  ASSERT_EQ(rs3.size(), 70u);
  EXPECT_EQ(rs3[5], '3');
  EXPECT_EQ(rs3[6], ':');
  EXPECT_EQ(std::string(rs3.begin() + 7 + 53, rs3.begin() + 7 + 55), "11");  // 17 = 0x11
}

TEST_F(UpsSimTest, DorixGnReAndRcLayouts) {
  start({"--unit", "0:dorix"});
  cmd("set 0 nominal_power 43968");  // 0xABC0
  cmd("set 0 nominal_active_power 2700");
  cmd("set 0 output_current 19");
  std::string gn = "0:;<0" "00:8<" "048" "009" "0>6" "032";
  Bytes gn_want = dorix_answer(0, 0x06, "GN", gn, false);
  EXPECT_EQ(hexs(port->ask(dorix_request(0, "GN", false), gn_want.size())), hexs(gn_want));
  std::string re = std::string(16, '0') + "0013" + "0000" + "0000";
  Bytes re_want = dorix_answer(0, 0x06, "RE", re, false);
  EXPECT_EQ(hexs(port->ask(dorix_request(0, "RE", false), re_want.size())), hexs(re_want));
  Bytes rc_want = dorix_answer(0, 0x06, "RC", std::string(44, '0'), false);
  EXPECT_EQ(hexs(port->ask(dorix_request(0, "RC", false), rc_want.size())), hexs(rc_want));
}

// ---- VANTO ----------------------------------------------------------------

TEST_F(UpsSimTest, VantoStatusAnswersAreLittleEndianWithTheirSums) {
  start({"--unit", "3:vanto", "--unit", "4:vanto:ext"});
  cmd("status 3 on-battery on");
  cmd("set 3 battery_runtime 300");
  cmd("set 3 input_frequency 499");
  Bytes a = port->ask({0xC3}, 103);
  ASSERT_EQ(a.size(), 103u);
  EXPECT_EQ(a[0], 0xC3);
  EXPECT_EQ(a[1], 0x67);
  EXPECT_EQ(le16(a, 2), 103u);   // model number
  EXPECT_EQ(le16(a, 6), 300u);   // runtime, minutes
  EXPECT_EQ(a[31], 0x08);        // state byte: on battery
  EXPECT_EQ(a[47], 0);           // discharging
  EXPECT_EQ(le16(a, 41), 499u);
  EXPECT_EQ(a[35], 100);         // 230 V = 100 * 230 / 100
  EXPECT_EQ(le16(a, 43), 272u);  // battery voltage as a word in a C0 answer
  EXPECT_EQ(le16(a, 101), byte_sum(a, 0, 100));
  ASSERT_NE(a[100], 0);          // byte 100 is left out of the sum
  EXPECT_NE(le16(a, 101), byte_sum(a, 0, 101));

  // Variant 1 form for the same unit; the ext unit offers variant 2 in byte 100.
  Bytes v1 = port->ask({0xF3}, 103);
  ASSERT_EQ(v1.size(), 103u);
  EXPECT_EQ(v1[0], 0xF3);
  Bytes e = port->ask({0xB0, 0x67, 0x01, 0x00, 0x18}, 164);
  ASSERT_EQ(e.size(), 164u);
  EXPECT_EQ(e[0], 0xB0);
  EXPECT_EQ(e[1], 0xA4);
  EXPECT_EQ(e[100] & 0x01, 0x01);
  EXPECT_EQ(le16(e, 117), 2300u);  // input voltage, 0.1 V
  EXPECT_EQ(le16(e, 135), 2300u);  // output voltage, 0.1 V
  EXPECT_EQ(e[43], 136);           // battery voltage bytes: 2 * 136 = 272 V
  EXPECT_EQ(le16(e, 162), byte_sum(e, 0, 162));
  EXPECT_EQ(sim.frames_of("tx", "poll2", "4").size(), 1u);
}

TEST_F(UpsSimTest, CommandFramesAreAcknowledgedAndLogged) {
  start({"--unit", "3:vanto", "--unit", "0:dorix"});
  EXPECT_EQ(port->ask({0xB3, 0x06, 0x78, 0x00, 0x31}, 1), Bytes{0x06});
  EXPECT_EQ(port->ask({0xB3, 0x06, 0x78, 0x00, 0x32}, 1), Bytes{0x15});  // wrong sum
  // Switch-off after 300 s: "!CS04012<", check, ETX (16 bytes).
  Bytes cs = {0x02, 0x20, '!', 'C', 'S', '0', '4', '0', '1', '2', '<'};
  add_check(cs, byte_sum(cs, 1, cs.size()));
  cs.push_back(0x03);
  ASSERT_EQ(cs.size(), 16u);
  Bytes ack = dorix_answer(0, 0x06, "CS", "", false);
  EXPECT_EQ(hexs(port->ask(cs, ack.size())), hexs(ack));
  std::vector<SimFrame> v = sim.frames_of("rx", "cmd", "3");
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].notes, "code=6 value=120");
  EXPECT_EQ(v[1].notes, "code=6 value=120 bad-sum");
  std::vector<SimFrame> d = sim.frames_of("rx", "CS", "0");
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].notes, "check=sum delay=300");
}

// ---- Fault knobs ------------------------------------------------------------

struct FaultCase {
  const char *fault;
  // Checks the spoilt answer against the normal one.
  void (*check)(const Bytes &bad, const Bytes &good);
  size_t (*length)(size_t normal);
};

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.fault; }

size_t same(size_t n) { return n; }

const FaultCase FAULT_CASES[] = {
    {"bad-check 1",
     [](const Bytes &bad, const Bytes &good) {
       ASSERT_EQ(bad.size(), good.size());
       EXPECT_TRUE(std::equal(bad.begin(), bad.end() - 5, good.begin()));
       EXPECT_NE(Bytes(bad.end() - 5, bad.end()), Bytes(good.end() - 5, good.end()));
     },
     same},
    {"wrong-method 1",
     [](const Bytes &bad, const Bytes &good) {
       Bytes body(bad.begin(), bad.end() - 5), want = body;
       add_check(want, crc_step(body, 1, body.size()));
       want.push_back(0x03);
       EXPECT_EQ(bad, want);
       EXPECT_NE(bad, good);
     },
     same},
    {"wrong-address 1",
     [](const Bytes &bad, const Bytes &) { EXPECT_EQ(hexs(bad), hexs(dorix_answer(1, 0x06, "RS", std::string(bad.begin() + 7, bad.end() - 5), false))); },
     same},
    {"wrong-echo 1",
     [](const Bytes &bad, const Bytes &) {
       ASSERT_GE(bad.size(), 5u);
       EXPECT_EQ(bad[3], 'R');
       EXPECT_EQ(bad[4], 'E');  // the RE answer to an RS request
     },
     [](size_t) -> size_t { return 12 + 28; }},
    {"nak 1", [](const Bytes &bad, const Bytes &) { EXPECT_EQ(hexs(bad), hexs(dorix_answer(0, 0x15, "RS", "", false))); },
     [](size_t) -> size_t { return 12; }},
    {"noise 4 1",
     [](const Bytes &bad, const Bytes &good) {
       ASSERT_EQ(bad.size(), good.size() + 4);
       EXPECT_EQ(Bytes(bad.begin() + 4, bad.end()), good);
       for (size_t i = 0; i < 4; i++) EXPECT_TRUE(bad[i] != 0x02 && bad[i] != 0x03);
     },
     [](size_t n) { return n + 4; }},
    {"truncate 1", [](const Bytes &bad, const Bytes &good) { EXPECT_EQ(bad, Bytes(good.begin(), good.begin() + good.size() / 2)); },
     [](size_t n) { return n / 2; }},
    {"split 40 1", [](const Bytes &bad, const Bytes &good) { EXPECT_EQ(bad, good); }, same},
    {"delay 300 1", [](const Bytes &bad, const Bytes &good) { EXPECT_EQ(bad, good); }, same},
};

class UpsSimFault : public UpsSimTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(UpsSimFault, SpoilsExactlyTheNextAnswer) {
  const FaultCase &fc = GetParam();
  start({"--unit", "0:dorix"});
  Bytes req = dorix_request(0, "RS", false);
  Bytes good = port->ask(req, 48);
  ASSERT_EQ(good.size(), 48u);
  cmd(std::string("fault 0 ") + fc.fault);
  auto t0 = std::chrono::steady_clock::now();
  Bytes bad = port->ask(req, fc.length(good.size()));
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  fc.check(bad, good);
  if (std::string(fc.fault).compare(0, 5, "delay") == 0) {
    EXPECT_GE(took, 0.3);
  }
  if (std::string(fc.fault).compare(0, 5, "split") == 0) {
    EXPECT_GE(took, 0.08);  // two gaps of 40 ms
  }
  // The fault was for one answer: the next one is normal again, and nothing
  // else is left on the line.
  EXPECT_EQ(port->ask(req, good.size()), good);
  EXPECT_TRUE(port->pending().empty());
  std::vector<SimFrame> tx = sim.frames_of("tx", "RS", "0");
  ASSERT_EQ(tx.size(), 3u);
  EXPECT_NE(tx[1].notes.find("fault="), std::string::npos) << tx[1].notes;
  EXPECT_EQ(tx[2].notes, "");
}

INSTANTIATE_TEST_SUITE_P(Knobs, UpsSimFault, ::testing::ValuesIn(FAULT_CASES), vt::PrintedName());

TEST_F(UpsSimTest, SilenceByRequestKindAndCountUntilCleared) {
  start({"--unit", "0:dorix", "--unit", "3:vanto"});
  cmd("fault 0:GN silence");
  cmd("fault 3 bad-check 2");
  port->send(dorix_request(0, "GN", false));
  ASSERT_TRUE(sim.wait_for([&] { return sim.frames_of("tx", "GN", "0").size() == 1; }, 3));
  EXPECT_EQ(sim.frames_of("tx", "GN", "0")[0].notes, "silence fault=silence");
  EXPECT_TRUE(port->pending().empty());
  EXPECT_EQ(port->ask(dorix_request(0, "RS", false), 48).size(), 48u);  // other kinds answered
  for (int i = 0; i < 3; i++) {
    Bytes a = port->ask({0xC3}, 103);
    ASSERT_EQ(a.size(), 103u);
    EXPECT_EQ(le16(a, 101) != byte_sum(a, 0, 100), i < 2) << "answer " << i;
  }
  cmd("fault 0 clear");
  Bytes gn = port->ask(dorix_request(0, "GN", false), 34);
  EXPECT_EQ(gn.size(), 34u);
  EXPECT_EQ(sim.frames(), 6);
}

// ---- Malformed input ----------------------------------------------------------

TEST_F(UpsSimTest, MalformedRequestsAreRefusedOrLoggedAsUnknown) {
  start({"--unit", "0:dorix", "--unit", "3:vanto"});
  // Count "01" but no data character: a NAK, logged as malformed.
  Bytes bad_len = {0x02, 0x20, 0x21, 'R', 'S', '0', '1'};
  add_check(bad_len, byte_sum(bad_len, 1, bad_len.size()));
  bad_len.push_back(0x03);
  EXPECT_EQ(hexs(port->ask(bad_len, 12)), hexs(dorix_answer(0, 0x15, "??", "", false)));
  // A wrong check value, and an unknown command: NAK.
  Bytes bad_check = dorix_request(0, "RS", false);
  bad_check[10]++;
  EXPECT_EQ(port->ask(bad_check, 12)[2], 0x15);
  EXPECT_EQ(port->ask(dorix_request(0, "XY", false), 12)[2], 0x15);
  // Nobody at address 5; stray bytes between frames.
  port->send(dorix_request(5, "RS", false));
  port->send({0x41, 0x42, 0x00});
  ASSERT_TRUE(sim.wait_rx("unknown", 3, 3));
  EXPECT_TRUE(port->pending().empty());
  std::vector<SimFrame> rx = sim.frames_of("rx", "");
  ASSERT_EQ(rx.size(), 5u);
  EXPECT_EQ(rx[0].notes, "malformed");
  EXPECT_EQ(rx[1].notes, "check=bad want=sum");
  EXPECT_EQ(rx[2].kind, "unknown");
  EXPECT_EQ(rx[3].notes, "check=sum no-unit");
  EXPECT_EQ(rx[4].addr, "-");
  EXPECT_EQ(rx[4].bytes, (Bytes{0x41, 0x42, 0x00}));
}

TEST_F(UpsSimTest, ControlCommandsRejectBadLines) {
  start({"--unit", "0:dorix", "--unit", "3:vanto"});
  const char *bad[] = {
      "",          // an empty line is fine (see below)
      "set 0 nosuch 1", "set 0 load 999", "set 0 status0 16", "set 0 status5 1", "set 3 ident1 X",
      "set 0 phases_out 2", "status 9 on-battery on", "status 0 flying on", "status 0 on-battery maybe",
      "fault 0 delay", "fault 0 delay 70000", "fault 0:XX nak", "fault 0 nak 0", "fault 0 nak 1 2",
      "poke 0 300 1", "poke 0 1 256", "wait 1", "get 0", "frames 9", "jump",
      "set 0 ident1 bad\x01text"};
  EXPECT_EQ(sim.command(bad[0]), "OK");
  for (size_t i = 1; i < sizeof bad / sizeof bad[0]; i++)
    EXPECT_EQ(sim.command(bad[i]).compare(0, 4, "ERR "), 0) << bad[i];
  EXPECT_EQ(sim.command("get 0 load"), "OK 35");
  EXPECT_EQ(sim.command("get 3 model"), "OK 103");
  // A set over all units is all or nothing: the VANTO unit has no ident1.
  EXPECT_EQ(sim.command("set * ident1 X").compare(0, 4, "ERR "), 0);
  EXPECT_EQ(sim.command("get 0 ident1"), "OK DORIX 3000");
}

// ---- Script, link, quit ----------------------------------------------------------

TEST(UpsSimScript, RunsItsLinesInTimeAndStopsOnQuit) {
  std::string d = vt::make_temp_dir("upssim-script");
  ASSERT_FALSE(d.empty());
  vt::write_file(d + "run.txt",
                 "# on battery for a while, then the runtime drops\n"
                 "status 0 on-battery on\n"
                 "wait 0.3\n"
                 "set 0 battery_runtime 7\n");
  UpsSim sim;
  ASSERT_TRUE(sim.start({"--unit", "0:dorix", "--script", d + "run.txt", "--link", d + "ups"}, d));
  char target[256] = {};
  ASSERT_GT(readlink((d + "ups").c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), sim.pty());
  ASSERT_TRUE(sim.wait_for([&] { return sim.command("get 0 battery_runtime") == "OK 7"; }, 5));
  EXPECT_EQ(sim.command("get 0 status0"), "OK 10");
  std::vector<long> at;
  std::string log = sim.log_text();
  for (const char *l : {"ctl status 0 on-battery on", "ctl set 0 battery_runtime 7"}) {
    size_t p = log.find(l);
    ASSERT_NE(p, std::string::npos) << log;
    size_t line_start = log.rfind('\n', p);
    at.push_back(strtol(log.c_str() + (line_start == std::string::npos ? 0 : line_start + 1), nullptr, 10));
  }
  EXPECT_GE(at[1] - at[0], 300);
  EXPECT_EQ(sim.command("quit"), "OK");
  ASSERT_TRUE(sim.wait_for([&] { return !vt::file_exists(sim.control_path()); }, 5));
  EXPECT_EQ(sim.stop(), 0);
  struct stat st;
  EXPECT_NE(lstat((d + "ups").c_str(), &st), 0);  // the link went with it

  // A bad script line stops the start with status 2 and names the line.
  vt::write_file(d + "bad.txt", "status 0 on-battery on\nwait soon\n");
  UpsSim bad;
  EXPECT_FALSE(bad.start({"--unit", "0:dorix", "--script", d + "bad.txt"}, d));
  EXPECT_EQ(bad.stop(), 2);
  EXPECT_NE(bad.stderr_text().find("bad.txt:2:"), std::string::npos) << bad.stderr_text();
  vt::remove_tree(d);
}

}  // namespace
