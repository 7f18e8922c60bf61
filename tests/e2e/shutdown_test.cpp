// The time to shutdown and the system shutdown end to end: the real daemon
// polls units played by the UPS simulator; a unit on battery leads by its
// delay, its runtime and lead time, or low battery to the published time to
// shutdown and at zero to the shutdown procedure, which the event log, the
// simulator's frame log, a test "ups_shut.scr" and the debug trace show in
// its order.  UPS commands also reach the units through the peer protocol.
// Written from the documented keys, store offsets, frame layouts and
// datagram format only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/progdir.h"
#include "support/tempdir.h"
#include "support/test_names.h"
#include "support/upssim_client.h"

using vt::ProgramDir;
using vt::ShmView;
using vt::UpsSim;
namespace shm = vt::shm;

namespace {

using namespace vt::rec;  // offsets in a device record (support/store_offsets.h)

constexpr uint16_t kNone = 0xFFFF;

double now_s() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

using vt::contains;

// The texts appear in the debug output in this order.
bool in_order(const std::string &text, const std::vector<std::string> &parts) {
  size_t at = 0;
  for (const std::string &p : parts) {
    size_t found = text.find(p, at);
    if (found == std::string::npos) return false;
    at = found + p.size();
  }
  return true;
}

class Shutdown : public ::testing::Test {
 protected:
  ProgramDir pd;
  UpsSim sim;
  std::unique_ptr<ShmView> view;
  std::string marker;

  void SetUp() override {
    pd.copy_language();
    marker = pd.path("script-called");
  }
  void TearDown() override {
    if (pd.pid() > 0) {
      pd.send_signal(SIGTERM);
      pd.wait_exit(15);
    }
  }

  // Starts the simulator and the daemon with the units (sections with
  // "@PTY@" for the line) and the extra configuration; a "ups_shut.scr"
  // notes each call.
  void start(const std::vector<std::string> &sim_args, std::string units, const std::string &extra,
             const std::string &program = VIGENTD_PATH) {
    ASSERT_TRUE(sim.start(sim_args));
    for (size_t p; (p = units.find("@PTY@")) != std::string::npos;) units.replace(p, 5, sim.pty());
    pd.write_ini("[System]\nDelayOfAlarm=1\n[Serial_00]\nCheckRate=1\n" + units + extra);
    pd.write("ups_shut.scr", "#!/bin/sh\necho called >> '" + marker + "'\n");
    chmod(pd.path("ups_shut.scr").c_str(), 0755);
    pd.start(pd.install(program), {"-debug"});
    view.reset(new ShmView(pd.port()));
    ASSERT_TRUE(vt::wait_until([&] { return view->attach(); }, 10));
  }

  uint16_t time_to_shutdown() const { return view->u16(shm::kTimeToShutdown); }
  uint16_t device_time(int slot) const {
    return view->u16(shm::kDevice0 + slot * shm::kDeviceSize + kDeviceTimeToShutdown);
  }
  std::string shutdown_line(const std::string &tail) const {
    return vt::lang_text(12) + "             " + tail;
  }
  int events(const std::string &text) const { return vt::count_event(pd.event_log(), text); }
  bool polled(const std::string &kind, const std::string &addr) {
    return sim.wait_rx(kind, 2, 20, addr);
  }
};

// Delay rule: the published time counts down from 60 s once the unit is on
// battery, in the header and in the unit's record; mains back clears both.
// slow: watches the delay rule count down.
TEST_F(Shutdown, DelayRuleCountsDownAndMainsReturnClearsIt) {
  start({"--unit", "1:dorix"},
        "[UPS_00]\nName=UPS1\nType=DORIX02-3000VA\nConnection=0\nAddress=1\nPort=@PTY@\n"
        "SystemShutdown=1\nSystemShutDelayAllow=1\nSystemShutdownDelay=1\n",
        "");
  ASSERT_TRUE(polled("RS", "1")) << sim.log_text();
  EXPECT_EQ(time_to_shutdown(), kNone);
  EXPECT_EQ(device_time(0), kNone);

  ASSERT_TRUE(sim.ok("status 1 on-battery on"));
  ASSERT_TRUE(vt::wait_until([&] { return time_to_shutdown() <= 60; }, 20)) << pd.output().substr(0, 3000);
  uint16_t first = time_to_shutdown();
  EXPECT_GE(first, 55);
  ASSERT_TRUE(vt::wait_until([&] { return time_to_shutdown() <= first - 3; }, 10));
  uint16_t later = time_to_shutdown();
  EXPECT_LE(device_time(0), later);
  EXPECT_GE(device_time(0), later - 2);

  ASSERT_TRUE(sim.ok("status 1 on-battery off"));
  ASSERT_TRUE(vt::wait_until([&] { return time_to_shutdown() == kNone && device_time(0) == kNone; }, 20));
  EXPECT_EQ(events(shutdown_line("[2-0]")), 0);
  EXPECT_EQ(pd.wait_exit(0.1), -1);  // still running
}

// A runtime rule of more than 65535 s (runtime 1200 less lead 5 is 71700 s)
// gives no time: the header and the unit show the no-value mark while the
// unit is on battery; a runtime of 12 then gives 420 s.
TEST_F(Shutdown, RuntimeRuleBeyondTheFieldIsNoTime) {
  start({"--unit", "1:dorix"},
        "[UPS_00]\nName=UPS1\nType=DORIX02-3000VA\nConnection=0\nAddress=1\nPort=@PTY@\n"
        "SystemShutdown=1\nSystemShutLeadAllow=1\nSystemShutdownLead=5\n",
        "");
  const size_t unit = shm::kDevice0;
  ASSERT_TRUE(sim.ok("set 1 battery_runtime 1200"));
  ASSERT_TRUE(sim.ok("status 1 on-battery on"));
  ASSERT_TRUE(vt::wait_until(
      [&] { return (view->u16(unit + kUpsStatus) & 0x0004) != 0 && view->u16(unit + 1052) == 1200; }, 25))
      << pd.output().substr(0, 3000);
  // Two more engine passes with the unit on battery and its runtime in.
  const uint32_t beat = view->u32(shm::kHeartbeat);
  ASSERT_TRUE(vt::wait_until([&] { return view->u32(shm::kHeartbeat) >= beat + 2; }, 10));
  EXPECT_EQ(time_to_shutdown(), kNone);
  EXPECT_EQ(device_time(0), kNone);

  ASSERT_TRUE(sim.ok("set 1 battery_runtime 12"));
  EXPECT_TRUE(vt::wait_until([&] { return time_to_shutdown() == 420 && device_time(0) == 420; }, 25))
      << time_to_shutdown();
}

// Runtime rule with the lead time: runtime 12 and lead 5 give 420 s; runtime
// 5 starts the shutdown (reason 2, runtime type): the switch-off with delay
// and restart (kept on battery by the unit's "QVR352" firmware) reaches it, the script runs, 30 s later hibernation
// resets the state and monitoring goes on.
// slow: the shutdown procedure and the 30-second hibernation wait.
TEST_F(Shutdown, RuntimeRuleThenProcedureInHibernateMode) {
  start({"--unit", "1:dorix"},
        "[UPS_00]\nName=UPS1\nType=DORIX02-3000VA\nConnection=0\nAddress=1\nPort=@PTY@\n"
        "SystemShutdown=1\nSystemShutLeadAllow=1\nSystemShutdownLead=5\n"
        "UPSShutdown=1\nUPSShutdownDelay=120\nUPSReboot=1\n",
        "[System]\nHibernateSupport=1\n");
  ASSERT_TRUE(sim.ok("set 1 battery_runtime 12"));
  // On battery a DORIX unit takes a restart only with this firmware.
  ASSERT_TRUE(sim.ok("set 1 firmware QVR352-TEST"));
  ASSERT_TRUE(polled("RS", "1")) << sim.log_text();
  ASSERT_TRUE(sim.ok("status 1 on-battery on"));
  ASSERT_TRUE(vt::wait_until([&] { return time_to_shutdown() == 420 && device_time(0) == 420; }, 25))
      << time_to_shutdown() << "\n" << pd.output().substr(0, 3000);

  ASSERT_TRUE(sim.ok("set 1 battery_runtime 5"));
  ASSERT_TRUE(vt::wait_until([&] { return events(shutdown_line("[2-1]")) == 1; }, 25)) << pd.event_log();
  // After the hibernation the runtime rule gives (60 - 5) * 60 s.
  ASSERT_TRUE(sim.ok("set 1 battery_runtime 60"));

  ASSERT_TRUE(vt::wait_until([&] { return vt::file_exists(marker); }, 20)) << pd.output();
  double t_script = now_s();
  std::vector<vt::SimFrame> off = sim.frames_of("rx", "CR", "1");
  ASSERT_EQ(off.size(), 1u) << sim.log_text();  // before the script
  EXPECT_TRUE(contains(off[0].notes, "delay=120 restart=1")) << off[0].notes;
  EXPECT_EQ(std::string(off[0].bytes.begin() + 2, off[0].bytes.begin() + 15), "\"CR0800780001");
  EXPECT_TRUE(sim.frames_of("rx", "CS").empty());

  ASSERT_TRUE(vt::wait_until([&] { return events("Hibernation state forced") == 1; }, 40)) << pd.event_log();
  EXPECT_GE(now_s() - t_script, 29.5);
  EXPECT_EQ(vt::read_file(marker), "called\n");
  EXPECT_TRUE(in_order(pd.output(), {"Start system shutdown procedure", "KovantUPSOFF(index=0,delay=120,reboot=1)",
                                     "Run shutdown script", "Waiting 30 secs for execute shutdown script",
                                     "Wait ends.", "Not exit - hibernate mode"}))
      << pd.output();

  // Monitoring goes on: the unit still on battery starts over.
  ASSERT_TRUE(vt::wait_until([&] { return time_to_shutdown() == 3300; }, 20)) << time_to_shutdown();
  EXPECT_EQ(view->u8(shm::kAgentRunning), 1);
  ASSERT_TRUE(sim.ok("status 1 on-battery off"));
  ASSERT_TRUE(vt::wait_until([&] { return time_to_shutdown() == kNone; }, 20));
  EXPECT_EQ(events(shutdown_line("[2-1]")), 1);
  EXPECT_EQ(pd.wait_exit(0.1), -1);
}

// Low battery on battery: the shutdown starts at once (reason 4); a VANTO
// unit gets its restart frame, then its delay frame (capped at 61440); the
// script runs; after the 30-second wait the daemon ends with status 0.
// slow: the shutdown procedure and the 30-second wait before the end.
TEST_F(Shutdown, LowBatteryEndsTheDaemon) {
  start({"--unit", "0:vanto"},
        "[UPS_00]\nName=Line\nType=VANTO02-1000\nConnection=0\nAddress=0\nPort=@PTY@\n"
        "SystemShutdown=1\nUPSShutdown=1\nUPSShutdownDelay=65000\nUPSReboot=1\n",
        "");
  ASSERT_TRUE(polled("", "0")) << sim.log_text();
  ASSERT_TRUE(sim.ok("status 0 on-battery on"));
  ASSERT_TRUE(sim.ok("status 0 low-battery on"));
  ASSERT_TRUE(vt::wait_until([&] { return events(shutdown_line("[4]")) == 1; }, 25)) << pd.event_log();

  ASSERT_TRUE(vt::wait_until([&] { return vt::file_exists(marker); }, 40)) << pd.output();
  double t_script = now_s();
  // The running flag goes down after the shutdown line is logged and before
  // the script runs.
  EXPECT_EQ(view->u8(shm::kAgentRunning), 0);
  std::vector<vt::SimFrame> cmd = sim.frames_of("rx", "cmd", "0");
  ASSERT_EQ(cmd.size(), 2u) << sim.log_text();
  EXPECT_EQ(cmd[0].bytes, (std::vector<uint8_t>{0xB0, 0x02, 0x01, 0x00, 0xB3}));
  EXPECT_EQ(cmd[1].bytes, (std::vector<uint8_t>{0xB0, 0x01, 0x00, 0xF0, 0xA1}));

  EXPECT_EQ(pd.wait_exit(45), 0) << pd.output();
  EXPECT_GE(now_s() - t_script, 29.5);
  EXPECT_EQ(events(vt::lang_text(5)), 1) << pd.event_log();
  EXPECT_EQ(view->u8(shm::kAgentRunning), 0);
  EXPECT_TRUE(in_order(pd.output(), {"Start system shutdown procedure", "SendUpsOff ... Device:0",
                                     "Run shutdown script", "Wait ends.", "Exit of program"}))
      << pd.output();
  EXPECT_EQ(vt::read_file(marker), "called\n");
}

// A peer's switch-off and command requests (requests 14 and 15) reach the
// units of both families on the serial line as their command frames; in the
// build without threads the waits themselves keep the link going.
class PeerRequests : public Shutdown, public ::testing::WithParamInterface<const char *> {};

TEST_P(PeerRequests, ReachBothFamilies) {
  start({"--unit", "0:vanto", "--unit", "1:dorix"},
        "[UPS_00]\nName=V\nType=VANTO02-1000\nConnection=0\nAddress=0\nPort=@PTY@\n"
        "[UPS_01]\nName=D\nType=DORIX02-3000VA\nConnection=0\nAddress=1\nPort=@PTY@\n",
        "[Network]\nServer=1\n", GetParam());
  ASSERT_TRUE(polled("RS", "1")) << sim.log_text();

  int s = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(pd.port()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Header: Ident, Dev, ActualPacket 0, TotalPackets 1, Size, Password 0,
  // RR 0, all little-endian; then two 16-bit values.
  auto request = [&](uint16_t type, uint16_t dev, uint16_t a, uint16_t b) {
    uint8_t d[20] = {static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(dev),
                     static_cast<uint8_t>(dev >> 8), 0, 0, 1, 0, 20, 0, 0, 0, 0, 0, 0, 0,
                     static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(b),
                     static_cast<uint8_t>(b >> 8)};
    sendto(s, d, sizeof d, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
  };

  request(15, 1, 4, 0);  // battery test of the VANTO unit
  ASSERT_TRUE(vt::wait_until([&] { return sim.frames_of("rx", "cmd", "0").size() == 1; }, 20))
      << "no command frame: does the daemon read peer requests?\n" << sim.log_text();
  EXPECT_EQ(sim.frames_of("rx", "cmd", "0")[0].bytes, (std::vector<uint8_t>{0xB0, 0x04, 0x00, 0x00, 0xB4}));

  request(15, 2, 4, 0);  // battery test of the DORIX unit
  ASSERT_TRUE(vt::wait_until([&] { return sim.frames_of("rx", "TB", "1").size() == 1; }, 20)) << sim.log_text();
  std::vector<uint8_t> tb = sim.frames_of("rx", "TB", "1")[0].bytes;
  ASSERT_EQ(tb.size(), 15u);
  EXPECT_EQ(std::string(tb.begin() + 1, tb.begin() + 10), " \"TB03005");

  request(14, 2, 300, 0xFFFF);  // switch-off without restart
  ASSERT_TRUE(vt::wait_until([&] { return sim.frames_of("rx", "CS", "1").size() == 1; }, 20)) << sim.log_text();
  std::vector<vt::SimFrame> cs = sim.frames_of("rx", "CS", "1");
  EXPECT_EQ(cs[0].bytes.size(), 16u);
  EXPECT_EQ(std::string(cs[0].bytes.begin() + 2, cs[0].bytes.begin() + 11), "\"CS04012<");
  EXPECT_TRUE(contains(cs[0].notes, "delay=300")) << cs[0].notes;

  request(15, 1, 3, 0);  // the UPS test has no VANTO frame
  request(15, 1, 11, 0);
  ASSERT_TRUE(vt::wait_until([&] { return sim.frames_of("rx", "cmd", "0").size() == 2; }, 20)) << sim.log_text();
  EXPECT_EQ(sim.frames_of("rx", "cmd", "0")[1].bytes, (std::vector<uint8_t>{0xB0, 0x03, 0x00, 0x00, 0xB3}));
  close(s);
  EXPECT_EQ(pd.event_log().find("got no answer"), std::string::npos) << pd.event_log();
}

INSTANTIATE_TEST_SUITE_P(Builds, PeerRequests, ::testing::Values(VIGENTD_PATH, VIGENTD_MONO_PATH), vt::ProgramName());

}  // namespace
