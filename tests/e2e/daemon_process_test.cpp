// The daemon process end to end: start-up errors and their exit statuses, the
// published store header, the single-instance rule, test mode, the stop on
// SIGTERM, daemonising and the reduced builds' start-up texts.
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/progdir.h"
#include "support/tempdir.h"
#include "support/test_names.h"

using vt::ProgramDir;
using vt::ShmView;
namespace shm = vt::shm;

namespace {

using vt::contains;

// A segment shaped like a daemon's store, made by the test before the daemon
// starts: size stamp, running flag and heartbeat as given.
struct FakeStore {
  int id = -1;
  unsigned char *p = nullptr;
  FakeStore(int key, uint32_t stamp, uint8_t running, uint32_t heartbeat) {
    id = shmget(key, shm::kSize, IPC_CREAT | IPC_EXCL | 0660);
    if (id < 0) return;
    p = static_cast<unsigned char *>(shmat(id, nullptr, 0));
    memcpy(p + shm::kSegmentSize, &stamp, 4);
    p[shm::kAgentRunning] = running;
    memcpy(p + shm::kHeartbeat, &heartbeat, 4);
    uint16_t one = 1;
    memcpy(p + shm::kAttachCount, &one, 2);
    memcpy(p + shm::kDevice0, "Keep me", 7);
  }
  ~FakeStore() {
    if (p != nullptr) shmdt(p);
  }
  std::vector<unsigned char> bytes() const { return std::vector<unsigned char>(p, p + shm::kSize); }
};

// Waits until the wall clock has just passed a second boundary, so that a
// heartbeat written now is exactly N seconds old for the next few hundred ms.
uint32_t fresh_second() {
  time_t t0 = time(nullptr);
  while (time(nullptr) == t0) usleep(1000);
  return static_cast<uint32_t>(time(nullptr));
}

class DaemonProcess : public ::testing::Test {
 protected:
  ProgramDir pd;
  std::string daemon;

  void SetUp() override {
    daemon = pd.install(VIGENTD_PATH);
    pd.copy_language();
  }

  bool running_flag_set() {
    ShmView v(pd.port());
    return v.attach() && v.u8(shm::kAgentRunning) == 1;
  }
};

TEST_F(DaemonProcess, WithoutConfigurationFileExits2) {
  pd.start(daemon, {"-debug"});
  EXPECT_EQ(pd.wait_exit(10), 2);
  EXPECT_TRUE(contains(pd.output(), "\n\rCannot load initialization file !"));
}

TEST_F(DaemonProcess, LanguageFileOrSectionMissingExits5) {
  pd.write_ini();
  unlink(pd.path("lang_00.ini").c_str());
  pd.start(daemon);
  EXPECT_EQ(pd.wait_exit(10), 5);
  EXPECT_TRUE(contains(pd.output(), "\n\rCannot load language strings file !"));

  // A file for language 3 that has the consoles' sections but not the daemon's.
  pd.write_ini("[System]\nLanguage=3\n");
  pd.write("lang_03.ini", "Test language\n[VigentPanel]\nString000=\"x\"\n");
  pd.start(daemon);
  EXPECT_EQ(pd.wait_exit(10), 5);
  EXPECT_FALSE(ShmView(pd.port()).exists());
}

TEST_F(DaemonProcess, StoreOfAnotherSizeStampExits6AndIsLeftAsItWas) {
  pd.write_ini();
  FakeStore fake(pd.port(), 12345, 0, 0);
  ASSERT_NE(fake.p, nullptr);
  std::vector<unsigned char> before = fake.bytes();
  pd.start(daemon);
  EXPECT_EQ(pd.wait_exit(10), 6);
  EXPECT_TRUE(contains(pd.output(), "\n\rCannot allocate memory for shared data !"));
  EXPECT_TRUE(fake.bytes() == before) << "the store was changed";
}

TEST_F(DaemonProcess, RunningDaemonPublishesItsHeaderAndStopsOnSigterm) {
  pd.write_ini();
  pd.start(daemon, {"-debug"});
  ASSERT_TRUE(vt::wait_until([&] { return running_flag_set(); }, 10)) << pd.output();
  // The program directory and the log's name follow the running flag; the
  // start line goes to the log they name.
  ASSERT_TRUE(vt::wait_until([&] { return vt::count_event(pd.event_log(), vt::lang_text(1)) == 1; }, 10))
      << pd.output();

  ShmView v(pd.port());
  ASSERT_TRUE(v.attach());
  EXPECT_EQ(v.size(), shm::kSize);
  EXPECT_EQ(v.u32(shm::kSegmentSize), shm::kSize);
  EXPECT_EQ(v.u16(shm::kTimeToShutdown), 0xFFFF);
  EXPECT_EQ(v.str(shm::kProgramDir, 250), pd.dir());
  EXPECT_EQ(v.u8(shm::kEventLogOn), 1);
  EXPECT_EQ(v.str(shm::kEventLogName, 16), "event.log");
  // The daemon and this view are attached, but the view attached by itself
  // without the daemon's counter: the counter counts the daemon alone.
  EXPECT_EQ(v.u16(shm::kAttachCount), 1);

  uint32_t hb = v.u32(shm::kHeartbeat);
  EXPECT_TRUE(vt::wait_until([&] { return v.u32(shm::kHeartbeat) >= hb + 2; }, 10)) << "heartbeat does not advance";

  // The system summary on the debug channel.
  EXPECT_TRUE(vt::wait_until([&] { return contains(pd.output(), "INI structure size:"); }, 5)) << pd.output();
  EXPECT_TRUE(contains(pd.output(), "Device data size: 676 (676)"));

  v.detach();
  ASSERT_TRUE(pd.send_signal(SIGTERM));
  EXPECT_EQ(pd.wait_exit(10), 90);
  std::string log = pd.event_log();
  EXPECT_EQ(vt::count_event(log, vt::lang_text(1)), 1) << log;
  EXPECT_EQ(vt::count_event(log, "Received termination signal"), 1) << log;
  EXPECT_EQ(vt::count_event(log, vt::lang_text(5)), 1) << log;
  EXPECT_FALSE(ShmView(pd.port()).exists()) << "the segment was not removed";
}

// However the daemon is started, it publishes the absolute path of its
// directory, so that a status console started elsewhere finds its files.
struct StartPathCase {
  const char *label;
  // The program path the daemon is started with from its own directory,
  // made of that directory's absolute path (ending in '/') and the name of
  // the program file.
  std::string (*path)(const std::string &dir, const std::string &program);
};
void PrintTo(const StartPathCase &c, std::ostream *os) { *os << c.label; }

class DaemonStartPath : public DaemonProcess, public ::testing::WithParamInterface<StartPathCase> {};

TEST_P(DaemonStartPath, PublishesTheAbsoluteProgramDirectory) {
  pd.write_ini();
  char real[PATH_MAX];
  ASSERT_NE(realpath(pd.dir().c_str(), real), nullptr);
  const std::string absolute = std::string(real) + "/";
  pd.start(GetParam().path(absolute, daemon.substr(daemon.rfind('/') + 1)), {"-debug"});
  ASSERT_TRUE(vt::wait_until([&] { return vt::count_event(pd.event_log(), vt::lang_text(1)) == 1; }, 10))
      << pd.output();
  ShmView v(pd.port());
  ASSERT_TRUE(v.attach());
  EXPECT_EQ(v.str(shm::kProgramDir, 250), absolute);
  EXPECT_TRUE(contains(pd.output(), "\n\r Program directory: " + absolute + "\n")) << pd.output();
  v.detach();
  ASSERT_TRUE(pd.send_signal(SIGTERM));
  EXPECT_EQ(pd.wait_exit(10), 90);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DaemonStartPath,
    ::testing::Values(StartPathCase{"dot_slash", [](const std::string &, const std::string &p) { return "./" + p; }},
                      StartPathCase{"through_the_parent",
                                    [](const std::string &d, const std::string &p) {
                                      std::string name = d.substr(0, d.size() - 1);
                                      return "../" + name.substr(name.rfind('/') + 1) + "/./" + p;
                                    }},
                      StartPathCase{"absolute", [](const std::string &d, const std::string &p) { return d + p; }}),
    vt::PrintedName());

// "vigentd -debug | grep ..." ended by Ctrl-C: the reader of the daemon's
// output is gone when the interrupt arrives.  The writes to the closed pipe
// fail and are dropped, and the daemon stops in order: its segment and the
// store's semaphore are removed.
TEST_F(DaemonProcess, ClosedOutputPipeLeavesTheStopInOrder) {
  pd.write_ini();
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC | O_NONBLOCK), 0);
  pd.start(daemon, {"-debug"}, out[1]);
  close(out[1]);
  std::string seen;
  auto drain = [&] {
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) seen.append(buf, static_cast<size_t>(n));
  };
  ASSERT_TRUE(vt::wait_until(
      [&] {
        drain();
        return contains(seen, vt::lang_text(79)) && running_flag_set();
      },
      10))
      << seen << pd.output();
  close(out[0]);
  ASSERT_TRUE(pd.send_signal(SIGINT));
  EXPECT_EQ(pd.wait_exit(10), 90) << pd.output();
  std::string log = pd.event_log();
  EXPECT_EQ(vt::count_event(log, "Received termination signal"), 1) << log;
  EXPECT_EQ(vt::count_event(log, vt::lang_text(5)), 1) << log;
  EXPECT_FALSE(ShmView(pd.port()).exists()) << "the segment was left";
  errno = 0;
  int sem = semget(pd.port(), 0, 0);
  EXPECT_LT(sem, 0) << "the store's semaphore was left";
  EXPECT_EQ(errno, ENOENT);
  if (sem >= 0) semctl(sem, 0, IPC_RMID);
}

TEST_F(DaemonProcess, TwoTerminationSignalsGiveOneStop) {
  pd.write_ini();
  pd.start(daemon);
  ASSERT_TRUE(vt::wait_until([&] { return running_flag_set(); }, 10)) << pd.output();
  ASSERT_TRUE(pd.send_signal(SIGTERM));
  pd.send_signal(SIGINT);
  EXPECT_EQ(pd.wait_exit(10), 90);
  std::string log = pd.event_log();
  EXPECT_EQ(vt::count_event(log, "Received termination signal"), 1) << log;
  EXPECT_EQ(vt::count_event(log, vt::lang_text(5)), 1) << log;
}

TEST_F(DaemonProcess, SecondDaemonOnTheSamePortExits8) {
  pd.write_ini();
  pd.start(daemon);
  ASSERT_TRUE(vt::wait_until([&] { return running_flag_set(); }, 10)) << pd.output();
  pid_t first = pd.pid();

  ProgramDir other;  // its own directory, same port
  std::string second = other.install(VIGENTD_PATH);
  other.copy_language();
  other.write("vigent.ini", "[System]\nNodemon=1\nEventLog=1\n[Network]\nPort=" + std::to_string(pd.port()) + "\n");
  other.start(second);
  EXPECT_EQ(other.wait_exit(10), 8);
  EXPECT_TRUE(contains(other.output(), vt::lang_text(100))) << other.output();

  // The first daemon runs on; its store is intact.
  ShmView v(pd.port());
  ASSERT_TRUE(v.attach());
  EXPECT_EQ(v.u8(shm::kAgentRunning), 1);
  EXPECT_EQ(v.u16(shm::kAttachCount), 1);
  EXPECT_EQ(kill(first, 0), 0);
}

// A daemon stopped (or stalled) long enough for its heartbeat to go stale
// still keeps a second one out: two daemons on one line garble each other.
TEST_F(DaemonProcess, StoppedDaemonStillKeepsASecondOut) {
  pd.write_ini();
  pd.start(daemon);
  ASSERT_TRUE(vt::wait_until([&] { return running_flag_set(); }, 10)) << pd.output();
  pid_t first = pd.pid();
  ASSERT_EQ(kill(first, SIGSTOP), 0);
  ShmView v(pd.port());
  ASSERT_TRUE(v.attach());
  EXPECT_TRUE(vt::wait_until([&] { return static_cast<uint32_t>(time(nullptr)) - v.u32(shm::kHeartbeat) > 6; }, 15));
  v.detach();

  ProgramDir other;  // its own directory, same port
  std::string second = other.install(VIGENTD_PATH);
  other.copy_language();
  other.write("vigent.ini", "[System]\nNodemon=1\nEventLog=1\n[Network]\nPort=" + std::to_string(pd.port()) + "\n");
  other.start(second);
  EXPECT_EQ(other.wait_exit(10), 8) << other.output();
  EXPECT_TRUE(contains(other.output(), vt::lang_text(100))) << other.output();

  ASSERT_EQ(kill(first, SIGCONT), 0);
  ASSERT_TRUE(pd.send_signal(SIGTERM));
  EXPECT_EQ(pd.wait_exit(10), 90);
  EXPECT_FALSE(ShmView(pd.port()).exists());
}

// After kill -9 the next daemon starts at once (its heartbeat is still
// fresh), and its orderly stop removes the store the killed one left.
TEST_F(DaemonProcess, RestartAtOnceAfterKillAndTheStoreGoesAtTheNextStop) {
  pd.write_ini();
  pd.start(daemon);
  ASSERT_TRUE(vt::wait_until([&] { return running_flag_set(); }, 10)) << pd.output();
  ASSERT_TRUE(pd.send_signal(SIGKILL));
  ASSERT_EQ(pd.wait_exit(10), 128 + SIGKILL);
  ASSERT_TRUE(ShmView(pd.port()).exists());

  pd.start(daemon);
  // A start refused for the fresh heartbeat would end with status 8 and log nothing.
  ASSERT_TRUE(vt::wait_until([&] { return vt::count_event(pd.event_log(), vt::lang_text(1)) == 2; }, 10))
      << pd.output();
  ASSERT_TRUE(pd.send_signal(SIGTERM));
  EXPECT_EQ(pd.wait_exit(10), 90) << pd.output();
  EXPECT_FALSE(ShmView(pd.port()).exists()) << "the killed daemon's count kept the store";
}

// Without a [Network] Port the store key would be 0, a private segment that
// no console finds and nothing guards: no start.
TEST_F(DaemonProcess, WithoutNetworkPortExits2) {
  struct Case {
    const char *what;
    const char *ini;  // nullptr: vigent.ini is a directory (unreadable)
  } cases[] = {{"empty file", ""},
               {"no [Network] section", "[System]\nNodemon=1\nEventLog=1\n"},
               {"Port 0", "[System]\nNodemon=1\n[Network]\nPort=0\n"},
               {"unreadable", nullptr}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.ini != nullptr) {
      pd.write("vigent.ini", c.ini);
    } else {
      unlink(pd.path("vigent.ini").c_str());
      ASSERT_EQ(mkdir(pd.path("vigent.ini").c_str(), 0755), 0);
    }
    pd.start(daemon);
    EXPECT_EQ(pd.wait_exit(10), 2);
    EXPECT_TRUE(contains(pd.output(), "[Network] Port")) << pd.output();
    EXPECT_FALSE(vt::file_exists(pd.path("event.log")));
  }
  rmdir(pd.path("vigent.ini").c_str());
}

// A device path longer than its 24-character field is reported at start
// instead of opening the cut name.
TEST_F(DaemonProcess, DevicePathsTooLongForTheirFieldAreReportedNotOpened) {
  const std::string long_path = "/dev/serial/by-id/usb-Vendor_UPS_adapter-if00";
  pd.write_ini("[UPS_00]\nName=Line\nType=VANTO02-1000\nConnection=0\nAddress=0\nPort=\"" + long_path +
               "\"\n[SMSConfig]\nPort=\"" + long_path + "\"\n[Serial_00]\nDevice=\"/dev/ttyS0\"\n");
  pd.start(daemon, {"-debug"});
  ASSERT_TRUE(vt::wait_until([&] { return contains(pd.output(), vt::lang_text(79)); }, 10)) << pd.output();
  std::string log = pd.event_log();
  EXPECT_EQ(vt::count_event(log, "[UPS_00] Port is longer than 24 characters: not opened"), 1) << log;
  EXPECT_EQ(vt::count_event(log, "[SMSConfig] Port is longer than 24 characters: not opened"), 1) << log;
  EXPECT_FALSE(contains(log, "[Serial_00] Device")) << log;
  EXPECT_FALSE(contains(pd.output(), long_path.substr(0, 24))) << pd.output();
  ASSERT_TRUE(pd.send_signal(SIGTERM));
  EXPECT_EQ(pd.wait_exit(10), 90);
}

TEST_F(DaemonProcess, StaleHeartbeatDoesNotStopAStartFreshOneDoes) {
  pd.write_ini();
  {
    // 5 seconds old: refused, and the store is left as it was.
    FakeStore fake(pd.port(), shm::kSize, 1, 0);
    ASSERT_NE(fake.p, nullptr);
    uint32_t hb = fresh_second() - 5;
    memcpy(fake.p + shm::kHeartbeat, &hb, 4);
    std::vector<unsigned char> before = fake.bytes();
    pd.start(daemon);
    EXPECT_EQ(pd.wait_exit(10), 8);
    EXPECT_TRUE(fake.bytes() == before) << "a refused start changed the store";
  }
  vt::remove_segment(pd.port());
  {
    // 6 seconds old: the previous daemon is taken as dead.
    FakeStore fake(pd.port(), shm::kSize, 1, fresh_second() - 6);
    ASSERT_NE(fake.p, nullptr);
    pd.start(daemon);
    ASSERT_TRUE(vt::wait_until([&] { return contains(pd.event_log(), vt::lang_text(1)); }, 10)) << pd.output();
    EXPECT_EQ(fake.p[shm::kAgentRunning], 1);
    ASSERT_TRUE(pd.send_signal(SIGTERM));
    EXPECT_EQ(pd.wait_exit(10), 90);
  }
}

// Whether a syslog listener takes datagrams on this host.
bool syslog_listening() {
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  strcpy(a.sun_path, "/dev/log");
  bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Without a syslog listener, the lines that the event log refused (here it
// is a directory) are kept, and written with a note that counts them when
// the log takes lines again: at the stop.
TEST_F(DaemonProcess, EventLinesOfAnOutageWithoutSyslogReachTheLogLater) {
  if (syslog_listening()) GTEST_SKIP() << "a syslog listener runs on this host";
  pd.write_ini();
  ASSERT_EQ(mkdir(pd.path("event.log").c_str(), 0755), 0);
  pd.start(daemon);
  ASSERT_TRUE(vt::wait_until([&] { return running_flag_set(); }, 10)) << pd.output();
  ASSERT_EQ(rmdir(pd.path("event.log").c_str()), 0);
  ASSERT_TRUE(pd.send_signal(SIGTERM));
  EXPECT_EQ(pd.wait_exit(10), 90);
  std::vector<std::string> texts = vt::event_texts(pd.event_log());
  ASSERT_GE(texts.size(), 4u) << pd.event_log();
  size_t kept = texts.size() - 3;  // all but the note and the two stop lines
  EXPECT_EQ(texts[0], std::to_string(kept) + " event-log lines that neither the log nor syslog took follow");
  EXPECT_EQ(texts[1], vt::lang_text(1));
  EXPECT_EQ(texts[texts.size() - 2], "Received termination signal");
  EXPECT_EQ(texts.back(), vt::lang_text(5));
  EXPECT_FALSE(contains(pd.event_log(), "went to syslog")) << pd.event_log();
}

// slow: -test ends the daemon after about 20 seconds.
TEST_F(DaemonProcess, TestModeEndsByItselfWithStatus0) {
  pd.write_ini();
  pd.start(daemon, {"-test"});
  EXPECT_EQ(pd.wait_exit(40), 0) << pd.output();
  std::string log = pd.event_log();
  std::vector<std::string> texts = vt::event_texts(log);
  std::vector<std::string> expect = {vt::lang_text(1), "Test mode started", "Test mode stops", vt::lang_text(5)};
  std::vector<std::string> got;
  for (const auto &t : texts)
    for (const auto &e : expect)
      if (t == e) got.push_back(t);
  EXPECT_EQ(got, expect) << log;
  // Column layout: "dd.mm.yyyy hh:mm:ss " + 16-character name column, then
  // four blanks for the program's own messages, the text from column 40.
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    ASSERT_GE(line.size(), 40u) << line;
    EXPECT_EQ(line[2], '.');
    EXPECT_EQ(line[5], '.');
    EXPECT_EQ(line[10], ' ');
    EXPECT_EQ(line[13], ':');
    EXPECT_EQ(line[16], ':');
    EXPECT_EQ(line.substr(19, 21), std::string(21, ' ')) << line;
  }
  EXPECT_FALSE(ShmView(pd.port()).exists());
}

TEST_F(DaemonProcess, UnsupportedOptionEndsAtOnceAfterEarlierOptions) {
  pd.write_ini();
  pd.start(daemon, {"-debug", "-install", "-test"});
  EXPECT_EQ(pd.wait_exit(10), 0);
  EXPECT_TRUE(contains(pd.output(), "\n\r -install - This parameter not supported !"));
  EXPECT_FALSE(ShmView(pd.port()).exists());
  EXPECT_FALSE(vt::file_exists(pd.path("event.log")));
}

// Finds the process whose program is `exe`, other than `not_pid`.
pid_t find_process(const std::string &exe) {
  DIR *d = opendir("/proc");
  pid_t found = -1;
  while (dirent *e = d != nullptr ? readdir(d) : nullptr) {
    pid_t p = atoi(e->d_name);
    if (p <= 0) continue;
    char buf[512];
    std::string link = "/proc/" + std::string(e->d_name) + "/exe";
    ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0) continue;
    buf[n] = 0;
    if (exe == buf) found = p;
  }
  if (d != nullptr) closedir(d);
  return found;
}

TEST_F(DaemonProcess, DaemonisesWithStandardDescriptorsOnDevNull) {
  pd.write("vigent.ini", "[System]\nEventLog=1\n[Network]\nPort=" + std::to_string(pd.port()) + "\n");
  pd.start(daemon);
  EXPECT_EQ(pd.wait_exit(10), 0) << "the parent ends after the fork";
  ASSERT_TRUE(vt::wait_until([&] { return running_flag_set(); }, 10));
  pid_t child = find_process(daemon);
  ASSERT_GT(child, 0);
  for (int fd = 0; fd <= 2; fd++) {
    char buf[256];
    std::string link = "/proc/" + std::to_string(child) + "/fd/" + std::to_string(fd);
    ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    ASSERT_GT(n, 0) << "descriptor " << fd << " is closed";
    buf[n] = 0;
    EXPECT_STREQ(buf, "/dev/null") << "descriptor " << fd;
  }
  kill(child, SIGTERM);
  EXPECT_TRUE(vt::wait_until([&] { return !ShmView(pd.port()).exists(); }, 10));
  EXPECT_TRUE(vt::wait_until([&] { return kill(child, 0) != 0; }, 10));
}

TEST_F(DaemonProcess, ReducedBuildsWriteTheirStartupTexts) {
  struct Case {
    const char *program;
    bool one_thread_texts;
  } cases[] = {{VIGENTD_MONO_PATH, true}, {VIGENTD_LITE_PATH, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.program);
    unlink(pd.path("event.log").c_str());
    std::string prog = pd.install(c.program);
    pd.write_ini("[ModemConfig]\nAllowed=0\n[Serial_00]\nDevice=USB\n");
    pd.start(prog);
    ASSERT_TRUE(vt::wait_until([&] { return running_flag_set(); }, 10)) << pd.output();
    ASSERT_TRUE(vt::wait_until([&] { return contains(pd.event_log(), "USB support"); }, 10));
    std::string log = pd.event_log();
    int n = c.one_thread_texts ? 1 : 0;
    EXPECT_EQ(vt::count_event(log, "The modem comm.support not works in one-thread version of Vigentd"), n) << log;
    EXPECT_EQ(vt::count_event(log, "The GSM comm.support not works in one-thread version of Vigentd"), n);
    EXPECT_EQ(vt::count_event(log, "The WAP comm.support not works in one-thread version of Vigentd"), n);
    EXPECT_EQ(vt::count_event(log, "USB support not included in this version of Vigentd"), 1);
    ASSERT_TRUE(pd.send_signal(SIGTERM));
    EXPECT_EQ(pd.wait_exit(10), 90);
  }
}

}  // namespace
