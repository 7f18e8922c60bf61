// SHA-256, HMAC-SHA256 and PBKDF2-HMAC-SHA256 (digest.cpp): the one-way form
// of the console password.  Pure functions, no state.
#pragma once

#include <cstddef>

#include "common/basic.h"

enum : int {
  SHA256_SIZE = 32,         // bytes of a digest
  SHA256_BLOCK = 64,        // bytes of a message block
};

// The SHA-256 digest of length bytes of data into out (SHA256_SIZE bytes).
void sha256(const u8 *data, size_t length, u8 *out);
// HMAC-SHA256 of message under key into out (SHA256_SIZE bytes).
void hmac_sha256(const u8 *key, size_t key_length, const u8 *message, size_t message_length, u8 *out);
// PBKDF2 with HMAC-SHA256: out_length bytes derived from password and salt
// with the given iteration count (at least 1) into out.
void pbkdf2_hmac_sha256(const u8 *password, size_t password_length, const u8 *salt, size_t salt_length,
                        u32 iterations, u8 *out, size_t out_length);
