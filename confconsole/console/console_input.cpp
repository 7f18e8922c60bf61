// Text and number entry of both consoles: one line read byte by byte from
// descriptor 0 through key_wait (the caller has put the terminal in line
// mode), with the length limits, the INI-safe text filter and the saturating
// number reading.  Single-threaded; holds no state between calls.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/util.h"
#include "confconsole/console/console.h"

namespace {

const size_t TEXT_KEEP_MAX = 215;    // characters get_str keeps at most
const size_t NUMBER_KEEP_MAX = 203;  // characters get_int1 keeps at most
const u32 RANGE_PAUSE_S = 2;         // pause after an out-of-range number

// Reads one text line for get_str and get_str_ini into dst.
void read_text(char *dst, size_t len, const char *prompt, bool ini_safe) {
  printf("\n%s\t", prompt != nullptr ? prompt : "");
  print_escapeseq(6);
  size_t limit = len > 2 ? len - 2 : 0;
  if (limit > TEXT_KEEP_MAX) limit = TEXT_KEEP_MAX;
  char buf[TEXT_KEEP_MAX];
  size_t n = 0;
  for (;;) {
    int c = key_wait(-1);
    if (c == KEY_EOF) return;  // the entry is abandoned; the menu then leaves
    if (c == '\n' || c == '\r') break;
    if (c < 0) continue;
    bool control = c < 32 || c == 127;
    bool refused = ini_safe && (c == '"' || (control && !(c == 27 && n == 0)));
    if (refused || n >= limit) {
      fputs("\a", stdout);
      continue;
    }
    buf[n++] = static_cast<char>(c);
  }
  if (n == 0 || buf[0] == 27 || dst == nullptr) return;
  memcpy(dst, buf, n);
  memset(dst + n, 0, len - n);
}

}  // namespace

void get_str(char *dst, size_t len, const char *prompt) { read_text(dst, len, prompt, false); }

void get_str_ini(char *dst, size_t len, const char *prompt) { read_text(dst, len, prompt, true); }

s32 parse_s32_saturated(const char *text) {
  if (text == nullptr) return 0;
  const char *p = text;
  while (*p == ' ' || *p == '\t') p++;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  // Held at 2^31, one past the largest value: enough for either sign.
  const int64_t cap = int64_t{1} << 31;
  int64_t v = 0;
  for (; *p >= '0' && *p <= '9'; p++) {
    v = v * 10 + (*p - '0');
    if (v > cap) v = cap;
  }
  if (negative) return static_cast<s32>(-v);
  return static_cast<s32>(v >= cap ? cap - 1 : v);
}

u16 get_int1(u32 min, u32 max, u32 def, int ignored, const char *error_text) {
  (void)ignored;
  char buf[NUMBER_KEEP_MAX + 1];
  size_t n = 0;
  bool ended = false;
  for (;;) {
    int c = key_wait(-1);
    if (c == KEY_EOF) {
      ended = true;
      break;
    }
    if (c == '\n' || c == '\r') break;
    if (c < 0) continue;
    if (n < NUMBER_KEEP_MAX) buf[n++] = static_cast<char>(c);
  }
  buf[n] = '\0';
  print_escapeseq(4);
  if (ended) return static_cast<u16>(def);
  u32 value = def;
  if (n > 0 && buf[0] != 27) value = static_cast<u32>(parse_s32_saturated(buf));
  if (value < min || value > max) {
    printf("\a\n%s\n", error_text != nullptr ? error_text : "");
    fflush(stdout);
    sleepp(RANGE_PAUSE_S);
    value = def;
  }
  return static_cast<u16>(value);
}
