// libFuzzer target of the GSM modem's answer handling: what a modem could
// send (echoes, OK, ERROR, +CMS ERROR, +CSQ, +CMGL and +CMGR listings with
// their PDUs, line noise) arrives on the modem's port, a pipe here, and is
// read by the real receive call and gathered and searched by the real answer
// wait for each text the dialogue waits for.
// Input: byte 0 the options (bits 0..1 the awaited text, bit 2 test mode);
// bytes 1 and 2 cut the rest into what the modem had sent before the wait,
// in two reads (the second one adding to the first), and the answer to the
// wait.  After the answer the modem's end of the pipe is closed, so that a
// wait for an answer that never completes ends at once; the wait's pauses
// only move the fixed test clock on.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/clock.h"
#include "daemon/channels/channels.h"
#include "daemon/channels/gsm_sms.h"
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

void no_wait(u32 ms) { (void)ms; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool clock_fixed = [] {
    clock_set_for_test(TEST_MONOTONIC, 1000000, no_wait);
    clock_set_for_test(TEST_WALL, 1000000);
    return true;
  }();
  (void)clock_fixed;
  if (size < 3 || size > 16384) return 0;
  bDebug = 0;
  bDebugLog = 0;
  const u8 options = data[0];
  const char *awaited = kAwaited[options & 3];
  INI.SMSConfig.Allowed = (options & 4) ? 2 : 1;
  const uint8_t *bytes = data + 3;
  const size_t n = size - 3;
  // At most the buffer's worth comes before the wait, so that the wait
  // reads nothing that was sent before it.
  size_t first = n * data[1] / 255;
  if (first > static_cast<size_t>(GSM_BUFFER_SIZE)) first = GSM_BUFFER_SIZE;
  size_t second = (n - first) * data[2] / 255;
  if (first + second > static_cast<size_t>(GSM_BUFFER_SIZE)) second = GSM_BUFFER_SIZE - first;

  int line[2];
  if (pipe2(line, O_NONBLOCK | O_CLOEXEC) != 0) abort();
  GSMModem_Device = line[0];

  // What the modem sent before the wait: a read that starts the buffer
  // afresh and one that adds to it.  An answer that leaves no room for the
  // terminator is dropped whole.
  send_to_port(line[1], bytes, first);
  int held = GSMModem_ReceiveData(1);
  require(held == (first < static_cast<size_t>(GSM_BUFFER_SIZE) ? static_cast<int>(first) : 0));
  send_to_port(line[1], bytes + first, second);
  int added = GSMModem_ReceiveData(0);
  if (second > 0) {
    size_t total = static_cast<size_t>(held) + second;
    require(added == (total < static_cast<size_t>(GSM_BUFFER_SIZE) ? static_cast<int>(total) : 0));
  } else {
    require(added == held);
  }

  // The answer to the wait.  Whatever it finds was sent for it: what came
  // before the wait is no answer.
  const uint8_t *answer = bytes + first + second;
  const size_t answer_len = n - first - second;
  send_to_port(line[1], answer, answer_len);
  close(line[1]);
  int result = wait_response(awaited, 2000);
  require(result == 0 || result == 1);
  const bool sent = memmem(answer, answer_len, awaited, strlen(awaited)) != nullptr;
  if (INI.SMSConfig.Allowed == 2) {
    require(result == 0);  // test mode: every answer counts as received
  } else {
    if (result == 0) require(sent);
    // An answer that fits the buffer and holds the text is found.
    if (sent && answer_len < static_cast<size_t>(GSM_BUFFER_SIZE)) require(result == 0);
  }
  held = GSMModem_ReceiveData(0);
  require(held >= 0 && held < GSM_BUFFER_SIZE);

  GSMModem_Device = 0;
  close(line[0]);
  return 0;
}
