// The daemon's single-instance lock against another local user: the lock
// directory lives under a temporary base (the VIGENT_LOCK_BASE hook) that
// plays /run or /tmp, a child that becomes nobody plays the hostile user,
// and links and foreign files planted in the lock directory must make the
// daemon refuse to start (status 8, saying why) instead of running beside
// another one.  A daemon killed while a console is attached is restarted at
// once.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support/progdir.h"
#include "support/tempdir.h"
#include "support/test_names.h"

using vt::ProgramDir;
using vt::ShmView;
using vt::contains;
namespace shm = vt::shm;

namespace {

const char LOCK_BASE_HOOK[] = "VIGENT_LOCK_BASE";

struct Nobody {
  uid_t uid = 65534;
  gid_t gid = 65534;
  Nobody() {
    if (const passwd *pw = getpwnam("nobody")) {
      uid = pw->pw_uid;
      gid = pw->pw_gid;
    }
  }
};

// Runs fn in a child that has become nobody; its result (0..255), or -1
// when the child could not become nobody or died.
int as_nobody(const std::function<int()> &fn) {
  Nobody n;
  pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(n.gid) != 0 || setuid(n.uid) != 0) _exit(255);
    _exit(fn() & 0xFF);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

// Bits of what the hostile user managed to do.
enum : int {
  READ_LOCK = 1,
  LOCKED_IT = 2,
  REMOVED_IT = 4,
  CREATED_BESIDE = 8,
  MOVED_DIRECTORY = 16,
};

class InstanceLock : public ::testing::Test {
 protected:
  ProgramDir pd;
  vt::TempDir base{"vigent-lockbase"};
  std::string daemon;

  void SetUp() override {
    ASSERT_TRUE(base.ok());
    // Like /run: root's, and others may enter it but not write in it.
    ASSERT_EQ(chmod(base.dir().c_str(), 0755), 0);
    setenv(LOCK_BASE_HOOK, base.dir().c_str(), 1);
    daemon = pd.install(VIGENTD_PATH);
    pd.copy_language();
    pd.write_ini();
  }
  void TearDown() override {
    if (pd.pid() > 0 && pd.send_signal(SIGTERM)) pd.wait_exit(20);
    unsetenv(LOCK_BASE_HOOK);
  }

  std::string lock_dir() const { return base.path("vigent"); }
  std::string lock_file() const { return lock_dir() + "/vigentd." + std::to_string(pd.port()) + ".lock"; }
  bool running_flag_set() const {
    ShmView v(pd.port());
    return v.attach() && v.u8(shm::kAgentRunning) == 1;
  }
  bool started() const { return vt::count_event(pd.event_log(), vt::lang_text(1)) >= 1; }
};

TEST_F(InstanceLock, AnotherUserCanNeitherHoldNorRemoveTheLock) {
  pd.start(daemon);
  ASSERT_TRUE(vt::wait_until([&] { return running_flag_set(); }, 10)) << pd.output();

  struct stat st;
  ASSERT_EQ(lstat(lock_dir().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, 0u);
  ASSERT_EQ(lstat(lock_file().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 077, 0u);
  EXPECT_EQ(vt::read_file(lock_file()), std::to_string(pd.pid()) + "\n");

  const std::string file = lock_file(), dir = lock_dir(), moved = base.path("moved");
  int done = as_nobody([&] {
    int got = 0;
    int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd >= 0) {
      got |= READ_LOCK;
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) got |= LOCKED_IT;
    }
    if (unlink(file.c_str()) == 0) got |= REMOVED_IT;
    int other = open((dir + "/vigentd.1.lock").c_str(), O_RDWR | O_CREAT, 0644);
    if (other >= 0) got |= CREATED_BESIDE;
    if (rename(dir.c_str(), moved.c_str()) == 0) got |= MOVED_DIRECTORY;
    return got;
  });
  EXPECT_EQ(done, 0) << "what nobody managed (bits)";
  ASSERT_EQ(lstat(lock_file().c_str(), &st), 0);

  // The lock holds: a second daemon of the port is refused as before.
  ProgramDir other;
  std::string second = other.install(VIGENTD_PATH);
  other.copy_language();
  other.write("vigent.ini", "[System]\nNodemon=1\nEventLog=1\n[Network]\nPort=" + std::to_string(pd.port()) + "\n");
  other.start(second);
  EXPECT_EQ(other.wait_exit(10), 8) << other.output();
  EXPECT_TRUE(contains(other.output(), vt::lang_text(100))) << other.output();
  EXPECT_EQ(kill(pd.pid(), 0), 0);

  // Its orderly stop empties the lock file: no holder is named any more.
  ASSERT_TRUE(pd.send_signal(SIGTERM));
  EXPECT_EQ(pd.wait_exit(10), 90);
  EXPECT_EQ(vt::read_file(lock_file()), "");
}

// What a hostile user (or an accident) leaves where the lock goes, and the
// reason the daemon gives for refusing it.
struct Planted {
  const char *name;
  // Plants the thing; dir is the lock directory, file the lock file.
  std::function<bool(const vt::TempDir &base, const std::string &dir, const std::string &file)> plant;
  const char *reason;
  bool at_file;  // the reason names the lock file, else the directory
};
void PrintTo(const Planted &p, std::ostream *os) { *os << p.name; }

bool own_dir(const std::string &dir) { return mkdir(dir.c_str(), 0700) == 0; }

class PlantedLockPath : public InstanceLock, public ::testing::WithParamInterface<Planted> {};

TEST_P(PlantedLockPath, RefusesTheStartAndSaysWhy) {
  const Planted &c = GetParam();
  ASSERT_TRUE(c.plant(base, lock_dir(), lock_file()));
  pd.start(daemon);
  EXPECT_EQ(pd.wait_exit(10), 8) << pd.output();
  std::string where = c.at_file ? lock_file() : lock_dir();
  EXPECT_TRUE(contains(pd.output(), "No single-instance lock: " + where + ": " + c.reason)) << pd.output();
  EXPECT_FALSE(started()) << pd.event_log();
  EXPECT_FALSE(running_flag_set());
  // Nothing was created or written through a link.
  EXPECT_FALSE(vt::file_exists(base.path("target"))) << "written through a link";
  EXPECT_FALSE(vt::file_exists(base.path("elsewhere/vigentd." + std::to_string(pd.port()) + ".lock")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedLockPath,
    ::testing::Values(
        Planted{"DirectoryIsASymlink",
                [](const vt::TempDir &b, const std::string &dir, const std::string &) {
                  return own_dir(b.path("elsewhere")) && symlink(b.path("elsewhere").c_str(), dir.c_str()) == 0;
                },
                "the lock directory is a symbolic link or not a directory", false},
        Planted{"DirectoryIsAFile",
                [](const vt::TempDir &, const std::string &dir, const std::string &) {
                  return vt::write_file(dir, "x");
                },
                "the lock directory is a symbolic link or not a directory", false},
        // Where the base is open to everybody (like /tmp), nobody makes the
        // directory first.
        Planted{"DirectoryMadeByAnotherUser",
                [](const vt::TempDir &b, const std::string &dir, const std::string &) {
                  return chmod(b.dir().c_str(), 01777) == 0 && as_nobody([&] { return own_dir(dir) ? 0 : 1; }) == 0;
                },
                "the lock directory belongs to another user", false},
        Planted{"DirectoryWritableByOthers",
                [](const vt::TempDir &, const std::string &dir, const std::string &) {
                  return own_dir(dir) && chmod(dir.c_str(), 0733) == 0;
                },
                "others may write to the lock directory", false},
        Planted{"FileIsASymlink",
                [](const vt::TempDir &b, const std::string &dir, const std::string &file) {
                  return own_dir(dir) && symlink(b.path("target").c_str(), file.c_str()) == 0;
                },
                "the lock file is a symbolic link", true},
        Planted{"FileOfAnotherUser",
                [](const vt::TempDir &, const std::string &dir, const std::string &file) {
                  Nobody n;
                  return own_dir(dir) && vt::write_file(file, "") && chown(file.c_str(), n.uid, n.gid) == 0;
                },
                "the lock file belongs to another user", true},
        Planted{"FileIsAFifo",
                [](const vt::TempDir &, const std::string &dir, const std::string &file) {
                  return own_dir(dir) && mkfifo(file.c_str(), 0600) == 0;
                },
                "the lock file is not a regular file", true},
        Planted{"FileIsADirectory",
                [](const vt::TempDir &, const std::string &dir, const std::string &file) {
                  return own_dir(dir) && mkdir(file.c_str(), 0700) == 0;
                },
                "the lock file is not a regular file", true},
        Planted{"FileWithASecondName",
                [](const vt::TempDir &, const std::string &dir, const std::string &file) {
                  return own_dir(dir) && vt::write_file(file, "") && link(file.c_str(), (dir + "/other").c_str()) == 0;
                },
                "the lock file has another name", true}),
    vt::PrintedName());

// A killed daemon leaves its running flag and a fresh heartbeat; a console
// keeps the store attached.  Holding the lock, the next daemon knows the
// flag is a dead one's and starts at once.
TEST_F(InstanceLock, KilledDaemonRestartsAtOnceWhileAConsoleIsAttached) {
  pd.start(daemon);
  ASSERT_TRUE(vt::wait_until([&] { return running_flag_set(); }, 10)) << pd.output();
  ShmView console(pd.port());  // plays the console's attachment
  ASSERT_TRUE(console.attach());
  ASSERT_TRUE(pd.send_signal(SIGKILL));
  ASSERT_EQ(pd.wait_exit(10), 128 + SIGKILL);
  ASSERT_EQ(console.u8(shm::kAgentRunning), 1);

  pd.start(daemon);
  // A start that waited for the heartbeat to go stale would take over five
  // seconds, one that trusted it would end with status 8.
  EXPECT_TRUE(vt::wait_until([&] { return vt::count_event(pd.event_log(), vt::lang_text(1)) == 2; }, 4))
      << pd.output();
  EXPECT_EQ(console.u8(shm::kAgentRunning), 1);
  EXPECT_EQ(vt::read_file(lock_file()), std::to_string(pd.pid()) + "\n");
  ASSERT_TRUE(pd.send_signal(SIGTERM));
  EXPECT_EQ(pd.wait_exit(10), 90) << pd.output();
}

}  // namespace
