// The configuration console's system, network, connection and messaging
// menus end to end: vigentconf runs on a pseudo-terminal against files in a
// temporary program directory, the keys an operator types go in, and the
// arrow (ESC [ RR ; 03 H -->), the screen rows and colours, the bells and the
// saved files are checked.  Written from the documented screens, keys and
// file format only.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/console_driver.h"
#include "support/progdir.h"
#include "support/tempdir.h"

// The tests need the program; a tree without it builds them empty.
#ifdef VIGENTCONF_PATH

namespace {

using vt::KEY_DOWN_SEQ;
using vt::KEY_ENTER_SEQ;
using vt::KEY_UP_SEQ;
using vt::contains;

int count_of(const std::string &hay, const std::string &needle) {
  int n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size())) n++;
  return n;
}

// The value of key in [section] of an INI text, quotes removed; "-" when the
// section or the key is missing.
std::string ini_get(const std::string &text, const std::string &section, const std::string &key) {
  std::istringstream in(text);
  std::string line, current;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') {
      current = line.substr(0, line.find(']') + 1);
      continue;
    }
    if (current != section || line.compare(0, key.size() + 1, key + "=") != 0) continue;
    std::string v = line.substr(key.size() + 1);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return v;
  }
  return "-";
}

// Every key of [section] as listed.
void expect_ini(const std::string &text, const std::string &section,
                const std::vector<std::pair<std::string, std::string>> &keys) {
  for (const auto &k : keys) EXPECT_EQ(ini_get(text, section, k.first), k.second) << section << " " << k.first;
}

// The arrow drawn on a screen line.
std::string arrow(int line) {
  char b[16];
  snprintf(b, sizeof b, "\x1b[%02d;03H-->", line);
  return b;
}

class ConfMenus : public ::testing::Test {
 protected:
  vt::ProgramDir d;
  vt::ConsoleDriver con;

  void start(const std::string &extra = "", int language = 0) {
    d.write_ini(extra);
    vt::write_lang_fixture(d, language);
    vt::ConsoleOptions opt;
    opt.onlcr = false;  // the bytes as the program wrote them
    ASSERT_TRUE(con.start(d.install(VIGENTCONF_PATH), {}, opt));
    ASSERT_TRUE(con.wait_output(arrow(11))) << con.dump();
  }
  // Sends a key and waits until the arrow is drawn on the screen line.
  void key_to(const char *key, int line) {
    if (HasFatalFailure()) return;
    size_t m = con.mark();
    con.send(key);
    ASSERT_TRUE(con.wait_output(arrow(line), 10, m)) << "arrow on line " << line << "\n" << con.dump();
  }
  void down_to(int line) { key_to(KEY_DOWN_SEQ, line); }
  void up_to(int line) { key_to(KEY_UP_SEQ, line); }
  void enter_to(int line) { key_to(KEY_ENTER_SEQ, line); }
  // Sends n arrow keys at once and waits for the arrow on the last line.
  void downs_to(int n, int line) {
    std::string keys;
    for (int i = 0; i < n; i++) keys += KEY_DOWN_SEQ;
    key_to(keys.c_str(), line);
  }
  // Enter on a value item: waits for the entry's prompt (text 332) and
  // returns the output mark from before the Enter.
  size_t open_entry() {
    size_t m = con.mark();
    if (HasFatalFailure()) return m;
    con.send(KEY_ENTER_SEQ);
    EXPECT_TRUE(con.wait_output("T332", 10, m)) << con.dump();
    return m;
  }
  // Types a line into the open entry and waits for the menu's arrow again.
  void type_to(const std::string &text, int line) {
    if (HasFatalFailure()) return;
    size_t m = con.mark();
    con.send(text + "\r");
    ASSERT_TRUE(con.wait_output(arrow(line), 15, m)) << "arrow on line " << line << "\n" << con.dump();
  }
  // From the main menu: the leave item, then the save question answered
  // (asked false: no change was made, so no question comes).
  int leave(bool save, bool asked = true) {
    if (HasFatalFailure()) return -1;
    size_t m = con.mark();
    con.send(std::string(KEY_DOWN_SEQ) + KEY_DOWN_SEQ + KEY_DOWN_SEQ + KEY_DOWN_SEQ + KEY_DOWN_SEQ + KEY_DOWN_SEQ);
    EXPECT_TRUE(con.wait_output(arrow(17), 10, m)) << con.dump();
    m = con.mark();
    con.send(KEY_ENTER_SEQ);
    if (asked && con.wait_output("T011", 10, m)) con.send(save ? "y\r" : "n\r");
    return con.wait_exit(15);
  }
  // From slot row r of the connection list back to the main menu (groups:
  // the group item is reachable on the way).
  void leave_list(int r, bool groups) {
    if (r < 16) downs_to(16 - r, 19);
    if (groups) down_to(21);
    down_to(23);
    enter_to(12);
  }
  std::string ini() const { return d.read("vigent.ini"); }
  bool grey(int line, const std::string &text) const {
    const vt::ScreenModel &s = con.screen();
    return s.row(line) == text && s.colors(line) == std::string(text.size(), 'w');
  }
};

// ---- System and network menus ----------------------------------------------

TEST_F(ConfMenus, SystemMenuSkipsDataLogRowsWhileOff) {
  start();
  enter_to(7);  // System menu, row r on line r + 6
  EXPECT_TRUE(con.wait_row(7, "  --> 1 - T018:"));
  EXPECT_TRUE(grey(15, "          6.1 - T025:")) << con.dump();
  EXPECT_TRUE(grey(17, "          6.3 - T027:")) << con.dump();
  down_to(8);
  down_to(9);
  down_to(11);   // over the rule to row 5
  down_to(13);   // row 7
  down_to(14);   // row 8, DataLog
  down_to(19);   // straight to row 13
  up_to(14);
  enter_to(14);  // DataLog on: the rows are reachable at once
  EXPECT_TRUE(con.wait_row(14, "  --> 6 - T024:     [Yes]"));
  EXPECT_TRUE(con.wait_row(15, "          6.1 - T025:     0"));
  down_to(15);
  down_to(16);
  down_to(17);
  down_to(19);
  up_to(17);
  key_to(KEY_DOWN_SEQ, 19);
  down_to(21);  // return row 15
  enter_to(11);
  EXPECT_EQ(leave(true), 1);
  EXPECT_EQ(ini_get(ini(), "[System]", "DataLog"), "1");
}

TEST_F(ConfMenus, SystemValuesReachTheFile) {
  start("[System]\nName=Old\nDataLog=1\nDataLogRate=60\n");
  enter_to(7);
  open_entry();
  type_to("Vault 7", 7);
  EXPECT_TRUE(con.wait_row(7, "  --> 1 - T018:     Vault 7"));
  down_to(8);
  open_entry();
  type_to("Basement", 8);
  down_to(9);
  open_entry();
  type_to("", 9);  // an empty line keeps the field
  down_to(11);
  down_to(13);
  enter_to(13);  // EventLog 1 -> 0
  down_to(14);
  down_to(15);
  size_t m = open_entry();
  // The hint's range and what follows it can come after "T332" itself.
  EXPECT_TRUE(con.wait_output("T332 [1-1000]\t", 10, m)) << con.output_since(m);
  type_to("300", 15);
  up_to(14);
  up_to(13);
  enter_to(13);  // and back on
  enter_to(13);  // and off again
  up_to(11);
  up_to(9);
  up_to(8);
  up_to(7);
  con.send(std::string(KEY_UP_SEQ));  // nothing above row 1
  down_to(8);
  for (int line : {9, 11, 13, 14, 15, 16, 17, 19, 21}) down_to(line);
  enter_to(11);
  EXPECT_EQ(leave(true), 1);
  std::string f = ini();
  expect_ini(f, "[System]", {{"Name", "Vault 7"}, {"Location", "Basement"}, {"Contact", ""}, {"EventLog", "0"},
              {"DataLogRate", "300"}});
}

// DataLogMin must stay below DataLogMax: text 287, and the field just
// entered is corrected, in int and within the field's range.
TEST_F(ConfMenus, DataLogLimitsCorrected) {
  start("[System]\nDataLog=1\nDataLogMin=50\nDataLogMax=100\n");
  enter_to(7);
  for (int line : {8, 9, 11, 13, 14, 15, 16}) down_to(line);
  size_t m = open_entry();
  type_to("100", 16);
  EXPECT_TRUE(contains(con.output_since(m), "\a\nT287\n")) << con.output_since(m);
  EXPECT_TRUE(con.wait_row(16, "  -->     6.2 - T026:     99"));
  down_to(17);
  open_entry();
  type_to("20", 17);  // below the minimum: raised to 100
  EXPECT_TRUE(con.wait_row(17, "  -->     6.3 - T027:     100"));
  for (int line : {19, 21}) down_to(line);
  enter_to(11);
  EXPECT_EQ(leave(true), 1);
  EXPECT_EQ(ini_get(ini(), "[System]", "DataLogMin"), "99");
  EXPECT_EQ(ini_get(ini(), "[System]", "DataLogMax"), "100");
}

TEST_F(ConfMenus, DataLogMinCorrectedWithinRangeWhenMaxIsZero) {
  start("[System]\nDataLog=1\nDataLogMin=5\nDataLogMax=0\n");
  enter_to(7);
  for (int line : {8, 9, 11, 13, 14, 15, 16}) down_to(line);
  size_t m = open_entry();
  type_to("", 16);
  EXPECT_TRUE(contains(con.output_since(m), "\a\nT287\n"));
  EXPECT_TRUE(con.wait_row(16, "  -->     6.2 - T026:     1"));
}

TEST_F(ConfMenus, LanguageChooserListsUpToTheFirstMissingFile) {
  start();
  d.write("lang_01.ini", "Deutsch\n");
  d.write("lang_03.ini", "Cesky\n");
  enter_to(7);
  down_to(8);
  down_to(9);
  key_to(KEY_DOWN_SEQ, 11);
  size_t m = con.mark();
  con.send(KEY_ENTER_SEQ);  // the chooser, row r on line r + 8
  ASSERT_TRUE(con.wait_output(arrow(9), 10, m)) << con.dump();
  EXPECT_TRUE(con.wait_row(10, "      Deutsch"));
  EXPECT_TRUE(con.wait_row(12, "      T318")) << con.dump();  // the return row has no number
  down_to(10);
  down_to(12);  // over the rule to the return row
  up_to(10);
  enter_to(11);  // Language 1, back in the System menu
  EXPECT_TRUE(con.wait_row(11, "  --> 4 - T021:     Deutsch"));
  for (int line : {13, 14, 19, 21}) down_to(line);
  enter_to(11);
  EXPECT_EQ(leave(true), 1);
  EXPECT_EQ(ini_get(ini(), "[System]", "Language"), "1");
}

TEST_F(ConfMenus, LanguageBeyondTheTableShowsNoName) {
  start("[System]\nLanguage=40\n", 40);
  enter_to(7);
  EXPECT_TRUE(con.wait_row(11, "      4 - T021:"));
}

// Port: out-of-range or non-numeric input beeps, shows text 333, pauses
// and keeps the old value; the hint names the accepted range.
TEST_F(ConfMenus, NetworkPortRangeAndCheckRate) {
  start("[Network]\nCheckRate=5\n");
  int port = d.port();
  enter_to(7);
  for (int line : {8, 9, 11, 13, 14, 19}) down_to(line);
  enter_to(8);  // Network menu, row r on line r + 7
  open_entry();
  type_to("17", 8);
  down_to(9);
  down_to(10);
  for (const char *bad : {"999", "abc", "-1", "65515"}) {
    size_t m = open_entry();
    // The hint's range and the tab after it can come after "T332" itself.
    EXPECT_TRUE(con.wait_output("T332 [1000-65514]\t", 10, m)) << con.output_since(m);
    type_to(bad, 10);
    EXPECT_TRUE(contains(con.output_since(m), "\a\nT333\n")) << bad;
    EXPECT_TRUE(con.wait_row(10, "  --> 3 - T033:     " + std::to_string(port))) << bad;
  }
  open_entry();
  type_to("1000", 10);
  for (int line : {11, 12, 13, 14, 17}) down_to(line);
  enter_to(19);
  down_to(21);
  enter_to(11);
  EXPECT_EQ(leave(true), 1);
  EXPECT_EQ(ini_get(ini(), "[Network]", "CheckRate"), "17");
  EXPECT_EQ(ini_get(ini(), "[Network]", "Port"), "1000");
}

// Switching protection on asks for the password at once; nothing is stored
// until one is typed, the typed text never reaches the screen, and the file
// holds its digest.
TEST_F(ConfMenus, NetworkPasswordNeverShownAndStoredAsDigest) {
  start();
  enter_to(7);
  for (int line : {8, 9, 11, 13, 14, 19}) down_to(line);
  enter_to(8);
  for (int line : {9, 10, 11, 12, 13, 14}) down_to(line);
  EXPECT_TRUE(grey(15, "          7.1 - T342")) << con.dump();
  down_to(17);  // protection off: row 8 is skipped
  up_to(14);
  size_t m = con.mark();
  con.send(KEY_ENTER_SEQ);
  ASSERT_TRUE(con.wait_output("T342", 10, m));
  type_to("", 14);  // no password: protection stays off
  EXPECT_TRUE(con.wait_row(14, "  --> 7 - T038:     [No]"));
  m = con.mark();
  con.send(KEY_ENTER_SEQ);
  ASSERT_TRUE(con.wait_output("T342", 10, m));
  type_to("abc", 14);
  EXPECT_TRUE(con.wait_row(14, "  --> 7 - T038:     [Yes]"));
  down_to(15);
  m = con.mark();
  con.send(KEY_ENTER_SEQ);
  ASSERT_TRUE(con.wait_output("T342", 10, m));
  type_to("", 14);  // an empty new password switches protection off, arrow on row 7
  m = con.mark();
  con.send(KEY_ENTER_SEQ);
  ASSERT_TRUE(con.wait_output("T342", 10, m));
  type_to("secret-abc", 14);
  down_to(15);
  m = con.mark();
  con.send(KEY_ENTER_SEQ);
  ASSERT_TRUE(con.wait_output("T342", 10, m));
  type_to("abc", 15);
  down_to(17);
  enter_to(19);
  down_to(21);
  enter_to(11);
  EXPECT_EQ(leave(true), 1);
  EXPECT_FALSE(contains(con.output(), "abc")) << "a password was shown";
  EXPECT_EQ(ini_get(ini(), "[System]", "PasswordProtection"), "294");
}

// ---- Connection list and UPS editor ----------------------------------------

TEST_F(ConfMenus, ConnectionListReachesGroupsOnlyWithTwoUnits) {
  start("[UPS_00]\nName=First\nType=VANTO1234567\nConnection=0\nPort=/dev/ttyS0\nAddress=3\n");
  down_to(12);
  enter_to(4);  // the list, row r on line r + 3
  EXPECT_EQ(con.screen().row(4).substr(0, 47), "  -->  1 - First            VANTO1234567       ");
  EXPECT_TRUE(contains(con.screen().row(4), "T131 - /dev/ttyS0 - 03"));
  EXPECT_TRUE(con.wait_row(5, "       2 - T335"));
  EXPECT_TRUE(grey(21, "      17 - T047")) << con.dump();
  for (int line = 5; line <= 19; line++) down_to(line);
  down_to(23);  // one unit: over the group item
  up_to(19);
  up_to(18);
  enter_to(8);  // the free slot's editor: name and return
  down_to(10);
  up_to(8);
  open_entry();
  type_to("Second", 8);  // named: the full editor
  EXPECT_TRUE(con.wait_row(8, "  --> 1 - T068:     Second"));
  for (int line : {9, 10, 11, 13, 14, 16, 19, 22}) down_to(line);
  enter_to(18);
  down_to(19);
  down_to(21);  // two units: the group item
  down_to(23);
  enter_to(12);
  EXPECT_EQ(leave(true), 1);
}

TEST_F(ConfMenus, NewUnitDefaultsAndFieldLimits) {
  start("[Serial_00]\nDevice=/dev/ttyUSB1\n[UPS_00]\nName=First\nType=X\nSerial=S\nConnection=3\nIPAddress=h\n"
        "Device=9\nPassword=7\nSystemShutdownLead=44\nUPSShutdown=1\nUPSShutdownDelay=99\nUPSReboot=0\n");
  down_to(12);
  enter_to(4);
  down_to(5);
  enter_to(8);
  open_entry();
  type_to(std::string("ABCDEFGHIJKLMNOPQRSTUVWXY"), 8);  // 25 characters: 20 kept
  EXPECT_TRUE(con.wait_row(9, "      2 - T050:     T249"));
  down_to(9);
  size_t m = open_entry();
  con.send("VANTO12345\r");  // too short: text 249, asked again
  ASSERT_TRUE(con.wait_output("\a\nT249\n", 10, m)) << con.dump();
  size_t again = con.output().find("\a\nT249\n", m);
  ASSERT_TRUE(con.wait_output("T332", 10, again + 5)) << con.dump();
  type_to("VANTO1234567", 9);
  EXPECT_TRUE(con.wait_row(9, "  --> 2 - T050:     VANTO1234567"));
  down_to(10);
  m = open_entry();
  type_to(std::string(25, '9'), 10);  // 18 kept, a bell for each of the other 7
  EXPECT_EQ(count_of(con.output_since(m), "\a"), 7);
  for (int line : {11, 13, 14, 16, 19, 22}) down_to(line);
  enter_to(5);
  leave_list(2, true);
  EXPECT_EQ(leave(true), 1);
  std::string f = ini();
  EXPECT_EQ(ini_get(f, "[UPS_00]", "Name"), "First");
  EXPECT_EQ(ini_get(f, "[UPS_00]", "Password"), "7");  // the other unit is untouched
  const char *s = "[UPS_01]";
  expect_ini(f, s, {{"Name", "ABCDEFGHIJKLMNOPQRST"}, {"Type", "VANTO1234567"}, {"Serial", std::string(18, '9')},
              {"Connection", "0"}, {"Port", "/dev/ttyUSB1"}, {"Address", "0"}, {"IPAddress", "127.0.0.1"},
              {"Device", "1"}, {"Password", "0"}, {"Message", "1"}, {"MessageDelay", "0"}, {"MessageRate", "60"},
              {"MessageType", "0"}, {"SystemShutdown", "1"}, {"SystemShutDelayAllow", "1"},
              {"SystemShutLeadAllow", "0"}, {"SystemShutdownDelay", "5"}, {"SystemShutdownLead", "5"},
              {"UPSShutdown", "0"}, {"UPSShutdownDelay", "5"}, {"UPSReboot", "1"}});
}

// The rule switches keep SystemShutdown equal to (delay rule or lead rule);
// the lead time is raised to cover the UPS switch-off delay, rounded up.
TEST_F(ConfMenus, ShutdownRulesAndLeadCheck) {
  start("[UPS_00]\nName=U\nType=VANTO1234567\nSystemShutdown=1\nSystemShutDelayAllow=1\nSystemShutLeadAllow=0\n"
        "SystemShutdownDelay=5\nSystemShutdownLead=5\nUPSShutdown=1\nUPSShutdownDelay=150\n");
  down_to(12);
  enter_to(4);
  enter_to(8);
  for (int line : {9, 10, 11, 13}) down_to(line);
  enter_to(13);  // rule 5 off: no rule left, SystemShutdown 0
  EXPECT_TRUE(con.wait_row(13, "  --> 5 - T072:     [T340]"));
  down_to(16);   // over the greyed 5.1
  enter_to(16);  // rule 6 on: SystemShutdown 1
  EXPECT_TRUE(con.wait_row(16, "  --> 6 - T072:     [T324]"));
  down_to(17);
  size_t m = open_entry();
  type_to("1", 17);
  EXPECT_TRUE(contains(con.output_since(m), "\a\nT258\n"));
  EXPECT_TRUE(con.wait_row(17, "  -->     6.1 - T138:     3"));
  for (int line : {19, 20}) down_to(line);
  m = open_entry();
  type_to("200", 20);  // 3 minutes cover 180 s only: raised to 4
  EXPECT_TRUE(contains(con.output_since(m), "\a\nT258\n"));
  down_to(22);
  enter_to(4);
  leave_list(1, false);
  EXPECT_EQ(leave(true), 1);
  std::string f = ini();
  expect_ini(f, "[UPS_00]", {{"SystemShutdown", "1"}, {"SystemShutDelayAllow", "0"}, {"SystemShutLeadAllow", "1"},
              {"SystemShutdownLead", "4"}, {"UPSShutdownDelay", "200"}});
}

// A unit a named group lists cannot be deleted; one that no group lists is
// emptied, and after saving every member, schedule and sensor still names
// the same unit.
TEST_F(ConfMenus, DeletionRefusedForGroupMembersAndReferencesKept) {
  d.write("group_00.ini", "[Common]\nName=\"G\"\n[UPS]\nUPS_00=1\nUPS_01=3\n");
  d.write("sensor.ini", "[Sensor_00]\nName=\"S\"\nIndexUPS=2\n");
  start("[UPS_00]\nName=A\n[UPS_01]\nName=B\n[UPS_02]\nName=C\n"
        "[Schedule_00]\nData=\"7E078CC00002010100\"\n");
  down_to(12);
  enter_to(4);
  enter_to(8);  // A, a member of G
  size_t m = open_entry();
  type_to("*", 8);
  EXPECT_TRUE(contains(con.output_since(m), "\a\nT246\n"));
  EXPECT_TRUE(con.wait_row(8, "  --> 1 - T068:     A"));
  for (int line : {9, 10, 11, 13, 16, 19, 22}) down_to(line);
  enter_to(4);
  down_to(5);
  enter_to(8);  // B: no group lists it
  open_entry();
  type_to("*", 5);  // deleted: back in the list
  EXPECT_TRUE(con.wait_row(5, "  -->  2 - T335"));
  leave_list(2, true);
  EXPECT_EQ(leave(true), 1);
  std::string f = ini();
  EXPECT_EQ(ini_get(f, "[UPS_00]", "Name"), "A");
  EXPECT_EQ(ini_get(f, "[UPS_01]", "Name"), "C");
  EXPECT_EQ(ini_get(f, "[UPS_02]", "Name"), "-");
  std::string g = d.read("group_00.ini");
  EXPECT_EQ(ini_get(g, "[UPS]", "UPS_00"), "1");
  EXPECT_EQ(ini_get(g, "[UPS]", "UPS_01"), "2");
  EXPECT_EQ(ini_get(f, "[Schedule_00]", "Data"), "7E078CC00001010100");
  EXPECT_EQ(ini_get(d.read("sensor.ini"), "[Sensor_00]", "IndexUPS"), "1");
}

// ---- UPS connection editor -------------------------------------------------

TEST_F(ConfMenus, ConnectionTypesCycleAndNavigate) {
  start("[UPS_00]\nName=U\nConnection=0\nPort=/dev/ttyS3\nAddress=7\nIPAddress=10.0.0.9\nDevice=4\n");
  down_to(12);
  enter_to(4);
  enter_to(8);
  for (int line : {9, 10, 11}) down_to(line);
  enter_to(8);  // the connection editor, row r on line r + 7
  EXPECT_TRUE(con.wait_row(8, "  --> 1 - T130:     [T131]"));
  EXPECT_TRUE(con.wait_row(11, "          1.3 - T133:     07"));
  EXPECT_TRUE(grey(13, "          2.1 - T135:"));
  // Serial: 1 - 3 - 4 - 11.
  down_to(10);
  down_to(11);
  down_to(18);
  up_to(11);
  up_to(10);
  up_to(8);
  enter_to(8);
  EXPECT_TRUE(con.wait_row(8, "  --> 1 - T130:     [TCP/IP]"));
  EXPECT_TRUE(con.wait_row(13, "          2.1 - T135:     10.0.0.9"));
  // TCP/IP without password: 1 - 6 - 7 - 8 - 11.
  for (int line : {13, 14, 15, 18}) down_to(line);
  up_to(15);
  for (int line : {14, 13, 8}) up_to(line);
  enter_to(8);
  EXPECT_TRUE(con.wait_row(8, "  --> 1 - T130:     [SNMP]"));
  // SNMP: 1 - 6 - 7 - 11.
  for (int line : {13, 14, 18}) down_to(line);
  for (int line : {14, 13, 8}) up_to(line);
  enter_to(8);
  EXPECT_TRUE(con.wait_row(8, "  --> 1 - T130:     [SNMP - RFC1628]"));
  enter_to(8);
  EXPECT_TRUE(con.wait_row(8, "  --> 1 - T130:     [T131]"));
  down_to(10);
  down_to(11);
  down_to(18);
  enter_to(11);
  for (int line : {13, 16, 19, 22}) down_to(line);
  enter_to(4);
  leave_list(1, false);
  // A whole cycle with no other edit leaves the working copy as loaded.
  EXPECT_EQ(leave(false, false), 0);
  EXPECT_FALSE(contains(con.output(), "T011"));
}

TEST_F(ConfMenus, AgentAddressDeviceAndPassword) {
  start("[UPS_00]\nName=U\nConnection=5\nPort=/dev/ttyS3\nIPAddress=10.0.0.9\nDevice=4\n"
        "[UPS_01]\nName=V\nConnection=3\nIPAddress=10.0.0.8\nDevice=2\n");
  down_to(12);
  enter_to(4);
  EXPECT_TRUE(contains(con.screen().row(4), "SNMP(1628) - /dev/ttyS3 - 4"));
  EXPECT_TRUE(contains(con.screen().row(5), "TCP/IP - 10.0.0.8 - 2"));
  enter_to(8);
  for (int line : {9, 10, 11}) down_to(line);
  enter_to(8);
  down_to(13);
  open_entry();
  type_to("192.168.1.50", 13);
  down_to(14);
  size_t m = open_entry();
  // The hint's range and what follows it can come after "T332" itself.
  EXPECT_TRUE(con.wait_output("T332 [1-65535] : ", 10, m)) << con.output_since(m);
  type_to("0", 14);
  EXPECT_TRUE(contains(con.output_since(m), "\a\nT333\n"));
  open_entry();
  type_to("65535", 14);
  down_to(18);
  enter_to(11);
  for (int line : {13, 16, 19, 22}) down_to(line);
  enter_to(4);
  EXPECT_TRUE(contains(con.screen().row(4), "SNMP(1628) - 192.168.1.50 - 65535")) << con.dump();
  down_to(5);
  enter_to(8);
  for (int line : {9, 10, 11}) down_to(line);
  enter_to(8);
  for (int line : {13, 14, 15}) down_to(line);
  EXPECT_TRUE(grey(16, "          2.3.1 - T342"));
  m = con.mark();
  con.send(KEY_ENTER_SEQ);  // switching the password on asks for it
  ASSERT_TRUE(con.wait_output("T342", 10, m));
  type_to("abc", 15);
  down_to(16);
  down_to(18);
  up_to(16);
  m = con.mark();
  con.send(KEY_ENTER_SEQ);
  ASSERT_TRUE(con.wait_output("T342", 10, m));
  type_to("", 15);  // empty: password off, arrow on row 8
  m = con.mark();
  con.send(KEY_ENTER_SEQ);
  ASSERT_TRUE(con.wait_output("T342", 10, m));
  type_to("abc", 15);
  down_to(16);
  down_to(18);
  enter_to(11);
  for (int line : {13, 16, 19, 22}) down_to(line);
  enter_to(5);
  leave_list(2, true);
  EXPECT_EQ(leave(true), 1);
  EXPECT_FALSE(contains(con.output(), "abc")) << "a password was shown";
  std::string f = ini();
  expect_ini(f, "[UPS_00]", {{"Port", "192.168.1.50"}, {"IPAddress", "127.0.0.1"}, {"Device", "65535"}});
  EXPECT_EQ(ini_get(f, "[UPS_01]", "Password"), "294");
}

// ---- Messaging menus -------------------------------------------------------

TEST_F(ConfMenus, SmsRecipientsEditDeleteAndRenumber) {
  start("[SMS_00]\nName=Ann\nTelNumber=111\n[SMS_01]\nName=Bob\nTelNumber=222\n[SMS_02]\nName=Cid\nTelNumber=333\n");
  down_to(12);
  down_to(13);
  enter_to(10);  // Messaging, row r on line r + 9
  down_to(12);
  down_to(13);
  down_to(14);
  down_to(16);
  up_to(14);
  up_to(13);
  up_to(12);
  up_to(10);
  enter_to(8);  // the recipients, row r on line r + 7
  EXPECT_TRUE(con.wait_row(8, "  -->  1 - T049:  Ann                T059:  111"));
  down_to(9);
  open_entry();
  type_to("*", 9);  // Bob goes, no number asked
  EXPECT_TRUE(con.wait_row(9, "  -->  2 - T335"));
  for (int line : {10, 11}) down_to(line);
  open_entry();
  size_t m = con.mark();
  con.send("Dan\r");
  ASSERT_TRUE(con.wait_output("T059", 10, m));
  ASSERT_TRUE(con.wait_output("T332", 10, m));
  m = con.mark();
  type_to("+42x1 a*#,WP9", 11);  // only digits + * # , W P are taken
  EXPECT_EQ(count_of(con.output_since(m), "\a"), 3);
  for (int line : {12, 13, 14, 15, 16, 17, 19}) down_to(line);
  up_to(17);
  down_to(19);
  enter_to(10);
  down_to(12);
  down_to(13);
  down_to(14);
  down_to(16);
  enter_to(13);
  EXPECT_EQ(leave(true), 1);
  std::string f = ini();
  EXPECT_EQ(ini_get(f, "[SMS_00]", "Name"), "Ann");
  EXPECT_EQ(ini_get(f, "[SMS_01]", "Name"), "Cid");
  EXPECT_EQ(ini_get(f, "[SMS_01]", "TelNumber"), "333");
  EXPECT_EQ(ini_get(f, "[SMS_02]", "Name"), "Dan");
  EXPECT_EQ(ini_get(f, "[SMS_02]", "TelNumber"), "+421*#,WP9");
  EXPECT_EQ(ini_get(f, "[SMS_03]", "Name"), "-");
}

TEST_F(ConfMenus, ModemGsmAndWapScreens) {
  start("[ModemConfig]\nAllowed=0\nPort=/dev/ttyS2\nRepeat=3\n[SMSConfig]\nAllowed=2\nPort=/dev/ttyS4\nType=0\n"
        "[WapConfig]\nAllowed=0\nPort=9300\n");
  down_to(12);
  down_to(13);
  enter_to(10);
  down_to(12);
  enter_to(8);  // dial-up modem: off, its rows grey
  EXPECT_TRUE(grey(9, "      2 - T187:")) << con.dump();
  EXPECT_TRUE(grey(14, "      7 - T196:")) << con.dump();
  down_to(16);
  up_to(8);
  enter_to(8);
  EXPECT_TRUE(con.wait_row(9, "      2 - T187:     /dev/ttyS2"));
  for (int line : {9, 10}) down_to(line);
  size_t m = open_entry();
  type_to("555-12 34", 10);
  EXPECT_EQ(count_of(con.output_since(m), "\a"), 2);
  for (int line : {11, 12}) down_to(line);
  m = open_entry();
  type_to("100", 12);
  EXPECT_TRUE(contains(con.output_since(m), "\a\nT333\n"));
  open_entry();
  type_to("99", 12);
  for (int line : {13, 14, 16}) down_to(line);
  enter_to(12);
  down_to(13);
  enter_to(8);  // GSM modem: test mode 2 shows as on
  EXPECT_TRUE(con.wait_row(8, "  --> 1 - T186:     [Yes]"));
  EXPECT_TRUE(con.wait_row(11, "      4 - T189:     [0 - Siemens]"));
  for (int line : {9, 10, 11}) down_to(line);
  enter_to(11);
  EXPECT_TRUE(con.wait_row(11, "  --> 4 - T189:     [1 - Falcom]"));
  for (int line : {10, 9, 8}) up_to(line);
  enter_to(8);  // one toggle: off
  EXPECT_TRUE(grey(9, "      2 - T187:"));
  down_to(13);
  enter_to(13);
  down_to(14);
  enter_to(10);  // WAP, row r on line r + 9
  enter_to(10);
  EXPECT_TRUE(con.wait_row(10, "  --> 1 - T205:     [Yes]"));
  down_to(12);
  enter_to(14);
  down_to(16);
  enter_to(13);
  EXPECT_EQ(leave(true), 1);
  std::string f = ini();
  expect_ini(f, "[ModemConfig]", {{"Allowed", "1"}, {"Number1", "5551234"}, {"Repeat", "99"}});
  EXPECT_EQ(ini_get(f, "[SMSConfig]", "Allowed"), "0");
  EXPECT_EQ(ini_get(f, "[SMSConfig]", "Type"), "1");
  EXPECT_EQ(ini_get(f, "[WapConfig]", "Allowed"), "1");
  EXPECT_EQ(ini_get(f, "[WapConfig]", "Port"), "9300");
}

}  // namespace

#endif  // VIGENTCONF_PATH
