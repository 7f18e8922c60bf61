// modemsim: the options, the pseudo-terminal (and its --link symlink), the
// carrier file, the log, the control socket through which a test plays the
// far end of the line, and the event loop.  One thread; the signal handler
// only sets a flag and wakes the loop through a pipe.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "modemsim.h"
#include "simcore.h"

namespace modemsim {

// Runs one Hayes modem from a single poll loop. Pty bytes go to from_dte and complete
// control-socket lines go to control; then tick runs the timers, take_output is written back to
// the pty and a changed carrier is written to its file. Input is handled before the timers, so
// what either produces goes out in the same round. The clock must be started before anything reads
// the time, and the PTY line is printed only once the link, the control socket and the signal
// handlers are in place, so a reader can take it as the sign to begin.
void log_open(const std::string &path) { simcore::trace_open(path, "a"); }

static long now_ms() { return static_cast<long>(simcore::ms_since_start()); }

void log_line(const std::string &kind, const std::string &text) { simcore::trace_line(kind + " " + text); }

std::string shown(const std::string &text) { return simcore::shown(text, 0x20); }

}  // namespace modemsim

using namespace modemsim;

namespace {

const size_t MAX_LINE = 8192;

void usage() {
  fprintf(stderr,
          "usage: modemsim [--link PATH] [--log FILE] [--carrier-file FILE] [--control SOCKET]\n"
          "                [--number NUMBER:MODE[:MS]]... [--default-dial MODE[:MS]]\n"
          "                [--guard-ms N] [--ring-ms N] [--max-rings N]\n"
          "  MODE: answer, busy, no-answer, no-carrier, no-dialtone\n");
}

// Writes "1" or "0" to the carrier file, replaced whole.
void write_carrier(const std::string &path, bool on) {
  if (path.empty()) return;
  // The temporary file lies beside the target, so rename stays within one file system and a reader
  // sees the old digit or the new one, never an empty file.
  std::string tmp = path + ".tmp";
  FILE *f = fopen(tmp.c_str(), "w");
  if (f == nullptr) return;
  fputs(on ? "1\n" : "0\n", f);
  fclose(f);
  rename(tmp.c_str(), path.c_str());
}

void write_all(int fd, const std::string &b) {
  // The 40 waits of 50 ms are a budget for the whole call, so a pty that nobody reads holds up the
  // loop for about 2 s before the rest is dropped and logged.
  size_t off = simcore::write_all(fd, b.data(), b.size(), 40, 50);
  if (off < b.size())
    log_line("note", "write failed after " + std::to_string(off) + " of " + std::to_string(b.size()) + " bytes");
}

// Splits at runs of white space and never yields an empty word: "ring \r" gives just "ring", so
// lines ending in CR LF work too.
std::vector<std::string> words(const std::string &line) {
  std::vector<std::string> w;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isspace(static_cast<unsigned char>(line[i]))) i++;
    size_t j = i;
    while (j < line.size() && !isspace(static_cast<unsigned char>(line[j]))) j++;
    if (j > i) w.push_back(line.substr(i, j - i));
    i = j;
  }
  return w;
}

// One control command; the reply line without its line end.
std::string control(Hayes &modem, const std::string &line) {
  std::vector<std::string> w = words(line);
  if (w.empty()) return "ERR empty command";
  long now = now_ms();
  const std::string &c = w[0];
  log_line("control", shown(line));
  if (c == "ring" && w.size() == 1) return modem.ring(now) ? "OK" : "ERR line busy";
  if (c == "hangup" && w.size() == 1) return modem.hangup(now) ? "OK" : "ERR no call";
  if (c == "state" && w.size() == 1) return "OK " + modem.state_text();
  if (c == "number" && (w.size() == 3 || w.size() == 4)) {
    DialPlan p;
    // Rejoins the words into the form parse_plan reads: "number 555 busy 300" gives "busy:300".
    std::string spec = w[2] + (w.size() == 4 ? ":" + w[3] : "");
    if (!parse_plan(spec, nullptr, p)) return "ERR bad mode";
    modem.set_plan(w[1], p);
    return "OK";
  }
  // wrap only returns the frame, send-frame also sends it, and send passes the bytes on unframed.
  // For "send-frame 41" the length is 9 and the byte sum 584 (0x248), so the reply is "OK
  // 0100FEFF0900414802".
  if ((c == "send" || c == "send-frame" || c == "wrap") && w.size() == 2) {
    Bytes b;
    if (!unhex(w[1], b)) return "ERR bad hex";
    if (c == "wrap") return "OK " + hex(wrap(b));
    if (c == "send-frame") b = wrap(b);
    return modem.send(b) ? "OK " + hex(b) : "ERR not connected";
  }
  if (c == "frames" && w.size() == 1) return "OK " + std::to_string(modem.station().frames().size());
  if (c == "frame" && w.size() == 2) {
    char *end = nullptr;
    long i = strtol(w[1].c_str(), &end, 10);
    const std::vector<Frame> &f = modem.station().frames();
    // The whole word must be a number, so "2x" is refused, and the sign is tested before the cast,
    // which would turn -1 into a huge index. Indexes start at 0 and begin again after "clear".
    if (*end != '\0' || i < 0 || static_cast<size_t>(i) >= f.size()) return "ERR no such frame";
    const Frame &fr = f[static_cast<size_t>(i)];
    return std::string("OK ok=") + (fr.ok ? "1" : "0") + " bytes=" + hex(fr.bytes) + " datagram=" + hex(fr.datagram);
  }
  if (c == "text" && w.size() == 1) return "OK " + hex(modem.station().text());
  if (c == "clear" && w.size() == 1) {
    modem.station().clear();
    return "OK";
  }
  return "ERR unknown command";
}

// One control connection. in holds the bytes after the last newline, and fd is -1 from closing
// until the sweep at the end of the round.
struct Client {
  int fd;
  std::string in;
};

int open_control(const std::string &path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  struct sockaddr_un sa;
  memset(&sa, 0, sizeof sa);
  sa.sun_family = AF_UNIX;
  // A path of exactly the array's size is refused too, because the copy below includes the
  // terminating NUL.
  if (path.size() >= sizeof sa.sun_path) {
    close(fd);
    return -1;
  }
  memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  // A socket file left by an earlier run would make bind fail with "address in use".
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char **argv) {
  simcore::trace_start();
  std::string link_path, log_path, carrier_path, control_path;
  Options opt;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    // An option given last without its value fails its test here and ends in the usage branch.
    bool has_value = i + 1 < argc;
    // Consumes the next argument, so has_value must be tested first. Accepts "0" and "250",
    // refuses "-5" and "12ms".
    auto number = [&](long &out) {
      char *end = nullptr;
      out = strtol(argv[++i], &end, 10);
      return *end == '\0' && out >= 0;
    };
    if (a == "--link" && has_value) {
      link_path = argv[++i];
    } else if (a == "--log" && has_value) {
      log_path = argv[++i];
    } else if (a == "--carrier-file" && has_value) {
      carrier_path = argv[++i];
    } else if (a == "--control" && has_value) {
      control_path = argv[++i];
    } else if (a == "--number" && has_value) {
      std::string num;
      DialPlan p;
      if (!parse_plan(argv[++i], &num, p)) {
        fprintf(stderr, "modemsim: bad number plan '%s'\n", argv[i]);
        usage();
        return 2;
      }
      opt.plans[num] = p;
    } else if (a == "--default-dial" && has_value) {
      if (!parse_plan(argv[++i], nullptr, opt.default_plan)) {
        fprintf(stderr, "modemsim: bad dial plan '%s'\n", argv[i]);
        usage();
        return 2;
      }
    } else if (a == "--guard-ms" && has_value) {
      if (!number(opt.guard_ms)) return usage(), 2;
    } else if (a == "--ring-ms" && has_value) {
      if (!number(opt.ring_ms)) return usage(), 2;
    } else if (a == "--max-rings" && has_value) {
      if (!number(opt.max_rings)) return usage(), 2;
    } else {
      usage();
      return 2;
    }
  }

  simcore::Pty tty;
  std::string err;
  if (!simcore::open_raw_pty(tty, link_path, err)) {
    fprintf(stderr, "modemsim: %s\n", err.c_str());
    return 1;
  }
  const int master = tty.master;
  const std::string &pty = tty.name;
  int listener = -1;
  if (!control_path.empty() && (listener = open_control(control_path)) < 0) {
    fprintf(stderr, "modemsim: control socket %s: %s\n", control_path.c_str(), strerror(errno));
    return 1;
  }
  log_open(log_path);
  // Must precede the loop, since signal_fd is -1 until the pipe exists.
  if (!simcore::catch_stop_signals()) return 1;

  Hayes modem(opt);
  bool carrier = false;
  // Clears a "1" left by an earlier run; from here on, carrier mirrors the value last reported.
  write_carrier(carrier_path, false);
  printf("PTY %s\n", pty.c_str());
  // Stdout is fully buffered when it is a pipe, so without the flush a waiting parent would not
  // see the name.
  fflush(stdout);
  log_line("start", pty);

  std::vector<Client> clients;
  while (!simcore::stop_signalled()) {
    // Rebuilt each round in a fixed order: the pty, the signal pipe, the listener if there is one,
    // then the clients in the order of their vector.
    std::vector<struct pollfd> p;
    p.push_back({master, POLLIN, 0});
    // The byte in this pipe wakes poll even when the signal lands between the flag test and the
    // poll call.
    p.push_back({simcore::signal_fd(), POLLIN, 0});
    if (listener >= 0) p.push_back({listener, POLLIN, 0});
    for (const Client &c : clients) p.push_back({c.fd, POLLIN, 0});
    // The 20 ms limit keeps tick running while no input arrives.
    int r = poll(p.data(), p.size(), 20);
    if (r < 0 && errno != EINTR) break;
    long now = now_ms();
    if (r > 0 && (p[0].revents & POLLIN) != 0) {
      uint8_t buf[2048];
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) modem.from_dte(buf, static_cast<size_t>(n), now);
    } else if (r > 0 && (p[0].revents & (POLLHUP | POLLERR)) != 0) {
      // A lasting hang-up makes poll return at once, so this pause keeps the loop from spinning.
      usleep(20000);
    }
    if (listener >= 0 && r > 0 && (p[2].revents & POLLIN) != 0) {
      int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) clients.push_back({fd, ""});
    }
    size_t first_client = listener >= 0 ? 3 : 2;
    // A client accepted just above has no poll entry yet, and the second test skips it until the
    // next round: with one older client p has 4 entries, and the new one would need index 4.
    for (size_t k = 0; k < clients.size() && first_client + k < p.size(); k++) {
      if ((p[first_client + k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      Client &c = clients[k];
      char buf[4096];
      ssize_t n = read(c.fd, buf, sizeof buf);
      if (n <= 0) {
        close(c.fd);
        // Only marked here, because erasing now would shift the later clients against their poll
        // entries.
        c.fd = -1;
        continue;
      }
      c.in.append(buf, static_cast<size_t>(n));
      size_t nl;
      // One read may bring several commands or part of one; each full line is answered in order
      // and the remainder waits.
      while ((nl = c.in.find('\n')) != std::string::npos) {
        std::string line = c.in.substr(0, nl);
        c.in.erase(0, nl + 1);
        std::string reply = control(modem, line) + "\n";
        if (send(c.fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) break;
      }
      // Checked after the full lines are taken out, so it limits only an unfinished line.
      if (c.in.size() > MAX_LINE) {
        close(c.fd);
        c.fd = -1;
      }
    }
    // Going backwards, an erase moves only entries already visited.
    for (size_t k = clients.size(); k-- > 0;)
      if (clients[k].fd < 0) clients.erase(clients.begin() + static_cast<long>(k));
    modem.tick(now_ms());
    std::string out = modem.take_output();
    if (!out.empty()) write_all(master, out);
    // Compared once a round, so a carrier that rises and falls within one round leaves the file
    // untouched.
    if (modem.carrier() != carrier) {
      carrier = modem.carrier();
      write_carrier(carrier_path, carrier);
    }
  }
  log_line("stop", modem.state_text());
  write_carrier(carrier_path, false);
  // The link is removed only if it still names this pty, so one that another instance has since
  // pointed elsewhere stays.
  if (!link_path.empty()) simcore::remove_link(link_path, pty);
  if (!control_path.empty()) unlink(control_path.c_str());
  for (Client &c : clients) close(c.fd);
  simcore::close_pty(tty);
  simcore::trace_close();
  return 0;
}
