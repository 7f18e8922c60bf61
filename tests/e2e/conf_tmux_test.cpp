// vigentconf in a real terminal multiplexer, as an operator uses it over
// ssh: tmux runs it in an 80x24 pane, keys go in through send-keys and the
// screen comes back through capture-pane.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/console_driver.h"
#include "support/progdir.h"

namespace {

// Runs a shell command; its standard output, and its status in *status.
std::string run(const std::string &cmd, int *status = nullptr) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  if (status != nullptr) *status = st;
  return out;
}

// One tmux server of the test's own (its socket in the program directory).
class Tmux {
 public:
  explicit Tmux(const std::string &socket) : base_("tmux -S '" + socket + "' ") {}
  ~Tmux() { run(base_ + "kill-server 2>/dev/null"); }
  std::string cmd(const std::string &args, int *status = nullptr) const {
    return run(base_ + args + " 2>&1", status);
  }
  std::string pane() const { return cmd("capture-pane -p -t conf"); }
  bool wait_pane(const std::string &text, double seconds = 10) const {
    return vt::wait_until([&] { return pane().find(text) != std::string::npos; }, seconds);
  }

 private:
  std::string base_;
};

TEST(ConfTmux, OperatorWalksTheMenuAndLeaves) {
  int st = 0;
  run("command -v tmux >/dev/null", &st);
  ASSERT_EQ(st, 0) << "tmux is missing: apt-get install tmux";

  vt::ProgramDir d;
  d.write_ini();
  vt::write_lang_fixture(d);
  std::string prog = d.install(VIGENTCONF_PATH);
  std::string before = d.read("vigent.ini");
  Tmux tmux(d.path("tmux.sock"));
  // The pane's shell notes the program's exit status in a file: tmux itself
  // does not always reap a pane's program (it can stay a zombie), and then
  // never knows its status.  The pane stays after the end, for the messages.
  const std::string status_file = d.path("exit-status");
  tmux.cmd("-f /dev/null new-session -d -s conf -x 80 -y 24 -c / \"TZ=UTC '" + prog + "'; echo \\$? > '" +
               status_file + "'\"",
           &st);
  ASSERT_EQ(st, 0);
  tmux.cmd("set-option -t conf remain-on-exit on");

  ASSERT_TRUE(tmux.wait_pane("  --> 1 - T017")) << tmux.pane();
  EXPECT_NE(tmux.pane().find("VigentConf"), std::string::npos);
  tmux.cmd("send-keys -t conf Down");
  ASSERT_TRUE(tmux.wait_pane("  --> 2 - T127")) << tmux.pane();
  tmux.cmd("send-keys -t conf 7 x");
  tmux.cmd("send-keys -t conf Up");
  ASSERT_TRUE(tmux.wait_pane("  --> 1 - T017")) << tmux.pane();
  // Into the system menu and back by its last item.
  tmux.cmd("send-keys -t conf Enter");
  ASSERT_TRUE(vt::wait_until([&] { return tmux.pane().find("VigentConf") == std::string::npos; }, 10))
      << tmux.pane();
  tmux.cmd("send-keys -t conf -N 30 Down");
  ASSERT_TRUE(tmux.wait_pane("--> 0 - T318")) << tmux.pane();
  tmux.cmd("send-keys -t conf Enter");
  ASSERT_TRUE(tmux.wait_pane("VigentConf")) << tmux.pane();
  ASSERT_TRUE(tmux.wait_pane("  --> 1 - T017")) << tmux.pane();
  for (int i = 0; i < 5; i++) tmux.cmd("send-keys -t conf Down");
  ASSERT_TRUE(tmux.wait_pane("  --> 0 - T318")) << tmux.pane();
  tmux.cmd("send-keys -t conf Enter");
  std::string status;
  ASSERT_TRUE(vt::wait_until(
      [&] {
        status = d.read("exit-status");
        return !status.empty() && status.back() == '\n';
      },
      10))
      << tmux.pane();
  EXPECT_EQ(status, "0\n");
  EXPECT_EQ(d.read("vigent.ini"), before);
}


// Ctrl-C in the menu, as an operator in a terminal presses it: the shell
// that started the program writes its next line at the top of a clean
// screen, in the terminal's own colours (capture-pane -e shows no
// attribute anywhere).
TEST(ConfTmux, CtrlCLeavesACleanScreenForTheShell) {
  int st = 0;
  run("command -v tmux >/dev/null", &st);
  ASSERT_EQ(st, 0) << "tmux is missing: apt-get install tmux";

  vt::ProgramDir d;
  d.write_ini();
  vt::write_lang_fixture(d);
  std::string prog = d.install(VIGENTCONF_PATH);
  Tmux tmux(d.path("tmux.sock"));
  // The shell keeps running after the program's SIGINT (its trap is a
  // handler, which the program does not inherit) and writes what follows.
  tmux.cmd("-f /dev/null new-session -d -s conf -x 80 -y 24 -c / \"trap : INT; TZ=UTC '" + prog +
               "'; echo after \\$?; exec sleep 60\"",
           &st);
  ASSERT_EQ(st, 0);
  ASSERT_TRUE(tmux.wait_pane("  --> 1 - T017")) << tmux.pane();
  tmux.cmd("send-keys -t conf Down");
  ASSERT_TRUE(tmux.wait_pane("  --> 2 - T127")) << tmux.pane();
  tmux.cmd("send-keys -t conf C-c");
  ASSERT_TRUE(tmux.wait_pane("after 130")) << tmux.pane();
  std::string pane = tmux.pane();
  EXPECT_EQ(pane.substr(0, pane.find_last_not_of('\n') + 1), "after 130") << pane;
  std::string styled = tmux.cmd("capture-pane -p -e -t conf");
  EXPECT_EQ(styled.find('\x1b'), std::string::npos) << styled;
}

}  // namespace
