// The daemon's peer-protocol senders and channel opening: opening the two
// UDP sockets at start-up (main thread), the request sender udp_rq_send
// (network thread and main thread, one call at a time under its lock) and
// the response senders (network thread; the answers of raw requests also
// from the threads that step them).  Writes the module buffers and
// addresses of peer.h and the sockets active_udp_socket and pasive_udp_socket.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "daemon/daemon.h"
#include "daemon/device/device.h"
#include "daemon/peer/peer.h"

u8 in_packet[UDP_PACKET_MAX];
s32 in_length = 0;
UdpHeader in_packet_header;
u8 out_packet[UDP_PACKET_MAX];
s32 out_length = 0;
u8 out_packet1[UDP_PACKET_MAX];
s32 out_length1 = 0;
UdpHeader out_packet_header;
sockaddr_in from_receive;
sockaddr_in from_response;
sockaddr_in from_request;
char last_snmp_peer_name[UDP_PEER_NAME_WIDTH + 1];

namespace {

// udp_rq_send builds in out_packet1 and from_request: one call at a time.
std::mutex rq_lock;

}  // namespace

int udp_rq_send(s32 socket, u16 type, const char *host, u16 device, const u8 *data, u16 length,
                u8 connection, u16 password) {
  if (socket == 0) return 9;
  LinkNoCancel no_cancel;
  std::lock_guard<std::mutex> guard(rq_lock);
  out_length1 = udp_build_request(out_packet1, &out_packet_header, type, device, data, length, password, false);
  in_addr_t address = udp_host_address(host);
  u16 port = udp_peer_port(connection);
  if (address == INADDR_NONE || port == 0) return udp_bad_request_address(host, device);
  return udp_send_request(socket, out_packet1, out_length1, type, host, address, port, &from_request);
}

int udp_rs_send_to(s32 socket, const u8 *datagram, s32 length, const sockaddr_in &to) {
  if (socket == 0) return 9;
  if (k_monitor1 > 1) printfc("UDP  : Send RESPONSE packet to [%s] ... OK ", udp_dotted(to.sin_addr.s_addr));
  if (length <= UDP_HEADER_SIZE) {
    if (k_monitor1 > 1) printfc("NO DATA - SEND RESPONSE ABORTED ! ");
    return 1;
  }
  if (length > UDP_PACKET_MAX) length = UDP_PACKET_MAX;
  if (k_monitor1 > 2) {
    printfc("sent %d bytes to %s: \n", static_cast<int>(length), udp_dotted(to.sin_addr.s_addr));
    udp_trace_bytes(datagram, length, TRACE_SENT);
  }
  udp_send_to(socket, datagram, length, to);
  return 0;
}

int udp_rs_send_datagram(s32 socket, const u8 *datagram, s32 length) {
  if (socket == 0) return 9;
  from_response = from_receive;
  return udp_rs_send_to(socket, datagram, length, from_response);
}

int udp_rs_send(s32 socket) { return udp_rs_send_datagram(socket, out_packet, out_length); }

/* --------------------------------------------------- opening of the channel */

int udp_open_ports() {
  if (SM == nullptr) return 1;
  int result = 0;
  if (tcpip_dev == 0) printfc("\n\rDevice(s) have only passive TCP/IP connection !");
  // The two sockets are tried one after the other: a requesting port that
  // is taken does not keep the agent from answering.
  if (active_udp_socket == 0 && SM->ActivePort != 0) {
    unsigned port = SM->ActivePort;
    printfc("\n\rOpen TCP/IP active port [%u] ... ", port);
    active_udp_socket = udp_open(SM->ActivePort);
    if (active_udp_socket == 0) {
      printfc("\n\rCannot to open TCP/IP active port [%u] ... ", port);
      result = 1;
    } else {
      printfc("OK \n\r");
    }
  }
  if (pasive_udp_socket == 0 && INI.Network.Server) {
    unsigned port = SM->PassivePort;
    printfc("\n\rOpen TCP/IP passive port [%u] ... ", port);
    pasive_udp_socket = udp_open(SM->PassivePort);
    if (pasive_udp_socket == 0) {
      printfc("\n\rCannot to open TCP/IP passive port [%u] ... ", port);
      result = 1;
    } else {
      printfc("OK \n\r");
    }
  }
  udp_forget_requests();
  if (k_monitor == 0) k_monitor1 = 0;
  return result;
}

int udp_close_ports(int x) { return x; }
