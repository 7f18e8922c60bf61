// SHA-256 (FIPS 180-4), HMAC (RFC 2104) and PBKDF2 (RFC 8018) for the console
// password.  The message length of SHA-256 is counted in bytes, so messages
// up to 2^61 bytes are handled; PBKDF2 keeps its HMAC keys pre-hashed, so an
// iteration costs two compressions.  No state.
#include <cstdint>
#include <cstring>

#include "statusconsole/digest.h"

namespace {

const u32 K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

const u32 H0[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Valid for n from 1 to 31, which covers the calls here; n = 0 would shift a 32-bit value by 32,
// which is undefined.
u32 rotr(u32 x, int n) { return (x >> n) | (x << (32 - n)); }

u32 get_be32(const u8 *p) {
  // The casts come before the shifts because a u8 promotes to signed int, where a top byte of 0x80
  // or more shifted by 24 would not fit.
  return (static_cast<u32>(p[0]) << 24) | (static_cast<u32>(p[1]) << 16) | (static_cast<u32>(p[2]) << 8) | p[3];
}

void put_be32(u8 *p, u32 v) {
  p[0] = static_cast<u8>(v >> 24);
  p[1] = static_cast<u8>(v >> 16);
  p[2] = static_cast<u8>(v >> 8);
  p[3] = static_cast<u8>(v);
}

// One compression of a 64-byte block into the state.
void compress(u32 *state, const u8 *block) {
  u32 w[64];
  for (int i = 0; i < 16; i++) w[i] = get_be32(block + 4 * i);
  // Stretches the 16 message words to 64. Each new word needs only earlier ones, so one ascending
  // pass is enough; the sums wrap modulo 2^32 by design.
  for (int i = 16; i < 64; i++) {
    u32 s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    u32 s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  u32 a = state[0], b = state[1], c = state[2], d = state[3];
  u32 e = state[4], f = state[5], g = state[6], h = state[7];
  for (int i = 0; i < 64; i++) {
    u32 t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
    u32 t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    // The registers shift down from the far end, so each old value is read before it is
    // overwritten; e must take d + t1 before d takes c.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // Adding to the old state instead of replacing it chains this block to the ones before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

// A running digest: state, the pending bytes of the current block and the
// number of bytes taken so far.
struct Sha256 {
  u32 state[8];
  u8 block[SHA256_BLOCK];
  // Below SHA256_BLOCK between calls, because sha_update compresses a block as soon as it fills.
  size_t pending;
  uint64_t total;
};

void sha_init(Sha256 &s) {
  memcpy(s.state, H0, sizeof s.state);
  s.pending = 0;
  s.total = 0;
}

void sha_update(Sha256 &s, const u8 *data, size_t length) {
  s.total += length;
  while (length > 0) {
    size_t n = SHA256_BLOCK - s.pending;
    // With 60 bytes pending and 10 given, the first pass copies 4 and compresses, and the second
    // leaves 6 pending. A length of 0 never touches data.
    if (n > length) n = length;
    memcpy(s.block + s.pending, data, n);
    s.pending += n;
    data += n;
    length -= n;
    if (s.pending == SHA256_BLOCK) {
      compress(s.state, s.block);
      s.pending = 0;
    }
  }
}

void sha_final(Sha256 &s, u8 *out) {
  // Taken before padding, since the padding also goes through sha_update and raises total.
  uint64_t bits = s.total * 8;
  u8 pad = 0x80;
  // There is always room for this byte. A 3-byte message then has 4 pending and gets 52 zeros up
  // to 56; with 60 bytes pending, the zeros run through the end of that block and on to 56 in an
  // extra one.
  sha_update(s, &pad, 1);
  u8 zero = 0;
  while (s.pending != SHA256_BLOCK - 8) sha_update(s, &zero, 1);
  u8 length[8];
  for (int i = 0; i < 8; i++) length[i] = static_cast<u8>(bits >> (56 - 8 * i));
  // These 8 bytes fill the block exactly, so the last compression happens here and state is final
  // before it is read.
  sha_update(s, length, sizeof length);
  for (int i = 0; i < 8; i++) put_be32(out + 4 * i, s.state[i]);
}

// HMAC with the inner and outer states made once from the key.
struct Hmac {
  Sha256 inner;
  Sha256 outer;
};

void hmac_init(Hmac &h, const u8 *key, size_t key_length) {
  u8 k[SHA256_BLOCK];
  // The zeros extend a short key, or the 32-byte digest of a long one, to a full block. A key of
  // exactly 64 bytes is used as it is.
  memset(k, 0, sizeof k);
  if (key_length > SHA256_BLOCK)
    sha256(key, key_length, k);
  else if (key_length > 0)
    memcpy(k, key, key_length);
  u8 pad[SHA256_BLOCK];
  for (int i = 0; i < SHA256_BLOCK; i++) pad[i] = static_cast<u8>(k[i] ^ 0x36);
  sha_init(h.inner);
  // The pad is one whole block, so it is compressed at once and nothing stays pending; copies of
  // this state start right after the key.
  sha_update(h.inner, pad, sizeof pad);
  for (int i = 0; i < SHA256_BLOCK; i++) pad[i] = static_cast<u8>(k[i] ^ 0x5c);
  sha_init(h.outer);
  sha_update(h.outer, pad, sizeof pad);
}

// The MAC of message under the prepared key; h itself is left as prepared.
void hmac_run(const Hmac &h, const u8 *message, size_t length, u8 *out) {
  Sha256 s = h.inner;
  u8 inner[SHA256_SIZE];
  sha_update(s, message, length);
  sha_final(s, inner);
  s = h.outer;
  sha_update(s, inner, sizeof inner);
  sha_final(s, out);
}

}  // namespace

void sha256(const u8 *data, size_t length, u8 *out) {
  Sha256 s;
  sha_init(s);
  sha_update(s, data, length);
  sha_final(s, out);
}

void hmac_sha256(const u8 *key, size_t key_length, const u8 *message, size_t message_length, u8 *out) {
  Hmac h;
  hmac_init(h, key, key_length);
  hmac_run(h, message, message_length, out);
}

void pbkdf2_hmac_sha256(const u8 *password, size_t password_length, const u8 *salt, size_t salt_length,
                        u32 iterations, u8 *out, size_t out_length) {
  Hmac h;
  hmac_init(h, password, password_length);
  // A count of 0 gives the same result as 1.
  if (iterations == 0) iterations = 1;
  u32 block_number = 1;
  while (out_length > 0) {
    // U1 = PRF(password, salt || INT(i)); T = U1 ^ U2 ^ ... ^ Uc.
    Sha256 s = h.inner;
    u8 index[4];
    put_be32(index, block_number);
    // Salt and block number are fed one after the other, so no joined buffer is needed and the
    // salt may have any length.
    sha_update(s, salt, salt_length);
    sha_update(s, index, sizeof index);
    u8 u[SHA256_SIZE];
    sha_final(s, u);
    s = h.outer;
    sha_update(s, u, sizeof u);
    sha_final(s, u);
    u8 t[SHA256_SIZE];
    memcpy(t, u, sizeof t);
    for (u32 c = 1; c < iterations; c++) {
      // u is both message and output, which works because hmac_run has absorbed the message before
      // it writes out. The 32 bytes with their padding fit one block, hence one compression for
      // each of the inner and outer hashes.
      hmac_run(h, u, sizeof u, u);
      for (int i = 0; i < SHA256_SIZE; i++) t[i] ^= u[i];
    }
    // For 40 bytes, block 1 gives 32 and block 2 its first 8.
    size_t n = out_length < static_cast<size_t>(SHA256_SIZE) ? out_length : static_cast<size_t>(SHA256_SIZE);
    memcpy(out, t, n);
    out += n;
    out_length -= n;
    block_number++;
  }
}
