// Test support: the UPS simulator as a child process (start, control
// commands over its UNIX socket, frame log, deadlines, stop); the process
// itself is run by SimProcess (sim_process.cpp).  Runs in the test's thread;
// keeps no global state.
#include "support/upssim_client.h"

#include <cstdlib>
#include <sstream>

#include "support/progdir.h"

namespace vt {

namespace {

// Runs the simulator through a SimProcess and reads its traffic back from the frame log. start
// settles the working directory first, because the socket and log paths are formed from it.
// frames_of and wait_rx read and parse the whole log again at each look, while frames asks the
// running simulator over its control socket.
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
    // The notes are the rest of the line, blanks included; with nothing left the read fails and
    // notes stays empty.
    std::getline(ls >> std::ws, f.notes);
    out.push_back(f);
  }
  return out;
}

UpsSim::~UpsSim() { sim_.remove_dir({log_path(), control_path()}); }

bool UpsSim::start(const std::vector<std::string> &args, const std::string &dir) {
  if (!sim_.use_dir(dir)) return false;
  std::vector<std::string> all = {upssim_path(), "--control", control_path(), "--log", log_path()};
  all.insert(all.end(), args.begin(), args.end());
  return sim_.spawn(all);
}

int UpsSim::stop(double seconds) { return sim_.stop(seconds); }

std::string UpsSim::stderr_text() const { return read_file(sim_.err_path()); }

std::string UpsSim::command(const std::string &line) const { return SimProcess::command(control_path(), line); }

long UpsSim::frames() const {
  std::string r = command("frames");
  // The empty reply of an unanswered command fails this test too and gives -1; "OK 12" gives 12,
  // read from offset 3.
  if (r.compare(0, 3, "OK ") != 0) return -1;
  return strtol(r.c_str() + 3, nullptr, 10);
}

std::string UpsSim::log_text() const { return SimProcess::read_trace(log_path()); }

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
  // Frames logged before the call count towards n, so n is a total for the log and not a number of
  // new arrivals.
  return wait_until([&] { return frames_of("rx", kind, addr).size() >= n; }, seconds);
}

}  // namespace vt
