// Test support: the fake peer agent (see fake_agent.h).
#include "support/fake_agent.h"

#include <chrono>

#include "support/progdir.h"

namespace vt {

namespace {

double now_s() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

constexpr uint16_t kWrongWord = 0x5A5A;
constexpr uint16_t kWrongPasswordCode = 4;

}  // namespace

// Destroying a thread that is still joinable would end the whole test program, so stop() joins it
// first.
FakeAgent::~FakeAgent() { stop(); }

// start_ and running_ are set before the thread exists: run() leaves its loop at once when
// running_ is false, and it measures arrival times from start_.
bool FakeAgent::start(uint16_t port) {
  if (!socket_.open(port) || !foreign_.open(0)) return false;
  port_ = port;
  start_ = now_s();
  running_ = true;
  thread_ = std::thread([this] { run(); });
  return true;
}

// The join comes before the closes, so run() never uses a closed socket. It notices the flag after
// its current receive, which waits 0.05 s. A second call finds nothing to join.
void FakeAgent::stop() {
  running_ = false;
  if (thread_.joinable()) thread_.join();
  socket_.close();
  foreign_.close();
}

void FakeAgent::set_unit(const AgentUnit &unit) {
  std::lock_guard<std::mutex> g(lock_);
  unit_ = unit;
}

// Returns a copy made under the lock, because run() may be appending to the vector meanwhile.
std::vector<AgentDatagram> FakeAgent::received() const {
  std::lock_guard<std::mutex> g(lock_);
  return received_;
}

size_t FakeAgent::count(uint16_t ident) const {
  size_t n = 0;
  // The ident is the first two bytes, so shorter datagrams are not counted.
  for (const AgentDatagram &d : received())
    if (d.data.size() >= 2 && peer::get16(d.data, 0) == ident) n++;
  return n;
}

bool FakeAgent::wait_for(size_t n, double seconds) const {
  return wait_until([&] { return received().size() >= n; }, seconds);
}

// Builds a correct answer first and then spoils it as the mode asks. The unit is copied once under
// the lock, so set_unit() cannot mix two units in one answer.
peer::Bytes FakeAgent::answer_to(const peer::Bytes &request) const {
  peer::Header rq = peer::decode_header(request);
  AgentUnit u;
  {
    std::lock_guard<std::mutex> g(lock_);
    u = unit_;
  }
  uint16_t digest = digest_;
  peer::Bytes payload;
  uint16_t ident = rq.ident;
  // A digest of 0 turns the password check off. The error payload holds the low byte of the
  // refused ident at 0 and the code 4 at bytes 1 and 2.
  if (digest != 0 && rq.password != digest) {
    ident = peer::kUdpError;
    payload.assign(peer::kErrorSize, 0);
    payload[0] = static_cast<uint8_t>(rq.ident & 0xFF);
    peer::put16(payload, 1, kWrongPasswordCode);
  } else if (rq.ident == peer::kGetIdentif) {
    payload.assign(peer::kIdentSize, 0);
    peer::put_text(payload, 0, 20, u.name);
    peer::put_text(payload, 20, 20, u.host);
    peer::put16(payload, 40, rq.dev);
    payload[42] = u.address;
    peer::put_text(payload, 43, 30, u.conn_text);
    payload[73] = u.family;
    payload[74] = u.connection;
    peer::put16(payload, 75, u.ident_word);
    peer::put16(payload, 91, 0xFFFF);
    peer::put_text(payload, 107, 20, u.model_code);
  } else if (rq.ident == peer::kGetStatus) {
    payload.assign(peer::kStatusSize, 0);
    payload[0] = 1;
    peer::put_text(payload, 2, 30, u.message);
    payload[32] = u.comm_status;
    peer::put_text(payload, 33, 30, u.status_text);
    peer::put16(payload, 63, 0xFFFF);
  } else if (rq.ident == peer::kGetDevData) {
    payload.assign(peer::kDevDataSize, 0);
    payload[0] = u.comm_status;
    peer::put_text(payload, 2, 30, u.status_text);
    peer::put_text(payload, 66, 30, u.message);
    peer::put16(payload, 250, u.input_voltage);
    peer::put16(payload, 292, 80);  // battery capacity %
    // Applied last, so a test's word can replace one set above, such as the input voltage at 250.
    // Words that would not fit entirely in the payload are skipped.
    for (const auto &w : u.data_words)
      if (w.first + 2 <= payload.size()) peer::put16(payload, w.first, w.second);
  } else {
    // An empty result means no answer; run() then sends nothing.
    return {};
  }
  AgentMode mode = mode_;
  // Cut before the header is built, so h.size matches the shortened payload. Error answers stay
  // whole.
  if (mode == AgentMode::kShort && ident != peer::kUdpError) payload.pop_back();
  peer::Header h;
  h.ident = ident;
  // The cast wraps, so a request for unit 65535 is answered as unit 0.
  h.dev = mode == AgentMode::kWrongDev ? static_cast<uint16_t>(rq.dev + 1) : rq.dev;
  h.size = static_cast<uint32_t>(payload.size());
  h.password = mode == AgentMode::kWrongPassword ? kWrongWord : digest;
  h.rr = mode == AgentMode::kRrZero ? 0 : 1;
  peer::Bytes out = peer::encode_header(h);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

void FakeAgent::run() {
  while (running_) {
    PeerDatagram d;
    if (!socket_.receive(&d, 0.05)) continue;
    {
      std::lock_guard<std::mutex> g(lock_);
      // Recorded before the mode is looked at, so silent mode logs requests too, and before
      // sending, so a requester that has its answer finds its request in received().
      received_.push_back({now_s() - start_, d.from_port, d.data});
    }
    if (mode_ == AgentMode::kSilent) continue;
    peer::Bytes answer = answer_to(d.data);
    if (answer.empty()) continue;
    if (mode_ == AgentMode::kForeignSender)
      foreign_.send(answer, d.from_port);
    else
      socket_.send(answer, d.from_port);
  }
}

}  // namespace vt
