// gsmsim: the options, the pseudo-terminal (and its --link symlink), the log
// and the event loop that hands received bytes to the modem and writes its
// answers.  One thread; the signal handler only sets a flag and wakes the
// loop through a pipe.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gsmsim.h"

namespace gsmsim {

namespace {
FILE *LOG = nullptr;
struct timespec START;
}  // namespace

void log_open(const std::string &path) {
  clock_gettime(CLOCK_MONOTONIC, &START);
  if (!path.empty()) LOG = fopen(path.c_str(), "a");
}

void log_line(const std::string &kind, const std::string &text) {
  if (LOG == nullptr) return;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  long ms = (now.tv_sec - START.tv_sec) * 1000 + (now.tv_nsec - START.tv_nsec) / 1000000;
  fprintf(LOG, "%ld %s %s\n", ms, kind.c_str(), text.c_str());
  fflush(LOG);
}

std::string shown(const std::string &text) {
  std::string out;
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7F) {
      char b[8];
      snprintf(b, sizeof b, "<%02X>", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace gsmsim

using namespace gsmsim;

namespace {

int SIG_PIPE[2] = {-1, -1};
volatile sig_atomic_t SIGNALLED = 0;

void on_signal(int) {
  SIGNALLED = 1;
  char c = 1;
  if (write(SIG_PIPE[1], &c, 1) < 0) {
  }
}

void usage() {
  fprintf(stderr,
          "usage: gsmsim [--link PATH] [--log FILE] [--no-echo] [--fault error|silent:CMD[:COUNT]]...\n"
          "  CMD: AT, ATZ, AT+CSCA, AT+CMGF, AT+CMGS (its prompt) or PDU (the answer to a PDU)\n");
}

// Replaces a symlink (never another kind of file) by one to target.
bool make_link(const std::string &path, const std::string &target) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      fprintf(stderr, "gsmsim: %s exists and is not a symlink\n", path.c_str());
      return false;
    }
    unlink(path.c_str());
  }
  if (symlink(target.c_str(), path.c_str()) != 0) {
    fprintf(stderr, "gsmsim: symlink %s: %s\n", path.c_str(), strerror(errno));
    return false;
  }
  return true;
}

// Writes all bytes to the master, waiting briefly when the pty is full.
void write_all(int fd, const std::string &b) {
  size_t off = 0;
  int tries = 0;
  while (off < b.size()) {
    ssize_t n = write(fd, b.data() + off, b.size() - off);
    if (n > 0) {
      off += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && ++tries <= 20) {
      struct pollfd p = {fd, POLLOUT, 0};
      poll(&p, 1, 100);
      continue;
    }
    log_line("note", "write failed after " + std::to_string(off) + " of " + std::to_string(b.size()) + " bytes");
    return;
  }
}

}  // namespace

int main(int argc, char **argv) {
  std::string link_path, log_path;
  std::vector<Fault> faults;
  bool echo = true;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    bool has_value = i + 1 < argc;
    if (a == "--link" && has_value) {
      link_path = argv[++i];
    } else if (a == "--log" && has_value) {
      log_path = argv[++i];
    } else if (a == "--no-echo") {
      echo = false;
    } else if (a == "--fault" && has_value) {
      Fault f;
      if (!parse_fault(argv[++i], f)) {
        fprintf(stderr, "gsmsim: bad fault '%s'\n", argv[i]);
        usage();
        return 2;
      }
      faults.push_back(f);
    } else {
      usage();
      return 2;
    }
  }

  int master = -1, slave = -1;
  struct termios raw;
  memset(&raw, 0, sizeof raw);
  cfmakeraw(&raw);
  if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) {
    fprintf(stderr, "gsmsim: openpty: %s\n", strerror(errno));
    return 1;
  }
  // The slave stays open here too, so that the master never sees a hang-up
  // while the sender has the port closed.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  const char *name = ttyname(slave);
  if (name == nullptr) {
    fprintf(stderr, "gsmsim: ttyname: %s\n", strerror(errno));
    return 1;
  }
  std::string pty = name;
  if (!link_path.empty() && !make_link(link_path, pty)) return 1;
  log_open(log_path);
  if (pipe(SIG_PIPE) != 0) return 1;
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  printf("PTY %s\n", pty.c_str());
  fflush(stdout);
  fprintf(stderr, "gsmsim: GSM modem on %s%s%s\n", pty.c_str(), link_path.empty() ? "" : " linked from ",
          link_path.c_str());
  log_line("start", pty);

  Modem modem(faults, echo);
  while (!SIGNALLED) {
    struct pollfd p[2] = {{master, POLLIN, 0}, {SIG_PIPE[0], POLLIN, 0}};
    int r = poll(p, 2, 1000);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    if ((p[0].revents & POLLIN) != 0) {
      char buf[512];
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) {
        std::string answer = modem.feed(buf, static_cast<size_t>(n));
        if (!answer.empty()) write_all(master, answer);
      }
    } else if ((p[0].revents & (POLLHUP | POLLERR)) != 0) {
      // No reader on the slave side for the moment: wait for the next open.
      usleep(20000);
    }
  }
  log_line("stop", std::to_string(modem.pdus()) + " pdus");
  if (!link_path.empty()) {
    struct stat st;
    if (lstat(link_path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(link_path.c_str());
  }
  close(slave);
  close(master);
  if (LOG != nullptr) fclose(LOG);
  return 0;
}
