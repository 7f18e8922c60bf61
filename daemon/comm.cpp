// Link channels and the worker steps of the device link: opening and closing
// the serial line and the peer protocol's two UDP sockets (main thread, at
// start-up and stop), the link heartbeat CommTimer (main loop), and the
// network, serial receive and serial request steps (their worker threads; in
// vigentd_mono CommTimer runs them inline).  Writes the channel globals
// below, PortState.PortOpen and CheckInterval10, the port request lock and
// current device at initialisation, and the records' AliveTime, Busy,
// MaxErrors and ErrorCount.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "daemon/daemon.h"
#include "daemon/device/decode.h"
#include "daemon/device/device.h"
#include "daemon/device/usb_com.h"
#include "daemon/peer/peer.h"

u32 serial_dev = 0;
u32 tcpip_dev = 0;
u32 serial_error = 0;
u32 tcpip_error = 0;
u32 snmp_error = 0;
s32 active_udp_socket = 0;
s32 pasive_udp_socket = 0;

namespace {

enum : int {
  USB_REPORT_SIZE = 1200,  // bytes of one USB report buffer
  USB_MIN_INTERVAL10 = 30, // CheckInterval10 at least this on USB (3 s between requests)
  MAX_ERRORS_TTY = 5,      // error limit of a unit on a tty
  MAX_ERRORS_USB = 8,      // error limit of a unit on the USB interface
  PASS_QUARTER_MS = 250,   // ms: vigentd_mono wakes at least at every quarter second ...
  PASS_MARGIN_MS = 5,      // ... this many ms after it, once the seconds clock shows it
};

// [Serial_00] Device is exactly "USB": the USB interface, in the builds that
// have the USB transport.
bool usb_interface() { return strcmp(field_str(INI.SerialPort.Device).c_str(), "USB") == 0; }

// Takes the data bytes of one USB report into buf (which holds far more
// than one report): their number, 0 when none.
int take_usb_report(u8 *buf, int size) {
  (void)size;
  return usb_transport->get(buf);
}

}  // namespace

int open_serial_port() {
  if (serial_dev == 0) {
    printfc("\n\rDevice(s) is not have serial connection !\n\r");
    return 1;
  }
  std::string device = field_str(INI.SerialPort.Device);
  bool usb = daemon_has_usb && usb_interface();
  u16 interval10 = static_cast<u16>(INI.SerialPort.CheckRate * 10u);
  if (usb && interval10 < USB_MIN_INTERVAL10) interval10 = USB_MIN_INTERVAL10;
  if (device.empty()) {
    // No port to open.  The engine is initialised all the same, so that it
    // counts time-outs with CheckRate + 4 s and the usual error limit (and
    // reports the units lost) instead of polling with zero limits.
    SM->PortState.CheckInterval10 = interval10;
    init_sercom();
    return 0;
  }
  copy_field(use_port, USE_PORT_WIDTH, device.c_str());
  use_port[USE_PORT_WIDTH] = '\0';
  printfc("\n\rOpen serial port %s [%u Bd]... ", use_port, static_cast<unsigned>(INI.SerialPort.Baudrate));
  if (setup_tty(INI.SerialPort.Baudrate) != 0) return 20;
  printfc("OK");
  SM->PortState.CheckInterval10 = interval10;
  SM->PortState.PortOpen = 1;
  init_sercom();
  return 0;
}

int close_serial_port(int x) {
  close_tty(0);
  return x;
}

void init_sercom() {
  SM->PortRequest.Lock = 0;
  cakaj_data = 0;
  zapisuj = 0;
  wait_packet = 0;
  posli_odpoved = 1;
  TIMEOUT = SM->PortState.CheckInterval10 / 10 + 4;
  u8 max_errors = daemon_has_usb && usb_interface() ? MAX_ERRORS_USB : MAX_ERRORS_TTY;
  for (int i = 0; i < MAX_UPS; i++) {
    DeviceRecord *rec = SM_DEV[i];
    if (rec->Name[0] == '\0' || rec->PortIndex != 0) continue;
    if (rec->Connection != 0 && rec->Connection != 1) continue;
    rec->Busy = 0;
    rec->MaxErrors = max_errors;
    rec->ErrorCount = 0;
  }
  current_device_store(15);
  next_dev();
  read_last_time = wall_seconds();
}

// The peer protocol's two sockets (udp_proto.cpp).
int open_tcpip_port() { return udp_open_ports(); }

int close_tcpip_port(int x) { return udp_close_ports(x); }

void link_pass_wait() {
  // Work that cannot wait: the pause stays the short tick of the pass.
  if (tick_due_now()) {
    s_tick();
    return;
  }
  // Everything else the link services and the engine do comes with a
  // descriptor (bytes on the line, datagrams) or waits for a new second of
  // real_time; the quarter-second wake also picks up what the status
  // console places in the store (as the serial request tick of vigentd
  // does) and paces the peer poller.
  pollfd fds[3];
  int n = 0;
  int tty = serial_dev != 0 && serial_error == 0 ? s_port_fd() : -1;
  if (tty >= 0) fds[n++] = {tty, POLLIN, 0};
  for (s32 sock : {pasive_udp_socket, active_udp_socket})
    if (sock > 0) fds[n++] = {sock, POLLIN, 0};
  int into = static_cast<int>(wall_ms() % 1000) % PASS_QUARTER_MS;
  int timeout = PASS_QUARTER_MS - into + PASS_MARGIN_MS;
  int due = udp_step_due_in_ms();
  if (due >= 0 && due + 1 < timeout) timeout = due + 1;
  wait_input(fds, n, timeout);
}

int CommTimer(int x) {
  if (SM == nullptr) return x;
  u32 now = real_time;
  {
    StatusWordLock hold;
    for (int i = 0; i < MAX_UPS; i++) {
      DeviceRecord *rec = SM_DEV[i];
      if (rec->Name[0] == '\0') continue;
      u8 c = rec->Connection;
      bool stamp = (c == 0 && serial_error == 0) || (c >= 3 && c <= 5 && tcpip_error == 0) ||
                   (c == 2 && snmp_error == 0);
      if (stamp) rec->AliveTime = now;
    }
  }
  if (!daemon_has_threads) {
    NetworkComm(0);
    SerialCommRQ(0);
    SerialComm(0);
  }
  return x;
}

// The network step: the peer protocol's receive path and the poller of
// the TCP/IP units (udp_proto.cpp, udp_poll.cpp).
int NetworkComm(int x) { return udp_network_step(x); }

int SerialComm(int x) {
  if (serial_dev == 0 || serial_error != 0) return x;
  if (daemon_has_usb && usb_interface()) {
    u8 report[USB_REPORT_SIZE];
    memset(report, 0, sizeof report);
    int n = take_usb_report(report, static_cast<int>(sizeof report));
    if (n > static_cast<int>(sizeof report)) n = static_cast<int>(sizeof report);
    if (n > 0 && k_monitor > 3) {
      printfc("\n  Len=%i  ", n);
      usb_transport->print_hex(report, n);
      fflush(stdout);
    }
    for (int i = 0; i < n; i++) spracuj_port(report[i]);
    return x;
  }
  for (;;) {
    // The blocking tty keeps the reader in this loop while the port works;
    // the single-threaded build leaves it as soon as nothing is waiting.
    if (daemon_has_threads) printfc(".");
    int c = s_read();
    if (c < 0) break;
    spracuj_port(static_cast<u8>(c));
  }
  return x;
}

int SerialCommRQ(int x) {
  if (serial_dev == 0 || serial_error != 0) return x;
  if (k_monitor > 3) printfc("%%");
  if (!bDebugNoComm) TimerProcessing(0);
  return x;
}
