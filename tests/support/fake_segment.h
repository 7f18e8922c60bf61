// Test support: the store in process memory instead of a System V segment.
// fake_segment() points SM and SM_DEV into a zeroed buffer laid out as the
// segment (the header, then the 16 device records), as attaching the real
// segment does; release_fake_segment() clears the pointers again.  The
// buffer is one per process and lives to its end, so a worker thread that
// outlives a test never reads freed memory.
#pragma once

#include <cstring>

#include "common/store.h"

namespace vt {

inline u8 *fake_segment() {
  // A few bytes of slack past the last record: decoders under test may read
  // the byte after a field without that being the fault a test looks for.
  static u8 *store = new u8[SHARED_MEMORY_SIZE + 16];
  memset(store, 0, SHARED_MEMORY_SIZE + 16);
  SM = reinterpret_cast<SharedHeader *>(store);
  for (int i = 0; i < MAX_UPS; i++)
    SM_DEV[i] = reinterpret_cast<DeviceRecord *>(store + sizeof(SharedHeader) + i * sizeof(DeviceRecord));
  return store;
}

inline void release_fake_segment() {
  SM = nullptr;
  for (auto &rec : SM_DEV) rec = nullptr;
}

}  // namespace vt
