// The pseudo-terminal driver and the language fixture of the console tests
// (see console_driver.h).
#include "support/console_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

// child_env copies these entries, so what the test process has in its environment reaches the
// program unless an entry of the same name replaces it.
extern char **environ;

namespace vt {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll() takes a negative timeout as "wait for ever". The cast cuts
// fractions off, so 0.9 ms left counts as 0.
int ms_left(Clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

Clock::time_point deadline(double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// The child's environment: ours, with TZ and TERM set and the extras added
// (an extra entry replaces one of the same name).
std::vector<std::string> child_env(const ConsoleOptions &opt) {
  std::vector<std::string> set = {"TZ=" + opt.tz, "TERM=vt100"};
  for (const auto &e : opt.env) set.push_back(e);
  // An entry without '=' counts as all name: find() then gives npos and substr() returns the whole
  // string.
  auto name_of = [](const std::string &e) { return e.substr(0, e.find('=')); };
  std::vector<std::string> env;
  for (char **e = environ; *e != nullptr; e++) {
    std::string s = *e;
    bool replaced = false;
    for (const auto &x : set)
      if (name_of(x) == name_of(s)) replaced = true;
    if (!replaced) env.push_back(s);
  }
  for (const auto &x : set) env.push_back(x);
  return env;
}

// Ignored signals and the blocked mask survive execve(), so without this the program would inherit
// whatever the test process had set.
void reset_signals() {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGCHLD}) signal(sig, SIG_DFL);
}

}  // namespace

// SIGKILL cannot be caught, so the blocking waitpid() that follows returns and leaves no zombie.
// After reap() pid_ is -1, which keeps the kill from reaching a later process with the same
// number.
ConsoleDriver::~ConsoleDriver() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

bool ConsoleDriver::spawn(const std::function<void()> &child, const ConsoleOptions &opt) {
  // master_ stays open after the child has been reaped, so a second start on the same driver is
  // refused until hang_up() has closed it.
  if (pid_ > 0 || master_ >= 0) return false;
  struct winsize ws = {};
  ws.ws_row = static_cast<unsigned short>(opt.rows);
  ws.ws_col = static_cast<unsigned short>(opt.cols);
  int slave = -1;
  if (openpty(&master_, &slave, nullptr, nullptr, &ws) != 0) return false;
  struct termios t;
  // Done before the fork, so the first byte the child writes already follows these modes.
  if (tcgetattr(slave, &t) == 0 && !opt.onlcr) {
    t.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
    tcsetattr(slave, TCSANOW, &t);
  }
  screen_ = ScreenModel(opt.rows, opt.cols);
  out_.clear();
  eof_ = false;
  status_ = -1;
  // Text still in stdio buffers would be copied into the child by fork() and come out a second
  // time, on the pty, when start_function's child flushes.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    close(slave);
    close(master_);
    master_ = -1;
    return false;
  }
  if (pid == 0) {
    // A copy of the master left open in the child would keep the terminal alive after hang_up().
    close(master_);
    // Starts a new session with the slave as controlling terminal and as descriptors 0, 1 and 2.
    // Status 126 marks a failed set-up, 127 a child function that returned, as start()'s does when
    // execve() fails.
    if (login_tty(slave) != 0) _exit(126);
    if (chdir(opt.cwd.c_str()) != 0) _exit(126);
    reset_signals();
    child();
    _exit(127);
  }
  // While the parent held the slave too, read() on the master would never report the end of the
  // output.
  close(slave);
  pid_ = pid;
  return true;
}

bool ConsoleDriver::start(const std::string &program, const std::vector<std::string> &args,
                          const ConsoleOptions &opt) {
  std::vector<std::string> env = child_env(opt);
  return spawn(
      [&] {
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char *> envp;
        for (const auto &e : env) envp.push_back(const_cast<char *>(e.c_str()));
        envp.push_back(nullptr);
        execve(program.c_str(), argv.data(), envp.data());
      },
      opt);
}

bool ConsoleDriver::start_function(const std::function<int()> &body, const ConsoleOptions &opt) {
  return spawn(
      [&] {
        setenv("TZ", opt.tz.c_str(), 1);
        tzset();
        int rc = body();
        // _exit() does not flush stdio, so text still buffered would be lost. Only the low 8 bits
        // of rc reach the parent: 256 arrives as 0.
        fflush(nullptr);
        _exit(rc);
      },
      opt);
}

// write() may take only part of the bytes, so the loop goes on from where it stopped. On an error
// the rest is dropped without a report.
void ConsoleDriver::send(const std::string &bytes) {
  size_t done = 0;
  while (master_ >= 0 && done < bytes.size()) {
    ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

bool ConsoleDriver::pump(int ms) {
  if (eof_ || master_ < 0) return false;
  struct pollfd p = {master_, POLLIN, 0};
  int r = poll(&p, 1, ms);
  // A timeout is not the end of the output, so it returns true; callers watch their own deadline.
  if (r <= 0) return true;
  char buf[4096];
  ssize_t n = read(master_, buf, sizeof buf);
  if (n > 0) {
    std::string s(buf, static_cast<size_t>(n));
    out_ += s;
    screen_.feed(s);
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  eof_ = true;  // EIO: every slave descriptor is closed
  return false;
}

// pred is tested before the deadline, so it is checked once even with 0 seconds and once more
// after the last read. Slices of at most 50 ms also let it notice changes that bring no output.
bool ConsoleDriver::wait_for(const std::function<bool()> &pred, double seconds) {
  auto end = deadline(seconds);
  for (;;) {
    if (pred()) return true;
    if (eof_ || master_ < 0 || Clock::now() >= end) return false;
    pump(std::min(ms_left(end), 50));
  }
}

bool ConsoleDriver::wait_output(const std::string &needle, double seconds, size_t from) {
  // Searches the collected output, not the latest read, so a needle split over two reads is found.
  return wait_for([&] { return out_.find(needle, from) != std::string::npos; }, seconds);
}

bool ConsoleDriver::wait_row(int r, const std::string &text, double seconds) {
  return wait_for([&] { return screen_.row(r) == text; }, seconds);
}

bool ConsoleDriver::wait_screen(const std::string &text, double seconds) {
  return wait_for([&] { return screen_.find_row(text) != 0; }, seconds);
}

// True once no child is left to wait for. The status is kept in status_, so a second wait_exit()
// gives the same result; an end by SIGKILL (9) reads as 137.
bool ConsoleDriver::reap(int *status) {
  if (pid_ <= 0) {
    *status = status_;
    return true;
  }
  int st = 0;
  if (waitpid(pid_, &st, WNOHANG) != pid_) return false;
  pid_ = -1;
  if (WIFEXITED(st))
    status_ = WEXITSTATUS(st);
  else if (WIFSIGNALED(st))
    status_ = 128 + WTERMSIG(st);
  *status = status_;
  return true;
}

int ConsoleDriver::wait_exit(double seconds) {
  auto end = deadline(seconds);
  int st = -1;
  for (;;) {
    if (reap(&st)) {
      // What the program wrote before it ended is already in the pty.
      while (!eof_ && master_ >= 0) {
        size_t before = out_.size();
        // Stops when a read brings nothing new, since another process may still hold the slave
        // open and the end would never come.
        if (!pump(0) || out_.size() == before) break;
      }
      return st;
    }
    if (Clock::now() >= end) return -1;
    // Reading while waiting keeps the pty from filling up; a program blocked in a write would
    // never exit. Once the output has ended, poll() without descriptors is just a short sleep.
    if (!eof_ && master_ >= 0)
      pump(std::min(ms_left(end), 20));
    else
      poll(nullptr, 0, std::min(ms_left(end), 20));
  }
}

std::string ConsoleDriver::dump() const {
  std::ostringstream s;
  for (int r = 1; r <= screen_.rows(); r++) s << (r < 10 ? " " : "") << r << "|" << screen_.row(r) << "\n";
  return s.str();
}

bool ConsoleDriver::terminal_modes(struct termios *t) const { return master_ >= 0 && tcgetattr(master_, t) == 0; }

// pid_ is kept, so wait_exit() can still collect the child. With eof_ set, the other waits test
// their condition once and give up.
void ConsoleDriver::hang_up() {
  if (master_ >= 0) close(master_);
  master_ = -1;
  eof_ = true;
}

bool ConsoleDriver::send_signal(int sig) const { return pid_ > 0 && kill(pid_, sig) == 0; }

std::string fixture_text(int n) {
  if (n == 316) return "Yes";
  if (n == 317) return "No";
  char t[16];
  // Three digits are the minimum: 7 gives "T007", 1000 gives "T1000".
  snprintf(t, sizeof t, "T%03d", n);
  return t;
}

void write_lang_fixture(const ProgramDir &dir, int language, const std::map<int, std::string> &overrides) {
  std::string texts;
  // Overrides are looked up by number, so one outside 0..1099 has no effect.
  for (int n = 0; n < 1100; n++) {
    auto o = overrides.find(n);
    char key[16];
    snprintf(key, sizeof key, "String%03d", n);
    texts += std::string(key) + "=\"" + (o != overrides.end() ? o->second : fixture_text(n)) + "\"\n";
  }
  char name[32];
  snprintf(name, sizeof name, "lang_%02d.ini", language);
  dir.write(name, "Test\nVersion: test\n[VigentPanel]\n" + texts + "[VigentConf]\n" + texts);
}

// A negative count gives an empty string; cast directly to size_t it would become a huge length.
std::string repeat(char c, int n) { return std::string(static_cast<size_t>(n > 0 ? n : 0), c); }

bool is_line_mode(const struct termios &t) { return (t.c_lflag & ECHO) && (t.c_lflag & ICANON); }

// With VMIN and VTIME both 0, read() returns at once, even when no key is waiting.
bool is_raw_mode(const struct termios &t) {
  return !(t.c_lflag & ECHO) && !(t.c_lflag & ICANON) && t.c_cc[VMIN] == 0 && t.c_cc[VTIME] == 0;
}

}  // namespace vt
