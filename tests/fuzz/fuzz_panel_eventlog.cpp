// Fuzz target of the event-log browser's reader: arbitrary file contents are
// read as event.log in a private directory (removed when the fuzzer exits).
// Every kept line must be a NUL-terminated text of at most 79 printable
// characters, and no more lines than the buffer holds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_require.h"
#include "statusconsole/panel.h"
#include "support/tempdir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const vt::TempDir dir("vigent-fuzz-eventlog");
  static const std::string path = dir.path("event.log");
  if (!dir.ok()) abort();
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr || fwrite(data, 1, size, f) != size) abort();
  fclose(f);
  int lines = read_eventlog(path.c_str());
  require(lines >= 0 && lines <= DEV_TXT_LINES);
  for (int i = 0; i < lines; i++) {
    size_t n = strnlen(dev_txt[i], DEV_TXT_WIDTH);
    require(n >= 2 && n <= LOG_LINE_WIDTH);
    for (size_t j = 0; j < n; j++) require(static_cast<unsigned char>(dev_txt[i][j]) >= 32);
  }
  return 0;
}
