// libFuzzer target of the dial-up modem's AT layer and of the state machine
// that reads the modem's answers: whatever the modem sends arrives on the
// port (one end of a socket pair) during the link's pauses, and the carrier
// line says what the input says.
// Input: byte 0 the options (bit 0 the state machine instead of one answer
// word, bit 1 auto-answer, bit 2 an alarm call pending, bits 4..7 the repeat
// count).  One answer word: the rest is the modem's answer, read and
// classified by Modem_FindLastResult.  The state machine: the rest is a
// stream that every pause takes one answer from (a length byte, then that
// many bytes), every carrier test one byte (bit 0) and every tick of the
// machine one byte of time (bit 7 set: minutes, else seconds).  The machine
// starts at its reset step and runs until the stream is used up.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "daemon/channels/modem.h"
#include "daemon/peer/peer.h"
#include "fuzz_require.h"
#include "support/fake_segment.h"
#include "support/link_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

enum : int {
  TICKS_MAX = 200,  // ticks of one input at most
};

int far_end = -1;             // the modem's side of the line
const uint8_t *stream = nullptr;
size_t stream_left = 0;

u8 take_byte() {
  if (stream_left == 0) return 0;
  stream_left--;
  return *stream++;
}

// Reads and drops what the link wrote to the modem.
void drain() {
  u8 chunk[4096];
  while (read(far_end, chunk, sizeof chunk) > 0) {
  }
}

// The modem answers during each pause of the link.
void pause_with_answer(u32 ms) {
  (void)ms;
  drain();
  size_t n = take_byte();
  if (n > stream_left) n = stream_left;
  if (n > 0 && write(far_end, stream, n) != static_cast<ssize_t>(n)) abort();
  stream += n;
  stream_left -= n;
}

int carrier_from_input(int fd) {
  (void)fd;
  return take_byte() & 1;
}

// Units in some slots, all reached over the network with no known family,
// so that a request that reaches the agent through the line waits for no
// serial port.
void setup_store() {
  static bool done = false;
  if (done) return;
  done = true;
  vt::fake_segment();
  SM->TimeToShutdown = 0xFFFF;
  AllocText();
  for (int i = 0; i < MAX_UPS; i++) {
    DeviceRecord &r = *SM_DEV[i];
    r.Connection = 2;
    r.Family = 255;
    if (i % 4 != 0) continue;
    std::string name = "Unit" + std::to_string(i);
    copy_field(r.Name, name.c_str());
    memset(r.Serial, 'S', sizeof r.Serial);
    r.DeviceNo = static_cast<u16>(i + 1);
  }
  clock_set_for_test(TEST_MONOTONIC, 1000000, pause_with_answer);
  modem_carrier_detect = carrier_from_input;
  bDebug = 0;
  bDebugLog = 0;
  k_monitor1 = 0;
}

// One answer word: the result code must be what the answer's last line says.
void check_answer_word(const uint8_t *answer, size_t n) {
  if (n > 0 && write(far_end, answer, n) != static_cast<ssize_t>(n)) abort();
  char word[MODEM_WORD_SIZE + 8];
  memset(word, 0x55, sizeof word);
  int code = Modem_FindLastResult(word, 1);
  require(Modem_BufferLen >= 0 && Modem_BufferLen <= MODEM_BUFFER_SIZE);
  size_t len = strnlen(word, MODEM_WORD_SIZE);
  require(len < MODEM_WORD_SIZE);
  for (size_t i = MODEM_WORD_SIZE; i < sizeof word; i++) require(static_cast<u8>(word[i]) == 0x55);
  require(strchr(word, ' ') == nullptr && strchr(word, '\n') == nullptr);
  if (n == 0) {
    require(code == MODEM_RESULT_NOTHING);
    return;
  }
  require(code != MODEM_RESULT_NOTHING);
  // The word is a piece of the answer.
  if (len > 0) require(memmem(answer, n, word, len) != nullptr);
  if (len > 0 && isdigit(static_cast<unsigned char>(word[0]))) {
    require(code == word[0] - '0');
    return;
  }
  int row = MODEM_RESULT_UNKNOWN;
  for (int i = 0; i < MODEM_RESULTS && row == MODEM_RESULT_UNKNOWN; i++) {
    size_t l = strlen(Modem_Result1[i]);
    if (l > 0 && strncmp(word, Modem_Result1[i], l) == 0) row = i;
  }
  require(code == row);
}

void run_machine(u8 options) {
  memset(&INI.ModemConfig, 0, sizeof INI.ModemConfig);
  INI.ModemConfig.Allowed = 1;
  INI.ModemConfig.IncommingAllowed = (options & 2) ? 1 : 0;
  INI.ModemConfig.Repeat = static_cast<u8>(options >> 4);
  INI.ModemConfig.Delay = 1;
  copy_field(INI.ModemConfig.Number1, "5551234");
  copy_field(INI.ModemConfig.Number2, "5555678");
  Modem_Setup();
  real_time = 1700000000;
  if (options & 4) Modem_CallAlarm(4, SM_DEV[4]);
  Modem_TimerStep = 3;  // reset the modem, then serve and dial

  for (int tick = 0; tick < TICKS_MAX && stream_left > 0; tick++) {
    u8 t = take_byte();
    real_time += (t & 0x80) ? (t & 0x7F) * 60u : t;
    pause_with_answer(0);  // what comes on the line between two ticks
    Modem_Timer();
    s32 step = Modem_TimerStep.load();
    require(step == 3 || step == 4);
    require(Modem_BufferLen >= 0 && Modem_BufferLen <= MODEM_BUFFER_SIZE);
    require(Modem_Connected == 0 || Modem_Connected == 1);
    require(Modem_LastBadUPSIndex >= 0 && Modem_LastBadUPSIndex <= MODEM_NO_ALARM);
    require(Modem_AlarmDial >= 0 && Modem_AlarmDial <= 2);
    require(Modem_AlarmAccepted >= 0 && Modem_AlarmAccepted <= 2);
    require(Modem_AlarmCycle >= 0);
    require(Modem_Device.load() != 0);
  }
  // The stop: hang up and close the port.
  Modem_TimerStep = 8;
  Modem_Timer();
  Modem_Timer();
  require(Modem_Device.load() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 16384) return 0;
  setup_store();
  udp_agent_forget_guesses();
  int line[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line) != 0) abort();
  fcntl(line[0], F_SETFL, fcntl(line[0], F_GETFL) | O_NONBLOCK);
  fcntl(line[1], F_SETFL, fcntl(line[1], F_GETFL) | O_NONBLOCK);
  vt::reset_modem_link();
  Modem_Device = line[0];
  far_end = line[1];
  stream = data + 1;
  stream_left = size - 1;

  if (data[0] & 1) {
    run_machine(data[0]);
  } else {
    check_answer_word(data + 1, size - 1);
    Modem_Close();
  }
  close(far_end);
  far_end = -1;
  return 0;
}
