// simcore: pseudo-terminal, --link symlink, stop signals, trace and line
// writer of the simulators (simcore.h).  The signal handler only sets a
// flag and writes one byte to a pipe.
#include "simcore.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace simcore {

namespace {

int SIG_PIPE[2] = {-1, -1};
volatile sig_atomic_t SIGNALLED = 0;
struct timespec START;
FILE *TRACE = nullptr;

void on_signal(int) {
  SIGNALLED = 1;
  char c = 1;
  if (write(SIG_PIPE[1], &c, 1) < 0) {
  }
}

}  // namespace

bool open_pty(Pty &pty, const struct termios &settings, std::string &err) {
  struct termios t = settings;
  if (openpty(&pty.master, &pty.slave, nullptr, &t, nullptr) != 0) {
    err = std::string("openpty: ") + strerror(errno);
    return false;
  }
  tcsetattr(pty.master, TCSANOW, &t);
  char name[256];
  if (ttyname_r(pty.slave, name, sizeof name) != 0) {
    err = std::string("ttyname: ") + strerror(errno);
    close_pty(pty);
    return false;
  }
  fcntl(pty.master, F_SETFL, fcntl(pty.master, F_GETFL) | O_NONBLOCK);
  fcntl(pty.master, F_SETFD, FD_CLOEXEC);
  fcntl(pty.slave, F_SETFD, FD_CLOEXEC);
  pty.name = name;
  return true;
}

void close_pty(Pty &pty) {
  if (pty.slave >= 0) close(pty.slave);
  if (pty.master >= 0) close(pty.master);
  pty.slave = pty.master = -1;
}

bool open_raw_pty(Pty &pty, const std::string &link, std::string &err) {
  struct termios raw;
  memset(&raw, 0, sizeof raw);
  cfmakeraw(&raw);
  if (!open_pty(pty, raw, err)) return false;
  if (!link.empty() && !make_link(link, pty.name, err)) {
    close_pty(pty);
    return false;
  }
  return true;
}

bool make_link(const std::string &path, const std::string &target, std::string &err) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      err = path + " exists and is not a symbolic link";
      return false;
    }
    unlink(path.c_str());
  }
  if (symlink(target.c_str(), path.c_str()) != 0) {
    err = path + ": " + strerror(errno);
    return false;
  }
  return true;
}

void remove_link(const std::string &path, const std::string &target) {
  char buf[512];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
  if (n < 0) return;
  buf[n] = '\0';
  if (target == buf) unlink(path.c_str());
}

bool catch_stop_signals() {
  if (pipe(SIG_PIPE) != 0) return false;
  fcntl(SIG_PIPE[0], F_SETFL, O_NONBLOCK);
  fcntl(SIG_PIPE[1], F_SETFL, O_NONBLOCK);
  fcntl(SIG_PIPE[0], F_SETFD, FD_CLOEXEC);
  fcntl(SIG_PIPE[1], F_SETFD, FD_CLOEXEC);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return true;
}

bool stop_signalled() { return SIGNALLED != 0; }

int signal_fd() { return SIG_PIPE[0]; }

void drain_signal_fd() {
  char drain[16];
  while (read(SIG_PIPE[0], drain, sizeof drain) > 0) {
  }
}

void trace_start() { clock_gettime(CLOCK_MONOTONIC, &START); }

int64_t ms_since_start() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  // Whole milliseconds of the nanoseconds elapsed, always rounded down.
  // Dividing the nanosecond part on its own would round a negative part
  // (the clock has passed a second since START, but not START's fraction)
  // up instead, so that in part of every second a reading ran up to a
  // millisecond ahead, and a wait timed by two readings came out short.
  int64_t ns = (static_cast<int64_t>(t.tv_sec) - START.tv_sec) * 1000000000 + (t.tv_nsec - START.tv_nsec);
  return ns / 1000000;
}

bool trace_open(const std::string &path, const char *mode) {
  if (path.empty()) return true;
  TRACE = fopen(path.c_str(), mode);
  return TRACE != nullptr;
}

void trace_line(const std::string &text) {
  if (TRACE == nullptr) return;
  fprintf(TRACE, "%lld %s\n", static_cast<long long>(ms_since_start()), text.c_str());
  fflush(TRACE);
}

std::string shown(const std::string &text, unsigned char first_plain) {
  std::string out;
  for (unsigned char c : text) {
    if (c < first_plain || c >= 0x7F) {
      char b[8];
      snprintf(b, sizeof b, "<%02X>", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void trace_close() {
  if (TRACE != nullptr) fclose(TRACE);
  TRACE = nullptr;
}

size_t write_all(int fd, const void *data, size_t len, int tries, int wait_ms) {
  const char *p = static_cast<const char *>(data);
  size_t off = 0;
  int waited = 0;
  while (off < len) {
    ssize_t n = write(fd, p + off, len - off);
    if (n > 0) {
      off += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && ++waited <= tries) {
      struct pollfd pf = {fd, POLLOUT, 0};
      poll(&pf, 1, wait_ms);
      continue;
    }
    break;
  }
  return off;
}

}  // namespace simcore
