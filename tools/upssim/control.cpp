// upssim: the command set that the control socket and the script file share
// (status, set, get, fault, poke, frames, mark, wait, quit), the UNIX-domain
// control socket, and the script runner.  Main thread only; changes UNITS
// and sets QUIT_ASKED.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "sim.h"

namespace sim {

namespace {

// Bounds the unfinished tail of a client's input: serve_client compares it with what is left after
// the complete lines have been taken out.
const size_t MAX_LINE = 4096;

// Cuts at any run of white space, so leading, trailing or doubled blanks never give an empty word.
// The casts are needed because isspace is undefined for negative char values.
std::vector<std::string> split(const std::string &line) {
  std::vector<std::string> t;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isspace(static_cast<unsigned char>(line[i]))) i++;
    size_t j = i;
    while (j < line.size() && !isspace(static_cast<unsigned char>(line[j]))) j++;
    if (j > i) t.push_back(line.substr(i, j - i));
    i = j;
  }
  return t;
}

// The text after the first k words, without its leading blanks.
std::string rest_after(const std::string &line, size_t k) {
  // Used where split would lose the spacing inside a text: for "set 1 NAME My  UPS " and k = 3 the
  // result is "My  UPS", with the inner blanks kept and the trailing one cut.
  size_t i = 0;
  for (size_t w = 0; w < k; w++) {
    while (i < line.size() && isspace(static_cast<unsigned char>(line[i]))) i++;
    while (i < line.size() && !isspace(static_cast<unsigned char>(line[i]))) i++;
  }
  while (i < line.size() && isspace(static_cast<unsigned char>(line[i]))) i++;
  size_t end = line.size();
  while (end > i && isspace(static_cast<unsigned char>(line[end - 1]))) end--;
  return line.substr(i, end - i);
}

// The only kinds parse_target accepts after a colon. "unknown" is the kind dorix_request tests for
// when a frame's command is not one it knows.
const char *const REQUEST_KINDS[] = {"GI",    "GN",    "RS",    "RE",  "RC", "CS", "CR", "TG", "TB", "TP",
                                     "CD",    "CA",    "CB",    "cmd", "poll", "poll0", "poll1", "poll2",
                                     "unknown"};

// The units a command names: "ADDR", "*" (every unit), each optionally
// followed by ":KIND" (a request kind the command is limited to).
struct Target {
  // Pointers into UNITS, good only while that vector is neither resized nor reordered; a Target
  // therefore lives no longer than one command.
  std::vector<Unit *> units;
  // Empty when the command named no kind.
  std::string req;
};

// "1:RS" gives the unit at address 1 and req "RS". Each failure sets err, which the callers rely
// on: an empty err tells them that the word count was wrong instead. "1:" is refused too, since
// the empty text is not in REQUEST_KINDS.
bool parse_target(const std::string &tok, bool allow_kind, Target &t, std::string &err) {
  std::string who = tok;
  size_t colon = tok.find(':');
  if (colon != std::string::npos) {
    who = tok.substr(0, colon);
    t.req = tok.substr(colon + 1);
    bool known = false;
    for (const char *k : REQUEST_KINDS) known = known || t.req == k;
    if (!allow_kind || !known) {
      err = allow_kind ? "unknown request kind \"" + t.req + "\"" : "no request kind allowed here";
      return false;
    }
  }
  if (who == "*") {
    for (Unit &u : UNITS) t.units.push_back(&u);
    return true;
  }
  long addr = 0;
  if (!parse_number(who, addr)) {
    err = "bad unit address \"" + who + "\"";
    return false;
  }
  for (Unit &u : UNITS)
    if (u.addr == addr) t.units.push_back(&u);
  if (t.units.empty()) {
    err = "no unit at address " + who;
    return false;
  }
  return true;
}

// Applies fn to copies of the target units and keeps the copies only when
// it succeeded for all of them.
template <typename Fn> std::string for_units(const Target &t, Fn fn) {
  // Two passes make a command on "*" all or nothing: if the second unit refuses a value, the first
  // has only had its copy changed and UNITS stays as it was. fn returns 0 for success and
  // otherwise explains itself in err.
  std::vector<Unit> copies;
  for (Unit *u : t.units) {
    copies.push_back(*u);
    std::string err;
    if (fn(copies.back(), err) != 0) return "ERR unit " + std::to_string(u->addr) + ": " + err;
  }
  // Assigns whole units in place, so the pointers in t stay valid.
  for (size_t i = 0; i < t.units.size(); i++) *t.units[i] = copies[i];
  return "OK";
}

std::string cmd_status(const std::vector<std::string> &w) {
  Target t;
  // The word count is tested before parse_target runs, which keeps w[1] in range and leaves err
  // empty, so the usage text is chosen. The other commands use the same pattern.
  std::string err;
  if (w.size() < 3 || !parse_target(w[1], false, t, err))
    return "ERR " + (err.empty() ? "usage: status ADDR STATE on|off, or status ADDR normal" : err);
  if (w.size() == 3 && w[2] == "normal")
    return for_units(t, [](Unit &u, std::string &) {
      clear_states(u);
      return 0;
    });
  if (w.size() != 4 || (w[3] != "on" && w[3] != "off")) return "ERR usage: status ADDR STATE on|off";
  bool on = w[3] == "on";
  std::string name = w[2];
  return for_units(t, [&](Unit &u, std::string &e) { return set_state(u, name, on, e); });
}

// Needs the raw line as well as its words, because the value may contain blanks. At least four
// words are required, so the value is never empty here.
std::string cmd_set(const std::string &line, const std::vector<std::string> &w) {
  Target t;
  std::string err;
  if (w.size() < 4 || !parse_target(w[1], false, t, err))
    return "ERR " + (err.empty() ? "usage: set ADDR FIELD VALUE" : err);
  std::string name = w[2], value = rest_after(line, 3);
  return for_units(t, [&](Unit &u, std::string &e) { return set_field(u, name, value, e); });
}

// The answer has room for one value, so the target must come down to a single unit; "*" passes
// only when one unit is simulated.
std::string cmd_get(const std::vector<std::string> &w) {
  Target t;
  std::string err, out;
  if (w.size() != 3 || !parse_target(w[1], false, t, err) || t.units.size() != 1)
    return "ERR " + (err.empty() ? "usage: get ADDR FIELD" : err);
  if (get_field(*t.units[0], w[2], out, err) != 0) return "ERR " + err;
  return "OK " + out;
}

std::string cmd_fault(const std::vector<std::string> &w) {
  Target t;
  std::string err;
  if (w.size() < 3 || !parse_target(w[1], true, t, err))
    return "ERR " + (err.empty() ? "usage: fault ADDR[:KIND] NAME [PARAM] [COUNT], or fault ADDR clear" : err);
  // With a kind, only faults set for exactly that kind go: "fault 1:RS clear" keeps those set for
  // another kind and those set without one. Without a kind, keep stays empty and the list is
  // emptied.
  if (w[2] == "clear" && w.size() == 3) {
    for (Unit *u : t.units) {
      std::vector<Fault> keep;
      if (!t.req.empty())
        for (const Fault &f : u->faults)
          if (f.req != t.req) keep.push_back(f);
      u->faults = keep;
    }
    return "OK";
  }
  int k = fault_kind(w[2]);
  if (k < 0) return "ERR unknown fault \"" + w[2] + "\"";
  Fault f;
  f.kind = static_cast<FaultKind>(k);
  f.req = t.req;
  size_t next = 3;
  // Stays 0 for fault kinds that take no parameter; their next word is then read as the count. For
  // FK_DELAY the words "500 2" mean param 500 and remaining 2.
  long limit = 0;
  if (k == FK_DELAY) limit = 60000;  // ms
  if (k == FK_NOISE) limit = 64;     // bytes
  if (k == FK_SPLIT) limit = 5000;   // ms between chunks
  if (limit > 0) {
    if (w.size() <= next || !parse_number(w[next], f.param) || f.param > limit)
      return "ERR " + w[2] + " needs a value from 0 to " + std::to_string(limit);
    next++;
  }
  // The count is optional; without it, remaining keeps the default that Fault gives it.
  if (w.size() > next) {
    if (!parse_number(w[next], f.remaining) || f.remaining < 1) return "ERR count must be a number above 0";
    next++;
  }
  if (w.size() > next) return "ERR too many words";
  // Reached only once every word has been accepted, so a bad command changes no unit. A fault of
  // the same kind and request replaces the earlier one, which keeps one entry per pair and lets
  // the search stop at its first match.
  for (Unit *u : t.units) {
    for (size_t i = 0; i < u->faults.size(); i++)
      if (u->faults[i].kind == f.kind && u->faults[i].req == f.req) {
        u->faults.erase(u->faults.begin() + static_cast<long>(i));
        break;
      }
    u->faults.push_back(f);
  }
  return "OK";
}

std::string cmd_poke(const std::vector<std::string> &w) {
  Target t;
  std::string err;
  if (w.size() < 3 || !parse_target(w[1], true, t, err))
    return "ERR " + (err.empty() ? "usage: poke ADDR[:KIND] OFFSET VALUE, or poke ADDR clear" : err);
  if (w[2] == "clear" && w.size() == 3) {
    for (Unit *u : t.units) u->pokes.clear();
    return "OK";
  }
  // Both ranges are checked before the narrowing casts below, so neither value can be cut short.
  long off = 0, val = 0;
  if (w.size() != 4 || !parse_number(w[2], off) || off > 279 || !parse_number(w[3], val) || val > 255)
    return "ERR usage: poke ADDR[:KIND] OFFSET(0..279) VALUE(0..255)";
  // Unlike faults, pokes pile up in the order given. For DORIX answers, build applies them before
  // it computes the check value, so a poked frame still carries a check value that matches its
  // bytes.
  for (Unit *u : t.units) {
    Poke p;
    p.req = t.req;
    p.offset = static_cast<size_t>(off);
    p.value = static_cast<uint8_t>(val);
    u->pokes.push_back(p);
  }
  return "OK";
}

std::string cmd_frames(const std::vector<std::string> &w) {
  // The total comes from handle, which also counts junk runs and unfinished requests. A unit's own
  // rx is raised in dorix_request only after the address has led to that unit, so the total can
  // exceed the sum over the units.
  if (w.size() == 1) return "OK " + std::to_string(FRAMES_RX);
  Target t;
  std::string err;
  if (w.size() != 2 || !parse_target(w[1], false, t, err) || t.units.size() != 1)
    return "ERR " + (err.empty() ? "usage: frames [ADDR]" : err);
  return "OK " + std::to_string(t.units[0]->rx);
}

}  // namespace

// Runs one command for the socket (wait_s null) or the script. check_only holds back the log lines
// and the quit flag but not changes to UNITS, so such a caller must restore the units itself.
// Replies start with "OK" or "ERR ", and callers test for that prefix.
std::string run_command(const std::string &line, double *wait_s, bool check_only) {
  std::vector<std::string> w = split(line);
  // split never yields an empty word, so w[0][0] exists once w is known not to be empty.
  if (w.empty() || w[0][0] == '#') return "OK";
  const std::string &c = w[0];
  std::string reply;
  // Cleared by the commands that leave the units alone; what remains is logged as "ctl" below, but
  // only after an OK reply.
  bool changes = true;
  if (c == "status")
    reply = cmd_status(w);
  else if (c == "set")
    reply = cmd_set(line, w);
  else if (c == "fault")
    reply = cmd_fault(w);
  else if (c == "poke")
    reply = cmd_poke(w);
  else if (c == "get") {
    reply = cmd_get(w);
    changes = false;
  } else if (c == "frames") {
    reply = cmd_frames(w);
    changes = false;
  } else if (c == "mark") {
    reply = "OK";
    if (!check_only) log_line("mark " + rest_after(line, 1));
    changes = false;
  } else if (c == "wait") {
    // end stays null when the word count is wrong, and points at leftover text for input such as
    // "3x". The range test is written as a negation so that a NaN, which strtod can return, fails
    // it as well.
    double s = 0;
    char *end = nullptr;
    if (w.size() == 2) s = strtod(w[1].c_str(), &end);
    if (wait_s == nullptr)
      reply = "ERR wait is for scripts";
    else if (w.size() != 2 || end == nullptr || *end != '\0' || !(s >= 0 && s <= 86400))
      reply = "ERR usage: wait SECONDS";
    else {
      *wait_s = s;
      reply = "OK";
    }
    changes = false;
  } else if (c == "quit" && w.size() == 1) {
    // Only raises the flag: the event loop and script_run test it and stop, so the reply can still
    // be sent first.
    if (!check_only) QUIT_ASKED = true;
    reply = "OK";
  } else {
    reply = "ERR unknown command \"" + c + "\"";
  }
  if (changes && !check_only && reply.compare(0, 2, "OK") == 0) log_line("ctl " + line);
  return reply;
}

// ---- Control socket ----------------------------------------------------

namespace {

// -1 means that no control socket is open; the functions below then have nothing to poll or
// remove.
int LISTEN_FD = -1;
// Set only after bind and listen have succeeded, so control_close removes just a socket made here.
std::string SOCKET_PATH;

struct Client {
  int fd;
  // Bytes received but not yet ended by a newline; a command may arrive in pieces over several
  // calls.
  std::string in;
};
std::vector<Client> CLIENTS;

// Loops because send may take only part of the text. MSG_NOSIGNAL turns a closed peer into an
// error return instead of SIGPIPE. Client sockets are non-blocking, so a full buffer ends the
// attempt and a slow reader cannot hold up the simulator's one thread.
void send_line(int fd, const std::string &text) {
  std::string s = text + "\n";
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

// Reads what the client sent and answers each complete line; false when the
// client is gone or misbehaved.
bool serve_client(Client &c) {
  char buf[1024];
  for (;;) {
    ssize_t n = recv(c.fd, buf, sizeof buf, 0);
    if (n == 0) return false;
    if (n < 0) {
      // The non-blocking socket is drained for now; go on to the lines collected so far.
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      if (errno == EINTR) continue;
      return false;
    }
    c.in.append(buf, static_cast<size_t>(n));
  }
  size_t nl;
  // One read may bring several commands; they run and are answered in order of arrival. The null
  // wait_s makes run_command refuse "wait", which would have no script to pause.
  while ((nl = c.in.find('\n')) != std::string::npos) {
    std::string line = c.in.substr(0, nl);
    c.in.erase(0, nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    send_line(c.fd, run_command(line, nullptr, false));
  }
  if (c.in.size() > MAX_LINE) {
    send_line(c.fd, "ERR line too long");
    return false;
  }
  return true;
}

}  // namespace

bool control_open(const std::string &path, std::string &err) {
  struct sockaddr_un sa;
  memset(&sa, 0, sizeof sa);
  sa.sun_family = AF_UNIX;
  // Equal length is refused too, since the terminating zero copied below needs a byte of its own.
  if (path.size() >= sizeof sa.sun_path) {
    err = "control socket path too long";
    return false;
  }
  memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  struct stat st;
  // A socket file left by an earlier run would make bind fail, so it is removed first. lstat does
  // not follow symbolic links, so a link is refused like any other file that is not a socket.
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      err = path + " exists and is not a socket";
      return false;
    }
    unlink(path.c_str());
  }
  LISTEN_FD = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (LISTEN_FD < 0 || bind(LISTEN_FD, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0 ||
      listen(LISTEN_FD, 8) != 0) {
    // The message is built before close, which could overwrite errno.
    err = "control socket " + path + ": " + strerror(errno);
    if (LISTEN_FD >= 0) close(LISTEN_FD);
    LISTEN_FD = -1;
    return false;
  }
  SOCKET_PATH = path;
  return true;
}

// Rebuilt for each round of the event loop. The listener goes in ahead of the clients, an order
// control_serve benefits from.
void control_poll_fds(std::vector<struct pollfd> &fds) {
  if (LISTEN_FD >= 0) fds.push_back({LISTEN_FD, POLLIN, 0});
  for (const Client &c : CLIENTS) fds.push_back({c.fd, POLLIN, 0});
}

// Expects the entries control_poll_fds added, after poll has filled in revents. Clients are found
// by descriptor and not by index, since the list can grow and shrink during the round. The
// listener's entry comes first, so new connections are accepted before any client is closed and
// cannot take over a number that is still to be looked up here.
void control_serve(const std::vector<struct pollfd> &fds) {
  for (const struct pollfd &p : fds) {
    if (p.revents == 0) continue;
    if (p.fd == LISTEN_FD) {
      // Takes every waiting connection until accept4 fails, which on this non-blocking listener
      // includes having none left. The new clients are polled from the next round on.
      for (;;) {
        int fd = accept4(LISTEN_FD, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        CLIENTS.push_back({fd, std::string()});
      }
      continue;
    }
    for (size_t i = 0; i < CLIENTS.size(); i++) {
      if (CLIENTS[i].fd != p.fd) continue;
      if (!serve_client(CLIENTS[i])) {
        close(CLIENTS[i].fd);
        CLIENTS.erase(CLIENTS.begin() + static_cast<long>(i));
      }
      // Needed after an erase, which shifts the later clients down by one; a descriptor belongs to
      // one client anyway.
      break;
    }
  }
}

void control_close() {
  for (const Client &c : CLIENTS) close(c.fd);
  CLIENTS.clear();
  // Without --control nothing was opened, and no path is unlinked.
  if (LISTEN_FD >= 0) {
    close(LISTEN_FD);
    unlink(SOCKET_PATH.c_str());
  }
  LISTEN_FD = -1;
}

// ---- Script --------------------------------------------------------------

namespace {

struct ScriptLine {
  // Counted from 1 over all lines, blank ones and comments included, so that messages match the
  // file.
  int number;
  std::string text;
};
std::vector<ScriptLine> SCRIPT;
// Index of the next line to run.
size_t SCRIPT_POS = 0;
// Time in now_ms terms before which no line runs; 0 lets the script start at once.
int64_t SCRIPT_RESUME = 0;

}  // namespace

bool script_load(const std::string &path, std::string &err) {
  std::ifstream in(path);
  if (!in) {
    err = "cannot read script " + path;
    return false;
  }
  // Every line is tried once on a copy of the units, so that a bad line stops
  // the start instead of surfacing halfway through a test.
  std::vector<Unit> saved = UNITS;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    number++;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    double w = -1;
    // The trial run does change UNITS, so each line is checked against the state the lines before
    // it leave behind.
    std::string reply = run_command(line, &w, true);
    if (reply.compare(0, 3, "ERR") == 0) {
      UNITS = saved;
      // Drops the leading "ERR ", giving for example "PATH:12: unknown command ...".
      err = path + ":" + std::to_string(number) + ": " + reply.substr(4);
      return false;
    }
    SCRIPT.push_back({number, line});
  }
  // Undoes the trial run, so that the real one starts from the units given on the command line.
  UNITS = saved;
  return true;
}

// Runs the lines that are due and returns when to call again, or -1 once all have run. The event
// loop uses that time to shorten its poll timeout.
int64_t script_run(int64_t now) {
  while (SCRIPT_POS < SCRIPT.size() && now >= SCRIPT_RESUME && !QUIT_ASKED) {
    // The position moves on before the line runs, so a failing line is logged and passed over, not
    // repeated.
    const ScriptLine &l = SCRIPT[SCRIPT_POS++];
    // -1 marks "no wait asked"; run_command overwrites it only for a valid wait, and "wait 0"
    // gives 0.
    double w = -1;
    std::string reply = run_command(l.text, &w, false);
    if (reply.compare(0, 3, "ERR") == 0) log_line("-- script line " + std::to_string(l.number) + ": " + reply);
    // The wait counts from now, after the lines before it have run and been
    // logged, not from the loop's earlier reading: a line after "wait 0.3"
    // then never comes less than 0.3 s after the line before it.
    if (w >= 0) SCRIPT_RESUME = now_ms() + static_cast<int64_t>(w * 1000);
  }
  return SCRIPT_POS < SCRIPT.size() ? SCRIPT_RESUME : -1;
}

}  // namespace sim
