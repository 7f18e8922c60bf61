// gsmsim: a GSM modem on a pseudo-terminal for the SMS tests.  It answers
// the AT commands of 3GPP TS 27.005 that an SMS sender in PDU mode uses and
// checks and records every SMS-SUBMIT PDU (3GPP TS 23.040).  Written from
// those descriptions only; it shares no code with the daemon.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gsmsim {

typedef std::vector<uint8_t> Bytes;

// What a fault knob does to the answer of a command.
enum class FaultMode { Error, Silent };

// One knob: the answer of every command named `command` (the part of the
// line before '=' or '?', upper case: "AT", "ATZ", "AT+CSCA", "AT+CMGF",
// "AT+CMGS"; "PDU" for the answer to a PDU) is an error or nothing, for the
// next `count` such commands (0 = always).
struct Fault {
  FaultMode mode = FaultMode::Error;
  std::string command;
  long count = 0;
};

// Parses "error:CMD[:COUNT]" or "silent:CMD[:COUNT]"; false when malformed.
bool parse_fault(const std::string &text, Fault &out);

// What a PDU says, as far as the log needs it.
struct PduInfo {
  bool ok = false;
  std::string problem;    // why it is not ok
  std::string centre;     // service-centre number, '+' first when international
  std::string recipient;  // destination number, '+' first when international
  int tpdu_octets = 0;    // octets after the centre part
  int udl = 0;            // user-data length in septets
};

// Decodes and checks an SMS-SUBMIT PDU given in hexadecimal: hex digits,
// address lengths, message type, the validity-period field and that the
// user data has exactly the octets its length asks for.
PduInfo inspect_pdu(const std::string &hex);

// The modem's command interpreter: bytes in, answer bytes out.
class Modem {
 public:
  explicit Modem(const std::vector<Fault> &faults, bool echo) : faults_(faults), echo_(echo) {}
  // Takes received bytes; returns what the modem answers to them (echo
  // included).  Each command line, answer and PDU is written to the log.
  std::string feed(const char *data, size_t n);
  long pdus() const { return pdus_; }

 private:
  std::string command(const std::string &line);
  std::string finish_pdu();
  // The fault that applies to this command now, or nullptr (and uses it up).
  const Fault *fault_for(const std::string &name);

  std::vector<Fault> faults_;
  bool echo_;
  bool in_pdu_ = false;       // between the "> " prompt and Ctrl-Z / ESC
  long announced_ = 0;        // length given with AT+CMGS
  std::string line_;          // command line being collected
  std::string pdu_;           // PDU hex being collected
  long pdus_ = 0;
  int reference_ = 0;         // message reference of the next +CMGS answer
  std::string centre_;        // the SMS centre last set
};

// The log: one flushed line per entry, "<ms> <kind> <text>".
void log_open(const std::string &path);
void log_line(const std::string &kind, const std::string &text);
// A text with CR, LF and other control bytes shown as <0D>, <0A>, ...
std::string shown(const std::string &text);

}  // namespace gsmsim
