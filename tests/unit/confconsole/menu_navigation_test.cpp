// Arrow navigation of every menu of the system, connection and messaging
// screens, walked from their tables: (state of the working copy, start row,
// key) -> the row the arrow moves to.  Also the language name table read
// from the language files, and the defaults of a new unit.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/util.h"
#include "confconsole/console/console.h"
#include "confconsole/menus.h"
#include "support/progdir.h"
#include "support/test_names.h"

namespace {

enum Dir { DOWN, UP };

// One arrow press and its result. The table fills these members by position, and ctx, from and to
// are all plain numbers, so reordering them would compile in part and quietly swap meanings. In
// {"SystemDataLogOffSkipsToNetwork", &system_screen, nothing, 0, 8, DOWN, 13} the context is 0,
// the start row 8 and the expected row 13.
struct NavCase {
  const char *name;
  const MenuScreen *screen;
  // Runs after the clearing and before the screen is refreshed, so it only needs to set what
  // differs from zero.
  void (*setup)();  // state of INI1 (cleared before) and language_names
  // Handed unchanged to menu_refreshed, menu_selectable and menu_move. All cases pass 0, which is
  // why the setups for the two unit editors prepare INI1.UPS[0].
  int ctx;
  // Has to be selectable in the state that setup makes, or the test stops before the move.
  int from;
  Dir dir;
  // Equal to from where the arrow has nowhere to go, as with DOWN on row 15 or UP on row 1 of the
  // system menu.
  int to;
};

// The cleared state is a case of its own: switches off, no named unit, no language name.
void nothing() {}
void datalog_on() { INI1.SystemSettings.DataLog = 1; }
void protection_on() { INI1.SystemSettings.PasswordProtection = 294; }
// Slot 2 stays empty from the clearing and forms the gap. With two names listed, DOWN from row 2
// lands on 4; with none at all row 1 still exists and DOWN from it lands on 3.
void two_languages() {
  copy_field(language_names[0], LANGUAGE_NAME_WIDTH, "English");
  copy_field(language_names[1], LANGUAGE_NAME_WIDTH, "Deutsch");
  copy_field(language_names[3], LANGUAGE_NAME_WIDTH, "Cesky");  // after the gap: not listed
}
// A slot other than the first, so a single name counts as one unit wherever it stands: DOWN from
// row 16 still passes over 18 and lands on 20.
void one_unit() { copy_field(INI1.UPS[4].Name, "A"); }
// The two names lie far apart, so counting has to continue across the empty slots between them
// before row 18 opens.
void two_units() {
  copy_field(INI1.UPS[0].Name, "A");
  copy_field(INI1.UPS[15].Name, "B");
}
// The name marks the slot as in use. Without it the editor offers only the name row before the
// return row, so DOWN from 1 gives 3, as the free slot cases expect.
void new_unit() {
  copy_field(INI1.UPS[0].Name, "A");
  ups_new_defaults(0);  // delay rule on, lead rule off, UPS switch-off off
}
// The flags are cleared after new_unit, because its defaults switch the delay rule on again. With
// that rule off, DOWN from row 6 passes over 7 and lands on 9.
void rules_off() {
  new_unit();
  INI1.UPS[0].SystemShutDelayAllow = 0;
  INI1.UPS[0].SystemShutdown = 0;
}
// Also set on top of the defaults, which leave both switches off. Rows 10 and 13 open as a result:
// 9 DOWN gives 10, and 12 DOWN gives 13.
void rules_on() {
  new_unit();
  INI1.UPS[0].SystemShutLeadAllow = 1;
  INI1.UPS[0].UPSShutdown = 1;
}
// Skips ups_new_defaults, so the unit's other fields stay zero, the password switch among them.
// The type picks the rows: 0, 1 and 4 use 3 and 4; 2 and 5 use 6 and 7; 3 adds the password switch
// on row 8.
void type_of(u16 t) {
  copy_field(INI1.UPS[0].Name, "A");
  INI1.UPS[0].Connection = t;
}
// NavCase::setup takes no argument, so each type value gets a small function of its own.
void type0() { type_of(0); }
void type1() { type_of(1); }
void type2() { type_of(2); }
void type3() { type_of(3); }
// A non-zero Password opens row 9: DOWN from 8 gives 9 here, but 11 with type3.
void type3_password() {
  type_of(3);
  INI1.UPS[0].Password = 294;
}
void type4() { type_of(4); }
void type5() { type_of(5); }
// Opens the rows below the switch. DOWN from row 1 gives 2 instead of going straight to 9.
void modem_on() { INI1.ModemConfig.Allowed = 1; }
// The value is 2 and not 1, so a menu that compared the switch with 1 would fail: DOWN from row 1
// has to give 2, where the cleared state gives 6.
void gsm_test_mode() { INI1.SMSConfig.Allowed = 2; }

// Many moves appear in both directions, such as 8 DOWN to 13 and 13 UP to 8, because passing over
// hidden rows must work both ways. Numbers missing from a walk are rules or hidden items: with the
// data log on, 11 DOWN gives 13. A change to a screen's layout has to be carried over to these
// rows.
const NavCase nav_cases[] = {
    // System menu: rows 6.1..6.3 only while the data log is on.
    {"SystemDataLogOffSkipsToNetwork", &system_screen, nothing, 0, 8, DOWN, 13},
    {"SystemDataLogOffBackToDataLog", &system_screen, nothing, 0, 13, UP, 8},
    {"SystemDataLogOnEntersRate", &system_screen, datalog_on, 0, 8, DOWN, 9},
    {"SystemDataLogOnRateToMin", &system_screen, datalog_on, 0, 9, DOWN, 10},
    {"SystemDataLogOnMinToMax", &system_screen, datalog_on, 0, 10, DOWN, 11},
    {"SystemDataLogOnMaxToNetwork", &system_screen, datalog_on, 0, 11, DOWN, 13},
    {"SystemDataLogOnNetworkUpToMax", &system_screen, datalog_on, 0, 13, UP, 11},
    {"SystemContactOverRule", &system_screen, nothing, 0, 3, DOWN, 5},
    {"SystemLanguageOverRule", &system_screen, nothing, 0, 5, DOWN, 7},
    {"SystemLanguageUp", &system_screen, nothing, 0, 5, UP, 3},
    {"SystemEventLogUp", &system_screen, nothing, 0, 7, UP, 5},
    {"SystemNetworkToReturn", &system_screen, nothing, 0, 13, DOWN, 15},
    {"SystemReturnUp", &system_screen, nothing, 0, 15, UP, 13},
    {"SystemReturnDownStays", &system_screen, nothing, 0, 15, DOWN, 15},
    {"SystemFirstUpStays", &system_screen, nothing, 0, 1, UP, 1},
    // Network menu: row 7.1 only while protection is on.
    {"NetworkProtectionOffSkips", &network_screen, nothing, 0, 7, DOWN, 10},
    {"NetworkProtectionOffBack", &network_screen, nothing, 0, 10, UP, 7},
    {"NetworkProtectionOnPassword", &network_screen, protection_on, 0, 7, DOWN, 8},
    {"NetworkPasswordToReturn", &network_screen, protection_on, 0, 8, DOWN, 10},
    {"NetworkReturnToPassword", &network_screen, protection_on, 0, 10, UP, 8},
    {"NetworkStepDown", &network_screen, nothing, 0, 1, DOWN, 2},
    // Language chooser: the list ends at the first missing file.
    {"LanguagesLastToReturn", &language_screen, two_languages, 0, 2, DOWN, 4},
    {"LanguagesReturnToLast", &language_screen, two_languages, 0, 4, UP, 2},
    {"LanguagesOnlyEntryZero", &language_screen, nothing, 0, 1, DOWN, 3},
    // Connection list: the group item needs two named units.
    {"ConnectionsOneUnitSkipsGroups", &connection_screen, one_unit, 0, 16, DOWN, 20},
    {"ConnectionsOneUnitBack", &connection_screen, one_unit, 0, 20, UP, 16},
    {"ConnectionsTwoUnitsGroups", &connection_screen, two_units, 0, 16, DOWN, 18},
    {"ConnectionsGroupsToReturn", &connection_screen, two_units, 0, 18, DOWN, 20},
    {"ConnectionsReturnToGroups", &connection_screen, two_units, 0, 20, UP, 18},
    {"ConnectionsGroupsUp", &connection_screen, two_units, 0, 18, UP, 16},
    {"ConnectionsFreeSlotsSelectable", &connection_screen, nothing, 0, 1, DOWN, 2},
    // UPS editor.
    {"UpsConnectionToDelayRule", &ups_screen, new_unit, 0, 4, DOWN, 6},
    {"UpsDelayRuleOnToDelay", &ups_screen, new_unit, 0, 6, DOWN, 7},
    {"UpsDelayToLeadRule", &ups_screen, new_unit, 0, 7, DOWN, 9},
    {"UpsLeadRuleOffSkips", &ups_screen, new_unit, 0, 9, DOWN, 12},
    {"UpsSwitchOffOffSkips", &ups_screen, new_unit, 0, 12, DOWN, 15},
    {"UpsReturnToSwitchOff", &ups_screen, new_unit, 0, 15, UP, 12},
    {"UpsSwitchOffToLeadRule", &ups_screen, new_unit, 0, 12, UP, 9},
    {"UpsLeadRuleToDelay", &ups_screen, new_unit, 0, 9, UP, 7},
    {"UpsDelayRuleOffSkips", &ups_screen, rules_off, 0, 6, DOWN, 9},
    {"UpsDelayRuleOffBack", &ups_screen, rules_off, 0, 9, UP, 6},
    {"UpsLeadRuleOnToLead", &ups_screen, rules_on, 0, 9, DOWN, 10},
    {"UpsLeadToSwitchOff", &ups_screen, rules_on, 0, 10, DOWN, 12},
    {"UpsSwitchOffOnToDelay", &ups_screen, rules_on, 0, 12, DOWN, 13},
    {"UpsSwitchOffDelayToReturn", &ups_screen, rules_on, 0, 13, DOWN, 15},
    {"UpsReturnToSwitchOffDelay", &ups_screen, rules_on, 0, 15, UP, 13},
    {"UpsFreeSlotNameToReturn", &ups_screen, nothing, 0, 1, DOWN, 3},
    {"UpsFreeSlotReturnToName", &ups_screen, nothing, 0, 3, UP, 1},
    // Connection editor, by type.
    {"ConnSerialTypeToPort", &ups_conn_screen, type0, 0, 1, DOWN, 3},
    {"ConnSerialPortToAddress", &ups_conn_screen, type0, 0, 3, DOWN, 4},
    {"ConnSerialAddressToReturn", &ups_conn_screen, type0, 0, 4, DOWN, 11},
    {"ConnSerialReturnToAddress", &ups_conn_screen, type0, 0, 11, UP, 4},
    {"ConnSerialPortToType", &ups_conn_screen, type0, 0, 3, UP, 1},
    {"ConnSnmpTypeToAgent", &ups_conn_screen, type2, 0, 1, DOWN, 6},
    {"ConnSnmpDeviceToReturn", &ups_conn_screen, type2, 0, 7, DOWN, 11},
    {"ConnSnmpReturnToDevice", &ups_conn_screen, type2, 0, 11, UP, 7},
    {"ConnSnmpAgentToType", &ups_conn_screen, type2, 0, 6, UP, 1},
    {"ConnRfc1628TypeToAgent", &ups_conn_screen, type5, 0, 1, DOWN, 6},
    {"ConnRfc1628DeviceToReturn", &ups_conn_screen, type5, 0, 7, DOWN, 11},
    {"ConnTcpipDeviceToPassword", &ups_conn_screen, type3, 0, 7, DOWN, 8},
    {"ConnTcpipPasswordOffToReturn", &ups_conn_screen, type3, 0, 8, DOWN, 11},
    {"ConnTcpipReturnToPasswordSwitch", &ups_conn_screen, type3, 0, 11, UP, 8},
    {"ConnTcpipPasswordOnToEntry", &ups_conn_screen, type3_password, 0, 8, DOWN, 9},
    {"ConnTcpipEntryToReturn", &ups_conn_screen, type3_password, 0, 9, DOWN, 11},
    {"ConnTcpipReturnToEntry", &ups_conn_screen, type3_password, 0, 11, UP, 9},
    {"ConnModemTypeLikeSerial", &ups_conn_screen, type1, 0, 1, DOWN, 3},
    {"ConnModemTypeReachesReturn", &ups_conn_screen, type1, 0, 4, DOWN, 11},
    {"ConnVkt300TypeLikeSerial", &ups_conn_screen, type4, 0, 11, UP, 4},
    // Messaging menu and its screens.
    {"MessagingSmsOverRule", &messaging_screen, nothing, 0, 1, DOWN, 3},
    {"MessagingWapToReturn", &messaging_screen, nothing, 0, 5, DOWN, 7},
    {"MessagingReturnToWap", &messaging_screen, nothing, 0, 7, UP, 5},
    {"MessagingModemUpToSms", &messaging_screen, nothing, 0, 3, UP, 1},
    {"SmsListLastToReturn", &sms_list_screen, nothing, 0, 10, DOWN, 12},
    {"SmsListReturnToLast", &sms_list_screen, nothing, 0, 12, UP, 10},
    {"ModemOffSkipsToReturn", &modem_screen, nothing, 0, 1, DOWN, 9},
    {"ModemOffReturnToSwitch", &modem_screen, nothing, 0, 9, UP, 1},
    {"ModemOnStepDown", &modem_screen, modem_on, 0, 1, DOWN, 2},
    {"ModemOnIncomingToReturn", &modem_screen, modem_on, 0, 7, DOWN, 9},
    {"ModemOnReturnToIncoming", &modem_screen, modem_on, 0, 9, UP, 7},
    {"GsmOffSkipsToReturn", &gsm_modem_screen, nothing, 0, 1, DOWN, 6},
    {"GsmOffReturnToSwitch", &gsm_modem_screen, nothing, 0, 6, UP, 1},
    {"GsmTestModeCountsAsOn", &gsm_modem_screen, gsm_test_mode, 0, 1, DOWN, 2},
    {"GsmTypeToReturn", &gsm_modem_screen, gsm_test_mode, 0, 4, DOWN, 6},
    {"GsmReturnToType", &gsm_modem_screen, gsm_test_mode, 0, 6, UP, 4},
    {"WapSwitchToReturn", &wap_screen, nothing, 0, 1, DOWN, 3},
    {"WapReturnToSwitch", &wap_screen, nothing, 0, 3, UP, 1},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of NavCase.
// Without it a failing parameter would be shown as raw bytes.
void PrintTo(const NavCase &c, std::ostream *os) { *os << c.name; }

class MenuNavigation : public ::testing::TestWithParam<NavCase> {};

TEST_P(MenuNavigation, ArrowMovesToRow) {
  const NavCase &c = GetParam();
  // INI1 and language_names are globals that other tests fill too. Clearing both keeps the result
  // independent of the order in which tests run.
  std::memset(&INI1, 0, sizeof INI1);
  std::memset(language_names, 0, sizeof language_names);
  c.setup();
  // Has to follow setup, so that the rows reflect the prepared state. The result is a separate
  // object, and the shared screen table is only read.
  MenuScreen s = menu_refreshed(*c.screen, c.ctx);
  // An assertion that ends the test, since a move from a row the cursor can't occupy would prove
  // nothing.
  ASSERT_TRUE(menu_selectable(s, c.ctx, c.from)) << "start row " << c.from;
  EXPECT_EQ(menu_move(s, c.ctx, c.from, c.dir == DOWN ? KEY_DOWN : KEY_UP), c.to);
}

// Turns each table element into a test of its own, so one wrong move doesn't hide the others.
INSTANTIATE_TEST_SUITE_P(Screens, MenuNavigation, ::testing::ValuesIn(nav_cases), vt::PrintedName());

// Every screen: the arrow never rests on a rule, and walking down from the
// first row and back up from the last visits the same rows.
TEST(MenuScreens, WalkDownAndUpVisitTheSameRows) {
  const MenuScreen *screens[] = {&system_screen, &network_screen, &connection_screen, &ups_screen,
                                 &ups_conn_screen, &messaging_screen, &sms_list_screen, &modem_screen,
                                 &gsm_modem_screen, &wap_screen};
  // Once is enough for the loop, which walks all the screens in the state with everything switched
  // off. Rows that a switch opens are covered by nav_cases instead.
  std::memset(&INI1, 0, sizeof INI1);
  for (const MenuScreen *screen : screens) {
    MenuScreen s = menu_refreshed(*screen, 0);
    std::vector<int> down, up;
    // The loop has no end condition of its own: it stops when a move gives back the row it started
    // from. In the switched-off modem menu the rows are 1, 9 and 9 again, which leaves {1, 9}. A
    // menu that wrapped from bottom to top would never end it.
    for (int r = menu_first_row(s, 0);; r = menu_move(s, 0, r, KEY_DOWN)) {
      EXPECT_TRUE(menu_selectable(s, 0, r)) << "title " << s.title << " row " << r;
      if (!down.empty() && down.back() == r) break;
      down.push_back(r);
    }
    // Starts where the downward walk ended; that list holds at least the first row, because the
    // check for a repeat needs an earlier entry.
    for (int r = down.back();; r = menu_move(s, 0, r, KEY_UP)) {
      if (!up.empty() && up.front() == r) break;
      // Inserting at the front puts the upward walk in top-to-bottom order, so the two lists can
      // be compared directly. The row visited last is therefore at front(), not back().
      up.insert(up.begin(), r);
    }
    // A row that can be reached in one direction only makes the lists differ.
    EXPECT_EQ(down, up) << "title " << s.title;
    ASSERT_FALSE(down.empty());
    // The walk must end on the item that leaves the menu, so holding the down arrow always leads
    // to the way out.
    EXPECT_EQ(menu_find(s, down.back())->enter, ENTER_RETURN) << "title " << s.title;
  }
}

// The language names: the first line of each file without its line end.
TEST(LanguageNames, FirstLineOfEachFile) {
  vt::ProgramDir d;
  d.write("lang_00.ini", "English\n[VigentConf]\n");
  // Both characters of the CR LF line end must go, and the second line must not reach the name.
  d.write("lang_01.ini", "Deutsch\r\nmore\n");
  // Longer than a name can be: 31 characters are kept, and the other 9 must not spill into the
  // next slot, which is checked to be empty.
  d.write("lang_02.ini", std::string(40, 'x') + "\n");
  d.write("lang_03.ini", "\n");
  // The last character must survive when there is no line end to remove.
  d.write("lang_04.ini", "NoLineEnd");
  d.write("lang_05.ini", "");
  // Files 06 to 30 don't exist. Reading has to carry on past them, unlike the language chooser,
  // whose list ends at the first gap.
  d.write("lang_31.ini", "Last\n");
  // read_language_names takes the directory from this global, so it must be set before the call.
  copy_field(ProgramDir, sizeof ProgramDir, d.dir().c_str());
  read_language_names();
  EXPECT_STREQ(language_names[0], "English");
  EXPECT_STREQ(language_names[1], "Deutsch");
  EXPECT_EQ(std::string(language_names[2]), std::string(31, 'x'));  // one line read, 31 characters
  EXPECT_STREQ(language_names[3], "");
  EXPECT_STREQ(language_names[4], "NoLineEnd");
  EXPECT_STREQ(language_names[5], "");
  EXPECT_STREQ(language_names[6], "");
  EXPECT_STREQ(language_names[31], "Last");
}

// A new unit's serial device comes from [Serial_00] unless that is unset.
TEST(NewUnit, PortFromTheSerialDevice) {
  // Only "AUTO" and the empty string count as unset. Other text is taken over as it stands, even
  // "USB", which is no device path.
  struct {
    const char *device;
    const char *port;
  } cases[] = {{"/dev/ttyS1", "/dev/ttyS1"}, {"AUTO", ""}, {"", ""}, {"USB", "USB"}};
  for (const auto &c : cases) {
    std::memset(&INI1, 0, sizeof INI1);
    copy_field(INI1.SerialPort.Device, c.device);
    // An old value makes the empty results meaningful: for "AUTO" the call must clear the port,
    // not just leave it alone.
    copy_field(INI1.UPS[3].Port, "old");
    ups_new_defaults(3);
    EXPECT_EQ(field_str(INI1.UPS[3].Port), c.port) << c.device;
    // These defaults don't depend on the device. The record was zeroed before, so the values can
    // only come from ups_new_defaults.
    EXPECT_EQ(field_str(INI1.UPS[3].IPAddress), "127.0.0.1");
    EXPECT_EQ(INI1.UPS[3].Device, 1);
    EXPECT_EQ(INI1.UPS[3].MessageRate, 60);
    EXPECT_EQ(INI1.UPS[3].UPSReboot, 1);
  }
}

}  // namespace
