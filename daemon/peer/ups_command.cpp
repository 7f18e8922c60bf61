// UPS switch-off and command requests (KovantUPSOFF, KovantUPSCommand) with
// their VANTO and DORIX command frames, the wait for a port request's result
// (send_dr_packet) and the network forwarding block (send_net_direct_packet).
// Run in the thread of their caller: the main thread (shutdown procedure,
// scheduler, sensor events) or the network thread (peer requests).  Write
// the last-command record of PortState, the port request block while they
// hold it, RemoteRequest, ups_port and last_RQ_result.
#include "daemon/peer/ups_command.h"

#include <pthread.h>
#include <time.h>

#include <cstdio>
#include <string>

#include "daemon/daemon.h"
#include "daemon/device/device.h"
#include "daemon/link/port_request.h"
#include "daemon/peer/peer.h"

std::atomic<u16> ups_port{0};
std::atomic<s32> last_RQ_result{0};
char Actual_IPAddress[20] = "";
u16 Actual_Device = 1;

namespace {

enum : u32 {
  WAIT_LIMIT_S = 14,     // s a wait for the block or for a result may last
  TAKE_GIVE_UP_S = 28,   // s after which a block held by another thread is given up
  WAIT_PAUSE_MS = 250,   // ms between two checks
};

// The thread that ran the program's static initialisation: the main thread.
const pthread_t main_thread = pthread_self();

// This thread holds the port request block for a request of this file.  A
// request that arrives on the same thread meanwhile (a peer's request read
// by the link services that a wait runs in the build without threads) is
// refused: the block cannot be taken twice.
thread_local bool holding_block = false;

// One wait step: on the main thread, or in the build without threads, a
// main-loop pass without the engine (heartbeat, watchdog, link services) and
// the link-alive stamps; then the pause.  On a worker thread the step runs
// the peers' raw requests instead: the network thread that answers one of
// them may be the one waiting here (for a peer's switch-off) for the block
// that request holds.  The pass of the build without threads runs them in
// its network step.
void default_wait_step() {
  if (!daemon_has_threads || pthread_equal(pthread_self(), main_thread)) {
    main_loop_while_blocked();
    CommTimer(0);
  } else {
    udp_raw_step();
  }
  ussleep(WAIT_PAUSE_MS);
}

// The shared bytes that other threads and the status console also write.
void store_u8(u8 &b, u8 v) { __atomic_store_n(&b, v, __ATOMIC_RELEASE); }

// The waits of this daemon's requests: the block is taken over after 14 s
// (when no frame is queued or out), given up after 28 s; a result is
// awaited 14 s.
PortWaits daemon_waits() { return PortWaits{WAIT_LIMIT_S, TAKE_GIVE_UP_S, WAIT_LIMIT_S, ups_wait_step, nullptr}; }

// What a request needs of its unit, read once at its start.
struct Target {
  u8 family = 0;
  u8 connection = 0;
  u8 port = 0;
  u8 address = 0;
  u8 state = 0;                // DeviceData.StateCopy
  std::string host;
  u16 device_no = 0;
  u16 password = 0;
  std::string name;
};

bool usable_slot(u16 device) {
  return SM != nullptr && device < MAX_UPS && SM_DEV[device] != nullptr && SM_DEV[device]->Name[0] != '\0';
}

Target read_target(u16 device) {
  const DeviceRecord &rec = *SM_DEV[device];
  Target t;
  t.family = rec.Family;
  t.connection = rec.Connection;
  t.port = rec.PortIndex;
  t.address = rec.Address;
  t.state = rec.DeviceData.StateCopy;
  t.host = field_str(rec.Host);
  t.device_no = rec.DeviceNo;
  t.password = rec.PeerPassword;
  t.name = field_str(rec.Name);
  return t;
}

void note_failure(const std::string &what, const std::string &name, const char *outcome) {
  char line[160];
  snprintf(line, sizeof line, "%s for %s %s", what.c_str(), name.c_str(), outcome);
  printfc("\n\r%s", line);
  Log_event(line, LOG_PROGRAM);
}

std::string command_text(u16 command) { return "UPS command " + std::to_string(command); }

// Waits for the port request block and takes it (port_lock_wait, with this
// daemon's writers serialised by port_request_take).  false: not taken.
bool take_block() {
  if (holding_block) return false;
  if (!port_lock_wait(SM->PortRequest, [] { return port_request_take() == 1; }, daemon_waits())) return false;
  holding_block = true;
  return true;
}

void give_block() {
  port_request_give();
  holding_block = false;
}

// Fills the held block with one frame for unit device and waits for its
// result.  Returns the request status (0 answered).
u8 send_frame(u16 device, const UpsFrame &f) {
  return port_frame_send(SM->PortRequest, device, f.family, f.bytes, f.length, daemon_waits(), &last_RQ_result);
}

// A frame of a request on the serial line: sent, and its missing answer noted.
void send_noted(const Target &t, u16 device, const UpsFrame &f, const std::string &what) {
  if (send_frame(device, f) != RQS_ANSWERED) note_failure(what, t.name, "got no answer");
}

// A switch-off or command datagram to a unit behind another daemon.  Nothing
// waits for the peer: RemoteRequest.Status is set to 0.
void send_peer(const Target &t, u16 type, const u8 (&payload)[UPS_PEER_PAYLOAD], const std::string &what) {
  int r = udp_rq_send(active_udp_socket, type, t.host.c_str(), t.device_no, payload, UPS_PEER_PAYLOAD, t.connection,
                      t.password);
  store_u8(SM->RemoteRequest.Status, RQS_ANSWERED);
  if (r != 0) note_failure(what, t.name, "could not be sent");
}

}  // namespace

void (*ups_wait_step)() = default_wait_step;

int KovantUPSOFF(u16 device, u16 delay, u16 restart) {
  if (delay == 0 || delay == 0xFFFF) return 1;
  printfc("\n\rKovantUPSOFF(index=%u,delay=%u,reboot=%u)", static_cast<unsigned>(device),
          static_cast<unsigned>(delay), static_cast<unsigned>(restart));
  if (!usable_slot(device)) return 1;
  ups_record_command(SM->PortState, UPS_LAST_SWITCH_OFF, delay, restart);
  Target t = read_target(device);
  ups_port = t.port;
  const std::string what = "Switch-off request";

  restart = ups_restart_rule(t.family, t.state, SM_DEV[device]->DeviceData.FirmwareText, restart);

  if (t.connection == CONN_VKT300) return 1;
  if (ups_peer_connection(t.connection)) {
    u8 payload[UPS_PEER_PAYLOAD];
    ups_peer_payload(SET_UPSSHUTDOWN, delay, restart, payload);
    send_peer(t, SET_UPSSHUTDOWN, payload, what);
    return 0;
  }
  UpsFrames frames;
  if (ups_command_frames(t.family, t.address, UPS_CMD_SWITCH_OFF, delay, restart, dorix_error_control.load(),
                         frames) == 0)
    return 0;
  for (int i = 0; i < frames.count; i++) {
    // Each frame takes the block anew.
    if (!take_block()) {
      note_failure(what, t.name, "could not be sent");
      return 0;
    }
    send_noted(t, device, frames.frame[i], what);
    give_block();
  }
  return 0;
}

int KovantUPSCommand(u16 device, u16 command, u16 value) {
  if (!usable_slot(device)) return 1;
  ups_record_command(SM->PortState, UPS_LAST_COMMAND, command, value);
  Target t = read_target(device);
  ups_port = t.port;
  const std::string what = command_text(command);

  if (t.connection == CONN_VKT300) return 1;
  if (ups_peer_connection(t.connection)) {
    u8 payload[UPS_PEER_PAYLOAD];
    ups_peer_payload(SET_UPSCOMMAND, command, value, payload);
    send_peer(t, SET_UPSCOMMAND, payload, what);
    return 0;
  }

  // The frame of the command for this family; serial frames carry no value.
  UpsFrames frames;
  if (command != UPS_CMD_SWITCH_OFF)
    ups_command_frames(t.family, t.address, command, 0, UPS_NO_RESTART, dorix_error_control.load(), frames);
  // The block is awaited even when no frame follows.
  if (!take_block()) {
    if (frames.count > 0) note_failure(what, t.name, "could not be sent");
    return 0;
  }
  if (frames.count > 0) send_noted(t, device, frames.frame[0], what);
  give_block();
  return 0;
}

void send_dr_packet() {
  if (SM == nullptr) {
    last_RQ_result = RQS_NOT_SENT;
    return;
  }
  port_result_wait(SM->PortRequest, daemon_waits(), &last_RQ_result);
}
void send_net_direct_packet() {
  if (SM == nullptr) return;
  RemoteRequest &rr = SM->RemoteRequest;
  PortRequest &pr = SM->PortRequest;

  // Take the forwarding block; one left busy for more than 14 s is taken over.
  remote_block_take(rr, daemon_waits());
  remote_block_load(rr, pr);

  u16 index = SM_Index.load();
  if (index >= MAX_UPS) {
    copy_field(SM->RemoteHost, field_str(Actual_IPAddress).c_str());
    SM->RemoteDevice = Actual_Device;
  } else {
    const DeviceRecord &target = *SM_DEV[index];
    memcpy(SM->RemoteHost, target.Host, sizeof SM->RemoteHost);
    SM->RemoteDevice = target.DeviceNo;
    rr.Device = static_cast<u8>(index);
  }
  store_u8(rr.Status, RQS_QUEUED);
  // This thread is the one that would read the agent's answer, so the
  // daemon does not send the forwarded frame: the result is "not sent".
  store_u8(rr.Status, RQS_NOT_SENT);

  remote_block_return(pr, rr);
}
