// Idle cost of the daemon: 16 simulated DORIX units on one pseudo-terminal,
// polled for a while (60 seconds by default, or the first argument), then
// the CPU seconds and the peak resident size of vigentd and of vigentd_mono
// are printed as a table.  Usage: idle_bench [seconds]
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string slurp(const std::string &path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// User + system CPU seconds of a process, from /proc/<pid>/stat.
double cpu_seconds(pid_t pid) {
  std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream in(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; i++) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Peak resident size in KiB (VmHWM).
long peak_rss_kib(pid_t pid) {
  std::istringstream in(slurp("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return atol(line.c_str() + 6);
  return -1;
}

pid_t spawn(const std::vector<std::string> &args, const std::string &dir, const std::string &out) {
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    FILE *f = freopen(out.c_str(), "a", stdout);
    (void)f;
    dup2(STDOUT_FILENO, STDERR_FILENO);
    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

struct Result {
  double cpu;
  long rss;
};

Result run(const char *daemon, int seconds, int port) {
  char tmpl[] = "/tmp/vigent-bench-XXXXXX";
  std::string dir = std::string(mkdtemp(tmpl)) + "/";
  std::string link = dir + "ups";
  std::vector<std::string> sim_args = {UPSSIM_PATH, "--link", link};
  for (int a = 1; a <= 16; a++) {
    sim_args.push_back("--unit");
    sim_args.push_back(std::to_string(a) + ":dorix");
  }
  pid_t simpid = spawn(sim_args, dir, dir + "sim.txt");
  for (int i = 0; i < 100 && access(link.c_str(), F_OK) != 0; i++) usleep(50000);

  std::ostringstream ini;
  ini << "[System]\nNodemon=1\nEventLog=2\nLanguage=0\nDelayOfAlarm=2\n"
      << "[Serial_00]\nCheckRate=1\n[Network]\nPort=" << port << "\n";
  for (int u = 0; u < 16; u++) {
    char sec[16];
    snprintf(sec, sizeof sec, "[UPS_%02d]", u);
    ini << sec << "\nName=\"Unit " << u + 1 << "\"\nType=\"DORIX02-1000\"\nConnection=0\nPort=\"" << link
        << "\"\nAddress=" << u + 1 << "\n";
  }
  std::ofstream(dir + "vigent.ini") << ini.str();
  std::ofstream(dir + "lang_00.ini") << slurp(std::string(VIGENT_DIST_DIR) + "/lang_00.ini");
  std::string prog = dir + "daemon";
  std::ofstream(prog, std::ios::binary) << slurp(daemon);
  chmod(prog.c_str(), 0755);

  pid_t pid = spawn({prog}, dir, dir + "out.txt");
  sleep(static_cast<unsigned>(seconds));
  Result r{cpu_seconds(pid), peak_rss_kib(pid)};
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  kill(simpid, SIGTERM);
  waitpid(simpid, nullptr, 0);
  std::string cmd = "rm -rf '" + dir + "'";
  if (system(cmd.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", dir.c_str());
  return r;
}

}  // namespace

int main(int argc, char **argv) {
  int seconds = argc > 1 ? atoi(argv[1]) : 60;
  if (seconds <= 0) seconds = 60;
  int port = 41000 + getpid() % 1000 * 8;
  printf("Idle cost, 16 simulated DORIX units, CheckRate 1, %d s\n", seconds);
  printf("%-14s %12s %14s %12s\n", "program", "CPU seconds", "CPU per minute", "peak RSS KiB");
  struct {
    const char *name;
    const char *path;
  } progs[] = {{"vigentd", VIGENTD_PATH}, {"vigentd_mono", VIGENTD_MONO_PATH}};
  for (const auto &p : progs) {
    Result r = run(p.path, seconds, port);
    printf("%-14s %12.2f %14.2f %12ld\n", p.name, r.cpu, r.cpu * 60.0 / seconds, r.rss);
    fflush(stdout);
    port += 8;
  }
  return 0;
}
