// upssim: the simulated units — the --unit arguments, the default
// measurements of each family, the settable fields and named states, and the
// fault knobs.  Main thread only; writes UNITS.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sim.h"

namespace sim {

// Turns unit descriptions and named settings into the raw numbers and texts that answers are built
// from. parse_unit_arg resets a unit and has fill_defaults give it a complete set of values; after
// that set_field and set_state change it through the FIELDS, TEXTS and STATES tables, and both may
// write the same status bytes, so the last writer wins. take_faults and apply_pokes share
// request_matches to decide which knobs concern a request kind. The list itself has no lock, and
// find_unit hands out pointers into it.
std::vector<Unit> UNITS;

namespace {

// One bit per family, so that a table row can name several: FAM_DS is FAM_D | FAM_S (2 + 4 = 6)
// and FAM_VD is FAM_V | FAM_D (1 + 2 = 3). The Family values 14, 21 and 30 overlap in their bits
// and can't serve as a mask; family_bit translates them.
enum : unsigned { FAM_V = 1, FAM_D = 2, FAM_S = 4, FAM_DS = 6, FAM_VD = 3, FAM_ALL = 7 };

struct FieldName {
  const char *name;
  int field;
  // Mask of FAM_ bits; both set_field and get_field refuse the name for a family whose bit is
  // missing.
  unsigned families;
  // Largest value accepted, inclusive; the lower bound is 0 because parse_number refuses negative
  // numbers.
  long max;
};

// The numeric fields by name.  Phase 1 also answers to the name without a
// digit.  Status bytes of DORIX units carry a 4-bit value (see set_field).
const FieldName FIELDS[] = {
    {"input_voltage", F_INPUT_VOLTAGE1, FAM_ALL, 65535},
    {"input_voltage1", F_INPUT_VOLTAGE1, FAM_ALL, 65535},
    {"input_voltage2", F_INPUT_VOLTAGE2, FAM_ALL, 65535},
    {"input_voltage3", F_INPUT_VOLTAGE3, FAM_ALL, 65535},
    {"input_current", F_INPUT_CURRENT1, FAM_V, 65535},
    {"input_current1", F_INPUT_CURRENT1, FAM_V, 65535},
    {"input_current2", F_INPUT_CURRENT2, FAM_V, 65535},
    {"input_current3", F_INPUT_CURRENT3, FAM_V, 65535},
    {"input_frequency", F_INPUT_FREQUENCY, FAM_ALL, 65535},
    {"output_voltage", F_OUTPUT_VOLTAGE1, FAM_ALL, 65535},
    {"output_voltage1", F_OUTPUT_VOLTAGE1, FAM_ALL, 65535},
    {"output_voltage2", F_OUTPUT_VOLTAGE2, FAM_ALL, 65535},
    {"output_voltage3", F_OUTPUT_VOLTAGE3, FAM_ALL, 65535},
    {"output_current", F_OUTPUT_CURRENT1, FAM_VD, 65535},
    {"output_current1", F_OUTPUT_CURRENT1, FAM_VD, 65535},
    {"output_current2", F_OUTPUT_CURRENT2, FAM_VD, 65535},
    {"output_current3", F_OUTPUT_CURRENT3, FAM_VD, 65535},
    {"load", F_LOAD1, FAM_ALL, 255},
    {"load1", F_LOAD1, FAM_ALL, 255},
    {"load2", F_LOAD2, FAM_ALL, 255},
    {"load3", F_LOAD3, FAM_ALL, 255},
    {"output_frequency", F_OUTPUT_FREQUENCY, FAM_ALL, 65535},
    {"bypass_voltage", F_BYPASS_VOLTAGE1, FAM_ALL, 65535},
    {"bypass_voltage1", F_BYPASS_VOLTAGE1, FAM_ALL, 65535},
    {"bypass_voltage2", F_BYPASS_VOLTAGE2, FAM_ALL, 65535},
    {"bypass_voltage3", F_BYPASS_VOLTAGE3, FAM_ALL, 65535},
    {"bypass_frequency", F_BYPASS_FREQUENCY, FAM_ALL, 65535},
    {"battery_voltage", F_BATTERY_VOLTAGE, FAM_VD, 65535},
    {"battery_capacity", F_BATTERY_CAPACITY, FAM_VD, 255},
    {"battery_runtime", F_BATTERY_RUNTIME, FAM_VD, 65535},
    {"battery_current", F_BATTERY_CURRENT, FAM_V | FAM_S, 65535},
    {"battery_ah", F_BATTERY_AH, FAM_ALL, 65535},
    {"temperature", F_TEMPERATURE, FAM_ALL, 255},
    {"nominal_power", F_NOMINAL_POWER, FAM_DS, 0xFFFFF},
    {"nominal_active_power", F_NOMINAL_ACTIVE_POWER, FAM_DS, 0xFFFFF},
    {"nominal_battery_voltage", F_NOMINAL_BATTERY_VOLTAGE, FAM_DS, 0xFFF},
    {"gn5", F_GN5, FAM_DS, 0xFFF},
    {"gn6", F_GN6, FAM_DS, 0xFFF},
    {"phases_in", F_PHASES_IN, FAM_DS, 3},
    {"phases_out", F_PHASES_OUT, FAM_DS, 3},
    {"aux1", F_AUX1, FAM_S, 0xFFF},
    {"aux2", F_AUX2, FAM_S, 0xFFF},
    {"aux3", F_AUX3, FAM_S, 0xFFF},
    {"aux49", F_AUX49, FAM_S, 0xFF},
    {"aux50", F_AUX50, FAM_S, 0xFFF},
    {"model", F_MODEL, FAM_V, 65535},
    {"firmware_number", F_FIRMWARE_NUMBER, FAM_V, 65535},
    {"ext", F_EXT, FAM_V, 1},
    {"word_battery", F_WORD_BATTERY, FAM_V, 1},
    {"current_divisor", F_CURRENT_DIVISOR, FAM_V, 255},
    {"active_pf", F_ACTIVE_PF, FAM_V, 1},
    {"state_byte", F_STATE_BYTE, FAM_V, 255},
    {"alarm0", F_ALARM0, FAM_V, 255},
    {"alarm1", F_ALARM1, FAM_V, 255},
    {"alarm2", F_ALARM2, FAM_V, 255},
    {"status0", F_STATUS0 + 0, FAM_ALL, 255},
    {"status1", F_STATUS0 + 1, FAM_ALL, 255},
    {"status2", F_STATUS0 + 2, FAM_ALL, 255},
    {"status3", F_STATUS0 + 3, FAM_ALL, 255},
    {"status4", F_STATUS0 + 4, FAM_ALL, 255},
    {"status5", F_STATUS0 + 5, FAM_V | FAM_S, 255},
    {"status6", F_STATUS0 + 6, FAM_V | FAM_S, 255},
    {"status7", F_STATUS0 + 7, FAM_V | FAM_S, 255},
    {"status8", F_STATUS0 + 8, FAM_V | FAM_S, 255},
    {"status9", F_STATUS0 + 9, FAM_V | FAM_S, 255},
    {"status10", F_STATUS0 + 10, FAM_V | FAM_S, 255},
    {"status11", F_STATUS0 + 11, FAM_V | FAM_S, 255},
    {"strict", F_STRICT, FAM_DS, 1},
};

// The DORIX identification texts and their widths in the GI answer.
struct TextName {
  const char *name;
  // Pointer to member, so one loop in set_field or get_field serves all the texts without a branch
  // for each name.
  std::string Unit::*member;
  // Longest text kept; set_field cuts anything beyond it without an error.
  size_t width;
};
const TextName TEXTS[] = {
    {"ident1", &Unit::ident1, 16},
    {"ident2", &Unit::ident2, 16},
    {"firmware", &Unit::firmware, 12},
    {"config", &Unit::config, 12},
};

// A named state: the bit it sets in one of the unit's raw bytes.  `inverted`
// states clear the bit when on.
struct StateBit {
  const char *name;
  Family family;
  int field;
  // Bit number counted from 0, not a mask: 3 stands for 0x08.
  int bit;
  bool inverted;
};
const StateBit STATES[] = {
    // VANTO: bits of the state byte (answer byte 31).
    {"on-battery", VANTO, F_STATE_BYTE, 3, false},
    {"low-battery", VANTO, F_STATE_BYTE, 4, false},
    {"overload", VANTO, F_STATE_BYTE, 7, false},
    {"bypass", VANTO, F_STATE_BYTE, 1, false},
    {"battery-test", VANTO, F_STATE_BYTE, 2, false},
    // DORIX: bits of the RS status bytes R0..R4.
    {"on-battery", DORIX, F_STATUS0 + 0, 1, false},
    {"low-battery", DORIX, F_STATUS0 + 0, 0, false},
    {"standby", DORIX, F_STATUS0 + 0, 3, true},
    {"overload", DORIX, F_STATUS0 + 4, 2, false},
    {"bypass", DORIX, F_STATUS0 + 1, 3, false},
    {"battery-test", DORIX, F_STATUS0 + 2, 3, false},
};

// Indexed by FaultKind, so the order must follow the enum exactly: FK_DELAY is 6 and entry 6 is
// "delay". A kind added to one must be added at the same place in the other.
const char *const FAULT_NAMES[FK_COUNT] = {"silence", "nak",   "bad-check", "wrong-method", "wrong-address",
                                           "wrong-echo", "delay", "noise", "split", "truncate"};

unsigned family_bit(Family f) { return f == VANTO ? FAM_V : f == DORIX ? FAM_D : FAM_S; }

// The cast to unsigned char matters because tolower is undefined for negative values, which a
// plain char above 0x7F may have.
std::string lower(std::string s) {
  for (char &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// The family a model code names, as the model-code rules decode it:
// at least 12 characters, "VANTO" or "DORIX" first (case-sensitive), a line
// speed digit 1, 2, 4 or 9 at position 6, and '3' at position 5 for an STS
// device.  0 when the code is not recognised.
int family_of_model_code(const std::string &code) {
  // This length check also makes the reads of positions 5 and 6 below valid.
  if (code.size() < 12) return 0;
  char speed = static_cast<char>(toupper(static_cast<unsigned char>(code[6])));
  if (speed != '1' && speed != '2' && speed != '4' && speed != '9') return 0;
  if (code.compare(0, 5, "VANTO") == 0) return VANTO;
  // Position 5 matters only for DORIX codes: "DORIX3200000" has '3' there and speed '2' at
  // position 6, giving DORIX_STS, while "DORIX1200000" gives DORIX.
  if (code.compare(0, 5, "DORIX") == 0) return code[5] == '3' ? DORIX_STS : DORIX;
  return 0;
}

void set_config_digit(Unit &u, size_t pos, char c) {
  // Pads a short text with '0' so that the write below stays inside it; pos must be less than 12.
  if (u.config.size() < 12) u.config.resize(12, '0');
  u.config[pos] = c;
}

// Default measurements: a single-phase unit on mains, batteries full.
void fill_defaults(Unit &u, bool three_phase, bool crc, bool ext, long model) {
  long *v = u.v;
  int phases = three_phase ? 3 : 1;
  for (int p = 0; p < 3; p++) {
    bool on = p < phases;
    // Adding p relies on the three phase enumerators of each quantity being consecutive in Field.
    // Unused phases are written as 0.
    v[F_INPUT_VOLTAGE1 + p] = on ? 230 : 0;
    v[F_OUTPUT_VOLTAGE1 + p] = on ? 230 : 0;
    v[F_BYPASS_VOLTAGE1 + p] = on ? 230 : 0;
    v[F_LOAD1 + p] = on ? 35 : 0;
    v[F_INPUT_CURRENT1 + p] = on ? 15 : 0;
    v[F_OUTPUT_CURRENT1 + p] = on ? (three_phase ? 10 : 5) : 0;
  }
  v[F_INPUT_FREQUENCY] = 500;
  v[F_OUTPUT_FREQUENCY] = 500;
  v[F_BYPASS_FREQUENCY] = 500;
  v[F_BATTERY_CAPACITY] = 100;
  v[F_BATTERY_RUNTIME] = 25;
  v[F_BATTERY_CURRENT] = 5;
  v[F_BATTERY_AH] = 9;
  v[F_TEMPERATURE] = 28;
  v[F_STRICT] = 1;
  if (u.family == VANTO) {
    // Without ext the default is 103 for one phase and 3103 for three; with ext it is 104 or 3104.
    // This agrees with parse_unit_arg, which takes a model of 3000 or more as three-phase.
    if (model < 0) model = (three_phase ? 3000 : 0) + (ext ? 104 : 103);
    v[F_MODEL] = model;
    v[F_FIRMWARE_NUMBER] = 1234;
    v[F_BATTERY_VOLTAGE] = 2720;
    v[F_CURRENT_DIVISOR] = 230;
    v[F_EXT] = ext ? 1 : 0;
    return;
  }
  v[F_PHASES_IN] = phases;
  v[F_PHASES_OUT] = phases;
  v[F_NOMINAL_POWER] = three_phase ? 20000 : 3000;
  v[F_NOMINAL_ACTIVE_POWER] = three_phase ? 18000 : 2700;
  v[F_NOMINAL_BATTERY_VOLTAGE] = three_phase ? 240 : 72;
  // In tenths of a volt: 816 is 81.6 V, against a nominal battery of 72 held in whole volts.
  v[F_BATTERY_VOLTAGE] = three_phase ? 2720 : 816;
  v[F_GN5] = 230;
  v[F_GN6] = 50;
  u.ident2 = "SN" + std::to_string(100000 + u.addr);
  u.firmware = "DX1.05";
  u.config = three_phase ? "330000000000" : "110000000000";
  // Must follow the assignment of config, which would overwrite the digit. A three-phase unit with
  // crc ends up with "330010000000", and dorix_uses_crc reads the same position 4.
  set_config_digit(u, 4, crc ? '1' : '0');
  if (u.family == DORIX) {
    u.ident1 = three_phase ? "DORIX 20K" : "DORIX 3000";
    // Bit 3 is the one the inverted "standby" state clears, so a new unit is not in standby and
    // clear_states sets this bit again.
    v[F_STATUS0] = 0x08;  // output on
  } else {
    u.ident1 = "DORIX STS";
  }
}

const FieldName *field_by_name(const std::string &name) {
  for (const FieldName &f : FIELDS)
    if (name == f.name) return &f;
  return nullptr;
}

// An empty req matches every kind. "poll" covers each kind that begins with it, and "cmd" covers
// the kind "cmd" and any two-character kind except the five listed below. Other text must match
// exactly, including case.
bool request_matches(const std::string &req, const std::string &kind) {
  if (req.empty() || req == kind) return true;
  if (req == "poll") return kind.compare(0, 4, "poll") == 0;
  if (req == "cmd")
    return kind == "cmd" || (kind.size() == 2 && kind != "GI" && kind != "GN" && kind != "RS" && kind != "RE" &&
                             kind != "RC");
  return false;
}

}  // namespace

bool parse_number(const std::string &s, long &out) {
  // strtol would itself skip leading blanks and accept a sign, so these are refused first.
  if (s.empty() || s[0] == '-' || s[0] == '+' || isspace(static_cast<unsigned char>(s[0]))) return false;
  char *end = nullptr;
  errno = 0;
  // The base is given explicitly, so a leading zero doesn't mean octal: "010" is 10, while "0x10"
  // is 16. A bare "0x" goes to the decimal branch and fails on the 'x' left over.
  long v = (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) ? strtol(s.c_str() + 2, &end, 16)
                                                                           : strtol(s.c_str(), &end, 10);
  // errno catches overflow, and a character left at end catches text such as "12V". On failure out
  // keeps its old value.
  if (errno != 0 || end == nullptr || *end != '\0' || v < 0) return false;
  out = v;
  return true;
}

bool parse_unit_arg(const std::string &arg, Unit &u, std::string &err) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t colon = arg.find(':', start);
    // Empty parts are kept, so a trailing colon as in "5:dorix:" yields an empty option, which is
    // reported as unknown.
    parts.push_back(arg.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  long addr = 0;
  if (parts.size() < 2 || !parse_number(parts[0], addr)) {
    err = "--unit \"" + arg + "\": want ADDR:FAMILY[:OPTION]...";
    return false;
  }
  std::string fam = lower(parts[1]);
  int family = 0;
  if (fam == "vanto")
    family = VANTO;
  else if (fam == "dorix")
    family = DORIX;
  else if (fam == "sts" || fam == "dorix-sts")
    family = DORIX_STS;
  else
    family = family_of_model_code(parts[1]);
  if (family == 0) {
    err = "--unit \"" + arg + "\": family must be vanto, dorix, sts or a VANTO/DORIX model code";
    return false;
  }
  // From here on the caller's unit is overwritten, even when a later check returns false.
  u = Unit();
  u.family = static_cast<Family>(family);
  long max_addr = u.family == VANTO ? 15 : 0xDE;
  if (addr > max_addr) {
    err = "--unit \"" + arg + "\": address above " + std::to_string(max_addr);
    return false;
  }
  u.addr = static_cast<int>(addr);
  bool three = false, crc = false, ext = false;
  long model = -1;
  // Options apply from left to right and a later one wins: "3ph:1ph" gives one phase. "model=3104"
  // also selects three phases, but a following "1ph" undoes that and keeps the model number.
  for (size_t i = 2; i < parts.size(); i++) {
    std::string o = lower(parts[i]);
    if (o == "crc" && u.family != VANTO)
      crc = true;
    else if (o == "sum" && u.family != VANTO)
      crc = false;
    else if (o == "3ph")
      three = true;
    else if (o == "1ph")
      three = false;
    else if (o == "ext" && u.family == VANTO)
      ext = true;
    else if (o.compare(0, 6, "model=") == 0 && u.family == VANTO && parse_number(o.substr(6), model) &&
             model <= 65535)
      three = model >= 3000;
    else {
      err = "--unit \"" + arg + "\": unknown option \"" + parts[i] + "\"";
      return false;
    }
  }
  // Runs after all options are read, since the defaults depend on their final combination.
  fill_defaults(u, three, crc, ext, model);
  return true;
}

// DORIX and DORIX_STS units share one address space, VANTO units have their own, so address 5 may
// exist once in each. With duplicates the first in UNITS is returned. The pointer is invalid once
// UNITS grows or loses elements.
Unit *find_unit(bool dorix, int addr) {
  for (Unit &u : UNITS)
    if ((u.family != VANTO) == dorix && u.addr == addr) return &u;
  return nullptr;
}

// The size test makes this false for VANTO units, whose config stays empty.
bool dorix_uses_crc(const Unit &u) { return u.config.size() > 4 && u.config[4] != '0'; }

std::string describe_unit(const Unit &u) {
  std::string s = std::to_string(u.addr) + " ";
  if (u.family == VANTO) {
    s += "VANTO model " + std::to_string(u.v[F_MODEL]);
    if (u.v[F_EXT]) s += " ext";
  } else {
    s += u.family == DORIX ? "DORIX" : "DORIX-STS";
    s += dorix_uses_crc(u) ? " crc" : " sum";
    if (u.v[F_PHASES_OUT] == 3) s += " 3ph";
  }
  return s;
}

// Tries the texts, then "crc", then the numeric table. Each check comes before the write, so a
// refused value leaves the unit unchanged.
int set_field(Unit &u, const std::string &name, const std::string &value, std::string &err) {
  for (const TextName &t : TEXTS) {
    if (name != t.name) continue;
    if (u.family == VANTO) {
      err = "VANTO units have no " + name;
      return 1;
    }
    for (char c : value)
      if (c < 0x20 || c > 0x7E) {
        err = "text must be printable ASCII";
        return 1;
      }
    u.*(t.member) = value.substr(0, t.width);
    // Keeps config at its full 12 characters: "33001" becomes "330010000000". Setting config can
    // therefore also switch the check method, through position 4.
    if (name == "config" && u.config.size() < 12) u.config.resize(12, '0');
    return 0;
  }
  long n = 0;
  // Not a field of its own but a shortcut to digit 4 of config, so it has no row in FIELDS.
  if (name == "crc") {
    if (u.family == VANTO || !parse_number(value, n) || n > 1) {
      err = u.family == VANTO ? "VANTO units have no crc" : "crc takes 0 or 1";
      return 1;
    }
    set_config_digit(u, 4, n ? '1' : '0');
    return 0;
  }
  const FieldName *f = field_by_name(name);
  if (f == nullptr) {
    err = "unknown field \"" + name + "\"";
    return 1;
  }
  if ((f->families & family_bit(u.family)) == 0) {
    err = "field \"" + name + "\" is not used by this unit's family";
    return 1;
  }
  long max = f->max;
  // DORIX status bytes travel as one character 0x30 + a 4-bit value.
  if (f->field >= F_STATUS0 && f->field <= F_STATUS11 && u.family != VANTO) max = 15;
  if (!parse_number(value, n) || n > max) {
    err = "value of " + name + " must be a number from 0 to " + std::to_string(max);
    return 1;
  }
  // The table's maximum of 3 would still let 0 and 2 through.
  if ((f->field == F_PHASES_IN || f->field == F_PHASES_OUT) && n != 1 && n != 3) {
    err = "phases are 1 or 3";
    return 1;
  }
  u.v[f->field] = n;
  return 0;
}

int get_field(const Unit &u, const std::string &name, std::string &out, std::string &err) {
  for (const TextName &t : TEXTS)
    if (name == t.name && u.family != VANTO) {
      out = u.*(t.member);
      return 0;
    }
  if (name == "crc" && u.family != VANTO) {
    out = dorix_uses_crc(u) ? "1" : "0";
    return 0;
  }
  // Readable for every family but not settable: set_field has no such name and reports it as
  // unknown.
  if (name == "rx") {
    out = std::to_string(u.rx);
    return 0;
  }
  const FieldName *f = field_by_name(name);
  if (f == nullptr || (f->families & family_bit(u.family)) == 0) {
    err = "unknown field \"" + name + "\" for this unit";
    return 1;
  }
  out = std::to_string(u.v[f->field]);
  return 0;
}

int set_state(Unit &u, const std::string &name, bool on, std::string &err) {
  for (const StateBit &s : STATES) {
    if (s.family != u.family || name != s.name) continue;
    // A normal state sets its bit when on, an inverted one when off. For DORIX with R0 at 0x08,
    // "on-battery" on gives 0x0A, and "standby" on then clears bit 3, leaving 0x02. Other bits are
    // kept, so states can be combined.
    bool set = on != s.inverted;
    long mask = 1L << s.bit;
    u.v[s.field] = set ? (u.v[s.field] | mask) : (u.v[s.field] & ~mask);
    return 0;
  }
  err = u.family == DORIX_STS ? "STS devices have no named states; set statusN instead"
                              : "unknown state \"" + name + "\" for this family";
  return 1;
}

// Switches each state off through set_state, so that inverted ones get their bit set rather than
// cleared. Bits without a row in STATES stay as they were, and DORIX_STS units, which have no
// rows, don't change.
void clear_states(Unit &u) {
  std::string ignored;
  for (const StateBit &s : STATES)
    if (s.family == u.family) set_state(u, s.name, false, ignored);
}

// No range check: k must be less than FK_COUNT.
const char *fault_name(FaultKind k) { return FAULT_NAMES[k]; }

int fault_kind(const std::string &name) {
  for (int k = 0; k < FK_COUNT; k++)
    if (name == FAULT_NAMES[k]) return k;
  return -1;
}

// Call it once per answer, as each call uses up a count. When two matching faults have the same
// kind, the later param wins, but both are counted and both appear in names.
FaultSet take_faults(Unit &u, const std::string &kind) {
  FaultSet fs;
  for (size_t i = 0; i < u.faults.size();) {
    Fault &f = u.faults[i];
    if (!request_matches(f.req, kind)) {
      i++;
      continue;
    }
    fs.on[f.kind] = true;
    fs.param[f.kind] = f.param;
    if (!fs.names.empty()) fs.names += ",";
    fs.names += fault_name(f.kind);
    // With remaining 2 the first answer leaves 1 and the second reaches 0 and removes the fault;
    // -1 is never decremented. After erase the next fault moves into position i, so i must not
    // advance, and f may no longer be used.
    if (f.remaining > 0 && --f.remaining == 0)
      u.faults.erase(u.faults.begin() + static_cast<long>(i));
    else
      i++;
  }
  return fs;
}

// Pokes are applied in list order, so the last one for an offset wins. Offsets at or beyond body
// or the frame's end are skipped without an error, and the pokes stay in force for later answers.
void apply_pokes(const Unit &u, const std::string &kind, Bytes &frame, size_t body) {
  for (const Poke &p : u.pokes)
    if (request_matches(p.req, kind) && p.offset < body && p.offset < frame.size()) frame[p.offset] = p.value;
}

}  // namespace sim
