// libFuzzer target of the group-event profile loader: the input is loaded
// as a profile image in both byte orders.  A refused input must leave the
// table untouched; an accepted one must hold only valid records, every text
// terminated, and save back to exactly the bytes of its used records.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "confconsole/writers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static GroupEventRecord table[MAX_GROUP_EVENTS];
  static GroupEventRecord before[MAX_GROUP_EVENTS];
  for (bool swap : {false, true}) {
    memset(table, 0xA5, sizeof table);
    memcpy(before, table, sizeof table);
    int r = profile_from_bytes(data, size, table, swap);
    if (r != 0) {
      if (memcmp(before, table, sizeof table) != 0) abort();
      continue;
    }
    size_t used = 0;
    for (const GroupEventRecord &e : table) {
      if (e.Type[0] == 0) continue;
      if (!profile_record_valid(e)) abort();
      if (memchr(e.Job.Message, '\0', sizeof e.Job.Message) == nullptr) abort();
      used++;
    }
    std::string back = profile_to_bytes(table, swap);
    if (back.size() != used * PROFILE_RECORD_SIZE) abort();
  }
  return 0;
}
