// The status console's UPS functions end to end: the real daemon polls a
// VANTO unit on the UPS simulator, the operator chooses the switch-off in
// `vigentpanel -v0` on a pseudo-terminal, and the exact frame reaches the
// simulator's frame log while the console shows the outcome.  Written from
// the documented menus, frames and language-text numbers only.
#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/console_driver.h"
#include "support/progdir.h"
#include "support/shm_fixture.h"
#include "support/store_offsets.h"
#include "support/upssim_client.h"

namespace {

// The test language for both consoles' sections, with the daemon's section
// of the sample file in front (the daemon needs its own texts); texts 8 and 9
// answer the yes/no questions.
void write_languages(const vt::ProgramDir &pd) {
  vt::write_lang_fixture(pd, 0, {{8, "Yes"}, {9, "No"}});
  std::string fixture = pd.read("lang_00.ini");
  std::string sample = vt::read_file(std::string(VIGENT_DIST_DIR) + "/lang_00.ini");
  size_t from = sample.find("[Vigentd]");
  size_t to = sample.find('[', from + 1);
  ASSERT_NE(from, std::string::npos);
  std::string daemon_part = sample.substr(from, to == std::string::npos ? std::string::npos : to - from);
  size_t first = fixture.find('[');
  pd.write("lang_00.ini", fixture.substr(0, first) + daemon_part + fixture.substr(first));
}

// Starts `vigentpanel -v0` of the directory and opens its UPS functions:
// main menu with a local unit and item 5, positions 1, 3, 5, 6, 8.
void open_local_functions(const vt::ProgramDir &pd, vt::ConsoleDriver &con) {
  ASSERT_TRUE(con.start(pd.install(VIGENTPANEL_PATH), {"-v0"}));
  ASSERT_TRUE(con.wait_screen("5 - T321")) << con.dump();
  for (int i = 0; i < 4; i++) con.send(vt::KEY_DOWN_SEQ);
  con.send(vt::KEY_ENTER_SEQ);
  ASSERT_TRUE(con.wait_screen("6 - T382")) << con.dump();
}

TEST(PanelUps, SwitchOffChosenInTheConsoleReachesTheUnit) {
  vt::ProgramDir pd;
  vt::UpsSim sim;
  ASSERT_TRUE(sim.start({"--unit", "0:vanto"}));
  write_languages(pd);
  pd.write_ini("[System]\nOEMMode=1\n[UPS_00]\nName=Line\nType=VANTO02-1000\nConnection=0\nAddress=0\nPort=" +
               sim.pty() + "\n");
  pd.start(pd.install(VIGENTD_PATH), {"-debug"});
  vt::ShmView view(pd.port());
  ASSERT_TRUE(vt::wait_until([&] { return view.attach() || view.raw() != nullptr; }, 10)) << pd.output();
  ASSERT_TRUE(vt::wait_until([&] { return view.u8(vt::shm::kDevice0 + vt::rec::kDataValid) == 1; }, 30))
      << pd.output() << sim.log_text();

  vt::ConsoleDriver con;
  ASSERT_NO_FATAL_FAILURE(open_local_functions(pd, con));
  // VANTO: items 1 to 4 enabled (bright white), item 5 grey.
  int row = con.screen().find_row("1 - T322");
  EXPECT_EQ(con.screen().colors(row).substr(6, 4), "WWWW") << con.dump();
  int row5 = con.screen().find_row("5 - T396");
  ASSERT_GT(row5, 0);
  EXPECT_EQ(con.screen().colors(row5).substr(6, 4), "wwww") << con.dump();

  size_t before = sim.frames_of("rx", "cmd", "0").size();
  con.send(vt::KEY_ENTER_SEQ);
  ASSERT_TRUE(con.wait_screen("T395 [y=Yes,n=No] :")) << con.dump();
  con.send("y\r");
  ASSERT_TRUE(con.wait_screen("T394 [y=Yes,n=No] :")) << con.dump();
  con.send("n\r");

  // The switch-off without restart after 1 second: B0 + address, code 6,
  // the delay little-endian, the byte sum.
  ASSERT_TRUE(sim.wait_for([&] { return sim.frames_of("rx", "cmd", "0").size() > before; }, 20)) << sim.log_text();
  std::vector<vt::SimFrame> cmd = sim.frames_of("rx", "cmd", "0");
  EXPECT_EQ(cmd.back().bytes, (std::vector<uint8_t>{0xB0, 0x06, 0x01, 0x00, 0xB7}));
  EXPECT_TRUE(con.wait_output("The UPS has answered the request.", 20)) << con.dump();

  // Back in the menu; leave it and the program.
  ASSERT_TRUE(con.wait_screen("1 - T322")) << con.dump();
  for (int i = 0; i < 8; i++) con.send(vt::KEY_DOWN_SEQ);
  con.send(vt::KEY_ENTER_SEQ);
  ASSERT_TRUE(con.wait_screen("5 - T321")) << con.dump();
  for (int i = 0; i < 6; i++) con.send(vt::KEY_DOWN_SEQ);
  con.send(vt::KEY_ENTER_SEQ);
  EXPECT_EQ(con.wait_exit(), 0) << con.dump();
}

// A command along a chain: the console watches device 2 of daemon B
// (127.0.0.1), which B reaches over the peer protocol (connection 5) at
// daemon A, whose line holds the unit.  Every battery test chosen in the
// console reaches the unit, one after the other in the same run, and so
// does a switch-off after them.
TEST(PanelUps, CommandsAlongAChainReachTheUnitEveryTime) {
  vt::ProgramDir pd_b;
  vt::ProgramDir pd_a;
  vt::UpsSim sim;
  ASSERT_TRUE(sim.start({"--unit", "0:dorix"}));
  const int port_a = pd_b.port() - 4;  // connection 5 goes to B's port - 4
  pd_a.copy_language();
  pd_a.write_ini("[Network]\nPort=" + std::to_string(port_a) + "\nServer=1\nCheckRate=1\n[Serial_00]\nCheckRate=1\n"
                 "[UPS_00]\nName=Alpha\nType=DORIX02-3000VA\nConnection=0\nAddress=0\nPort=" + sim.pty() + "\n");
  pd_a.start(pd_a.install(VIGENTD_PATH));
  write_languages(pd_b);
  pd_b.write_ini("[System]\nOEMMode=1\n[Network]\nServer=1\nCheckRate=1\n"
                 "[UPS_01]\nName=Chained\nType=DORIX02-3000VA\nConnection=5\nIPAddress=127.0.0.1\nDevice=1\n");
  pd_b.start(pd_b.install(VIGENTD_PATH));
  struct Stop {
    vt::ProgramDir &d;
    int key;
    ~Stop() {
      if (d.pid() > 0 && d.send_signal(SIGTERM)) d.wait_exit(20);
      if (key != 0) vt::remove_segment(key);
    }
  } stop_a{pd_a, port_a}, stop_b{pd_b, 0};
  // B has A's unit: its record of slot 1 is valid.
  vt::ShmView b(pd_b.port());
  ASSERT_TRUE(vt::wait_until(
      [&] { return b.attach() && b.u8(vt::shm::kDevice0 + vt::shm::kDeviceSize + vt::rec::kDataValid) == 1; }, 40))
      << pd_b.output().substr(0, 3000) << pd_a.output().substr(0, 3000);

  vt::ConsoleDriver con;
  ASSERT_TRUE(con.start(pd_b.install(VIGENTPANEL_PATH), {"127.0.0.1", "2"}));
  ASSERT_TRUE(con.wait_screen("5 - T321")) << con.dump();
  // Main menu with the remote device and item 5: positions 1, 3, 8.
  con.send(vt::KEY_DOWN_SEQ);
  con.send(vt::KEY_DOWN_SEQ);
  // Each round opens the UPS functions (which read the unit), chooses the
  // battery test at once (which reads it again and sends the command) and
  // leaves the menu: the command follows the reads as closely as an
  // operator's keys can make it.
  for (size_t n = 1; n <= 6; n++) {
    size_t mark = con.mark();
    con.send(vt::KEY_ENTER_SEQ);
    ASSERT_TRUE(con.wait_for([&] { return con.output_since(mark).find("6 - T382") != std::string::npos; }, 20))
        << con.dump();
    // A DORIX unit: the switch-off first, the battery test second.
    mark = con.mark();
    con.send(vt::KEY_DOWN_SEQ);
    con.send(vt::KEY_ENTER_SEQ);
    ASSERT_TRUE(sim.wait_rx("TB", n, 30, "0")) << "battery test " << n << "\n" << con.dump() << sim.log_text();
    // Back in the menu, the arrow on item 2; then down to item 0 and out.
    ASSERT_TRUE(con.wait_for(
        [&] { return con.output_since(mark).find("6 - T382") != std::string::npos &&
                     con.screen().row(11).find("--> 2 - T324") != std::string::npos; },
        30))
        << con.dump();
    for (int i = 0; i < 4; i++) con.send(vt::KEY_DOWN_SEQ);
    mark = con.mark();
    con.send(vt::KEY_ENTER_SEQ);
    ASSERT_TRUE(con.wait_for([&] { return con.output_since(mark).find("5 - T321") != std::string::npos; }, 10))
        << con.dump();
  }
  EXPECT_EQ(sim.frames_of("rx", "TB", "0").size(), 6u) << "one frame per command";
  con.send(vt::KEY_ENTER_SEQ);
  ASSERT_TRUE(con.wait_screen("6 - T382", 20)) << con.dump();
  con.send(vt::KEY_ENTER_SEQ);
  ASSERT_TRUE(con.wait_screen("T395 [y=Yes,n=No] :", 20)) << con.dump();
  con.send("y\r");
  ASSERT_TRUE(con.wait_screen("T394 [y=Yes,n=No] :")) << con.dump();
  con.send("n\r");
  EXPECT_TRUE(sim.wait_rx("CS", 1, 30, "0")) << sim.log_text();
  con.hang_up();
  EXPECT_EQ(con.wait_exit(), 0) << con.dump();
}

// The operator hangs up while the console waits for a port lock that
// another process holds (no frame of its own queued): the console ends at
// once and the command never reaches the port request block, not even once
// the lock could have been taken over.
TEST(PanelUps, AHangUpDuringTheLockWaitCancelsTheCommand) {
  vt::ProgramDir pd;
  vt::write_lang_fixture(pd);
  pd.write_ini("[System]\nOEMMode=1\n");
  vt::ShmFixture daemon(pd.port());
  ASSERT_TRUE(daemon.create());
  daemon.set_running(true);
  daemon.keep_fresh();
  daemon.set_device(0, "Line", 0, 1, "On line", "VANTO02-1000VA");
  daemon.put8(vt::shm::kPortLock, 1);  // another writer has the port

  vt::ConsoleDriver con;
  ASSERT_NO_FATAL_FAILURE(open_local_functions(pd, con));
  con.send(vt::KEY_DOWN_SEQ);  // item 2, the battery test of the VANTO unit
  con.send(vt::KEY_ENTER_SEQ);
  ASSERT_TRUE(con.wait_output("T511")) << con.dump();  // the request is on its way: the lock wait

  con.hang_up();
  EXPECT_EQ(con.wait_exit(3), 0) << "the wait ends with the hang-up";
  EXPECT_EQ(daemon.raw()[vt::shm::kPortLock], 1) << "the other writer's lock stays";
  EXPECT_EQ(daemon.raw()[vt::shm::kRequestStatus], 0) << "nothing was queued";
  EXPECT_EQ(daemon.get16(vt::shm::kRawLength), 0);
  EXPECT_EQ(daemon.raw()[vt::shm::kRawData], 0) << "no frame was written";
}

}  // namespace
