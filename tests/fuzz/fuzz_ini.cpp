// libFuzzer target for the INI reader: the input bytes become one file in
// /tmp that is read as each of the five file kinds into INI.  The reader must
// neither crash, read past its line buffer nor leak, whatever the bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

std::string fuzz_path;

void remove_fuzz_file() { unlink(fuzz_path.c_str()); }

// One file for the whole run, removed when the fuzzer exits.
const char *fuzz_file() {
  if (fuzz_path.empty()) {
    char tmpl[] = "/tmp/vigent-fuzz-ini-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) abort();
    close(fd);
    fuzz_path = tmpl;
    atexit(remove_fuzz_file);
  }
  return fuzz_path.c_str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *path = fuzz_file();
  FILE *f = fopen(path, "wb");
  if (f == nullptr) return 0;
  size_t written = fwrite(data, 1, size, f);
  fclose(f);
  if (written != size) return 0;
  for (int kind = 0; kind < INI_KINDS; kind++) EncodeINIFile(kind, path);
  return 0;
}
