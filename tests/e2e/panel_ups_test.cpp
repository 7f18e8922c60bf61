// The status console's UPS functions end to end: the real daemon polls a
// VANTO unit on the UPS simulator, the operator chooses the switch-off in
// `vigentpanel -v0` on a pseudo-terminal, and the exact frame reaches the
// simulator's frame log while the console shows the outcome.  Written from
// the documented menus, frames and language-text numbers only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/console_driver.h"
#include "support/progdir.h"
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
  ASSERT_TRUE(con.start(pd.install(VIGENTPANEL_PATH), {"-v0"}));
  ASSERT_TRUE(con.wait_screen("5 - T321")) << con.dump();
  // Main menu with a local unit and item 5: positions 1, 3, 5, 6, 8.
  for (int i = 0; i < 4; i++) con.send(vt::KEY_DOWN_SEQ);
  con.send(vt::KEY_ENTER_SEQ);
  ASSERT_TRUE(con.wait_screen("6 - T382")) << con.dump();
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

}  // namespace
