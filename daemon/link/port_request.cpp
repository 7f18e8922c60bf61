// The hand-off of a raw frame through the port request block: lock, fields,
// queue, status wait.  Runs in the thread of its caller (the daemon's main or
// network thread, or the status console); writes PortRequest in the store.
// The request engine of the daemon reads the block from another thread or
// process, so the shared bytes go through atomic operations.
#include "daemon/link/port_request.h"

#include <cstddef>
#include <cstring>

namespace {

u8 load_u8(const u8 &b) { return __atomic_load_n(&b, __ATOMIC_ACQUIRE); }
void store_u8(u8 &b, u8 v) { __atomic_store_n(&b, v, __ATOMIC_RELEASE); }
bool swap_u8(u8 &b, u8 from, u8 to) {
  return __atomic_compare_exchange_n(&b, &from, to, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

// A field that the port request block and the forward block both hold, of
// the same size, and that moves between them as it stands.
struct BlockField {
  size_t port;         // offset in PortRequest
  size_t forward;      // offset in RemoteRequest
  size_t port_size;    // bytes in PortRequest
  size_t forward_size; // bytes in RemoteRequest
};

#define BLOCK_FIELD(port_name, forward_name)                                          \
  BlockField {                                                                         \
    offsetof(PortRequest, port_name), offsetof(RemoteRequest, forward_name),          \
        sizeof(PortRequest::port_name), sizeof(RemoteRequest::forward_name)            \
  }

// Everything but the lock bytes, the device number (two bytes in the port
// request block, one in the forward block) and the request status, which
// the engine reads from another thread and so moves by itself.
constexpr BlockField BLOCK_FIELDS[] = {
    BLOCK_FIELD(RawFamily, Family),   BLOCK_FIELD(RequestCode, RequestCode), BLOCK_FIELD(Reserved, Reserved),
    BLOCK_FIELD(RawData, RawData),    BLOCK_FIELD(RawLength, RawLength),     BLOCK_FIELD(Answer, Answer),
    BLOCK_FIELD(AnswerLength, AnswerLength),
};

#undef BLOCK_FIELD

constexpr bool block_fields_match() {
  for (const BlockField &f : BLOCK_FIELDS)
    if (f.port_size != f.forward_size) return false;
  return true;
}
static_assert(block_fields_match(), "the fields that move between the blocks have the same size in both");

enum BlockDirection : bool { TO_PORT_BLOCK = false, TO_FORWARD_BLOCK = true };

// Copies BLOCK_FIELDS and the request status from one block to the other.
void copy_block_fields(PortRequest &pr, RemoteRequest &rr, BlockDirection direction) {
  u8 *port = reinterpret_cast<u8 *>(&pr);
  u8 *forward = reinterpret_cast<u8 *>(&rr);
  for (const BlockField &f : BLOCK_FIELDS) {
    if (direction == TO_FORWARD_BLOCK)
      memcpy(forward + f.forward, port + f.port, f.port_size);
    else
      memcpy(port + f.port, forward + f.forward, f.port_size);
  }
  if (direction == TO_FORWARD_BLOCK)
    store_u8(rr.Status, load_u8(pr.RequestStatus));
  else
    store_u8(pr.RequestStatus, load_u8(rr.Status));
}

}  // namespace

bool port_lock_try(PortRequest &pr) { return swap_u8(pr.Lock, PORT_LOCK_FREE, PORT_LOCK_TAKEN); }

void port_lock_free(PortRequest &pr) { store_u8(pr.Lock, PORT_LOCK_FREE); }

bool port_frame_pending(const PortRequest &pr) {
  u8 s = load_u8(pr.RequestStatus);
  return s == RQS_QUEUED || s == RQS_SENT;
}

bool port_lock_wait(PortRequest &pr, bool (*try_take)(), const PortWaits &w) {
  u32 start = monotonic_seconds();
  for (;;) {
    if (w.cancelled != nullptr && w.cancelled()) return false;
    if (try_take()) return true;
    u32 waited = monotonic_seconds() - start;
    if (waited > w.lock_limit_s && !port_frame_pending(pr)) {
      // Freed only when it is still the lock that was seen held: a writer
      // that has just taken it keeps it.
      u8 held = load_u8(pr.Lock);
      if (held != PORT_LOCK_FREE && swap_u8(pr.Lock, held, PORT_LOCK_FREE)) continue;
    }
    if (waited > w.lock_give_up_s) return false;
    w.step();
  }
}

void port_result_queue(PortRequest &pr) { store_u8(pr.RequestStatus, RQS_QUEUED); }

u8 port_result_status(const PortRequest &pr) { return load_u8(pr.RequestStatus); }

u8 port_result_expire(PortRequest &pr) {
  u8 &status = pr.RequestStatus;
  u8 expected = load_u8(status);
  while (expected > RQS_FINAL_MAX && !swap_u8(status, expected, RQS_TIMEOUT)) expected = load_u8(status);
  return load_u8(status);
}

u8 port_result_wait(PortRequest &pr, const PortWaits &w, std::atomic<s32> *seen) {
  u32 start = monotonic_seconds();
  if (seen != nullptr) *seen = 255;
  port_result_queue(pr);
  for (;;) {
    u8 s = port_result_status(pr);
    if (seen != nullptr) *seen = s;
    if (s <= RQS_FINAL_MAX) return s;
    w.step();
    if (monotonic_seconds() - start > w.result_limit_s) port_result_expire(pr);
  }
}

u8 port_frame_send(PortRequest &pr, u16 device, u8 family, const u8 *frame, int n, const PortWaits &w,
                   std::atomic<s32> *seen) {
  if (n < 0) n = 0;
  if (n > RAW_FRAME_MAX) n = RAW_FRAME_MAX;
  pr.RawDevice = device;
  pr.RawFamily = family;
  pr.RequestCode = RQ_RAW_CMD;
  pr.Reserved = 0;
  memset(pr.RawData, 0, sizeof pr.RawData);
  memcpy(pr.RawData, frame, static_cast<size_t>(n));
  pr.RawLength = static_cast<u16>(n);
  return port_result_wait(pr, w, seen);
}

void remote_block_take(RemoteRequest &rr, const PortWaits &w) {
  u32 start = monotonic_seconds();
  for (;;) {
    if (swap_u8(rr.Busy, 0, 1)) return;
    if (monotonic_seconds() - start > w.lock_limit_s) {
      store_u8(rr.Busy, 1);
      return;
    }
    w.step();
  }
}

void remote_block_load(RemoteRequest &rr, PortRequest &pr) {
  rr.Device = static_cast<u8>(pr.RawDevice & 0xFF);
  copy_block_fields(pr, rr, TO_FORWARD_BLOCK);
  store_u8(pr.Lock, PORT_LOCK_FORWARDED);
}

void remote_block_return(PortRequest &pr, RemoteRequest &rr) {
  store_u8(pr.Lock, load_u8(rr.Busy));
  pr.RawDevice = rr.Device;
  copy_block_fields(pr, rr, TO_PORT_BLOCK);
  store_u8(rr.Busy, 0);
}
