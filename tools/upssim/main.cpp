// upssim: plays VANTO and DORIX UPS units on a pseudo-terminal (or a given
// serial device) for the daemon's end-to-end tests.  This file holds the
// options, the line, the frame log, the parser that cuts requests out of the
// byte stream, the answer queue (delays, noise, split writes) and the event
// loop.  One thread; writes FRAMES_RX and reads QUIT_ASKED.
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
#include <algorithm>
#include <deque>

#include "sim.h"
#include "simcore.h"

namespace sim {
long FRAMES_RX = 0;
bool QUIT_ASKED = false;
}  // namespace sim

using namespace sim;

namespace {

const uint8_t STX = 0x02;
const uint8_t ETX = 0x03;
const size_t MAX_FRAME = 300;        // longest request kept before it is dropped as junk
const int64_t IDLE_FLUSH_MS = 200;   // an unfinished request is given up after this pause
const int SPLIT_CHUNKS = 3;

// Noise bytes: none of them starts or ends a frame of either family.
const uint8_t NOISE[] = {0x00, 0x55, 0x7E, 0x11, 0xAA, 0x20, 0x13, 0x3F};

int LINE_FD = -1;
simcore::Pty PTY;  // the pseudo-terminal, when no --device was given

// ---- Writing answers --------------------------------------------------

struct Pending {
  int64_t due;
  Bytes bytes;
  std::string log;  // written when these bytes go out (first chunk only)
};
std::deque<Pending> QUEUE;
int64_t QUEUE_TAIL = 0;

void write_all(const Bytes &b) {
  size_t off = simcore::write_all(LINE_FD, b.data(), b.size(), 10, 100);
  if (off < b.size())
    log_line("-- write failed after " + std::to_string(off) + " of " + std::to_string(b.size()) + " bytes");
}

void write_due(int64_t now) {
  while (!QUEUE.empty() && QUEUE.front().due <= now) {
    Pending p = QUEUE.front();
    QUEUE.pop_front();
    if (!p.log.empty()) log_line(p.log);
    write_all(p.bytes);
  }
}

std::string addr_text(const Reply &r) { return r.addr >= 0 ? std::to_string(r.addr) : "-"; }

// Queues an answer with the faults that act on the line: truncation, noise
// before the frame, a delay, and a write in several chunks.
void schedule(const Reply &r, int64_t now) {
  const FaultSet &fs = r.faults;
  Bytes out = r.frame;
  if (fs.on[FK_TRUNCATE] && out.size() > 1) out.resize(out.size() / 2);
  if (fs.on[FK_NOISE]) {
    Bytes noise;
    for (long i = 0; i < fs.param[FK_NOISE]; i++) noise.push_back(NOISE[i % sizeof NOISE]);
    out.insert(out.begin(), noise.begin(), noise.end());
  }
  std::string line = "tx " + addr_text(r) + " " + r.kind + " " + hex(out);
  if (!r.tx_note.empty()) line += " " + r.tx_note;
  // `now` is the millisecond the request came in, cut down; one more keeps
  // a delay or a split from coming out shorter than asked.
  int64_t due = now + (fs.on[FK_DELAY] ? fs.param[FK_DELAY] : 0) + (fs.on[FK_DELAY] || fs.on[FK_SPLIT] ? 1 : 0);
  if (due < QUEUE_TAIL) due = QUEUE_TAIL;
  int chunks = fs.on[FK_SPLIT] ? SPLIT_CHUNKS : 1;
  if (static_cast<size_t>(chunks) > out.size()) chunks = static_cast<int>(out.size());
  if (chunks < 1) chunks = 1;
  size_t per = (out.size() + static_cast<size_t>(chunks) - 1) / static_cast<size_t>(chunks);
  for (size_t off = 0, i = 0; off < out.size() || i == 0; off += per, i++) {
    Pending p;
    p.due = due + static_cast<int64_t>(i) * (fs.on[FK_SPLIT] ? fs.param[FK_SPLIT] : 0);
    p.bytes.assign(out.begin() + static_cast<long>(off), out.begin() + static_cast<long>(std::min(out.size(), off + per)));
    if (i == 0) p.log = line;
    QUEUE_TAIL = p.due;
    QUEUE.push_back(p);
    if (per == 0) break;
  }
}

// Logs a received frame and queues its answer.
void handle(const Bytes &req, const Reply &r, int64_t now) {
  FRAMES_RX++;
  std::string line = "rx " + addr_text(r) + " " + r.kind + " " + hex(req);
  if (!r.rx_note.empty()) line += " " + r.rx_note;
  log_line(line);
  if (r.answer)
    schedule(r, now);
  else if (r.unit != nullptr && !r.tx_note.empty())
    log_line("tx " + addr_text(r) + " " + r.kind + " - " + r.tx_note);
}

// ---- Cutting requests out of the byte stream ----------------------------

enum class PState { Idle, Dorix, Vanto };
PState STATE = PState::Idle;
Bytes CUR;       // the request being collected
Bytes JUNK;      // bytes outside any request
int64_t LAST_BYTE = 0;

void flush_junk(int64_t now) {
  if (JUNK.empty()) return;
  Reply r;
  handle(JUNK, r, now);
  JUNK.clear();
}

void flush_partial(int64_t now) {
  if (STATE == PState::Idle) return;
  Reply r;
  r.rx_note = "partial";
  handle(CUR, r, now);
  CUR.clear();
  STATE = PState::Idle;
}

// DORIX requests run from STX to ETX and hold only 7-bit characters; VANTO
// requests are a byte from 0xC0 up (status poll) or five bytes from one of
// 0xB0..0xBF (extended poll, commands).
void feed(uint8_t b, int64_t now) {
  LAST_BYTE = now;
  if (STATE == PState::Dorix) {
    if (b != STX && b < 0x80) {
      CUR.push_back(b);
      if (b == ETX) {
        Reply r;
        dorix_request(CUR, r);
        handle(CUR, r, now);
        CUR.clear();
        STATE = PState::Idle;
      } else if (CUR.size() >= MAX_FRAME) {
        flush_partial(now);
      }
      return;
    }
    flush_partial(now);
  } else if (STATE == PState::Vanto) {
    CUR.push_back(b);
    if (CUR.size() == 5) {
      Reply r;
      vanto_frame(CUR, r);
      handle(CUR, r, now);
      CUR.clear();
      STATE = PState::Idle;
    }
    return;
  }
  if (b == STX || (b >= 0xB0 && b <= 0xBF)) {
    flush_junk(now);
    CUR.assign(1, b);
    STATE = b == STX ? PState::Dorix : PState::Vanto;
  } else if (b >= 0xC0) {
    flush_junk(now);
    Reply r;
    vanto_poll(b, r);
    handle(Bytes{b}, r, now);
  } else {
    JUNK.push_back(b);
    if (JUNK.size() >= MAX_FRAME) flush_junk(now);
  }
}

// ---- The line ------------------------------------------------------------

void make_raw(struct termios &t) {
  memset(&t, 0, sizeof t);
  cfmakeraw(&t);
  t.c_cflag |= CREAD | CLOCAL;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
}

// Opens the pty pair (or the given device); returns the path the daemon is
// to open, or "" with err set.
std::string open_line(const std::string &device, std::string &err) {
  struct termios raw;
  make_raw(raw);
  if (!device.empty()) {
    LINE_FD = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (LINE_FD < 0) {
      err = device + ": " + strerror(errno);
      return "";
    }
    if (isatty(LINE_FD)) tcsetattr(LINE_FD, TCSANOW, &raw);
    return device;
  }
  if (!simcore::open_pty(PTY, raw, err)) return "";
  LINE_FD = PTY.master;
  return PTY.name;
}

void usage(FILE *out) {
  fputs(
      "usage: upssim --unit ADDR:FAMILY[:OPTION]... [--unit ...] [--device PATH] [--link PATH]\n"
      "              [--control SOCKET] [--script FILE] [--log FILE]\n"
      "  FAMILY: vanto, dorix, sts, or a VANTO/DORIX model code (e.g. DORIX02-3000)\n"
      "  OPTION: crc, sum (DORIX check values), 3ph, 1ph, ext, model=N (VANTO)\n"
      "  e.g.    upssim --link /tmp/vigent-ups --unit 1:dorix\n",
      out);
}

struct Options {
  std::vector<std::string> units;
  std::string device, link, control, script, log;
};

// 0 parsed, 1 --help, 2 bad options.
int parse_options(int argc, char **argv, Options &o) {
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") return 1;
    std::string value;
    size_t eq = a.find('=');
    std::string name = eq == std::string::npos ? a : a.substr(0, eq);
    if (eq != std::string::npos)
      value = a.substr(eq + 1);
    else if (i + 1 < argc)
      value = argv[++i];
    else {
      fprintf(stderr, "upssim: %s needs a value\n", a.c_str());
      return 2;
    }
    if (name == "--unit")
      o.units.push_back(value);
    else if (name == "--device")
      o.device = value;
    else if (name == "--link")
      o.link = value;
    else if (name == "--control")
      o.control = value;
    else if (name == "--script")
      o.script = value;
    else if (name == "--log")
      o.log = value;
    else {
      fprintf(stderr, "upssim: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  return 0;
}

bool build_units(const Options &o, std::string &err) {
  if (o.units.empty()) {
    err = "no unit given (--unit ADDR:FAMILY)";
    return false;
  }
  for (const std::string &arg : o.units) {
    Unit u;
    if (!parse_unit_arg(arg, u, err)) return false;
    for (const Unit &other : UNITS)
      if (other.addr == u.addr) {
        err = "address " + std::to_string(u.addr) + " is given twice";
        return false;
      }
    UNITS.push_back(u);
  }
  // Address order: the first unit that offers the extended poll answers it.
  for (size_t i = 1; i < UNITS.size(); i++)
    for (size_t j = i; j > 0 && UNITS[j - 1].addr > UNITS[j].addr; j--) std::swap(UNITS[j - 1], UNITS[j]);
  return true;
}

}  // namespace

namespace sim {

int64_t now_ms() { return simcore::ms_since_start(); }

void log_line(const std::string &text) { simcore::trace_line(text); }

}  // namespace sim

int main(int argc, char **argv) {
  simcore::trace_start();
  Options o;
  int rc = parse_options(argc, argv, o);
  if (rc != 0) {
    usage(rc == 1 ? stdout : stderr);
    return rc == 1 ? 0 : 2;
  }
  std::string err;
  if (!build_units(o, err) || (!o.script.empty() && !script_load(o.script, err))) {
    fprintf(stderr, "upssim: %s\n", err.c_str());
    return 2;
  }
  if (!o.log.empty()) {
    if (!simcore::trace_open(o.log, "w")) {
      fprintf(stderr, "upssim: cannot write %s: %s\n", o.log.c_str(), strerror(errno));
      return 2;
    }
  }
  std::string path = open_line(o.device, err);
  if (path.empty() || (!o.link.empty() && !simcore::make_link(o.link, path, err)) ||
      (!o.control.empty() && !control_open(o.control, err))) {
    fprintf(stderr, "upssim: %s\n", err.c_str());
    return 1;
  }
  if (!simcore::catch_stop_signals()) return 1;

  std::string banner;
  for (const Unit &u : UNITS) banner += (banner.empty() ? "unit " : ", unit ") + describe_unit(u);
  banner += " on " + path;
  if (!o.link.empty()) banner += " (link " + o.link + ")";
  printf("PTY %s\n", path.c_str());
  fflush(stdout);
  fprintf(stderr, "upssim: %s\n", banner.c_str());
  log_line("-- start " + banner);

  int64_t script_next = script_run(now_ms());
  int64_t line_pause_until = 0;
  while (!simcore::stop_signalled() && !QUIT_ASKED) {
    int64_t now = now_ms();
    int64_t next = now + 1000;
    if (!QUEUE.empty() && QUEUE.front().due < next) next = QUEUE.front().due;
    if (script_next >= 0 && script_next < next) next = script_next;
    if ((STATE != PState::Idle || !JUNK.empty()) && LAST_BYTE + IDLE_FLUSH_MS < next) next = LAST_BYTE + IDLE_FLUSH_MS;
    if (line_pause_until > now && line_pause_until < next) next = line_pause_until;
    std::vector<struct pollfd> fds;
    fds.push_back({simcore::signal_fd(), POLLIN, 0});
    bool line_polled = now >= line_pause_until;
    if (line_polled) fds.push_back({LINE_FD, POLLIN, 0});
    size_t control_from = fds.size();
    control_poll_fds(fds);
    int timeout = next > now ? static_cast<int>(next - now) : 0;
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
    now = now_ms();
    if (fds[0].revents != 0) simcore::drain_signal_fd();
    if (line_polled && fds[1].revents != 0) {
      uint8_t buf[512];
      for (;;) {
        ssize_t n = read(LINE_FD, buf, sizeof buf);
        if (n > 0) {
          for (ssize_t i = 0; i < n; i++) feed(buf[i], now);
          continue;
        }
        // Nothing more now; an error or end of file (a device whose other
        // side went away) pauses reading for a moment instead of spinning.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) line_pause_until = now + 100;
        break;
      }
    }
    control_serve(std::vector<struct pollfd>(fds.begin() + static_cast<long>(control_from), fds.end()));
    now = now_ms();
    if ((STATE != PState::Idle || !JUNK.empty()) && now - LAST_BYTE >= IDLE_FLUSH_MS) {
      flush_partial(now);
      flush_junk(now);
    }
    write_due(now);
    script_next = script_run(now);
  }
  log_line(simcore::stop_signalled() ? "-- stop on signal" : "-- stop on quit");
  control_close();
  if (!o.link.empty()) simcore::remove_link(o.link, path);
  if (PTY.master >= 0) {
    simcore::close_pty(PTY);
  } else {
    close(LINE_FD);
  }
  simcore::trace_close();
  return 0;
}
