// The agent's raw requests (SET_RQ): the frame a peer sends is handed to the
// port request block of the serial port, and the peer is answered when the
// request engine reports the result or the wait runs out, while the network
// step goes on serving every other request.  One raw request per sender is
// outstanding at a time; those that find the block taken wait for it in the
// order they came.  Stepped by the network step (vigentd_mono: the main loop
// pass) and by the waits of the UPS requests; a request of the modem line is
// waited for by its caller.  Writes SM_Index and, while it holds it, the
// port request block.
#include <arpa/inet.h>

#include <cstring>
#include <mutex>

#include "daemon/daemon.h"
#include "daemon/device/device.h"
#include "daemon/link/port_request.h"
#include "daemon/peer/peer.h"

namespace {

enum : int {
  RAW_JOBS = 16,              // raw requests followed at once; one more is refused as "RQ Lock"
  RAW_STEP_MS = 100,          // ms between two steps while a raw request is outstanding
  SYNC_STEP_MS = 50,          // ms between two steps of a caller that waits for its request
  LOCK_WAIT_EXTRA_S = 5,      // the port lock is awaited TIMEOUT + this many seconds
  RESULT_LIMIT_MS = 14000,    // a queued frame without a report after more than this has timed out
  RAW_KEEP_LOCKED = 0xE0,     // first frame byte that leaves the port locked after the answer
  LOCK_TAKEN = 1,             // PortRequest.Lock of a writer
  ANSWER_LENGTH = UDP_HEADER_SIZE + static_cast<int>(sizeof(RawAnswerRecord)),
};

enum JobState : u8 {
  JOB_FREE,
  JOB_WAITING,  // for the port request block
  JOB_QUEUED,   // holds the block; its frame is queued or out
  JOB_DONE,     // answered; the caller that waits for it takes the answer
};

struct RawJob {
  JobState state;
  bool send;              // answered over UDP by the step; else its caller waits for it
  s32 socket;             // the socket the request came in on
  sockaddr_in to;         // its sender, where the answer goes
  u32 order;              // arrival number: the block goes to the oldest waiting request
  long long since;        // monotonic_ms of the arrival (waiting) or of the queueing (queued)
  RawRequestRecord record;
  u8 response[ANSWER_LENGTH];  // the prepared response header, then the answer
  s32 response_length;
};

// The raw requests and the arrival counter.  Under raw_lock, which is taken
// after the agent's lock when both are held, never before it.
std::mutex raw_lock;
RawJob jobs[RAW_JOBS];
u32 arrivals = 0;

bool same_sender(const sockaddr_in &a, const sockaddr_in &b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// The outstanding request of this sender, or nullptr.
RawJob *job_of(const sockaddr_in &from) {
  for (RawJob &j : jobs)
    if (j.state != JOB_FREE && same_sender(j.to, from)) return &j;
  return nullptr;
}

RawJob *free_job() {
  for (RawJob &j : jobs)
    if (j.state == JOB_FREE) return &j;
  return nullptr;
}

// Answers with the answer and status of the port request block (or nothing,
// with status, when the frame was not carried out).
void raw_answer(u8 *response, s32 *response_length, const PortRequest *pr, u8 status) {
  RawAnswerRecord a;
  memset(&a, 0, sizeof a);
  a.Status = status;
  if (pr != nullptr) {
    // The status first: its acquire pairs with the engine's release after
    // it wrote the answer.
    a.Status = port_result_status(*pr);
    memcpy(a.Answer, pr->Answer, sizeof a.Answer);
    a.AnswerLength = pr->AnswerLength > RAW_FRAME_MAX ? static_cast<u16>(RAW_FRAME_MAX) : pr->AnswerLength;
  }
  put_raw_answer_record(a, response + UDP_HEADER_SIZE);
  *response_length = ANSWER_LENGTH;
}

// Sets the prepared response's Size to its payload.
void set_size(u8 *response, s32 response_length) {
  UdpHeader h;
  memcpy(&h, response, sizeof h);
  h.Size = static_cast<u32>(response_length - UDP_HEADER_SIZE);
  memcpy(response, &h, sizeof h);
}

// The job is answered: sent and freed, or left for its caller.
void answered(RawJob &j) {
  j.state = JOB_DONE;
  if (!j.send) return;
  set_size(j.response, j.response_length);
  udp_agent_sign(j.response, j.response_length);
  UdpHeader h;
  memcpy(&h, j.response, sizeof h);
  swap_udp_header(&h);
  memcpy(j.response, &h, sizeof h);
  udp_rs_send_to(j.socket, j.response, j.response_length, j.to);
  j.state = JOB_FREE;
}

// Takes the block for the job, fills it with the job's frame and queues it.
// false: the block is held by another writer.
bool take_block(RawJob &j, long long now) {
  if (port_request_claim() != 1) return false;
  PortRequest &pr = SM->PortRequest;
  const RawRequestRecord &rr = j.record;
  pr.RawDevice = rr.Device;
  pr.RawFamily = rr.Family;
  pr.RequestCode = rr.RequestCode;
  pr.Reserved = rr.Reserved;
  // The peer's status byte is not taken: "sent" would make the engine take
  // every frame as this request's answer.  The request engine reads the
  // status byte from its own thread at any time, so it is written
  // atomically even while the lock is held.
  __atomic_store_n(&pr.RequestStatus, static_cast<u8>(RQS_NOT_SENT), __ATOMIC_RELEASE);
  memcpy(pr.RawData, rr.RawData, sizeof pr.RawData);
  pr.RawLength = rr.RawLength > RAW_FRAME_MAX ? static_cast<u16>(RAW_FRAME_MAX) : rr.RawLength;
  port_result_queue(pr);
  j.state = JOB_QUEUED;
  j.since = now;
  return true;
}

// The job that holds the block: answered once the engine has reported, or
// with status 3 once the wait has run out; then the block is freed.
void check_result(RawJob &j, long long now) {
  PortRequest &pr = SM->PortRequest;
  u8 status = port_result_status(pr);
  if (status > RQS_FINAL_MAX && now - j.since > RESULT_LIMIT_MS) status = port_result_expire(pr);
  if (status > RQS_FINAL_MAX) return;
  raw_answer(j.response, &j.response_length, &pr, 0);
  bool keep_locked = pr.RawData[0] == RAW_KEEP_LOCKED;
  port_request_release();
  if (keep_locked) {
    // Such a frame keeps the port locked until the request engine's forced
    // unlock frees it; a writer that took the block meanwhile keeps it.
    u8 expected = 0;
    __atomic_compare_exchange_n(&SM->PortRequest.Lock, &expected, static_cast<u8>(LOCK_TAKEN), false,
                                __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
  }
  answered(j);
}

// The waiting jobs in the order they came.
int waiting_in_order(RawJob **out) {
  int n = 0;
  for (RawJob &j : jobs) {
    if (j.state != JOB_WAITING) continue;
    int k = n++;
    while (k > 0 && static_cast<s32>(out[k - 1]->order - j.order) > 0) {
      out[k] = out[k - 1];
      k--;
    }
    out[k] = &j;
  }
  return n;
}

void step_locked() {
  if (SM == nullptr) return;
  long long now = monotonic_ms();
  for (RawJob &j : jobs)
    if (j.state == JOB_QUEUED) check_result(j, now);
  RawJob *waiting[RAW_JOBS];
  int n = waiting_in_order(waiting);
  long long lock_limit_ms = (static_cast<long long>(TIMEOUT > 0 ? TIMEOUT : 0) + LOCK_WAIT_EXTRA_S) * 1000;
  bool block_free = true;
  for (int i = 0; i < n; i++) {
    RawJob &j = *waiting[i];
    if (block_free && take_block(j, now)) {
      block_free = false;
      continue;
    }
    block_free = false;
    if (now - j.since >= lock_limit_ms) {
      // The block stayed taken for the whole wait.
      SendError(j.response, &j.response_length, UDP_ERR_RQ_LOCK);
      answered(j);
    }
  }
}

// Starts the raw request of a checked SET_RQ whose response header is
// prepared in response.  nullptr: the response already holds the answer
// (an error reply, or "not sent" for a unit that takes no frames here);
// else the job that answers it.
RawJob *start_job(const u8 *request, s32 length, u8 *response, s32 *response_length, bool send, s32 socket,
                  const sockaddr_in &from) {
  UdpHeader rq;
  memset(&rq, 0, sizeof rq);
  if (length > 0) memcpy(&rq, request, static_cast<size_t>(length < UDP_HEADER_SIZE ? length : UDP_HEADER_SIZE));
  // Dev 0xFFFF would forward for "all devices": the identification mode, in
  // which any later identification reply rewrites the device table.
  if (rq.Dev < 1 || rq.Dev > MAX_UPS || SM == nullptr) {
    SendError(response, response_length, UDP_ERR_BAD_DEVICE_NUMBER);
    return nullptr;
  }
  u16 index = static_cast<u16>(rq.Dev - 1);
  u8 connection = SM_DEV[index]->Connection;
  SM_Index = index;
  if (connection != CONN_SERIAL && connection != CONN_MODEM) {
    // SNMP units take no frames.  A unit reached over the network would
    // need its answer read by the network step on behalf of its peer: the
    // frame is refused at once as not sent.
    raw_answer(response, response_length, nullptr, RQS_NOT_SENT);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(raw_lock);
  // One raw request per sender: a second one while the first is still
  // outstanding finds the block busy, as its first request holds it.
  RawJob *j = job_of(from) != nullptr ? nullptr : free_job();
  if (j == nullptr) {
    SendError(response, response_length, UDP_ERR_RQ_LOCK);
    return nullptr;
  }
  memset(j, 0, sizeof *j);
  u8 image[sizeof(RawRequestRecord)];
  memset(image, 0, sizeof image);
  size_t have = length > UDP_HEADER_SIZE ? static_cast<size_t>(length - UDP_HEADER_SIZE) : 0;
  if (have > 0) memcpy(image, request + UDP_HEADER_SIZE, have < sizeof image ? have : sizeof image);
  j->record = get_raw_request_record(image);
  j->send = send;
  j->socket = socket;
  j->to = from;
  j->order = arrivals++;
  j->since = monotonic_ms();
  memcpy(j->response, response, UDP_HEADER_SIZE);
  j->response_length = UDP_HEADER_SIZE;
  j->state = JOB_WAITING;
  // Taken at once when the block is free.
  step_locked();
  return j;
}

}  // namespace

void udp_raw_start(const u8 *request, s32 length, u8 *response, s32 *response_length, s32 socket,
                   const sockaddr_in &from) {
  start_job(request, length, response, response_length, true, socket, from);
}

void SetRQ(const u8 *request, s32 length, u8 *response, s32 *response_length) {
  sockaddr_in line;
  memset(&line, 0, sizeof line);
  RawJob *j = start_job(request, length, response, response_length, false, 0, line);
  if (j == nullptr) return;
  for (;;) {
    {
      LinkNoCancel no_cancel;
      std::lock_guard<std::mutex> guard(raw_lock);
      step_locked();
      if (j->state == JOB_DONE) {
        memcpy(response, j->response, static_cast<size_t>(j->response_length));
        *response_length = j->response_length;
        j->state = JOB_FREE;
        return;
      }
    }
    ussleep(SYNC_STEP_MS);
  }
}

void udp_raw_step() {
  LinkNoCancel no_cancel;
  std::lock_guard<std::mutex> guard(raw_lock);
  step_locked();
}

int udp_raw_due_in_ms() {
  std::lock_guard<std::mutex> guard(raw_lock);
  for (const RawJob &j : jobs)
    if (j.state == JOB_WAITING || j.state == JOB_QUEUED) return RAW_STEP_MS;
  return -1;
}
