// The status console with the real daemon: vigentd polls a unit of the UPS
// simulator, and vigentpanel, started from the same program directory on a
// pseudo-terminal, reads it from the store (a local device) and through the
// daemon's peer protocol (the remote device 1 of 127.0.0.1).
#include <signal.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/console_driver.h"
#include "support/progdir.h"
#include "support/tempdir.h"
#include "support/upssim_client.h"

namespace shm = vt::shm;
using vt::ConsoleDriver;
using vt::ProgramDir;
using vt::ShmView;
using vt::UpsSim;
using vt::fixture_text;

namespace {

constexpr size_t kStatusText = 776;

class PanelWithDaemon : public ::testing::Test {
 protected:
  ProgramDir pd;
  UpsSim sim;
  ConsoleDriver con;

  void SetUp() override {
    // The console's texts of the fixture, the daemon's of the sample file.
    vt::write_lang_fixture(pd);
    std::string sample = vt::read_file(std::string(VIGENT_DIST_DIR) + "/lang_00.ini");
    size_t from = sample.find("[Vigentd]");
    ASSERT_NE(from, std::string::npos);
    size_t to = sample.find("\n[", from);
    pd.write("lang_00.ini", sample.substr(from, to - from + 1) + pd.read("lang_00.ini"));
    ASSERT_TRUE(sim.start({"--unit", "1:vanto"}));
    pd.write_ini("[Network]\nServer=1\nCheckRate=1\n[Serial_00]\nCheckRate=1\n[UPS_00]\nName=Gamma\n"
                 "Type=VANTO02-1000VA\nConnection=0\nPort=" +
                 sim.pty() + "\nAddress=1\n");
    pd.start(pd.install(VIGENTD_PATH));
    ASSERT_TRUE(vt::wait_until(
        [&] {
          ShmView v(pd.port());
          return v.attach() && v.str(shm::kDevice0 + kStatusText, 30) == "OK";
        },
        30))
        << pd.output().substr(0, 3000);
  }
  void TearDown() override {
    if (HasFailure()) fprintf(stderr, "screen:\n%s\noutput:\n%s\n", con.dump().c_str(), con.output().c_str());
    if (pd.pid() > 0 && pd.send_signal(SIGTERM)) pd.wait_exit(20);
  }
  // The daemon of SetUp again, with `extra` lines in its configuration.
  void restart_daemon(const std::string &extra, const std::vector<std::string> &args) {
    ASSERT_TRUE(pd.send_signal(SIGTERM));
    ASSERT_EQ(pd.wait_exit(20), 90);
    std::string ini = pd.read("vigent.ini");
    pd.write("vigent.ini", ini + extra);
    pd.start(pd.install(VIGENTD_PATH), args);
    ASSERT_TRUE(vt::wait_until(
        [&] {
          ShmView v(pd.port());
          return v.attach() && v.str(shm::kDevice0 + kStatusText, 30) == "OK";
        },
        30))
        << pd.output().substr(0, 3000);
  }
  bool start_panel(const std::vector<std::string> &args) {
    return con.start(pd.install(VIGENTPANEL_PATH), args);
  }
  // The status page of the daemon's unit "Gamma" within seconds: its name and
  // model on row 7.
  bool unit_shown(int seconds) {
    return con.wait_for(
        [&] {
          std::string row = con.screen().row(7);
          return row.find(fixture_text(81) + ": Gamma") != std::string::npos &&
                 row.find("VANTO02-1000VA") != std::string::npos;
        },
        seconds);
  }
  bool menu_up(bool selected) {
    return con.wait_row(11, "  --> 1 - " + fixture_text(413) + ":     [" + fixture_text(selected ? 8 : 9) + "]");
  }
};

TEST_F(PanelWithDaemon, TheLocalUnitIsListedAndShown) {
  ASSERT_TRUE(start_panel({"-v0"}));
  ASSERT_TRUE(menu_up(true));
  EXPECT_NE(con.output().find("Vigentd " + fixture_text(10) + " : " + fixture_text(8)), std::string::npos);
  con.send(vt::KEY_ENTER_SEQ);  // device selection: the daemon runs, so the menu is offered
  ASSERT_TRUE(con.wait_row(11, "  --> 1 - " + fixture_text(472)));
  con.send(vt::KEY_ENTER_SEQ);
  ASSERT_TRUE(con.wait_row(5, "  -->  1 - Gamma            VANTO02-1000VA     " + fixture_text(46) + " - " +
                                  sim.pty() + " - 01"));
  con.send(vt::KEY_ENTER_SEQ);  // select it: it is read once, then the menu comes back
  ASSERT_TRUE(menu_up(true));
  con.send(vt::KEY_DOWN_SEQ);
  con.send(vt::KEY_ENTER_SEQ);  // the screens: the overview of the unit the daemon reads
  ASSERT_TRUE(unit_shown(10));
  ShmView v(pd.port());
  ASSERT_TRUE(v.attach());
  EXPECT_EQ(v.u16(shm::kAttachCount), 2);
  con.hang_up();
  EXPECT_EQ(con.wait_exit(), 0);
  EXPECT_EQ(v.u16(shm::kAttachCount), 1);
}

TEST_F(PanelWithDaemon, TheSameUnitThroughThePeerProtocol) {
  ASSERT_TRUE(start_panel({"127.0.0.1", "1"}));
  ASSERT_TRUE(menu_up(true));
  con.send(vt::KEY_DOWN_SEQ);
  con.send(vt::KEY_ENTER_SEQ);  // the screens read the remote device: its identity replaces "Remote UPS"
  ASSERT_TRUE(unit_shown(15));
  con.hang_up();
  EXPECT_EQ(con.wait_exit(), 0);
}

// A protected daemon watched from the command line: the console's first
// request carries the empty digest and is refused, then the console asks
// the password and sends nothing until it has one; with the right one it
// reaches the status page, and its refused request was no guess, so the
// daemon shut nobody out.  The daemon's trace shows each refusal.
TEST_F(PanelWithDaemon, APasswordProtectedDaemonFromTheCommandLine) {
  restart_daemon("[System]\nPasswordProtection=294\n", {"-debug"});  // the digest of "abc"
  ASSERT_TRUE(start_panel({"127.0.0.1", "1"}));
  ASSERT_TRUE(menu_up(true));
  con.send(vt::KEY_DOWN_SEQ);
  con.send(vt::KEY_ENTER_SEQ);
  ASSERT_TRUE(con.wait_output(fixture_text(68)));
  con.send("abc\r");
  ASSERT_TRUE(unit_shown(15));
  con.hang_up();
  EXPECT_EQ(con.wait_exit(), 0);
  std::string out = pd.output();
  size_t refusals = 0;
  for (size_t at = out.find("SendError 4 "); at != std::string::npos; at = out.find("SendError 4 ", at + 1))
    refusals++;
  EXPECT_EQ(refusals, 1u) << "requests refused for their digest";
  std::string log = pd.event_log();
  EXPECT_FALSE(vt::contains(log, "wrong passwords")) << log;
}

// A daemon started as ./vigentd from its directory and a status console of
// another program directory, started from yet another working directory:
// the console's event-log browser finds the daemon's log through the
// directory the daemon published.
TEST(PanelBesideADaemon, FindsTheEventLogOfADaemonStartedFromItsOwnDirectory) {
  ProgramDir daemon_dir;
  daemon_dir.copy_language();
  daemon_dir.write_ini();
  std::string daemon = daemon_dir.install(VIGENTD_PATH);
  daemon_dir.start("./" + daemon.substr(daemon.rfind('/') + 1));
  ASSERT_TRUE(vt::wait_until([&] { return vt::count_event(daemon_dir.event_log(), vt::lang_text(1)) == 1; }, 10))
      << daemon_dir.output();

  ProgramDir panel_dir;
  vt::write_lang_fixture(panel_dir);
  panel_dir.write_ini("[Network]\nPort=" + std::to_string(daemon_dir.port()) + "\n");
  ConsoleDriver con;
  ASSERT_TRUE(con.start(panel_dir.install(VIGENTPANEL_PATH), {"-v0"}));
  ASSERT_TRUE(con.wait_row(11, "  --> 1 - " + fixture_text(413) + ":     [" + fixture_text(8) + "]")) << con.dump();
  for (int i = 0; i < 2; i++) con.send(vt::KEY_DOWN_SEQ);
  ASSERT_TRUE(con.wait_for([&] { return con.screen().row(15).compare(0, 5, "  -->") == 0; }, 10)) << con.dump();
  con.send(vt::KEY_ENTER_SEQ);
  EXPECT_TRUE(con.wait_screen(vt::lang_text(1))) << con.dump();
  EXPECT_FALSE(con.wait_screen(fixture_text(417), 0.5)) << con.dump();
  con.hang_up();
  EXPECT_EQ(con.wait_exit(), 0);
  ASSERT_TRUE(daemon_dir.send_signal(SIGTERM));
  EXPECT_EQ(daemon_dir.wait_exit(10), 90);
}

}  // namespace
