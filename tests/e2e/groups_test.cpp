// Groups, STS devices, schedules and data logs end to end: the real daemon
// polls several DORIX units and an STS device played by the UPS simulator.
// Group events follow their members' on-battery events, the group rules
// feed the published time to shutdown and finally shut the system down,
// a schedule due in the current minute runs its UPS requests, and a data
// log gets its samples.  Written from the documented configuration keys,
// event-log and data-log line layouts and store offsets only.
#include <signal.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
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

// The port polls one request a second, in turn over the units: a change of
// one unit's status can take several seconds to be seen.
constexpr double kSeen = 40;

using vt::contains;

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

class Groups : public ::testing::Test {
 protected:
  ProgramDir pd;
  UpsSim sim;

  void TearDown() override {
    if (pd.pid() > 0) {
      pd.send_signal(SIGTERM);
      pd.wait_exit(15);
    }
  }

  // [UPS_NN] of a unit on the simulator's line.
  std::string unit(int slot, const std::string &name, int address, const std::string &type = "DORIX02-3000VA") {
    char section[16];
    snprintf(section, sizeof section, "[UPS_%02d]\n", slot);
    return std::string(section) + "Name=" + name + "\nType=" + type + "\nConnection=0\nPort=" + sim.pty() +
           "\nAddress=" + std::to_string(address) + "\n";
  }
  void start(const std::string &ini) {
    pd.copy_language();
    pd.write_ini("[System]\nName=Vault\nDelayOfAlarm=1\n[Serial_00]\nCheckRate=1\n" + ini);
    pd.start(pd.install(VIGENTD_PATH), {"-debug"});
  }
  // Every listed address answered two status requests.
  bool linked(const std::vector<std::string> &addresses) {
    return vt::wait_until(
        [&] {
          for (const std::string &a : addresses)
            if (sim.frames_of("tx", "RS", a).size() < 2) return false;
          return true;
        },
        kSeen);
  }
  uint16_t header_u16(size_t off) {
    ShmView v(pd.port());
    return v.attach() ? v.u16(off) : 0;
  }
  uint16_t time_to_shutdown() { return header_u16(shm::kTimeToShutdown); }
  uint16_t status_word(int slot) { return header_u16(shm::kDevice0 + slot * shm::kDeviceSize + kUpsStatus); }
  int events(const std::string &text) { return vt::count_event(pd.event_log(), text); }
  bool wait_event(const std::string &text, int n = 1, double seconds = kSeen) {
    return vt::wait_until([&] { return events(text) >= n; }, seconds);
  }
};

// Two members and an STS device: the group events by priority, the
// all-on-battery rule's time to shutdown while both are on battery, its
// abort when one returns, and the STS device's own job file.
// slow: the group's delays on battery and the abort (about 60 s).
TEST_F(Groups, GroupEventsFromTwoMembersOnBattery) {
  ASSERT_TRUE(sim.start({"--unit", "1:dorix", "--unit", "2:dorix", "--unit", "3:sts"}));
  pd.write("group_00.ini",
           "[Common]\nName=Pair\nAllowedSystemShutdown=1\nSystemShutdownDelay=5\n"
           "[UPS]\nUPS_00=1\nUPS_01=2\n"
           "[Event_00]\nType1=3\nPriority1=255\nLog=1\nMessage=Both on battery $NAME\n"
           "[Event_01]\nType1=3\nPriority1=101\nLog=1\nMessage=Some on battery $NAME\n"
           "[Event_02]\nType1=3\nPriority1=0\nType2=4\nPriority2=101\nLog=1\nMessage=All back $NAME\n");
  pd.write("jobsSTS.ini", "[Job_02]\nLog=1\nMessage=STS alarm $NAME\n");
  start("[System]\nEnabledGroups=1\n" + unit(0, "UPS1", 1) + unit(1, "UPS2", 2) + unit(2, "STS1", 3, "DORIX32-0100A"));
  ASSERT_TRUE(linked({"1", "2", "3"})) << sim.log_text();
  EXPECT_EQ(time_to_shutdown(), 0xFFFF);

  ASSERT_TRUE(sim.ok("status 1 on-battery on"));
  ASSERT_TRUE(wait_event("Some on battery Pair")) << pd.event_log();
  EXPECT_EQ(events("Both on battery Pair"), 0);
  EXPECT_EQ(time_to_shutdown(), 0xFFFF);

  ASSERT_TRUE(sim.ok("status 2 on-battery on"));
  ASSERT_TRUE(wait_event("Both on battery Pair")) << pd.event_log();
  ASSERT_TRUE(vt::wait_until([&] { return time_to_shutdown() <= 300; }, 5));
  EXPECT_GT(time_to_shutdown(), 240);
  // The group's lines carry the group's name column.
  for (const std::string &l : lines_of(pd.event_log()))
    if (contains(l, "Both on battery")) {
      EXPECT_EQ(l.substr(20, 16), "Pair            ");
    }

  ASSERT_TRUE(sim.ok("status 1 on-battery off"));
  ASSERT_TRUE(vt::wait_until([&] { return time_to_shutdown() == 0xFFFF; }, kSeen)) << time_to_shutdown();
  ASSERT_TRUE(sim.ok("status 2 on-battery off"));
  ASSERT_TRUE(wait_event("All back Pair")) << pd.event_log();
  EXPECT_EQ(events("Both on battery Pair"), 1);
  EXPECT_EQ(events("Some on battery Pair"), 1);
  EXPECT_EQ(status_word(0) & 0x0004, 0);

  // STS status byte 1 bit 2: event 2 of jobsSTS.ini.
  EXPECT_EQ(events("STS alarm STS1"), 0);
  ASSERT_TRUE(sim.ok("set 3 status1 4"));
  ASSERT_TRUE(wait_event("STS alarm STS1")) << pd.event_log();
}

// The battery-runtime rule: the runtime of the second unit to run out, less
// the lead time, is published; at 0 the group shuts the system down (reason
// 201) and switches its members off.
// slow: counts the runtime rule down to the shutdown (about 60 s).
TEST_F(Groups, RedundantRuntimeRuleShutsTheSystemDown) {
  ASSERT_TRUE(sim.start({"--unit", "1:dorix", "--unit", "2:dorix", "--unit", "3:dorix"}));
  pd.write("group_03.ini",
           "[Common]\nName=Trio\nAllowedBatteryShutdown=1\nBatteryRuntimeShutdown=5\nRedundancyLevel=1\n"
           "AllowedUPSShutdown=1\nUPSShutdownDelay=60\n"
           "[UPS]\nUPS_00=1\nUPS_01=2\nUPS_02=3\n");
  ASSERT_TRUE(sim.ok("set 1 battery_runtime 25"));
  ASSERT_TRUE(sim.ok("set 2 battery_runtime 10"));
  ASSERT_TRUE(sim.ok("set 3 battery_runtime 40"));
  start("[System]\nEnabledGroups=1\n" + unit(0, "UPS1", 1) + unit(1, "UPS2", 2) + unit(2, "UPS3", 3));
  ASSERT_TRUE(linked({"1", "2", "3"})) << sim.log_text();

  ASSERT_TRUE(sim.ok("status 1 on-battery on"));
  ASSERT_TRUE(vt::wait_until([&] { return (status_word(0) & 0x0004) != 0; }, kSeen));
  EXPECT_EQ(time_to_shutdown(), 0xFFFF);  // one unit on battery: no time
  ASSERT_TRUE(sim.ok("status 2 on-battery on"));
  ASSERT_TRUE(vt::wait_until([&] { return time_to_shutdown() == 1200; }, kSeen)) << time_to_shutdown();

  ASSERT_TRUE(sim.ok("set 1 battery_runtime 8"));  // runtimes 8 and 10: the second is 10
  ASSERT_TRUE(vt::wait_until([&] { return time_to_shutdown() == 300; }, kSeen)) << time_to_shutdown();
  ASSERT_TRUE(sim.ok("set 2 battery_runtime 3"));
  ASSERT_TRUE(sim.ok("set 1 battery_runtime 5"));  // 3 and 5: nothing left over the lead time
  ASSERT_TRUE(vt::wait_until([&] { return contains(pd.event_log(), "[201]"); }, kSeen)) << pd.event_log();
  EXPECT_EQ(time_to_shutdown(), 0);
  // All three members are switched off after 60 s.
  ASSERT_TRUE(vt::wait_until(
      [&] { return sim.frames_of("rx", "CS").size() + sim.frames_of("rx", "CR").size() >= 3; }, 30))
      << sim.log_text();
  for (const char *a : {"1", "2", "3"}) {
    std::vector<vt::SimFrame> off = sim.frames_of("rx", "CS", a);
    ASSERT_EQ(off.size(), 1u) << a << "\n" << sim.log_text();
    EXPECT_TRUE(contains(off[0].notes, "delay=60")) << off[0].notes;
  }
}

// A schedule due in the current minute: a UPS test, and a switch-off whose
// restart time is the unit's next reboot schedule 90 minutes on.
// slow: waits for the schedule's actions in its minute.
TEST_F(Groups, ScheduleRunsInItsMinute) {
  ASSERT_TRUE(sim.start({"--unit", "1:dorix", "--unit", "2:dorix"}));
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  // Leave the daemon time to start within the minute of the schedule.
  time_t due = local.tm_sec < 30 ? now : now + 60;
  auto data = [](uint32_t start, int unit, int action, int period) {
    char text[24];
    snprintf(text, sizeof text, "%08X%04X%02X%02X%02X", start, unit, action, period, 0);
    return std::string(text);
  };
  std::string ini = "[Schedule_00]\nData=" + data(static_cast<uint32_t>(due), 1, 4, 2) + "\n" +
                    "[Schedule_01]\nData=" + data(static_cast<uint32_t>(due), 0, 2, 1) + "\n" +
                    "[Schedule_02]\nData=" + data(static_cast<uint32_t>(due + 90 * 60), 0, 3, 1) + "\n" +
                    "[Schedule_03]\nData=" + data(static_cast<uint32_t>(due), 5, 4, 2) + "\n";
  start(unit(0, "UPS1", 1) + unit(1, "UPS2", 2) + ini);
  ASSERT_TRUE(linked({"1", "2"})) << sim.log_text();

  std::string test_line = vt::lang_text(101) + vt::lang_text(105);
  std::string off_line = vt::lang_text(101) + vt::lang_text(103) + " [90]";
  ASSERT_TRUE(wait_event(off_line, 1, 90)) << pd.event_log() << pd.output().substr(0, 3000);
  EXPECT_EQ(events(test_line), 1);
  ASSERT_TRUE(vt::wait_until([&] { return !sim.frames_of("rx", "CR", "1").empty(); }, 20)) << sim.log_text();
  std::vector<vt::SimFrame> off = sim.frames_of("rx", "CR", "1");
  EXPECT_TRUE(contains(off[0].notes, "delay=1 restart=90")) << off[0].notes;
  EXPECT_EQ(sim.frames_of("rx", "TG", "2").size(), 1u) << sim.log_text();
  EXPECT_TRUE(contains(pd.output(), "Scheduler: no UPS found !"));  // the entry for slot 5
  // Once in its minute: nothing more by the next ticks of that minute.
  ASSERT_FALSE(vt::wait_until([&] { return events(test_line) > 1; }, 12));
  EXPECT_EQ(events(off_line), 1);
}

// In hibernation the daemon goes on after a shutdown schedule, which holds
// it into the next minute: the battery test due in the same minute still
// runs after the shutdown, once.
// slow: waits for a late second of a minute, then out the shutdown's half minute.
TEST_F(Groups, HibernationRunsTheOtherScheduleOfTheShutdownsMinute) {
  ASSERT_TRUE(sim.start({"--unit", "1:dorix"}));
  // The first ticks of a daemon started now come at the seconds 40 or 50,
  // and the shutdown they start lasts into the next minute.
  ASSERT_TRUE(vt::wait_until(
      [] {
        time_t t = time(nullptr);
        struct tm local;
        localtime_r(&t, &local);
        return local.tm_sec >= 31 && local.tm_sec <= 37;
      },
      70));
  char data[2][24];
  uint32_t due = static_cast<uint32_t>(time(nullptr));
  snprintf(data[0], sizeof data[0], "%08X%04X%02X%02X%02X", due, 0, 7, 1, 0);  // OSSHUTDOWN, once
  snprintf(data[1], sizeof data[1], "%08X%04X%02X%02X%02X", due, 0, 5, 1, 0);  // BATTERYTEST, once
  start(unit(0, "UPS1", 1) + "[System]\nHibernateSupport=1\n[Schedule_00]\nData=" + data[0] +
        "\n[Schedule_01]\nData=" + data[1] + "\n");
  ASSERT_TRUE(wait_event("Hibernation state forced", 1, 90)) << pd.event_log() << pd.output().substr(0, 3000);
  const std::string test_line = vt::lang_text(101) + vt::lang_text(106);
  ASSERT_TRUE(wait_event(test_line, 1, 20)) << pd.event_log();
  ASSERT_TRUE(vt::wait_until([&] { return !sim.frames_of("rx", "TB", "1").empty(); }, 20)) << sim.log_text();
  EXPECT_EQ(events(vt::lang_text(101) + vt::lang_text(267)), 1) << pd.event_log();
  ASSERT_FALSE(vt::wait_until([&] { return events(test_line) > 1; }, 12)) << pd.event_log();
  EXPECT_EQ(sim.frames_of("rx", "TB", "1").size(), 1u) << sim.log_text();
}

// DataLogRate 1: a line per second in data_00.log, 82 bytes each, with the
// unit's name and its measurements.
TEST_F(Groups, DataLogGetsItsSamples) {
  ASSERT_TRUE(sim.start({"--unit", "1:dorix"}));
  for (const char *cmd : {"set 1 input_voltage1 231", "set 1 battery_voltage 545", "set 1 battery_capacity 87",
                          "set 1 battery_runtime 42", "set 1 load1 37"})
    ASSERT_TRUE(sim.ok(cmd)) << cmd;
  start("[System]\nDataLog=1\nDataLogRate=1\nDataLogMin=1\nDataLogMax=2\n" + unit(0, "UPS1", 1));
  ASSERT_TRUE(linked({"1"})) << sim.log_text();
  auto last_line = [&] {
    std::vector<std::string> l = lines_of(pd.read("data_00.log"));
    return l.empty() ? std::string() : l.back();
  };
  ASSERT_TRUE(vt::wait_until([&] { return contains(last_line(), "  37"); }, 20)) << pd.read("data_00.log");
  size_t before = lines_of(pd.read("data_00.log")).size();
  ASSERT_TRUE(vt::wait_until([&] { return lines_of(pd.read("data_00.log")).size() >= before + 3; }, 10));
  std::string line = last_line();
  EXPECT_EQ(line.size() + 1, 82u) << line;
  EXPECT_EQ(line.substr(20, 16), "UPS1            ");
  EXPECT_EQ(line.substr(36), "  231    0    0   54   87   42   37    0    0") << line;
  EXPECT_FALSE(vt::file_exists(pd.path("data_01.log")));
}

}  // namespace
