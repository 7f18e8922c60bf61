// Test support: a fake peer agent of our own on 127.0.0.1, written from the
// documented datagram tables only (the 16-byte little-endian header, the
// identification, status, device-data and error records).  It answers
// GET_IDENTIF, GET_STATUS and GET_DEVDATA for one unit, can misbehave in the
// ways a requester must survive, and records every datagram it receives
// with its time and source port.  It shares no code with the programs.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/peer_client.h"

namespace vt {

enum class AgentMode {
  kNormal,         // answers every read request
  kSilent,         // answers nothing
  kWrongPassword,  // answers carry a Password word nobody holds (0x5A5A)
  kRrZero,         // answers are marked as requests (RR 0)
  kWrongDev,       // answers name the next device number
  kForeignSender,  // answers come from another socket (another port)
  kShort,          // answers lack the last byte of their record
};

struct AgentDatagram {
  double time = 0;             // seconds since the agent started
  uint16_t from_port = 0;
  peer::Bytes data;
};

// The unit the agent describes.
struct AgentUnit {
  std::string name = "Fake UPS";
  std::string host = "fakehost";
  std::string conn_text = "COM1";
  std::string model_code = "VANTO42000AB";
  uint8_t family = 14;
  uint8_t connection = 0;
  uint8_t address = 1;
  uint16_t ident_word = 0x1234;
  uint8_t comm_status = 0;
  std::string status_text = "OK";
  std::string message = "On line";
  uint16_t input_voltage = 231;     // DeviceData word at offset 250
  // Further DeviceData words (offset, value), written after the ones above.
  std::vector<std::pair<size_t, uint16_t>> data_words;
};

class FakeAgent {
 public:
  FakeAgent() = default;
  ~FakeAgent();
  FakeAgent(const FakeAgent &) = delete;
  FakeAgent &operator=(const FakeAgent &) = delete;

  // Binds 127.0.0.1:port and starts answering.  False when the port is taken.
  bool start(uint16_t port);
  void stop();
  uint16_t port() const { return port_; }

  void set_mode(AgentMode mode) { mode_ = mode; }
  // Requests whose Password differs from digest get the error answer of
  // code 4; answers carry digest in their Password word.  0: no protection.
  void set_digest(uint16_t digest) { digest_ = digest; }
  void set_unit(const AgentUnit &unit);

  std::vector<AgentDatagram> received() const;
  // Datagrams received of this packet type (Ident).
  size_t count(uint16_t ident) const;
  // Waits until at least n datagrams have arrived.
  bool wait_for(size_t n, double seconds) const;

 private:
  void run();
  peer::Bytes answer_to(const peer::Bytes &request) const;

  PeerClient socket_;
  PeerClient foreign_;
  uint16_t port_ = 0;
  std::atomic<AgentMode> mode_{AgentMode::kNormal};
  std::atomic<uint16_t> digest_{0};
  std::atomic<bool> running_{false};
  std::thread thread_;
  mutable std::mutex lock_;
  AgentUnit unit_;
  std::vector<AgentDatagram> received_;
  double start_ = 0;
};

}  // namespace vt
