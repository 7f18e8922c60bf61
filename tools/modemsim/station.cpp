// modemsim: the far end of the line — frames of peer-protocol datagrams
// as the line-framing description gives them (start x, y, ~x, ~y, the
// little-endian total length L, the datagram, the byte sum of the first
// L - 2 bytes), split out of the data the modem passes on, and the wrapping
// of a datagram the test sends.  Main thread only.
#include "modemsim.h"

#include <algorithm>

namespace modemsim {

namespace {

const size_t HEADER = 6;
const size_t OVERHEAD = 8;
const size_t LARGEST = 1524;  // bytes of the largest frame a line buffer holds

bool start_at(const Bytes &b, size_t i) {
  return i + HEADER <= b.size() && b[i] == static_cast<uint8_t>(~b[i + 2]) && b[i + 1] == static_cast<uint8_t>(~b[i + 3]) &&
         (b[i + 4] | (b[i + 5] << 8)) != 0 && static_cast<size_t>(b[i + 4] | (b[i + 5] << 8)) <= LARGEST;
}

}  // namespace

Bytes wrap(const Bytes &datagram) {
  // The frame is laid out in place at its final size: start, length, the
  // datagram, then the sum of everything before the sum.
  size_t total = datagram.size() + OVERHEAD;
  Bytes f(total);
  f[0] = 0x01;
  f[1] = 0x00;
  f[2] = 0xFE;
  f[3] = 0xFF;
  f[4] = static_cast<uint8_t>(total & 0xFF);
  f[5] = static_cast<uint8_t>((total >> 8) & 0xFF);
  std::copy(datagram.begin(), datagram.end(), f.begin() + HEADER);
  unsigned sum = 0;
  for (size_t k = 0; k + 2 < total; k++) sum += f[k];
  f[total - 2] = static_cast<uint8_t>(sum & 0xFF);
  f[total - 1] = static_cast<uint8_t>((sum >> 8) & 0xFF);
  return f;
}

void Station::feed(const Bytes &data) {
  pending_.insert(pending_.end(), data.begin(), data.end());
  scan();
}

Bytes Station::text() const {
  Bytes t = text_;
  t.insert(t.end(), pending_.begin(), pending_.end());
  return t;
}

void Station::connected() {
  pending_.clear();
  text_.clear();
}

void Station::clear() {
  connected();
  frames_.clear();
}

void Station::scan() {
  for (;;) {
    size_t i = 0;
    while (i < pending_.size() && !start_at(pending_, i)) i++;
    if (i >= pending_.size()) {
      // Keep the last bytes: they may be the beginning of a start.
      size_t keep = pending_.size() < HEADER - 1 ? pending_.size() : HEADER - 1;
      text_.insert(text_.end(), pending_.begin(), pending_.end() - static_cast<long>(keep));
      pending_.erase(pending_.begin(), pending_.end() - static_cast<long>(keep));
      return;
    }
    text_.insert(text_.end(), pending_.begin(), pending_.begin() + static_cast<long>(i));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(i));
    size_t total = pending_[4] | (pending_[5] << 8);
    if (total < OVERHEAD) {
      Frame f;
      f.bytes.assign(pending_.begin(), pending_.begin() + HEADER);
      frames_.push_back(f);
      log_line("frame", "ok=0 length=" + std::to_string(total) + " bytes=" + hex(f.bytes));
      pending_.erase(pending_.begin(), pending_.begin() + HEADER);
      continue;
    }
    if (pending_.size() < total) return;
    Frame f;
    f.bytes.assign(pending_.begin(), pending_.begin() + static_cast<long>(total));
    unsigned sum = 0;
    for (size_t k = 0; k + 2 < total; k++) sum += f.bytes[k];
    unsigned stated = f.bytes[total - 2] | (f.bytes[total - 1] << 8);
    f.ok = (sum & 0xFFFF) == stated;
    f.datagram.assign(f.bytes.begin() + HEADER, f.bytes.end() - 2);
    frames_.push_back(f);
    log_line("frame", std::string("ok=") + (f.ok ? "1" : "0") + " length=" + std::to_string(total) +
                          " datagram=" + hex(f.datagram));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(total));
  }
}

std::string hex(const Bytes &bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (uint8_t b : bytes) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

bool unhex(const std::string &text, Bytes &out) {
  out.clear();
  if (text.size() % 2 != 0) return false;
  auto value = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = value(text[i]), lo = value(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return true;
}

}  // namespace modemsim
