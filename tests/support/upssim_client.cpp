// Test support: the UPS simulator as a child process (start, control
// commands over its UNIX socket, frame log, deadlines, stop).  Runs in the
// test's thread; keeps no global state.
#include "support/upssim_client.h"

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

// Reads one line from fd until the deadline; false on end, error or time-out.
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

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string upssim_path() {
#ifdef UPSSIM_PATH
  return UPSSIM_PATH;
#else
  return std::string(VIGENT_EXE_DIR) + "/upssim";
#endif
}

std::vector<SimFrame> parse_sim_log(const std::string &text) {
  std::vector<SimFrame> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    SimFrame f;
    std::string dir, hex;
    if (!(ls >> f.ms >> dir >> f.addr >> f.kind >> hex) || (dir != "rx" && dir != "tx")) continue;
    f.rx = dir == "rx";
    if (hex != "-")
      for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        int hi = hex_value(hex[i]), lo = hex_value(hex[i + 1]);
        if (hi < 0 || lo < 0) break;
        f.bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
      }
    std::getline(ls >> std::ws, f.notes);
    out.push_back(f);
  }
  return out;
}

UpsSim::~UpsSim() {
  if (pid_ > 0) stop();
  if (own_dir_) {
    unlink(log_path().c_str());
    unlink(control_path().c_str());
    unlink((dir_ + "upssim.err").c_str());
    rmdir(dir_.c_str());
  }
}

bool UpsSim::start(const std::vector<std::string> &args, const std::string &dir) {
  if (dir.empty()) {
    char tmpl[] = "/tmp/upssim.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return false;
    dir_ = std::string(tmpl) + "/";
    own_dir_ = true;
  } else {
    dir_ = dir.back() == '/' ? dir : dir + "/";
  }
  std::vector<std::string> all = {upssim_path(), "--control", control_path(), "--log", log_path()};
  all.insert(all.end(), args.begin(), args.end());
  int out[2];
  if (pipe(out) != 0) return false;
  std::string err_path = dir_ + "upssim.err";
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

int UpsSim::stop(double seconds) {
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

std::string UpsSim::stderr_text() const { return read_file(dir_ + "upssim.err"); }

std::string UpsSim::command(const std::string &line) const {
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
    if (send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size())) read_line(fd, reply, 5.0);
  }
  close(fd);
  return reply;
}

long UpsSim::frames() const {
  std::string r = command("frames");
  if (r.compare(0, 3, "OK ") != 0) return -1;
  return strtol(r.c_str() + 3, nullptr, 10);
}

std::string UpsSim::log_text() const { return read_file(log_path()); }

std::vector<SimFrame> UpsSim::frames_of(const std::string &dir, const std::string &kind,
                                        const std::string &addr) const {
  std::vector<SimFrame> out;
  for (const SimFrame &f : log())
    if (f.rx == (dir == "rx") && (kind.empty() || f.kind == kind) && (addr.empty() || f.addr == addr))
      out.push_back(f);
  return out;
}

bool UpsSim::wait_for(const std::function<bool()> &pred, double seconds) const { return wait_until(pred, seconds); }

bool UpsSim::wait_rx(const std::string &kind, size_t n, double seconds, const std::string &addr) const {
  return wait_until([&] { return frames_of("rx", kind, addr).size() >= n; }, seconds);
}

}  // namespace vt
