// upssim: the UPS simulator's shared declarations.  One thread runs it all:
// the event loop of main.cpp reads the request bytes, the family files
// (dorix.cpp, vanto.cpp) build the answers, control.cpp changes the units on
// command.  Written from the protocol description alone.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

typedef std::vector<uint8_t> Bytes;

// ---- Check values and number codecs (frames.cpp) ----------------------

// 16-bit sum (modulo 65536) of n bytes.
uint16_t sum16(const uint8_t *p, size_t n);
// The DORIX CRC-16 of n bytes: reflected polynomial 0x8408, initial value
// 0x554D, no final XOR.
uint16_t crc16(const uint8_t *p, size_t n);
// Appends value as `digits` digit characters, most significant first, each
// digit written as 0x30 + its 4-bit value; higher digits are dropped.
void put_digits(std::string &out, unsigned long value, int digits);
// Appends the four check characters of v to a frame.
void put_check(Bytes &frame, uint16_t v);
// Reads `digits` digit characters back; -1 when one lies outside 0x30..0x3F.
long read_digits(const uint8_t *p, int digits);
// Writes v as two bytes, low byte first.
void put_le16(uint8_t *p, unsigned v);
// The bytes as upper-case hex without separators ("-" when empty).
std::string hex(const Bytes &b);

// ---- Units (units.cpp) ------------------------------------------------

// Reads a non-negative decimal number or a 0x-prefixed hex number; false
// when the text is anything else.
bool parse_number(const std::string &s, long &out);

enum Family : uint8_t { VANTO = 14, DORIX = 21, DORIX_STS = 30 };

// Numeric settings of a unit; the name table in units.cpp gives their names,
// units and the families that use them.
enum Field : int {
  F_INPUT_VOLTAGE1, F_INPUT_VOLTAGE2, F_INPUT_VOLTAGE3,
  F_INPUT_CURRENT1, F_INPUT_CURRENT2, F_INPUT_CURRENT3,
  F_INPUT_FREQUENCY,
  F_OUTPUT_VOLTAGE1, F_OUTPUT_VOLTAGE2, F_OUTPUT_VOLTAGE3,
  F_OUTPUT_CURRENT1, F_OUTPUT_CURRENT2, F_OUTPUT_CURRENT3,
  F_LOAD1, F_LOAD2, F_LOAD3,
  F_OUTPUT_FREQUENCY,
  F_BYPASS_VOLTAGE1, F_BYPASS_VOLTAGE2, F_BYPASS_VOLTAGE3,
  F_BYPASS_FREQUENCY,
  F_BATTERY_VOLTAGE,    // tenths of a volt
  F_BATTERY_CAPACITY,   // %
  F_BATTERY_RUNTIME,    // minutes
  F_BATTERY_CURRENT,    // tenths of an ampere
  F_BATTERY_AH,
  F_TEMPERATURE,        // degrees Celsius
  F_NOMINAL_POWER, F_NOMINAL_ACTIVE_POWER, F_NOMINAL_BATTERY_VOLTAGE,
  F_GN5, F_GN6,
  F_PHASES_IN, F_PHASES_OUT,
  F_AUX1, F_AUX2, F_AUX3, F_AUX49, F_AUX50,
  F_MODEL, F_FIRMWARE_NUMBER, F_EXT, F_WORD_BATTERY, F_CURRENT_DIVISOR, F_ACTIVE_PF,
  F_STATE_BYTE, F_ALARM0, F_ALARM1, F_ALARM2,
  F_STATUS0, F_STATUS11 = F_STATUS0 + 11,
  F_STRICT,
  F_COUNT
};

enum FaultKind : int {
  FK_SILENCE, FK_NAK, FK_BAD_CHECK, FK_WRONG_METHOD, FK_WRONG_ADDRESS, FK_WRONG_ECHO,
  FK_DELAY, FK_NOISE, FK_SPLIT, FK_TRUNCATE,
  FK_COUNT
};

// One fault knob: `req` empty = every request kind; `remaining` -1 = until
// cleared, else the number of answers it still spoils.
struct Fault {
  FaultKind kind = FK_SILENCE;
  std::string req;
  long param = 0;
  long remaining = -1;
};

// A byte of an answer frame overridden before its check value is computed.
struct Poke {
  std::string req;
  size_t offset = 0;
  uint8_t value = 0;
};

// The faults that apply to one answer.
struct FaultSet {
  bool on[FK_COUNT] = {};
  long param[FK_COUNT] = {};
  std::string names;  // comma-separated, for the log
};

struct Unit {
  int addr = 0;
  Family family = DORIX;
  long v[F_COUNT] = {};
  std::string ident1, ident2, firmware, config;  // DORIX identification texts
  std::vector<Fault> faults;
  std::vector<Poke> pokes;
  long rx = 0;  // requests received for this unit
};

extern std::vector<Unit> UNITS;  // filled by main's options; changed by control.cpp; read by the family files

// Builds a unit from a --unit argument "ADDR:FAMILY[:OPTION]..." with its
// default measurements.  False with err set when it is not valid.
bool parse_unit_arg(const std::string &arg, Unit &u, std::string &err);
// The unit that a frame of the DORIX protocol (dorix true) or of the VANTO
// protocol names by this bus address; null when none.
Unit *find_unit(bool dorix, int addr);
// One-line description for the banner ("1 DORIX crc").
std::string describe_unit(const Unit &u);
// True when the unit's DORIX answers and requests carry CRC-16 check values
// (its configuration field's error-control digit is not '0').
bool dorix_uses_crc(const Unit &u);

// Field access by name: 0 done, else err holds the reason.
int set_field(Unit &u, const std::string &name, const std::string &value, std::string &err);
int get_field(const Unit &u, const std::string &name, std::string &out, std::string &err);
// Named states (on-battery, low-battery, overload, bypass, battery-test,
// standby): 0 done, else err holds the reason.
int set_state(Unit &u, const std::string &name, bool on, std::string &err);
// Clears every named state: the unit is back on mains.
void clear_states(Unit &u);

// Name of a fault kind, and the kind of a name (-1 unknown).
const char *fault_name(FaultKind k);
int fault_kind(const std::string &name);
// The faults of the unit that apply to a request of this kind; counted ones
// lose one answer.
FaultSet take_faults(Unit &u, const std::string &kind);
// Applies the unit's pokes for this request kind to bytes 0..body-1.
void apply_pokes(const Unit &u, const std::string &kind, Bytes &frame, size_t body);

// ---- Requests and answers (dorix.cpp, vanto.cpp) ----------------------

// What the simulator made of one received request.
struct Reply {
  Unit *unit = nullptr;       // the unit it is for, null none
  int addr = -1;              // bus address it names, -1 none
  std::string kind = "unknown";
  std::string rx_note;        // check method, decoded command, or the fault in it
  bool answer = false;        // an answer is to be sent
  FaultSet faults;            // faults applied to the answer
  Bytes frame;                // the answer frame (noise, delay, split and truncation come later)
  std::string tx_note;
};

// A complete DORIX request from STX to ETX.
void dorix_request(const Bytes &req, Reply &r);
// A one-byte VANTO status poll (0xC0 + address or 0xF0 + address).
void vanto_poll(uint8_t byte, Reply &r);
// A five-byte VANTO frame starting 0xB0 + address: the extended status poll
// or a command.
void vanto_frame(const Bytes &req, Reply &r);

// ---- Log and loop (main.cpp) -----------------------------------------

// Milliseconds since the simulator started (monotonic clock).
int64_t now_ms();
// Writes "<ms> <text>" to the frame log, flushed; nothing without --log.
void log_line(const std::string &text);

extern long FRAMES_RX;     // frames received so far; main loop only
extern bool QUIT_ASKED;    // set by the quit command; main loop only

// ---- Commands, control socket and script (control.cpp) ----------------

// Runs one command line; the reply is "OK", "OK <value>" or "ERR <reason>".
// A "wait" line is allowed only when wait_s is given (scripts): it sets the
// seconds to wait.  check_only validates the line without acting.
std::string run_command(const std::string &line, double *wait_s, bool check_only);

// Opens the listening UNIX stream socket; false with err on failure.
bool control_open(const std::string &path, std::string &err);
// Appends the control descriptors to poll on, and serves those that are
// ready after the poll (reads lines, runs them, writes the replies).
void control_poll_fds(std::vector<struct pollfd> &fds);
void control_serve(const std::vector<struct pollfd> &fds);
void control_close();

// Loads and checks a script file: false with err naming the bad line.
bool script_load(const std::string &path, std::string &err);
// Runs the script lines that are due; returns the time (ms) of the next
// due line, or -1 when the script has ended or there is none.
int64_t script_run(int64_t now);

}  // namespace sim
