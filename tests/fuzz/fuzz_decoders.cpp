// Fuzz target of the answer decoders: arbitrary bytes go through the receive
// state machine (spracuj_port) into the VANTO decoders and, through the
// acceptance step (accept_RQ), into the DORIX decoders and state derivation.
// After every frame each device record must keep its fields in bounds: the
// formatted texts end inside their fields, flags are 0 or 1, the reserved
// bytes and the configuration part of the record stay as they were.
//
// Input: byte 0 chooses the polled unit (bits 0..1), the VANTO poll variant
// (bits 2..3) and address (bits 4..5) of slot 0, and whether the frames are
// sealed (bit 6): sealed input is cut into frames that get the right start
// bytes and check value, so the decoders see more than check errors.  Byte 1
// presets the port's check mode and the last request kind.  The rest is the
// line.
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/common.h"
#include "daemon/device/decode.h"
#include "daemon/device/device.h"

namespace {

SharedHeader store_header;
DeviceRecord recs[MAX_UPS];
DeviceRecord configured[MAX_UPS];  // the records as set up, for the comparison
u32 fuzz_now = 1700000000;  // the wall time the decoders read (fixed)

void set_wall(u32 t) {
  fuzz_now = t;
  clock_set_for_test(TEST_WALL, static_cast<long long>(t) * 1000);
}

// A record check that failed names itself before the fuzzer reports the crash.
#define require(ok)                                                                      \
  do {                                                                                   \
    if (!(ok)) {                                                                         \
      fprintf(stderr, "record %d: check failed: %s (line %d)\n", slot_checked, #ok, __LINE__); \
      abort();                                                                           \
    }                                                                                    \
  } while (0)

int slot_checked = -1;

bool all_zero(const void *p, size_t n) {
  const u8 *b = static_cast<const u8 *>(p);
  for (size_t i = 0; i < n; i++)
    if (b[i] != 0) return false;
  return true;
}

template <size_t N> bool ends_inside(const char (&text)[N]) { return std::memchr(text, '\0', N) != nullptr; }

bool flag(u8 v) { return v <= 1; }

void setup(u8 cfg, u8 port_cfg) {
  std::memset(&store_header, 0, sizeof store_header);
  std::memset(recs, 0, sizeof recs);
  std::memset(vanto_debounce, 0, sizeof vanto_debounce);
  std::memset(dorix_debounce, 0, sizeof dorix_debounce);
  const struct {
    u8 family, address, variant;
  } units[4] = {
      {FAMILY_VANTO, static_cast<u8>((cfg >> 4) & 3), static_cast<u8>(((cfg >> 2) & 3) % 3)},
      {FAMILY_DORIX, 1, 0},
      {FAMILY_DORIX_STS, 2, 0},
      {FAMILY_VANTO, 3, 2},
  };
  for (int i = 0; i < 4; i++) {
    DeviceRecord &r = recs[i];
    r.Name[0] = static_cast<char>('A' + i);
    r.Family = units[i].family;
    r.Address = units[i].address;
    r.PollVariant = units[i].variant;
    r.CommStatus = COMM_TIMEOUT;
    r.MaxErrors = 5;
    if (r.Family == FAMILY_DORIX) r.DeviceData.StatusBytes[0] = 0x08;
    for (int s = 0; s < 6; s++) r.DeviceData.SensorSlot[s][0] = 0xFF;
  }
  std::memcpy(configured, recs, sizeof recs);
  const u16 current = cfg & 3;
  store_header.PortRequest.CurrentDevice = current;
  actual_type = recs[current].Family;
  dorix_error_control = port_cfg & 1;
  last_serial_packet = static_cast<u8>((port_cfg >> 1) % 6);
  buf_ptr = 0;
  zapisuj = 0;
  port_lock = 0;
  cakaj_data = 1;
  wait_packet = 1;
  bolo_nak = 0;
  bolo_badcrc = 0;
  std::memset(LAST_DATA, 0, sizeof LAST_DATA);
}

void check_record(int i) {
  slot_checked = i;
  const DeviceRecord &r = recs[i];
  const DeviceRecord &c = configured[i];
  const DeviceData &d = r.DeviceData;
  // The configuration part of the record is not the decoders'.
  require(std::memcmp(r.Name, c.Name, sizeof r.Name) == 0);
  require(r.Address == c.Address && r.Family == c.Family && r.Connection == c.Connection);
  require(r.PortIndex == c.PortIndex && r.MaxErrors == c.MaxErrors && r.Busy == 0);
  require(std::memcmp(r.ModelCode, c.ModelCode, sizeof r.ModelCode) == 0);
  require(r.PollVariant <= 2);
  // Reserved bytes: an overrun of the field before them would show here.
  require(all_zero(d.Reserved202, sizeof d.Reserved202) && d.Reserved403 == 0);
  require(all_zero(d.Reserved480, sizeof d.Reserved480) && d.Reserved505 == 0 && d.Reserved523 == 0);
  require(all_zero(d.Reserved537, sizeof d.Reserved537) && all_zero(d.Reserved543, sizeof d.Reserved543));
  require(d.Reserved546 == 0 && all_zero(d.Reserved556, sizeof d.Reserved556));
  require(d.Reserved558 == 0 && d.Reserved560 == 0 && all_zero(d.Reserved572, sizeof d.Reserved572));
  require(all_zero(d.Reserved562, sizeof d.Reserved562) && all_zero(d.Reserved578, sizeof d.Reserved578));
  require(d.Reserved620 == 0 && all_zero(d.Reserved652, sizeof d.Reserved652) && d.Reserved672 == 0);
  require(all_zero(d.Reserved674, sizeof d.Reserved674));
  require(std::memcmp(d.SensorSlot, c.DeviceData.SensorSlot, sizeof d.SensorSlot) == 0);
  require(all_zero(r.Reserved997, sizeof r.Reserved997) && all_zero(r.Reserved1012, sizeof r.Reserved1012));
  require(all_zero(r.Reserved1096, sizeof r.Reserved1096));
  // Terminated fields.
  require(d.IdentText1End == 0 && d.IdentText2End == 0 && d.FirmwareTextEnd == 0);
  if (r.Family == FAMILY_VANTO) {
    require(ends_inside(d.RatingText1) && ends_inside(d.RatingText3) && ends_inside(d.ClockText));
    require(ends_inside(d.DateText) && ends_inside(d.AlarmText) && ends_inside(d.StatusDump));
    require(d.ConfigText[0] == 0 || d.ConfigText[0] == '3' || d.ConfigText[0] == '4');
  } else {
    require(d.ConfigText[11] == 0);
  }
  // Flags.
  for (u8 f : d.StateFlags) require(flag(f));
  require(flag(d.RsBit2) && d.RsBit8 <= 1 && d.RsBit9 <= 1);
  // Link state: only the acceptance step writes it here, and only "OK".
  require(r.CommStatus == COMM_OK || r.CommStatus == c.CommStatus);
  // A linked VANTO or DORIX unit shows a charge or "no value" (0xFFFF); the
  // 255 of a lost link stays on other families until they are lost again.
  if (r.CommStatus <= COMM_LOST_ABOVE && (r.Family == FAMILY_VANTO || r.Family == FAMILY_DORIX))
    require(r.Capacity <= 254 || r.Capacity == 0xFFFF);
  require((r.UpsStatus & UPS_STATUS_LINK_LOST) == 0 || r.CommStatus > COMM_LOST_ABOVE);
  require(r.DeviceData.StateWord <= 0xFF);
}

// The engine's part after a frame end: the acceptance step, then the next
// request re-arms the receiver.
void frame_ended() {
  if (cakaj_data.load() != 0) return;
  accept_RQ();
  for (int i = 0; i < 4; i++) UpravaUPSShutStatus(&recs[i]);
  for (int i = 0; i < MAX_UPS; i++) check_record(i);
  set_wall(fuzz_now + 1 + (fuzz_now & 1));
  real_time = fuzz_now;
  port_lock = 0;
  buf_ptr = 0;
  buffer[0] = 0;
  cakaj_data = 1;
  wait_packet = 1;
}

void feed(const u8 *bytes, size_t n) {
  for (size_t i = 0; i < n; i++) {
    spracuj_port(bytes[i]);
    frame_ended();
  }
}

// Sealed frames: the input is cut into frames of the polled unit's family
// with good start bytes and check values.
size_t feed_sealed(const u8 *data, size_t size) {
  const DeviceRecord &polled = recs[store_header.PortRequest.CurrentDevice];
  u8 f[FRAME_MAX];
  size_t used = 0;
  if (polled.Family == FAMILY_VANTO) {
    const bool extended = polled.PollVariant == 2;
    const size_t len = extended ? 164 : 103;
    used = size < len ? size : len;
    std::memset(f, 0, sizeof f);
    std::memcpy(f, data, used);
    f[0] = extended ? 0xB0 : static_cast<u8>((polled.PollVariant == 0 ? 0xC0 : 0xF0) + polled.Address);
    f[1] = static_cast<u8>(len);
    put_le16(&f[len - 2], calc_CRC(FAMILY_VANTO, f, static_cast<int>(len - 2)));
    // A byte that completes a start inside the frame would restart nothing
    // (a frame is being collected), so the frame goes through whole.
    feed(f, len);
  } else {
    size_t body = size < 80 ? size : 80;
    f[0] = STX;
    f[1] = static_cast<u8>(polled.Address + 0x21);
    for (size_t i = 0; i < body; i++) f[2 + i] = data[i] == ETX ? 0x04 : data[i];
    const int m = static_cast<int>(2 + body);
    const u16 check = calc_CRC(polled.Family, f, m);
    for (int k = 0; k < 4; k++) f[m + k] = static_cast<u8>(((check >> (12 - 4 * k)) & 0xF) + 0x30);
    f[m + 4] = ETX;
    used = body;
    feed(f, static_cast<size_t>(m + 5));
  }
  return used == 0 ? 1 : used;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = false;
  if (!once) {
    once = true;
    for (int i = 0; i < MAX_UPS; i++) SM_DEV[i] = &recs[i];
    SM = &store_header;
    set_wall(fuzz_now);
    INI.SystemSettings.DelayOfAlarm = 0;
    // Long texts, so the composed messages have to be cut.
    for (int i = 0; i < SYS_MESS_ROWS; i++) {
      std::memset(sys_mess[i], 'a' + i, SYS_MESS_WIDTH);
      sys_mess[i][SYS_MESS_WIDTH] = '\0';
    }
  }
  if (size < 2) return 0;
  setup(data[0], data[1]);
  real_time = fuzz_now;
  const u8 *line = data + 2;
  size_t left = size - 2;
  if ((data[0] & 0x40) != 0) {
    while (left > 0) {
      const size_t used = feed_sealed(line, left);
      line += used;
      left -= used;
    }
  } else {
    feed(line, left);
  }
  for (int i = 0; i < MAX_UPS; i++) check_record(i);
  return 0;
}
