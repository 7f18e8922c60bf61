// Test support: the dial-up modem simulator (tools/modemsim) as a child
// process of a test — start it with its dial plans, learn its pty and its
// carrier file, play the far end of the line through its control socket
// (ring, hang up, send framed peer-protocol requests and read the framed
// answers), read its log, wait on it with a deadline, stop it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "support/peer_client.h"
#include "support/sim_process.h"

namespace vt {

// Path of the built simulator.
std::string modemsim_path();

// One log line: "<ms> <kind> <text>".
struct ModemLogLine {
  long ms = 0;
  std::string kind;
  std::string text;
};
std::vector<ModemLogLine> parse_modem_log(const std::string &text);

// A frame the far end received from the computer.
struct ModemFrame {
  bool ok = false;          // its check sum was right
  peer::Bytes bytes;        // the whole frame
  peer::Bytes datagram;     // the datagram inside
};

class ModemSim {
 public:
  ModemSim() = default;
  ~ModemSim();
  ModemSim(const ModemSim &) = delete;
  ModemSim &operator=(const ModemSim &) = delete;

  // Starts the simulator with `args` (e.g. {"--number", "111:busy"}); its
  // log, carrier file, control socket and the --link symlink "modem" are made
  // in `dir` (a new temporary directory when empty).  False when it did not
  // report its pty within 5 s.
  bool start(const std::vector<std::string> &args = {}, const std::string &dir = "");
  // Sends SIGTERM and waits; exit status, 128 + signal, or -1 when it had to
  // be killed.  Called by the destructor when still running.
  int stop(double seconds = 5);

  const std::string &pty() const { return sim_.pty(); }
  std::string link() const { return sim_.dir() + "modem"; }
  std::string carrier_path() const { return sim_.dir() + "carrier"; }
  std::string log_path() const { return sim_.dir() + "modemsim.log"; }
  std::string control_path() const { return sim_.dir() + "modemsim.sock"; }

  std::string log_text() const;
  std::vector<ModemLogLine> log() const { return parse_modem_log(log_text()); }
  // The log lines of one kind, in order.
  std::vector<ModemLogLine> of_kind(const std::string &kind) const;
  // The command lines received, as the log shows them (control bytes <0D>).
  std::vector<std::string> commands() const;
  // The numbers dialled, in order.
  std::vector<std::string> dials() const;

  // One control command; its reply line, or "" without an answer in 5 s.
  std::string command(const std::string &line) const;
  bool ok(const std::string &line) const { return command(line).compare(0, 2, "OK") == 0; }
  // The carrier as the carrier file shows it.
  bool carrier() const;
  // The state word of the "state" command ("idle", "online", ...).
  std::string state() const;

  // The far end.
  long frames() const;                                  // frames received, -1 on failure
  bool frame(long index, ModemFrame *out) const;
  std::string text() const;                             // bytes outside frames since the connection began
  bool send(const peer::Bytes &bytes) const;            // raw bytes to the computer
  bool send_frame(const peer::Bytes &datagram) const;   // a datagram, framed
  peer::Bytes wrap(const peer::Bytes &datagram) const;  // the frame of a datagram (empty on failure)
  // Sends a framed datagram and waits for the next frame that comes back.
  bool ask(const peer::Bytes &datagram, ModemFrame *answer, double seconds) const;

  // Polls pred until it holds or `seconds` have passed.
  bool wait_for(const std::function<bool()> &pred, double seconds) const;

 private:
  SimProcess sim_{"modemsim"};
};

}  // namespace vt
