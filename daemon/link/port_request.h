// The hand-off of a raw frame to the serial request engine through the port
// request block of the shared store (port_request.cpp).  The daemon's own
// UPS requests and the status console use the same steps: take the lock,
// fill the block, queue it, wait for the engine's report, free the lock.
#pragma once

#include <atomic>

#include "common/common.h"

/* ----------------------------------------------------------- port_request.cpp */

// How a writer waits on the block.  The waits poll: one step between checks.
struct PortWaits {
  u32 lock_limit_s;    // s after which a lock with no frame queued or out is taken over
  u32 lock_give_up_s;  // s after which a writer that still has no lock gives up
  u32 result_limit_s;  // s after which a queued frame without a report counts as timed out
  void (*step)();      // one wait step: the pause (250 ms), and whatever the caller keeps alive
  bool (*cancelled)(); // true when the one who asked has gone: the lock wait ends without the lock
                       // (nullptr: never)
};
// The waits measure by monotonic_seconds (common/clock.h).

enum : u8 {
  PORT_LOCK_FREE = 0,
  PORT_LOCK_TAKEN = 1,
};

// Takes PortRequest.Lock once, 0 -> 1, with an atomic compare-and-swap on the
// shared byte (the request engine, the daemon's writers and every status
// console take it so).  true when taken.
bool port_lock_try(PortRequest &pr);
// Frees the lock (a release store: the block's fields are published before).
void port_lock_free(PortRequest &pr);
// A frame is queued (0xFF) or out (0xFE): its writer still needs the lock.
bool port_frame_pending(const PortRequest &pr);

// Waits for the lock, calling try_take each step until it returns true.  A
// lock held longer than w.lock_limit_s while no frame is queued or out is
// freed by force (its writer is gone) and taken by the next try; one that
// is still not taken after w.lock_give_up_s is given up, and the wait ends
// at once, before any try, when w.cancelled says so.  true: taken.
bool port_lock_wait(PortRequest &pr, bool (*try_take)(), const PortWaits &w);

// Queues the block that the caller has filled and holds: RequestStatus
// 0xFF, a release store after every field.
void port_result_queue(PortRequest &pr);
// The block's request status (an acquire load: the answer the engine wrote
// before its report is seen with it).
u8 port_result_status(const PortRequest &pr);
// A queued frame that got no report in time: its status becomes 3
// (time-out), unless the engine has just reported.  Returns the status now.
u8 port_result_expire(PortRequest &pr);

// Queues the block that the caller has filled and holds (port_result_queue)
// and waits until the engine
// reports a status of 199 or less, checking every step; when no report came
// after w.result_limit_s the status becomes 3 (time-out), unless the engine
// reported just then.  Each status read is also stored in *seen when given.
// Returns the final status: 0 answered, 2 not sent, 3 time-out.
u8 port_result_wait(PortRequest &pr, const PortWaits &w, std::atomic<s32> *seen = nullptr);

// Fills the held block with one frame for slot `device` (RawFamily, request
// code 3002, the reserved byte 0, the frame and its length; n is cut to 270)
// and waits for its result as port_result_wait does.
u8 port_frame_send(PortRequest &pr, u16 device, u8 family, const u8 *frame, int n, const PortWaits &w,
                   std::atomic<s32> *seen = nullptr);

/* ------------------------------------------- the network-forward block */

enum : u8 {
  PORT_LOCK_FORWARDED = 100,  // PortRequest.Lock while its block is forwarded over the network
};

// Takes RemoteRequest.Busy, 0 -> 1 by compare-and-swap, checking every
// step; a block still busy after w.lock_limit_s is taken over.
void remote_block_take(RemoteRequest &rr, const PortWaits &w);
// Copies the port request block (device, family, request code, the byte
// after it, status, frame, answer and their lengths) into the forward block
// and marks the port request block forwarded (Lock 100).
void remote_block_load(RemoteRequest &rr, PortRequest &pr);
// Copies the forward block back into the port request block (its Lock takes
// the Busy byte) and frees the forward block.
void remote_block_return(PortRequest &pr, RemoteRequest &rr);
