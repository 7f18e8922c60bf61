// SMS end to end: the real daemon polls a DORIX unit played by the UPS
// simulator and sends the SMS of its event jobs through the GSM modem
// simulator; node-pdu judges the PDUs.  Covers every named recipient, the
// switch [SMSConfig] Allowed (0 off, 2 test mode), a port that cannot be
// opened, a modem that refuses the SMS centre once, the orderly stop, and
// the single-threaded build.  Written from the documented configuration
// keys, event-log texts, AT dialogue and PDU format only.
#include <signal.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/gsmsim_client.h"
#include "support/progdir.h"
#include "support/tempdir.h"
#include "support/test_names.h"
#include "support/upssim_client.h"

using vt::GsmSim;
using vt::ProgramDir;
using vt::UpsSim;

namespace {

using vt::contains;

size_t count_of(const std::string &hay, const std::string &needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) n++;
  return n;
}

const char CENTRE[] = "+420603052000";

// The recipients: two with a name, one without (never sent to).
const char RECIPIENTS[] =
    "[SMS_00]\nName=Admin\nTelNumber=+420777123456\n"
    "[SMS_01]\nName=\nTelNumber=+420111111111\n"
    "[SMS_03]\nName=Night shift\nTelNumber=+4207771234567\n";

// On battery sends one SMS, mains back another.
const char SMS_JOBS[] =
    "[Job_02]\nSMS=1\nSMSDelay=0\nMessage=On battery $NAME\n"
    "[Job_03]\nSMS=1\nSMSDelay=0\nMessage=Mains back $NAME\n";

class Gsm : public ::testing::Test {
 protected:
  ProgramDir pd;
  UpsSim ups;
  GsmSim modem;

  void SetUp() override {
    pd.copy_language();
    ASSERT_TRUE(ups.start({"--unit", "1:dorix"}));
  }
  void TearDown() override {
    if (pd.pid() > 0) {
      pd.send_signal(SIGTERM);
      pd.wait_exit(20);
    }
  }

  // Starts `program` with one DORIX unit UPS1 and [SMSConfig] as given.
  void start(const std::string &program, const std::string &sms_config, const std::string &jobs = SMS_JOBS) {
    pd.write_ini("[Serial_00]\nCheckRate=1\n"
                 "[UPS_00]\nName=UPS1\nType=DORIX02-3000VA\nConnection=0\nPort=" +
                 ups.pty() + "\nAddress=1\n" + "[SMSConfig]\n" + sms_config + "SMSCentre=" + CENTRE + "\n" +
                 RECIPIENTS);
    pd.write("jobs.ini", jobs);
    pd.start(pd.install(program), {"-debug"});
    ASSERT_TRUE(vt::wait_until([&] { return ups.frames_of("tx", "RS", "1").size() >= 2; }, 30))
        << "the daemon does not poll the unit\n"
        << pd.output().substr(0, 3000);
  }
  std::string modem_config(unsigned allowed) const {
    return "Allowed=" + std::to_string(allowed) + "\nPort=" + modem.pty() + "\n";
  }
  // Waits until the daemon's trace shows that n SMS actions have run.
  bool sms_actions(size_t n, double seconds) {
    return vt::wait_until([&] { return count_of(pd.output(), "Sms->") >= n; }, seconds);
  }
  // The PDUs the modem got, judged by node-pdu; an empty list when the judge
  // cannot run (the test then fails, or skips when outside tools are off).
  std::vector<vt::DecodedPdu> judged(const std::vector<vt::GsmPdu> &pdus) {
    std::vector<std::string> hexes;
    for (const vt::GsmPdu &p : pdus) hexes.push_back(p.hex);
    std::vector<vt::DecodedPdu> out;
    std::string why;
    if (!vt::decode_pdus(hexes, out, why)) {
      if (!vt::external_tools_disabled()) ADD_FAILURE() << "node-pdu judge: " << why;
      out.clear();
    }
    return out;
  }
};

class GsmBuilds : public Gsm, public ::testing::WithParamInterface<const char *> {};

// Each named recipient gets the event message with the unit's name in front,
// in slot order; the orderly stop closes the port.  The single-threaded
// build sends SMS from its engine the same way.
TEST_P(GsmBuilds, EventSmsGoesToEveryNamedRecipient) {
  ASSERT_TRUE(modem.start());
  start(GetParam(), modem_config(1));
  ASSERT_TRUE(ups.ok("status 1 on-battery on"));
  ASSERT_TRUE(modem.wait_pdus(2, 60)) << modem.log_text() << pd.output().substr(0, 4000);

  std::vector<vt::GsmPdu> pdus = modem.pdus();
  ASSERT_EQ(pdus.size(), 2u);
  EXPECT_EQ(pdus[0].to, "+420777123456");
  EXPECT_EQ(pdus[1].to, "+4207771234567");
  for (const vt::GsmPdu &p : pdus) EXPECT_EQ(p.result, "ok") << "the simulator checks lengths and fields";
  std::vector<std::string> cmds = modem.commands();
  ASSERT_GE(cmds.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(cmds.begin(), cmds.begin() + 4),
            (std::vector<std::string>{"AT", "ATZ", std::string("AT+CSCA=\"") + CENTRE + "\"", "AT+CMGF=0"}));

  for (const vt::DecodedPdu &d : judged(pdus)) {
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.sca, std::string(CENTRE).substr(1));
    EXPECT_EQ(d.text, "UPS1: On battery UPS1");
    EXPECT_EQ(d.udl, 21);
    EXPECT_EQ(d.dcs, 0);
  }
  // The validity period, read at its place: 4 days relative.
  std::vector<unsigned char> octets = vt::hex_octets(pdus[0].hex);
  size_t vp = 1 + octets.at(0) + 4 + (12 + 1) / 2 + 2;
  ASSERT_LT(vp, octets.size());
  EXPECT_EQ(octets[vp], 0xAA);

  ASSERT_TRUE(pd.send_signal(SIGTERM));
  pd.wait_exit(30);
  EXPECT_TRUE(contains(pd.output(), "\n GSM Modem communication port close ... OK"));
}

INSTANTIATE_TEST_SUITE_P(Builds, GsmBuilds, ::testing::Values(VIGENTD_PATH, VIGENTD_MONO_PATH), vt::ProgramName());

TEST_F(Gsm, NotAllowedSendsNothing) {
  ASSERT_TRUE(modem.start());
  start(VIGENTD_PATH, modem_config(0));
  ASSERT_TRUE(ups.ok("status 1 on-battery on"));
  ASSERT_TRUE(sms_actions(1, 30)) << pd.output().substr(0, 4000);
  EXPECT_TRUE(contains(pd.output(), "\nGSM_InitApplication return error: 99 !\n"));
  EXPECT_TRUE(contains(pd.output(), "\n GSM Modem communication not allowed ! \n"));
  EXPECT_TRUE(modem.commands().empty()) << modem.log_text();
}

// Test mode with a modem that never answers: every SMS counts as sent and
// the PDUs are still written.
// slow: waits out the silent modem's answer time-outs.
TEST_F(Gsm, TestModeWritesThePdusToASilentModem) {
  ASSERT_TRUE(modem.start({"--fault", "silent:AT", "--fault", "silent:ATZ", "--fault", "silent:AT+CSCA", "--fault",
                           "silent:AT+CMGF", "--fault", "silent:PDU"}));
  start(VIGENTD_PATH, modem_config(2));
  ASSERT_TRUE(ups.ok("status 1 on-battery on"));
  ASSERT_TRUE(modem.wait_pdus(2, 60)) << modem.log_text();
  for (const vt::GsmPdu &p : modem.pdus()) EXPECT_EQ(p.result, "silent");
  EXPECT_TRUE(contains(pd.output(), "\n GSM debug message: GSM virtual initialization OK"));
  EXPECT_TRUE(contains(pd.output(), "\n GSM debug message: GSM virtual OK answer"));
}

// A port that cannot be opened: each SMS action fails with result 1; the
// event log gets the line once per run.
TEST_F(Gsm, PortThatCannotOpenIsLoggedOnce) {
  start(VIGENTD_PATH, "Allowed=1\nPort=/nonexistent/gsm\n");
  ASSERT_TRUE(ups.ok("status 1 on-battery on"));
  ASSERT_TRUE(sms_actions(1, 30)) << pd.output().substr(0, 4000);
  ASSERT_TRUE(ups.ok("status 1 on-battery off"));
  ASSERT_TRUE(sms_actions(2, 30)) << pd.output().substr(0, 4000);
  EXPECT_EQ(count_of(pd.output(), "\nGSM_InitApplication return error: 1 !\n"), 2u);
  EXPECT_EQ(vt::count_event(pd.event_log(), "Cannot open GSM modem port /nonexistent/gsm !"), 1) << pd.event_log();
}

// The modem refuses the SMS centre once: the first SMS action fails with
// result 4 and closes the port; the next one initialises again and sends.
TEST_F(Gsm, NextSmsRecoversAfterARefusedCentre) {
  ASSERT_TRUE(modem.start({"--fault", "error:AT+CSCA:1"}));
  start(VIGENTD_PATH, modem_config(1));
  ASSERT_TRUE(ups.ok("status 1 on-battery on"));
  ASSERT_TRUE(sms_actions(1, 30)) << pd.output().substr(0, 4000);
  EXPECT_TRUE(contains(pd.output(), "\nGSM_InitApplication return error: 4 !\n"));
  EXPECT_TRUE(modem.pdus().empty());
  ASSERT_TRUE(ups.ok("status 1 on-battery off"));
  ASSERT_TRUE(modem.wait_pdus(2, 60)) << modem.log_text();
  for (const vt::DecodedPdu &d : judged(modem.pdus())) {
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.text, "UPS1: Mains back UPS1");
  }
}

}  // namespace
