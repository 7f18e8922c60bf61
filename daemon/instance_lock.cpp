// The daemon's single-instance lock: one lock file per port, in a directory
// that only the daemon's user can write (/run/vigent for root, /tmp/vigent-
// <uid> for any other user), so that another local user can neither hold the
// lock nor remove it.  The directory and the file are checked before use and
// opened without following links; what fails the checks is refused, never
// worked around.  The lock file holds the pid of the daemon that holds it
// until its stop empties it.  Runs on the main thread during start-up and in
// the stop; writes instance_lock_fd.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "daemon/daemon.h"

int instance_lock_fd = -1;

namespace {

const char LOCK_BASE_HOOK[] = "VIGENT_LOCK_BASE";
const char ROOT_LOCK_BASE[] = "/run";   // parent of root's lock directory
const char USER_LOCK_BASE[] = "/tmp";   // parent of any other user's
enum : mode_t {
  LOCK_DIR_MODE = 0700,    // the lock directory as it is created
  LOCK_FILE_MODE = 0600,   // the lock file as it is created
  FOREIGN_WRITE = S_IWGRP | S_IWOTH,  // bits that let others change the directory
};
enum : int {
  PID_TEXT = 24,  // bytes of the lock file that are read for its pid
};

std::string with_reason(const std::string &path, const char *reason, int err = 0) {
  std::string s = path + ": " + reason;
  if (err != 0) s = s + " (" + strerror(err) + ")";
  return s;
}

// Opens the lock directory, creating it 0700 when missing, and checks that
// it is a directory (not a link) of this user that nobody else can write.
// The descriptor, or -1 with *why set.
int open_lock_dir(const std::string &dir, std::string *why) {
  if (mkdir(dir.c_str(), LOCK_DIR_MODE) != 0 && errno != EEXIST) {
    *why = with_reason(dir, "the lock directory cannot be created", errno);
    return -1;
  }
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == ELOOP || err == ENOTDIR)
      *why = with_reason(dir, "the lock directory is a symbolic link or not a directory");
    else
      *why = with_reason(dir, "the lock directory cannot be opened", err);
    return -1;
  }
  struct stat st;
  const char *reason = nullptr;
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))
    reason = "the lock directory is not a directory";
  else if (st.st_uid != geteuid())
    reason = "the lock directory belongs to another user";
  else if ((st.st_mode & FOREIGN_WRITE) != 0)
    reason = "others may write to the lock directory";
  if (reason != nullptr) {
    *why = with_reason(dir, reason);
    close(fd);
    return -1;
  }
  return fd;
}

// Opens the lock file inside the checked directory without following a link
// (and without blocking on a FIFO), and checks that it is a regular file of
// this user with no other name.  The descriptor, or -1 with *why set.
int open_lock_file(int dir_fd, const std::string &path, const std::string &name, std::string *why) {
  int fd = openat(dir_fd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, LOCK_FILE_MODE);
  if (fd < 0) {
    int err = errno;
    if (err == ELOOP)
      *why = with_reason(path, "the lock file is a symbolic link");
    else if (err == EISDIR)
      *why = with_reason(path, "the lock file is not a regular file");
    else
      *why = with_reason(path, "the lock file cannot be opened", err);
    return -1;
  }
  struct stat st;
  const char *reason = nullptr;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    reason = "the lock file is not a regular file";
  else if (st.st_uid != geteuid())
    reason = "the lock file belongs to another user";
  else if (st.st_nlink != 1)
    reason = "the lock file has another name";
  if (reason != nullptr) {
    *why = with_reason(path, reason);
    close(fd);
    return -1;
  }
  return fd;
}

// The pid an earlier holder left in the lock file, 0 when it is empty.
long recorded_pid(int fd) {
  char text[PID_TEXT + 1];
  ssize_t n = pread(fd, text, PID_TEXT, 0);
  if (n <= 0) return 0;
  text[n] = '\0';
  long pid = strtol(text, nullptr, 10);
  return pid > 0 ? pid : 0;
}

}  // namespace

std::string instance_lock_dir() {
  const char *hook = getenv(LOCK_BASE_HOOK);
  bool root = geteuid() == 0;
  std::string base = hook != nullptr && *hook != '\0' ? hook : root ? ROOT_LOCK_BASE : USER_LOCK_BASE;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string name = root ? "vigent" : "vigent-" + std::to_string(static_cast<unsigned long>(geteuid()));
  return base + "/" + name;
}

std::string instance_lock_path(u16 port) {
  return instance_lock_dir() + "/vigentd." + std::to_string(port) + ".lock";
}

int take_instance_lock(u16 port, std::string *why, bool *left_by_killed) {
  *left_by_killed = false;
  why->clear();
  std::string dir = instance_lock_dir();
  int dir_fd = open_lock_dir(dir, why);
  if (dir_fd < 0) return INSTANCE_LOCK_REFUSED;
  std::string name = "vigentd." + std::to_string(port) + ".lock";
  int fd = open_lock_file(dir_fd, dir + "/" + name, name, why);
  close(dir_fd);
  if (fd < 0) return INSTANCE_LOCK_REFUSED;
  int r;
  while ((r = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (r != 0) {
    int err = errno;
    close(fd);
    if (err == EWOULDBLOCK) return INSTANCE_LOCK_BUSY;
    *why = with_reason(dir + "/" + name, "the lock file cannot be locked", err);
    return INSTANCE_LOCK_REFUSED;
  }
  *left_by_killed = recorded_pid(fd) != 0;
  instance_lock_fd = fd;
  return INSTANCE_LOCK_HELD;
}

void instance_lock_mark() {
  if (instance_lock_fd < 0) return;
  std::string text = std::to_string(static_cast<long>(getpid())) + "\n";
  if (ftruncate(instance_lock_fd, 0) != 0) return;
  ssize_t n = pwrite(instance_lock_fd, text.data(), text.size(), 0);
  (void)n;
}

void instance_lock_unmark() {
  if (instance_lock_fd < 0) return;
  int r = ftruncate(instance_lock_fd, 0);
  (void)r;
}
