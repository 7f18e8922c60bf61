// Test support: runs a console program on a pseudo-terminal and drives it
// as an operator would.  The child gets an 80x24 terminal as its controlling
// terminal (descriptors 0, 1 and 2), a working directory other than its
// program directory ("/" unless the test names one) and the time zone the
// test gives.  The driver sends whole key sequences, keeps every output byte
// (output(), for byte-exact checks), feeds them to a VT100 screen model
// (screen(), for whole rows and colours) and waits on conditions with a
// deadline, reading the output meanwhile; it never sleeps a fixed time.
//
//   vt::ProgramDir d;              // temporary program directory
//   d.write_ini();
//   vt::write_lang_fixture(d);     // text N reads "T%03d"
//   vt::ConsoleDriver con;
//   con.start(d.install(VIGENTCONF_PATH));
//   ASSERT_TRUE(con.wait_row(11, "   -->1 - T017"));
//   con.send(vt::KEY_DOWN_SEQ);
//   ...
//   EXPECT_EQ(con.wait_exit(), 0);
//
// Terminal modes: the pty starts with the system's defaults (echo, line
// editing, CR turned into LF on input, LF turned into CR LF on output).
// With ConsoleOptions::onlcr false the output is passed as the program wrote
// it, so output() can be compared byte for byte with what it printed.
// terminal_modes() reads the modes the program has set (or left behind).
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/progdir.h"
#include "support/screen_model.h"

namespace vt {

// Whole key sequences as a VT100 terminal sends them.
constexpr const char *KEY_DOWN_SEQ = "\x1b[B";
constexpr const char *KEY_UP_SEQ = "\x1b[A";
constexpr const char *KEY_ENTER_SEQ = "\r";

struct ConsoleOptions {
  std::string tz = "UTC";  // TZ of the child
  std::string cwd = "/";   // working directory of the child
  int rows = 24;
  int cols = 80;
  bool onlcr = true;                 // output LF becomes CR LF (the default of a terminal)
  std::vector<std::string> env;      // extra "NAME=value" entries
};

class ConsoleDriver {
 public:
  ConsoleDriver() = default;
  ~ConsoleDriver();  // kills a child that still runs
  ConsoleDriver(const ConsoleDriver &) = delete;
  ConsoleDriver &operator=(const ConsoleDriver &) = delete;

  // Starts the program (argv[0] is its path as given) on a new pty.
  bool start(const std::string &program, const std::vector<std::string> &args = {},
             const ConsoleOptions &opt = ConsoleOptions());
  // Runs body in a forked child on a new pty; the child flushes its output
  // and ends with body's result.  For tests of the primitives on a real
  // terminal.
  bool start_function(const std::function<int()> &body, const ConsoleOptions &opt = ConsoleOptions());

  // Writes bytes to the terminal as typed keys.
  void send(const std::string &bytes);
  // Reads output until pred holds or `seconds` have passed; true when it held.
  bool wait_for(const std::function<bool()> &pred, double seconds = 10);
  // Waits until `needle` appears in the output at or after byte `from`.
  bool wait_output(const std::string &needle, double seconds = 10, size_t from = 0);
  // Waits until screen row r reads exactly `text` (trailing blanks ignored).
  bool wait_row(int r, const std::string &text, double seconds = 10);
  // Waits until some screen row contains `text`.
  bool wait_screen(const std::string &text, double seconds = 10);
  // Reads the rest of the output and waits for the child to end: its exit
  // status, 128 + signal when a signal ended it, -1 when it did not end in
  // time (it is then left running).
  int wait_exit(double seconds = 10);

  const std::string &output() const { return out_; }
  size_t mark() const { return out_.size(); }
  std::string output_since(size_t from) const { return from < out_.size() ? out_.substr(from) : ""; }
  const ScreenModel &screen() const { return screen_; }
  // The screen's text, for failure messages.
  std::string dump() const;

  // The terminal's current modes; false when they cannot be read.
  bool terminal_modes(struct termios *t) const;
  // Closes the terminal's master side: the program sees a hang-up.
  void hang_up();
  bool send_signal(int sig) const;
  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }

 private:
  bool spawn(const std::function<void()> &child, const ConsoleOptions &opt);
  // Reads what is there within `ms` milliseconds; false at the end of the
  // output (all slave descriptors closed).
  bool pump(int ms);
  bool reap(int *status);

  int master_ = -1;
  pid_t pid_ = -1;
  int status_ = -1;
  bool eof_ = false;
  std::string out_;
  ScreenModel screen_;
};

// Writes ProgramDir + "lang_NN.ini" with the sections [VigentPanel] and
// [VigentConf], each holding String000 .. String1099 in order; text n reads
// fixture_text(n): "T%03d" with its number, except 316 "Yes" and 317 "No".
// `overrides` replace single texts in both sections.
void write_lang_fixture(const ProgramDir &dir, int language = 0,
                        const std::map<int, std::string> &overrides = {});
std::string fixture_text(int n);

// The bytes and modes as a test states them.
std::string repeat(char c, int n);
// Whether the modes are line mode (echo and line editing on).
bool is_line_mode(const struct termios &t);
// Whether the modes are the raw keyboard mode (echo and line editing off,
// VMIN 0, VTIME 0).
bool is_raw_mode(const struct termios &t);

}  // namespace vt
