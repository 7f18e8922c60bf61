// The shipped language file read through the status console: the real
// daemon polls two VANTO and two DORIX units of the UPS simulator, and
// vigentpanel, started with the sample lang_00.ini on a pseudo-terminal, is
// walked through every menu, page, list page, table and dialogue an operator
// reaches.  Every screen it paints is checked for a "Text NNN" placeholder
// (a text number the file leaves without wording) and for an empty label.
#include <signal.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/console_driver.h"
#include "support/progdir.h"
#include "support/store_offsets.h"
#include "support/upssim_client.h"

namespace shm = vt::shm;
using vt::ConsoleDriver;
using vt::ProgramDir;
using vt::ShmView;
using vt::UpsSim;

namespace {

std::string text(int n) { return vt::lang_text(n, "[VigentPanel]"); }

// What the file would leave on screen for a text without wording, and the
// shapes an empty text takes in a label: a menu item with nothing after its
// number, an empty indicator, a colon with no label before it.
const std::regex kPlaceholder("Text [0-9]{3}");
const std::regex kEmptyItem("[0-9] -( *:| *$)");
const std::regex kEmptyIndicator("\\[ *\\]");
const std::regex kEmptyLabel("(^|  ) *:");

// The slots of the configuration: two VANTO units (model digit 3 and 4, so
// both status-text ranges), a three-phase and a single-phase DORIX unit.
struct Unit {
  const char *name;
  const char *type;
  int address;
};
const Unit kUnits[] = {
    {"Vanto103", "VANTO02-1000VA", 1},
    {"Vanto104", "VANTO02-1000VA", 2},
    {"Dorix3ph", "DORIX02-3000VA", 3},
    {"Dorix1ph", "DORIX02-1000", 4},
};

class PanelTexts : public ::testing::Test {
 protected:
  ProgramDir pd;
  UpsSim sim;
  ConsoleDriver con;
  size_t mark_ = 0;

  void SetUp() override {
    pd.copy_language();
    ASSERT_TRUE(sim.start({"--unit", "1:vanto", "--unit", "2:vanto:ext", "--unit", "3:dorix:3ph", "--unit",
                           "4:dorix:1ph"}));
    // Every status, state and alarm bit set, so the lists hold every text of
    // their ranges; the three-phase DORIX unit of class 4 also lights the
    // indicator of status bit 12.
    for (int a = 1; a <= 2; a++) {
      for (int b = 0; b < 12; b++) ASSERT_TRUE(sim.ok(vt_cmd("set", a, "status" + std::to_string(b), "0xFF")));
      for (int b = 0; b < 3; b++) ASSERT_TRUE(sim.ok(vt_cmd("set", a, "alarm" + std::to_string(b), "0xFF")));
      ASSERT_TRUE(sim.ok(vt_cmd("set", a, "state_byte", "0xFF")));
    }
    for (int a = 3; a <= 4; a++)
      for (int b = 0; b < 5; b++) ASSERT_TRUE(sim.ok(vt_cmd("set", a, "status" + std::to_string(b), "15")));
    ASSERT_TRUE(sim.ok("set 3 config 440000000000"));
    ASSERT_TRUE(sim.ok("set 4 nominal_power 1000"));

    std::string ini = "[System]\nOEMMode=1\n[Network]\nServer=1\nCheckRate=1\n[Serial_00]\nCheckRate=1\n";
    for (size_t i = 0; i < sizeof kUnits / sizeof kUnits[0]; i++) {
      ini += "[UPS_0" + std::to_string(i) + "]\nName=" + kUnits[i].name + "\nType=" + kUnits[i].type +
             "\nConnection=0\nPort=" + sim.pty() + "\nAddress=" + std::to_string(kUnits[i].address) + "\n";
    }
    pd.write_ini(ini);
    pd.start(pd.install(VIGENTD_PATH));
    ShmView v(pd.port());
    // Every unit read, and the VANTO units' new status bytes committed.
    ASSERT_TRUE(vt::wait_until(
        [&] {
          if (!v.attach()) return false;
          for (int i = 0; i < 4; i++)
            if (v.u8(shm::kDevice0 + i * shm::kDeviceSize + vt::rec::kDataValid) != 1) return false;
          return v.u8(shm::kDevice0 + vt::rec::kStatusBytes) == 0xFF &&
                 v.u8(shm::kDevice0 + shm::kDeviceSize + vt::rec::kStatusBytes) == 0xFF &&
                 v.u8(shm::kDevice0 + 2 * shm::kDeviceSize + vt::rec::kStatusBytes + 4) != 0 &&
                 v.u8(shm::kDevice0 + 3 * shm::kDeviceSize + vt::rec::kStatusBytes + 4) != 0;
        },
        40))
        << pd.output().substr(0, 3000) << sim.stderr_text();
  }
  void TearDown() override {
    if (HasFailure()) fprintf(stderr, "screen:\n%s\n", con.dump().c_str());
    if (con.running()) {
      con.hang_up();
      con.wait_exit();
    }
    if (pd.pid() > 0 && pd.send_signal(SIGTERM)) pd.wait_exit(20);
  }

  static std::string vt_cmd(const char *verb, int addr, const std::string &field, const char *value) {
    return std::string(verb) + " " + std::to_string(addr) + " " + field + " " + value;
  }

  // Every row of the screen as it stands: no placeholder, no empty label.
  void check_screen(const std::string &where) {
    for (int r = 1; r <= con.screen().rows(); r++) {
      std::string row = con.screen().row(r);
      EXPECT_FALSE(std::regex_search(row, kPlaceholder)) << where << ", row " << r << ": " << row << "\n"
                                                         << con.dump();
      EXPECT_FALSE(std::regex_search(row, kEmptyItem)) << where << ", row " << r << ": " << row;
      EXPECT_FALSE(std::regex_search(row, kEmptyIndicator)) << where << ", row " << r << ": " << row;
      EXPECT_FALSE(std::regex_search(row, kEmptyLabel)) << where << ", row " << r << ": " << row;
    }
  }

  // Sends keys and waits until a menu has been painted anew after them: its
  // leave item, and the arrow that is drawn last.
  bool keys_then_menu(const std::string &keys) {
    mark_ = con.mark();
    con.send(keys);
    const std::string leave = "0 - " + text(474);
    return con.wait_for(
        [&] {
          std::string s = con.output_since(mark_);
          size_t at = s.rfind(leave);
          return at != std::string::npos && s.find("-->", at) != std::string::npos;
        },
        20);
  }
  bool keys_then_text(const std::string &keys, const std::string &needle, double seconds = 20) {
    mark_ = con.mark();
    con.send(keys);
    return con.wait_output(needle, seconds, mark_);
  }

  static std::string repeat(const char *key, int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += key;
    return s;
  }
  // The arrow to the top of a menu, then n rows down, then Enter.
  static std::string item(int down, int up = 8) {
    return repeat(vt::KEY_UP_SEQ, up) + repeat(vt::KEY_DOWN_SEQ, down) + vt::KEY_ENTER_SEQ;
  }

  // The page number of a list's page line, 0 when it has none.
  int list_page() const {
    std::regex page("^" + text(548) + " ([0-9]+)$");
    for (int r = 1; r <= con.screen().rows(); r++) {
      std::smatch m;
      std::string row = con.screen().row(r);
      if (std::regex_search(row, m, page)) return std::stoi(m[1]);
    }
    return 0;
  }

  // The screens of the selected device: the three value screens, then every
  // page of the status and the alarm list and the identification table;
  // back in the main menu at the end.
  void walk_screens(const std::string &who, int main_down) {
    ASSERT_TRUE(keys_then_menu(item(main_down))) << who;  // main menu item 2
    check_screen(who + " basic overview");
    EXPECT_NE(con.screen().find_row(text(81) + ":"), 0) << con.dump();
    ASSERT_TRUE(keys_then_menu(item(1)));
    check_screen(who + " standard screen");
    ASSERT_TRUE(keys_then_menu(item(2)));
    check_screen(who + " detail screen");
    // Menu page 1 opens on the status list.
    ASSERT_TRUE(keys_then_menu(item(3)));
    walk_list(who + " status list", 0);
    walk_list(who + " alarm list", 1);
    ASSERT_TRUE(keys_then_menu(item(2)));
    check_screen(who + " identification table");
    ASSERT_TRUE(keys_then_menu(item(3)));  // back to menu page 0
    check_screen(who + " basic overview again");
    ASSERT_TRUE(keys_then_menu(item(4)));  // leave the screens
    check_screen("main menu");
  }
  // Repaints a list until its pages come round again.
  void walk_list(const std::string &what, int down) {
    std::set<int> seen;
    for (int i = 0; i < 20; i++) {
      if (i > 0 || down > 0) {
        ASSERT_TRUE(keys_then_menu(item(down))) << what;
      }
      int page = list_page();
      check_screen(what + " page " + std::to_string(page));
      if (page == 0 || !seen.insert(page).second) return;
    }
    ADD_FAILURE() << what << ": the pages did not come round";
  }
  void select_local(int slot) {
    ASSERT_TRUE(keys_then_menu(item(0)));  // main menu item 1: the selection menu
    check_screen("selection menu");
    ASSERT_TRUE(keys_then_menu(vt::KEY_ENTER_SEQ));
    check_screen("local list");
    EXPECT_NE(con.screen().find_row(text(477)), 0) << con.dump();
    ASSERT_TRUE(keys_then_menu(repeat(vt::KEY_DOWN_SEQ, slot) + vt::KEY_ENTER_SEQ));
    check_screen("main menu");
  }
  // Nothing that passed on the terminal, the pages between the checks
  // included, showed a placeholder.
  void check_output() {
    std::smatch m;
    std::string out = con.output();
    EXPECT_FALSE(std::regex_search(out, m, kPlaceholder)) << m.str();
  }
};

TEST_F(PanelTexts, EveryPageOfTheLocalUnitsHasWording) {
  ASSERT_TRUE(con.start(pd.install(VIGENTPANEL_PATH), {"-v0"}));
  ASSERT_TRUE(con.wait_screen("0 - " + text(474), 15));
  check_screen("main menu");
  // Main menu of a local device with item 5: items 1, 2, 3, 4, 5 and 0.
  walk_screens("VANTO m3", 1);
  for (int slot = 1; slot < 4; slot++) {
    select_local(slot);
    walk_screens(kUnits[slot].name, 1);
  }

  // The event log: every item of its page menu.
  ASSERT_TRUE(keys_then_menu(item(2)));
  check_screen("event log");
  EXPECT_NE(con.screen().find_row(text(486)), 0) << con.dump();
  for (int i = 0; i < 4; i++) {
    ASSERT_TRUE(keys_then_menu(item(i)));
    check_screen("event log item " + std::to_string(i + 1));
  }
  ASSERT_TRUE(keys_then_menu(item(4)));

  // The information screen, then the main menu again.
  ASSERT_TRUE(keys_then_text(item(3), text(470)));
  ASSERT_TRUE(con.wait_screen(text(470)));
  check_screen("information screen");
  ASSERT_TRUE(keys_then_menu(""));
  check_screen("main menu");
  check_output();
}

TEST_F(PanelTexts, TheUpsFunctionsDialogueHasWordingUpToItsQuestion) {
  ASSERT_TRUE(con.start(pd.install(VIGENTPANEL_PATH), {"-v0"}));
  ASSERT_TRUE(con.wait_screen("0 - " + text(474), 15));
  ASSERT_TRUE(keys_then_menu(item(4)));  // main menu item 5
  check_screen("UPS functions");
  EXPECT_NE(con.screen().find_row(text(392)), 0) << con.dump();

  // The switch-off asks first; "no" sends nothing and redraws the menu.
  ASSERT_TRUE(keys_then_text(vt::KEY_ENTER_SEQ, text(395)));
  ASSERT_TRUE(con.wait_screen(text(395)));
  check_screen("switch-off question");
  ASSERT_TRUE(keys_then_menu("n\r"));
  check_screen("UPS functions after no");

  // The password change: two entries that differ are refused.
  ASSERT_TRUE(keys_then_text(repeat(vt::KEY_DOWN_SEQ, 8) + vt::KEY_UP_SEQ + vt::KEY_ENTER_SEQ, text(400)));
  check_screen("new password");
  ASSERT_TRUE(keys_then_text("first\r", text(401)));
  check_screen("new password again");
  ASSERT_TRUE(keys_then_text("second\r", text(402)));
  ASSERT_TRUE(con.wait_screen(text(402)));
  check_screen("passwords differ");
  ASSERT_TRUE(keys_then_menu(""));
  EXPECT_FALSE(vt::file_exists(pd.path("config.bin")));
  ASSERT_TRUE(keys_then_menu(item(8)));  // leave
  check_screen("main menu");
  check_output();

  // Only polls went to the unit: no command frame was sent.
  for (const vt::SimFrame &f : sim.log()) {
    if (f.rx) {
      EXPECT_NE(f.kind, "cmd") << "a command reached the unit";
    }
  }
}

TEST_F(PanelTexts, TheRemoteFormAndARemoteUnitHaveWording) {
  ASSERT_TRUE(con.start(pd.install(VIGENTPANEL_PATH)));
  ASSERT_TRUE(con.wait_screen("0 - " + text(474), 15));
  check_screen("main menu without a device");

  // The remote form with its two value entries, then the connect.
  ASSERT_TRUE(keys_then_menu(item(0)));
  check_screen("selection menu");
  ASSERT_TRUE(keys_then_menu(item(1)));
  check_screen("remote form");
  ASSERT_TRUE(keys_then_text(vt::KEY_ENTER_SEQ, text(481)));
  check_screen("address entry");
  ASSERT_TRUE(keys_then_menu("127.0.0.1\r"));
  check_screen("remote form with the address");
  ASSERT_TRUE(keys_then_text(item(1, 4), text(481) + " [1-65535]"));
  check_screen("device number entry");
  ASSERT_TRUE(keys_then_menu("1\r"));
  ASSERT_TRUE(keys_then_menu(item(2, 4)));  // connect: back in the main menu
  check_screen("main menu with the remote unit");

  // A remote device selected: items 1, 2, 5 and 0.
  walk_screens("remote VANTO", 1);

  // A device number the daemon does not have: no data, the error page.
  ASSERT_TRUE(keys_then_menu(item(0)));
  ASSERT_TRUE(keys_then_menu(item(1)));
  ASSERT_TRUE(keys_then_text(item(1, 4), text(481) + " [1-65535]"));
  ASSERT_TRUE(keys_then_menu("17\r"));
  ASSERT_TRUE(keys_then_menu(item(2, 4)));
  ASSERT_TRUE(keys_then_menu(item(1)));
  check_screen("error page");
  ASSERT_TRUE(keys_then_menu(item(4)));
  check_output();
}

}  // namespace
