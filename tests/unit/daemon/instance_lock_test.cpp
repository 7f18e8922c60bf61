// The single-instance lock of a daemon that does not run as root: its own
// directory named by its user id under a base open to everybody (like /tmp),
// made 0700 and the user's; a second taker of the port is told it is busy,
// and a holder that died before its stop is recognised by the next one.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "daemon/daemon.h"
#include "support/tempdir.h"

namespace {

// Runs fn in a child that has become nobody; its result, -1 when the child
// could not become nobody or died.
int as_nobody(const std::function<int()> &fn) {
  const passwd *pw = getpwnam("nobody");
  uid_t uid = pw != nullptr ? pw->pw_uid : 65534;
  gid_t gid = pw != nullptr ? pw->pw_gid : 65534;
  pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(255);
    _exit(fn() & 0xFF);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

enum : int {
  FAILED = 1,
  WRONG_PATH = 2,
  NOT_PRIVATE = 4,
  SECOND_NOT_BUSY = 8,
  DEATH_NOT_SEEN = 16,
  STOP_NOT_SEEN = 32,
};

TEST(InstanceLockOfAUser, OwnDirectoryByUidAndTheLockHeldAgainstASecondTaker) {
  vt::TempDir base("vigent-lockbase");
  ASSERT_TRUE(base.ok());
  ASSERT_EQ(chmod(base.dir().c_str(), 01777), 0);
  setenv("VIGENT_LOCK_BASE", base.dir().c_str(), 1);
  const u16 port = 4711;
  int got = as_nobody([&]() -> int {
    int bad = 0;
    std::string why;
    bool killed = true;
    if (take_instance_lock(port, &why, &killed) != INSTANCE_LOCK_HELD || killed) return FAILED;
    std::string dir = base.dir() + "vigent-" + std::to_string(geteuid());
    if (instance_lock_path(port) != dir + "/vigentd.4711.lock") bad |= WRONG_PATH;
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 07777) != 0700)
      bad |= NOT_PRIVATE;
    instance_lock_mark();
    // Another process of the same user finds the port taken.
    pid_t second = fork();
    if (second == 0) {
      std::string w;
      bool k = false;
      _exit(take_instance_lock(port, &w, &k));
    }
    int status = 0;
    waitpid(second, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != INSTANCE_LOCK_BUSY) bad |= SECOND_NOT_BUSY;
    // The holder goes without its stop: the next taker sees it named.
    close(instance_lock_fd);
    instance_lock_fd = -1;
    if (take_instance_lock(port, &why, &killed) != INSTANCE_LOCK_HELD || !killed) bad |= DEATH_NOT_SEEN;
    // After a stop nobody is named.
    instance_lock_unmark();
    close(instance_lock_fd);
    instance_lock_fd = -1;
    if (take_instance_lock(port, &why, &killed) != INSTANCE_LOCK_HELD || killed) bad |= STOP_NOT_SEEN;
    return bad;
  });
  unsetenv("VIGENT_LOCK_BASE");
  EXPECT_EQ(got, 0) << "bits of what went wrong";
}

}  // namespace
