// The daemon's side of the peer protocol, the map of daemon/peer/: the
// functions and module state of the four files that speak it (the wire
// format and the sockets are the link library's, daemon/link/peer_wire.h
// and udp_socket.h):
//   udp_proto.cpp  the request and response senders, the channel opening
//   udp_agent.cpp  the agent: the answers to requests (network and modem threads)
//   udp_raw.cpp    the agent's raw requests, answered when their result arrives
//   udp_poll.cpp   the receive path, the responses and the poller of the
//                  units reached over the network (network thread)
// and the UPS switch-off and command requests, which go out as a frame
// through the port request block or as a peer request (ups_command.cpp,
// declared in ups_command.h).
#pragma once

#include <netinet/in.h>

#include <atomic>

#include "common/common.h"
#include "daemon/link/peer_wire.h"
#include "daemon/link/udp_socket.h"

/* ------------------------------------------------------------- udp_proto.cpp
 * The senders and the module buffers. */

// The last datagram received: its bytes (header in host order once the
// receive path converted it), its length and its header.  udp_receive only
// (network thread).
extern u8 in_packet[UDP_PACKET_MAX];
extern s32 in_length;
extern UdpHeader in_packet_header;
// The response under construction and its total length.  The receive path
// and udp_rs_send only (network thread).
extern u8 out_packet[UDP_PACKET_MAX];
extern s32 out_length;
// The request under construction, its length and its header in host order.
// udp_rq_send only, under its lock (network thread and main thread).
extern u8 out_packet1[UDP_PACKET_MAX];
extern s32 out_length1;
extern UdpHeader out_packet_header;
// Sender of the last datagram (udp_receive), where the last response went
// (udp_rs_send) and where the last request went (udp_rq_send, under its lock).
extern sockaddr_in from_receive;
extern sockaddr_in from_response;
extern sockaddr_in from_request;
// Sender of the last datagram in dotted form.  udp_receive only.
extern char last_snmp_peer_name[UDP_PEER_NAME_WIDTH + 1];

// Builds and sends one request: type, device number, payload by type
// (GET_DEVDATA the version text; SET_RQ the RemoteRequest image of the store;
// SET_UPSSHUTDOWN and SET_UPSCOMMAND `length` bytes of data), the password
// digest, to host at the port of the connection type.  0 sent (also when the
// system's send failed), 1 bad address (not resolvable, broadcast, or no
// port for the connection type: nothing sent), 9 no socket.  Calls never
// overlap: one lock is held for the whole call.
int udp_rq_send(s32 socket, u16 type, const char *host, u16 device, const u8 *data, u16 length,
                u8 connection, u16 password);
// Sends the response in out_packet (out_length bytes, header already in
// wire order) to from_receive.  0 sent (also when the send failed),
// 1 nothing to send (16 bytes or less), 9 no socket.
int udp_rs_send(s32 socket);
// The same for a datagram of length bytes held elsewhere (browse answers).
int udp_rs_send_datagram(s32 socket, const u8 *datagram, s32 length);
// The same to the address `to`, leaving the module state alone: any thread
// may call it (the answers of raw requests).
int udp_rs_send_to(s32 socket, const u8 *datagram, s32 length, const sockaddr_in &to);

// The peer-protocol part of the channel opening: the requesting socket on
// SharedHeader.ActivePort (when set) and the answering socket on
// PassivePort (when [Network] Server is set), each tried whatever became of
// the other (the units' host names are resolved at each send, by
// udp_rq_send).  0 ready, 1 a socket cannot be opened.  Main thread, at
// start-up.
int udp_open_ports();
// The closing: the sockets stay open until the process ends.  Returns x.
int udp_close_ports(int x);

/* ------------------------------------------------------------- udp_agent.cpp
 * The agent.  udp_agent_parse runs under one lock: the network thread and
 * the modem thread both call it. */

// Device slot a raw frame is forwarded for; 0xFFFE and 0xFFFD mean the
// identification mode (the status console's).  Written by SetRQ only.
extern std::atomic<u16> SM_Index;

// Handles one request (header already in host order) of length bytes and
// prepares the response in response (at least UDP_PACKET_MAX bytes; header
// in host order: the request's Ident and Dev, or 250 for an error reply,
// Size = payload length, Password 0, RR 1) with its total length in
// *response_length; 16 means nothing is to be sent.  Bytes beyond length are
// never read (missing header fields count as 0).  sender (IPv4, network
// order; 0 for the modem line) keys the limit of wrong digests: after 5
// wrong digests within a minute that sender gets no answer at all for the
// next minute, and the event log says so once; socket is used by
// GET_BROWSEDATA, which sends its datagrams itself (none with socket 0),
// and by SET_RQ: a raw frame that came in on a socket is handed to the port
// request block and answered later, to sender and sender_port (network
// order) on that socket, by udp_raw_step (the response stays at 16 bytes
// unless the request is refused at once); on the modem line (socket 0) the
// call waits for the frame's result, outside the lock.  0: the datagram is
// a response (nothing to send); 1: a response was prepared.
int udp_agent_parse(const u8 *request, s32 length, u8 *response, s32 *response_length, u32 sender,
                    s32 socket, u16 sender_port = 0);
// Puts [System] PasswordProtection, when set, into the Password field of a
// prepared response (header in host order), unless it is the error reply
// that refuses a wrong password: that one must not hand out the digest.
void udp_agent_sign(u8 *response, s32 response_length);
// Forgets the wrong digests counted per sender and across all senders, and
// the senders of a right digest (tests).
void udp_agent_forget_guesses();

// The handlers of udp_agent_parse: each writes its payload after the header
// in response and sets *response_length.  The request header is in host order.
void GetIdentif(const u8 *request, s32 length, u8 *response, s32 *response_length);
void GetStatus(const u8 *request, s32 length, u8 *response, s32 *response_length);
// GetDevData answers every configured unit with its 676-byte block.
void GetDevData(const u8 *request, s32 length, u8 *response, s32 *response_length);
// SetRQ carries out the raw frame of a checked SET_RQ and waits for its
// result (udp_raw.cpp; the modem line's road).
void SetRQ(const u8 *request, s32 length, u8 *response, s32 *response_length);
void GetBrowseData(const u8 *request, s32 length, u8 *response, s32 *response_length, s32 socket);
// Turns the prepared response into an error reply with code.
void SendError(u8 *response, s32 *response_length, u16 code);

/* --------------------------------------------------------------- udp_raw.cpp
 * The agent's raw requests (SET_RQ), answered when their result arrives.
 * At most one per sender (address and port) is outstanding; the others that
 * find the port request block taken wait for it in the order they came. */

// Starts the raw request of a checked SET_RQ (header in host order) whose
// response header is prepared in response: its frame goes to the port
// request block as soon as the block is free, and its answer goes to `from`
// on socket once the request engine has reported (or with status 3 after
// 14 s).  When the request is refused at once the response holds the
// answer to send now: error reply 5 ("RQ Lock") when this sender already
// has a raw request outstanding or 16 are followed, error reply 1 for a
// device number that names no slot, status 2 (not sent) for a unit that
// takes no frames here; else it stays at 16 bytes.  Under the agent's lock.
void udp_raw_start(const u8 *request, s32 length, u8 *response, s32 *response_length, s32 socket,
                   const sockaddr_in &from);
// One step of the raw requests: answers the one whose result arrived or
// whose wait ran out, gives the free block to the oldest waiting one, and
// answers error 5 to one that has waited TIMEOUT + 5 s for the block.  Any
// thread; the network step runs it, and the waits of the UPS requests on a
// worker thread, so that a peer's switch-off that waits for the block on
// the network thread does not wait on itself.
void udp_raw_step();
// Milliseconds until udp_raw_step should run again: 100 while a raw request
// is outstanding, -1 when none is.
int udp_raw_due_in_ms();

/* -------------------------------------------------------------- udp_poll.cpp
 * The receive path and the poller.  Network thread (vigentd_mono: main loop). */

// 1 while udp_receive processes a datagram (re-entry guard).
extern std::atomic<u8> TCPIP_in_receive;
// Slot the poller asked last; starts at 0.  TimerProcessing1 only.
extern u16 tcpip_dev_index;

// Reads and processes one datagram waiting on socket: a request goes to the
// agent (only when [Network] Server is set) and its answer back to the
// sender; a response is applied to the units it answers.  Results: 0 one
// datagram taken (processed or dropped; also an empty one), 1 nothing
// waiting, 2 read error, 9 no socket, 200 another call is still processing.
int udp_receive(s32 socket);
// Applies one response (header in host order, length bytes) to a device
// record, by its type.
void analyze_data(const u8 *datagram, u16 device, DeviceRecord *record, s32 length);
// In identification mode (SM_Index 0xFFFE or 0xFFFD) copies the identity kept
// in RemoteIdent into the record: 0; else nothing: 1.
int CopyRemote(DeviceRecord *record);
// Forgets every request still awaiting its answer (channel opening; tests).
void udp_forget_requests();
// One step of the poller of the networked units: 0 nothing sent, 1 one
// request sent (or another call still running), 2 no requesting socket.
int TimerProcessing1();
// The network step: datagrams of the answering socket, then of the
// requesting socket, then one poller step when networked units exist, the
// requesting socket is open and "-nocomm" is off.  Returns x.
int udp_network_step(int x);
// Milliseconds until the network step next runs the poller: 0 when it is
// due, -1 when the step has no poller (no peer-protocol unit, no requesting
// socket, or "-nocomm").
int udp_poll_due_in_ms();
// Milliseconds until the network step has work that no datagram brings (the
// poller, an outstanding raw request), -1 none: what the network worker's
// wait is bounded by.
int udp_step_due_in_ms();
