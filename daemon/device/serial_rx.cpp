// The receive state machine of the serial line and the answer dispatch: every
// received byte passes spracuj_port, which collects one frame between the
// start and end rules, checks it and hands a good frame to the named serial
// units it addresses (VANTO answers are decoded here).  Serial reader thread
// (vigentd_mono: main loop).  Writes buffer, buf_ptr, the receive flags,
// dev_ii, and DataValid and Busy of the device records (under the record
// lock, StatusWordLock).
#include <cstring>

#include "daemon/daemon.h"
#include "daemon/device/decode.h"
#include "daemon/device/device.h"

u8 buffer[RX_BUFFER_SIZE];
std::atomic<s32> buf_ptr{0};
std::atomic<s32> zapisuj{0};
std::atomic<s32> port_lock{0};
std::atomic<s32> cakaj_data{0};
std::atomic<s32> bolo_nak{0};
std::atomic<s32> bolo_badcrc{0};
u16 dev_ii = 0;

namespace {

s32 length = 0;           // expected length of the VANTO frame being collected
u8 int_dev_type = 0xFF;   // frame kind of the byte being processed

const char unknown_device_text[] = "Error - unknow or incompatible device or address";

// The receive window at a frame start (start) or end, at k_monitor above 4.
void print_window(bool start, u8 kind, s32 count) {
  if (start)
    printfc("\n\rHeader detected: Type:%i LAST_DATA:%X,%X,%X,%X,%X,%X  buf_ptr:%i  \n\r", kind, LAST_DATA[0],
            LAST_DATA[1], LAST_DATA[2], LAST_DATA[3], LAST_DATA[4], LAST_DATA[5], static_cast<int>(count));
  else
    printfc("\n\rEnd detected: Type:%i LAST_DATA:%X,%X,%X,%X,%X,%X  buf_ptr:%i  \n\r", kind, LAST_DATA[0],
            LAST_DATA[1], LAST_DATA[2], LAST_DATA[3], LAST_DATA[4], LAST_DATA[5], static_cast<int>(count));
}

// A record of this serial line that may receive its answers: named, reached
// over the serial line (connection 0) and on the served port.
bool serial_record(const DeviceRecord &rec) {
  return rec.Name[0] != '\0' && rec.Connection == 0 && rec.PortIndex + 1 == ComPort;
}

}  // namespace

void spracuj_port(u8 byte) {
  detail_monitor(byte, TRACE_RECEIVED);
  if (SM == nullptr) return;
  const PortRequest &pr = SM->PortRequest;
  u16 current = current_device_load();
  if (current >= MAX_UPS) return;
  u8 status = __atomic_load_n(&pr.RequestStatus, __ATOMIC_ACQUIRE);
  int_dev_type = status == RQS_SENT ? pr.RawFamily : SM_DEV[current]->Family;
  u8 kind = int_dev_type;
  if (actual_type.load() == 0xFF) return;
  if (port_lock.load() != 0) return;

  if (header(kind, byte, &length) && zapisuj.load() == 0) {
    if (k_monitor > 4) print_window(true, kind, buf_ptr.load());
    zapisuj = 1;
    buf_ptr = 1;
    memset(buffer, 0, sizeof buffer);
    buffer[0] = LAST_DATA[4];
  }
  if (zapisuj.load() == 0) return;
  s32 n = buf_ptr.load();
  if (n < RX_BUFFER_SIZE) {
    buffer[n] = byte;
    buf_ptr = n + 1;
  }
  if (!koniec(kind, length)) return;

  // Frame end: the frame stays in the buffer until it has been consumed.
  length = 0;
  if (k_monitor > 4) print_window(false, kind, buf_ptr.load());
  port_lock = 1;
  zapisuj = 0;
  memset(LAST_DATA, 0, sizeof LAST_DATA);
  // Only the answer of an outstanding request is handed to the request
  // engine; a frame nobody waits for must not hold the receiver or leave a
  // NAK or check error for the next answer.
  bool awaited = cakaj_data.load() != 0;
  if (kind == FAMILY_DORIX || kind == FAMILY_DORIX_STS) {
    if (awaited && prislo_nak(kind)) bolo_nak = 1;
  } else if (kind != FAMILY_VANTO) {
    port_lock = 0;
    return;
  }
  if (test_crc(kind, buffer, buf_ptr.load()) != 0) {
    if (k_monitor > 2) beep();
    cakaj_data = 0;
    if (awaited)
      bolo_badcrc = 1;  // port_lock stays 1: accept_RQ takes the bad frame
    else
      port_lock = 0;
    return;
  }
  spracuj_data();
  cakaj_data = 0;
  bolo_badcrc = 0;
}

void spracuj_data() {
  if (SM == nullptr) return;
  bool found = false;
  u8 kind = int_dev_type;
  size_t n = static_cast<size_t>(buf_ptr.load());
  if (__atomic_load_n(&SM->PortRequest.RequestStatus, __ATOMIC_ACQUIRE) == RQS_SENT) {
    found = true;  // a raw answer: the request engine copies it
  } else {
    // The answer is decoded under the record lock: readers in other threads
    // copy the records under it.
    StatusWordLock hold;
    for (dev_ii = 0; dev_ii < MAX_UPS; dev_ii++) {
      DeviceRecord &rec = *SM_DEV[dev_ii];
      if (!serial_record(rec) || rec.Family != actual_type.load()) continue;
      u8 address = answer_address(rec, buffer, n, kind);
      if (address != 0xFF && address != rec.Address) continue;
      rec.DataValid = 1;
      if (kind != FAMILY_VANTO || buffer[0] == 0xB0 || (buffer[0] >= 0xC0 && buffer[0] <= 0xF0)) zapis_status(kind);
      found = true;
    }
  }
  if (!found && (k_monitor > 1 || k_errorlog)) zapis_stat_com(unknown_device_text);
  port_lock = 0;
}

void zapis_status(u8 kind) {
  DeviceRecord &rec = *SM_DEV[dev_ii];
  if (__atomic_load_n(&rec.Busy, __ATOMIC_ACQUIRE) != 0) return;
  __atomic_store_n(&rec.Busy, 1, __ATOMIC_RELEASE);
  if (kind == FAMILY_VANTO) {
    size_t n = static_cast<size_t>(buf_ptr.load());
    int which = vanto_answer_kind(rec, buffer, n);
    if (which == 1)
      prepocet_VANTO_stat(dev_ii, buffer, n);
    else if (which == 2)
      prepocet_VANTO_stat_ext(dev_ii, buffer, n);
  }
  __atomic_store_n(&rec.Busy, 0, __ATOMIC_RELEASE);
}
