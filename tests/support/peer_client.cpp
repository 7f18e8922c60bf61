// Test support: the peer-protocol client (see peer_client.h), from the
// documented wire tables only.
#include "support/peer_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace vt {
namespace peer {

// Checks each byte separately, so a number cut by the end keeps its low byte: 34 12 reads as
// 0x1234, a lone 34 as 0x0034.
uint16_t get16(const Bytes &b, size_t off) {
  uint16_t lo = off < b.size() ? b[off] : 0;
  uint16_t hi = off + 1 < b.size() ? b[off + 1] : 0;
  return static_cast<uint16_t>(lo | (hi << 8));
}

uint32_t get32(const Bytes &b, size_t off) {
  return static_cast<uint32_t>(get16(b, off)) | (static_cast<uint32_t>(get16(b, off + 2)) << 16);
}

// Grows the string with zeros when the field lies beyond its end, which lets the request builders
// start from an empty payload.
void put16(Bytes &b, size_t off, uint16_t v) {
  if (b.size() < off + 2) b.resize(off + 2, 0);
  b[off] = static_cast<uint8_t>(v & 0xFF);
  b[off + 1] = static_cast<uint8_t>(v >> 8);
}

void put32(Bytes &b, size_t off, uint32_t v) {
  put16(b, off, static_cast<uint16_t>(v & 0xFFFF));
  put16(b, off + 2, static_cast<uint16_t>(v >> 16));
}

// Ends at the first NUL, at the field's width or at the end of the data, whichever comes first.
std::string text_at(const Bytes &b, size_t off, size_t width) {
  std::string s;
  for (size_t i = 0; i < width && off + i < b.size() && b[off + i] != 0; i++) s.push_back(static_cast<char>(b[off + i]));
  return s;
}

// Fills the whole field: longer text is cut at `width`, shorter text is followed by zeros that
// overwrite whatever was there.
void put_text(Bytes &b, size_t off, size_t width, const std::string &text) {
  if (b.size() < off + width) b.resize(off + width, 0);
  for (size_t i = 0; i < width; i++) b[off + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
}

// The fields sit at fixed offsets, two bytes each except the four-byte size at 8. decode_header
// must use the same offsets.
Bytes encode_header(const Header &h) {
  Bytes b(kHeaderSize, 0);
  put16(b, 0, h.ident);
  put16(b, 2, h.dev);
  put16(b, 4, h.actual);
  put16(b, 6, h.total);
  put32(b, 8, h.size);
  put16(b, 12, h.password);
  put16(b, 14, h.rr);
  return b;
}

Header decode_header(const Bytes &d) {
  Header h;
  h.ident = get16(d, 0);
  h.dev = get16(d, 2);
  h.actual = get16(d, 4);
  h.total = get16(d, 6);
  h.size = get32(d, 8);
  h.password = get16(d, 12);
  h.rr = get16(d, 14);
  return h;
}

Bytes request(uint16_t type, uint16_t dev, uint16_t password, const Bytes &payload) {
  Header h;
  h.ident = type;
  h.dev = dev;
  h.actual = 0;
  h.total = 1;
  // The size counts the header too: a 6-byte payload gives 22.
  h.size = static_cast<uint32_t>(kHeaderSize + payload.size());
  h.password = password;
  h.rr = 0;
  Bytes b = encode_header(h);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

Bytes devdata_request(uint16_t dev, uint16_t password) {
  const char *version = "**0200";
  // Takes just the six characters; the string's closing NUL is not sent.
  return request(kGetDevData, dev, password, Bytes(version, version + 6));
}

Bytes shutdown_request(uint16_t dev, uint16_t password, uint16_t delay, uint16_t restart) {
  Bytes p;
  put16(p, 0, delay);
  put16(p, 2, restart);
  return request(kSetUpsShutdown, dev, password, p);
}

Bytes command_request(uint16_t dev, uint16_t password, uint16_t command, uint16_t value) {
  Bytes p;
  put16(p, 0, command);
  put16(p, 2, value);
  return request(kSetUpsCommand, dev, password, p);
}

// Lays the record out without padding: the code starts at odd offset 3, the frame takes bytes 7 to
// 276 and the length 277 to 278, which makes up the 279 of kRawRequestSize.
Bytes raw_request(uint16_t dev, uint16_t password, const RawRequest &r) {
  Bytes p(kRawRequestSize, 0);
  p[0] = r.busy;
  p[1] = r.device;
  p[2] = r.family;
  put16(p, 3, r.code);
  p[5] = r.reserved;
  p[6] = r.status;
  // The limit of 270 keeps a long frame out of the length field; a shorter one leaves zeros behind
  // it.
  for (size_t i = 0; i < r.frame.size() && i < 270; i++) p[7 + i] = r.frame[i];
  // An explicit length is sent as given, even when it disagrees with the frame, so a test can send
  // a false one. By default it is the full frame size, also when more than 270 bytes were offered.
  put16(p, 277, static_cast<uint16_t>(r.length >= 0 ? r.length : static_cast<int>(r.frame.size())));
  return request(kSetRq, dev, password, p);
}

namespace {

// The result has exactly n bytes, with zeros for those beyond the end of b.
Bytes slice(const Bytes &b, size_t off, size_t n) {
  Bytes out(n, 0);
  for (size_t i = 0; i < n && off + i < b.size(); i++) out[i] = b[off + i];
  return out;
}

}  // namespace

bool parse_ident(const Bytes &d, Ident *out) {
  // The exact length, here 16 + 127 = 143, is what makes the direct d[p + ...] reads below stay in
  // bounds. The other parsers rest on the same check, and `out` is untouched when it fails.
  if (d.size() != kHeaderSize + kIdentSize) return false;
  const size_t p = kHeaderSize;
  out->name = text_at(d, p + 0, 20);
  out->host = text_at(d, p + 20, 20);
  out->device_no = get16(d, p + 40);
  out->address = d[p + 42];
  out->conn_text = text_at(d, p + 43, 30);
  out->family = d[p + 73];
  out->connection = d[p + 74];
  // Fields are packed, so words may start at odd offsets; get16 assembles them from bytes and
  // needs no alignment.
  out->ident_word = get16(d, p + 75);
  out->data_reserved = slice(d, p + 77, 14);
  out->time_to_shutdown = get16(d, p + 91);
  out->reserved = slice(d, p + 93, 14);
  out->model_code = text_at(d, p + 107, 20);
  return true;
}

bool parse_status(const Bytes &d, Status *out) {
  if (d.size() != kHeaderSize + kStatusSize) return false;
  const size_t p = kHeaderSize;
  out->data_valid = d[p + 0];
  out->state = d[p + 1];
  out->message = text_at(d, p + 2, 30);
  out->comm_status = d[p + 32];
  out->status_text = text_at(d, p + 33, 30);
  out->time_to_shutdown = get16(d, p + 63);
  out->reserved = slice(d, p + 65, 14);
  return true;
}

bool parse_raw_answer(const Bytes &d, RawAnswer *out) {
  if (d.size() != kHeaderSize + kRawAnswerSize) return false;
  out->answer = slice(d, kHeaderSize, 270);
  // The length follows the 270 answer bytes and is handed over as received, without comparing it
  // with that size.
  out->length = get16(d, kHeaderSize + 270);
  out->status = d[kHeaderSize + 272];
  return true;
}

bool parse_browse(const Bytes &d, Browse *out) {
  if (d.size() != kHeaderSize + kBrowseSize) return false;
  const size_t p = kHeaderSize;
  out->version = text_at(d, p + 0, 32);
  out->platform = text_at(d, p + 32, 72);
  out->ipaddr = text_at(d, p + 104, 20);
  out->name = text_at(d, p + 124, 20);
  out->family = d[p + 144];
  out->connection = d[p + 145];
  out->serial = text_at(d, p + 146, 16);
  out->device_no = get16(d, p + 162);
  out->model_code = text_at(d, p + 164, 20);
  out->status_text = text_at(d, p + 184, 30);
  out->message = text_at(d, p + 214, 30);
  out->time_to_shutdown = get16(d, p + 244);
  out->reserved246 = d[p + 246];
  out->reserved247 = d[p + 247];
  return true;
}

bool parse_error(const Bytes &d, Error *out) {
  if (d.size() != kHeaderSize + kErrorSize) return false;
  out->ident = d[kHeaderSize];
  // The code follows the one-byte ident directly, so it starts at offset 1 of the record.
  out->code = get16(d, kHeaderSize + 1);
  return true;
}

std::string error_text(uint16_t code) {
  static const char *texts[] = {"No error",      "Bad device number", "Bad device",     "Incompatible", "Wrong password",
                                "RQ Lock",       "Bad block number",  "Bad IP address", "File error"};
  // The table covers codes 0 to 8; the bound must follow it when a text is added.
  return code < 9 ? texts[code] : "Unknow error";
}

}  // namespace peer

PeerClient::~PeerClient() { close(); }

bool PeerClient::open(uint16_t port, const char *address) {
  // Lets an open client be opened again: the former socket is released first.
  close();
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  // Room for a flood's answers.
  int size = 1 << 20;
  // Only a wish: the kernel may cap the size, and open goes on either way.
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (inet_pton(AF_INET, address, &a.sin_addr) != 1) {
    close();
    return false;
  }
  if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close();
    return false;
  }
  socklen_t len = sizeof a;
  // With port 0 the kernel picks the port at bind, so the real number has to be read back for
  // port().
  getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
  port_ = ntohs(a.sin_port);
  return true;
}

void PeerClient::close() {
  // The `::` picks the system call; a plain close would call this method again. Resetting fd_
  // makes a second close harmless, as when the destructor follows an explicit one.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  port_ = 0;
}

bool PeerClient::send(const peer::Bytes &datagram, uint16_t to_port) const {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(to_port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ssize_t n = sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
  return n == static_cast<ssize_t>(datagram.size());
}

bool PeerClient::receive(PeerDatagram *out, double seconds) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    // Worked out anew each round, so an interrupted poll or a failed read does not lengthen the
    // total wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    // Clamped to 0 because poll takes a negative timeout as "wait for ever".
    int r = poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (r > 0) {
      uint8_t buf[4096];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      // MSG_DONTWAIT keeps the deadline: should the datagram poll reported be gone, the read fails
      // at once and the loop goes on instead of blocking.
      ssize_t n = recvfrom(fd_, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &len);
      if (n >= 0) {
        out->data.assign(buf, buf + n);
        out->from_port = ntohs(from.sin_port);
        return true;
      }
    }
    // Tested after the poll, so even a wait of 0 seconds picks up a datagram already queued; drain
    // depends on this.
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

// Datagrams from other ports are dropped while one deadline runs over all of them. On false,
// `answer` may still hold such a stray datagram.
bool PeerClient::ask(const peer::Bytes &datagram, uint16_t to_port, PeerDatagram *answer, double seconds) const {
  if (!send(datagram, to_port)) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || !receive(answer, left)) return false;
    if (answer->from_port == to_port) return true;
  }
}

// Returns only when the time is up, even if nothing more comes, so a caller spends the full
// `seconds` here.
std::vector<PeerDatagram> PeerClient::collect(double seconds) const {
  std::vector<PeerDatagram> all;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    PeerDatagram d;
    if (left <= 0 || !receive(&d, left)) return all;
    all.push_back(d);
  }
}

void PeerClient::drain() const {
  PeerDatagram d;
  // Zero seconds means no waiting: the loop ends at the first look that finds the queue empty.
  while (receive(&d, 0)) {
  }
}

}  // namespace vt
