// libFuzzer target for the INI reader: the input bytes become one file in a
// private directory (removed when the fuzzer exits) that is read as each of
// the five file kinds into INI.  The reader must neither crash, read past its
// line buffer nor leak, whatever the bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/config.h"
#include "support/tempdir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

// One file for the whole run.
const char *fuzz_file() {
  static const vt::TempDir dir("vigent-fuzz-ini");
  static const std::string path = dir.path("vigent.ini");
  if (!dir.ok()) abort();
  return path.c_str();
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
