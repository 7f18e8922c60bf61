// gsmsim's modem: the AT command interpreter (attention, reset, echo, SMS
// centre, message format, send in PDU mode with its "> " prompt), the fault
// knobs and the SMS-SUBMIT PDU check.  Runs in the simulator's one thread.
#include <cctype>
#include <cstdlib>
#include <string>

#include "gsmsim.h"

namespace gsmsim {

namespace {

// Modem::feed() collects received bytes either as a command line up to CR or, once AT+CMGS has
// been accepted, as PDU hex up to Ctrl-Z or ESC. A full line goes to command() and a full PDU to
// finish_pdu(); the answer each returns is appended behind the echo. finish_pdu() takes its
// verdict from inspect_pdu() and then compares the octet count with the one AT+CMGS announced.
// Both answering methods ask fault_for() whether a knob replaces the answer, and a match spends
// one use of a counted knob. Collected text and mode live in the object, so input may be split
// between calls at any byte.
const char CTRL_Z = 0x1A;
const char ESC = 0x1B;
const char *const OK = "\r\nOK\r\n";
const char *const ERROR = "\r\nERROR\r\n";
const long MAX_TPDU = 164;  // longest SMS-SUBMIT TPDU in octets

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string upper(std::string s) {
  for (char &c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// An address field's digits: semi-octets, low nibble first, F as filler.
std::string address_digits(const Bytes &b, size_t off, size_t digits, uint8_t type) {
  // Bits 4 to 6 of the type octet give the type of number, and 1 there means international: 0x91 &
  // 0x70 is 0x10, so the text starts with '+'.
  std::string out = (type & 0x70) == 0x10 ? "+" : "";
  for (size_t i = 0; i < digits; i++) {
    uint8_t v = b[off + i / 2];
    // Octets 94 71 with four digits give 4, 9, 1, 7. The caller must already have checked that the
    // digits lie inside b.
    uint8_t nib = i % 2 == 0 ? (v & 0x0F) : (v >> 4);
    out += nib <= 9 ? static_cast<char>('0' + nib) : static_cast<char>('a' + nib - 10);
  }
  return out;
}

}  // namespace

// "error:at+cmgs:2" gives Error, "AT+CMGS" and 2. On false, out may already be partly filled in,
// so callers must discard it.
bool parse_fault(const std::string &text, Fault &out) {
  size_t a = text.find(':');
  if (a == std::string::npos) return false;
  std::string mode = text.substr(0, a);
  if (mode == "error")
    out.mode = FaultMode::Error;
  else if (mode == "silent")
    out.mode = FaultMode::Silent;
  else
    return false;
  std::string rest = text.substr(a + 1);
  size_t b = rest.find(':');
  out.command = upper(rest.substr(0, b));
  if (out.command.empty()) return false;
  out.count = 0;
  if (b != std::string::npos) {
    std::string n = rest.substr(b + 1);
    char *end = nullptr;
    out.count = strtol(n.c_str(), &end, 10);
    // An empty count needs its own test, because strtol then stops at the terminator just as it
    // does after a complete number.
    if (n.empty() || *end != '\0' || out.count < 0) return false;
  }
  return true;
}

PduInfo inspect_pdu(const std::string &hex) {
  PduInfo info;
  if (hex.empty() || hex.size() % 2 != 0) {
    info.problem = "odd-or-empty-hex";
    return info;
  }
  Bytes b;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = hex_value(hex[i]), lo = hex_value(hex[i + 1]);
    if (hi < 0 || lo < 0) {
      info.problem = "not-hex";
      return info;
    }
    b.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  // Service-centre part: length octet (type octet + digit octets), type, digits.
  size_t sca = b[0];
  // The length octet does not count itself, hence the 1. This check also covers the reads of b[1]
  // and b[sca] below.
  if (1 + sca > b.size()) {
    info.problem = "centre-length";
    return info;
  }
  if (sca >= 1) {
    size_t digits = (sca - 1) * 2;
    // b[sca] is the last octet of the centre part; F in its high nibble is filler, so an odd digit
    // count is recovered here.
    if (sca >= 2 && (b[sca] >> 4) == 0x0F) digits--;
    info.centre = address_digits(b, 2, digits, b[1]);
  }
  size_t p = 1 + sca;
  info.tpdu_octets = static_cast<int>(b.size() - p);
  // TPDU: first octet, message reference, destination address.
  if (p + 4 > b.size()) {
    info.problem = "short";
    return info;
  }
  uint8_t first = b[p];
  if ((first & 0x03) != 0x01) {
    info.problem = "not-submit";
    return info;
  }
  int vpf = (first >> 3) & 0x03;
  size_t da_digits = b[p + 2];
  uint8_t da_type = b[p + 3];
  size_t da_octets = (da_digits + 1) / 2;
  p += 4;
  if (p + da_octets > b.size()) {
    info.problem = "number-length";
    return info;
  }
  info.recipient = address_digits(b, p, da_digits, da_type);
  // An odd number leaves the last high nibble unused, and it must be F. The recipient is already
  // stored, so the log can name it even when this check fails.
  if (da_digits % 2 == 1 && (b[p + da_octets - 1] >> 4) != 0x0F) {
    info.problem = "number-filler";
    return info;
  }
  p += da_octets;
  // Protocol identifier, coding scheme, validity period, user-data length.
  size_t vp_octets = vpf == 2 ? 1 : (vpf == 0 ? 0 : 7);
  if (p + 2 + vp_octets + 1 > b.size()) {
    info.problem = "short";
    return info;
  }
  uint8_t dcs = b[p + 1];
  p += 2 + vp_octets;
  info.udl = b[p++];
  // With coding scheme 0 the length counts 7-bit septets, rounded up to whole octets: 10 septets
  // need 77 / 8 = 9 octets, 160 need 140. With other schemes the length is taken as octets.
  size_t want = dcs == 0 ? (static_cast<size_t>(info.udl) * 7 + 7) / 8 : static_cast<size_t>(info.udl);
  if (dcs == 0 && info.udl > 160) {
    info.problem = "udl-too-long";
    return info;
  }
  // The subtraction cannot wrap, since the check above proved that the length octet and all before
  // it exist.
  if (b.size() - p != want) {
    info.problem = "user-data-length";
    return info;
  }
  info.ok = true;
  return info;
}

// The first knob with uses left wins, so "error:AT:1" followed by "silent:AT:1" fails the first
// AT, ignores the second and lets the third through.
const Fault *Modem::fault_for(const std::string &name) {
  for (Fault &f : faults_) {
    if (f.command != name) continue;
    if (f.count < 0) continue;  // used up
    // A spent knob becomes -1 rather than 0, because 0 means unlimited.
    if (f.count > 0 && --f.count == 0) f.count = -1;
    log_line("fault", std::string(f.mode == FaultMode::Error ? "error " : "silent ") + name);
    return &f;
  }
  return nullptr;
}

std::string Modem::feed(const char *data, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; i++) {
    char c = data[i];
    // Echo is decided per byte before the byte is acted on, so the CR that ends ATE0 is still
    // echoed and the next byte is not.
    if (echo_) out += c;
    if (in_pdu_) {
      if (c == CTRL_Z) {
        in_pdu_ = false;
        out += finish_pdu();
      } else if (c == ESC) {
        in_pdu_ = false;
        log_line("cancel", shown(pdu_));
        pdu_.clear();
        out += OK;
      } else if (c != '\r' && c != '\n') {
        pdu_ += c;
      }
      continue;
    }
    if (c == '\r') {
      std::string line = line_;
      line_.clear();
      if (!line.empty()) out += command(line);
    } else if (c == '\n' && line_.empty()) {
      // the LF of a CR LF ending
    } else {
      line_ += c;
    }
  }
  if (!out.empty()) log_line("reply", shown(out));
  return out;
}

std::string Modem::command(const std::string &line) {
  log_line("cmd", shown(line));
  std::string up = upper(line);
  if (up.compare(0, 2, "AT") != 0) return ERROR;
  size_t cut = up.find_first_of("=?");
  std::string name = up.substr(0, cut);
  // The argument is cut from the line as received, so its case survives; only the name is matched
  // in upper case.
  std::string arg = cut == std::string::npos ? "" : line.substr(cut);
  // The knob is consulted before the command acts, so a faulted AT+CMGS opens no PDU prompt and a
  // faulted ATZ leaves the echo as it was.
  if (const Fault *f = fault_for(name)) return f->mode == FaultMode::Error ? ERROR : "";

  if (name == "AT" || name == "ATZ") {
    if (name == "ATZ") echo_ = true;
    return arg.empty() ? OK : ERROR;
  }
  if (name == "ATE0" || name == "ATE1" || name == "ATE") {
    echo_ = name == "ATE1";
    return OK;
  }
  if (name == "AT+CSCA") {
    if (arg == "?") return "\r\n+CSCA: \"" + centre_ + "\",145" + OK;
    // ="<number>" with an optional ",<type>"
    if (arg.size() < 3 || arg[0] != '=' || arg[1] != '"') return ERROR;
    size_t close = arg.find('"', 2);
    if (close == std::string::npos) return ERROR;
    std::string rest = arg.substr(close + 1);
    if (!rest.empty() && rest[0] != ',') return ERROR;
    centre_ = arg.substr(2, close - 2);
    return OK;
  }
  if (name == "AT+CMGF") return arg == "=0" || arg == "=1" ? OK : ERROR;
  if (name == "AT+CMGS") {
    char *end = nullptr;
    long len = arg.size() > 1 && arg[0] == '=' ? strtol(arg.c_str() + 1, &end, 10) : -1;
    // end stays null when there is no "=" followed by text, so it must be tested before it is
    // dereferenced.
    if (end == nullptr || *end != '\0' || len < 1 || len > MAX_TPDU) return ERROR;
    announced_ = len;
    in_pdu_ = true;
    pdu_.clear();
    return "\r\n> ";
  }
  return ERROR;
}

std::string Modem::finish_pdu() {
  pdus_++;
  // Only a PDU that passes both checks reaches the "PDU" knob, so bad ones do not use up its
  // count. They do count in pdus_.
  PduInfo info = inspect_pdu(pdu_);
  std::string result;
  std::string answer;
  if (!info.ok) {
    result = "bad:" + info.problem;
    answer = "\r\n+CMS ERROR: 304\r\n";
  } else if (info.tpdu_octets != announced_) {
    result = "bad:announced-length";
    answer = "\r\n+CMS ERROR: 304\r\n";
  } else if (const Fault *f = fault_for("PDU")) {
    result = f->mode == FaultMode::Error ? "error" : "silent";
    answer = f->mode == FaultMode::Error ? "\r\n+CMS ERROR: 500\r\n" : "";
  } else {
    result = "ok";
    answer = "\r\n+CMGS: " + std::to_string(reference_) + "\r\n" + OK;
    // The message reference is one octet, so 255 is followed by 0. Only accepted PDUs advance it.
    reference_ = (reference_ + 1) % 256;
  }
  log_line("pdu", "to=" + (info.recipient.empty() ? std::string("-") : info.recipient) +
                      " len=" + std::to_string(announced_) + " result=" + result + " hex=" +
                      (pdu_.empty() ? std::string("-") : shown(pdu_)));
  pdu_.clear();
  return answer;
}

}  // namespace gsmsim
