// The dial-up modem link end to end: the real daemon with [ModemConfig]
// Allowed=1 on the pty of the Hayes modem simulator (tools/modemsim), which
// also plays the far end of the line and shows the carrier through the
// daemon's carrier test hook.  An incoming call is answered, invited and
// served with the same answers as UDP gives; a silent caller is hung up; the
// modem is reset after every call; an engine Call action on the on-battery
// event of a unit played by the UPS simulator dials Number1, then Number2,
// repeats the cycle, and counts as accepted once the called station has
// fetched the device data.  Written from the documented configuration keys,
// AT dialogue, line framing and store offsets only.
#include <signal.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/modemsim_client.h"
#include "support/peer_client.h"
#include "support/progdir.h"
#include "support/tempdir.h"
#include "support/upssim_client.h"

namespace peer = vt::peer;
using peer::Bytes;
using vt::ModemFrame;
using vt::ModemSim;
using vt::PeerClient;
using vt::PeerDatagram;
using vt::ProgramDir;
using vt::ShmView;
using vt::UpsSim;
namespace shm = vt::shm;

namespace {

using namespace vt::rec;  // offsets in a device record (support/store_offsets.h)

const char CARRIER_HOOK[] = "VIGENT_MODEM_CARRIER_FILE";
constexpr uint16_t kDigest = 294;  // the digest of "abc"

using vt::contains;

class ModemE2e : public ::testing::Test {
 protected:
  ProgramDir pd;
  UpsSim ups;
  ModemSim modem;
  PeerClient client;

  void SetUp() override {
    pd.copy_language();
    ASSERT_TRUE(ups.start({"--unit", "1:dorix"}));
    ASSERT_TRUE(client.open());
  }
  void TearDown() override {
    if (pd.pid() > 0) {
      pd.send_signal(SIGTERM);
      pd.wait_exit(30);
    }
    unsetenv(CARRIER_HOOK);
  }

  // Starts the daemon with one DORIX unit UPS1 on battery alarms' Call
  // action, the modem on the simulator and `modem_config` in [ModemConfig].
  void start(const std::vector<std::string> &modem_args, const std::string &modem_config,
             const std::string &jobs = "") {
    ASSERT_TRUE(modem.start(modem_args));
    pd.write_ini("[System]\nPasswordProtection=" + std::to_string(kDigest) +
                 "\n[Network]\nServer=1\n[Serial_00]\nCheckRate=1\n"
                 "[UPS_00]\nName=UPS1\nType=DORIX02-3000VA\nSerial=SN-E2E-0001\nConnection=0\nPort=" +
                 ups.pty() + "\nAddress=1\n" + "[ModemConfig]\nAllowed=1\nPort=" + modem.pty() + "\n" + modem_config);
    pd.write("jobs.ini", jobs);
    setenv(CARRIER_HOOK, modem.carrier_path().c_str(), 1);
    pd.start(pd.install(VIGENTD_PATH), {"-debug"});
    ASSERT_TRUE(vt::wait_until([&] { return ups.frames_of("tx", "RS", "1").size() >= 1; }, 30))
        << "the daemon does not poll the unit\n"
        << pd.output().substr(0, 3000);
    ASSERT_TRUE(modem.wait_for([&] { return count_commands("ATS0=") >= 1; }, 30))
        << "no modem reset\n"
        << modem.log_text() << pd.output().substr(0, 3000);
  }

  int count_commands(const std::string &prefix) const {
    int n = 0;
    for (const std::string &c : modem.commands()) n += c.compare(0, prefix.size(), prefix) == 0;
    return n;
  }
  std::string slot_serial() const {
    ShmView v(pd.port());
    return v.attach() ? v.str(shm::kDevice0 + kSerial, 16) : "";
  }
  // The invitation of the connection that is up.
  bool invited(double seconds) {
    return modem.wait_for([&] { return contains(modem.text(), "LUMBEX "); }, seconds) &&
           modem.wait_for([&] { return modem.text().back() == '\r'; }, 5);
  }
  // One request over the line; the answer's datagram, or empty after 5 s.
  Bytes over_line(const Bytes &request) {
    ModemFrame f;
    if (!modem.ask(request, &f, 5) || !f.ok) return Bytes();
    return f.datagram;
  }
  Bytes over_udp(const Bytes &request) {
    PeerDatagram d;
    if (!client.ask(request, static_cast<uint16_t>(pd.port()), &d, 2)) return Bytes();
    return d.data;
  }
  // The called station fetches the device data of device number dev n times.
  void fetch(uint16_t dev, int n) {
    for (int i = 0; i < n; i++) {
      Bytes a = over_line(peer::devdata_request(dev, kDigest));
      ASSERT_EQ(a.size(), 16 + peer::kDevDataSize) << "fetch " << i << "\n" << modem.log_text();
      EXPECT_EQ(peer::decode_header(a).password, kDigest);
    }
  }
  // Milliseconds of the simulator's log between the dials i and j.
  long dial_gap(size_t i, size_t j) const {
    std::vector<vt::ModemLogLine> d = modem.of_kind("dial");
    return d.size() > j ? d[j].ms - d[i].ms : -1;
  }
};

TEST_F(ModemE2e, IncomingCallIsServedLikeUdpThenTheModemIsReset) {
  start({}, "IncommingAllowed=1\n");
  EXPECT_EQ(modem.commands(), (std::vector<std::string>{"ATZ", "ATX3&K0", "ATS0=1"}));

  ASSERT_TRUE(modem.ok("ring"));
  ASSERT_TRUE(invited(15)) << modem.log_text() << pd.output().substr(0, 4000);
  EXPECT_EQ(modem.text(), "LUMBEX " + slot_serial() + "\r");
  EXPECT_EQ(slot_serial(), "SN-E2E-0001");

  // The same answers as over UDP, the password rule included.
  const Bytes stable[] = {
      peer::request(peer::kGetIdentif, 1, kDigest),
      peer::request(peer::kGetIdentif, 1, 0),      // wrong password: error 4, password 0
      peer::request(peer::kGetStatus, 5, kDigest),  // free slot: error 2
      peer::request(peer::kGetStatus, 0, kDigest),  // error 1
  };
  for (const Bytes &rq : stable) {
    Bytes line = over_line(rq);
    ASSERT_FALSE(line.empty()) << modem.log_text();
    EXPECT_EQ(line, over_udp(rq));
  }
  peer::Error e;
  ASSERT_TRUE(peer::parse_error(over_line(peer::request(peer::kGetIdentif, 1, 0)), &e));
  EXPECT_EQ(e.code, 4);
  // Status and device data change with every poll: asked until both agree.
  for (const Bytes &rq : {peer::request(peer::kGetStatus, 1, kDigest), peer::devdata_request(1, kDigest)}) {
    EXPECT_TRUE(vt::wait_until([&] { Bytes l = over_line(rq); return !l.empty() && l == over_udp(rq); }, 20));
  }
  Bytes data = over_line(peer::devdata_request(1, kDigest));
  ASSERT_EQ(data.size(), 692u);
  EXPECT_EQ(peer::decode_header(data).password, kDigest);
  EXPECT_EQ(peer::decode_header(data).rr, 1);

  // The far end hangs up: the daemon notices and resets the modem.
  ASSERT_TRUE(modem.ok("hangup"));
  EXPECT_TRUE(modem.wait_for([&] { return count_commands("ATS0=1") >= 2; }, 20)) << modem.log_text();
  EXPECT_TRUE(contains(pd.output(), "\n Modem - line crashed ? (not detected CD)"));
  EXPECT_EQ(count_commands("ATZ"), 2);

  ASSERT_TRUE(pd.send_signal(SIGTERM));
  EXPECT_EQ(pd.wait_exit(30), 90);
  EXPECT_TRUE(contains(pd.output(), "\n Modem communication port close ... OK"));
}

// slow: waits out the time-out that hangs up a silent caller.
TEST_F(ModemE2e, SilentCallerIsHungUpAndTheModemReset) {
  start({}, "IncommingAllowed=1\n");
  ASSERT_TRUE(modem.ok("ring"));
  ASSERT_TRUE(invited(15));
  ASSERT_TRUE(modem.carrier());
  ASSERT_TRUE(modem.wait_for([&] { return !modem.carrier(); }, 40)) << modem.log_text();
  std::vector<vt::ModemLogLine> connect = modem.of_kind("connect"), hangup = modem.of_kind("hangup");
  ASSERT_EQ(connect.size(), 1u);
  ASSERT_EQ(hangup.size(), 1u);
  EXPECT_GT(hangup[0].ms - connect[0].ms, 20000) << "more than 20 seconds of silence";
  EXPECT_EQ(modem.of_kind("escape").size(), 1u) << "+++ with its guard times";
  EXPECT_EQ(count_commands("ATH0"), 1);
  EXPECT_TRUE(contains(pd.output(), "\n Modem - Timeout1 (not RQ more than 20 secs) - Modem_HangUp "));
  EXPECT_TRUE(modem.wait_for([&] { return count_commands("ATZ") >= 2; }, 20)) << "reset after the call";
}

TEST_F(ModemE2e, IncomingCallsAreNotAnsweredWhenNotAllowed) {
  start({"--ring-ms", "500", "--max-rings", "4"}, "IncommingAllowed=0\n");
  EXPECT_EQ(count_commands("ATS0=0"), 1);
  ASSERT_TRUE(modem.ok("ring"));
  EXPECT_TRUE(modem.wait_for([&] { return !modem.of_kind("ring-end").empty(); }, 10));
  EXPECT_TRUE(modem.of_kind("connect").empty());
}

const char CALL_ON_BATTERY[] = "[Job_02]\nCall=1\nCallDelay=0\nMessage=On battery $NAME\n";

// slow: a busy line, then the second number's call (about 90 s).
TEST_F(ModemE2e, AlarmCallGoesToTheSecondNumberWhenTheFirstIsBusy) {
  start({"--number", "111:busy", "--number", "222:answer"},
        "IncommingAllowed=1\nNumber1=111\nNumber2=222\nRepeat=1\nDelay=1\n", CALL_ON_BATTERY);
  ASSERT_TRUE(ups.ok("status 1 on-battery on"));
  ASSERT_TRUE(modem.wait_for([&] { return modem.dials().size() >= 1; }, 30)) << pd.output().substr(0, 4000);
  EXPECT_EQ(count_commands("ATDT111"), 1) << "the default dial prefix";
  ASSERT_TRUE(modem.wait_for([&] { return modem.dials().size() >= 2; }, 90)) << modem.log_text();
  EXPECT_EQ(modem.dials(), (std::vector<std::string>{"111", "222"}));
  EXPECT_GE(dial_gap(0, 1), 59000) << "a minute for the first number";
  ASSERT_TRUE(invited(20)) << modem.log_text();
  EXPECT_EQ(modem.text(), "LUMBEX SN-E2E-0001\r") << "the invitation names the alarm UPS";

  fetch(1, 5);
  ASSERT_TRUE(vt::wait_until([&] { return contains(pd.output(), "\n Modem - alarm status accepted "); }, 30))
      << modem.log_text();
  EXPECT_TRUE(contains(pd.output(), "\n Modem - Alarm status accepted - Modem_HangUp "));
  EXPECT_FALSE(modem.carrier());
  EXPECT_TRUE(modem.wait_for([&] { return count_commands("ATZ") >= 2; }, 20)) << "reset after the alarm";
  EXPECT_EQ(modem.dials().size(), 2u) << "nothing more is dialled once accepted";
}

// slow: an unanswered call, the pause and the next cycle (about 90 s).
TEST_F(ModemE2e, AlarmCallRepeatsTheCycleAfterThePause) {
  start({"--number", "111:no-answer:40000"}, "IncommingAllowed=1\nNumber1=111\nNumber2=\nRepeat=1\nDelay=0\n",
        CALL_ON_BATTERY);
  ASSERT_TRUE(ups.ok("status 1 on-battery on"));
  ASSERT_TRUE(modem.wait_for([&] { return modem.dials().size() >= 1; }, 30)) << pd.output().substr(0, 4000);
  // The second cycle's call is answered.
  ASSERT_TRUE(modem.ok("number 111 answer 1000"));
  ASSERT_TRUE(modem.wait_for([&] { return modem.dials().size() >= 2; }, 90)) << modem.log_text();
  EXPECT_EQ(modem.dials(), (std::vector<std::string>{"111", "111"}));
  EXPECT_GE(dial_gap(0, 1), 59000);
  EXPECT_TRUE(contains(pd.output(), "\n Modem - second number for alarm call is empty ! "));
  EXPECT_TRUE(contains(pd.output(), "\n Modem - repeat cycle [1] start"));
  ASSERT_TRUE(invited(20)) << modem.log_text();
  fetch(1, 5);
  EXPECT_TRUE(vt::wait_until([&] { return contains(pd.output(), "\n Modem - alarm status accepted "); }, 30))
      << modem.log_text();
  EXPECT_FALSE(contains(pd.output(), "NOT accepted"));
}

}  // namespace
