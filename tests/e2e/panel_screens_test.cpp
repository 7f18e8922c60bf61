// The status console's screens and UPS functions on a pseudo-terminal: the
// screen menu's two pages and its arrow, the status header and its colours,
// the basic overview, the status list's paging and the identification
// table of a local unit kept in a shared-memory store that plays the
// daemon; the UPS-functions menu per family and the frames it hands to the
// port request block, which a thread of the test serves as the daemon's
// request engine would.  Written from the documented menus, segment offsets
// and frame layouts only.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/console_driver.h"
#include "support/fake_agent.h"
#include "support/progdir.h"
#include "support/shm_fixture.h"
#include "support/store_offsets.h"

namespace {

using Bytes = std::vector<uint8_t>;

using namespace vt::shm;
using vt::rec::kAddress;
using vt::rec::kFirmwareText;
using vt::rec::kModelNumber;
using vt::rec::kStatusBytes;
using vt::rec::kUpsStatus;

size_t dev(size_t off) { return vt::shm::kDevice0 + off; }

// The daemon's request engine for the port request block: every queued
// frame is recorded with its fields and answered.
class Engine {
 public:
  struct Frame {
    Bytes bytes;
    uint8_t family;
    uint16_t code;
    uint16_t device;
    uint8_t lock;
  };
  explicit Engine(vt::ShmFixture &shm) : shm_(shm), thread_([this] { run(); }) {}
  ~Engine() {
    stop_ = true;
    thread_.join();
  }
  std::vector<Frame> frames() const {
    std::lock_guard<std::mutex> g(lock_);
    return frames_;
  }
  size_t count() const { return frames().size(); }

 private:
  void run() {
    while (!stop_) {
      volatile uint8_t *status = shm_.raw() + kRequestStatus;
      if (*status == 0xFF) {
        uint8_t *b = shm_.raw();
        Frame f;
        uint16_t n = shm_.get16(kRawLength);
        f.bytes.assign(b + kRawData, b + kRawData + (n <= 270 ? n : 270));
        f.family = b[kRawFamily];
        f.code = shm_.get16(kRequestCode);
        f.device = shm_.get16(kRawDevice);
        f.lock = b[kPortLock];
        {
          std::lock_guard<std::mutex> g(lock_);
          frames_.push_back(f);
        }
        __atomic_store_n(b + kRequestStatus, static_cast<uint8_t>(0), __ATOMIC_RELEASE);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  vt::ShmFixture &shm_;
  mutable std::mutex lock_;
  std::vector<Frame> frames_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class PanelScreens : public ::testing::Test {
 protected:
  vt::ProgramDir pd;
  vt::ShmFixture shm{pd.port()};
  vt::ConsoleDriver con;

  void SetUp() override {
    vt::write_lang_fixture(pd, 0, {{8, "Yes"}, {9, "No"}});
    ASSERT_TRUE(shm.create());
    shm.set_running(true);
    shm.keep_fresh();
  }
  void unit(uint8_t family, const std::string &model) {
    shm.set_device(0, "Local1", 0, 1, "On line", model);
    shm.put8(dev(vt::rec::kFamily), family);
    shm.put8(dev(vt::rec::kConnection), 0);
    shm.put8(dev(kAddress), 1);
  }
  void start(const std::string &ini = "") {
    pd.write_ini(ini);
    ASSERT_TRUE(con.start(pd.install(VIGENTPANEL_PATH), {"-v0"}));
    ASSERT_TRUE(con.wait_screen("1 - T413")) << con.dump();
  }
  void keys(const char *seq, int n) {
    for (int i = 0; i < n; i++) con.send(seq);
  }
  // Main-menu item 5 (positions 1, 3, 5, 6, 8 with a local unit), then
  // item 1 of the UPS functions: the switch-off's confirmation.
  void switch_off_question() {
    start("[System]\nOEMMode=1\n");
    keys(vt::KEY_DOWN_SEQ, 4);
    con.send(vt::KEY_ENTER_SEQ);
    ASSERT_TRUE(con.wait_screen("6 - T382")) << con.dump();
    con.send(vt::KEY_ENTER_SEQ);
    ASSERT_TRUE(con.wait_screen("T395 [y=Yes,n=No] :")) << con.dump();
  }
  // The screen-menu arrow is on the item of `row`.
  bool arrow_on(int row) { return con.screen().row(row).compare(0, 5, "  -->") == 0; }
  void leave_screens_and_program(int downs_to_leave_item) {
    keys(vt::KEY_DOWN_SEQ, downs_to_leave_item);
    con.send(vt::KEY_ENTER_SEQ);
    ASSERT_TRUE(con.wait_screen("1 - T413")) << con.dump();
    keys(vt::KEY_DOWN_SEQ, 8);
    con.send(vt::KEY_ENTER_SEQ);
    EXPECT_EQ(con.wait_exit(), 0) << con.dump();
  }
};

TEST_F(PanelScreens, MenuPagesHeaderOverviewListsAndIdentification) {
  unit(14, "VANTO42000AB");
  shm.put16(dev(kUpsStatus), 0x0004);
  shm.put16(dev(kModelNumber), 3052);
  // Status bits 64, 65 and 67 of a model digit 2: texts 175 and 306.
  shm.put8(dev(kStatusBytes + 8), 0x0B);
  start();
  con.send(vt::KEY_DOWN_SEQ);
  con.send(vt::KEY_ENTER_SEQ);

  // Basic overview, with menu page 0 and the arrow on item 1.
  ASSERT_TRUE(con.wait_screen("T085: [0004] T538")) << con.dump();
  // The menu's arrow is drawn last: the page above it is whole then.
  ASSERT_TRUE(con.wait_row(18, "  --> 1 - T453 T493")) << con.dump();
  const vt::ScreenModel &s = con.screen();
  EXPECT_EQ(s.row(13), std::string(15, ' ') + "[T016]     [T503]     [T504]     [T022]") << con.dump();
  EXPECT_EQ(s.colors(13).substr(15, 6), "YYYYYY");
  EXPECT_EQ(s.colors(13).substr(26, 6), "GGGGGG");
  EXPECT_EQ(s.colors(13).substr(48, 6), "RRRRRR");
  EXPECT_NE(s.row(7).find("T081: Local1     T092: VANTO42000AB"), std::string::npos) << con.dump();
  EXPECT_NE(s.row(9).find("T501: T103     T502: VANTO"), std::string::npos);
  EXPECT_EQ(s.row(19), "      2 - T453 T449");
  EXPECT_EQ(s.row(21), "      4 - T453 T036");
  EXPECT_EQ(s.row(23), "      0 - T474");
  EXPECT_EQ(s.row(17), std::string(70, '*'));

  // Standard screen: the header line in cyan with the green state text.
  con.send(vt::KEY_DOWN_SEQ);
  con.send(vt::KEY_ENTER_SEQ);
  ASSERT_TRUE(con.wait_row(5, "Local1  (T103) T538")) << con.dump();
  EXPECT_EQ(s.colors(5).substr(0, 6), "CCCCCC");
  EXPECT_EQ(s.colors(5).substr(15, 4), "GGGG");
  EXPECT_TRUE(con.wait_for([&] { return arrow_on(19); })) << con.dump();
  EXPECT_NE(s.row(7).find("[T014]"), std::string::npos);

  // Item 4: menu page 1 and the status list.
  keys(vt::KEY_DOWN_SEQ, 2);
  con.send(vt::KEY_ENTER_SEQ);
  ASSERT_TRUE(con.wait_row(21, "      4 - T453 T013")) << con.dump();
  ASSERT_TRUE(con.wait_row(18, "  --> 1 - T453 T488")) << con.dump();
  EXPECT_EQ(s.row(7), "T175");
  EXPECT_EQ(s.row(8), "T306");
  EXPECT_EQ(s.row(9), "");

  // Item 3 of page 1: the identification table.
  keys(vt::KEY_DOWN_SEQ, 2);
  con.send(vt::KEY_ENTER_SEQ);
  ASSERT_TRUE(con.wait_screen("T054: 5")) << con.dump();
  EXPECT_EQ(s.row(12), std::string(14, ' ') + "T054: 5");

  // Item 4 of page 1 goes back to page 0 and the overview; "0" leaves.
  con.send(vt::KEY_DOWN_SEQ);
  con.send(vt::KEY_ENTER_SEQ);
  ASSERT_TRUE(con.wait_row(21, "      4 - T453 T036")) << con.dump();
  ASSERT_TRUE(con.wait_screen("T085: [0004] T538")) << con.dump();
  leave_screens_and_program(4);
}

TEST_F(PanelScreens, StatusListOfTwelvePagesEightFourThenTheFirst) {
  unit(14, "VANTO42000AB");
  shm.put16(dev(kModelNumber), 104);  // digit 4: text 207 + bit
  for (int i = 0; i < 12; i++) shm.put8(dev(kStatusBytes + i), 0x01);  // bits 0, 8, ..., 88
  start();
  con.send(vt::KEY_DOWN_SEQ);
  con.send(vt::KEY_ENTER_SEQ);
  ASSERT_TRUE(con.wait_screen("T085:")) << con.dump();
  keys(vt::KEY_DOWN_SEQ, 3);
  con.send(vt::KEY_ENTER_SEQ);  // item 4: page 1, status list
  ASSERT_TRUE(con.wait_row(16, "T548 1")) << con.dump();
  ASSERT_TRUE(con.wait_for([&] { return arrow_on(18); })) << con.dump();
  EXPECT_EQ(con.screen().row(7), "T207");
  EXPECT_EQ(con.screen().row(14), "T263");
  con.send(vt::KEY_ENTER_SEQ);  // the arrow is on item 1: the list again
  ASSERT_TRUE(con.wait_row(12, "T548 2")) << con.dump();
  ASSERT_TRUE(con.wait_for([&] { return arrow_on(18); })) << con.dump();
  EXPECT_EQ(con.screen().row(7), "T271");
  EXPECT_EQ(con.screen().row(10), "T295");
  con.send(vt::KEY_ENTER_SEQ);
  ASSERT_TRUE(con.wait_row(16, "T548 1")) << con.dump();
  leave_screens_and_program(4);
}

// A lost link: the header shows the record's message when it is the no-data
// text 448, in red, and the standard screen "???" in grey.  With the daemon
// gone the page is the error page with the record's message and the arrow
// on "0" (the reading step leaves its no-data text 448 there).
TEST_F(PanelScreens, LostLinkAndStoppedDaemon) {
  unit(14, "VANTO42000AB");
  shm.set_device(0, "Local1", 254, 0, "T448");
  shm.put8(dev(vt::rec::kFamily), 14);
  start();
  con.send(vt::KEY_DOWN_SEQ);
  con.send(vt::KEY_ENTER_SEQ);
  ASSERT_TRUE(con.wait_screen("T085:")) << con.dump();
  con.send(vt::KEY_DOWN_SEQ);
  con.send(vt::KEY_ENTER_SEQ);
  ASSERT_TRUE(con.wait_row(5, "Local1  (T103) T448")) << con.dump();
  EXPECT_EQ(con.screen().colors(5).substr(15, 4), "RRRR");
  ASSERT_TRUE(con.wait_screen("T037: ???")) << con.dump();
  int row = con.screen().find_row("T037: ???");
  size_t col = con.screen().row(row).find("???");
  EXPECT_EQ(con.screen().colors(row).substr(col, 3), "www");

  shm.set_running(false);
  shm.stale(60);
  con.send(vt::KEY_ENTER_SEQ);
  ASSERT_TRUE(con.wait_row(5, "T448")) << con.dump();
  ASSERT_TRUE(con.wait_for([&] { return arrow_on(23); })) << con.dump();
  con.send(vt::KEY_ENTER_SEQ);
  ASSERT_TRUE(con.wait_screen("1 - T413")) << con.dump();
}

/* ------------------------------------------------------------ UPS functions */

struct MenuCase {
  const char *name;
  uint8_t family;
  const char *model;
  const char *firmware;
  const char *item_colours;  // items 1..5: W enabled, w grey
};

class UpsMenu : public PanelScreens, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(UpsMenu, ItemsEnabledByFamily) {
  const MenuCase &c = GetParam();
  unit(c.family, c.model);
  shm.put_text(dev(kFirmwareText), 12, c.firmware);
  start("[System]\nOEMMode=1\n");
  keys(vt::KEY_DOWN_SEQ, 4);
  con.send(vt::KEY_ENTER_SEQ);
  ASSERT_TRUE(con.wait_screen("6 - T382")) << con.dump();
  const vt::ScreenModel &s = con.screen();
  int first = s.find_row("1 - T322");
  ASSERT_GT(first, 0);
  ASSERT_TRUE(con.wait_for([&] { return s.row(first).compare(0, 5, "  -->") == 0; })) << "the arrow starts on item 1";
  std::string colours;
  for (int i = 0; i < 5; i++) colours += s.colors(first + i)[6] == 'W' ? 'W' : 'w';
  EXPECT_EQ(colours, c.item_colours) << con.dump();
  EXPECT_EQ(s.row(first + 6), "      6 - T382");
}

const MenuCase kMenus[] = {
    {"Vanto", 14, "VANTO42000AB", "", "WWWWw"},
    {"DorixQvr361", 21, "DORIX21000AB", "QVR361", "Wwwww"},
    {"Dorix", 21, "DORIX21000AB", "QVR100", "WWWww"},
    {"Kelma", 15, "KELMA12000AB", "", "WWwww"},
};
INSTANTIATE_TEST_SUITE_P(Families, UpsMenu, ::testing::ValuesIn(kMenus),
                         [](const ::testing::TestParamInfo<MenuCase> &p) { return std::string(p.param.name); });

// A switch-off with restart 10 and a battery test of a VANTO unit at
// address 1: the frames as the engine found them queued, the second frame
// of the switch-off only after the first was answered, under one lock.
TEST_F(PanelScreens, UpsFunctionsHandFramesToThePortRequestBlock) {
  unit(14, "VANTO42000AB");
  Engine engine(shm);
  ASSERT_NO_FATAL_FAILURE(switch_off_question());
  con.send("y\r");
  ASSERT_TRUE(con.wait_screen("T394 [y=Yes,n=No] :")) << con.dump();
  con.send("y\r");
  ASSERT_TRUE(con.wait_screen("[0-999] :")) << con.dump();
  con.send("10\r");
  ASSERT_TRUE(con.wait_output("The UPS has answered the request.")) << con.dump();
  std::vector<Engine::Frame> f = engine.frames();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].bytes, (Bytes{0xB1, 0x02, 0x0A, 0x00, 0xBD}));
  EXPECT_EQ(f[1].bytes, (Bytes{0xB1, 0x01, 0x01, 0x00, 0xB3}));
  for (const Engine::Frame &x : f) {
    EXPECT_EQ(x.family, 14);
    EXPECT_EQ(x.code, 3002);
    EXPECT_EQ(x.device, 0);
    EXPECT_EQ(x.lock, 1);
  }
  EXPECT_EQ(shm.raw()[kLastCommandKind], 14);
  EXPECT_EQ(shm.get16(kLastCommandArg1), 1);
  EXPECT_EQ(shm.get16(kLastCommandArg2), 10);
  EXPECT_TRUE(vt::wait_until([&] { return shm.raw()[kPortLock] == 0; }, 10));

  // Item 2, the battery test: no question.
  ASSERT_TRUE(con.wait_screen("1 - T322")) << con.dump();
  con.send(vt::KEY_DOWN_SEQ);
  con.send(vt::KEY_ENTER_SEQ);
  ASSERT_TRUE(vt::wait_until([&] { return engine.count() == 3; }, 10)) << con.dump();
  EXPECT_EQ(engine.frames()[2].bytes, (Bytes{0xB1, 0x04, 0x00, 0x00, 0xB5}));
  EXPECT_EQ(shm.raw()[kLastCommandKind], 15);
  EXPECT_EQ(shm.get16(kLastCommandArg1), 4);
}

// Answering no to the confirmation sends nothing; a console password, once
// set, is asked before the next command and a wrong one sends nothing.
TEST_F(PanelScreens, ConfirmationAndConsolePasswordGate) {
  unit(14, "VANTO42000AB");
  Engine engine(shm);
  ASSERT_NO_FATAL_FAILURE(switch_off_question());
  size_t mark = con.mark();
  con.send("n\r");
  ASSERT_TRUE(con.wait_output("1 - T322", 10, mark)) << con.dump();

  // Item 6 (position 7): a new console password, twice.
  keys(vt::KEY_DOWN_SEQ, 4);
  con.send(vt::KEY_ENTER_SEQ);
  ASSERT_TRUE(con.wait_screen("T400")) << con.dump();
  con.send("secret\r");
  ASSERT_TRUE(con.wait_screen("T401")) << con.dump();
  con.send("secret\r");
  ASSERT_TRUE(con.wait_screen("6 - T382")) << con.dump();
  // Back to item 2 (battery test) and a wrong password.
  keys(vt::KEY_UP_SEQ, 3);
  con.send(vt::KEY_ENTER_SEQ);
  ASSERT_TRUE(con.wait_screen("T067")) << con.dump();
  mark = con.mark();
  con.send("wrong\r");
  ASSERT_TRUE(con.wait_output("T393", 10, mark)) << con.dump();
  ASSERT_TRUE(con.wait_output("6 - T382", 10, mark)) << con.dump();
  EXPECT_EQ(engine.count(), 0u);
  con.send(vt::KEY_ENTER_SEQ);
  ASSERT_TRUE(con.wait_screen("T067")) << con.dump();
  con.send("secret\r");
  ASSERT_TRUE(vt::wait_until([&] { return engine.count() == 1; }, 10)) << con.dump();
  EXPECT_EQ(engine.frames()[0].bytes, (Bytes{0xB1, 0x04, 0x00, 0x00, 0xB5}));
}

/* ------------------------------------------------------------ remote unit */

// A remote VANTO unit of the fake agent whose state byte is 0x08: the
// overview shows the status word 0004 and the on-battery indicators; its
// switch-off travels as request 14 with the target's digest, and the
// console says the datagram was sent.
TEST(PanelRemote, OverviewAndSwitchOffOfAnAgentsUnit) {
  vt::ProgramDir pd;
  vt::write_lang_fixture(pd, 0, {{8, "Yes"}, {9, "No"}});
  pd.write_ini("[System]\nOEMMode=1\n");
  vt::FakeAgent agent;
  vt::AgentUnit u;
  u.data_words = {{398, 0x0008}};
  agent.set_unit(u);
  ASSERT_TRUE(agent.start(static_cast<uint16_t>(pd.port())));
  vt::ConsoleDriver con;
  ASSERT_TRUE(con.start(pd.install(VIGENTPANEL_PATH), {"127.0.0.1", "1"}));
  ASSERT_TRUE(con.wait_screen("1 - T413")) << con.dump();
  con.send(vt::KEY_DOWN_SEQ);
  con.send(vt::KEY_ENTER_SEQ);
  ASSERT_TRUE(con.wait_screen("T085: [0004] T538", 20)) << con.dump();
  ASSERT_TRUE(con.wait_row(13, std::string(15, ' ') + "[T016]     [T503]     [T504]     [T022]")) << con.dump();
  ASSERT_TRUE(con.wait_row(18, "  --> 1 - T453 T493")) << con.dump();
  EXPECT_NE(con.screen().row(9).find("T501: TCPIP - 127.0.0.1 - 1"), std::string::npos) << con.dump();

  // Leave the screens ("0"), then main-menu item 5 (positions 1, 3, 8).
  for (int i = 0; i < 4; i++) con.send(vt::KEY_DOWN_SEQ);
  con.send(vt::KEY_ENTER_SEQ);
  ASSERT_TRUE(con.wait_screen("1 - T413")) << con.dump();
  con.send(vt::KEY_DOWN_SEQ);
  con.send(vt::KEY_ENTER_SEQ);
  ASSERT_TRUE(con.wait_screen("6 - T382", 20)) << con.dump();
  con.send(vt::KEY_ENTER_SEQ);
  ASSERT_TRUE(con.wait_screen("T395 [y=Yes,n=No] :", 20)) << con.dump();
  con.send("y\r");
  ASSERT_TRUE(con.wait_screen("T394 [y=Yes,n=No] :")) << con.dump();
  con.send("n\r");
  ASSERT_TRUE(con.wait_output("The request was sent to the remote daemon.")) << con.dump();
  ASSERT_TRUE(vt::wait_until([&] { return agent.count(14) >= 1; }, 10));
  std::vector<vt::AgentDatagram> got = agent.received();
  std::vector<Bytes> shutdowns;
  for (const vt::AgentDatagram &d : got)
    if (d.data.size() >= 2 && d.data[0] == 14 && d.data[1] == 0) shutdowns.push_back(Bytes(d.data.begin(), d.data.end()));
  ASSERT_EQ(shutdowns.size(), 1u);
  EXPECT_EQ(shutdowns[0], (Bytes{0x0e, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0x00, 0x00, 0x01, 0x00, 0xff, 0xff}));
}

}  // namespace
