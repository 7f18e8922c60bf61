// libFuzzer target of the GSM modem's answer handling: what a modem could
// send (echoes, OK, ERROR, +CMS ERROR, +CSQ, +CMGL and +CMGR listings with
// their PDUs, line noise) arrives on the modem's port, a pipe here, and is
// read by the real receive call and searched by the real answer wait for
// each text the dialogue waits for.
// Input: byte 0 the options (bits 0..1 the awaited text, bit 2 test mode,
// bit 3 whether the first read empties the buffer), byte 1 where the bytes
// are cut into what the modem had sent before the wait and what it sends
// for it; the rest are the bytes.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "daemon/channels.h"
#include "daemon/gsm_sms.h"
#include "fuzz_require.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

// The texts the dialogue waits for: "OK" after each command, the prompt of
// the send command, the report of a sent message.
const char *const kAwaited[] = {"OK", ">", "+CMGS:", "OK"};

// Hands bytes to the port as the modem would: all of them wait in the pipe
// before the read (a pipe holds 64 KiB, far more than one input).
void send_to_port(int fd, const uint8_t *bytes, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, bytes, n);
    if (w <= 0) abort();
    bytes += w;
    n -= static_cast<size_t>(w);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > 16384) return 0;
  bDebug = 0;
  bDebugLog = 0;
  const u8 options = data[0];
  const char *awaited = kAwaited[options & 3];
  INI.SMSConfig.Allowed = (options & 4) ? 2 : 1;
  const bool clear_first = (options & 8) != 0;
  const uint8_t *bytes = data + 2;
  const size_t n = size - 2;
  // At most one read's worth comes before, so that the wait reads nothing
  // that was sent before it.
  size_t before = n * data[1] / 255;
  if (before >= static_cast<size_t>(GSM_BUFFER_SIZE)) before = GSM_BUFFER_SIZE - 1;

  int line[2];
  if (pipe2(line, O_NONBLOCK | O_CLOEXEC) != 0) abort();
  GSMModem_Device = line[0];

  // What the modem sent before: one read of the port, as after a command.
  send_to_port(line[1], bytes, before);
  int held = GSMModem_ReceiveData(clear_first ? 1 : 0);
  require(held >= 0 && held < GSM_BUFFER_SIZE);
  if (before > 0) require(held == static_cast<int>(before));

  // The answer to the wait.  Whatever it finds was sent for it: what came
  // before the wait is no answer.
  const uint8_t *answer = bytes + before;
  const size_t answer_len = n - before;
  send_to_port(line[1], answer, answer_len);
  int result = wait_response(awaited, 0);
  require(result == 0 || result == 1);
  const bool sent = memmem(answer, answer_len, awaited, strlen(awaited)) != nullptr;
  if (INI.SMSConfig.Allowed == 2) {
    require(result == 0);  // test mode: every answer counts as received
  } else {
    if (result == 0) require(sent);
    // An answer that fits the buffer and holds the text is found.
    if (sent && answer_len < GSM_BUFFER_SIZE) require(result == 0);
  }
  held = GSMModem_ReceiveData(0);
  require(held >= 0 && held < GSM_BUFFER_SIZE);

  GSMModem_Device = 0;
  close(line[0]);
  close(line[1]);
  return 0;
}
