// Test support: the dial-up modem simulator as a child process (start, log,
// control socket, deadlines, stop); the process itself is run by SimProcess
// (sim_process.cpp).  Runs in the test's thread; keeps no global state.
#include "support/modemsim_client.h"

#include <cstdlib>
#include <sstream>

#include "support/progdir.h"

namespace vt {

namespace {

// Writes two uppercase digits per byte, high nibble first and no separator: 0x0D, 0x1F becomes
// "0D1F". This is the form the control commands built below carry.
std::string to_hex(const peer::Bytes &b) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (uint8_t v : b) {
    s.push_back(digits[v >> 4]);
    s.push_back(digits[v & 15]);
  }
  return s;
}

// Decodes pair by pair and stops at the first pair holding a non-hex character; a lone last digit
// is dropped. "0D0Ax" gives 0D 0A, and an empty text gives no bytes.
peer::Bytes from_hex(const std::string &text) {
  peer::Bytes out;
  auto value = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    int hi = value(text[i]), lo = value(text[i + 1]);
    if (hi < 0 || lo < 0) break;
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return out;
}

// The value of "key=value" among the blank-separated words of a line.
std::string word_value(const std::string &line, const std::string &key) {
  std::istringstream in(line);
  std::string w;
  // The "=" belongs to the comparison, so a key does not match a longer word that merely starts
  // with it. The first match wins.
  while (in >> w)
    if (w.compare(0, key.size() + 1, key + "=") == 0) return w.substr(key.size() + 1);
  return "";
}

}  // namespace

std::string modemsim_path() {
#ifdef MODEMSIM_PATH
  return MODEMSIM_PATH;
#else
  return std::string(VIGENT_EXE_DIR) + "/modemsim";
#endif
}

std::vector<ModemLogLine> parse_modem_log(const std::string &text) {
  std::vector<ModemLogLine> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    ModemLogLine l;
    // A line that does not begin with a number and a word is skipped, so blank or half-written
    // lines yield no entry.
    if (!(ls >> l.ms >> l.kind)) continue;
    // Skips the blanks after the kind, then takes the rest of the line with its inner blanks.
    // Without any text, l.text stays empty because l is new for each line.
    std::getline(ls >> std::ws, l.text);
    out.push_back(l);
  }
  return out;
}

ModemSim::~ModemSim() {
  sim_.remove_dir({log_path(), link(), carrier_path(), carrier_path() + ".tmp", control_path()});
}

bool ModemSim::start(const std::vector<std::string> &args, const std::string &dir) {
  // Must come first: the paths put on the command line below are all built from sim_.dir().
  if (!sim_.use_dir(dir)) return false;
  std::vector<std::string> all = {modemsim_path(), "--link",    link(),         "--log",
                                  log_path(),      "--control", control_path(), "--carrier-file",
                                  carrier_path()};
  all.insert(all.end(), args.begin(), args.end());
  return sim_.spawn(all);
}

int ModemSim::stop(double seconds) { return sim_.stop(seconds); }

std::string ModemSim::log_text() const { return SimProcess::read_trace(log_path()); }

std::vector<ModemLogLine> ModemSim::of_kind(const std::string &kind) const {
  std::vector<ModemLogLine> out;
  for (const ModemLogLine &l : log())
    if (l.kind == kind) out.push_back(l);
  return out;
}

std::vector<std::string> ModemSim::commands() const {
  std::vector<std::string> out;
  for (const ModemLogLine &l : of_kind("cmd")) out.push_back(l.text);
  return out;
}

std::vector<std::string> ModemSim::dials() const {
  std::vector<std::string> out;
  // Keeps the text up to the first blank; without a blank, find gives npos and substr returns it
  // all.
  for (const ModemLogLine &l : of_kind("dial")) out.push_back(l.text.substr(0, l.text.find(' ')));
  return out;
}

std::string ModemSim::command(const std::string &line) const {
  return SimProcess::command(control_path(), line);
}

// A missing or empty carrier file reads as "", which counts as no carrier.
bool ModemSim::carrier() const { return read_file(carrier_path()).compare(0, 1, "1") == 0; }

std::string ModemSim::state() const { return word_value(command("state"), "state"); }

// The count follows "OK ", so "OK 3" gives 3; any other reply, an empty one included, gives -1.
long ModemSim::frames() const {
  std::string r = command("frames");
  if (r.compare(0, 3, "OK ") != 0) return -1;
  return strtol(r.c_str() + 3, nullptr, 10);
}

// On a failed command `out` is left untouched. Indexes count from 0, as ask relies on.
bool ModemSim::frame(long index, ModemFrame *out) const {
  std::string r = command("frame " + std::to_string(index));
  if (r.compare(0, 3, "OK ") != 0) return false;
  out->ok = word_value(r, "ok") == "1";
  out->bytes = from_hex(word_value(r, "bytes"));
  out->datagram = from_hex(word_value(r, "datagram"));
  return true;
}

std::string ModemSim::text() const {
  std::string r = command("text");
  if (r.compare(0, 2, "OK") != 0) return "";
  // A bare "OK" is a valid reply meaning no bytes, hence the size test. "OK 4142" gives "AB".
  peer::Bytes b = from_hex(r.size() > 3 ? r.substr(3) : "");
  return std::string(b.begin(), b.end());
}

bool ModemSim::send(const peer::Bytes &bytes) const { return ok("send " + to_hex(bytes)); }

bool ModemSim::send_frame(const peer::Bytes &datagram) const { return ok("send-frame " + to_hex(datagram)); }

peer::Bytes ModemSim::wrap(const peer::Bytes &datagram) const {
  std::string r = command("wrap " + to_hex(datagram));
  if (r.compare(0, 3, "OK ") != 0) return {};
  return from_hex(r.substr(3));
}

bool ModemSim::ask(const peer::Bytes &datagram, ModemFrame *answer, double seconds) const {
  // Counted before sending, so that a quick answer is still seen as new. With 2 frames so far, the
  // wait ends once there are 3, and index 2 is the answer. A failed count during the wait is -1,
  // which just keeps the polling going.
  long before = frames();
  if (before < 0 || !send_frame(datagram)) return false;
  if (!wait_for([&] { return frames() > before; }, seconds)) return false;
  return frame(before, answer);
}

bool ModemSim::wait_for(const std::function<bool()> &pred, double seconds) const { return wait_until(pred, seconds); }

}  // namespace vt
