// Test support: a simulator as a child process (working directory, start
// with its pty line, control-socket exchange, stop).  Runs in the test's
// thread; keeps no global state.
#include "support/progdir.h"
#include "support/sim_process.h"
#include "support/tempdir.h"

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

}  // namespace

SimProcess::~SimProcess() {
  if (pid_ > 0) stop(5);
}

bool SimProcess::use_dir(const std::string &dir) {
  if (dir.empty()) {
    dir_ = make_temp_dir(name_);
    if (dir_.empty()) return false;
    own_dir_ = true;
  } else {
    dir_ = dir.back() == '/' ? dir : dir + "/";
  }
  return true;
}

bool SimProcess::spawn(std::vector<std::string> argv) {
  int out[2];
  if (pipe(out) != 0) return false;
  std::string err_file = err_path();
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out[1], 1);
    if (err >= 0) dup2(err, 2);
    close(out[0]);
    std::vector<char *> args;
    for (std::string &a : argv) args.push_back(&a[0]);
    args.push_back(nullptr);
    execv(args[0], args.data());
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

int SimProcess::stop(double seconds) {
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

void SimProcess::remove_dir(const std::vector<std::string> &files) {
  if (pid_ > 0) stop(5);
  if (!own_dir_) return;
  for (const std::string &f : files) unlink(f.c_str());
  unlink(err_path().c_str());
  rmdir(dir_.c_str());
}

std::string SimProcess::read_trace(const std::string &path) {
  std::string text = read_file(path);
  return text.substr(0, text.rfind('\n') + 1);  // npos + 1: no whole line yet
}

std::string SimProcess::command(const std::string &socket_path, const std::string &line) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  struct sockaddr_un sa;
  memset(&sa, 0, sizeof sa);
  sa.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof sa.sun_path) {
    close(fd);
    return "";
  }
  memcpy(sa.sun_path, socket_path.c_str(), socket_path.size() + 1);
  std::string reply;
  if (connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) == 0) {
    std::string s = line + "\n";
    if (send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size())) read_line(fd, reply, 5.0);
  }
  close(fd);
  return reply;
}

}  // namespace vt
