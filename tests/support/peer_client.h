// Test support: a peer-protocol client of our own, written from the
// documented wire format only (the 16-byte little-endian header, the packet
// types, the error codes and the payload tables).  It builds every request
// byte by byte and takes every answer apart at the documented offsets, and
// talks over a UDP socket on 127.0.0.1.  It shares no code with the daemon.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vt {
namespace peer {

typedef std::vector<uint8_t> Bytes;

// Packet types.
constexpr uint16_t kGetIdentif = 1;
constexpr uint16_t kGetStatus = 3;
constexpr uint16_t kGetDevData = 4;
constexpr uint16_t kSetRq = 5;
constexpr uint16_t kSetUpsShutdown = 14;
constexpr uint16_t kSetUpsCommand = 15;
constexpr uint16_t kGetBrowseData = 16;
constexpr uint16_t kUdpError = 250;

// Sizes of the header and the payload records.
constexpr size_t kHeaderSize = 16;
constexpr size_t kIdentSize = 127;
constexpr size_t kStatusSize = 79;
constexpr size_t kDevDataSize = 676;
constexpr size_t kRawRequestSize = 279;
constexpr size_t kRawAnswerSize = 273;
constexpr size_t kBrowseSize = 248;
constexpr size_t kErrorSize = 3;
constexpr uint16_t kAllDevices = 0xFFFF;

// Little-endian numbers at an offset of a byte string; reads beyond its end give 0.
uint16_t get16(const Bytes &b, size_t off);
uint32_t get32(const Bytes &b, size_t off);
void put16(Bytes &b, size_t off, uint16_t v);
void put32(Bytes &b, size_t off, uint32_t v);
// A NUL-padded text field (no NUL when full).
std::string text_at(const Bytes &b, size_t off, size_t width);
void put_text(Bytes &b, size_t off, size_t width, const std::string &text);

struct Header {
  uint16_t ident = 0;
  uint16_t dev = 0;
  uint16_t actual = 0;
  uint16_t total = 1;
  uint32_t size = 0;
  uint16_t password = 0;
  uint16_t rr = 0;
};
Bytes encode_header(const Header &h);
// The header of a datagram; fields beyond a short datagram read as 0.
Header decode_header(const Bytes &datagram);

// A request: header (Size = the whole datagram) followed by payload.
Bytes request(uint16_t type, uint16_t dev, uint16_t password, const Bytes &payload = {});
// GET_DEVDATA with the version text "**0200".
Bytes devdata_request(uint16_t dev, uint16_t password);
Bytes shutdown_request(uint16_t dev, uint16_t password, uint16_t delay, uint16_t restart);
Bytes command_request(uint16_t dev, uint16_t password, uint16_t command, uint16_t value);

struct RawRequest {
  uint8_t busy = 0;
  uint8_t device = 0;
  uint8_t family = 0;
  uint16_t code = 3002;
  uint8_t reserved = 0;
  uint8_t status = 0;
  Bytes frame;              // at most 270 bytes are carried
  int length = -1;          // RawLength sent; -1 = the frame's size
};
Bytes raw_request(uint16_t dev, uint16_t password, const RawRequest &r);

// The answers.  Each parse_ takes a whole datagram and is false unless its
// length is exactly the header plus the record.
struct Ident {
  std::string name, host, conn_text, model_code;
  uint16_t device_no = 0, ident_word = 0, time_to_shutdown = 0;
  uint8_t address = 0, family = 0, connection = 0;
  Bytes data_reserved;      // bytes 77..90
  Bytes reserved;           // bytes 93..106
};
bool parse_ident(const Bytes &datagram, Ident *out);

struct Status {
  uint8_t data_valid = 0, state = 0, comm_status = 0;
  std::string message, status_text;
  uint16_t time_to_shutdown = 0;
  Bytes reserved;           // bytes 65..78
};
bool parse_status(const Bytes &datagram, Status *out);

struct RawAnswer {
  Bytes answer;             // 270 bytes
  uint16_t length = 0;
  uint8_t status = 0;
};
bool parse_raw_answer(const Bytes &datagram, RawAnswer *out);

struct Browse {
  std::string version, platform, ipaddr, name, serial, model_code, status_text, message;
  uint8_t family = 0, connection = 0;
  uint16_t device_no = 0, time_to_shutdown = 0;
  uint8_t reserved246 = 0, reserved247 = 0;
};
bool parse_browse(const Bytes &datagram, Browse *out);

struct Error {
  uint8_t ident = 0;
  uint16_t code = 0;
};
bool parse_error(const Bytes &datagram, Error *out);
// The text a requester shows for an error code.
std::string error_text(uint16_t code);

// A device data block in host terms: the number at a word field's offset
// (the block travels little-endian).
inline uint16_t devdata_word(const Bytes &datagram, size_t offset) { return get16(datagram, kHeaderSize + offset); }

}  // namespace peer

// One datagram received.
struct PeerDatagram {
  peer::Bytes data;
  uint16_t from_port = 0;
};

// A UDP socket bound to a loopback address (127.0.0.1 unless told) that
// sends to ports of 127.0.0.1.
class PeerClient {
 public:
  PeerClient() = default;
  ~PeerClient();
  PeerClient(const PeerClient &) = delete;
  PeerClient &operator=(const PeerClient &) = delete;

  // Binds the socket (port 0: any free port) to a loopback address, by
  // default 127.0.0.1 (every address of 127.0.0.0/8 is the local host).
  // False on failure.
  bool open(uint16_t port = 0, const char *address = "127.0.0.1");
  void close();
  uint16_t port() const { return port_; }
  int fd() const { return fd_; }

  bool send(const peer::Bytes &datagram, uint16_t to_port) const;
  // Waits up to `seconds` for one datagram.
  bool receive(PeerDatagram *out, double seconds) const;
  // Sends and waits for the first datagram that comes back from to_port.
  bool ask(const peer::Bytes &datagram, uint16_t to_port, PeerDatagram *answer, double seconds) const;
  // Every datagram that arrives within `seconds`.
  std::vector<PeerDatagram> collect(double seconds) const;
  // Throws away whatever is waiting.
  void drain() const;

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace vt
