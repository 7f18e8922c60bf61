// Test support: the dial-up modem simulator as a child process (start, log,
// control socket, deadlines, stop).  Runs in the test's thread; keeps no
// global state.
#include "support/modemsim_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "support/progdir.h"

namespace vt {

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool read_line(int fd, std::string &line, double seconds) {
  auto t0 = std::chrono::steady_clock::now();
  line.clear();
  for (;;) {
    double left = seconds - seconds_since(t0);
    if (left <= 0) return false;
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n <= 0) return false;
    if (c == '\n') return true;
    line.push_back(c);
  }
}

std::string to_hex(const peer::Bytes &b) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (uint8_t v : b) {
    s.push_back(digits[v >> 4]);
    s.push_back(digits[v & 15]);
  }
  return s;
}

peer::Bytes from_hex(const std::string &text) {
  peer::Bytes out;
  auto value = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    int hi = value(text[i]), lo = value(text[i + 1]);
    if (hi < 0 || lo < 0) break;
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return out;
}

// The value of "key=value" among the blank-separated words of a line.
std::string word_value(const std::string &line, const std::string &key) {
  std::istringstream in(line);
  std::string w;
  while (in >> w)
    if (w.compare(0, key.size() + 1, key + "=") == 0) return w.substr(key.size() + 1);
  return "";
}

}  // namespace

std::string modemsim_path() {
#ifdef MODEMSIM_PATH
  return MODEMSIM_PATH;
#else
  return std::string(VIGENT_EXE_DIR) + "/modemsim";
#endif
}

std::vector<ModemLogLine> parse_modem_log(const std::string &text) {
  std::vector<ModemLogLine> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    ModemLogLine l;
    if (!(ls >> l.ms >> l.kind)) continue;
    std::getline(ls >> std::ws, l.text);
    out.push_back(l);
  }
  return out;
}

ModemSim::~ModemSim() {
  if (pid_ > 0) stop();
  if (own_dir_) {
    for (const std::string &p : {log_path(), link(), carrier_path(), carrier_path() + ".tmp", control_path(),
                                 dir_ + "modemsim.err"})
      unlink(p.c_str());
    rmdir(dir_.c_str());
  }
}

bool ModemSim::start(const std::vector<std::string> &args, const std::string &dir) {
  if (dir.empty()) {
    char tmpl[] = "/tmp/modemsim.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return false;
    dir_ = std::string(tmpl) + "/";
    own_dir_ = true;
  } else {
    dir_ = dir.back() == '/' ? dir : dir + "/";
  }
  std::vector<std::string> all = {modemsim_path(), "--link",    link(),         "--log",
                                  log_path(),      "--control", control_path(), "--carrier-file",
                                  carrier_path()};
  all.insert(all.end(), args.begin(), args.end());
  int out[2];
  if (pipe(out) != 0) return false;
  std::string err_path = dir_ + "modemsim.err";
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out[1], 1);
    if (err >= 0) dup2(err, 2);
    close(out[0]);
    std::vector<char *> argv;
    for (std::string &a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string line;
  bool got = read_line(out[0], line, 5.0);
  close(out[0]);
  if (!got || line.compare(0, 4, "PTY ") != 0) return false;
  pty_ = line.substr(4);
  return true;
}

int ModemSim::stop(double seconds) {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  auto t0 = std::chrono::steady_clock::now();
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    if (r < 0 || seconds_since(t0) > seconds) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      pid_ = -1;
      return -1;
    }
    usleep(10000);
  }
  pid_ = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

std::string ModemSim::log_text() const { return read_file(log_path()); }

std::vector<ModemLogLine> ModemSim::of_kind(const std::string &kind) const {
  std::vector<ModemLogLine> out;
  for (const ModemLogLine &l : log())
    if (l.kind == kind) out.push_back(l);
  return out;
}

std::vector<std::string> ModemSim::commands() const {
  std::vector<std::string> out;
  for (const ModemLogLine &l : of_kind("cmd")) out.push_back(l.text);
  return out;
}

std::vector<std::string> ModemSim::dials() const {
  std::vector<std::string> out;
  for (const ModemLogLine &l : of_kind("dial")) out.push_back(l.text.substr(0, l.text.find(' ')));
  return out;
}

std::string ModemSim::command(const std::string &line) const {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  struct sockaddr_un sa;
  memset(&sa, 0, sizeof sa);
  sa.sun_family = AF_UNIX;
  std::string path = control_path();
  if (path.size() >= sizeof sa.sun_path) {
    close(fd);
    return "";
  }
  memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  std::string reply;
  if (connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) == 0) {
    std::string s = line + "\n";
    if (::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size())) read_line(fd, reply, 5.0);
  }
  close(fd);
  return reply;
}

bool ModemSim::carrier() const { return read_file(carrier_path()).compare(0, 1, "1") == 0; }

std::string ModemSim::state() const { return word_value(command("state"), "state"); }

long ModemSim::frames() const {
  std::string r = command("frames");
  if (r.compare(0, 3, "OK ") != 0) return -1;
  return strtol(r.c_str() + 3, nullptr, 10);
}

bool ModemSim::frame(long index, ModemFrame *out) const {
  std::string r = command("frame " + std::to_string(index));
  if (r.compare(0, 3, "OK ") != 0) return false;
  out->ok = word_value(r, "ok") == "1";
  out->bytes = from_hex(word_value(r, "bytes"));
  out->datagram = from_hex(word_value(r, "datagram"));
  return true;
}

std::string ModemSim::text() const {
  std::string r = command("text");
  if (r.compare(0, 2, "OK") != 0) return "";
  peer::Bytes b = from_hex(r.size() > 3 ? r.substr(3) : "");
  return std::string(b.begin(), b.end());
}

bool ModemSim::send(const peer::Bytes &bytes) const { return ok("send " + to_hex(bytes)); }

bool ModemSim::send_frame(const peer::Bytes &datagram) const { return ok("send-frame " + to_hex(datagram)); }

peer::Bytes ModemSim::wrap(const peer::Bytes &datagram) const {
  std::string r = command("wrap " + to_hex(datagram));
  if (r.compare(0, 3, "OK ") != 0) return {};
  return from_hex(r.substr(3));
}

bool ModemSim::ask(const peer::Bytes &datagram, ModemFrame *answer, double seconds) const {
  long before = frames();
  if (before < 0 || !send_frame(datagram)) return false;
  if (!wait_for([&] { return frames() > before; }, seconds)) return false;
  return frame(before, answer);
}

bool ModemSim::wait_for(const std::function<bool()> &pred, double seconds) const { return wait_until(pred, seconds); }

}  // namespace vt
