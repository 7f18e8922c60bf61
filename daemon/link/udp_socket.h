// The peer protocol's UDP sockets and host addresses (udp_socket.cpp),
// shared by the daemon and the status console: opening and closing a
// socket, host resolution with its kept addresses, the port of a connection
// type, and the two halves of a request sender that both programs' own
// udp_rq_send are made of (building the datagram, sending it to a checked
// destination).
#pragma once

#include <netinet/in.h>

#include "daemon/link/peer_wire.h"

// This machine's host name and its first IPv4 address in dotted form; set
// by udp_open (main thread at start-up), empty until a socket was opened.
extern char local_node[UDP_LOCAL_NODE_WIDTH + 1];
extern char local_ipaddr[UDP_LOCAL_IPADDR_WIDTH + 1];

// Formats four address bytes (network order) as "%d.%d.%d.%d" into a
// buffer of 20 characters of the calling thread and returns it; the
// thread's next call overwrites it.
const char *inet_ntoa_custom(const u8 *bytes);

// Resolves a host name through the system resolver: 1 with its first IPv4
// address (network order) in *first, 0 when it does not resolve.  A text made
// only of decimal digits and '.' (and an empty one) is not looked up: 0.
int mygethostbyname(const char *text, in_addr_t *first);

// The IPv4 address (network order) of a host text of at most
// UDP_HOST_WIDTH characters (a full field needs no NUL): the name resolved
// at this call, else the text read as a dotted address; the result is kept
// for udp_host_kept until the next call or udp_host_forget.  INADDR_NONE
// when it is neither (nothing is kept then) or is the broadcast address.
in_addr_t udp_host_address(const char *host);
// The kept address of a host text (that of the last udp_host_address),
// never looking the name up: for the receive path, which must not wait on
// the resolver.  A dotted text is read as it stands.  INADDR_NONE when
// nothing is kept.
in_addr_t udp_host_kept(const char *host);
// Drops the kept address of a host text (after a failed send): no answer is
// taken for it until the next send has resolved the name again.
void udp_host_forget(const char *host);

// The UDP port a request to a unit of this connection type goes to, from
// this program's configured port P (SharedHeader.PassivePort): 3 -> P,
// 4 -> P - 2, 5 -> P - 4; 0 for any other type (no port is defined).
u16 udp_peer_port(u8 connection);

// Opens a non-blocking, broadcast-enabled, close-on-exec IPv4 UDP socket
// with a receive queue of UDP_RECEIVE_BUFFER bytes (as far as the system
// allows) bound to port on every local address, and fills local_node and
// local_ipaddr.  The descriptor (never 0), or 0 on failure ("UDP socket" and
// the system's error text on standard error for a failed creation or option,
// a trace for a failed bind).
s32 udp_open(u16 port);
// Closes a socket opened by udp_open (nothing for 0).
void udp_close(s32 socket);

// The dotted form of an address in network order (inet_ntoa_custom's buffer).
const char *udp_dotted(in_addr_t address);
// Traces the bytes of a datagram through the byte trace (direction
// TRACE_SENT or TRACE_RECEIVED): the first 30 only unless k_monitor1 is
// above 3.
void udp_trace_bytes(const u8 *data, s32 length, int direction);
// Sends one datagram without waiting; a failure is traced at k_monitor1
// above 3 and otherwise ignored.  false when the system's send failed.
bool udp_send_to(s32 socket, const u8 *data, s32 length, const sockaddr_in &to);

// Builds one request in datagram (at least UDP_PACKET_MAX bytes): the header
// (type, device number, ActualPacket 0, TotalPackets 1, Size = the whole
// datagram, the password digest, RR 0) in wire order, with its host-order
// copy in *header when header is given, then the payload by type: GET_DEVDATA
// the version text; SET_RQ the RemoteRequest image of the store (none without
// a store); SET_UPSSHUTDOWN and SET_UPSCOMMAND `length` bytes of data (none
// for null data); with version_on_reads also GET_IDENTIF, GET_STATUS and
// GET_BROWSEDATA the version text (the status console's read requests; the
// daemon's carry none); other types nothing.  Returns the datagram's length.
s32 udp_build_request(u8 *datagram, UdpHeader *header, u16 type, u16 device, const u8 *data, u16 length,
                      u16 password, bool version_on_reads);
// The refusal of a request whose destination is not valid: traces "ERROR  :
// Bad request IP address [host] for device [device]" (k_monitor1 above 1 or
// k_errorlog) and returns 1.
int udp_bad_request_address(const char *host, u16 device);
// Sends a built request of length bytes to address:port (network order
// address, host order port), which *to records; traced at k_monitor1 above 1
// and 2.  A failed send drops the kept address of host.  Returns 0 (also
// when the send failed).
int udp_send_request(s32 socket, const u8 *datagram, s32 length, u16 type, const char *host, in_addr_t address,
                     u16 port, sockaddr_in *to);
