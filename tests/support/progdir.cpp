// Temporary program directories, private ports and child programs for the
// end-to-end tests.
#include "support/progdir.h"
#include "support/tempdir.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace vt {

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool write_file(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

bool file_exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool wait_until(const std::function<bool()> &pred, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

ShmView::~ShmView() { detach(); }

bool ShmView::attach() {
  if (base_ != nullptr) return true;
  int id = shmget(key_, 0, 0);
  if (id < 0) return false;
  void *p = shmat(id, nullptr, SHM_RDONLY);
  if (p == reinterpret_cast<void *>(-1)) return false;
  base_ = static_cast<unsigned char *>(p);
  return true;
}

void ShmView::detach() {
  if (base_ != nullptr) shmdt(base_);
  base_ = nullptr;
}

bool ShmView::exists() const { return shmget(key_, 0, 0) >= 0; }

size_t ShmView::size() const {
  int id = shmget(key_, 0, 0);
  if (id < 0) return 0;
  struct shmid_ds ds;
  if (shmctl(id, IPC_STAT, &ds) != 0) return 0;
  return ds.shm_segsz;
}

uint8_t ShmView::u8(size_t off) const { return base_[off]; }
uint16_t ShmView::u16(size_t off) const {
  uint16_t v;
  memcpy(&v, base_ + off, 2);
  return v;
}
uint32_t ShmView::u32(size_t off) const {
  uint32_t v;
  memcpy(&v, base_ + off, 4);
  return v;
}
std::string ShmView::str(size_t off, size_t width) const {
  size_t n = 0;
  while (n < width && base_[off + n] != 0) n++;
  return std::string(reinterpret_cast<const char *>(base_ + off), n);
}

void remove_segment(int key) {
  int id = shmget(key, 0, 0);
  if (id >= 0) shmctl(id, IPC_RMID, nullptr);
  // The store's attach lock: a semaphore with the same key.
  int sem = semget(key, 0, 0);
  if (sem >= 0) semctl(sem, 0, IPC_RMID);
}

namespace {

// The first port of the range the system hands out to sockets bound to
// port 0 (every client socket of the tests, and of the programs they run).
int first_ephemeral_port() {
  int low = 32768;
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  int from = 0, to = 0;
  if (in >> from >> to && from > 0) low = from;
  return low;
}

std::string test_name() {
  const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
  if (t == nullptr) return "none";
  return std::string(t->test_suite_name()) + "." + t->name();
}

// Reserves a slot of eight ports, slot - 4 .. slot + 3, against the tests
// running beside this one: a lock file per slot, and every port of the
// slot that `needed` names free now, and no segment keyed by the slot.
// The slots lie below the system's range for port-0 sockets: a port in
// that range could be handed to any client socket between the reservation
// and the program's bind (or while a test has stopped the program to start
// it again).  Returns the slot's port and its lock file, or 0.
int reserve_slot(size_t seed, const std::vector<int> &needed, std::string *lock_path) {
  mkdir("/tmp/vigent-test-ports", 0777);
  const int first = 20000;
  int last = first_ephemeral_port() - 8;  // the highest slot whose slot + 3 stays below the range
  if (last < first + 800) last = 60000;   // the range starts too low to stay below it
  const int slots = (last - first) / 8 + 1;
  int port = first + static_cast<int>(seed % static_cast<size_t>(slots)) * 8;
  for (int tries = 0; tries < slots; tries++, port += 8) {
    if (port > last) port = first;
    std::string lock = "/tmp/vigent-test-ports/" + std::to_string(port);
    int fd = open(lock.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
    if (fd < 0) {
      // A lock left by a test that died long ago does not count.
      struct stat st;
      if (stat(lock.c_str(), &st) == 0 && time(nullptr) - st.st_mtime > 3600) unlink(lock.c_str());
      continue;
    }
    close(fd);
    bool free = shmget(port, 0, 0) < 0;
    for (int offset : needed) free = free && udp_port_free(port + offset);
    if (free) {
      *lock_path = lock;
      return port;
    }
    unlink(lock.c_str());
  }
  return 0;
}

// The daemon's single-instance lock file of a port when it runs as root
// without the VIGENT_LOCK_BASE hook, as the tests do.
std::string daemon_lock_file(int port) { return "/run/vigent/vigentd." + std::to_string(port) + ".lock"; }

}  // namespace

ProgramDir::ProgramDir() {
  dir_ = make_temp_dir("vigent-test");
  if (dir_.empty()) abort();
  // A port of its own: the port, port - 2 and port - 4 (the peer protocol's
  // companions) and port + 2 must be free, and no segment may use the key.
  size_t h = std::hash<std::string>()(test_name() + std::to_string(getpid()));
  port_ = reserve_slot(h, {0, -2, -4, 2}, &port_lock_);
  if (port_ == 0) abort();
  // A lock file of this port left by a test that died would name a daemon
  // long gone, which lets the next one past a fresh heartbeat at once.
  unlink(daemon_lock_file(port_).c_str());
}

int ProgramDir::reserve_ports() {
  std::string lock;
  size_t h = std::hash<std::string>()(test_name() + std::to_string(getpid()) + "+" +
                                      std::to_string(extra_locks_.size()));
  int slot = reserve_slot(h, {-4, -3, -2, -1, 0, 1, 2, 3}, &lock);
  if (slot == 0) return 0;
  extra_locks_.push_back(lock);
  return slot - 4;
}

ProgramDir::~ProgramDir() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  remove_segment(port_);
  unlink(daemon_lock_file(port_).c_str());
  if (!port_lock_.empty()) unlink(port_lock_.c_str());
  for (const std::string &lock : extra_locks_) unlink(lock.c_str());
  const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
  bool failed = t != nullptr && t->result() != nullptr && t->result()->Failed();
  if (failed || getenv("VIGENT_KEEP_TMP") != nullptr) {
    fprintf(stderr, "program directory kept: %s\n", dir_.c_str());
  } else {
    remove_tree(dir_);
  }
}

void ProgramDir::write(const std::string &name, const std::string &text) const {
  if (!write_file(path(name), text)) ADD_FAILURE() << "cannot write " << path(name);
}

void ProgramDir::write_ini(const std::string &extra) const {
  std::ostringstream s;
  s << "; test configuration\n"
    << "[System]\nNodemon=1\nEventLog=1\nLanguage=0\n"
    << "[Network]\nPort=" << port_ << "\n"
    << extra;
  write("vigent.ini", s.str());
}

void ProgramDir::copy_language() const {
  std::string text = read_file(std::string(VIGENT_DIST_DIR) + "/lang_00.ini");
  if (text.empty()) ADD_FAILURE() << "no sample language file";
  write("lang_00.ini", text);
}

std::string ProgramDir::install(const std::string &program_path) const {
  size_t slash = program_path.rfind('/');
  std::string name = slash == std::string::npos ? program_path : program_path.substr(slash + 1);
  std::string dst = path(name);
  std::string cmd = "cp '" + program_path + "' '" + dst + "'";
  if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot copy " << program_path;
  chmod(dst.c_str(), 0755);
  return dst;
}

namespace {

// In a child: a mount namespace of its own in which hosts is /etc/hosts.
bool bind_hosts(const std::string &hosts) {
  if (unshare(CLONE_NEWNS) != 0) return false;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  return mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
}

}  // namespace

bool ProgramDir::use_private_hosts() {
  base_hosts_ = read_file("/etc/hosts");
  if (!base_hosts_.empty() && base_hosts_.back() != '\n') base_hosts_ += '\n';
  if (!write_file(path("hosts"), base_hosts_)) return false;
  // Tried once in a child that only ends.
  pid_t pid = fork();
  if (pid == 0) _exit(bind_hosts(path("hosts")) ? 0 : 1);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
  private_hosts_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return private_hosts_;
}

void ProgramDir::host_lines(const std::string &lines) const {
  // Rewritten in place: the bind mount follows the file, not its name.
  int fd = open(path("hosts").c_str(), O_WRONLY);
  if (fd < 0) {
    ADD_FAILURE() << "no hosts file";
    return;
  }
  std::string text = base_hosts_ + lines;
  // Written over the old text, then cut to its length: a reader meanwhile
  // sees the old or the new line, never an empty file.
  if (pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
      ftruncate(fd, static_cast<off_t>(text.size())) != 0)
    ADD_FAILURE() << "cannot write the hosts file";
  close(fd);
}

pid_t ProgramDir::start(const std::string &program, const std::vector<std::string> &args, int out_fd) {
  std::string out = path("out.txt");
  std::string hosts = private_hosts_ ? path("hosts") : std::string();
  pid_t pid = fork();
  if (pid == 0) {
    if (!hosts.empty() && !bind_hosts(hosts)) _exit(126);
    int fd = open(out.c_str(), O_CREAT | O_WRONLY | O_APPEND, 0644);
    int in = open("/dev/null", O_RDONLY);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    if (out_fd >= 0) dup2(out_fd, 1);
    if (in >= 0) dup2(in, 0);
    if (chdir(dir_.c_str()) != 0) _exit(127);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  pid_ = pid;
  return pid;
}

bool ProgramDir::send_signal(int sig) const { return pid_ > 0 && kill(pid_, sig) == 0; }

int ProgramDir::wait_exit(double seconds) {
  if (pid_ <= 0) return -1;
  int status = 0;
  bool done = wait_until(
      [&] {
        pid_t r = waitpid(pid_, &status, WNOHANG);
        return r == pid_;
      },
      seconds);
  if (!done) return -1;
  pid_ = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace vt

namespace vt {

std::string lang_text(int n, const std::string &section) {
  std::istringstream in(read_file(std::string(VIGENT_DIST_DIR) + "/lang_00.ini"));
  std::string line;
  bool inside = false;
  char key[16];
  snprintf(key, sizeof key, "String%03d=", n);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!inside) {
      inside = line == section;
      continue;
    }
    if (line.rfind(key, 0) == 0) {
      std::string v = line.substr(strlen(key));
      if (!v.empty() && v[0] == '"') v = v.substr(1);
      size_t q = v.rfind('"');
      if (q != std::string::npos) v = v.substr(0, q);
      return v;
    }
    if (!line.empty() && line[0] == '[') break;
  }
  char preset[16];
  snprintf(preset, sizeof preset, "Text %03d", n);
  return preset;
}

std::vector<std::string> event_texts(const std::string &log) {
  std::vector<std::string> out;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) out.push_back(line.size() > 40 ? line.substr(40) : std::string());
  return out;
}

int count_event(const std::string &log, const std::string &text) {
  int n = 0;
  for (const auto &t : event_texts(log))
    if (t == text) n++;
  return n;
}

}  // namespace vt
