// Data acquisition of the status console: keeps the private record SMDEV
// current, for a local device by copying the daemon's record out of the
// store, for the remote device by the cycle of identification, status and
// device-data requests; opens and closes the console's UDP socket and
// publishes its port.  There is no timer: data is read only while read_data
// runs.  Writes SMDEV, the acquisition globals, and in the shared header
// ActivePort, PassivePort and AgentRunning (stale heartbeat).
#include <poll.h>

#include <cstdio>
#include <cstring>

#include "confconsole/console/console.h"
#include "daemon/link/udp_socket.h"
#include "statusconsole/panel.h"

s32 active_udp_socket = 0;
u8 TCPIP_index = 3;
u32 lastrqtime = 0;
u32 lastcomtime = 0;
u32 last_tcpip_response = 0;
int tcpip_errors = 0;
int ready_status = 0;
u8 ready_udp_data = 0;
int comm_lost = 0;

namespace {

enum : int {
  TIMEOUT_S = 4,            // a time-out counts when no answer came for more than this
  ERRORS_LOST = 2,          // tcpip_errors above this: the link is lost
  ERROR_COUNT_REFUSED = 0xFF,
};

// Packet type of each place of the request cycle.
const u16 cycle_type[3] = {GET_IDENTIF, GET_STATUS, GET_DEVDATA};
const char *const cycle_trace[3] = {"\n\r  Read IDENTIF ... ", "\n\r  Read STATUS ... ", "\n\r  Read DEVDATA ... "};

void set_texts(DeviceRecord &rec, int text) {
  copy_field(rec.Message, LangText[text]);
  copy_field(rec.StatusText, LangText[text]);
}

// Waits until a datagram arrives on the socket or the next second of the
// wall clock begins (so the next request may go), whichever comes first.
// Both read the precise clock: time() lags it by up to a tick on a busy
// machine, so a step woken at the start of a second could still see the old
// one and sleep through the whole next second.
void wait_for_step() {
  int ms = static_cast<int>(1000 - wall_ms() % 1000);
  if (ms < 1) ms = 1;
  pollfd p;
  p.fd = active_udp_socket > 0 ? active_udp_socket : -1;
  p.events = POLLIN;
  p.revents = 0;
  poll(&p, 1, ms);
}

bool password_refused_mark(const DeviceRecord &rec) {
  return rec.CommStatus == COMM_BAD_PASSWORD && rec.ErrorCount == ERROR_COUNT_REFUSED;
}

void remote_step() {
  DeviceRecord &rec = *SMDEV;
  u32 rt = real_time;
  // A daemon that refused the digest is asked nothing more with it: the
  // next request waits for a password.
  if (rt - lastrqtime > 0 && !password_refused_mark(rec)) {
    TCPIP_index = TCPIP_index > 1 ? 0 : static_cast<u8>(TCPIP_index + 1);
    if (rec.Family == FAMILY_UNKNOWN) {
      if (k_monitor1 > 1) printfc("\n\r Unknow device type - GET_IDENTIF need !");
      TCPIP_index = 0;
    }
    if (k_monitor1 > 1) printfc("\n\rTCPIP packet index: %u", static_cast<unsigned>(TCPIP_index));
    if (active_udp_socket != 0) {
      u16 type = cycle_type[TCPIP_index];
      if (k_monitor1) {
        printfc("%s", cycle_trace[TCPIP_index]);
        printfc("TCPIP request [%u] to %s [%u]\n\r", static_cast<unsigned>(type), Actual_IPAddress,
                static_cast<unsigned>(Actual_Device));
      }
      udp_rq_send(active_udp_socket, type, Actual_IPAddress, Actual_Device, nullptr, 0, CONN_TCPIP, rec.PeerPassword);
    }
    lastrqtime = rt;
    last_tcpip_response = 0;
    if (lastcomtime == 0) lastcomtime = rt;
  }
  if (rt - lastcomtime > TIMEOUT_S) {
    if (tcpip_errors < 255) tcpip_errors++;
    lastcomtime = rt;
    if (k_monitor1)
      printfc("TCPIP Timeout [CommStatus: %u  Error: %d]\n\r", static_cast<unsigned>(rec.CommStatus), tcpip_errors);
  }
  bool refused = password_refused_mark(rec);
  if (refused) tcpip_errors = ERRORS_LOST + 1;
  if (tcpip_errors > ERRORS_LOST) {
    printfc("ERROR !,");
    if (refused) {
      set_texts(rec, LANG_BAD_PASSWORD);
    } else {
      rec.CommStatus = COMM_TIMEOUT;
      set_texts(rec, LANG_LINK_LOST);
    }
    ready_status = 0;
    rec.DataValid = 0;
  }
  if ((rec.DataValid == 0 || ready_status == 0) && rec.CommStatus != COMM_TIMEOUT &&
      rec.CommStatus != COMM_BAD_PASSWORD) {
    rec.CommStatus = COMM_TIMEOUT;
    set_texts(rec, LANG_NO_DATA);
  }
  if (last_tcpip_response == cycle_type[TCPIP_index]) {
    lastrqtime = 0;
    if (k_monitor1) printfc("OK,");
  }
}

void local_step() {
  DeviceRecord &rec = *SMDEV;
  if (SM_DEV[SM_Index] != nullptr) memcpy(&rec, SM_DEV[SM_Index], sizeof rec);
  if (!daemon_alive()) {
    rec.DataValid = 0;
    copy_field(rec.Message, LangText[LANG_NO_DATA]);
  }
}

}  // namespace

int password_refused() { return SMDEV != nullptr && password_refused_mark(*SMDEV) ? 1 : 0; }

int open_port() {
  u16 port = static_cast<u16>(INI.Network.Port + 2);
  if (SM != nullptr) {
    SM->PassivePort = INI.Network.Port;
    SM->ActivePort = port;
  }
  for (int i = 0; i < PORT_TRIES && active_udp_socket == 0; i++) {
    if (port == 0) continue;
    printfc("Open TCP/IP active port [%u] ... ", static_cast<unsigned>(port));
    active_udp_socket = udp_open(port);
    if (active_udp_socket != 0) {
      printfc("OK \n\r");
      break;
    }
    port = static_cast<u16>(port + 1);
    if (SM != nullptr) SM->ActivePort = port;
    printfc("ERROR !\n\r");
  }
  if (active_udp_socket == 0) return 1;
  set_port();
  return 0;
}

void close_port() {
  udp_close(active_udp_socket);
  active_udp_socket = 0;
}

void set_port() {
  printfc("\n\r");
  printfc(" Active port : %u \n\r", SM != nullptr ? static_cast<unsigned>(SM->ActivePort) : 0u);
  printfc("\n\r");
}

void TimerProcedure() {
  // The step's second and every time the requester stamps come from the
  // same precise clock: a second read from a coarser clock can lag this one
  // at the start of a second, and real_time - lastrqtime would then wrap and
  // send the next request at once.
  real_time = wall_seconds();
  if (active_udp_socket != 0)
    while (udp_receive(active_udp_socket, SMDEV) == 0) {
    }
  if (SM_Index == SM_INDEX_REMOTE)
    remote_step();
  else if (SM_Index < MAX_UPS && SM != nullptr)
    local_step();
  DeviceRecord &rec = *SMDEV;
  comm_lost = (rec.DeviceData.CommStatusCopy > COMM_LOST_ABOVE || rec.CommStatus > COMM_LOST_ABOVE) ? 1 : 0;
  if (rec.DataValid == 0 && comm_lost == 0) copy_field(rec.Message, LangText[LANG_NO_DATA]);
}

int read_data() {
  tcpip_errors = 0;
  SMDEV->Family = FAMILY_UNKNOWN;
  ready_status = 0;
  ready_udp_data = 0;
  u32 start = wall_seconds();
  lastcomtime = start;
  lastrqtime = 0;
  for (;;) {
    TimerProcedure();
    s_tick();
    if (ready_udp_data) return 0;
    if (SM_Index < MAX_UPS) return SM != nullptr && SM->AgentRunning ? 0 : 1;
    if (SM_Index != SM_INDEX_REMOTE || panel_stop) return 1;
    // A refused password does not become right by waiting.
    if (password_refused()) return 1;
    if (wall_seconds() - start > READ_LIMIT_S) return 1;
    // Nothing to send before the next second unless an answer moved the
    // cycle on: wait for a datagram or that second instead of spinning.
    if (lastrqtime != 0) wait_for_step();
  }
}

void load_data() {
  if (SM_Index == SM_INDEX_NONE) return;
  print_escapeseq(0);
  cursor_gotopos(6, 0, 0);
  print_line(1);
  printf("\n\r");
  printf("\n\r%s\n\r", LangText[LANG_READING]);
  printf("\n\r");
  print_line(1);
  print_line(1);
  fflush(stdout);
  int none = read_data();
  // A remote target from the command line or RemoteAutoStart that refuses
  // the empty password goes through the connect step once, as the remote
  // form's would, and is read again with the digest accepted there.  That
  // refusal stands for the step's own probe: the password is asked at once.
  if (none && remote_connect_pending && SM_Index == SM_INDEX_REMOTE && password_refused()) {
    remote_connect_pending = 0;
    if (connect_remote(Actual_IPAddress, Actual_Device, true)) {
      panel_raw_mode();
      if (SM_Index == SM_INDEX_NONE) return;
      none = read_data();
    } else {
      panel_raw_mode();
    }
  }
  if (SM_Index == SM_INDEX_REMOTE && !password_refused()) remote_connect_pending = 0;
  if (none) actual_screen = 99;
}
