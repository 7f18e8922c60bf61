// libFuzzer target of the language loader: the input becomes lang_00.ini in
// a private directory (removed when the fuzzer exits) and is loaded as the
// daemon's and the status console's section; every text must stay within
// its width.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/lang.h"
#include "common/util.h"
#include "support/tempdir.h"

namespace {

// The program directory of the run, made at the first input.
const std::string &fuzz_dir() {
  static const vt::TempDir dir("vigent-fuzz-lang");
  static const bool ready = [] {
    if (!dir.ok()) abort();
    snprintf(ProgramDir, sizeof ProgramDir, "%s", dir.dir().c_str());
    return AllocText() == 0;
  }();
  if (!ready) abort();
  return dir.dir();
}

void check_widths() {
  for (int n = 0; n < LANG_TEXTS; n++)
    if (LangText[n] == nullptr || strnlen(LangText[n], LANG_TEXT_WIDTH + 1) > LANG_TEXT_WIDTH) abort();
  for (int r = 0; r < SYS_MESS_ROWS; r++)
    if (strnlen(sys_mess[r], SYS_MESS_WIDTH + 1) > SYS_MESS_WIDTH) abort();
  if (strnlen(LangFileVersion, LANG_VERSION_WIDTH + 1) > LANG_VERSION_WIDTH) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string path = fuzz_dir() + "lang_00.ini";
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  for (int program : {1, 2}) {
    if (AllocText() != 0) abort();
    LoadText(program, 0);
    check_widths();
  }
  return 0;
}
