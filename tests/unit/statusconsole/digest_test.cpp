// The console password's digests against published test vectors (FIPS 180-2
// SHA-256 examples, RFC 4231 HMAC-SHA256, RFC 7914 PBKDF2-HMAC-SHA256) and
// against an independent implementation (Python's hashlib) on inputs that
// cross the block boundaries.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "statusconsole/digest.h"

namespace {

// Two lower-case digits per byte, so 0x0b gives "0b". The case matters: the results are compared
// as text with the published strings and with Python's hexdigest() and hex(). b holds two digits
// and the closing NUL.
std::string hex(const u8 *p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; i++) {
    snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

std::vector<u8> bytes(const std::string &s) { return std::vector<u8>(s.begin(), s.end()); }

// The message goes in by pointer and size, so its length never depends on a terminating NUL.
std::string sha_hex(const std::string &message) {
  u8 out[SHA256_SIZE];
  sha256(reinterpret_cast<const u8 *>(message.data()), message.size(), out);
  return hex(out, sizeof out);
}

std::string pbkdf2_hex(const std::string &password, const std::string &salt, u32 iterations, size_t length) {
  std::vector<u8> out(length);
  pbkdf2_hmac_sha256(reinterpret_cast<const u8 *>(password.data()), password.size(),
                     reinterpret_cast<const u8 *>(salt.data()), salt.size(), iterations, out.data(), length);
  return hex(out.data(), length);
}

// Runs a Python expression over hashlib and returns what it prints.
std::string python(const std::string &expression) {
  std::string command = "python3 -c \"import hashlib,sys; sys.stdout.write(" + expression + ")\"";
  FILE *p = popen(command.c_str(), "r");
  // A missing interpreter does not end here: popen starts a shell, and the caller then gets an
  // empty string from the read loop.
  if (p == nullptr) return "";
  std::string out;
  char buf[256];
  while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
  pclose(p);
  return out;
}

TEST(Sha256, PublishedVectors) {
  EXPECT_EQ(sha_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // These 56 bytes leave no room for the padding in their 64-byte block, so a second block is
  // hashed.
  EXPECT_EQ(sha_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(sha_hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, BlockBoundariesAgreeWithPython) {
  // Padding takes at least 9 bytes, a marker and the 8-byte length. 55 + 9 = 64 still fits one
  // block while 56 needs two; 119 + 9 = 128 fits two while 120 needs three.
  for (size_t n : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u}) {
    std::string m(n, 'x');
    EXPECT_EQ(sha_hex(m), python("hashlib.sha256(b'x'*" + std::to_string(n) + ").hexdigest()")) << n;
  }
}

TEST(HmacSha256, Rfc4231Vectors) {
  struct Case {
    std::vector<u8> key, data;
    const char *mac;
  };
  // The 20-byte and 4-byte keys are shorter than the 64-byte block and get zero-padded; the
  // 131-byte key is longer and must be hashed first.
  std::vector<Case> cases = {
      {std::vector<u8>(20, 0x0b), bytes("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {bytes("Jefe"), bytes("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::vector<u8>(131, 0xaa), bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const Case &c : cases) {
    u8 out[SHA256_SIZE];
    hmac_sha256(c.key.data(), c.key.size(), c.data.data(), c.data.size(), out);
    EXPECT_EQ(hex(out, sizeof out), c.mac);
  }
}

TEST(Pbkdf2HmacSha256, Rfc7914Vectors) {
  // 64 bytes are two SHA-256 outputs, so the second half is right only if the block counter
  // advances.
  EXPECT_EQ(pbkdf2_hex("passwd", "salt", 1, 64),
            "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
            "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
  EXPECT_EQ(pbkdf2_hex("Password", "NaCl", 80000, 64),
            "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
            "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
}

TEST(Pbkdf2HmacSha256, AgreesWithPython) {
  // The lengths cut the output within a block: 16 is half of the first, 40 is one block and 8
  // bytes of the second. The 70-character password exceeds HMAC's 64-byte block.
  struct Case {
    std::string password, salt;
    u32 iterations;
    size_t length;
  } cases[] = {{"s3cret", "0123456789abcde", 100000, 16}, {std::string(70, 'p'), "s", 3, 40}, {"", "salt", 2, 32}};
  for (const Case &c : cases) {
    // Password and salt are pasted into Python byte literals, so a case must not contain a quote
    // or a backslash.
    std::string expect = python("hashlib.pbkdf2_hmac('sha256', b'" + c.password + "', b'" + c.salt + "', " +
                                std::to_string(c.iterations) + ", " + std::to_string(c.length) + ").hex()");
    // Without Python's answer there is nothing to compare with; the test ends here as failed.
    ASSERT_FALSE(expect.empty());
    EXPECT_EQ(pbkdf2_hex(c.password, c.salt, c.iterations, c.length), expect) << c.password;
  }
}

}  // namespace
