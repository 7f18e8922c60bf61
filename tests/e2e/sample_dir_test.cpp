// The shipped sample program directory (dist/) reacts as an operator expects:
// the real daemon runs on copies of its vigent.ini, jobs.ini and lang_00.ini
// (only the UDP port and the serial line are the test's own) against a DORIX
// unit of the UPS simulator, and what happens to the unit shows in event.log
// and on the status console's event-log page.  Written from the documented
// event-log line layout, the event numbering and the simulator's commands.
#include <signal.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/console_driver.h"
#include "support/progdir.h"
#include "support/tempdir.h"
#include "support/test_names.h"
#include "support/upssim_client.h"

using vt::ConsoleDriver;
using vt::ProgramDir;
using vt::UpsSim;

namespace {

const std::string kDist = VIGENT_DIST_DIR;

// The event-log lines of a device event: code NN in columns 37..38 and the
// text from column 40, with the unit's name in the name column.
int count_line(const std::string &log, const std::string &name, int code, const std::string &text) {
  char head[64];
  snprintf(head, sizeof head, "%-16.16s %02d ", name.c_str(), code);
  int n = 0;
  size_t from = 0;
  while (from < log.size()) {
    size_t end = log.find('\n', from);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(from, end - from);
    if (line.size() >= 40 && line.compare(20, 20, head) == 0 && line.substr(40) == text) n++;
    from = end + 1;
  }
  return n;
}

class SampleDirectory : public ::testing::Test {
 protected:
  ProgramDir pd;
  UpsSim sim;
  std::string unit;  // [UPS_00] Name of the sample

  void SetUp() override {
    for (const char *f : {"vigent.ini", "jobs.ini", "lang_00.ini"}) {
      std::string text = vt::read_file(kDist + "/" + f);
      ASSERT_FALSE(text.empty()) << "dist/" << f << " missing";
      pd.write(f, text);
    }
    std::string ini = pd.read("vigent.ini");
    size_t at = ini.find("[UPS_00]");
    ASSERT_NE(at, std::string::npos);
    at = ini.find("\nName=\"", at);
    ASSERT_NE(at, std::string::npos);
    at += 7;
    unit = ini.substr(at, ini.find('"', at) - at);
    ASSERT_TRUE(sim.start({"--unit", "1:dorix"}));
    // The sample as shipped, then the test's own port and line (later lines win).
    pd.write("vigent.ini", ini + "\n[Network]\nPort=" + std::to_string(pd.port()) + "\n[Serial_00]\nDevice=" +
                               sim.pty() + "\n[UPS_00]\nPort=" + sim.pty() + "\n");
    // As tools/run-demo.sh starts it.
    pd.start(pd.install(VIGENTD_PATH), {"-debug"});
    ASSERT_TRUE(vt::wait_until([&] { return sim.frames_of("tx", "RS", "1").size() >= 2; }, 30))
        << pd.output().substr(0, 3000) << sim.log_text();
  }
  void TearDown() override {
    if (HasFailure()) fprintf(stderr, "event.log:\n%s\n", pd.event_log().c_str());
    if (pd.pid() > 0 && pd.send_signal(SIGTERM)) pd.wait_exit(20);
  }

  bool logged(int code, int text, int times = 1) {
    std::string want = vt::lang_text(text);
    return vt::wait_until([&] { return count_line(pd.event_log(), unit, code, want) >= times; }, 30);
  }
};

// One condition of the unit, switched on and off by simulator commands, with
// the event the sample logs for it and for its end (event numbers and the
// daemon's language texts of their default names).
struct Condition {
  const char *name;
  std::vector<std::string> on, off;
  int event, text, end_text;
};
void PrintTo(const Condition &c, std::ostream *os) { *os << c.name; }

class SampleConditions : public SampleDirectory, public ::testing::WithParamInterface<Condition> {};

TEST_P(SampleConditions, StartAndEndAreInTheEventLog) {
  const Condition &c = GetParam();
  for (const auto &cmd : c.on) ASSERT_TRUE(sim.ok(cmd)) << cmd;
  ASSERT_TRUE(logged(c.event, c.text)) << pd.output().substr(0, 4000);
  EXPECT_EQ(count_line(pd.event_log(), unit, c.event + 1, vt::lang_text(c.end_text)), 0);
  for (const auto &cmd : c.off) ASSERT_TRUE(sim.ok(cmd)) << cmd;
  ASSERT_TRUE(logged(c.event + 1, c.end_text));
  // Each once: the sample's log actions have no interval.
  EXPECT_EQ(count_line(pd.event_log(), unit, c.event, vt::lang_text(c.text)), 1);
}

const Condition kConditions[] = {
    {"MainsFailure", {"status 1 on-battery on"}, {"status 1 on-battery off"}, 2, 17, 18},
    {"BatteryLow", {"status 1 on-battery on", "status 1 low-battery on"}, {"status 1 low-battery off"}, 4, 19, 20},
    {"Overload", {"status 1 overload on"}, {"status 1 overload off"}, 6, 21, 22},
};
INSTANTIATE_TEST_SUITE_P(Dist, SampleConditions, ::testing::ValuesIn(kConditions), vt::PrintedName());

// The operator's view of the demo: the mains failure is on the last page of
// the status console's event log, opened from the main menu with the first
// unit preselected (-v0), as the demo tells.
TEST_F(SampleDirectory, MainsFailureOnTheConsolesEventLogPage) {
  ASSERT_TRUE(sim.ok("status 1 on-battery on"));
  ASSERT_TRUE(logged(2, 17));
  ConsoleDriver con;
  ASSERT_TRUE(con.start(pd.install(VIGENTPANEL_PATH), {"-v0"}));
  ASSERT_TRUE(con.wait_for([&] { return con.screen().row(11).rfind("  --> 1 - ", 0) == 0; })) << con.dump();
  // A local unit is selected: items 1, 2, 3 are the first three stops.
  con.send(vt::KEY_DOWN_SEQ);
  con.send(vt::KEY_DOWN_SEQ);
  con.send(vt::KEY_ENTER_SEQ);
  ASSERT_TRUE(con.wait_screen(vt::lang_text(17))) << con.dump();
  bool named = false;
  for (int r = 3; r <= 8; r++) {
    std::string row = con.screen().row(r);
    if (row.find(vt::lang_text(17)) != std::string::npos) named = row.compare(20, unit.size(), unit) == 0;
  }
  EXPECT_TRUE(named) << con.dump();
  con.hang_up();
  EXPECT_EQ(con.wait_exit(), 0);
}

// Communication lost and back: the line of the lost link carries the serial
// marker.
// slow: the daemon declares the link lost only after several unanswered polls.
TEST_F(SampleDirectory, CommunicationLostAndBack) {
  ASSERT_TRUE(sim.ok("fault 1 silence"));
  std::string lost = vt::lang_text(15) + " [S]";
  ASSERT_TRUE(vt::wait_until([&] { return count_line(pd.event_log(), unit, 0, lost) == 1; }, 60))
      << pd.output().substr(0, 4000);
  ASSERT_TRUE(sim.ok("fault 1 clear"));
  ASSERT_TRUE(logged(1, 16));
}

}  // namespace
