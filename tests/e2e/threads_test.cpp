// Worker threads, the watchdog and the start-up fill, end to end: the six
// workers beside the main thread (and none in vigentd_mono), the restart of
// all six when the serial request step hangs in a write to a line whose
// output is stopped, "-nothreadtest", and the device table the fill
// publishes in the store, including a serial line that cannot be opened.
//
// The watchdog's 60-second limit is shortened here through its test hook,
// the environment variable VIGENT_WATCHDOG_SECONDS.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/progdir.h"
#include "support/runtime_threads.h"
#include "support/tempdir.h"

using vt::ProgramDir;
using vt::ShmView;
namespace shm = vt::shm;

namespace {

using namespace vt::rec;  // offsets in a device record (support/store_offsets.h)

size_t dev(int slot, size_t field) { return shm::kDevice0 + static_cast<size_t>(slot) * shm::kDeviceSize + field; }

using vt::contains;

std::set<std::string> task_ids(pid_t pid) {
  std::set<std::string> ids;
  DIR *d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (d == nullptr) return ids;
  while (struct dirent *e = readdir(d))
    if (e->d_name[0] != '.') ids.insert(e->d_name);
  closedir(d);
  return ids;
}

// A pseudo-terminal: the daemon's serial line is its slave; the test reads
// what the daemon writes from the master and can stop the line's output.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    slave_name_ = ptsname(master_);
    slave_ = open(slave_name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~Pty() {
    if (slave_ >= 0) {
      tcflow(slave_, TCOON);
      close(slave_);
    }
    if (master_ >= 0) close(master_);
  }
  const std::string &name() const { return slave_name_; }
  bool ok() const { return slave_ >= 0; }
  // Bytes the daemon wrote since the last call.
  size_t drain() {
    size_t n = 0;
    char buf[512];
    for (;;) {
      ssize_t r = read(master_, buf, sizeof buf);
      if (r <= 0) break;
      n += static_cast<size_t>(r);
    }
    return n;
  }
  // Stops (or restarts) the line's output: a write to it then blocks.
  bool stop_output(bool stop) { return tcflow(slave_, stop ? TCOOFF : TCOON) == 0; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slave_name_;
};

// The three channel threads allowed (the modem and GSM ports stay unused:
// nothing dials or sends while no event asks for it).
// The WAP server's eight ports are the directory's own.
std::string channels_allowed(ProgramDir &pd) {
  return "[ModemConfig]\nAllowed=1\n[SMSConfig]\nAllowed=1\n[WapConfig]\nAllowed=1\nPort=" +
         std::to_string(pd.reserve_ports()) + "\n";
}

std::string serial_unit(const std::string &port) {
  return "[Serial_00]\nCheckRate=1\n[UPS_00]\nName=Line unit\nType=VANTO0900000\nConnection=0\nPort=" + port + "\n";
}

const char kRestartLine[] = "Thread hang detected [1] - threads restarted";

class Threads : public ::testing::Test {
 protected:
  ProgramDir pd;
  std::string daemon;

  void SetUp() override {
    daemon = pd.install(VIGENTD_PATH);
    pd.copy_language();
  }
  void TearDown() override { unsetenv("VIGENT_WATCHDOG_SECONDS"); }

  size_t tasks() { return task_ids(pd.pid()).size(); }
  void stop_daemon() {
    ASSERT_TRUE(pd.send_signal(SIGTERM));
    EXPECT_EQ(pd.wait_exit(20), 90) << pd.output();
  }
};

TEST_F(Threads, SixWorkersRunBesideTheMainThread) {
  pd.write_ini(channels_allowed(pd));
  pd.start(daemon);
  EXPECT_TRUE(vt::wait_until([&] { return tasks() == 7 + vt::kRuntimeThreads; }, 10)) << tasks();
  // Past the prologue (1 s pause, then the start gate): all six still run.
  EXPECT_FALSE(vt::wait_until([&] { return tasks() != 7 + vt::kRuntimeThreads; }, 3)) << tasks();
  stop_daemon();

  // A channel that is not allowed ends its thread at once.
  pd.write_ini();
  pd.start(daemon);
  EXPECT_TRUE(vt::wait_until([&] { return tasks() == 4 + vt::kRuntimeThreads; }, 10)) << tasks();
  EXPECT_FALSE(vt::wait_until([&] { return tasks() != 4 + vt::kRuntimeThreads; }, 2)) << tasks();
  stop_daemon();
}

TEST_F(Threads, MonoBuildHasOneThreadAndStillPollsTheLine) {
  Pty line;
  ASSERT_TRUE(line.ok());
  std::string mono = pd.install(VIGENTD_MONO_PATH);
  pd.write_ini(serial_unit(line.name()) + channels_allowed(pd));
  pd.start(mono);
  EXPECT_TRUE(vt::wait_until([&] { return line.drain() > 0; }, 15)) << "no poll on the line";
  EXPECT_EQ(tasks(), 1u);
  stop_daemon();
}

TEST_F(Threads, HungRequestStepRestartsAllSixThreads) {
  Pty line;
  ASSERT_TRUE(line.ok());
  setenv("VIGENT_WATCHDOG_SECONDS", "3", 1);
  pd.write_ini(serial_unit(line.name()) + channels_allowed(pd));
  pd.start(daemon);
  ASSERT_TRUE(vt::wait_until([&] { return line.drain() > 0; }, 15)) << "no poll on the line";
  ASSERT_TRUE(vt::wait_until([&] { return tasks() == 7 + vt::kRuntimeThreads; }, 10)) << tasks();
  std::set<std::string> before = task_ids(pd.pid());

  // The next request blocks in its write: the request step stops stamping.
  ASSERT_TRUE(line.stop_output(true));
  ASSERT_TRUE(vt::wait_until([&] { return vt::count_event(pd.event_log(), kRestartLine) >= 1; }, 30))
      << pd.event_log();
  ASSERT_TRUE(line.stop_output(false));

  // Six new workers; of the old tasks only the main thread is left.
  EXPECT_TRUE(vt::wait_until(
      [&] {
        std::set<std::string> now = task_ids(pd.pid());
        int kept = 0;
        for (const std::string &id : now) kept += before.count(id) ? 1 : 0;
        return now.size() == 7 + vt::kRuntimeThreads && kept == 1 + static_cast<int>(vt::kRuntimeThreads);
      },
      10))
      << tasks();
  // The new request step works the line again.
  line.drain();
  EXPECT_TRUE(vt::wait_until([&] { return line.drain() > 0; }, 15)) << "no poll after the restart";
  stop_daemon();
}

TEST_F(Threads, NoThreadTestLeavesAHungStepAlone) {
  Pty line;
  ASSERT_TRUE(line.ok());
  setenv("VIGENT_WATCHDOG_SECONDS", "2", 1);
  pd.write_ini(serial_unit(line.name()));
  pd.start(daemon, {"-nothreadtest"});
  ASSERT_TRUE(vt::wait_until([&] { return line.drain() > 0; }, 15)) << "no poll on the line";
  std::set<std::string> before = task_ids(pd.pid());
  ASSERT_TRUE(line.stop_output(true));
  // The next request (about 5 s later) blocks; then several watchdog limits pass.
  EXPECT_FALSE(vt::wait_until([&] { return contains(pd.event_log(), "Thread hang detected"); }, 14))
      << pd.event_log();
  EXPECT_EQ(task_ids(pd.pid()), before);
  // The same request step finishes its write once the line runs again.
  ASSERT_TRUE(line.stop_output(false));
  EXPECT_TRUE(vt::wait_until([&] { return line.drain() > 0; }, 10)) << "the blocked write never ended";
  stop_daemon();
}

TEST_F(Threads, FillPublishesTheDeviceTable) {
  Pty line;
  ASSERT_TRUE(line.ok());
  pd.write_ini(
      "[System]\nSaveFiles=1\n"
      "[Network]\nCheckRate=9\n"
      "[Serial_00]\nCheckRate=2\n"
      "[UPS_00]\nName=Line unit\nType=VANTO0900000\nConnection=0\nAddress=2\nPort=" +
      line.name() +
      "\nSerial=SN-0123456789ABCDEFGH\nSystemShutdown=1\nSystemShutDelayAllow=1\nSystemShutLeadAllow=1\n"
      "SystemShutdownDelay=1200\nSystemShutdownLead=6\nUPSShutdown=1\nUPSShutdownDelay=180\nUPSReboot=1\n"
      "[UPS_03]\nName=Modem unit\nType=DORIX2400000\nConnection=1\nPort=" +
      line.name() +
      "\n"
      "[UPS_07]\nName=Peer unit\nType=DORIX3100000\nConnection=3\nIPAddress=127.0.0.1\nDevice=4\nPassword=321\n"
      "[UPS_09]\nName=Odd unit\nType=KELMA0900000\nConnection=0\nPort=" +
      line.name() + "\n");
  pd.start(daemon);
  ShmView v(pd.port());
  // The running flag is up before the fill starts, and the port opens part
  // way through it (the error limits and the header's ports come after).
  // The request step's first poll on the line comes once the whole table
  // is published and the workers run.
  ASSERT_TRUE(vt::wait_until([&] { return v.attach() && v.u8(shm::kAgentRunning) == 1; }, 10)) << pd.output();
  ASSERT_TRUE(vt::wait_until([&] { return line.drain() > 0; }, 15)) << "no poll on the line\n" << pd.output();
  EXPECT_EQ(v.u8(shm::kPortOpen), 1);

  // Header values.
  EXPECT_EQ(v.u16(shm::kPassivePort), pd.port());
  EXPECT_EQ(v.u16(shm::kActivePort), pd.port() + 2) << "a peer unit is configured";
  EXPECT_EQ(v.u16(shm::kNetCheckRate), 9);
  EXPECT_EQ(v.u8(shm::kSystemShutdownConfigured), 1);
  EXPECT_EQ(v.u8(shm::kSaveFilesCopy), 1);
  EXPECT_EQ(v.u16(shm::kTimeToShutdown), 0xFFFF);
  // CheckRate 2 becomes 3 for the modem unit on the line.
  EXPECT_EQ(v.u16(shm::kCheckInterval10), 30);

  struct Expect {
    int slot;
    const char *name;
    const char *model;
    unsigned connection, family;
  } units[] = {{0, "Line unit", "VANTO0900000", 0, 14},
               {3, "Modem unit", "DORIX2400000", 1, 21},
               {7, "Peer unit", "DORIX3100000", 3, 30},
               {9, "Odd unit", "KELMA0900000", 0, 255}};
  for (const Expect &u : units) {
    EXPECT_EQ(v.str(dev(u.slot, kName), 20), u.name);
    EXPECT_EQ(v.str(dev(u.slot, kModelCode), 20), u.model);
    EXPECT_EQ(v.u8(dev(u.slot, kConnection)), u.connection) << u.name;
    EXPECT_EQ(v.u8(dev(u.slot, kFamily)), u.family) << u.name;
    EXPECT_EQ(v.u16(dev(u.slot, kDeviceTimeToShutdown)), 0xFFFF) << u.name;
    for (int k = 0; k < 6; k++) EXPECT_EQ(v.u8(dev(u.slot, kSensorSlot + 4 * k)), 0xFF) << u.name << k;
  }
  for (int slot : {1, 2, 4, 5, 6, 8, 10, 15}) EXPECT_EQ(v.u8(dev(slot, kName)), 0) << slot;

  // The serial unit's shutdown settings and identity.
  EXPECT_EQ(v.u8(dev(0, kAddress)), 2);
  EXPECT_EQ(v.str(dev(0, kSerial), 16), "SN-0123456789ABC");
  EXPECT_EQ(v.u16(dev(0, kShutdownDelay)), 0xFFFE) << "1200 minutes in seconds, saturated, not wrapped";
  EXPECT_EQ(v.u16(dev(0, kShutdownLead)), 6);
  EXPECT_EQ(v.u16(dev(0, kShutdownFlags)), 3);
  EXPECT_EQ(v.u16(dev(0, kUpsOffDelay)), 180);
  EXPECT_EQ(v.u16(dev(0, kUpsRestart)), 1);
  EXPECT_EQ(v.u8(dev(0, kMaxErrors)), 5);
  EXPECT_EQ(v.u8(dev(3, kMaxErrors)), 5);
  EXPECT_EQ(v.u16(dev(3, kUpsOffDelay)), 0xFFFF);
  EXPECT_EQ(v.u16(dev(3, kUpsRestart)), 0xFFFF);
  EXPECT_EQ(v.u16(dev(3, kShutdownFlags)), 0);
  EXPECT_EQ(v.u8(dev(3, kStatusBytes)), 8) << "first status byte of a family-21 unit";
  EXPECT_EQ(v.u8(dev(0, kStatusBytes)), 0);
  // The peer unit's address.
  EXPECT_EQ(v.str(dev(7, kHost), 20), "127.0.0.1");
  EXPECT_EQ(v.u16(dev(7, kDeviceNo)), 4);
  EXPECT_EQ(v.u16(dev(7, kPeerPassword)), 321);
  EXPECT_EQ(vt::count_event(pd.event_log(), vt::lang_text(25)), 0);
  v.detach();
  stop_daemon();
}

TEST_F(Threads, SerialLineThatCannotOpenMarksItsUnitsFailed) {
  pd.write_ini(
      "[UPS_01]\nName=Lost unit\nType=VANTO0900000\nConnection=0\nPort=/nonexistent/ttyS9\n"
      "[UPS_02]\nName=Modem unit\nType=VANTO0900000\nConnection=1\nPort=/nonexistent/ttyS9\n"
      "[UPS_04]\nName=Peer unit\nType=VANTO0900000\nConnection=3\nIPAddress=127.0.0.1\n");
  pd.start(daemon);
  ShmView v(pd.port());
  std::string lost = vt::lang_text(91).substr(0, 29);  // communication lost, a short status text
  // The units are marked one after the other, each field in turn; the
  // header's ports come after the marking, and the peer units' channel
  // opens last (its requesting socket then holds port + 2).
  ASSERT_TRUE(vt::wait_until(
      [&] {
        return v.attach() && v.str(dev(2, kMessageCopy), 30) == lost && v.u16(shm::kPassivePort) == pd.port() &&
               !vt::udp_port_free(pd.port() + 2);
      },
      10))
      << pd.output();
  for (int slot : {1, 2}) {
    EXPECT_EQ(v.u8(dev(slot, kCommStatus)), 0xFF);
    EXPECT_EQ(v.str(dev(slot, kStatusText), 30), "! General error !");
    EXPECT_EQ(v.str(dev(slot, kMessage), 30), lost);
    EXPECT_EQ(v.u8(dev(slot, kCommStatusCopy)), 0xFF);
    EXPECT_EQ(v.str(dev(slot, kStatusTextCopy), 30), "! General error !");
    EXPECT_EQ(v.str(dev(slot, kMessageCopy), 30), lost);
  }
  EXPECT_NE(v.u8(dev(4, kCommStatus)), 0xFF) << "the peer unit's channel opened";
  EXPECT_EQ(v.u8(shm::kPortOpen), 0);
  EXPECT_TRUE(vt::wait_until([&] { return vt::count_event(pd.event_log(), vt::lang_text(25)) == 1; }, 10))
      << pd.event_log();
  v.detach();
  stop_daemon();
}

}  // namespace
