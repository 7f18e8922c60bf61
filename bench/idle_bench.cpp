// Idle cost of the daemon, measured in two windows: vigentd and vigentd_mono
// run at the same time, each polling 16 simulated DORIX units on its own
// pseudo-terminal in the first window and one unit in the second.  After a
// warm-up the CPU time, the wakeups (context switches of all the process's
// threads) and the memory of each are taken over the window; at its end the
// bench checks that every unit was polled in the window and that both
// daemons still run.  With --compare-nut, and Network UPS Tools installed,
// dummy-ups + upsd + upsmon for 16 dummy UPS run in the first window beside
// them and for one dummy UPS in the second (upsmon keeps its PID file in a
// fixed place, so two cannot run at once), and the ratios of each window are
// printed.
//
// Usage: idle_bench [seconds] [--compare-nut] [--vigentd PATH] [--mono PATH]
//   seconds     length of the window, 60 by default (after 5 s of warm-up)
//   --vigentd, --mono  other builds of the two daemons (to compare builds)
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const int UNITS = 16;       // units of the first window; the second has one
const int WARM_UP_S = 5;
const char NUT_DRIVER[] = "/lib/nut/dummy-ups";
const char NUT_UPSD[] = "/lib/nut/upsd";
const char NUT_UPSMON[] = "/lib/nut/upsmon";
// The CPU time is read from schedstat where the system keeps it.
const bool schedstat = access("/proc/self/schedstat", R_OK) == 0;

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// User + system CPU seconds of a process (all its threads), from /proc/<pid>/stat.
double cpu_seconds(pid_t pid) {
  std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; i++) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A "Key:   value" field of a /proc status-like file, -1 when absent.
long long proc_field(const std::string &path, const char *key) {
  std::istringstream in(slurp(path));
  std::string line;
  size_t n = strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':') return atoll(line.c_str() + n + 1);
  return -1;
}

// The /proc directories of every thread of a process.
std::vector<std::string> task_dirs(pid_t pid) {
  std::string dir = "/proc/" + std::to_string(pid) + "/task/";
  std::vector<std::string> out;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return out;
  while (struct dirent *e = readdir(d))
    if (e->d_name[0] != '.') out.push_back(dir + e->d_name + "/");
  closedir(d);
  return out;
}

// Seconds on a CPU of every thread of a process, from their schedstat
// (nanoseconds: far finer than the clock ticks of stat).
double cpu_seconds_fine(pid_t pid) {
  unsigned long long ns = 0;
  for (const std::string &t : task_dirs(pid)) {
    std::istringstream in(slurp(t + "schedstat"));
    unsigned long long v = 0;
    if (in >> v) ns += v;
  }
  return static_cast<double>(ns) / 1e9;
}

// Voluntary and involuntary context switches of every thread of a process:
// each one is a wakeup of some thread.
unsigned long long switches(pid_t pid) {
  unsigned long long sum = 0;
  for (const std::string &t : task_dirs(pid)) {
    long long v = proc_field(t + "status", "voluntary_ctxt_switches");
    long long nv = proc_field(t + "status", "nonvoluntary_ctxt_switches");
    if (v > 0) sum += static_cast<unsigned long long>(v);
    if (nv > 0) sum += static_cast<unsigned long long>(nv);
  }
  return sum;
}

int thread_count(pid_t pid) { return static_cast<int>(proc_field("/proc/" + std::to_string(pid) + "/status", "Threads")); }

// The children of a process (one level), from /proc/*/stat.
std::vector<pid_t> children(pid_t parent) {
  std::vector<pid_t> out;
  DIR *d = opendir("/proc");
  if (d == nullptr) return out;
  while (struct dirent *e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string stat = slurp(std::string("/proc/") + e->d_name + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream in(stat.substr(close + 2));
    std::string state;
    long ppid = 0;
    in >> state >> ppid;
    if (ppid == parent) out.push_back(static_cast<pid_t>(atol(e->d_name)));
  }
  closedir(d);
  return out;
}

bool alive(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == 0 && kill(pid, 0) == 0;
}

pid_t spawn(const std::vector<std::string> &args, const std::string &dir, const std::string &out,
            const std::vector<std::pair<std::string, std::string>> &env = {}) {
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    FILE *f = freopen(out.c_str(), "a", stdout);
    (void)f;
    dup2(STDOUT_FILENO, STDERR_FILENO);
    for (const auto &kv : env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; i++) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    usleep(50000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

std::string temp_dir(const char *kind) {
  std::string tmpl = std::string("/tmp/vigent-bench-") + kind + "-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  const char *d = mkdtemp(buf.data());
  return d != nullptr ? std::string(d) + "/" : std::string();
}

void remove_dir(const std::string &dir) {
  if (dir.empty()) return;
  std::string cmd = "rm -rf '" + dir + "'";
  if (system(cmd.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", dir.c_str());
}

// One measured system: a daemon and its helpers, with the figures of its
// processes summed.
struct System {
  std::string name;
  std::string dir;
  std::vector<pid_t> measured;  // the processes whose cost is counted
  std::vector<pid_t> helpers;   // simulators: started and stopped, not counted
  std::string sim_log;          // vigent systems: the simulator's trace
  size_t log_mark = 0;          // its size at the start of the window
  double cpu0 = 0, cpu1 = 0;
  unsigned long long sw0 = 0, sw1 = 0;
  long long rss = 0, pss = 0;
  int threads = 0;
  int units = 0;                // vigent systems: the units configured
  int polled = -1;              // units asked in the window (-1: not checked)
  bool all_alive = true;

  std::vector<pid_t> all_pids() const {
    std::vector<pid_t> out;
    for (pid_t p : measured) {
      out.push_back(p);
      for (pid_t c : children(p)) out.push_back(c);
    }
    return out;
  }
  void sample(double &cpu, unsigned long long &sw) const {
    cpu = 0;
    sw = 0;
    for (pid_t p : all_pids()) {
      cpu += schedstat ? cpu_seconds_fine(p) : cpu_seconds(p);
      sw += switches(p);
    }
  }
  void finish() {
    sample(cpu1, sw1);
    rss = pss = 0;
    threads = 0;
    for (pid_t p : all_pids()) {
      std::string base = "/proc/" + std::to_string(p);
      rss += proc_field(base + "/status", "VmRSS");
      long long v = proc_field(base + "/smaps_rollup", "Pss");
      if (v > 0) pss += v;
      threads += thread_count(p);
    }
    for (pid_t p : measured) all_alive = all_alive && alive(p);
    if (!sim_log.empty()) {
      std::string log = slurp(sim_log);
      std::istringstream in(log.size() > log_mark ? log.substr(log_mark) : std::string());
      std::set<int> asked;
      std::string line;
      while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string stamp, way;
        int addr = -1;
        if (f >> stamp >> way >> addr && way == "rx") asked.insert(addr);
      }
      polled = static_cast<int>(asked.size());
    }
  }
  bool healthy() const { return all_alive && (polled < 0 || polled >= units); }
  void cleanup() {
    for (pid_t p : measured) {
      std::vector<pid_t> kids = children(p);
      stop(p);
      // Not ours to reap: wait until each has gone.
      for (pid_t c : kids) {
        kill(c, SIGTERM);
        for (int i = 0; i < 100 && kill(c, 0) == 0; i++) usleep(50000);
      }
    }
    for (pid_t p : helpers) stop(p);
    remove_dir(dir);
  }
};

bool start_vigent(System &s, const char *name, const std::string &daemon, int port, int units) {
  s.name = name;
  s.units = units;
  s.dir = temp_dir("idle");
  if (s.dir.empty()) return false;
  std::string link = s.dir + "ups";
  s.sim_log = s.dir + "sim.log";
  std::vector<std::string> sim_args = {UPSSIM_PATH, "--link", link, "--log", s.sim_log};
  for (int a = 1; a <= units; a++) {
    sim_args.push_back("--unit");
    sim_args.push_back(std::to_string(a) + ":dorix");
  }
  s.helpers.push_back(spawn(sim_args, s.dir, s.dir + "sim.txt"));
  for (int i = 0; i < 100 && access(link.c_str(), F_OK) != 0; i++) usleep(50000);
  // The unit's Port key is short: it names the pseudo-terminal itself.
  char pty[256];
  ssize_t n = readlink(link.c_str(), pty, sizeof pty - 1);
  if (n <= 0) return false;
  pty[n] = '\0';

  std::ostringstream ini;
  ini << "[System]\nNodemon=1\nEventLog=2\nLanguage=0\nDelayOfAlarm=2\n"
      << "[Serial_00]\nCheckRate=1\n[Network]\nPort=" << port << "\n";
  for (int u = 0; u < units; u++) {
    char sec[24];
    snprintf(sec, sizeof sec, "[UPS_%02d]", u);
    ini << sec << "\nName=\"Unit " << u + 1 << "\"\nType=\"DORIX02-1000\"\nConnection=0\nPort=" << pty
        << "\nAddress=" << u + 1 << "\n";
  }
  std::ofstream(s.dir + "vigent.ini") << ini.str();
  std::ofstream(s.dir + "lang_00.ini") << slurp(std::string(VIGENT_DIST_DIR) + "/lang_00.ini");
  std::string prog = s.dir + name;
  std::ofstream(prog, std::ios::binary) << slurp(daemon);
  chmod(prog.c_str(), 0755);
  s.measured.push_back(spawn({prog}, s.dir, s.dir + "out.txt"));
  return true;
}

bool nut_installed() { return access(NUT_DRIVER, X_OK) == 0 && access(NUT_UPSD, X_OK) == 0 && access(NUT_UPSMON, X_OK) == 0; }

// dummy-ups for each UPS, upsd and upsmon, at their defaults, in a private
// configuration and state directory.
bool start_nut(System &s, const char *name, int ups_count, int port) {
  s.name = name;
  s.dir = temp_dir("nut");
  if (s.dir.empty()) return false;
  std::ostringstream ups, mon;
  for (int i = 1; i <= ups_count; i++) {
    std::string id = "dummy" + std::to_string(i);
    ups << "[" << id << "]\n\tdriver = dummy-ups\n\tport = " << s.dir << id << ".dev\n\tdesc = \"bench\"\n";
    std::ofstream(s.dir + id + ".dev") << "ups.mfr: Bench\nups.model: Dummy\nups.status: OL\nbattery.charge: 100\n"
                                          "battery.runtime: 1800\ninput.voltage: 230\nups.load: 20\n";
    mon << "MONITOR " << id << "@127.0.0.1:" << port << " 1 bench bench primary\n";
  }
  std::ofstream(s.dir + "nut.conf") << "MODE=standalone\n";
  std::ofstream(s.dir + "ups.conf") << ups.str();
  std::ofstream(s.dir + "upsd.conf") << "LISTEN 127.0.0.1 " << port << "\n";
  std::ofstream(s.dir + "upsd.users") << "[bench]\n\tpassword = bench\n\tupsmon primary\n";
  std::ofstream(s.dir + "upsmon.conf") << "RUN_AS_USER root\nMINSUPPLIES 1\nSHUTDOWNCMD \"/bin/true\"\nPOWERDOWNFLAG "
                                       << s.dir << "killpower\n"
                                       << mon.str();
  chmod((s.dir + "upsd.users").c_str(), 0600);
  chmod((s.dir + "upsmon.conf").c_str(), 0600);
  std::vector<std::pair<std::string, std::string>> env = {
      {"NUT_CONFPATH", s.dir}, {"NUT_STATEPATH", s.dir}, {"NUT_ALTPIDPATH", s.dir}};
  for (int i = 1; i <= ups_count; i++)
    s.measured.push_back(spawn({NUT_DRIVER, "-a", "dummy" + std::to_string(i), "-u", "root", "-F"}, s.dir,
                               s.dir + "driver.txt", env));
  usleep(500000);
  s.measured.push_back(spawn({NUT_UPSD, "-F", "-u", "root"}, s.dir, s.dir + "upsd.txt", env));
  usleep(500000);
  s.measured.push_back(spawn({NUT_UPSMON, "-F", "-u", "root"}, s.dir, s.dir + "upsmon.txt", env));
  return true;
}

void print_row(const System &s, double wall) {
  double cpu = s.cpu1 - s.cpu0;
  double wake = static_cast<double>(s.sw1 - s.sw0) / wall;
  char polled[16] = "-";
  if (s.polled >= 0) snprintf(polled, sizeof polled, "%d/%d", s.polled, s.units);
  printf("%-16s %9.3f%% %10.1f %8d %9lld %9lld %8s %6s\n", s.name.c_str(), cpu * 100.0 / wall, wake, s.threads,
         s.rss, s.pss, polled, s.all_alive ? "yes" : "NO");
}

// Ratios of two systems measured in the same window.
void print_ratio(const System &a, const System &b) {
  double ca = a.cpu1 - a.cpu0, cb = b.cpu1 - b.cpu0;
  double wa = static_cast<double>(a.sw1 - a.sw0), wb = static_cast<double>(b.sw1 - b.sw0);
  printf("%-16s / %-16s CPU %7.2f x   wakeups %7.2f x   PSS %5.2f x\n", a.name.c_str(), b.name.c_str(),
         cb > 0 ? ca / cb : 0.0, wb > 0 ? wa / wb : 0.0,
         b.pss > 0 ? static_cast<double>(a.pss) / static_cast<double>(b.pss) : 0.0);
}

// One window: samples the systems at its start and end and prints a row each.
void measure(std::vector<System *> &window, int seconds, int units) {
  for (System *s : window) {
    s->sample(s->cpu0, s->sw0);
    s->log_mark = s->sim_log.empty() ? 0 : slurp(s->sim_log).size();
  }
  auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  for (System *s : window) s->finish();
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  printf("Idle cost in one window of %.0f s; vigent: %d simulated DORIX unit%s on a pty, CheckRate 1\n", wall, units,
         units == 1 ? "" : "s");
  printf("%-16s %10s %10s %8s %9s %9s %8s %6s\n", "system", "CPU", "wakeups/s", "threads", "RSS KiB", "PSS KiB",
         "polled", "alive");
  for (const System *s : window) print_row(*s, wall);
  printf("\n");
}

}  // namespace

int main(int argc, char **argv) {
  int seconds = 60;
  bool compare_nut = false;
  std::string vigentd = VIGENTD_PATH, mono_path = VIGENTD_MONO_PATH;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--compare-nut")
      compare_nut = true;
    else if (a == "--vigentd" && i + 1 < argc)
      vigentd = argv[++i];
    else if (a == "--mono" && i + 1 < argc)
      mono_path = argv[++i];
    else if (atoi(a.c_str()) > 0)
      seconds = atoi(a.c_str());
    else {
      fprintf(stderr, "usage: idle_bench [seconds] [--compare-nut] [--vigentd PATH] [--mono PATH]\n");
      return 2;
    }
  }
  int port = 41000 + getpid() % 1000 * 8;
  bool with_nut = compare_nut && nut_installed();
  if (compare_nut && !with_nut)
    printf("Network UPS Tools is not installed: install it with\n    apt-get install nut-server\n"
           "(dummy-ups, upsd and upsmon are then started here with a private configuration).\n\n");
  // Systems 0 and 1 are the daemons with 16 units and 2 the NUT for 16 UPS
  // (first window); 3 and 4 the daemons with one unit and 5 the NUT for one
  // UPS (second window).
  std::vector<System> systems(6);
  const int window_units[2] = {UNITS, 1};
  const char *nut_names[2] = {"NUT 16 UPS", "NUT 1 UPS"};
  const char *names[2][2] = {{"vigentd", "vigentd_mono"}, {"vigentd 1 unit", "vigentd_mono 1"}};
  bool ok = true;
  for (int w = 0; w < 2 && ok; w++) {
    System *vd = &systems[3 * w], *mono = &systems[3 * w + 1], *nut = &systems[3 * w + 2];
    int base = port + 24 * w;
    ok = start_vigent(*vd, names[w][0], vigentd, base, window_units[w]) &&
         start_vigent(*mono, names[w][1], mono_path, base + 8, window_units[w]);
    if (ok && with_nut) ok = start_nut(*nut, nut_names[w], window_units[w], base + 16);
    if (!ok) {
      fprintf(stderr, "cannot set up the systems to measure\n");
      break;
    }
    std::this_thread::sleep_for(std::chrono::seconds(WARM_UP_S));
    std::vector<System *> window = {vd, mono};
    if (with_nut) window.push_back(nut);
    measure(window, seconds, window_units[w]);
    if (with_nut) {
      print_ratio(*vd, *nut);
      print_ratio(*mono, *nut);
    }
    print_ratio(*mono, *vd);
    printf("\n");
    // The systems of this window make room for the next one's; one that
    // failed is kept for the report below.
    for (System *s : window) {
      if (!s->healthy()) continue;
      s->cleanup();
      s->measured.clear();
      s->helpers.clear();
      s->dir.clear();
    }
  }
  if (!ok) {
    for (System &s : systems) s.cleanup();
    return 1;
  }
  int status = 0;
  for (const System &s : systems) {
    if (!s.all_alive) {
      fprintf(stderr, "%s ended during the window (see %s)\n", s.name.c_str(), s.dir.c_str());
      status = 1;
    }
    if (s.polled >= 0 && s.polled < s.units) {
      fprintf(stderr, "%s polled only %d of %d units in the window\n", s.name.c_str(), s.polled, s.units);
      status = 1;
    }
  }
  for (System &s : systems) {
    if (status != 0) {
      for (pid_t p : s.measured) stop(p);
      for (pid_t p : s.helpers) stop(p);
    } else {
      s.cleanup();
    }
  }
  return status;
}
