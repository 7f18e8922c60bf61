// Basic types, limits and fixed-width text helpers shared by every program.
// Every other header of the core library includes this one first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

typedef uint8_t u8;
typedef int8_t s8;
typedef uint16_t u16;
typedef int16_t s16;
typedef uint32_t u32;
typedef int32_t s32;

// Records with a fixed layout are packed: no gaps between fields.
#define VIGENT_PACKED __attribute__((packed))

// Fixed limits of the records.
enum : int {
  MAX_UPS = 16,          // device slots UPS_00 .. UPS_15
  MAX_JOBS = 30,         // jobs of UPS events and of STS events
  MAX_GROUPS = 10,       // group files group_00 .. group_09
  MAX_GROUP_MEMBERS = 8, // members of one group
  MAX_GROUP_EVENTS = 64, // events of one group
  MAX_SENSORS = 32,
  MAX_SCHEDULES = 16,
  MAX_EMAIL = 10,
  MAX_SMS = 10,
  MAX_MESS = 10,
};

// Copies src into a fixed-width field of width bytes: at most width bytes are
// written, the rest of the field is NUL-padded.  A full field has no NUL.
inline void copy_field(char *dst, size_t width, const char *src) {
  size_t n = 0;
  if (src != nullptr)
    while (n < width && src[n] != '\0') n++;
  std::memcpy(dst, src != nullptr ? src : "", n);
  std::memset(dst + n, 0, width - n);
}

// Reads a fixed-width field as a string, stopping at the first NUL or at the
// field's width, whichever comes first.
inline std::string field_str(const char *src, size_t width) {
  size_t n = 0;
  while (n < width && src[n] != '\0') n++;
  return std::string(src, n);
}

// The same two helpers for a char array member, taking the width from its type.
template <size_t N> inline void copy_field(char (&dst)[N], const char *src) { copy_field(dst, N, src); }
template <size_t N> inline std::string field_str(const char (&src)[N]) { return field_str(src, N); }
template <size_t N> inline bool field_empty(const char (&src)[N]) { return N == 0 || src[0] == '\0'; }
