// upssim: check values and number codecs of the two UPS protocols, as the
// protocol description gives them (byte sums, the DORIX CRC-16, digit
// characters 0x30 + nibble, little-endian words).  Pure functions, no state.
#include "sim.h"

namespace sim {

uint16_t sum16(const uint8_t *p, size_t n) {
  uint32_t s = 0;
  for (size_t i = 0; i < n; i++) s += p[i];
  return static_cast<uint16_t>(s & 0xFFFF);
}

// Bit by bit, least significant bit first: the reflected form of
// x^16 + x^12 + x^5 + 1 is 0x8408.
uint16_t crc16(const uint8_t *p, size_t n) {
  uint16_t crc = 0x554D;
  for (size_t i = 0; i < n; i++) {
    crc ^= p[i];
    for (int bit = 0; bit < 8; bit++) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}

void put_digits(std::string &out, unsigned long value, int digits) {
  for (int d = digits - 1; d >= 0; d--) out.push_back(static_cast<char>(0x30 + ((value >> (4 * d)) & 0xF)));
}

void put_check(Bytes &frame, uint16_t v) {
  for (int d = 3; d >= 0; d--) frame.push_back(static_cast<uint8_t>(0x30 + ((v >> (4 * d)) & 0xF)));
}

long read_digits(const uint8_t *p, int digits) {
  long v = 0;
  for (int i = 0; i < digits; i++) {
    if (p[i] < 0x30 || p[i] > 0x3F) return -1;
    v = v * 16 + (p[i] - 0x30);
  }
  return v;
}

void put_le16(uint8_t *p, unsigned v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

std::string hex(const Bytes &b) {
  static const char digits[] = "0123456789ABCDEF";
  if (b.empty()) return "-";
  std::string s;
  s.reserve(b.size() * 2);
  for (uint8_t c : b) {
    s.push_back(digits[c >> 4]);
    s.push_back(digits[c & 0xF]);
  }
  return s;
}

}  // namespace sim
