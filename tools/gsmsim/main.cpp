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
#include "simcore.h"

namespace gsmsim {

void log_open(const std::string &path) {
  simcore::trace_start();
  simcore::trace_open(path, "a");
}

void log_line(const std::string &kind, const std::string &text) { simcore::trace_line(kind + " " + text); }

// Blanks too are shown as <20>.
std::string shown(const std::string &text) { return simcore::shown(text, 0x21); }

}  // namespace gsmsim

using namespace gsmsim;

namespace {

void usage() {
  fprintf(stderr,
          "usage: gsmsim [--link PATH] [--log FILE] [--no-echo] [--fault error|silent:CMD[:COUNT]]...\n"
          "  CMD: AT, ATZ, AT+CSCA, AT+CMGF, AT+CMGS (its prompt) or PDU (the answer to a PDU)\n");
}

// Writes all bytes to the master, waiting briefly when the pty is full.
void write_all(int fd, const std::string &b) {
  size_t off = simcore::write_all(fd, b.data(), b.size(), 20, 100);
  if (off < b.size())
    log_line("note", "write failed after " + std::to_string(off) + " of " + std::to_string(b.size()) + " bytes");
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

  simcore::Pty tty;
  std::string err;
  if (!simcore::open_raw_pty(tty, link_path, err)) {
    fprintf(stderr, "gsmsim: %s\n", err.c_str());
    return 1;
  }
  const int master = tty.master;
  const std::string &pty = tty.name;
  log_open(log_path);
  if (!simcore::catch_stop_signals()) return 1;

  printf("PTY %s\n", pty.c_str());
  fflush(stdout);
  fprintf(stderr, "gsmsim: GSM modem on %s%s%s\n", pty.c_str(), link_path.empty() ? "" : " linked from ",
          link_path.c_str());
  log_line("start", pty);

  Modem modem(faults, echo);
  while (!simcore::stop_signalled()) {
    struct pollfd p[2] = {{master, POLLIN, 0}, {simcore::signal_fd(), POLLIN, 0}};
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
  if (!link_path.empty()) simcore::remove_link(link_path, pty);
  simcore::close_pty(tty);
  simcore::trace_close();
  return 0;
}
