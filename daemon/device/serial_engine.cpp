// The serial request engine: polls the serial units round robin, one request
// per CheckRate seconds for the whole port, counts time-outs, NAK answers and
// check errors per unit, declares the link lost beyond the error limit, and
// carries out the raw requests of the port request block at the next free
// tick.  Serial request thread (vigentd_mono: main loop).  Writes the engine
// state below, real_time, port_lock and the receive flags, PortRequest
// (CurrentDevice, Lock, RequestStatus, Answer) and the link state of the
// device records (ErrorCount, CommStatus, texts, PollStep, AliveTime), those
// under the record lock (StatusWordLock).
#include <ctime>
#include <atomic>

#include "daemon/daemon.h"
#include "daemon/device/decode.h"
#include "daemon/device/device.h"
#include "daemon/link/port_request.h"

const u8 max_run_packet[POLL_FAMILIES] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0..9
    0, 0, 0, 0, 1, 0, 0, 0, 0, 0,  // 10..19
    0, 6, 0, 0, 0, 0, 0, 0, 0, 0,  // 20..29
    4, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 30..39
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 40..49
};

const u16 run_packet[POLL_FAMILIES][POLL_STEPS] = {
    {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},  // 0..13
    {RQ_BINARY_POLL},                                          // 14
    {}, {}, {}, {}, {}, {},                                    // 15..20
    {RQ_GI, RQ_GN, RQ_RS, RQ_RE, RQ_RC, RQ_RS},                // 21
    {}, {}, {}, {}, {}, {}, {}, {},                            // 22..29
    {RQ_GI, RQ_GN, RQ_RS, RQ_RE},                              // 30
    {}, {}, {}, {}, {}, {}, {}, {}, {}, {},                    // 31..40
    {}, {}, {}, {}, {}, {}, {}, {}, {},                        // 41..49
};

s32 ComPort = 1;
s32 TIMEOUT = 4;
std::atomic<u8> wait_packet{0};
std::atomic<s32> posli_odpoved{1};
std::atomic<u32> read_last_time{0};
std::atomic<u32> Last_Pool{0};
std::atomic<u32> read_RQLock_clock{0};
char debug_mess1[2 * DEBUG_MESS_WIDTH] = "";
char debug_mess[DEBUG_MESS_WIDTH] = "";
char debug_mess2[DEBUG_MESS_WIDTH] = "";


namespace {

// What the tick does after its answer and time-out steps.
enum FollowUp {
  FOLLOW_NONE,
  FOLLOW_REARM,              // init_RQ(0, 0): the same unit again
  FOLLOW_REARM_NEXT,         // init_RQ(1, 0)
  FOLLOW_REARM_NEXT_UNLOCK,  // init_RQ(1, 1)
  FOLLOW_NEXT,               // wait_packet := 0 and next_dev
};

enum : u8 {
  LOCK_FREE = 0,
  LOCK_SEEN = 100,  // taken, and seen by the engine
};

enum : int {
  SUMMARY_LIMIT_MARK = 28,  // the blank after the NP value of a unit summary
};

// The daemon's own raw-request writers take the block one at a time.  A flag
// rather than a mutex: the agent holds the block across several steps of
// its thread's loop, and a worker recreated by the watchdog finishes what
// its predecessor began.
std::atomic<bool> port_request_held{false};
thread_local int port_request_cancel_state = PTHREAD_CANCEL_ENABLE;

// The frame sent last was a raw request's (serial request thread).  While it
// is outstanding its answer is never taken for a poll answer, even when its
// writer has stopped waiting and the request status no longer says "sent".
bool raw_frame_sent = false;
// The receiver is held shut (port_lock 1) from the end of a raw request to
// the next frame sent, so that a late or surplus answer to the raw frame is
// dropped instead of being collected as the answer of a polled unit.  Serial
// request thread.
bool receiver_held = false;

// The shared bytes of the port request block are read and written with
// atomic operations: the status console writes them from another process.
u8 rq_status() { return __atomic_load_n(&SM->PortRequest.RequestStatus, __ATOMIC_ACQUIRE); }
void set_rq_status(u8 value) { __atomic_store_n(&SM->PortRequest.RequestStatus, value, __ATOMIC_RELEASE); }
u8 lock_byte() { return __atomic_load_n(&SM->PortRequest.Lock, __ATOMIC_ACQUIRE); }
bool lock_swap(u8 from, u8 to) {
  return __atomic_compare_exchange_n(&SM->PortRequest.Lock, &from, to, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

// A raw request is queued or out: its writer still needs the lock.
bool raw_request_pending() {
  u8 status = rq_status();
  return status == RQS_QUEUED || status == RQS_SENT;
}

bool set_rq_status_from(u8 from, u8 to) {
  return __atomic_compare_exchange_n(&SM->PortRequest.RequestStatus, &from, to, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE);
}

// The field's address in the segment, which is mapped page aligned: the
// offset is even, so the 16-bit atomic operations are aligned.
static_assert((offsetof(SharedHeader, PortRequest) + offsetof(PortRequest, CurrentDevice)) % alignof(u16) == 0,
              "CurrentDevice alignment");
u16 *current_device_field() {
  return reinterpret_cast<u16 *>(reinterpret_cast<u8 *>(SM) + offsetof(SharedHeader, PortRequest) +
                                 offsetof(PortRequest, CurrentDevice));
}

// The raw frame sent last is still outstanding.
bool raw_out() { return raw_frame_sent && wait_packet.load() != 0; }

// A raw request has ended: the receiver drops everything until the next
// frame goes out, and a NAK or check error that a late frame left behind is
// not counted against the next poll.
void hold_receiver() {
  port_lock = 1;
  receiver_held = true;
  bolo_nak = 0;
  bolo_badcrc = 0;
}

// Before a frame is sent: the receiver takes bytes again (the frame sender
// then discards what is still pending on the line).
void release_receiver() {
  if (!receiver_held) return;
  receiver_held = false;
  bolo_nak = 0;
  bolo_badcrc = 0;
  port_lock = 0;
}

// Seconds from since to now; a clock that went back counts as a long time,
// so a waiting step ends rather than stalls.
u32 elapsed(u32 now, u32 since) { return now - since; }

u32 pacing() { return SM->PortState.CheckInterval10 / 10u; }

void advance_poll_step(DeviceRecord &rec) {
  int steps = rec.Family < POLL_FAMILIES ? max_run_packet[rec.Family] : 0;
  if (rec.PollStep < steps - 1)
    rec.PollStep++;
  else
    rec.PollStep = 0;
}

u16 poll_code(const DeviceRecord &rec) {
  if (rec.Family >= POLL_FAMILIES || rec.PollStep >= POLL_STEPS) return RQ_BINARY_POLL;
  return run_packet[rec.Family][rec.PollStep];
}

// The summary of the polled unit in debug_mess; limit marks a passed error limit.
void unit_summary(u16 slot, bool limit) {
  if (slot >= MAX_UPS) {
    debug_mess[0] = '\0';
    return;
  }
  const DeviceRecord &rec = *SM_DEV[slot];
  StatusWordLock hold;
  snprintf(debug_mess, sizeof debug_mess, "A:%02X T:%02X E:%02X - ND:%02X NP:%02X - S:%02X       ", rec.Address,
           rec.Family, rec.ErrorCount, static_cast<unsigned>(SM->PortRequest.CurrentDevice), rec.PollStep,
           rec.DeviceData.StateCopy);
  if (limit) debug_mess[SUMMARY_LIMIT_MARK] = '!';
}

// The summary of the raw request in debug_mess2, with the first six bytes of
// the frame or of its answer.
void raw_summary(const u8 *bytes) {
  const PortRequest &pr = SM->PortRequest;
  snprintf(debug_mess2, sizeof debug_mess2, "RQ:%04u RS:%02X D:%02X T:%02X - %02X%02X%02X%02X%02X%02X",
           static_cast<unsigned>(pr.RequestCode), pr.RequestStatus, static_cast<unsigned>(pr.RawDevice & 0xFF),
           pr.RawFamily, bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5]);
}

void trace(const char *label, const char *summary) {
  snprintf(debug_mess1, sizeof debug_mess1, "%s%s", label, summary);
  zapis_stat_com(debug_mess1);
}

bool trace_errors() { return k_monitor > 1 || k_errorlog; }

// Message of a unit and its copy, written under the status-word lock so that
// a decoder's commit is never overwritten by an older text.
void set_message(DeviceRecord &rec, const char *text) {
  StatusWordLock hold;
  copy_field(rec.Message, text);
  memcpy(rec.DeviceData.MessageCopy, rec.Message, sizeof rec.Message);
}

// An accepted answer shows the state message the decoders committed last,
// or the on-line text when none was committed yet.
void set_answer_message(u16 slot, DeviceRecord &rec) {
  StatusWordLock hold;
  char committed[30];
  if (decode_state_message(slot, committed))
    memcpy(rec.Message, committed, sizeof rec.Message);
  else
    copy_field(rec.Message, sys_mess[MESS_ON_LINE]);
  memcpy(rec.DeviceData.MessageCopy, rec.Message, sizeof rec.Message);
}

void count_error(DeviceRecord &rec) {
  if (rec.ErrorCount != 255) rec.ErrorCount++;
}

// Step 6: time-outs of a raw request or of the current unit.  A raw frame
// whose writer has stopped waiting (its own time-out wrote the status) ends
// at once, without an error for the unit.
FollowUp timeout_step(u32 now, u16 current) {
  u8 status = rq_status();
  bool raw_timed_out = status == RQS_SENT && elapsed(now, read_last_time) > static_cast<u32>(TIMEOUT);
  bool writer_gone = raw_out() && status != RQS_SENT;
  if (raw_timed_out || writer_gone) {
    hold_receiver();
    if (raw_timed_out) set_rq_status_from(RQS_SENT, RQS_TIMEOUT);
    read_last_time = now;
    if (trace_errors()) {
      raw_summary(SM->PortRequest.RawData);
      trace("Timeout           ", debug_mess2);
    }
    return FOLLOW_REARM_NEXT;
  }
  if (current >= MAX_UPS || elapsed(now, read_last_time) <= static_cast<u32>(TIMEOUT)) return FOLLOW_NONE;
  DeviceRecord &rec = *SM_DEV[current];
  if (!receiver_held) port_lock = 0;
  FollowUp follow = FOLLOW_REARM_NEXT;
  bool reopen;
  {
    StatusWordLock hold;
    count_error(rec);
    bool limit = rec.ErrorCount > rec.MaxErrors;
    reopen = rec.ErrorCount == rec.MaxErrors + 1;
    if (limit) {
      follow = FOLLOW_REARM_NEXT_UNLOCK;
      rec.CommStatus = COMM_TIMEOUT;
      copy_field(rec.StatusText, "! TIMEOUT !");
      rec.DeviceData.CommStatusCopy = rec.CommStatus;
      memcpy(rec.DeviceData.StatusTextCopy, rec.StatusText, sizeof rec.StatusText);
      set_message(rec, sys_mess[MESS_LINK_LOST]);
    }
    read_last_time = now;
    if (trace_errors()) {
      unit_summary(current, limit);
      trace("Timeout           ", debug_mess);
    }
    advance_poll_step(rec);
  }
  // The link is lost just now: a dead descriptor that reported nothing (an
  // adapter gone and back) is replaced before the next request.  Outside
  // the record lock: the port's I/O never runs under it.
  if (reopen) s_reopen();
  return follow;
}

// A NAK or a refused answer of the current unit: one error, the same unit
// again, or the next one beyond the limit.
FollowUp answer_error(u16 current, DeviceRecord &rec, u8 status, const char *text, const char *label) {
  count_error(rec);
  rec.CommStatus = status;
  copy_field(rec.StatusText, text);
  FollowUp follow = FOLLOW_REARM;
  bool limit = rec.ErrorCount > rec.MaxErrors;
  if (limit) {
    rec.CommStatus = COMM_TOO_MANY_ERRORS;
    set_message(rec, sys_mess[MESS_LINK_LOST]);
    follow = FOLLOW_REARM_NEXT;
  }
  if (trace_errors()) {
    unit_summary(current, limit);
    trace(label, debug_mess);
  }
  return follow;
}

// Step 7: the answer of the outstanding request has ended.
FollowUp answer_step(u32 now, u16 current) {
  if (!packet_ready()) return FOLLOW_NONE;
  wait_packet = 0;
  read_last_time = now;
  PortRequest &pr = SM->PortRequest;
  if (rq_status() == RQS_SENT) {
    // The receiver stays shut after the copy: what follows the raw answer
    // is no poll answer.
    hold_receiver();
    s32 n = buf_ptr.load();
    if (n < 0) n = 0;
    if (n > RAW_FRAME_MAX) n = RAW_FRAME_MAX;
    memcpy(pr.Answer, buffer, static_cast<size_t>(n));
    pr.AnswerLength = static_cast<u16>(n);
    if (k_monitor > 1) {
      raw_summary(pr.Answer);
      trace("Received D answer ", debug_mess2);
    }
    set_rq_status_from(RQS_SENT, RQS_ANSWERED);
    return FOLLOW_NEXT;
  }
  if (raw_frame_sent) {
    // The answer of a raw frame whose writer stopped waiting: dropped.
    hold_receiver();
    return FOLLOW_NEXT;
  }
  if (current >= MAX_UPS) return FOLLOW_NONE;
  DeviceRecord &rec = *SM_DEV[current];
  FollowUp follow;
  // The answer is decoded and the link state written under the record lock.
  StatusWordLock hold;
  switch (accept_RQ()) {
    case ACCEPT_OK:
      rec.ErrorCount = 0;
      rec.CommStatus = COMM_OK;
      copy_field(rec.StatusText, "OK");
      set_answer_message(current, rec);
      if (k_monitor > 1) {
        unit_summary(current, false);
        trace("Received answer   ", debug_mess);
      }
      follow = FOLLOW_NEXT;
      break;
    case ACCEPT_NAK:
      follow = answer_error(current, rec, COMM_NAK, "! NAK !", "NAK for answer    ");
      break;
    default:
      // A wrong check value, or an answer that is not the polled unit's.
      follow = answer_error(current, rec, COMM_BAD_CRC, "! BAD CRC !", "BAD CRC in answer ");
      break;
  }
  rec.DeviceData.CommStatusCopy = rec.CommStatus;
  memcpy(rec.DeviceData.StatusTextCopy, rec.StatusText, sizeof rec.StatusText);
  advance_poll_step(rec);
  return follow;
}

// Step 8: sends the queued raw request at once, or the next poll paced by
// CheckRate.  A raw request is not paced: its writer waits only about 15 s,
// less than the pacing can hold it back.
FollowUp send_step(u32 now, u16 current) {
  PortRequest &pr = SM->PortRequest;
  if (rq_status() == RQS_QUEUED) {
    memset(pr.Answer, 0, sizeof pr.Answer);
    if (k_monitor > 1) {
      raw_summary(pr.RawData);
      trace("Send RAW request  ", debug_mess2);
    }
    // Sent only when the writer has not given up meanwhile.
    if (!set_rq_status_from(RQS_QUEUED, RQS_SENT)) return FOLLOW_NONE;
    release_receiver();
    raw_frame_sent = true;
    set_RQ(static_cast<u8>(pr.RawDevice & 0xFF), pr.RequestCode);
    return FOLLOW_NONE;
  }
  if (lock_byte() != LOCK_FREE) return FOLLOW_NONE;
  if (elapsed(now, Last_Pool) < pacing()) return FOLLOW_NONE;
  if (current >= MAX_UPS || SM_DEV[current]->Name[0] == '\0') return FOLLOW_NEXT;
  const DeviceRecord &rec = *SM_DEV[current];
  // Another connection or an unknown model gets no request: its time-out
  // (counted for it) moves the engine on.
  if (rec.Connection != 0 || rec.Family == FAMILY_UNKNOWN) return FOLLOW_NONE;
  if (k_monitor > 1) {
    unit_summary(current, false);
    trace("Send request      ", debug_mess);
  }
  release_receiver();
  raw_frame_sent = false;
  if (set_RQ(static_cast<u8>(current), poll_code(rec)) != 0) set_rq_status(RQS_NOT_SENT);
  return FOLLOW_NONE;
}

// Step 5: the port-lock watchdog.  Returns true when it freed an abandoned
// lock (the tick then ends).
bool lock_watchdog(u32 now) {
  u8 lock = lock_byte();
  if (lock == LOCK_FREE) {
    read_RQLock_clock = 0;
    return false;
  }
  if ((lock == 1 || lock == 2) && lock_swap(lock, LOCK_SEEN)) read_RQLock_clock = now;
  // A request that is queued or out keeps its lock; the 4 seconds count from
  // its end, so its writer has the time to read the answer.
  if (raw_request_pending()) {
    read_RQLock_clock = now;
    return false;
  }
  u32 stamp = read_RQLock_clock;
  if (stamp == 0 || elapsed(now, stamp) <= static_cast<u32>(LOCK_HOLD_MAX)) return false;
  if (k_monitor > 2 || k_errorlog) {
    snprintf(debug_mess1, sizeof debug_mess1, "Hard unlock of port locking [Port:%d RQStatus:%d] !",
             static_cast<int>(ComPort), static_cast<int>(rq_status()));
    zapis_stat_com(debug_mess1);
  }
  lock_swap(LOCK_SEEN, LOCK_FREE);
  read_RQLock_clock = 0;
  return true;
}

}  // namespace

int can_send() {
  if (SM->PortRequest.CurrentDevice >= MAX_UPS) return 1;
  if (wait_packet.load() == 0) return 1;
  return elapsed(real_time.load(), read_last_time) > static_cast<u32>(TIMEOUT) ? 1 : 0;
}

int packet_ready() { return cakaj_data.load() == 0 && wait_packet.load() != 0 ? 1 : 0; }

int tick_due_now() {
  if (packet_ready()) return 1;
  return SM != nullptr && rq_status() == RQS_QUEUED ? 1 : 0;
}

void init_RQ(int next, int unlock) {
  if (unlock && SM != nullptr) {
    if (!raw_request_pending() && lock_byte() != LOCK_FREE) {
      __atomic_store_n(&SM->PortRequest.Lock, LOCK_FREE, __ATOMIC_RELEASE);
      read_RQLock_clock = 0;
    }
    s_flush(0);
  }
  wait_packet = 0;
  if (next) next_dev();
  cakaj_data = 0;
  posli_odpoved = 1;
  zapisuj = 0;
}

u16 current_device_load() {
  if (SM == nullptr) return MAX_UPS;
  return __atomic_load_n(current_device_field(), __ATOMIC_ACQUIRE);
}

void current_device_store(u16 slot) {
  if (SM != nullptr) __atomic_store_n(current_device_field(), slot, __ATOMIC_RELEASE);
}

void next_dev() {
  if (wait_packet.load() != 0 || SM == nullptr) return;
  u16 slot = SM->PortRequest.CurrentDevice;
  bool found = false;
  // The search takes no short pause: a pause before each slot made one unit
  // wait out the fifteen free slots on every turn, and even one before a
  // named slot woke the request thread once more per turn.  Frames and
  // their pacing do not depend on it.
  for (int tries = 0; tries < MAX_UPS && !found; tries++) {
    slot = slot >= MAX_UPS - 1 ? 0 : static_cast<u16>(slot + 1);
    const DeviceRecord &rec = *SM_DEV[slot];
    if (rec.Name[0] == '\0') continue;
    found = rec.Connection == 0;
  }
  current_device_store(found ? slot : static_cast<u16>(MAX_UPS));
  if (k_monitor > 3) {
    snprintf(debug_mess1, sizeof debug_mess1, "Next_dev function -> Dev_RRQ_i:%d ",
             static_cast<int>(SM->PortRequest.CurrentDevice));
    zapis_stat_com(debug_mess1);
  }
}

int RunQuorell(int arg) {
  real_time = wall_seconds();
  if (SM == nullptr) return arg;
  u32 now = real_time.load();
  u16 current = SM->PortRequest.CurrentDevice;
  for (int i = 0; i < MAX_UPS; i++)
    if (SM_DEV[i]->Name[0] != '\0') UpravaUPSShutStatus(SM_DEV[i]);
  // No short pause here: the quarter second between two ticks already gives
  // the receiver its time, and a pause inside every tick woke the request
  // thread once more each time, the larger part of the daemon's idle cost
  // with one unit.  Frames and their pacing do not depend on it.
  if (lock_watchdog(now)) return arg;

  FollowUp follow = timeout_step(now, current);
  FollowUp answered = answer_step(now, current);
  if (answered != FOLLOW_NONE) follow = answered;
  if (follow == FOLLOW_NONE && can_send()) follow = send_step(now, current);

  switch (follow) {
    case FOLLOW_REARM: init_RQ(0, 0); break;
    case FOLLOW_REARM_NEXT: init_RQ(1, 0); break;
    case FOLLOW_REARM_NEXT_UNLOCK: init_RQ(1, 1); break;
    case FOLLOW_NEXT:
      wait_packet = 0;
      next_dev();
      break;
    case FOLLOW_NONE: break;
  }
  return arg;
}

int TimerProcessing(int arg) {
  RunQuorell(arg);
  if (SM == nullptr) return arg;
  real_time = wall_seconds();
  u32 now = real_time.load();
  StatusWordLock hold;
  for (int i = 0; i < MAX_UPS; i++) {
    DeviceRecord &rec = *SM_DEV[i];
    if (rec.Name[0] != '\0' && rec.PortIndex + 1 == ComPort && rec.Connection == 0) rec.AliveTime = now;
  }
  return arg;
}

namespace {

// Takes the writers' flag, then PortRequest.Lock; true when both are held.
bool claim_block() {
  if (SM == nullptr) return false;
  bool idle = false;
  if (!port_request_held.compare_exchange_strong(idle, true)) return false;
  if (port_lock_try(SM->PortRequest)) return true;
  port_request_held = false;
  return false;
}

}  // namespace

int port_request_take() {
  int old_state = PTHREAD_CANCEL_ENABLE;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_state);
  if (claim_block()) {
    port_request_cancel_state = old_state;
    return 1;
  }
  int ignored = 0;
  pthread_setcancelstate(old_state, &ignored);
  return 0;
}

void port_request_give() {
  port_request_release();
  int ignored = 0;
  pthread_setcancelstate(port_request_cancel_state, &ignored);
}

int port_request_claim() { return claim_block() ? 1 : 0; }

void port_request_release() {
  port_lock_free(SM->PortRequest);
  port_request_held = false;
}
