// Events and actions end to end: the real daemon polls a DORIX unit played by
// the UPS simulator; the unit goes on battery and back to mains, and the
// event log, a test script's notes and the debug trace show which actions
// ran and when.  Written from the documented configuration keys, event-log
// line layout and store offsets only.
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/progdir.h"
#include "support/tempdir.h"
#include "support/upssim_client.h"

using vt::ProgramDir;
using vt::ShmView;
using vt::UpsSim;
namespace shm = vt::shm;

namespace {

using namespace vt::rec;  // offsets in a device record (support/store_offsets.h)

using vt::contains;

double now_s() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// One line of the test script's notes: its two arguments, the wall-clock
// time of the run (seconds with a fraction) and how many "On battery UPS1"
// lines the event log held when it ran.
struct Note {
  std::string args;
  double time = 0;
  int log_lines = -1;
};

std::vector<Note> notes_of(const std::string &text) {
  std::vector<Note> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string a, b;
    Note n;
    if (in >> a >> b >> n.time >> n.log_lines) {
      n.args = a + " " + b;
      out.push_back(n);
    }
  }
  return out;
}

class Events : public ::testing::Test {
 protected:
  ProgramDir pd;
  UpsSim sim;

  void SetUp() override {
    pd.copy_language();
    ASSERT_TRUE(sim.start({"--unit", "1:dorix"}));
  }
  void TearDown() override {
    if (pd.pid() > 0) {
      pd.send_signal(SIGTERM);
      pd.wait_exit(15);
    }
  }

  // vigent.ini with one DORIX unit UPS1 at address 1 on the simulator's line.
  void start(const std::string &jobs) {
    pd.write_ini(
        "[System]\nName=Vault\nDelayOfAlarm=2\n"
        "[Serial_00]\nCheckRate=1\n"
        "[UPS_00]\nName=UPS1\nType=DORIX02-3000VA\nConnection=0\nPort=" +
        sim.pty() + "\nAddress=1\n");
    pd.write("jobs.ini", jobs);
    pd.start(pd.install(VIGENTD_PATH), {"-debug"});
  }

  uint16_t status_word() {
    ShmView v(pd.port());
    return v.attach() ? v.u16(shm::kDevice0 + kUpsStatus) : 0;
  }
  // The daemon polls the unit: two status requests were answered.
  bool linked() {
    return vt::wait_until([&] { return sim.frames_of("tx", "RS", "1").size() >= 2; }, 20);
  }
  // An executable script of the program directory.
  void script(const std::string &name, const std::string &text) {
    pd.write(name, text);
    chmod(pd.path(name).c_str(), 0755);
  }
  int events(const std::string &text) { return vt::count_event(pd.event_log(), text); }
};

// On battery: the Log action of OnBattery waits DelayOfAlarm plus its own
// delay; the Command action runs at once and then by its interval with the
// expanded variables; mains back ends it and the return event logs once.
// The return event never ran at start, when it was still blocked.
// The engine counts whole seconds of its clock and runs at most one pass a
// second, so a delay or interval of n seconds lasts more than n - 1 s of real
// time; a busy machine only makes it longer.  The bounds below follow from
// that, and the order of the actions is checked from the script's own notes.
// slow: the actions' delays and intervals on battery (about 30 s).
TEST_F(Events, OnBatteryActionsByDelayAndIntervalThenReturn) {
  const double kInterval = 4;  // ExecuteInterval
  const double kPass = 1;      // one engine pass
  const double kBusy = 3;      // allowance for a loaded machine, upper bounds only
  std::string notes = pd.path("notes.txt");
  script("note.sh", "#!/bin/sh\nn=$(cat '" + pd.path("event.log") + "' 2>/dev/null | grep -c 'On battery UPS1')\n"
                    "echo \"$1 $2 $(date +%s.%N) $n\" >> '" + notes + "'\n");
  start("[Job_02]\nLog=1\nLogDelay=3\nMessage=On battery $NAME\n"
        "Execute=1\nExecuteDelay=0\nExecuteInterval=4\nFile=" +
        pd.path("note.sh") + " $NAME $SYSNAME\n"
        "[Job_03]\nLog=1\nMessage=Mains back $NAME\n");
  ASSERT_TRUE(linked()) << sim.log_text();
  EXPECT_EQ(status_word() & 0x0004, 0);

  // Taken before the unit changes: every time below is an upper bound of
  // the moment it measures, so the lower bounds hold however late we look.
  double t0 = now_s();
  ASSERT_TRUE(sim.ok("status 1 on-battery on"));
  ASSERT_TRUE(vt::wait_until([&] { return !vt::read_file(notes).empty(); }, 30)) << pd.output().substr(0, 3000);
  double t_cmd = now_s() - t0;
  ASSERT_TRUE(vt::wait_until([&] { return events("On battery UPS1") == 1; }, 30)) << pd.event_log();
  double t_log = now_s() - t0;
  EXPECT_GT(t_cmd, 2.0);  // DelayOfAlarm: the change counts after more than 2 s
  EXPECT_GT(t_log, 2.0 + 3.0 - kPass);  // then LogDelay 3 from the start of the event
  EXPECT_NE(status_word() & 0x0004, 0);

  // Two more runs by the interval of 4 s.
  ASSERT_TRUE(vt::wait_until([&] { return notes_of(vt::read_file(notes)).size() >= 3; }, 30)) << vt::read_file(notes);
  std::vector<Note> runs = notes_of(vt::read_file(notes));
  for (size_t i = 1; i < 3; i++) {
    double gap = runs[i].time - runs[i - 1].time;
    EXPECT_GT(gap, kInterval - kPass) << "run " << i << "\n" << vt::read_file(notes);
    EXPECT_LT(gap, kInterval + kPass + kBusy) << "run " << i << "\n" << vt::read_file(notes);
  }
  // The Log action (delay 3) comes after the first run (delay 0) and before
  // the second (interval 4), and only once.
  EXPECT_EQ(runs[0].log_lines, 0) << vt::read_file(notes);
  EXPECT_EQ(runs[1].log_lines, 1) << vt::read_file(notes);
  EXPECT_EQ(runs[2].log_lines, 1) << vt::read_file(notes);
  EXPECT_EQ(runs[0].args, "UPS1 Vault");
  EXPECT_EQ(events("Mains back UPS1"), 0);  // blocked until the unit was on battery

  ASSERT_TRUE(sim.ok("status 1 on-battery off"));
  ASSERT_TRUE(vt::wait_until([&] { return events("Mains back UPS1") == 1; }, 30)) << pd.event_log();
  size_t count = notes_of(vt::read_file(notes)).size();
  // No more commands once the event has ended, and one return line only.
  ASSERT_FALSE(vt::wait_until([&] { return notes_of(vt::read_file(notes)).size() > count; }, 6));
  EXPECT_EQ(events("Mains back UPS1"), 1);
  EXPECT_EQ(events("On battery UPS1"), 1);
  EXPECT_TRUE(contains(pd.output(), "Command line: " + pd.path("note.sh") + " UPS1 Vault  Result: 0\n"));
}

// A Command action whose program is missing or empty runs nothing; the
// debug trace reports result 99.
// slow: two actions, each after the events' delay.
TEST_F(Events, CommandNeedsAnExistingNonEmptyProgram) {
  pd.write("empty.sh", "");
  std::string marker = pd.path("ran.txt");
  start("[Job_02]\nExecute=1\nFile=" + pd.path("missing.sh") + " $NAME\n"
        "[Job_03]\nExecute=1\nFile=" + pd.path("empty.sh") + " $NAME\n"
        "[Job_04]\nLog=1\nMessage=low $NAME\n");
  ASSERT_TRUE(linked()) << sim.log_text();
  ASSERT_TRUE(sim.ok("status 1 on-battery on"));
  ASSERT_TRUE(vt::wait_until(
      [&] { return contains(pd.output(), "Command line: " + pd.path("missing.sh") + " UPS1  Result: 99\n"); }, 20))
      << pd.output().substr(0, 4000);
  ASSERT_TRUE(sim.ok("status 1 on-battery off"));
  ASSERT_TRUE(vt::wait_until(
      [&] { return contains(pd.output(), "Command line: " + pd.path("empty.sh") + " UPS1  Result: 99\n"); }, 20));
  EXPECT_EQ(events("low UPS1"), 0);
}

}  // namespace
