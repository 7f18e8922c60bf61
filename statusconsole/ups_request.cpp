// UPS switch-off and command requests of the status console: the target of a
// request (a unit of the local daemon or the remote target), its frames
// through the port request block of the store (one hand-off routine with the
// daemon, daemon/link/port_request.h) or a peer request 14 or 15 through the
// console's UDP socket, and the outcome.  Writes PortRequest and the
// last-command record of PortState in the store, and ups_outcome.
#include <ctime>

#include "daemon/link/port_request.h"
#include "daemon/link/ups_frames.h"
#include "statusconsole/panel.h"
#include "statusconsole/ups_functions.h"

UpsOutcome ups_outcome = UPS_OUT_NONE;
u8 dorix_error_control = 0;

namespace {

enum : u32 {
  WAIT_LIMIT_S = 14,     // the console's waits for the lock and for the result
  GIVE_UP_S = 28,        // a lock that stays held (its frame in progress) this long is given up
  WAIT_PAUSE_MS = 250,
};

void pause_step() { ussleep(WAIT_PAUSE_MS); }

// The lock wait ends when the operator has gone (a hang-up, the end of the
// input or a stop signal): nothing is sent for nobody.
bool operator_gone() { return panel_wait_cancel != nullptr && panel_wait_cancel(); }

PortWaits console_waits() {
  return PortWaits{WAIT_LIMIT_S, GIVE_UP_S, WAIT_LIMIT_S, panel_wait_step, operator_gone};
}

bool take_lock() { return port_lock_try(SM->PortRequest); }

// What a request needs of its target, resolved at its start.
struct Target {
  u8 connection;
  u8 family;
  u8 address;
  DeviceRecord *rec;  // the record of its data: SM_DEV[index] or SMDEV
  std::string host;
  u16 device_no;
  u16 password;
};

// false when there is nothing to address (no store, a free slot, no record).
bool resolve(u16 device, Target &t) {
  if (device < MAX_UPS) {
    if (SM == nullptr || SM_DEV[device] == nullptr || SM_DEV[device]->Name[0] == '\0') return false;
    DeviceRecord &r = *SM_DEV[device];
    t = Target{r.Connection, r.Family, r.Address, &r, field_str(r.Host), r.DeviceNo, r.PeerPassword};
    return true;
  }
  if (SMDEV == nullptr) return false;
  DeviceRecord &r = *SMDEV;
  t = Target{CONN_TCPIP, r.Family, r.Address, &r, field_str(Actual_IPAddress), Actual_Device, r.PeerPassword};
  return true;
}

// The last-command record of the port, for a unit of the local daemon.
void record_command(u16 device, u8 kind, u16 arg1, u16 arg2) {
  if (device < MAX_UPS && SM != nullptr) ups_record_command(SM->PortState, kind, arg1, arg2);
}

// A peer request 14 or 15 to the target.  Its answer is not awaited, and
// RemoteRequest.Status is left alone: a daemon's forwarded request may be
// waiting on it.
void send_peer(const Target &t, u16 type, const u8 (&payload)[UPS_PEER_PAYLOAD]) {
  int r = active_udp_socket == 0 ? 9
                                 : udp_rq_send(active_udp_socket, type, t.host.c_str(), t.device_no, payload,
                                               UPS_PEER_PAYLOAD, t.connection, t.password);
  ups_outcome = r == 0 ? UPS_OUT_DATAGRAM_SENT : UPS_OUT_DATAGRAM_FAILED;
}

UpsOutcome outcome_of(u8 status) {
  switch (status) {
    case RQS_ANSWERED: return UPS_OUT_ANSWERED;
    case RQS_TIMEOUT: return UPS_OUT_TIMEOUT;
    default: return UPS_OUT_NOT_SENT;
  }
}

// Sends the frames to slot `device` through the port request block, the
// lock held from the first to the last; stops at the first frame that was
// not answered, and before the next frame once the operator has gone.
void send_frames(u16 device, const UpsFrames &frames) {
  PortRequest &pr = SM->PortRequest;
  if (!port_lock_wait(pr, take_lock, console_waits())) {
    ups_outcome = operator_gone() ? UPS_OUT_CANCELLED : UPS_OUT_PORT_BUSY;
    return;
  }
  u8 status = RQS_ANSWERED;
  bool gone = false;
  for (int i = 0; i < frames.count && status == RQS_ANSWERED && !gone; i++) {
    const UpsFrame &f = frames.frame[i];
    status = port_frame_send(pr, device, f.family, f.bytes, f.length, console_waits());
    gone = i + 1 < frames.count && operator_gone();
  }
  port_lock_free(pr);
  ups_outcome = gone ? UPS_OUT_CANCELLED : outcome_of(status);
}

}  // namespace

void (*panel_wait_step)() = pause_step;
bool (*panel_wait_cancel)() = panel_input_gone;

int KovantUPSOFF(u16 device, u16 delay, u16 restart) {
  ups_outcome = UPS_OUT_REFUSED;
  if (delay == 0 || delay == 0xFFFF) return 1;
  if (k_monitor) printfc("\n\rKovantUPSOFF(index=%u,delay=%u,reboot=%u)", device, delay, restart);
  record_command(device, UPS_LAST_SWITCH_OFF, delay, restart);
  Target t;
  if (!resolve(device, t)) return 1;
  restart = ups_restart_rule(t.family, t.rec->DeviceData.StateCopy, t.rec->DeviceData.FirmwareText, restart);
  if (t.connection == CONN_VKT300) return 1;
  if (ups_peer_connection(t.connection)) {
    u8 payload[UPS_PEER_PAYLOAD];
    ups_peer_payload(SET_UPSSHUTDOWN, delay, restart, payload);
    send_peer(t, SET_UPSSHUTDOWN, payload);
    return 0;
  }
  UpsFrames frames;
  if (SM == nullptr ||
      ups_command_frames(t.family, t.address, UPS_CMD_SWITCH_OFF, delay, restart, dorix_error_control, frames) == 0) {
    ups_outcome = UPS_OUT_NO_FRAME;
    return 0;
  }
  send_frames(device, frames);
  return 0;
}

int KovantUPSCommand(u16 device, u16 command, u16 value) {
  ups_outcome = UPS_OUT_REFUSED;
  record_command(device, UPS_LAST_COMMAND, command, value);
  Target t;
  if (!resolve(device, t)) return 1;
  if (t.connection == CONN_VKT300) return 1;
  if (ups_peer_connection(t.connection)) {
    u8 payload[UPS_PEER_PAYLOAD];
    ups_peer_payload(SET_UPSCOMMAND, command, value, payload);
    send_peer(t, SET_UPSCOMMAND, payload);
    return 0;
  }
  // The console sends the commands 4, 6, 11 and 12 only; serial frames carry
  // no value.
  UpsFrames frames;
  bool known = command == UPS_CMD_BATTERY_TEST || command == UPS_CMD_6 || command == UPS_CMD_11 || command == UPS_CMD_12;
  if (SM == nullptr || !known ||
      ups_command_frames(t.family, t.address, command, 0, UPS_NO_RESTART, dorix_error_control, frames) == 0) {
    ups_outcome = UPS_OUT_NO_FRAME;
    return 0;
  }
  send_frames(device, frames);
  return 0;
}

namespace {

enum : u8 { NET_FINAL_MAX = 200 };  // a forwarded request is done at a status of 200 or less

// Waits for the serial engine's report on the frame the block holds (queued
// as 0xFF; 3 written after 14 s).
void send_dr_packet() { port_result_wait(SM->PortRequest, console_waits()); }

// Forwards the port request block to the target's daemon as a SET_RQ
// request through the forward block, reads the answer while it waits (this
// console owns the socket it arrives on) and copies the result back into
// the port request block.
void send_net_direct_packet(const Target &t) {
  RemoteRequest &rr = SM->RemoteRequest;
  PortRequest &pr = SM->PortRequest;
  const PortWaits w = console_waits();
  remote_block_take(rr, w);
  remote_block_load(rr, pr);
  __atomic_store_n(&rr.Status, static_cast<u8>(RQS_SENT), __ATOMIC_RELEASE);
  if (active_udp_socket == 0 ||
      udp_rq_send(active_udp_socket, SET_RQ, t.host.c_str(), t.device_no, nullptr, 0, t.connection, t.password) != 0) {
    // Nothing went out: no answer to wait for.
    __atomic_store_n(&rr.Status, static_cast<u8>(RQS_NOT_SENT), __ATOMIC_RELEASE);
  }
  u32 start = monotonic_seconds();
  while (__atomic_load_n(&rr.Status, __ATOMIC_ACQUIRE) > NET_FINAL_MAX) {
    // The answer lands in RemoteRequest through the receive path.
    udp_receive(active_udp_socket, t.rec);
    if (__atomic_load_n(&rr.Status, __ATOMIC_ACQUIRE) <= NET_FINAL_MAX) break;
    if (monotonic_seconds() - start > w.result_limit_s) {
      __atomic_store_n(&rr.Status, static_cast<u8>(RQS_TIMEOUT), __ATOMIC_RELEASE);
      break;
    }
    w.step();
  }
  remote_block_return(pr, rr);
}

}  // namespace

void send_direct_packet() {
  lastcomtime = real_time;
  Target t;
  if (SM == nullptr || !resolve(SM_Index, t)) return;
  if (SM_Index >= MAX_UPS) {
    send_net_direct_packet(t);
  } else if (t.connection <= 1) {
    send_dr_packet();
  } else if (t.connection > 2) {
    send_net_direct_packet(t);
  }
}

const char *ups_outcome_text(UpsOutcome outcome) {
  switch (outcome) {
    case UPS_OUT_ANSWERED: return "The UPS has answered the request.";
    case UPS_OUT_NOT_SENT: return "The request was not sent to the UPS.";
    case UPS_OUT_TIMEOUT: return "No answer from the UPS (time-out): the request may not have been carried out.";
    case UPS_OUT_PORT_BUSY: return "The serial port stays busy: nothing was sent.";
    case UPS_OUT_NO_FRAME: return "This UPS has no such command: nothing was sent.";
    case UPS_OUT_DATAGRAM_SENT: return "The request was sent to the remote daemon.";
    case UPS_OUT_DATAGRAM_FAILED: return "The request could not be sent to the remote daemon.";
    case UPS_OUT_REFUSED: return "Nothing was sent.";
    case UPS_OUT_CANCELLED: return "The terminal has gone: nothing was sent.";
    case UPS_OUT_NONE: break;
  }
  return "";
}
