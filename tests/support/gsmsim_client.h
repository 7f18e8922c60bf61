// Test support: the GSM modem simulator (tools/gsmsim) as a child process of
// a test — start it with its fault knobs, learn its pty, read the commands
// and PDUs of its log, wait on them with a deadline, stop it — and the
// independent PDU decoder (tests/tools/pdu_decode.js, node-pdu) that judges
// the PDUs.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "support/sim_process.h"

namespace vt {

// Path of the built simulator.
std::string gsmsim_path();

// One PDU of the simulator's log.
struct GsmPdu {
  long ms = 0;
  std::string to;         // recipient as the simulator read it ('+' first when international)
  int announced = 0;      // length given with AT+CMGS
  std::string result;     // "ok", "error", "silent" (fault knobs) or "bad:<why>"
  std::string hex;        // the PDU as received, in hexadecimal
};

// One log line: "<ms> <kind> <text>" (kinds: start, cmd, reply, fault, pdu,
// cancel, note, stop).
struct GsmLogLine {
  long ms = 0;
  std::string kind;
  std::string text;
};

std::vector<GsmLogLine> parse_gsm_log(const std::string &text);
std::vector<GsmPdu> parse_gsm_pdus(const std::string &text);

class GsmSim {
 public:
  GsmSim() = default;
  ~GsmSim();
  GsmSim(const GsmSim &) = delete;
  GsmSim &operator=(const GsmSim &) = delete;

  // Starts the simulator with `args` (e.g. {"--fault", "error:AT+CSCA:1"});
  // its log and the --link symlink "modem" are made in `dir` (a new
  // temporary directory when empty).  False when it did not report its pty
  // within 5 s.
  bool start(const std::vector<std::string> &args = {}, const std::string &dir = "");
  // Sends SIGTERM and waits; exit status, 128 + signal, or -1 when it had to
  // be killed.  Called by the destructor when still running.
  int stop(double seconds = 5);

  const std::string &pty() const { return sim_.pty(); }   // slave path ("/dev/pts/N")
  std::string link() const { return sim_.dir() + "modem"; }  // symlink to the pty
  std::string log_path() const { return sim_.dir() + "gsmsim.log"; }
  std::string log_text() const;
  std::vector<GsmLogLine> log() const { return parse_gsm_log(log_text()); }
  std::vector<GsmPdu> pdus() const { return parse_gsm_pdus(log_text()); }
  // The command lines received, in order, as the log shows them.
  std::vector<std::string> commands() const;
  // Polls pred until it holds or `seconds` have passed.
  bool wait_for(const std::function<bool()> &pred, double seconds) const;
  // Waits until at least n PDUs were received.
  bool wait_pdus(size_t n, double seconds) const;

 private:
  SimProcess sim_{"gsmsim"};
};

// A PDU as node-pdu decodes it.
struct DecodedPdu {
  bool ok = false;
  std::string error;                // why node-pdu refused it
  std::string sca, scatype;         // centre digits, type of address (hex)
  std::string to, totype;           // destination digits, type of address (hex)
  int mti = -1, vpf = -1, mr = -1, pid = -1, dcs = -1, udl = -1;
  std::string text;                 // the decoded text
};

// True when the environment variable VIGENT_NO_EXTERNAL_TOOLS is set: tests
// that need an outside judge may then skip.
bool external_tools_disabled();

// Decodes each PDU (hexadecimal) with node and tests/tools/pdu_decode.js.
// False, with the reason in `why`, when node or node-pdu cannot be run;
// else one entry per PDU in `out`.
bool decode_pdus(const std::vector<std::string> &hex, std::vector<DecodedPdu> &out, std::string &why);

// Octets of a hexadecimal text (pairs of digits; stops at the first non-hex).
std::vector<unsigned char> hex_octets(const std::string &hex);

}  // namespace vt
