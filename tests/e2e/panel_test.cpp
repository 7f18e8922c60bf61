// The status console from outside: vigentpanel started in a temporary
// program directory on a pseudo-terminal (tests/support/console_driver.h),
// with a store that plays the daemon (shm_fixture.h) or none, and a fake
// peer agent of our own (fake_agent.h) on 127.0.0.1.  The command line and
// exit statuses, the daemon banner and liveness, the port publication and
// the attach counter, the main menu's arrow, the way out by item 0, the end
// of the input, a hang-up and the stop signals, device selection (local
// list, remote form, the password of a protected agent), the remote request
// cycle as the agent receives it, and the event-log browser.
#include <signal.h>
#include <termios.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/console_driver.h"
#include "support/fake_agent.h"
#include "support/peer_client.h"
#include "support/progdir.h"
#include "support/shm_fixture.h"

namespace peer = vt::peer;
namespace shm = vt::shm;
using vt::AgentMode;
using vt::ConsoleDriver;
using vt::FakeAgent;
using vt::ProgramDir;
using vt::ShmFixture;
using vt::ShmView;
using vt::fixture_text;

namespace {

const std::string kDown = vt::KEY_DOWN_SEQ;
const std::string kUp = vt::KEY_UP_SEQ;
const std::string kEnter = vt::KEY_ENTER_SEQ;

// The text a main-menu row shows with the arrow on it.
std::string arrow_row(const std::string &item) { return "  --> " + item; }

class Panel : public ::testing::Test {
 protected:
  ProgramDir pd;
  ConsoleDriver con;
  std::string program;

  void SetUp() override {
    vt::write_lang_fixture(pd);
    program = pd.install(VIGENTPANEL_PATH);
  }
  void TearDown() override {
    if (HasFailure()) fprintf(stderr, "screen:\n%s\n", con.dump().c_str());
  }

  bool start(const std::vector<std::string> &args = {}, const std::string &ini = "") {
    pd.write_ini(ini);
    return con.start(program, args);
  }
  // The main menu is up with the arrow on item 1.
  bool menu_up() { return con.wait_row(11, arrow_row("1 - " + fixture_text(413) + ":     [" +
                                                     fixture_text(SM_selected ? 8 : 9) + "]")); }
  // Moves the arrow with n presses of a key and waits until it stands on the row.
  bool arrow_to(int row, const std::string &key, int n) {
    for (int i = 0; i < n; i++) con.send(key);
    return con.wait_for([&] { return con.screen().row(row).compare(0, 5, "  -->") == 0; }, 10);
  }
  // Chooses the item on row, downs presses of Down below the arrow.
  bool choose(int row, int downs) {
    if (!arrow_to(row, kDown, downs)) return false;
    con.send(kEnter);
    return true;
  }
  // With a device selected: the main menu is up, then the item on row is
  // chosen, downs presses of Down below item 1.
  bool choose_selected(int row, int downs) {
    SM_selected = true;
    return menu_up() && choose(row, downs);
  }
  // The terminal hangs up; the console ends with status 0.
  void hang_up_ends() {
    con.hang_up();
    EXPECT_EQ(con.wait_exit(), 0);
  }
  // Makes the store that plays the daemon; running: its flag set and its
  // heartbeat kept fresh.
  static bool daemon_up(ShmFixture &daemon, bool running) {
    if (!daemon.create()) return false;
    if (running) {
      daemon.set_running(true);
      daemon.keep_fresh();
    }
    return true;
  }
  bool SM_selected = false;
};

/* ------------------------------------------------------- start-up and exit */

TEST_F(Panel, MissingConfigurationEndsWithStatusTwo) {
  ASSERT_TRUE(con.start(program));
  EXPECT_EQ(con.wait_exit(), 2);
  EXPECT_NE(con.output().find("Cannot load initialization file!"), std::string::npos);
  EXPECT_FALSE(ShmView(pd.port()).exists());
}

TEST_F(Panel, MissingLanguageFileEndsWithStatusFive) {
  unlink(pd.path("lang_00.ini").c_str());
  ASSERT_TRUE(start());
  EXPECT_EQ(con.wait_exit(), 5);
  EXPECT_NE(con.output().find("Cannot load language strings file!"), std::string::npos);
}

TEST_F(Panel, AStoreOfAnotherLayoutEndsWithStatusSix) {
  ShmFixture other(pd.port());
  ASSERT_TRUE(other.create());
  other.put32(shm::kSegmentSize, 1234);
  ASSERT_TRUE(start());
  EXPECT_EQ(con.wait_exit(), 6);
  EXPECT_NE(con.output().find(fixture_text(6)), std::string::npos);
  EXPECT_EQ(other.get16(shm::kAttachCount), 1);
}

TEST_F(Panel, NoSocketEndsWithStatusEightAndLeavesNothing) {
  // Port 65534: the first port to try wraps to 0, with which no try is made.
  pd.write_ini();
  pd.write("vigent.ini", pd.read("vigent.ini") + "[Network]\nPort=65534\n");
  ASSERT_TRUE(con.start(program));
  EXPECT_EQ(con.wait_exit(), 8);
  EXPECT_NE(con.output().find(fixture_text(463)), std::string::npos);
  EXPECT_FALSE(ShmView(65534).exists());
}

TEST_F(Panel, DeviceOptionPrintsItsLineOnlyInRange) {
  ASSERT_TRUE(start({"-v3", "-v16"}));
  SM_selected = true;
  ASSERT_TRUE(menu_up());
  EXPECT_NE(con.output().find("Direct show device number 3 status!"), std::string::npos);
  EXPECT_EQ(con.output().find("Direct show device number 16"), std::string::npos);
  hang_up_ends();
}

TEST_F(Panel, ItemZeroLeavesWithTheTerminalInLineMode) {
  ShmFixture daemon(pd.port());
  ASSERT_TRUE(daemon.create());
  ASSERT_TRUE(start());
  ASSERT_TRUE(menu_up());
  EXPECT_FALSE(con.screen().cursor_visible());
  EXPECT_EQ(daemon.get16(shm::kAttachCount), 2);
  ASSERT_TRUE(choose(18, 1));
  EXPECT_EQ(con.wait_exit(), 0);
  struct termios t;
  ASSERT_TRUE(con.terminal_modes(&t));
  EXPECT_TRUE(vt::is_line_mode(t));
  EXPECT_TRUE(con.screen().cursor_visible());
  EXPECT_EQ(daemon.get16(shm::kAttachCount), 1);
}

/* ------------------------------------------------ liveness and publication */

TEST_F(Panel, AStaleHeartbeatShowsTheDaemonStopped) {
  ShmFixture daemon(pd.port());
  ASSERT_TRUE(daemon.create());
  daemon.set_running(true);
  daemon.stale(30);
  ASSERT_TRUE(start());
  ASSERT_TRUE(menu_up());
  EXPECT_NE(con.output().find("Vigentd " + fixture_text(10) + " : " + fixture_text(9)), std::string::npos);
  EXPECT_EQ(daemon.raw()[shm::kAgentRunning], 0);
  hang_up_ends();
}

TEST_F(Panel, ARunningDaemonKeepsItsProgramDirectory) {
  ShmFixture daemon(pd.port());
  ASSERT_TRUE(daemon_up(daemon, true));
  daemon.put_text(shm::kProgramDir, 250, "/daemon/dir/");
  ASSERT_TRUE(start());
  ASSERT_TRUE(menu_up());
  EXPECT_NE(con.output().find("Vigentd " + fixture_text(10) + " : " + fixture_text(8)), std::string::npos);
  EXPECT_EQ(daemon.raw()[shm::kAgentRunning], 1);
  EXPECT_EQ(daemon.text(shm::kProgramDir, 250), "/daemon/dir/");
  hang_up_ends();
}

TEST_F(Panel, WithoutADaemonTheConsolePublishesItsDirectory) {
  ShmFixture daemon(pd.port());
  ASSERT_TRUE(daemon.create());
  daemon.put_text(shm::kProgramDir, 250, "/old/dir/");
  ASSERT_TRUE(start());
  ASSERT_TRUE(menu_up());
  EXPECT_EQ(daemon.text(shm::kProgramDir, 250), pd.dir());
  hang_up_ends();
}

TEST_F(Panel, TheSocketTakesTheFirstFreePortAndPublishesIt) {
  vt::PeerClient taken2, taken3;
  ASSERT_TRUE(taken2.open(static_cast<uint16_t>(pd.port() + 2)));
  ASSERT_TRUE(taken3.open(static_cast<uint16_t>(pd.port() + 3)));
  ShmFixture daemon(pd.port());
  ASSERT_TRUE(daemon.create());
  ASSERT_TRUE(start());
  ASSERT_TRUE(menu_up());
  EXPECT_EQ(daemon.get16(shm::kActivePort), pd.port() + 4);
  EXPECT_EQ(daemon.get16(shm::kPassivePort), pd.port());
  EXPECT_EQ(daemon.get16(shm::kAttachCount), 2);
  hang_up_ends();
  EXPECT_EQ(daemon.get16(shm::kAttachCount), 1);
}

/* ------------------------------------------------------ the way out, again */

struct StopCase {
  const char *name;
  int signal;     // 0: the terminal hangs up
  int status;     // exit status expected
};

void PrintTo(const StopCase &c, std::ostream *os) { *os << c.name; }

class Stops : public Panel, public ::testing::WithParamInterface<StopCase> {};

TEST_P(Stops, RestoreTheTerminalAndLeaveTheStore) {
  ShmFixture daemon(pd.port());
  ASSERT_TRUE(daemon.create());
  ASSERT_TRUE(start());
  ASSERT_TRUE(menu_up());
  ASSERT_EQ(daemon.get16(shm::kAttachCount), 2);
  if (GetParam().signal == 0)
    con.hang_up();
  else
    ASSERT_TRUE(con.send_signal(GetParam().signal));
  EXPECT_EQ(con.wait_exit(), GetParam().status);
  EXPECT_EQ(daemon.get16(shm::kAttachCount), 1);
  if (GetParam().signal != 0) {
    struct termios t;
    ASSERT_TRUE(con.terminal_modes(&t));
    EXPECT_TRUE(vt::is_line_mode(t));
    EXPECT_TRUE(con.screen().cursor_visible());
  }
}

const StopCase kStops[] = {
    {"HangUp", 0, 0}, {"Interrupt", SIGINT, 128 + SIGINT}, {"Terminate", SIGTERM, 128 + SIGTERM},
    {"HangUpSignal", SIGHUP, 0}};

INSTANTIATE_TEST_SUITE_P(Ways, Stops, ::testing::ValuesIn(kStops),
                         [](const ::testing::TestParamInfo<StopCase> &param_info) { return std::string(param_info.param.name); });

/* ---------------------------------------------------------- the main menu */

struct ArrowCase {
  const char *name;
  std::vector<std::string> args;
  bool oem;
  std::vector<int> rows;  // rows the arrow visits going down from item 1
};

void PrintTo(const ArrowCase &c, std::ostream *os) { *os << c.name; }

class Arrow : public Panel, public ::testing::WithParamInterface<ArrowCase> {};

TEST_P(Arrow, VisitsTheItemsThatCanBeChosen) {
  const ArrowCase &c = GetParam();
  SM_selected = !c.args.empty();
  ASSERT_TRUE(start(c.args, c.oem ? "[System]\nOEMMode=1\n" : ""));
  ASSERT_TRUE(menu_up());
  for (size_t i = 1; i < c.rows.size(); i++) {
    size_t mark = con.mark();
    con.send(kDown);
    ASSERT_TRUE(con.wait_for([&] { return con.screen().row(c.rows[i]).compare(0, 5, "  -->") == 0; }, 10))
        << "step " << i;
    (void)mark;
  }
  // At the last item the arrow stays; up goes back the same way.
  con.send(kDown);
  for (size_t i = c.rows.size() - 1; i > 0; i--) {
    con.send(kUp);
    ASSERT_TRUE(con.wait_for([&] { return con.screen().row(c.rows[i - 1]).compare(0, 5, "  -->") == 0; }, 10));
  }
  hang_up_ends();
}

const ArrowCase kArrows[] = {
    {"NoDevice", {}, false, {11, 18}},
    {"NoDeviceOem", {}, true, {11, 20}},
    {"Remote", {"127.0.0.1", "4"}, false, {11, 13, 18}},
    {"RemoteOem", {"127.0.0.1"}, true, {11, 13, 18, 20}},
    {"Local", {"-v0"}, false, {11, 13, 15, 16, 18}},
    {"LocalOem", {"-v0"}, true, {11, 13, 15, 16, 18, 20}},
};

INSTANTIATE_TEST_SUITE_P(Selections, Arrow, ::testing::ValuesIn(kArrows),
                         [](const ::testing::TestParamInfo<ArrowCase> &param_info) { return std::string(param_info.param.name); });

TEST_F(Panel, GreyItemsWithoutASelection) {
  ASSERT_TRUE(start({}, "[System]\nOEMMode=1\n"));
  ASSERT_TRUE(menu_up());
  // Items 2 to 5 grey (normal white, not bold), items 1 and 0 bright.
  for (int row : {13, 15, 16, 18}) EXPECT_EQ(con.screen().colors(row).substr(6, 1), "w") << row;
  EXPECT_EQ(con.screen().colors(20).substr(6, 1), "W");
  hang_up_ends();
}

/* -------------------------------------------------------- device selection */

class Selection : public Panel {
 protected:
  FakeAgent agent;
  void SetUp() override {
    Panel::SetUp();
    ASSERT_TRUE(agent.start(static_cast<uint16_t>(pd.port())));
  }
  // Opens the remote form from the main menu (no daemon runs), types the
  // address and the device number and connects.
  void connect(const std::string &address, const std::string &device) {
    ASSERT_TRUE(menu_up());
    con.send(kEnter);
    ASSERT_TRUE(con.wait_row(10, "  --> 1 - " + fixture_text(89) + ":"));
    con.send(kEnter);
    ASSERT_TRUE(con.wait_screen(fixture_text(481)));
    con.send(address + "\r");
    ASSERT_TRUE(con.wait_row(10, "  --> 1 - " + fixture_text(89) + ":     " + address));
    con.send(kDown);
    con.send(kEnter);
    ASSERT_TRUE(con.wait_screen(fixture_text(481) + " [1-65535]"));
    con.send(device + "\r");
    ASSERT_TRUE(con.wait_screen(fixture_text(74) + ":     " + device));
    ASSERT_TRUE(choose(13, 1));
    ASSERT_TRUE(con.wait_screen("Check password ..."));
  }
};

TEST_F(Selection, AProtectedAgentAsksThePasswordWithoutEcho) {
  agent.set_digest(294);
  ASSERT_TRUE(start());
  connect("127.0.0.1", "4");
  ASSERT_TRUE(con.wait_screen(fixture_text(68), 8));
  size_t mark = con.mark();
  con.send("cba\r");
  SM_selected = true;
  ASSERT_TRUE(con.wait_row(11, arrow_row("1 - " + fixture_text(413) + ":     [" + fixture_text(8) + "]"), 8));
  EXPECT_EQ(con.output_since(mark).find("cba"), std::string::npos);
  std::vector<vt::AgentDatagram> got = agent.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(peer::get16(got[0].data, 12), 0);  // the probe with digest 0
  EXPECT_EQ(peer::get16(got[1].data, 12), 294);
  // The screens read the device: every request carries the digest.
  ASSERT_TRUE(choose(13, 1));
  ASSERT_TRUE(agent.wait_for(5, 8));
  got = agent.received();
  for (size_t i = 1; i < got.size(); i++) EXPECT_EQ(peer::get16(got[i].data, 12), 294) << i;
  hang_up_ends();
}

TEST_F(Selection, AWrongPasswordChangesNothing) {
  agent.set_digest(294);
  ASSERT_TRUE(start());
  connect("127.0.0.1", "4");
  ASSERT_TRUE(con.wait_screen(fixture_text(68), 8));
  con.send("abd\r");
  ASSERT_TRUE(con.wait_screen(fixture_text(69), 8));
  ASSERT_TRUE(menu_up());
  EXPECT_EQ(con.screen().row(13).find("-->"), std::string::npos);
  hang_up_ends();
}

TEST_F(Selection, AStopSignalEndsAPasswordEntryInOrder) {
  agent.set_digest(294);
  ShmFixture daemon(pd.port());
  ASSERT_TRUE(daemon.create());
  ASSERT_TRUE(start());
  connect("127.0.0.1", "4");
  ASSERT_TRUE(con.wait_screen(fixture_text(68), 8));
  ASSERT_TRUE(con.send_signal(SIGTERM));
  EXPECT_EQ(con.wait_exit(), 128 + SIGTERM);
  EXPECT_EQ(daemon.get16(shm::kAttachCount), 1);
  struct termios t;
  ASSERT_TRUE(con.terminal_modes(&t));
  EXPECT_TRUE(vt::is_line_mode(t));
  EXPECT_EQ(agent.received().size(), 1u);  // the probe only: nothing was sent for the entry
}

TEST_F(Selection, TheRemoteCycleAsTheAgentReceivesIt) {
  ASSERT_TRUE(start({"127.0.0.1", "4"}));
  ASSERT_TRUE(choose_selected(13, 1));
  ASSERT_TRUE(agent.wait_for(3, 8));
  std::vector<vt::AgentDatagram> got = agent.received();
  const peer::Bytes first = {0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x16, 0x00, 0x00,
                             0x00, 0x00, 0x00, 0x00, 0x00, 0x2a, 0x2a, 0x30, 0x32, 0x30, 0x30};
  EXPECT_EQ(got[0].data, first);
  EXPECT_EQ(got[0].from_port, pd.port() + 2);
  EXPECT_EQ(peer::get16(got[1].data, 0), 3);
  EXPECT_EQ(peer::get16(got[2].data, 0), 4);
  // Back to back: well under the two seconds of a cycle paced by a second.
  EXPECT_LT(got[2].time - got[0].time, 1.5);
  hang_up_ends();
}

// slow: waits out the ten seconds a silent agent is given
TEST_F(Selection, ASilentAgentGetsOneIdentificationASecondThenThePageSaysNoData) {
  agent.set_mode(AgentMode::kSilent);
  ASSERT_TRUE(start({"127.0.0.1", "4"}));
  ASSERT_TRUE(choose_selected(13, 1));
  ASSERT_TRUE(con.wait_screen(fixture_text(448), 15));
  std::vector<vt::AgentDatagram> got = agent.received();
  ASSERT_GE(got.size(), 10u);
  ASSERT_LE(got.size(), 11u);
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_EQ(peer::get16(got[i].data, 0), 1) << i;
    // The first request goes at once, the second when the next second of the
    // clock begins; from then on one a second.
    if (i > 1) {
      EXPECT_GT(got[i].time - got[i - 1].time, 0.5) << i;
    }
  }
  hang_up_ends();
}

TEST_F(Selection, RemoteAutoStartSelectsTheConfiguredTarget) {
  ASSERT_TRUE(start({}, "[Network]\nRemoteIPAddress=127.0.0.1\nRemoteDevice=7\nRemoteAutoStart=1\n"));
  ASSERT_TRUE(choose_selected(13, 1));
  ASSERT_TRUE(agent.wait_for(3, 8));
  EXPECT_EQ(peer::get16(agent.received()[0].data, 0), 1);
  EXPECT_EQ(peer::get16(agent.received()[0].data, 2), 7);
  hang_up_ends();
}

TEST_F(Selection, ACommandLineTargetOfAProtectedAgentGoesThroughTheConnectStep) {
  agent.set_digest(294);
  ASSERT_TRUE(start({"127.0.0.1", "4"}));
  ASSERT_TRUE(choose_selected(13, 1));
  ASSERT_TRUE(con.wait_screen(fixture_text(68), 8));
  con.send("cba\r");
  ASSERT_TRUE(agent.wait_for(5, 8));
  // One request with the empty digest, refused; every later one carries the
  // typed password's digest (the connect step's probe and the reads).
  std::vector<vt::AgentDatagram> got = agent.received();
  EXPECT_EQ(peer::get16(got[0].data, 12), 0);
  for (size_t i = 1; i < got.size(); i++) EXPECT_EQ(peer::get16(got[i].data, 12), 294) << "request " << i;
  hang_up_ends();
}

TEST_F(Panel, TheLocalListShowsTheConfiguredSlots) {
  ShmFixture daemon(pd.port());
  ASSERT_TRUE(daemon_up(daemon, true));
  ASSERT_TRUE(start({}, "[UPS_00]\nName=First\nType=VANTO42000AB\nConnection=0\nPort=/dev/ttyS0\nAddress=1\n"
                        "[UPS_02]\nName=Third\nType=NOTAMODEL\nConnection=3\nIPAddress=10.0.0.9\nDevice=2\n"));
  ASSERT_TRUE(menu_up());
  con.send(kEnter);
  ASSERT_TRUE(con.wait_row(11, "  --> 1 - " + fixture_text(472)));
  con.send(kEnter);
  ASSERT_TRUE(con.wait_row(5, "  -->  1 - First            VANTO42000AB       " + fixture_text(46) + " - /dev/ttyS0 - 01"));
  EXPECT_EQ(con.screen().row(6), "       2 - " + fixture_text(477));
  EXPECT_EQ(con.screen().row(7), "       3 - Third            " + fixture_text(476) + std::string(18 - 4, ' ') +
                                     " TCP/IP - 10.0.0.9 - 2");
  // Down passes over the empty slot; Enter selects the third slot.
  ASSERT_TRUE(choose(7, 1));
  SM_selected = true;
  ASSERT_TRUE(menu_up());
  hang_up_ends();
}

/* ------------------------------------------------------- event-log browser */

TEST_F(Panel, TheEventLogOpensOnItsNewestPage) {
  std::string log;
  for (int i = 1; i <= 7; i++) log += "27.12.2026 10:00:0" + std::to_string(i) + " UPS  01 line " + std::to_string(i) + "\n";
  pd.write("event.log", log + "\n");
  ASSERT_TRUE(start({"-v0"}));
  ASSERT_TRUE(choose_selected(15, 2));
  ASSERT_TRUE(con.wait_screen(fixture_text(486) + " 2/2 [7]"));
  ASSERT_TRUE(con.wait_row(4, "27.12.2026 10:00:07 UPS  01 line 7"));
  EXPECT_EQ(con.screen().row(5), "");
  con.send(kEnter);  // one page back
  ASSERT_TRUE(con.wait_screen(fixture_text(486) + " 1/2 [7]"));
  ASSERT_TRUE(con.wait_row(9, "27.12.2026 10:00:06 UPS  01 line 6"));
  for (int i = 1; i <= 6; i++)
    EXPECT_EQ(con.screen().row(3 + i), "27.12.2026 10:00:0" + std::to_string(i) + " UPS  01 line " + std::to_string(i));
  hang_up_ends();
}

TEST_F(Panel, NoEventLogIsReported) {
  ASSERT_TRUE(start({"-v0"}));
  ASSERT_TRUE(choose_selected(15, 2));
  ASSERT_TRUE(con.wait_screen(fixture_text(417)));
  // Back in the main menu, the arrow where it was.
  ASSERT_TRUE(con.wait_row(15, arrow_row("3 - " + fixture_text(384)), 10));
  hang_up_ends();
}

}  // namespace
