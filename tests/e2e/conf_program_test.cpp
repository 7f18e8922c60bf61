// vigentconf end to end on a pseudo-terminal: the start-up exits, the main
// menu's bytes and rows, the arrow, leaving without a change, and every way
// out (end of input, hang-up, signals) leaving the terminal usable and the
// files untouched.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/logs.h"
#include "support/console_driver.h"
#include "support/progdir.h"
#include "support/syscall_stepper.h"
#include "support/tempdir.h"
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

// The screen every way out leaves: empty, every cell and the pen in the
// terminal's own colours, the cursor shown at the start of `cursor_row`.
void expect_left_screen(const vt::ScreenModel &s, int cursor_row) {
  for (int r = 1; r <= s.rows(); r++) {
    EXPECT_EQ(s.row(r), "") << "row " << r;
    EXPECT_EQ(s.colors(r, s.cols()), repeat('d', s.cols())) << "row " << r;
    EXPECT_EQ(s.backgrounds(r, s.cols()), repeat('.', s.cols())) << "row " << r;
  }
  EXPECT_EQ(s.pen().fg, -1);
  EXPECT_EQ(s.pen().bg, -1);
  EXPECT_FALSE(s.pen().bold);
  EXPECT_TRUE(s.cursor_visible());
  EXPECT_EQ(s.cursor_row(), cursor_row);
  EXPECT_EQ(s.cursor_col(), 1);
}

// One run of the program in a program directory of its own, with the steps
// of an operator that the tests share.
class ConfSession {
 public:
  // A whole configuration set (vigent.ini as given), the language fixture
  // and the installed program.
  void install(const std::string &vigent_ini) {
    d_.write("vigent.ini", vigent_ini);
    d_.write("jobs.ini", "[Job_00]\nLog=1\n");
    d_.write("jobsSTS.ini", "[Job_00]\nLog=1\n");
    d_.write("group_00.ini", "[Common]\nName=\"G\"\n[UPS]\nUPS_00=1\n");
    d_.write("sensor.ini", "[Sensor_00]\nName=\"S\"\n");
    vt::write_lang_fixture(d_);
    prog_ = d_.install(VIGENTCONF_PATH);
  }

  // Starts the program with output as it writes it (no CR added to LF).
  // `env`: extra "NAME=value" entries of the program's environment.
  void start(const std::vector<std::string> &env = {}) {
    vt::ConsoleOptions o;
    o.onlcr = false;
    o.env = env;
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

  // From the main menu's first item: opens the System menu (its first
  // item) and the entry of the system name (the menu's first item).
  void open_system_name_entry() {
    ASSERT_EQ(arrow_row(), 11);
    size_t m = con_.mark();
    con_.send(vt::KEY_ENTER_SEQ);
    ASSERT_TRUE(con_.wait_output("-->", 10, m));
    m = con_.mark();
    con_.send(vt::KEY_ENTER_SEQ);
    ASSERT_TRUE(con_.wait_output("T332\t", 10, m)) << con_.dump();
  }

  // From the main menu's first item: types `value` as the system name in
  // the System menu and comes back to the main menu.
  void edit_system_name(const std::string &value) {
    open_system_name_entry();
    size_t m = con_.mark();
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

class ConfProgram : public ::testing::Test, protected ConfSession {
 protected:
  void SetUp() override {
    d_.write_ini("[UPS_00]\nName=\"Main\"\nType=\"DORIX02-1000\"\n");
    install(d_.read("vigent.ini"));
  }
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
  // The attributes reset, the clear, the cursor home and shown, the final
  // line end; no question.
  EXPECT_EQ(con_.output_since(m), ESC + "[0m" + ESC + "[2J" + ESC + "[H" + ESC + "[?25h" + NL);
  expect_left_screen(con_.screen(), 2);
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
// in line mode, and the screen left as the leave item leaves it: cleared in
// the terminal's own colours, the cursor shown at the top.  From the main
// menu (bright white on black, raw mode) and from a value entry (cyan, line
// mode).
struct WayOut {
  const char *name;
  bool in_entry;    // taken from the system name's entry instead of the main menu
  int signal;       // sent to the program; 0: see keys
  const char *keys; // typed instead (Ctrl-C makes the terminal send SIGINT)
  bool hang_up;
  int status;
};

void PrintTo(const WayOut &w, std::ostream *os) { *os << w.name; }

class ConfWayOut : public ConfProgram, public ::testing::WithParamInterface<WayOut> {};

TEST_P(ConfWayOut, SavesNothingAndLeavesTheScreenAsTheLeaveItem) {
  const WayOut &w = GetParam();
  auto before = snapshot(d_.dir());
  start();
  if (w.in_entry) {
    open_system_name_entry();
    ASSERT_TRUE(con_.wait_for([&] { return con_.screen().pen().fg == 6; })) << "the entry is cyan";
  } else {
    ASSERT_TRUE(key_to(vt::KEY_DOWN_SEQ, 12));
    ASSERT_EQ(con_.screen().pen().bg, 0) << "the menu is on black";
  }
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
    expect_left_screen(con_.screen(), 1);
  }
  EXPECT_TRUE(snapshot(d_.dir()) == before);
}

const WayOut WAYS_OUT[] = {
    {"Sigterm", false, SIGTERM, nullptr, false, 128 + SIGTERM},
    {"Sigint", false, SIGINT, nullptr, false, 128 + SIGINT},
    {"CtrlC", false, 0, "\x03", false, 128 + SIGINT},
    {"Sighup", false, SIGHUP, nullptr, false, 0},
    {"HangUp", false, 0, nullptr, true, 0},
    {"SigtermInEntry", true, SIGTERM, nullptr, false, 128 + SIGTERM},
    {"CtrlCInEntry", true, 0, "\x03", false, 128 + SIGINT},
    {"SighupInEntry", true, SIGHUP, nullptr, false, 0},
};

INSTANTIATE_TEST_SUITE_P(Ways, ConfWayOut, ::testing::ValuesIn(WAYS_OUT), vt::PrintedName());

// Input that is not a terminal and ends at once: the program leaves with
// status 0 instead of polling forever, and leaves the screen as the leave
// item does.
TEST_F(ConfProgram, EndOfInputLeaves) {
  auto before = snapshot(d_.dir());
  d_.start(prog_);
  EXPECT_EQ(d_.wait_exit(10), 0);
  std::string out = d_.output();
  EXPECT_NE(out.find(expected_menu(11)), std::string::npos);
  vt::ScreenModel screen;
  screen.feed(out);
  expect_left_screen(screen, 1);
  std::remove(d_.path("out.txt").c_str());
  EXPECT_TRUE(snapshot(d_.dir()) == before);
}

// ---- The save as a whole ---------------------------------------------------
//
// The set of a save test: vigent.ini without the directory's own port (so
// that every directory saves the same bytes) and group files 00 and 03.  A
// save of the edited system name replaces vigent.ini, jobs.ini, jobsSTS.ini,
// sensor.ini and group_00.ini, creates group_01.ini (group 3, numbered by
// count) and removes group_03.ini.

const char SAVE_SET_INI[] = "[System]\nName=\"Orig\"\n[UPS_00]\nName=\"Main\"\nType=\"DORIX02-1000\"\n";

// The names and bytes of every entry of a directory, hidden ones included.
std::map<std::string, std::string> contents_of(const std::map<std::string, FileState> &snap) {
  std::map<std::string, std::string> m;
  for (const auto &f : snap) m[f.first] = f.second.bytes;
  return m;
}

std::map<std::string, std::string> contents(const std::string &dir) { return contents_of(snapshot(dir)); }

// The differences of two directory contents, for failure messages.
std::string differences(const std::map<std::string, std::string> &a, const std::map<std::string, std::string> &b) {
  std::string out;
  for (const auto &f : a) {
    auto it = b.find(f.first);
    if (it == b.end())
      out += " -" + f.first;
    else if (it->second != f.second)
      out += " ~" + f.first;
  }
  for (const auto &f : b)
    if (a.count(f.first) == 0) out += " +" + f.first;
  return out;
}

// Sets or clears the immutable attribute of a file, as chattr +i and -i do.
bool set_immutable(const std::string &path, bool on) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return ok;
}

// Keeps a file immutable for as long as it lives, so that the directory can
// be removed afterwards whatever the test did.
class Immutable {
 public:
  explicit Immutable(const std::string &path) : path_(path), ok_(set_immutable(path, true)) {}
  ~Immutable() {
    if (ok_) set_immutable(path_, false);
  }
  bool ok() const { return ok_; }

 private:
  std::string path_;
  bool ok_;
};

class ConfSave : public ConfSession {
 public:
  ConfSave() {
    install(SAVE_SET_INI);
    d_.write("group_03.ini", "[Common]\nName=\"H\"\n[UPS]\nUPS_00=1\n");
  }
  // Up to the save question of an edited system name.  A program that is
  // to be followed by a SyscallStepper runs without the leak check of a
  // sanitizer build, which cannot work under ptrace (the other runs keep
  // it).
  void to_the_question(bool stepped = false) {
    std::vector<std::string> env;
    if (stepped) {
      const char *asan = getenv("ASAN_OPTIONS");
      env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") +
                    "detect_leaks=0");
    }
    start(env);
    edit_system_name("Renamed");
    leave_program(true);
  }
};

// What an uninterrupted save leaves, and the number of directory changes it
// makes on the way.
struct SaveOutcome {
  std::map<std::string, std::string> before, after;
  int steps = 0;
};

SaveOutcome reference_save() {
  SaveOutcome o;
  ConfSave s;
  o.before = contents(s.d_.dir());
  s.to_the_question(true);
  vt::SyscallStepper step(s.con_.pid());
  if (!step.attach()) {
    ADD_FAILURE() << step.error();
    return o;
  }
  s.con_.send("Y\r");
  EXPECT_FALSE(step.run_to(1 << 30));
  EXPECT_TRUE(step.ended());
  o.steps = step.seen();
  EXPECT_EQ(s.con_.wait_exit(), 1);
  EXPECT_EQ(s.con_.output().find("Sanitizer"), std::string::npos) << s.con_.output();
  o.after = contents(s.d_.dir());
  EXPECT_NE(o.after["vigent.ini"].find("Name=\"Renamed\""), std::string::npos);
  EXPECT_EQ(o.after.count("group_03.ini"), 0u);
  EXPECT_NE(o.after["group_01.ini"].find("Name=\"H\""), std::string::npos) << "group 3 is saved as group_01.ini";
  return o;
}

// A save that finds a file it cannot replace or remove (immutable, as
// chattr +i leaves it) refuses before anything is replaced: text 12, the
// file and the reason on stderr, status 3, every old file as it was (same
// bytes, same inode, same time) and nothing left beside them.
struct LockedCase {
  const char *name;
  const char *file;
};

void PrintTo(const LockedCase &c, std::ostream *os) { *os << c.name; }

class ConfSaveLocked : public ::testing::TestWithParam<LockedCase> {};

TEST_P(ConfSaveLocked, RefusesBeforeReplacingAnything) {
  ConfSave s;
  Immutable locked(s.d_.path(GetParam().file));
  if (!locked.ok()) GTEST_SKIP() << "the file system does not take the immutable attribute here";
  auto before = snapshot(s.d_.dir());
  s.to_the_question();
  size_t m = s.con_.mark();
  s.con_.send("Y\r");
  EXPECT_EQ(s.con_.wait_exit(), 3);
  std::string after = s.con_.output_since(m);
  EXPECT_NE(after.find("\n\rT012\n\r"), std::string::npos) << after;
  EXPECT_EQ(after.find("T015"), std::string::npos);
  EXPECT_NE(after.find(GetParam().file), std::string::npos) << "the failing file is named: " << after;
  EXPECT_TRUE(snapshot(s.d_.dir()) == before)
      << "an old file was replaced, or a file added:" << differences(contents_of(before), contents(s.d_.dir()));
}

const LockedCase LOCKED_CASES[] = {
    {"FirstReplaced", "vigent.ini"},
    {"SecondReplaced", "jobs.ini"},
    {"LastReplaced", "group_00.ini"},
    {"Removed", "group_03.ini"},
};

INSTANTIATE_TEST_SUITE_P(Files, ConfSaveLocked, ::testing::ValuesIn(LOCKED_CASES), vt::PrintedName());

// kill -9 at each directory change of a save, in turn: the next start puts
// back the set from before the save, or keeps the whole new set, removes
// every file the cut save left beside them, and says so.
TEST(ConfSaveCut, KillAtEachStepLeavesOneWholeSet) {
  SaveOutcome ref = reference_save();
  ASSERT_GT(ref.steps, 6) << "the save renames and removes files";
  for (int k = 1; k <= ref.steps; k++) {
    SCOPED_TRACE("killed at step " + std::to_string(k));
    ConfSave s;
    s.to_the_question(true);
    vt::SyscallStepper step(s.con_.pid());
    ASSERT_TRUE(step.attach()) << step.error();
    s.con_.send("Y\r");
    ASSERT_TRUE(step.run_to(k));
    ASSERT_TRUE(s.con_.send_signal(SIGKILL));
    step.detach();
    ASSERT_EQ(s.con_.wait_exit(), 128 + SIGKILL);
    auto cut = contents(s.d_.dir());
    bool whole = cut == ref.before || cut == ref.after;

    // The mending is done before the message or the menu shows.
    vt::ConsoleDriver next;
    ASSERT_TRUE(next.start(s.prog_));
    ASSERT_TRUE(next.wait_for([&] { return vt::contains(next.output(), "interrupted save") ||
                                           vt::contains(next.output(), "-->"); }))
        << next.dump();
    next.hang_up();
    EXPECT_EQ(next.wait_exit(), 0);
    auto later = contents(s.d_.dir());
    EXPECT_TRUE(later == ref.before || later == ref.after)
        << "against the old set:" << differences(ref.before, later)
        << "\nagainst the new set:" << differences(ref.after, later);
    if (!whole) {
      EXPECT_NE(next.output().find("interrupted save"), std::string::npos)
          << "the cut save was mended without a word:" << differences(ref.before, cut);
    } else {
      EXPECT_EQ(next.output().find("interrupted save"), std::string::npos);
    }
  }
}

// A cut save that cannot be undone (here: its journal is not one a save
// writes) keeps the program from loading a set that may be mixed: status 2,
// the reason on stderr, and nothing touched, so the next start tries again.
TEST(ConfSaveCut, AJournalThatCannotBeUndoneRefusesTheStart) {
  ConfSave s;
  s.d_.write(".vigentconf.save", "R ../elsewhere.ini\n");
  auto before = snapshot(s.d_.dir());
  vt::ConsoleOptions o;
  o.onlcr = false;
  ASSERT_TRUE(s.con_.start(s.prog_, {}, o));
  EXPECT_EQ(s.con_.wait_exit(), 2);
  EXPECT_NE(s.con_.output().find(".vigentconf.save"), std::string::npos) << s.con_.output();
  EXPECT_NE(s.con_.output().find("\n\rCannot load initialization file !"), std::string::npos);
  EXPECT_TRUE(snapshot(s.d_.dir()) == before);
}

// A stop signal that comes while the save runs (at its first directory
// change, halfway, at its last) neither cuts the save short nor hides it:
// the save completes and the status is 1, whatever the signal.
struct SignalInSave {
  const char *name;
  int signal;
};

void PrintTo(const SignalInSave &c, std::ostream *os) { *os << c.name; }

class ConfSaveSignal : public ::testing::TestWithParam<SignalInSave> {};

TEST_P(ConfSaveSignal, SaveCompletesWithStatusOne) {
  SaveOutcome ref = reference_save();
  ASSERT_GT(ref.steps, 2);
  for (int k : {1, ref.steps / 2, ref.steps}) {
    SCOPED_TRACE("signal at step " + std::to_string(k));
    ConfSave s;
    s.to_the_question(true);
    vt::SyscallStepper step(s.con_.pid());
    ASSERT_TRUE(step.attach()) << step.error();
    size_t m = s.con_.mark();
    s.con_.send("Y\r");
    ASSERT_TRUE(step.run_to(k));
    ASSERT_TRUE(s.con_.send_signal(GetParam().signal));
    step.detach();
    EXPECT_EQ(s.con_.wait_exit(), 1);
    EXPECT_NE(s.con_.output_since(m).find("\n\rT015\n\r"), std::string::npos) << s.con_.output_since(m);
    auto after = contents(s.d_.dir());
    EXPECT_TRUE(after == ref.after) << differences(ref.after, after);
  }
}

const SignalInSave SIGNALS_IN_SAVE[] = {
    {"Sighup", SIGHUP},
    {"Sigterm", SIGTERM},
    {"Sigint", SIGINT},
};

INSTANTIATE_TEST_SUITE_P(Signals, ConfSaveSignal, ::testing::ValuesIn(SIGNALS_IN_SAVE), vt::PrintedName());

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
