// vigentconf end to end on a pseudo-terminal: the start-up exits, the main
// menu's bytes and rows, the arrow, leaving without a change, and every way
// out (end of input, hang-up, signals) leaving the terminal usable and the
// files untouched.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/logs.h"
#include "support/console_driver.h"
#include "support/progdir.h"
#include "support/test_names.h"

namespace {

using vt::repeat;

const std::string ESC = "\x1b";
const std::string NL = "\n\r";

// The menu as the terminal must receive it, from the top: the modes of the
// menu, the clear, the frame with its titles, the items and the arrow.
std::string expected_menu(int arrow_row) {
  auto center = [](const std::string &t) {
    size_t left = (62 - t.size()) / 2;
    return NL + "****" + repeat(' ', static_cast<int>(left)) + t + repeat(' ', static_cast<int>(62 - t.size() - left)) +
           "****";
  };
  std::string stars = NL + repeat('*', 70);
  std::string s = ESC + "[2J" + ESC + "[04;00H" + stars + center("T000") + center("VigentConf " VIGENT_VERSION) + NL +
                  "****" + repeat(' ', 62) + "****" + center("T000") + stars;
  s += NL + "      1 - T017" + NL + "      2 - T127" + NL + "      3 - T197" + NL + "      4 - T065" + NL +
       "      5 - T161";
  s += NL + repeat('-', 70) + NL + "      0 - T318" + NL + stars;
  s += ESC + "[" + std::to_string(arrow_row) + ";03H-->";
  return s;
}

const std::string MENU_MODES = ESC + "[?25l" + ESC + "[40m" + ESC + "[1;37m";

// What a file is on disk: its bytes, inode and modification time.
struct FileState {
  std::string bytes;
  ino_t inode = 0;
  long long mtime_ns = 0;
  bool operator==(const FileState &o) const {
    return bytes == o.bytes && inode == o.inode && mtime_ns == o.mtime_ns;
  }
};

std::map<std::string, FileState> snapshot(const std::string &dir) {
  std::map<std::string, FileState> m;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return m;
  while (dirent *e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (stat((dir + name).c_str(), &st) != 0) continue;
    FileState f;
    f.bytes = vt::read_file(dir + name);
    f.inode = st.st_ino;
    f.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    m[name] = f;
  }
  closedir(d);
  return m;
}

// A program directory with a whole configuration set, the language fixture
// and the installed program.
class ConfProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    d_.write_ini("[UPS_00]\nName=\"Main\"\nType=\"DORIX02-1000\"\n");
    d_.write("jobs.ini", "[Job_00]\nLog=1\n");
    d_.write("jobsSTS.ini", "[Job_00]\nLog=1\n");
    d_.write("group_00.ini", "[Common]\nName=\"G\"\n[UPS]\nUPS_00=1\n");
    d_.write("sensor.ini", "[Sensor_00]\nName=\"S\"\n");
    vt::write_lang_fixture(d_);
    prog_ = d_.install(VIGENTCONF_PATH);
  }

  // Starts the program with output as it writes it (no CR added to LF).
  void start() {
    vt::ConsoleOptions o;
    o.onlcr = false;
    ASSERT_TRUE(con_.start(prog_, {}, o));
    ASSERT_TRUE(con_.wait_output("-->")) << con_.dump();
  }

  // Row of the arrow, 0 when none is shown.
  int arrow_row() const {
    for (int r = 11; r <= 17; r++)
      if (con_.screen().row(r).compare(0, 5, "  -->") == 0) return r;
    return 0;
  }

  // Whether the arrow of a menu stands on its return item (text 318).
  bool on_return_item() const {
    const std::string last = " - T318";
    for (int r = 1; r <= con_.screen().rows(); r++) {
      std::string row = con_.screen().row(r);
      if (row.compare(0, 5, "  -->") == 0 && row.size() >= last.size() &&
          row.compare(row.size() - last.size(), last.size(), last) == 0)
        return true;
    }
    return false;
  }

  // Sends a key and waits until the arrow stands on `row`.
  bool key_to(const std::string &key, int row) {
    con_.send(key);
    return con_.wait_for([&] { return arrow_row() == row; });
  }

  // Goes down past every item of the current menu to its return item and
  // takes it; waits for the arrow of the menu drawn next.
  void leave_menu() {
    for (int i = 0; i < 30; i++) con_.send(vt::KEY_DOWN_SEQ);
    ASSERT_TRUE(con_.wait_for([&] { return on_return_item(); })) << con_.dump();
    size_t m = con_.mark();
    con_.send(vt::KEY_ENTER_SEQ);
    ASSERT_TRUE(con_.wait_output("-->", 10, m)) << con_.dump();
  }

  // From the main menu's first item: types `value` as the system name in
  // the System menu (its first item) and comes back to the main menu.
  void edit_system_name(const std::string &value) {
    ASSERT_EQ(arrow_row(), 11);
    size_t m = con_.mark();
    con_.send(vt::KEY_ENTER_SEQ);
    ASSERT_TRUE(con_.wait_output("-->", 10, m));
    m = con_.mark();
    con_.send(vt::KEY_ENTER_SEQ);
    ASSERT_TRUE(con_.wait_output("T332\t", 10, m)) << con_.dump();
    m = con_.mark();
    con_.send(value + "\r");
    ASSERT_TRUE(con_.wait_output("-->", 10, m)) << con_.dump();
    leave_menu();
    ASSERT_TRUE(con_.wait_for([&] { return arrow_row() == 11; })) << con_.dump();
  }

  // Takes the main menu's leave item; waits for the save question when one
  // is expected.
  void leave_program(bool question) {
    for (int i = 0; i < 6; i++) con_.send(vt::KEY_DOWN_SEQ);
    ASSERT_TRUE(con_.wait_for([&] { return arrow_row() == 17; }));
    size_t m = con_.mark();
    con_.send(vt::KEY_ENTER_SEQ);
    if (question) {
      ASSERT_TRUE(con_.wait_output("\n\rT011 [y=Yes,n=No] : ", 10, m)) << con_.dump();
    }
  }

  vt::ProgramDir d_;
  std::string prog_;
  vt::ConsoleDriver con_;
};

TEST_F(ConfProgram, MainMenuBytesAndRows) {
  start();
  ASSERT_TRUE(con_.wait_output(expected_menu(11)));
  EXPECT_EQ(con_.output(), MENU_MODES + expected_menu(11));

  const vt::ScreenModel &s = con_.screen();
  std::string framed_blank = "****" + repeat(' ', 62) + "****";
  std::vector<std::string> rows = {
      "",
      "",
      "",
      "",
      repeat('*', 70),
      "****" + repeat(' ', 29) + "T000" + repeat(' ', 29) + "****",
      "****" + repeat(' ', 23) + "VigentConf " VIGENT_VERSION + repeat(' ', 23) + "****",
      framed_blank,
      "****" + repeat(' ', 29) + "T000" + repeat(' ', 29) + "****",
      repeat('*', 70),
      "  --> 1 - T017",
      "      2 - T127",
      "      3 - T197",
      "      4 - T065",
      "      5 - T161",
      repeat('-', 70),
      "      0 - T318",
      "",
      repeat('*', 70),
  };
  for (size_t r = 0; r < rows.size(); r++) EXPECT_EQ(s.row(static_cast<int>(r) + 1), rows[r]) << "row " << r + 1;
  EXPECT_EQ(s.row(20), "");
  // Bright white on black throughout, and the cursor hidden.
  EXPECT_EQ(s.colors(5), repeat('W', 70));
  EXPECT_EQ(s.colors(11), repeat('W', 14));
  EXPECT_EQ(s.backgrounds(17), repeat('k', 14));
  EXPECT_FALSE(s.cursor_visible());
  termios t;
  ASSERT_TRUE(con_.terminal_modes(&t));
  EXPECT_TRUE(vt::is_raw_mode(t));
}

TEST_F(ConfProgram, ArrowSkipsTheRuleAndStopsAtTheEnds) {
  start();
  size_t m = con_.mark();
  ASSERT_TRUE(key_to(vt::KEY_DOWN_SEQ, 12));
  EXPECT_EQ(con_.output_since(m), ESC + "[11;03H   " + ESC + "[12;03H-->");
  ASSERT_TRUE(key_to(vt::KEY_DOWN_SEQ, 13));
  ASSERT_TRUE(key_to(vt::KEY_DOWN_SEQ, 14));
  ASSERT_TRUE(key_to(vt::KEY_DOWN_SEQ, 15));
  m = con_.mark();
  ASSERT_TRUE(key_to(vt::KEY_DOWN_SEQ, 17)) << "5 goes straight to the leave item";
  EXPECT_EQ(con_.output_since(m), ESC + "[15;03H   " + ESC + "[17;03H-->");
  EXPECT_TRUE(con_.wait_row(16, repeat('-', 70)));
  // Down at the leave item does nothing; the next up shows it was taken.
  con_.send(vt::KEY_DOWN_SEQ);
  m = con_.mark();
  ASSERT_TRUE(key_to(vt::KEY_UP_SEQ, 15));
  EXPECT_EQ(con_.output_since(m), ESC + "[17;03H   " + ESC + "[15;03H-->");
  ASSERT_TRUE(key_to(vt::KEY_UP_SEQ, 14));
  ASSERT_TRUE(key_to(vt::KEY_UP_SEQ, 13));
  ASSERT_TRUE(key_to(vt::KEY_UP_SEQ, 12));
  ASSERT_TRUE(key_to(vt::KEY_UP_SEQ, 11));
  con_.send(vt::KEY_UP_SEQ);
  m = con_.mark();
  ASSERT_TRUE(key_to(vt::KEY_DOWN_SEQ, 12));
  EXPECT_EQ(con_.output_since(m), ESC + "[11;03H   " + ESC + "[12;03H-->") << "up at item 1 moved the arrow";
}

TEST_F(ConfProgram, OtherKeysAreIgnored) {
  start();
  size_t m = con_.mark();
  // Digits, letters, a tab, right and left arrows, ESC with two other bytes.
  con_.send("0123456789");
  con_.send("qxy\t ");
  con_.send("\x1b[C");
  con_.send("\x1b[D");
  con_.send("\x1bxx");
  ASSERT_TRUE(key_to(vt::KEY_DOWN_SEQ, 12));
  EXPECT_EQ(con_.output_since(m), ESC + "[11;03H   " + ESC + "[12;03H-->");
  EXPECT_EQ(con_.screen().bells(), 0);
}

// Enter opens the item's menu; the menu's last item, reached by going down
// past every other (the arrow stops there), returns to the main menu,
// which is drawn again with the arrow on the same item.
TEST_F(ConfProgram, EnterOnEachItemReturnsToTheMenu) {
  start();
  for (int position = 1; position <= 5; position++) {
    if (position > 1) {
      ASSERT_TRUE(key_to(vt::KEY_DOWN_SEQ, 10 + position));
    }
    int clears = con_.screen().clears();
    size_t m = con_.mark();
    con_.send(vt::KEY_ENTER_SEQ);
    // The first arrow drawn after the key is the menu's own, or the main
    // menu's again when the item's menu is not built yet and returns at once.
    ASSERT_TRUE(con_.wait_output("-->", 10, m)) << "item " << position;
    EXPECT_GT(con_.screen().clears(), clears);
    std::string redraw = expected_menu(10 + position);
    if (con_.output_since(m).find(redraw) == std::string::npos) {
      for (int i = 0; i < 30; i++) con_.send(vt::KEY_DOWN_SEQ);
      ASSERT_TRUE(con_.wait_for([&] { return on_return_item(); })) << "item " << position << "\n" << con_.dump();
      m = con_.mark();
      con_.send(vt::KEY_ENTER_SEQ);
      ASSERT_TRUE(con_.wait_output(redraw, 10, m)) << "item " << position << "\n" << con_.dump();
    }
    EXPECT_EQ(arrow_row(), 10 + position);
  }
}

TEST_F(ConfProgram, LeavingWithoutAChangeWritesNothing) {
  auto before = snapshot(d_.dir());
  start();
  ASSERT_TRUE(key_to(vt::KEY_DOWN_SEQ, 12));
  for (int r = 13; r <= 15; r++) ASSERT_TRUE(key_to(vt::KEY_DOWN_SEQ, r));
  ASSERT_TRUE(key_to(vt::KEY_DOWN_SEQ, 17));
  size_t m = con_.mark();
  con_.send("\n");  // LF works as Enter as well as CR
  EXPECT_EQ(con_.wait_exit(), 0);
  // The clear, the cursor shown, the final line end; no question.
  EXPECT_EQ(con_.output_since(m), ESC + "[2J" + ESC + "[?25h" + NL);
  EXPECT_TRUE(con_.screen().cursor_visible());
  termios t;
  ASSERT_TRUE(con_.terminal_modes(&t));
  EXPECT_TRUE(vt::is_line_mode(t));
  EXPECT_TRUE(snapshot(d_.dir()) == before) << "a file was written, replaced or added";
}

// An edit the operator declines: nothing is written and the status is 0.
TEST_F(ConfProgram, EditDeclinedWritesNothing) {
  auto before = snapshot(d_.dir());
  start();
  edit_system_name("Renamed");
  leave_program(true);
  con_.send("no\r");
  EXPECT_EQ(con_.wait_exit(), 0);
  EXPECT_EQ(con_.output().find("T015"), std::string::npos);
  EXPECT_TRUE(snapshot(d_.dir()) == before);
}

// A value changed and set back makes the records equal again: no question.
TEST_F(ConfProgram, EditSetBackAsksNothing) {
  d_.write_ini("[System]\nName=\"Orig\"\n");
  auto before = snapshot(d_.dir());
  start();
  edit_system_name("Other");
  edit_system_name("Orig");
  size_t m = con_.mark();
  leave_program(false);
  EXPECT_EQ(con_.wait_exit(), 0);
  EXPECT_EQ(con_.output_since(m).find("T011"), std::string::npos);
  EXPECT_TRUE(snapshot(d_.dir()) == before);
}

// An edit accepted (any answer starting with the yes text's initial, in
// either case): text 15, status 1, the new value in vigent.ini.
TEST_F(ConfProgram, EditAcceptedIsSaved) {
  start();
  edit_system_name("Renamed");
  leave_program(true);
  size_t m = con_.mark();
  con_.send("yup\r");
  EXPECT_EQ(con_.wait_exit(), 1);
  EXPECT_NE(con_.output_since(m).find("\n\rT015\n\r"), std::string::npos) << con_.output_since(m);
  EXPECT_NE(d_.read("vigent.ini").find("Name=\"Renamed\""), std::string::npos);
  EXPECT_NE(d_.read("vigent.ini").find("Name=\"Main\""), std::string::npos) << "the unit is kept";
}

// A save that cannot replace a file: text 12, the file and the reason on
// stderr, status 3, and every old file as it was.
TEST_F(ConfProgram, FailedSaveKeepsTheOldFiles) {
  std::remove(d_.path("jobs.ini").c_str());
  ASSERT_EQ(mkdir(d_.path("jobs.ini").c_str(), 0755), 0);
  auto before = snapshot(d_.dir());
  start();
  edit_system_name("Renamed");
  leave_program(true);
  size_t m = con_.mark();
  con_.send("Y\r");
  EXPECT_EQ(con_.wait_exit(), 3);
  std::string after = con_.output_since(m);
  EXPECT_NE(after.find("\n\rT012\n\r"), std::string::npos) << after;
  EXPECT_EQ(after.find("T015"), std::string::npos);
  EXPECT_NE(after.find("jobs.ini"), std::string::npos) << "the failing file is named";
  EXPECT_TRUE(snapshot(d_.dir()) == before) << "an old file was replaced, or a temporary file left";
}

// Every way out other than the leave item: nothing saved, the terminal back
// in line mode with the cursor shown.
struct WayOut {
  const char *name;
  int signal;       // sent to the program; 0: see keys
  const char *keys; // typed instead (Ctrl-C makes the terminal send SIGINT)
  bool hang_up;
  int status;
};

void PrintTo(const WayOut &w, std::ostream *os) { *os << w.name; }

class ConfWayOut : public ConfProgram, public ::testing::WithParamInterface<WayOut> {};

TEST_P(ConfWayOut, SavesNothingAndRestoresTheTerminal) {
  const WayOut &w = GetParam();
  auto before = snapshot(d_.dir());
  start();
  ASSERT_TRUE(key_to(vt::KEY_DOWN_SEQ, 12));
  if (w.signal != 0) {
    ASSERT_TRUE(con_.send_signal(w.signal));
  }
  if (w.keys != nullptr) con_.send(w.keys);
  if (w.hang_up) con_.hang_up();
  EXPECT_EQ(con_.wait_exit(), w.status);
  if (!w.hang_up) {
    termios t;
    ASSERT_TRUE(con_.terminal_modes(&t));
    EXPECT_TRUE(vt::is_line_mode(t));
    EXPECT_TRUE(con_.screen().cursor_visible());
  }
  EXPECT_TRUE(snapshot(d_.dir()) == before);
}

const WayOut WAYS_OUT[] = {
    {"Sigterm", SIGTERM, nullptr, false, 128 + SIGTERM},
    {"Sigint", SIGINT, nullptr, false, 128 + SIGINT},
    {"CtrlC", 0, "\x03", false, 128 + SIGINT},
    {"Sighup", SIGHUP, nullptr, false, 0},
    {"HangUp", 0, nullptr, true, 0},
};

INSTANTIATE_TEST_SUITE_P(Ways, ConfWayOut, ::testing::ValuesIn(WAYS_OUT), vt::PrintedName());

// Input that is not a terminal and ends at once: the program leaves with
// status 0 instead of polling forever.
TEST_F(ConfProgram, EndOfInputLeaves) {
  auto before = snapshot(d_.dir());
  d_.start(prog_);
  EXPECT_EQ(d_.wait_exit(10), 0);
  std::string out = d_.output();
  EXPECT_NE(out.find(expected_menu(11)), std::string::npos);
  std::remove(d_.path("out.txt").c_str());
  EXPECT_TRUE(snapshot(d_.dir()) == before);
}

// ---- Start-up exits --------------------------------------------------------

struct StartCase {
  const char *name;
  std::string ini;             // vigent.ini; "-" none
  std::map<int, bool> langs;   // lang_NN.ini to write: true whole, false without [VigentConf]
  int status;
  const char *message;
};

void PrintTo(const StartCase &c, std::ostream *os) { *os << c.name; }

class ConfStartup : public ::testing::TestWithParam<StartCase> {};

TEST_P(ConfStartup, ExitsBeforeAnyScreen) {
  const StartCase &c = GetParam();
  vt::ProgramDir d;
  if (c.ini != "-") d.write("vigent.ini", c.ini);
  for (const auto &l : c.langs) {
    if (l.second) {
      vt::write_lang_fixture(d, l.first);
    } else {
      char name[32];
      snprintf(name, sizeof name, "lang_%02d.ini", l.first);
      d.write(name, "Test\n[VigentPanel]\nString000=\"x\"\n");
    }
  }
  std::string prog = d.install(VIGENTCONF_PATH);
  vt::ConsoleDriver con;
  vt::ConsoleOptions o;
  o.onlcr = false;
  ASSERT_TRUE(con.start(prog, {}, o));
  EXPECT_EQ(con.wait_exit(), c.status);
  EXPECT_EQ(con.output(), c.message);
}

const StartCase START_CASES[] = {
    {"NoIni", "-", {{0, true}}, 2, "\n\rCannot load initialization file !"},
    {"NoLanguageFile", "[System]\nLanguage=0\n", {}, 5, "\n\rCannot load language strings file !"},
    {"NoSection", "[System]\nLanguage=0\n", {{0, false}}, 5, "\n\rCannot load language strings file !"},
    {"LanguageFileMissing", "[System]\nLanguage=3\n", {{0, true}}, 5, "\n\rCannot load language strings file !"},
};

INSTANTIATE_TEST_SUITE_P(Table, ConfStartup, ::testing::ValuesIn(START_CASES), vt::PrintedName());

// A language other than 0 is read from its own file.
TEST(ConfStartupLanguage, LanguageNumberPicksTheFile) {
  vt::ProgramDir d;
  d.write("vigent.ini", "[System]\nLanguage=3\n");
  vt::write_lang_fixture(d, 3, {{17, "Three"}});
  std::string prog = d.install(VIGENTCONF_PATH);
  vt::ConsoleDriver con;
  ASSERT_TRUE(con.start(prog));
  ASSERT_TRUE(con.wait_row(11, "  --> 1 - Three")) << con.dump();
  con.hang_up();
  EXPECT_EQ(con.wait_exit(), 0);
}

// The program directory is taken whole: one longer than its 255-character
// field is refused, never cut to another directory's name.
TEST(ConfStartupDirectory, TooLongDirectoryIsRefused) {
  vt::ProgramDir d;
  std::string sub = d.dir();
  while (sub.size() + 41 < 250) {
    sub += repeat('d', 40) + "/";
    mkdir(sub.c_str(), 0755);
  }
  // 255 characters still fit: the menu comes up.
  std::string fits = sub + repeat('f', 254 - static_cast<int>(sub.size())) + "/";
  ASSERT_EQ(fits.size(), 255u);
  std::string too_long = fits.substr(0, 254) + "ff/";
  ASSERT_EQ(too_long.size(), 257u);
  vt::write_lang_fixture(d);
  for (const std::string &dir : {fits, too_long}) {
    mkdir(dir.c_str(), 0755);
    vt::write_file(dir + "vigent.ini", "[System]\nLanguage=0\n");
    vt::write_file(dir + "lang_00.ini", d.read("lang_00.ini"));
  }
  std::string cmd = "cp '" VIGENTCONF_PATH "' '" + fits + "vigentconf' && cp '" VIGENTCONF_PATH "' '" + too_long +
                    "vigentconf'";
  ASSERT_EQ(system(cmd.c_str()), 0);

  vt::ConsoleDriver ok;
  ASSERT_TRUE(ok.start(fits + "vigentconf"));
  ASSERT_TRUE(ok.wait_row(11, "  --> 1 - T017")) << ok.dump();
  ok.hang_up();
  EXPECT_EQ(ok.wait_exit(), 0);

  vt::ConsoleDriver refused;
  vt::ConsoleOptions o;
  o.onlcr = false;
  ASSERT_TRUE(refused.start(too_long + "vigentconf", {}, o));
  EXPECT_EQ(refused.wait_exit(), 2);
  EXPECT_NE(refused.output().find("program directory is longer than 255 characters"), std::string::npos);
  EXPECT_NE(refused.output().find("\n\rCannot load initialization file !"), std::string::npos);
}

}  // namespace
