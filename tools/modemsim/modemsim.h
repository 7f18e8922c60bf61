// modemsim: a Hayes-compatible dial-up modem on a pseudo-terminal, with the
// telephone line's far end played through a control socket.  It answers the
// AT command set (reset, init strings, S-registers, auto-answer, dialling
// with CONNECT / BUSY / NO CARRIER / NO ANSWER / NO DIALTONE, RING, the
// "+++" escape and hang-up), raises and drops a carrier that a test reads
// from a file (a pty has no carrier line), and on the far end frames and
// unframes the peer-protocol datagrams of the modem line.  Written from the
// Hayes command description and the line-framing description only; it
// shares no code with the daemon.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace modemsim {

typedef std::vector<uint8_t> Bytes;

// What a dialled number does.
enum class DialMode { Answer, Busy, NoAnswer, NoCarrier, NoDialtone };

struct DialPlan {
  DialMode mode = DialMode::NoAnswer;
  long ms = -1;  // delay of the outcome; -1 = the mode's default
};

// Parses "answer", "busy", "no-answer", "no-carrier" or "no-dialtone".
bool parse_mode(const std::string &text, DialMode &out);
const char *mode_name(DialMode mode);
// Parses "NUMBER:MODE[:MS]" (or "MODE[:MS]" when number is null).
bool parse_plan(const std::string &text, std::string *number, DialPlan &out);

struct Options {
  long guard_ms = 1000;        // escape guard time (S12 x 20 ms after a reset)
  long ring_ms = 2000;         // pause between two RINGs of an incoming call
  long max_rings = 10;         // the caller gives up after this many rings
  DialPlan default_plan;       // numbers without a plan of their own
  std::map<std::string, DialPlan> plans;
};

// The far end's view of the line: data bytes the modem passed on in data
// mode are split into frames (start x, y, ~x, ~y, a nonzero length L, L - 8
// datagram bytes, the byte sum of the first L - 2 bytes) and other text.
struct Frame {
  bool ok = false;        // check sum right and L at least 8
  Bytes bytes;            // the whole frame as received
  Bytes datagram;         // bytes 6 .. L - 3
};

class Station {
 public:
  // Takes data bytes from the line.
  void feed(const Bytes &data);
  // A new connection: forgets partial input and the text of the last one.
  void connected();
  const std::vector<Frame> &frames() const { return frames_; }
  // Bytes outside frames since the connection started; the last few may
  // still turn out to begin a frame that is arriving.
  Bytes text() const;
  void clear();

 private:
  void scan();
  Bytes pending_;
  Bytes text_;
  std::vector<Frame> frames_;
};

// A datagram wrapped into a frame: 01 00 FE FF, L, datagram, byte sum.
Bytes wrap(const Bytes &datagram);

// The modem.
class Hayes {
 public:
  enum class State { Idle, Ringing, Dialing, Online, OnlineCommand };

  explicit Hayes(const Options &options);

  // Bytes from the computer (the pty).
  void from_dte(const uint8_t *data, size_t n, long now);
  // Timers: rings, dial outcomes, the escape guard.
  void tick(long now);
  // Bytes to write to the computer; emptied by the call.
  std::string take_output();

  // The far end.  ring: an incoming call (false unless idle); hangup: the
  // far end hangs up or stops ringing (false when there is no call);
  // send: data to the computer (false unless a connection is up).
  bool ring(long now);
  bool hangup(long now);
  bool send(const Bytes &data);
  void set_plan(const std::string &number, const DialPlan &plan) { options_.plans[number] = plan; }

  bool carrier() const { return state_ == State::Online || state_ == State::OnlineCommand; }
  State state() const { return state_; }
  std::string state_text() const;
  Station &station() { return station_; }

 private:
  void reset();
  void command_byte(uint8_t c, long now);
  void execute(const std::string &line, long now);
  void result(int code);  // 0 OK, 1 CONNECT, 2 RING, 3 NO CARRIER, 4 ERROR, 6 NO DIALTONE, 7 BUSY, 8 NO ANSWER
  void connect(long now);
  void drop_carrier(const char *why);
  void data_byte(uint8_t c, long now);
  void flush_pluses();
  long guard() const { return static_cast<long>(s_[12]) * 20; }

  Options options_;
  State state_ = State::Idle;
  std::string out_;
  std::string line_;
  bool echo_ = true, verbose_ = true, quiet_ = false;
  int x_ = 4;
  int s_[100] = {};
  // incoming call
  long rings_ = 0, next_ring_ = 0;
  // dialling
  std::string number_;
  DialPlan plan_;
  long outcome_at_ = 0;
  // escape detection in data mode
  long last_data_ = -1000000;
  int pluses_ = 0;
  bool escape_pending_ = false;
  long escape_at_ = 0;
  Station station_;
};

// The log: one flushed line per entry, "<ms> <kind> <text>".
void log_open(const std::string &path);
void log_line(const std::string &kind, const std::string &text);
// Text with control and non-ASCII bytes as <0D>; bytes as hexadecimal.
std::string shown(const std::string &text);
std::string hex(const Bytes &bytes);
bool unhex(const std::string &text, Bytes &out);

}  // namespace modemsim
