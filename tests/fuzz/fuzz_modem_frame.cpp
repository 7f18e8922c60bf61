// libFuzzer target for the dial-up line's frame assembly and unwrapping:
// arbitrary bytes from the line go through the start-pattern search and the
// collection of a frame, and every collected frame (and the raw input) is
// checked and unwrapped.  Nothing may crash, read or write outside the
// buffers, or collect more than the line buffer holds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "daemon/channels/modem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Modem_ClearBuffer();
  for (int i = 0; i < MODEM_HEADER_SIZE; i++) Modem_IsHeader(0);
  Modem_ClearBuffer();
  for (size_t i = 0; i < size; i++) {
    Modem_IsHeader(data[i]);
    if (Modem_BufferLen < 0 || Modem_BufferLen > MODEM_BUFFER_SIZE) abort();
    if (Modem_IsFinished()) {
      std::vector<u8> frame(Modem_Buffer, Modem_Buffer + Modem_BufferLen);
      frame.resize(frame.size() + 8);
      s32 len = Modem_BufferLen;
      if (Modem_AddOrCheckHeader(frame.data(), &len, 0) == 0 && (len < 0 || len > Modem_BufferLen)) abort();
      Modem_ClearBuffer();
    }
  }
  // The raw input as one frame, and wrapped as one datagram.
  std::vector<u8> raw(data, data + size);
  raw.resize(size + 8);
  s32 len = static_cast<s32>(size);
  if (Modem_AddOrCheckHeader(raw.data(), &len, 0) == 0 && (len < 0 || len > static_cast<s32>(size))) abort();
  len = static_cast<s32>(size);
  if (Modem_AddOrCheckHeader(raw.data(), &len, 1) == 0 && len != static_cast<s32>(size) + 8) abort();
  return 0;
}
