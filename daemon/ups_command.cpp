// UPS switch-off and command requests (KovantUPSOFF, KovantUPSCommand) with
// their VANTO and DORIX command frames, the wait for a port request's result
// (send_dr_packet) and the network forwarding block (send_net_direct_packet).
// Run in the thread of their caller: the main thread (shutdown procedure,
// scheduler, sensor events) or the network thread (peer requests).  Write
// the last-command record of PortState, the port request block while they
// hold it, RemoteRequest, ups_port and last_RQ_result.
#include "daemon/ups_command.h"

#include <pthread.h>
#include <time.h>

#include <cstdio>
#include <string>

#include "daemon/daemon.h"
#include "daemon/sharecom.h"
#include "daemon/udp.h"

std::atomic<u16> ups_port{0};
std::atomic<s32> last_RQ_result{0};
char Actual_IPAddress[20] = "";
u16 Actual_Device = 1;

namespace {

// DeviceRecord.Connection values this file routes on.
enum : u8 {
  CONN_TCPIP = 3,      // peer protocol at the configured port
  CONN_VKT = 4,        // network adapter: takes no commands
  CONN_TCPIP_ALT = 5,  // peer protocol at the configured port - 4
};

// PortState.LastCommandKind values.
enum : u8 {
  LAST_SWITCH_OFF = 14,
  LAST_COMMAND = 15,
};

// The codes of the VANTO command frame.
enum : u8 {
  VANTO_SWITCH_OFF_DELAY = 1,  // delay of a switch-off with restart (second frame)
  VANTO_RESTART = 2,           // restart time, first frame of a switch-off with restart
  VANTO_CODE_3 = 3,            // command 11
  VANTO_CODE_4 = 4,            // command 4
  VANTO_CODE_5 = 5,            // command 6
  VANTO_SWITCH_OFF = 6,        // switch-off without restart
};

enum : u32 {
  WAIT_LIMIT_S = 14,     // s a wait for the block or for a result may last
  TAKE_GIVE_UP_S = 28,   // s after which a block held by another thread is given up
  WAIT_PAUSE_MS = 250,   // ms between two checks
};

enum : u8 {
  LOCK_FREE = 0,
  LOCK_SEEN = 100,       // the forwarding block marks the port request block with it
  STATUS_WAIT_DONE = RQS_FINAL_MAX,
};

enum : int {
  COMMAND_FRAME_MAX = 24,  // bytes of the longest command frame (20)
  PEER_PAYLOAD = 4,        // bytes of a switch-off or command datagram's payload
};

// The thread that ran the program's static initialisation: the main thread.
const pthread_t main_thread = pthread_self();

// This thread holds the port request block for a request of this file.  A
// request that arrives on the same thread meanwhile (a peer's request read
// by the link services that a wait runs in the build without threads) is
// refused: the block cannot be taken twice.
thread_local bool holding_block = false;

u32 monotonic_seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<u32>(ts.tv_sec);
}

// One wait step: on the main thread, or in the build without threads, a
// main-loop pass without the engine (heartbeat, watchdog, link services) and
// the link-alive stamps; then the pause.  The pass names each unit in turn
// as current, so the caller's evaluation context is put back.
void default_wait_step() {
  if (!daemon_has_threads || pthread_equal(pthread_self(), main_thread)) {
    s16 dev = actual_ctrl_dev.load();
    s16 group = actual_ctrl_group.load();
    main_looping(0);
    CommTimer(0);
    actual_ctrl_dev = dev;
    actual_ctrl_group = group;
  }
  ussleep(WAIT_PAUSE_MS);
}

// The shared bytes that other threads and the status console also write.
u8 load_u8(const u8 &b) { return __atomic_load_n(&b, __ATOMIC_ACQUIRE); }
void store_u8(u8 &b, u8 v) { __atomic_store_n(&b, v, __ATOMIC_RELEASE); }

// What a request needs of its unit, read once at its start.
struct Target {
  u8 family = 0;
  u8 connection = 0;
  u8 port = 0;
  u8 address = 0;
  u8 state = 0;                // DeviceData.StateCopy
  bool firmware_qvr352 = false;  // FirmwareText begins with "QVR352"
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
  t.firmware_qvr352 = memcmp(rec.DeviceData.FirmwareText, "QVR352", 6) == 0;
  t.host = field_str(rec.Host);
  t.device_no = rec.DeviceNo;
  t.password = rec.PeerPassword;
  t.name = field_str(rec.Name);
  return t;
}

// The last-command record of the port state area (one port: the area of
// port 1).
void record_command(u8 kind, u16 arg1, u16 arg2) {
  PortState &ps = SM->PortState;
  ps.LastCommandKind = kind;
  ps.LastCommandArg1 = arg1;
  ps.LastCommandArg2 = arg2;
}

void note_failure(const std::string &what, const std::string &name, const char *outcome) {
  char line[160];
  snprintf(line, sizeof line, "%s for %s %s", what.c_str(), name.c_str(), outcome);
  printfc("\n\r%s", line);
  Log_event(line, 99);
}

std::string command_text(u16 command) { return "UPS command " + std::to_string(command); }

bool is_dorix(u8 family) { return family == FAMILY_DORIX || family == FAMILY_DORIX_STS; }

u16 cap(u16 value) { return value > UPS_COMMAND_CAP ? static_cast<u16>(UPS_COMMAND_CAP) : value; }

/* Command frames.
 *
 * VANTO, 5 bytes:  B0+address | code | value low | value high | sum of bytes 0..3
 *
 * DORIX, ASCII:    STX | ' ' | '!'+address | text (two letters, two count
 *                  digits, data) | four check characters of bytes 1..end of
 *                  the text (command frame kind) | ETX
 * A 16-bit number in the text is four characters, 0x30 + each 4-bit group
 * from the most significant. */

int vanto_frame(u8 *out, u8 address, u8 code, u16 value) {
  out[0] = static_cast<u8>(0xB0 + address);
  out[1] = code;
  out[2] = static_cast<u8>(value & 0xFF);
  out[3] = static_cast<u8>(value >> 8);
  out[4] = static_cast<u8>(out[0] + out[1] + out[2] + out[3]);
  return 5;
}

std::string dorix_number(u16 v) {
  std::string s(4, '0');
  for (int i = 0; i < 4; i++) s[i] = static_cast<char>(0x30 + ((v >> (12 - 4 * i)) & 0xF));
  return s;
}

int dorix_frame(u8 *out, u8 address, const std::string &text) {
  int n = 0;
  out[n++] = STX;
  out[n++] = ' ';
  out[n++] = static_cast<u8>(0x21 + address);
  for (char c : text) out[n++] = static_cast<u8>(c);
  vytvor_crc(FAMILY_COMMAND, out, n);
  n += 4;
  out[n++] = ETX;
  return n;
}

// The VANTO code of a command; 0 when the family has no frame for it.
u8 vanto_command_code(u16 command) {
  switch (command) {
    case UPS_CMD_BATTERY_TEST: return VANTO_CODE_4;
    case UPS_CMD_6: return VANTO_CODE_5;
    case UPS_CMD_11: return VANTO_CODE_3;
    default: return 0;
  }
}

// The DORIX text of a command (family 21 only); nullptr when none.
const char *dorix_command_text(u16 command) {
  switch (command) {
    case UPS_CMD_UPS_TEST: return "TG00";
    case UPS_CMD_BATTERY_TEST: return "TB03005";
    case UPS_CMD_PANEL_TEST: return "TP00";
    case UPS_CMD_6: return "CD00";
    case UPS_CMD_7: return "CA011";
    case UPS_CMD_8: return "CA010";
    case UPS_CMD_9: return "CB01E";
    case UPS_CMD_10: return "CB01D";
    case UPS_CMD_11: return "CB01B";
    case UPS_CMD_12: return "CB01I";
    default: return nullptr;
  }
}

// Waits for the port request block and takes it.  A block held by another
// writer for more than 14 s is freed by force; one that this daemon's own
// other writer still holds after 28 s is given up.  false: not taken.
bool take_block() {
  if (holding_block) return false;
  u32 start = ups_wait_clock();
  bool forced = false;
  for (;;) {
    if (port_request_take() == 1) {
      holding_block = true;
      return true;
    }
    u32 waited = ups_wait_clock() - start;
    if (waited > WAIT_LIMIT_S && !forced) {
      store_u8(SM->PortRequest.Lock, LOCK_FREE);
      forced = true;
      continue;
    }
    if (waited > TAKE_GIVE_UP_S) return false;
    ups_wait_step();
  }
}

void give_block() {
  port_request_give();
  holding_block = false;
}

// Fills the held block with one frame for unit device and waits for its
// result.  Returns the request status (0 answered).
u8 send_frame(u16 device, u8 family, const u8 *frame, int n) {
  PortRequest &pr = SM->PortRequest;
  pr.RawDevice = device;
  pr.RawFamily = family;
  pr.RequestCode = RQ_RAW_CMD;
  pr.Reserved = 0;
  memset(pr.RawData, 0, sizeof pr.RawData);
  memcpy(pr.RawData, frame, static_cast<size_t>(n));
  pr.RawLength = static_cast<u16>(n);
  send_dr_packet();
  return static_cast<u8>(last_RQ_result.load());
}

// A frame of a request on the serial line: sent, and its missing answer noted.
void send_noted(const Target &t, u16 device, u8 family, const u8 *frame, int n, const std::string &what) {
  if (send_frame(device, family, frame, n) != RQS_ANSWERED) note_failure(what, t.name, "got no answer");
}

// A switch-off or command datagram to a unit behind another daemon.  Nothing
// waits for the peer: RemoteRequest.Status is set to 0.
void send_peer(const Target &t, u16 type, const u8 (&payload)[PEER_PAYLOAD], const std::string &what) {
  int r = udp_rq_send(active_udp_socket, type, t.host.c_str(), t.device_no, payload, PEER_PAYLOAD, t.connection,
                      t.password);
  store_u8(SM->RemoteRequest.Status, RQS_ANSWERED);
  if (r != 0) note_failure(what, t.name, "could not be sent");
}

bool peer_connection(u8 c) { return c == CONN_TCPIP || c == CONN_TCPIP_ALT; }

}  // namespace

void (*ups_wait_step)() = default_wait_step;
u32 (*ups_wait_clock)() = monotonic_seconds;

int KovantUPSOFF(u16 device, u16 delay, u16 restart) {
  if (delay == 0 || delay == 0xFFFF) return 1;
  printfc("\n\rKovantUPSOFF(index=%u,delay=%u,reboot=%u)", static_cast<unsigned>(device),
          static_cast<unsigned>(delay), static_cast<unsigned>(restart));
  if (!usable_slot(device)) return 1;
  record_command(LAST_SWITCH_OFF, delay, restart);
  Target t = read_target(device);
  ups_port = t.port;
  const std::string what = "Switch-off request";

  // A unit in bit 2 of its state byte does not take a restart (DORIX units
  // with "QVR352" firmware do).
  bool state_bit2 = (t.state & 0x04) != 0;
  if (t.family == FAMILY_VANTO && state_bit2) restart = UPS_NO_RESTART;
  if (is_dorix(t.family) && !t.firmware_qvr352 && state_bit2) restart = UPS_NO_RESTART;

  if (t.connection == CONN_VKT) return 1;
  if (peer_connection(t.connection)) {
    u8 payload[PEER_PAYLOAD];
    put_le16(payload, delay);
    put_le16(payload + 2, restart);
    send_peer(t, SET_UPSSHUTDOWN, payload, what);
    return 0;
  }
  if (t.family != FAMILY_VANTO && !is_dorix(t.family)) return 0;
  if (!take_block()) {
    note_failure(what, t.name, "could not be sent");
    return 0;
  }
  u8 frame[COMMAND_FRAME_MAX];
  bool with_restart = restart != UPS_NO_RESTART;
  if (t.family == FAMILY_VANTO && with_restart) {
    int n = vanto_frame(frame, t.address, VANTO_RESTART, cap(restart));
    send_noted(t, device, FAMILY_VANTO, frame, n, what);
    // The delay frame takes the block again.
    give_block();
    if (!take_block()) {
      note_failure(what, t.name, "could not be sent");
      return 0;
    }
    n = vanto_frame(frame, t.address, VANTO_SWITCH_OFF_DELAY, cap(delay));
    send_noted(t, device, FAMILY_VANTO, frame, n, what);
  } else if (t.family == FAMILY_VANTO) {
    int n = vanto_frame(frame, t.address, VANTO_SWITCH_OFF, cap(delay));
    send_noted(t, device, FAMILY_VANTO, frame, n, what);
  } else {
    std::string text = with_restart ? "CR08" + dorix_number(cap(delay)) + dorix_number(cap(restart))
                                    : "CS04" + dorix_number(cap(delay));
    int n = dorix_frame(frame, t.address, text);
    send_noted(t, device, FAMILY_DORIX, frame, n, what);
  }
  give_block();
  return 0;
}

int KovantUPSCommand(u16 device, u16 command, u16 value) {
  if (!usable_slot(device)) return 1;
  record_command(LAST_COMMAND, command, value);
  Target t = read_target(device);
  ups_port = t.port;
  const std::string what = command_text(command);

  if (t.connection == CONN_VKT) return 1;
  if (peer_connection(t.connection)) {
    u8 payload[PEER_PAYLOAD];
    payload[0] = static_cast<u8>(command & 0xFF);
    payload[1] = 0;
    put_le16(payload + 2, value);
    send_peer(t, SET_UPSCOMMAND, payload, what);
    return 0;
  }

  // The frame of the command for this family; serial frames carry no value.
  u8 frame[COMMAND_FRAME_MAX];
  int n = 0;
  u8 family = 0;
  if (t.family == FAMILY_VANTO) {
    u8 code = vanto_command_code(command);
    if (code != 0) n = vanto_frame(frame, t.address, code, 0);
    family = FAMILY_VANTO;
  } else if (t.family == FAMILY_DORIX) {
    const char *text = dorix_command_text(command);
    if (text != nullptr) n = dorix_frame(frame, t.address, text);
    family = FAMILY_DORIX;
  }
  // The block is awaited even when no frame follows.
  if (!take_block()) {
    if (n > 0) note_failure(what, t.name, "could not be sent");
    return 0;
  }
  if (n > 0) send_noted(t, device, family, frame, n, what);
  give_block();
  return 0;
}

void send_dr_packet() {
  if (SM == nullptr) {
    last_RQ_result = RQS_NOT_SENT;
    return;
  }
  u8 &status = SM->PortRequest.RequestStatus;
  u32 start = ups_wait_clock();
  last_RQ_result = 255;
  store_u8(status, RQS_QUEUED);
  for (;;) {
    u8 s = load_u8(status);
    last_RQ_result = s;
    if (s <= STATUS_WAIT_DONE) return;
    ups_wait_step();
    if (ups_wait_clock() - start > WAIT_LIMIT_S) {
      // Time-out, unless the engine has just reported a result.
      u8 expected = load_u8(status);
      while (expected > STATUS_WAIT_DONE &&
             !__atomic_compare_exchange_n(&status, &expected, static_cast<u8>(RQS_TIMEOUT), false,
                                          __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      }
    }
  }
}

void send_net_direct_packet() {
  if (SM == nullptr) return;
  RemoteRequest &rr = SM->RemoteRequest;
  PortRequest &pr = SM->PortRequest;

  // Take the forwarding block; one left busy for more than 14 s is taken over.
  u32 start = ups_wait_clock();
  for (;;) {
    u8 expected = 0;
    if (__atomic_compare_exchange_n(&rr.Busy, &expected, static_cast<u8>(1), false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE))
      break;
    if (ups_wait_clock() - start > WAIT_LIMIT_S) {
      store_u8(rr.Busy, 1);
      break;
    }
    ups_wait_step();
  }

  rr.Device = static_cast<u8>(pr.RawDevice & 0xFF);
  rr.Family = pr.RawFamily;
  rr.RequestCode = pr.RequestCode;
  rr.Reserved = pr.Reserved;
  store_u8(rr.Status, load_u8(pr.RequestStatus));
  memcpy(rr.RawData, pr.RawData, sizeof rr.RawData);
  rr.RawLength = pr.RawLength;
  memcpy(rr.Answer, pr.Answer, sizeof rr.Answer);
  rr.AnswerLength = pr.AnswerLength;
  store_u8(pr.Lock, LOCK_SEEN);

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

  store_u8(pr.Lock, load_u8(rr.Busy));
  pr.RawDevice = rr.Device;
  pr.RawFamily = rr.Family;
  pr.RequestCode = rr.RequestCode;
  pr.Reserved = rr.Reserved;
  store_u8(pr.RequestStatus, load_u8(rr.Status));
  memcpy(pr.RawData, rr.RawData, sizeof pr.RawData);
  pr.RawLength = rr.RawLength;
  memcpy(pr.Answer, rr.Answer, sizeof pr.Answer);
  pr.AnswerLength = rr.AnswerLength;
  store_u8(rr.Busy, 0);
}
