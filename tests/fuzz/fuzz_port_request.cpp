// libFuzzer target of the serial request engine's port request block as a
// console or a peer could fill it in the shared segment: any lock, device,
// family, request code, status, frame and lengths.  The engine's ticks take
// the block, the bytes that follow come back on the line through the
// receive state machine, and the clock then passes the time-out.  Whatever
// the block holds, the engine sends at most the block's frame, copies an
// answer within its field, ends a request it took with a final status, and
// leaves the units' configuration alone.
// Input: byte 0 the options (bit 0 the block's status byte as written
// instead of "queued", bits 1..2 how many of the line's bytes come before
// the second tick); the block's fields, little-endian: CurrentDevice (2),
// Lock, RawDevice (2), RawFamily, RequestCode (2), Reserved, RequestStatus,
// RawLength (2), AnswerLength (2); a count byte and that many bytes of
// RawData (the rest of it 0); then the line's
// bytes.  Missing bytes are 0.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/clock.h"
#include "daemon/daemon.h"
#include "daemon/device/device.h"
#include "fuzz_require.h"
#include "support/fake_segment.h"
#include "support/link_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

enum : int {
  UNITS = 6,         // named serial units in slots 0..5
  FINAL_TICKS = 4,   // ticks after the time-out
};

u32 now_s = 1700000000;  // the wall time the link reads (fixed)

void set_wall(u32 t) {
  now_s = t;
  clock_set_for_test(TEST_WALL, static_cast<long long>(t) * 1000);
}
// The engine's shortest pauses only move the fixed clocks on.
void no_wait(u32 ms) { (void)ms; }

// One unit of each family on the serial line and one reached otherwise.
struct UnitSetup {
  u8 family;
  u8 address;
  u8 connection;
};
const UnitSetup kUnits[UNITS] = {
    {FAMILY_VANTO, 0, 0}, {FAMILY_DORIX, 1, 0}, {FAMILY_DORIX_STS, 2, 0},
    {FAMILY_UNKNOWN, 3, 0}, {FAMILY_VANTO, 4, 3}, {FAMILY_DORIX, 5, 0},
};

DeviceRecord configured[MAX_UPS];

void setup_store() {
  clock_set_for_test(TEST_MONOTONIC, 1000000, no_wait);
  vt::fake_segment();
  SM->TimeToShutdown = 0xFFFF;
  SM->PortState.CheckInterval10 = 0;
  for (int i = 0; i < UNITS; i++) {
    DeviceRecord &r = *SM_DEV[i];
    std::string name = "UPS" + std::to_string(i);
    copy_field(r.Name, name.c_str());
    r.Family = kUnits[i].family;
    r.Address = kUnits[i].address;
    r.Connection = kUnits[i].connection;
    r.PortIndex = 0;
    r.MaxErrors = 2;
  }
  for (int i = 0; i < MAX_UPS; i++) memcpy(&configured[i], SM_DEV[i], sizeof configured[i]);
}

void reset_link() {
  set_wall(now_s + 1000);
  vt::reset_serial_link(now_s);
  ComPort = 1;
  buf_ptr2 = 0;
}

u8 status_byte() { return __atomic_load_n(&SM->PortRequest.RequestStatus, __ATOMIC_ACQUIRE); }

void feed(const uint8_t *bytes, size_t n) {
  for (size_t i = 0; i < n; i++) {
    spracuj_port(bytes[i]);
    require(buf_ptr.load() >= 0 && buf_ptr.load() <= RX_BUFFER_SIZE);
  }
}

// The engine wrote a raw answer: within its field, as it came on the line.
void check_answer(const PortRequest &pr) {
  require(pr.AnswerLength <= RAW_FRAME_MAX);
  s32 received = buf_ptr.load();
  if (received > RAW_FRAME_MAX) received = RAW_FRAME_MAX;
  require(pr.AnswerLength == received);
  require(memcmp(pr.Answer, buffer, pr.AnswerLength) == 0);
}

// One tick; an answer it ends the raw request with must be the one received.
void tick_and_check(const PortRequest &pr) {
  u8 before = status_byte();
  RunQuorell(0);
  if (before == RQS_SENT && status_byte() == RQS_ANSWERED) check_answer(pr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  setup_store();
  reset_link();
  PortRequest &pr = SM->PortRequest;
  const u8 options = data[0];
  const uint8_t *p = data + 1;
  const uint8_t *end = data + size;
  auto u8_at = [&]() -> u8 { return p < end ? *p++ : 0; };
  auto u16_at = [&]() -> u16 {
    u8 lo = u8_at();
    return static_cast<u16>(lo | (u8_at() << 8));
  };
  pr.CurrentDevice = u16_at();
  pr.Lock = u8_at();
  pr.RawDevice = u16_at();
  pr.RawFamily = u8_at();
  pr.RequestCode = u16_at();
  pr.Reserved = u8_at();
  pr.RequestStatus = u8_at();
  pr.RawLength = u16_at();
  pr.AnswerLength = u16_at();
  size_t frame = u8_at();
  if (frame > static_cast<size_t>(end - p)) frame = static_cast<size_t>(end - p);
  memcpy(pr.RawData, p, frame);
  p += frame;
  if ((options & 1) == 0) pr.RequestStatus = RQS_QUEUED;
  const PortRequest written = pr;
  const uint8_t *line = p;
  const size_t line_len = static_cast<size_t>(end - p);
  const size_t early = line_len * ((options >> 1) & 3) / 3;

  // Tick 1 takes a queued block; the line then brings its answer.
  RunQuorell(0);
  const bool taken = written.RequestStatus == RQS_QUEUED && status_byte() != RQS_QUEUED;
  const bool raw = written.RequestCode == RQ_RAW || written.RequestCode == RQ_RAW_CMD;
  if (taken && raw) {
    // The frame sent is the block's, cut to its field.
    s32 n = written.RawLength < RAW_FRAME_MAX ? written.RawLength : RAW_FRAME_MAX;
    require(buf_ptr2 == n);
    require(memcmp(buffer2, written.RawData, static_cast<size_t>(n)) == 0);
    require(memcmp(bufff, written.RawData, static_cast<size_t>(n)) == 0);
  }
  feed(line, early);
  tick_and_check(pr);
  feed(line + early, line_len - early);
  tick_and_check(pr);

  // Past the time-out every request the engine took has its final status.
  set_wall(now_s + static_cast<u32>(TIMEOUT) + 1);
  for (int i = 0; i < FINAL_TICKS; i++) {
    RunQuorell(0);
    set_wall(now_s + 1);
  }
  if (taken) require(status_byte() <= RQS_FINAL_MAX);
  if (written.RequestStatus <= RQS_FINAL_MAX) require(status_byte() == written.RequestStatus);
  require(buf_ptr.load() >= 0 && buf_ptr.load() <= RX_BUFFER_SIZE);
  require(buf_ptr2 >= 0 && buf_ptr2 <= FRAME_MAX);

  // The configuration part of every record stays as set up.
  for (int i = 0; i < MAX_UPS; i++) {
    const DeviceRecord &r = *SM_DEV[i];
    const DeviceRecord &c = configured[i];
    require(memcmp(r.Name, c.Name, sizeof r.Name) == 0);
    require(r.Family == c.Family && r.Address == c.Address && r.Connection == c.Connection);
    require(r.PortIndex == c.PortIndex && r.MaxErrors == c.MaxErrors);
  }
  return 0;
}
