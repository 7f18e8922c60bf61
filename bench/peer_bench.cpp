// Peer-protocol throughput of one agent: vigentd with 16 simulated DORIX
// units answers GET_STATUS and GET_DEVDATA from one client and from eight
// clients at once, each client asking its next request as soon as the last
// one was answered (a request without an answer within one second counts as
// unanswered and the client goes on).  Prints, per case, the answers per
// second, the round-trip distribution (mean, p50, p90, p99, max), the
// unanswered requests and the agent's CPU use during the case.
// Usage: peer_bench [seconds per case] [--vigentd PATH]   (10 s by default)
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/peer_client.h"

namespace {

namespace peer = vt::peer;

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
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

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Case {
  const char *name;
  uint16_t type;
  int clients;
  int gap_ms;  // least time from one request of a client to its next, 0 = closed loop
};

struct Figures {
  long answered = 0;
  long lost = 0;
  std::vector<double> rtt_ms;
};

// One client: asks device 1..16 in turn until `end`.
void client_loop(uint16_t type, int gap_ms, uint16_t port, double end, int first_device, Figures *out,
                 std::mutex *lock) {
  vt::PeerClient c;
  if (!c.open()) return;
  Figures mine;
  int dev = first_device;
  double next = now_s();
  while (now_s() < end) {
    if (gap_ms > 0) {
      double wait = next - now_s();
      if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
      next = std::max(next + gap_ms / 1000.0, now_s());
    }
    peer::Bytes rq = type == peer::kGetDevData ? peer::devdata_request(static_cast<uint16_t>(dev), 0)
                                               : peer::request(type, static_cast<uint16_t>(dev), 0);
    size_t expect = 16 + (type == peer::kGetDevData ? peer::kDevDataSize : peer::kStatusSize);
    double t0 = now_s();
    vt::PeerDatagram d;
    bool ok = c.ask(rq, port, &d, 1.0);
    double t1 = now_s();
    if (ok && d.data.size() == expect && peer::decode_header(d.data).dev == dev) {
      mine.answered++;
      mine.rtt_ms.push_back((t1 - t0) * 1000.0);
    } else {
      mine.lost++;
      c.drain();
    }
    dev = dev % 16 + 1;
  }
  std::lock_guard<std::mutex> g(*lock);
  out->answered += mine.answered;
  out->lost += mine.lost;
  out->rtt_ms.insert(out->rtt_ms.end(), mine.rtt_ms.begin(), mine.rtt_ms.end());
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1));
  return v[i];
}

}  // namespace

int main(int argc, char **argv) {
  int seconds = 10;
  std::string daemon = VIGENTD_PATH;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--vigentd") == 0 && i + 1 < argc)
      daemon = argv[++i];
    else if (atoi(argv[i]) > 0)
      seconds = atoi(argv[i]);
  }
  const int port = 43000 + getpid() % 1000 * 8;

  char tmpl[] = "/tmp/vigent-peer-bench-XXXXXX";
  std::string dir = std::string(mkdtemp(tmpl)) + "/";
  std::string link = dir + "ups";
  std::vector<std::string> sim_args = {UPSSIM_PATH, "--link", link};
  for (int a = 1; a <= 16; a++) {
    sim_args.push_back("--unit");
    sim_args.push_back(std::to_string(a) + ":dorix");
  }
  pid_t simpid = spawn(sim_args, dir, dir + "sim.txt");
  for (int i = 0; i < 100 && access(link.c_str(), F_OK) != 0; i++) usleep(50000);
  // The unit's Port key is short: it names the pseudo-terminal itself.
  char pty[256] = "";
  ssize_t n = readlink(link.c_str(), pty, sizeof pty - 1);
  pty[n > 0 ? n : 0] = '\0';

  std::ostringstream ini;
  ini << "[System]\nNodemon=1\nEventLog=2\nLanguage=0\n"
      << "[Serial_00]\nCheckRate=1\n[Network]\nPort=" << port << "\nServer=1\nCheckRate=1\n";
  for (int u = 0; u < 16; u++) {
    char sec[16];
    snprintf(sec, sizeof sec, "[UPS_%02d]", u);
    ini << sec << "\nName=\"Unit " << u + 1 << "\"\nType=\"DORIX02-1000\"\nConnection=0\nPort=" << pty
        << "\nAddress=" << u + 1 << "\n";
  }
  std::ofstream(dir + "vigent.ini") << ini.str();
  std::ofstream(dir + "lang_00.ini") << slurp(std::string(VIGENT_DIST_DIR) + "/lang_00.ini");
  std::string prog = dir + "vigentd";
  std::ofstream(prog, std::ios::binary) << slurp(daemon);
  chmod(prog.c_str(), 0755);
  pid_t agent = spawn({prog}, dir, dir + "out.txt");

  int status = 0;
  {
    vt::PeerClient probe;
    bool up = false;
    for (int i = 0; i < 60 && !up && probe.open(); i++) {
      vt::PeerDatagram d;
      up = probe.ask(peer::request(peer::kGetStatus, 1, 0), static_cast<uint16_t>(port), &d, 0.5);
    }
    if (!up) {
      fprintf(stderr, "the agent does not answer on port %d (see %sout.txt)\n", port, dir.c_str());
      status = 1;
    }
  }

  if (status == 0) {
    printf("Peer protocol against one agent with 16 units, %d s per case\n", seconds);
    printf("%-12s %7s %6s %9s %10s %9s %9s %9s %9s %9s %9s %9s\n", "request", "clients", "gap", "answered", "unanswered",
           "per s", "rtt mean", "rtt p50", "rtt p90", "rtt p99", "rtt max", "agent CPU");
    // Closed loop: each client asks again as soon as it has its answer,
    // beyond the agent's share of 6 datagrams per sender in 250 ms, so the
    // unanswered column shows the flood guard at work.  Paced: one request
    // per client every 50 ms, within the share.
    const Case cases[] = {{"GET_STATUS", peer::kGetStatus, 1, 0},  {"GET_STATUS", peer::kGetStatus, 8, 0},
                          {"GET_DEVDATA", peer::kGetDevData, 1, 0}, {"GET_DEVDATA", peer::kGetDevData, 8, 0},
                          {"GET_STATUS", peer::kGetStatus, 1, 50}, {"GET_STATUS", peer::kGetStatus, 8, 50},
                          {"GET_DEVDATA", peer::kGetDevData, 8, 50}};
    for (const Case &c : cases) {
      Figures f;
      std::mutex lock;
      double cpu0 = cpu_seconds(agent);
      double t0 = now_s();
      double end = t0 + seconds;
      std::vector<std::thread> threads;
      for (int i = 0; i < c.clients; i++)
        threads.emplace_back(client_loop, c.type, c.gap_ms, static_cast<uint16_t>(port), end, i * 2 + 1, &f, &lock);
      for (auto &t : threads) t.join();
      double wall = now_s() - t0;
      double cpu = cpu_seconds(agent) - cpu0;
      double mean = 0;
      for (double r : f.rtt_ms) mean += r;
      if (!f.rtt_ms.empty()) mean /= static_cast<double>(f.rtt_ms.size());
      char gap[16] = "none";
      if (c.gap_ms > 0) snprintf(gap, sizeof gap, "%dms", c.gap_ms);
      printf("%-12s %7d %6s %9ld %10ld %9.1f %7.3fms %7.3fms %7.3fms %7.3fms %7.3fms %8.1f%%\n", c.name, c.clients,
             gap, f.answered, f.lost, static_cast<double>(f.answered) / wall, mean, percentile(f.rtt_ms, 0.5),
             percentile(f.rtt_ms, 0.9), percentile(f.rtt_ms, 0.99), percentile(f.rtt_ms, 1.0), cpu * 100.0 / wall);
      fflush(stdout);
    }
  }

  kill(agent, SIGTERM);
  waitpid(agent, nullptr, 0);
  kill(simpid, SIGTERM);
  waitpid(simpid, nullptr, 0);
  if (status == 0) {
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", dir.c_str());
  }
  return status;
}
