// Serial frames of the VANTO and DORIX families: check values (byte sum and
// CRC-16), the frame sender, the start, end and NAK rules of the receiver,
// and the request frame builder set_RQ.  The sender and the builder run in
// the serial request thread (they write buffer2, bufff, actual_type,
// last_serial_packet and arm the engine); header, koniec, prislo_nak and
// test_crc run in the serial reader thread (they write LAST_DATA).
#include <cstring>

#include "daemon/daemon.h"
#include "daemon/device/device.h"
#include "daemon/link/ups_frames.h"

std::atomic<u8> dorix_error_control{0};
std::atomic<u8> last_serial_packet{0};
std::atomic<u8> actual_type{0xFF};
std::atomic<u8> actual_address{0};
u8 LAST_DATA[6] = {0, 0, 0, 0, 0, 0};
u8 bufff[FRAME_MAX];
u8 buffer2[FRAME_MAX];
s32 buf_ptr2 = 0;

namespace {

// The ASCII commands of the poll requests 801..805, in code order.
const char *const poll_commands[5] = {"GI", "GN", "RS", "RE", "RC"};

// The 16-bit sum of bytes first..last-1.
u16 byte_sum(const u8 *frame, int first, int last) {
  u32 sum = 0;
  for (int i = first; i < last; i++) sum += frame[i];
  return static_cast<u16>(sum);
}

// The first byte of the raw frame (0 with no store): decides the VANTO raw
// answer rules.
u8 raw_first_byte() { return SM != nullptr ? SM->PortRequest.RawData[0] : 0; }

bool vanto_long_raw(u8 first) { return first == 0xCC || first == 0xE0; }

// Reads four check characters back, modulo 65536, without a range check.
u16 get_check_chars(const u8 *in) {
  u32 v = (static_cast<u32>(in[0] - 0x30) << 12) + (static_cast<u32>(in[1] - 0x30) << 8) +
          (static_cast<u32>(in[2] - 0x30) << 4) + static_cast<u32>(in[3] - 0x30);
  return static_cast<u16>(v);
}

int bad_check(u16 received, u16 computed) {
  printfc("\n\rBAD CRC: Suma: %u[%XH]  CRC_Word: %u[%XH]  ", static_cast<unsigned>(received),
          static_cast<unsigned>(received), static_cast<unsigned>(computed), static_cast<unsigned>(computed));
  return 1;
}

// Arms the engine for the answer of the frame about to be sent.
void arm_engine() {
  cakaj_data = 1;
  wait_packet = 1;
  read_last_time = real_time.load();
}

}  // namespace

int raw_request_out() {
  if (SM == nullptr) return 0;
  // The request code is read only after "sent" was seen: a writer fills the
  // block before it queues it.
  u8 status = __atomic_load_n(&SM->PortRequest.RequestStatus, __ATOMIC_ACQUIRE);
  if (status != RQS_SENT) return 0;
  u16 code = SM->PortRequest.RequestCode;
  return code == RQ_RAW || code == RQ_RAW_CMD;
}

u16 calc_CRC(u8 kind, const u8 *frame, int length) {
  if (length <= 0) return 0;
  if (kind == FAMILY_VANTO) return byte_sum(frame, 0, length == 101 ? 100 : length);
  if (kind != FAMILY_DORIX && kind != FAMILY_DORIX_STS && kind != FAMILY_COMMAND) return 0;
  bool use_crc;
  if (raw_request_out() || kind == FAMILY_COMMAND)
    use_crc = dorix_error_control.load() != 0;
  else
    use_crc = last_serial_packet.load() != 1 && dorix_error_control.load() != 0;
  return dorix_check_value(frame, length, use_crc ? 1 : 0);
}

u8 vytvor_crc(u8 kind, u8 *frame, int n) {
  if (kind == FAMILY_DORIX || kind == FAMILY_DORIX_STS || kind == FAMILY_COMMAND)
    put_nibble_chars(frame + n, calc_CRC(kind, frame, n), 4);
  return kind;
}

int test_crc(u8 kind, const u8 *frame, int n) {
  if (raw_request_out()) return 0;
  if (kind == FAMILY_VANTO) {
    // The two check bytes and at least one byte before them.
    if (n < 3) return bad_check(0, 0);
    u16 computed = calc_CRC(kind, frame, n - 2);
    u16 received = static_cast<u16>(frame[n - 2] + 256 * frame[n - 1]);
    return received == computed ? 0 : bad_check(received, computed);
  }
  if (kind == FAMILY_DORIX || kind == FAMILY_DORIX_STS) {
    // STX, one covered byte, four check characters and ETX at the least.
    if (n < 7) return bad_check(0, 0);
    u16 computed = calc_CRC(kind, frame, n - 5);
    u16 received = get_check_chars(frame + n - 5);
    return received == computed ? 0 : bad_check(received, computed);
  }
  return 0;
}

int posli_paket(u8 kind, const u8 *frame, int n) {
  (void)kind;
  if (n < 0) n = 0;
  if (n > FRAME_MAX) n = FRAME_MAX;
  detail_monitor(0, TRACE_END);
  if (k_monitor > 4) printfc(" OutS- ");
  // The answer is collected from its first byte.
  buf_ptr = 0;
  buffer[0] = 0;
  zapisuj = 0;
  s_flush(0);
  for (int i = 0; i < n; i++) {
    bufff[i] = frame[i];
    detail_monitor(frame[i], TRACE_SENT);
  }
  s_write_block(bufff, n);
  if (k_monitor > 4) printfc(" -OutE ");
  return 0;
}

int header(u8 kind, u8 byte, s32 *expected) {
  memmove(LAST_DATA, LAST_DATA + 1, 5);
  LAST_DATA[5] = byte;
  u8 prev = LAST_DATA[4];
  u8 cur = LAST_DATA[5];
  if (kind == FAMILY_VANTO) {
    if (raw_request_out()) {
      if (!vanto_long_raw(raw_first_byte())) return 1;
      if (prev >= 0xCC && cur == 0x67) {
        *expected = 103;
        return 1;
      }
    }
    if (prev >= 0xC0 && cur == 0x67) {
      *expected = 103;
      return 1;
    }
    if (prev == 0xB0 && cur == 0xA4) {
      *expected = 164;
      return 1;
    }
    return 0;
  }
  if (kind == FAMILY_DORIX || kind == FAMILY_DORIX_STS)
    return buf_ptr.load() == 0 && prev == STX && cur > 0x20;
  return 0;
}

int koniec(u8 kind, s32 expected) {
  if (kind == FAMILY_VANTO) {
    if (raw_request_out()) expected = vanto_long_raw(raw_first_byte()) ? 103 : 1;
    return buf_ptr.load() >= expected;
  }
  if (kind == FAMILY_DORIX || kind == FAMILY_DORIX_STS) return LAST_DATA[5] == ETX;
  return 0;
}

int prislo_nak(u8 kind) {
  if (kind == FAMILY_DORIX || kind == FAMILY_DORIX_STS) return buffer[2] == NAK;
  return 0;
}

int set_RQ(u8 slot, u16 code) {
  if (SM == nullptr) return 1;
  PortRequest &pr = SM->PortRequest;
  if (code == RQ_RAW || code == RQ_RAW_CMD) {
    // The writer built the complete frame, with its own address and check.
    u8 family = pr.RawFamily;
    actual_type = family;
    // The length is read once: another process may write the shared block
    // meanwhile, and the copy must stay within the frame buffer.
    u16 n = pr.RawLength;
    if (n > RAW_FRAME_MAX) n = RAW_FRAME_MAX;
    pr.RawLength = n;
    buf_ptr2 = n;
    memcpy(buffer2, pr.RawData, n);
    arm_engine();
    posli_paket(family, buffer2, buf_ptr2);
    return 0;
  }
  if (slot >= MAX_UPS) return 1;
  const DeviceRecord &rec = *SM_DEV[slot];
  u8 family = rec.Family;
  if (family == FAMILY_UNKNOWN) return 5;
  actual_type = family;
  actual_address = rec.Address;
  int n = 0;
  if (family == FAMILY_VANTO) {
    if (rec.PollVariant == 2) {
      static const u8 extended_poll[5] = {0xB0, 0x67, 0x01, 0x00, 0x18};
      memcpy(buffer2, extended_poll, sizeof extended_poll);
      n = 5;
    } else {
      buffer2[n++] = static_cast<u8>(rec.Address + (rec.PollVariant == 1 ? 0xF0 : 0xC0));
    }
  } else if (family == FAMILY_DORIX || family == FAMILY_DORIX_STS) {
    buffer2[n++] = STX;
    buffer2[n++] = 0x20;
    buffer2[n++] = static_cast<u8>(rec.Address + 0x21);
  }
  if (code >= RQ_GI && code <= RQ_RC) {
    const char *command = poll_commands[code - RQ_GI];
    buffer2[n++] = static_cast<u8>(command[0]);
    buffer2[n++] = static_cast<u8>(command[1]);
    last_serial_packet = static_cast<u8>(code - RQ_GI + 1);
  } else if (code != RQ_BINARY_POLL) {
    return 1;
  }
  if (family == FAMILY_DORIX || family == FAMILY_DORIX_STS) {
    buffer2[n++] = '0';
    buffer2[n++] = '0';
    vytvor_crc(family, buffer2, n);
    n += 4;
    buffer2[n++] = ETX;
  }
  buf_ptr2 = n;
  arm_engine();
  posli_paket(family, buffer2, n);
  Last_Pool = real_time.load();
  return 0;
}
