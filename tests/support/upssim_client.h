// Test support: the UPS simulator (tools/upssim) as a child process of a
// test — start it with its units, learn its pty, drive it through its control
// socket, read its frame log, wait on it with a deadline, stop it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/sim_process.h"

namespace vt {

// One line of the simulator's frame log, "<ms> rx|tx ADDR KIND HEX [NOTES]".
struct SimFrame {
  long ms = 0;
  bool rx = true;              // false: what the simulator answered
  std::string addr;            // bus address, "-" when the frame names none
  std::string kind;            // GI GN RS RE RC, CS CR ..., poll0 poll1 poll2 cmd, or unknown
  std::vector<uint8_t> bytes;  // raw bytes; empty for a silenced answer
  std::string notes;           // e.g. "check=crc", "delay=300", "fault=bad-check"
};

// Path of the built simulator.
std::string upssim_path();
// Parses the frame lines of a log text; other lines are skipped.
std::vector<SimFrame> parse_sim_log(const std::string &text);

class UpsSim {
 public:
  UpsSim() = default;
  ~UpsSim();
  UpsSim(const UpsSim &) = delete;
  UpsSim &operator=(const UpsSim &) = delete;

  // Starts the simulator with `args` (e.g. {"--unit", "1:dorix"}); it gets
  // its control socket and frame log in `dir` (a new temporary directory
  // when empty).  False when it did not report its pty within 5 s.
  bool start(const std::vector<std::string> &args, const std::string &dir = "");
  // Sends SIGTERM and waits; exit status, 128 + signal, or -1 when it had to
  // be killed.  Called by the destructor when still running.
  int stop(double seconds = 5);

  const std::string &pty() const { return sim_.pty(); }   // slave path ("/dev/pts/N")
  const std::string &dir() const { return sim_.dir(); }   // ends with '/'
  std::string log_path() const { return sim_.dir() + "upssim.log"; }
  std::string control_path() const { return sim_.dir() + "upssim.sock"; }
  std::string stderr_text() const;
  pid_t pid() const { return sim_.pid(); }

  // One control command; its reply line ("OK ...", "ERR ..."), or "" when
  // the simulator did not answer within 5 s.
  std::string command(const std::string &line) const;
  bool ok(const std::string &line) const { return command(line).compare(0, 2, "OK") == 0; }
  // Frames received so far (the control command "frames"), -1 on failure.
  long frames() const;

  std::string log_text() const;
  std::vector<SimFrame> log() const { return parse_sim_log(log_text()); }
  // Frames of the log in one direction ("rx" or "tx") and of one kind, for
  // one address; an empty kind or address matches every one.
  std::vector<SimFrame> frames_of(const std::string &dir, const std::string &kind,
                                  const std::string &addr = "") const;
  // Polls pred until it holds or `seconds` have passed.
  bool wait_for(const std::function<bool()> &pred, double seconds) const;
  // Waits until at least n requests of this kind (and address) were received.
  bool wait_rx(const std::string &kind, size_t n, double seconds, const std::string &addr = "") const;

 private:
  SimProcess sim_{"upssim"};
};

}  // namespace vt
