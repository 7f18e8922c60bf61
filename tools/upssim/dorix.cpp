// upssim: a DORIX unit (the ASCII protocol, families 21 and 30).  Checks a
// request frame, builds the GI, GN, RS, RE and RC answers from the unit's
// settings, and acknowledges command frames.  Main thread only; writes the
// unit's request count and uses up its counted faults.
#include <cstring>

#include "sim.h"

namespace sim {

namespace {

const uint8_t STX = 0x02;
const uint8_t ETX = 0x03;
const uint8_t ACK = 0x06;
const uint8_t NAK = 0x15;

const char *const POLLS[] = {"GI", "GN", "RS", "RE", "RC"};
const char *const COMMANDS[] = {"CS", "CR", "TG", "TB", "TP", "CD", "CA", "CB"};

bool is_poll(const std::string &k) {
  for (const char *p : POLLS)
    if (k == p) return true;
  return false;
}

bool is_command(const std::string &k) {
  for (const char *c : COMMANDS)
    if (k == c) return true;
  return false;
}

// The poll kind a unit answers instead when its echo is spoilt: the next one
// of the cycle GI, GN, RS, RE, RC.  Command answers then echo "GI".
std::string other_kind(const std::string &k) {
  for (size_t i = 0; i < 5; i++)
    if (k == POLLS[i]) return POLLS[(i + 1) % 5];
  return "GI";
}

std::string printable(const uint8_t *p, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; i++) s.push_back(p[i] >= 0x20 && p[i] < 0x7F ? static_cast<char>(p[i]) : '.');
  return s;
}

std::string pad(const std::string &s, size_t width, char fill) {
  std::string t = s.substr(0, width);
  t.resize(width, fill);
  return t;
}

// A status byte travels as one character: 0x30 + its 4-bit value.
void put_status(std::string &d, const Unit &u, int count) {
  for (int i = 0; i < count; i++) d.push_back(static_cast<char>(0x30 + (u.v[F_STATUS0 + i] & 0xF)));
}

// GI: identification 1 (16), identification 2 (16), firmware (12),
// configuration (12) — 56 characters.
std::string gi_data(const Unit &u) {
  return pad(u.ident1, 16, ' ') + pad(u.ident2, 16, ' ') + pad(u.firmware, 12, ' ') + pad(u.config, 12, '0');
}

// GN: nominal power (5 digits), active power (5), nominal battery voltage
// (3), battery Ah (3) and two further values (3, 3) — 22 characters.
std::string gn_data(const Unit &u) {
  std::string d;
  put_digits(d, static_cast<unsigned long>(u.v[F_NOMINAL_POWER]), 5);
  put_digits(d, static_cast<unsigned long>(u.v[F_NOMINAL_ACTIVE_POWER]), 5);
  put_digits(d, static_cast<unsigned long>(u.v[F_NOMINAL_BATTERY_VOLTAGE]), 3);
  put_digits(d, static_cast<unsigned long>(u.v[F_BATTERY_AH]), 3);
  put_digits(d, static_cast<unsigned long>(u.v[F_GN5]), 3);
  put_digits(d, static_cast<unsigned long>(u.v[F_GN6]), 3);
  return d;
}

void put_v(std::string &d, const Unit &u, int field, int digits) {
  put_digits(d, static_cast<unsigned long>(u.v[field]), digits);
}

// RS: the status bytes (5 for family 21, 12 for family 30), then from there
// input frequency (3), input voltage (3), output frequency (3), output
// voltage (3), load (2), bypass frequency (3), bypass voltage (3); family 21
// goes on with battery voltage (4), charge (2) and runtime (3, 0xFFF = none),
// family 30 with one further value (2); both with the temperature (2) at
// characters 34..35.  Three-phase units add phases 2 and 3 (36..57).
std::string rs_data(const Unit &u) {
  std::string d;
  put_status(d, u, u.family == DORIX ? 5 : 12);
  put_v(d, u, F_INPUT_FREQUENCY, 3);
  put_v(d, u, F_INPUT_VOLTAGE1, 3);
  put_v(d, u, F_OUTPUT_FREQUENCY, 3);
  put_v(d, u, F_OUTPUT_VOLTAGE1, 3);
  put_v(d, u, F_LOAD1, 2);
  put_v(d, u, F_BYPASS_FREQUENCY, 3);
  put_v(d, u, F_BYPASS_VOLTAGE1, 3);
  if (u.family == DORIX) {
    put_v(d, u, F_BATTERY_VOLTAGE, 4);
    put_v(d, u, F_BATTERY_CAPACITY, 2);
    long runtime = u.v[F_BATTERY_RUNTIME];
    put_digits(d, static_cast<unsigned long>(runtime > 0xFFF ? 0xFFF : runtime), 3);
  } else {
    put_v(d, u, F_AUX49, 2);
  }
  put_v(d, u, F_TEMPERATURE, 2);
  if (u.v[F_PHASES_IN] == 3 || u.v[F_PHASES_OUT] == 3) {
    put_v(d, u, F_INPUT_VOLTAGE2, 3);
    put_v(d, u, F_INPUT_VOLTAGE3, 3);
  }
  if (u.v[F_PHASES_OUT] == 3) {
    put_v(d, u, F_OUTPUT_VOLTAGE2, 3);
    put_v(d, u, F_LOAD2, 2);
    put_v(d, u, F_BYPASS_VOLTAGE2, 3);
    put_v(d, u, F_OUTPUT_VOLTAGE3, 3);
    put_v(d, u, F_LOAD3, 2);
    put_v(d, u, F_BYPASS_VOLTAGE3, 3);
  }
  return d;
}

// RE: family 21 carries the three output currents (4 digits each) at
// characters 16..27; family 30 three values at 3..5, 6..8 and 15..17, the
// battery current at 18..20 and one more value at 21..23.  The characters
// in between are zero digits.
std::string re_data(const Unit &u) {
  std::string d;
  if (u.family == DORIX) {
    d.assign(16, '0');
    put_v(d, u, F_OUTPUT_CURRENT1, 4);
    put_v(d, u, F_OUTPUT_CURRENT2, 4);
    put_v(d, u, F_OUTPUT_CURRENT3, 4);
    return d;
  }
  d.assign(3, '0');
  put_v(d, u, F_AUX1, 3);
  put_v(d, u, F_AUX2, 3);
  d.append(6, '0');
  put_v(d, u, F_AUX3, 3);
  put_v(d, u, F_BATTERY_CURRENT, 3);
  put_v(d, u, F_AUX50, 3);
  return d;
}

std::string poll_data(const Unit &u, const std::string &kind) {
  if (kind == "GI") return gi_data(u);
  if (kind == "GN") return gn_data(u);
  if (kind == "RS") return rs_data(u);
  if (kind == "RE") return re_data(u);
  return std::string(44, '0');  // RC: 22 bytes as two digits each, all zero
}

// Answer frame: STX, address + 0x21, acknowledgement, echo (2), data count
// (2 digits), data, check value of bytes 1 to the last data character (4),
// ETX.
Bytes build(const Unit &u, int addr, uint8_t ack, const std::string &echo, const std::string &data, bool crc,
            const FaultSet &fs, const std::string &kind) {
  Bytes f;
  f.push_back(STX);
  f.push_back(static_cast<uint8_t>((addr + 0x21) & 0xFF));
  f.push_back(ack);
  f.push_back(static_cast<uint8_t>(echo[0]));
  f.push_back(static_cast<uint8_t>(echo[1]));
  std::string count;
  put_digits(count, data.size(), 2);
  f.insert(f.end(), count.begin(), count.end());
  f.insert(f.end(), data.begin(), data.end());
  apply_pokes(u, kind, f, f.size());
  uint16_t c = crc ? crc16(f.data() + 1, f.size() - 1) : sum16(f.data() + 1, f.size() - 1);
  if (fs.on[FK_BAD_CHECK]) c = static_cast<uint16_t>(c + 1);
  put_check(f, c);
  f.push_back(ETX);
  return f;
}

}  // namespace

void dorix_request(const Bytes &req, Reply &r) {
  size_t n = req.size();
  bool malformed = n < 12 || req[1] != 0x20 || req[2] < 0x21;
  if (n >= 3 && req[2] >= 0x21) r.addr = req[2] - 0x21;
  std::string cmd = n >= 5 ? std::string{static_cast<char>(req[3]), static_cast<char>(req[4])} : "";
  long len = n >= 7 ? read_digits(&req[5], 2) : -1;
  if (!malformed && (len < 0 || n != static_cast<size_t>(len) + 12)) malformed = true;
  if (!malformed && (is_poll(cmd) || is_command(cmd))) r.kind = cmd;

  bool by_sum = false, by_crc = false;
  std::string note;
  if (malformed) {
    note = "malformed";
  } else {
    long got = read_digits(&req[n - 5], 4);
    by_sum = got == sum16(&req[1], n - 6);
    by_crc = got == crc16(&req[1], n - 6);
    note = by_sum ? "check=sum" : by_crc ? "check=crc" : "check=bad";
    const uint8_t *data = &req[7];
    if (r.kind == "unknown")
      note += " command=" + printable(&req[3], 2);
    else if (cmd == "CS" && len == 4)
      note += " delay=" + std::to_string(read_digits(data, 4));
    else if (cmd == "CR" && len == 8)
      note += " delay=" + std::to_string(read_digits(data, 4)) + " restart=" + std::to_string(read_digits(data + 4, 4));
    if (len > 0 && cmd != "CS" && cmd != "CR") note += " data=" + printable(data, static_cast<size_t>(len));
  }

  Unit *u = r.addr >= 0 ? find_unit(true, r.addr) : nullptr;
  r.unit = u;
  if (u == nullptr) {
    r.rx_note = note + " no-unit";
    return;
  }
  u->rx++;
  // The identification request always carries the byte sum; the others the
  // method the unit's error-control digit selects.
  bool want_crc = cmd != "GI" && dorix_uses_crc(*u);
  bool check_ok = u->v[F_STRICT] ? (want_crc ? by_crc : by_sum) : (by_sum || by_crc);
  if (!malformed && !check_ok) note += want_crc ? " want=crc" : " want=sum";
  r.rx_note = note;

  r.faults = take_faults(*u, r.kind);
  const FaultSet &fs = r.faults;
  std::string fault_note = fs.names.empty() ? "" : "fault=" + fs.names;
  if (fs.on[FK_SILENCE]) {
    r.tx_note = "silence" + (fault_note.empty() ? "" : " " + fault_note);
    return;
  }
  r.answer = true;
  int addr = u->addr + (fs.on[FK_WRONG_ADDRESS] ? 1 : 0);
  bool crc = want_crc != fs.on[FK_WRONG_METHOD];
  bool refuse = malformed || !check_ok || r.kind == "unknown" || fs.on[FK_NAK];
  if (refuse) {
    std::string echo = malformed ? "??" : printable(&req[3], 2);
    r.frame = build(*u, addr, NAK, echo, "", crc, fs, r.kind);
    r.tx_note = "nak";
  } else {
    std::string k = fs.on[FK_WRONG_ECHO] ? other_kind(r.kind) : r.kind;
    r.frame = build(*u, addr, ACK, k, is_poll(k) ? poll_data(*u, k) : "", crc, fs, r.kind);
  }
  if (!fault_note.empty()) r.tx_note += (r.tx_note.empty() ? "" : " ") + fault_note;
}

}  // namespace sim
