// Test support: the GSM modem simulator as a child process (start, log,
// deadlines, stop; the process itself is run by SimProcess, sim_process.cpp)
// and the node-pdu judge run as a child process.  Runs in the test's
// thread; keeps no global state.
#include "support/gsmsim_client.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "support/progdir.h"

namespace vt {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The value of "key=value" among the blank-separated words of a line.
std::string word_value(const std::string &line, const std::string &key) {
  std::istringstream in(line);
  std::string w;
  // Comparing the "=" as well keeps the key "to" from matching "totype=...". A missing key and an
  // empty value both give "".
  while (in >> w)
    if (w.compare(0, key.size() + 1, key + "=") == 0) return w.substr(key.size() + 1);
  return "";
}

int int_value(const std::string &line, const std::string &key) {
  std::string v = word_value(line, key);
  // -1 marks a missing value; text that is no number becomes 0 through atoi().
  return v.empty() ? -1 : atoi(v.c_str());
}

std::string text_of_hex(const std::string &hex) {
  std::string out;
  for (unsigned char c : hex_octets(hex)) out.push_back(static_cast<char>(c));
  return out;
}

// Runs argv with its standard output into `out`; the exit status, or -1.
int run_capture(std::vector<std::string> argv, std::string &out) {
  int p[2];
  if (pipe(p) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // The child's standard output becomes the pipe; both original ends are then closed, as
    // descriptor 1 is all it needs.
    dup2(p[1], 1);
    close(p[0]);
    close(p[1]);
    std::vector<char *> a;
    // The pointers refer to the strings of this function's own argv copy, which execvp() needs
    // unchanged until it takes over.
    for (std::string &s : argv) a.push_back(&s[0]);
    a.push_back(nullptr);
    execvp(a[0], a.data());
    // _exit() skips the parent's exit handlers and stdio buffers, which the child has inherited.
    // 127 is the shell's code for a command that cannot be found.
    _exit(127);
  }
  // Must come before the read loop: while the parent holds a write end itself, read() would never
  // report the end of the output.
  close(p[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(p[0]);
  int status = 0;
  // Waits only after the output has been read to its end; a child filling the pipe with nobody
  // reading would never exit. A child ended by a signal gives -1.
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::string gsmsim_path() {
#ifdef GSMSIM_PATH
  return GSMSIM_PATH;
#else
  return std::string(VIGENT_EXE_DIR) + "/gsmsim";
#endif
}

std::vector<unsigned char> hex_octets(const std::string &hex) {
  std::vector<unsigned char> out;
  // An odd last digit is ignored, and the first pair that is not hex ends the result: "4142G1"
  // gives 41 42.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    int hi = hex_value(hex[i]), lo = hex_value(hex[i + 1]);
    if (hi < 0 || lo < 0) break;
    out.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return out;
}

std::vector<GsmLogLine> parse_gsm_log(const std::string &text) {
  std::vector<GsmLogLine> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    GsmLogLine l;
    // A line that does not start with a number and a word is skipped rather than reported.
    if (!(ls >> l.ms >> l.kind)) continue;
    // The rest of the line is kept with its inner blanks. A line of only two words stays in the
    // result with an empty text.
    std::getline(ls >> std::ws, l.text);
    out.push_back(l);
  }
  return out;
}

std::vector<GsmPdu> parse_gsm_pdus(const std::string &text) {
  std::vector<GsmPdu> out;
  for (const GsmLogLine &l : parse_gsm_log(text)) {
    if (l.kind != "pdu") continue;
    GsmPdu p;
    p.ms = l.ms;
    p.to = word_value(l.text, "to");
    p.announced = int_value(l.text, "len");
    p.result = word_value(l.text, "result");
    p.hex = word_value(l.text, "hex");
    out.push_back(p);
  }
  return out;
}

GsmSim::~GsmSim() { sim_.remove_dir({log_path(), link()}); }

bool GsmSim::start(const std::vector<std::string> &args, const std::string &dir) {
  if (!sim_.use_dir(dir)) return false;
  std::vector<std::string> all = {gsmsim_path(), "--link", link(), "--log", log_path()};
  // The caller's arguments follow the fixed options on the command line.
  all.insert(all.end(), args.begin(), args.end());
  return sim_.spawn(all);
}

int GsmSim::stop(double seconds) { return sim_.stop(seconds); }

std::string GsmSim::log_text() const { return SimProcess::read_trace(log_path()); }

std::vector<std::string> GsmSim::commands() const {
  std::vector<std::string> out;
  for (const GsmLogLine &l : log())
    if (l.kind == "cmd") out.push_back(l.text);
  return out;
}

bool GsmSim::wait_for(const std::function<bool()> &pred, double seconds) const { return wait_until(pred, seconds); }

bool GsmSim::wait_pdus(size_t n, double seconds) const {
  // The list is built anew for every test of the condition, so PDUs logged during the wait are
  // counted.
  return wait_until([&] { return pdus().size() >= n; }, seconds);
}

bool external_tools_disabled() {
  const char *v = getenv("VIGENT_NO_EXTERNAL_TOOLS");
  // Any value that is not empty counts, "0" included.
  return v != nullptr && v[0] != '\0';
}

// The script is expected to print one line per PDU, in the order of the arguments. why is set only
// on failure, and after a wrong line count out still holds the lines that were read.
bool decode_pdus(const std::vector<std::string> &hex, std::vector<DecodedPdu> &out, std::string &why) {
  out.clear();
  // node-pdu lives in the build's test-tools folder (tools/test.sh installs
  // it there); a copy beside the script would be found first.
  std::vector<std::string> argv = {"env", "NODE_PATH=" + std::string(VIGENT_TEST_TOOLS_DIR) + "/node_modules", "node",
                                   std::string(VIGENT_DIST_DIR) + "/../tests/tools/pdu_decode.js"};
  argv.insert(argv.end(), hex.begin(), hex.end());
  std::string text;
  int status = run_capture(argv, text);
  // 127 comes from run_capture() when env cannot be started, or from env itself when it finds no
  // node.
  if (status == 127 || status < 0) {
    why = "node cannot be run (run tools/test.sh, or apt-get install nodejs npm)";
    return false;
  }
  if (status == 3) {
    why = "node-pdu is not installed (run tools/test.sh, or: cp tests/tools/package.json " VIGENT_TEST_TOOLS_DIR
          " && npm install --prefix " VIGENT_TEST_TOOLS_DIR " --no-package-lock)";
    return false;
  }
  if (status != 0) {
    why = "pdu_decode.js ended with status " + std::to_string(status);
    return false;
  }
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    DecodedPdu d;
    if (line.compare(0, 3, "ok ") == 0) {
      d.ok = true;
      d.sca = word_value(line, "sca");
      d.scatype = word_value(line, "scatype");
      d.to = word_value(line, "to");
      d.totype = word_value(line, "totype");
      d.mti = int_value(line, "mti");
      d.vpf = int_value(line, "vpf");
      d.mr = int_value(line, "mr");
      d.pid = int_value(line, "pid");
      d.dcs = int_value(line, "dcs");
      d.udl = int_value(line, "udl");
      // The text travels as hex because word_value() splits at blanks and would cut a plain
      // message at its first one.
      d.text = text_of_hex(word_value(line, "text"));
    } else {
      // A line without the "ok " prefix describes a failure of that one PDU. It is kept whole, and
      // decoding goes on.
      d.error = line;
    }
    out.push_back(d);
  }
  // Guards the pairing of results with inputs: callers can match out[i] to hex[i] only when the
  // counts agree.
  if (out.size() != hex.size()) {
    why = "pdu_decode.js printed " + std::to_string(out.size()) + " lines for " + std::to_string(hex.size()) + " PDUs";
    return false;
  }
  return true;
}

}  // namespace vt
