// Fuzz target of the event-log browser's reader: arbitrary file contents are
// read as event.log.  Every kept line must be a NUL-terminated text of at
// most 79 printable characters, and no more lines than the buffer holds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "statusconsole/panel.h"
#include "fuzz_require.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static char path[] = "/tmp/vigent-fuzz-eventlog-XXXXXX";
  static int fd = -1;
  if (fd < 0) {
    fd = mkstemp(path);
    if (fd < 0) abort();
  }
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) abort();
  int lines = read_eventlog(path);
  require(lines >= 0 && lines <= DEV_TXT_LINES);
  for (int i = 0; i < lines; i++) {
    size_t n = strnlen(dev_txt[i], DEV_TXT_WIDTH);
    require(n >= 2 && n <= LOG_LINE_WIDTH);
    for (size_t j = 0; j < n; j++) require(static_cast<unsigned char>(dev_txt[i][j]) >= 32);
  }
  return 0;
}
