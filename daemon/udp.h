// The peer protocol: its wire format (the 16-byte header, the packet types,
// the error codes and every payload record) and the functions and module
// state of the three files that speak it:
//   udp_proto.cpp  sockets, host resolution, the request and response senders
//   udp_agent.cpp  the agent: the answers to requests (network and modem threads)
//   udp_poll.cpp   the receive path, the responses and the poller of the
//                  units reached over the network (network thread)
// Records are held in host order; every multi-byte field on the wire is
// little-endian and is read and written only through the get_/put_ helpers
// below (get_le16/put_le16 at the field's offset), never by laying a record
// over the wire bytes.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>

#include "common/common.h"

enum : int {
  UDP_HEADER_SIZE = 16,     // bytes of UdpHeader
  UDP_PACKET_MAX = 2500,    // bytes of a datagram; longer ones are cut when read
  UDP_HOST_WIDTH = 20,      // characters of a host text (DeviceRecord.Host, SharedHeader.RemoteHost)
  UDP_VERSION_LENGTH = 6,   // characters of UdpCodeVersion sent (no NUL)
  UDP_PEER_NAME_WIDTH = 127,// characters of last_snmp_peer_name
  UDP_LOCAL_NODE_WIDTH = 255,
  UDP_LOCAL_IPADDR_WIDTH = 19,
  // Bytes of receive queue asked for each socket (the system doubles it and
  // may cap it).  The network thread reads the sockets only between its
  // pauses; the system's default queue holds about 256 small datagrams, so
  // a single peer sending a burst would fill it and make the system drop
  // every other peer's requests before the receive path could give each
  // sender its share.
  UDP_RECEIVE_BUFFER = 1 << 20,
};

// The Ident of a datagram.
enum PacketType : u16 {
  GET_IDENTIF = 1,       // answer: IdentRecord
  GET_STATUS = 3,        // answer: StatusRecord
  GET_DEVDATA = 4,       // request carries UdpCodeVersion; answer: DeviceData (wire order)
  SET_RQ = 5,            // request: RawRequestRecord; answer: RawAnswerRecord
  SET_UPSSHUTDOWN = 14,  // request: delay s (u16), restart min (u16, 0xFFFF none); no answer
  SET_UPSCOMMAND = 15,   // request: command (u16), value (u16); no answer
  GET_BROWSEDATA = 16,   // answer: one datagram with a BrowseRecord per configured unit
  UDP_ERROR = 250,       // answer: ErrorRecord
};

// The code of an ErrorRecord.  The agent sends 1, 2, 4, 5 and 99.
enum UdpErrorCode : u16 {
  UDP_ERR_NONE = 0,
  UDP_ERR_BAD_DEVICE_NUMBER = 1,
  UDP_ERR_BAD_DEVICE = 2,
  UDP_ERR_INCOMPATIBLE = 3,
  UDP_ERR_WRONG_PASSWORD = 4,
  UDP_ERR_RQ_LOCK = 5,
  UDP_ERR_BAD_BLOCK = 6,
  UDP_ERR_BAD_IP = 7,
  UDP_ERR_FILE = 8,
  UDP_ERR_UNKNOWN_TYPE = 99,  // a packet type the agent does not serve
};

/* ------------------------------------------------------------ the records */

// Header of every datagram.
struct VIGENT_PACKED UdpHeader {
  u16 Ident;         //  0 PacketType
  u16 Dev;           //  2 device number at the agent: slot + 1, 0xFFFF = all
  u16 ActualPacket;  //  4 always 0
  u16 TotalPackets;  //  6 always 1
  u32 Size;          //  8 request: whole datagram; response: payload only
  u16 Password;      // 12 password digest (request: the target's; response: the agent's or 0)
  u16 RR;            // 14 0 request, 1 response
};
static_assert(sizeof(UdpHeader) == UDP_HEADER_SIZE, "UdpHeader layout");
static_assert(offsetof(UdpHeader, Dev) == 2, "UdpHeader layout");
static_assert(offsetof(UdpHeader, ActualPacket) == 4, "UdpHeader layout");
static_assert(offsetof(UdpHeader, TotalPackets) == 6, "UdpHeader layout");
static_assert(offsetof(UdpHeader, Size) == 8, "UdpHeader layout");
static_assert(offsetof(UdpHeader, Password) == 12, "UdpHeader layout");
static_assert(offsetof(UdpHeader, RR) == 14, "UdpHeader layout");

// Answer to GET_IDENTIF, from the agent's device record of the unit.
struct VIGENT_PACKED IdentRecord {
  char Name[20];            //   0
  char Host[20];            //  20
  u16 DeviceNo;             //  40
  u8 Address;               //  42
  char ConnText[30];        //  43
  u8 Family;                //  73 DeviceFamily
  u8 Connection;            //  74 ConnectionType
  u16 IdentWord;            //  75
  u8 DataReserved[14];      //  77 DeviceData bytes 202..215 as they stand
  u16 TimeToShutdown;       //  91 the agent's system time to shutdown, 0xFFFF none
  u8 Reserved93[14];        //  93 0
  char ModelCode[20];       // 107
};
static_assert(sizeof(IdentRecord) == 127, "IdentRecord layout");
static_assert(offsetof(IdentRecord, Host) == 20, "IdentRecord layout");
static_assert(offsetof(IdentRecord, DeviceNo) == 40, "IdentRecord layout");
static_assert(offsetof(IdentRecord, Address) == 42, "IdentRecord layout");
static_assert(offsetof(IdentRecord, ConnText) == 43, "IdentRecord layout");
static_assert(offsetof(IdentRecord, Family) == 73, "IdentRecord layout");
static_assert(offsetof(IdentRecord, Connection) == 74, "IdentRecord layout");
static_assert(offsetof(IdentRecord, IdentWord) == 75, "IdentRecord layout");
static_assert(offsetof(IdentRecord, DataReserved) == 77, "IdentRecord layout");
static_assert(offsetof(IdentRecord, TimeToShutdown) == 91, "IdentRecord layout");
static_assert(offsetof(IdentRecord, Reserved93) == 93, "IdentRecord layout");
static_assert(offsetof(IdentRecord, ModelCode) == 107, "IdentRecord layout");

// Answer to GET_STATUS.
struct VIGENT_PACKED StatusRecord {
  u8 DataValid;             //  0
  u8 State;                 //  1
  char Message[30];         //  2
  u8 CommStatus;            // 32 CommStatusCode
  char StatusText[30];      // 33
  u16 TimeToShutdown;       // 63 the agent's system time to shutdown
  u8 Reserved65[14];        // 65 0
};
static_assert(sizeof(StatusRecord) == 79, "StatusRecord layout");
static_assert(offsetof(StatusRecord, State) == 1, "StatusRecord layout");
static_assert(offsetof(StatusRecord, Message) == 2, "StatusRecord layout");
static_assert(offsetof(StatusRecord, CommStatus) == 32, "StatusRecord layout");
static_assert(offsetof(StatusRecord, StatusText) == 33, "StatusRecord layout");
static_assert(offsetof(StatusRecord, TimeToShutdown) == 63, "StatusRecord layout");
static_assert(offsetof(StatusRecord, Reserved65) == 65, "StatusRecord layout");

// Payload of SET_RQ: the image of SharedHeader bytes 571..849 (RemoteRequest).
struct VIGENT_PACKED RawRequestRecord {
  u8 Busy;                  //   0 the requester's busy flag (carried, not used)
  u8 Device;                //   1 device index the frame is for
  u8 Family;                //   2 frame family
  u16 RequestCode;          //   3 RequestCode, 3001 or 3002
  u8 Reserved;              //   5 carried unchanged
  u8 Status;                //   6 request status (not taken by the agent)
  u8 RawData[RAW_FRAME_MAX];//   7 the frame
  u16 RawLength;            // 277 frame bytes to send, at most 270
};
static_assert(sizeof(RawRequestRecord) == 279, "RawRequestRecord layout");
static_assert(offsetof(RawRequestRecord, Device) == 1, "RawRequestRecord layout");
static_assert(offsetof(RawRequestRecord, Family) == 2, "RawRequestRecord layout");
static_assert(offsetof(RawRequestRecord, RequestCode) == 3, "RawRequestRecord layout");
static_assert(offsetof(RawRequestRecord, Reserved) == 5, "RawRequestRecord layout");
static_assert(offsetof(RawRequestRecord, Status) == 6, "RawRequestRecord layout");
static_assert(offsetof(RawRequestRecord, RawData) == 7, "RawRequestRecord layout");
static_assert(offsetof(RawRequestRecord, RawLength) == 277, "RawRequestRecord layout");

// Answer to SET_RQ.
struct VIGENT_PACKED RawAnswerRecord {
  u8 Answer[RAW_FRAME_MAX]; //   0 the raw answer
  u16 AnswerLength;         // 270
  u8 Status;                // 272 RequestStatus after the wait: 0 answered, 2 not sent, 3 time-out
};
static_assert(sizeof(RawAnswerRecord) == 273, "RawAnswerRecord layout");
static_assert(offsetof(RawAnswerRecord, AnswerLength) == 270, "RawAnswerRecord layout");
static_assert(offsetof(RawAnswerRecord, Status) == 272, "RawAnswerRecord layout");

// One configured unit in the answer to GET_BROWSEDATA.
struct VIGENT_PACKED BrowseRecord {
  char Version[32];         //   0 local_version
  char Platform[72];        //  32 local_platform
  char IpAddr[20];          // 104 local_ipaddr
  char Name[20];            // 124
  u8 Family;                // 144
  u8 Connection;            // 145
  char Serial[16];          // 146
  u16 DeviceNo;             // 162 slot + 1 at this agent
  char ModelCode[20];       // 164
  char StatusText[30];      // 184
  char Message[30];         // 214
  u16 TimeToShutdown;       // 244 the agent's system time to shutdown
  u8 Reserved246[2];        // 246 0
};
static_assert(sizeof(BrowseRecord) == 248, "BrowseRecord layout");
static_assert(offsetof(BrowseRecord, Platform) == 32, "BrowseRecord layout");
static_assert(offsetof(BrowseRecord, IpAddr) == 104, "BrowseRecord layout");
static_assert(offsetof(BrowseRecord, Name) == 124, "BrowseRecord layout");
static_assert(offsetof(BrowseRecord, Family) == 144, "BrowseRecord layout");
static_assert(offsetof(BrowseRecord, Connection) == 145, "BrowseRecord layout");
static_assert(offsetof(BrowseRecord, Serial) == 146, "BrowseRecord layout");
static_assert(offsetof(BrowseRecord, DeviceNo) == 162, "BrowseRecord layout");
static_assert(offsetof(BrowseRecord, ModelCode) == 164, "BrowseRecord layout");
static_assert(offsetof(BrowseRecord, StatusText) == 184, "BrowseRecord layout");
static_assert(offsetof(BrowseRecord, Message) == 214, "BrowseRecord layout");
static_assert(offsetof(BrowseRecord, TimeToShutdown) == 244, "BrowseRecord layout");
static_assert(offsetof(BrowseRecord, Reserved246) == 246, "BrowseRecord layout");

// Payload of UDP_ERROR.
struct VIGENT_PACKED ErrorRecord {
  u8 Ident;                 // 0 low byte of the Ident of the refused request
  u16 Code;                 // 1 UdpErrorCode
};
static_assert(sizeof(ErrorRecord) == 3, "ErrorRecord layout");
static_assert(offsetof(ErrorRecord, Code) == 1, "ErrorRecord layout");

// SET_RQ carries the first bytes of RemoteRequest, up to its Answer, byte for byte.
static_assert(sizeof(RawRequestRecord) == offsetof(RemoteRequest, Answer), "RawRequestRecord image");

/* ------------------------------------------------------------- udp_proto.cpp
 * Sockets, host resolution, the senders and the module buffers. */

// The protocol version text "**0200", the payload of GET_DEVDATA requests.
extern const char UdpCodeVersion[UDP_VERSION_LENGTH + 1];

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
// (once; the result is kept until udp_host_forget), else the text read as a
// dotted address.  INADDR_NONE when it is neither (nothing is kept then, so
// the next call tries again) or is the broadcast address.
in_addr_t udp_host_address(const char *host);
// The kept address of a host text, never looking the name up: for the
// receive path, which must not wait on the resolver.  A dotted text is read
// as it stands.  INADDR_NONE when nothing is kept.
in_addr_t udp_host_kept(const char *host);
// Drops the kept address of a host text, so that the next use resolves the
// name again (after a failed send).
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

// Converts the header in place between host order and the little-endian
// wire order (one call serves both directions; nothing changes on a
// little-endian host) and returns it.  Traced at k_monitor1 above 2 and 3.
UdpHeader *swap_udp_header(UdpHeader *header);
// The byte-order self-test of the header for system_info: a header with
// known field values passes through swap_udp_header, which traces it.
void udp_header_selftest();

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

// The wire images of the payload records: put_ writes the record at wire
// (sizeof the record bytes), get_ reads one from there.
void put_ident_record(const IdentRecord &record, u8 *wire);
IdentRecord get_ident_record(const u8 *wire);
void put_status_record(const StatusRecord &record, u8 *wire);
StatusRecord get_status_record(const u8 *wire);
void put_raw_request_record(const RawRequestRecord &record, u8 *wire);
RawRequestRecord get_raw_request_record(const u8 *wire);
void put_raw_answer_record(const RawAnswerRecord &record, u8 *wire);
RawAnswerRecord get_raw_answer_record(const u8 *wire);
void put_browse_record(const BrowseRecord &record, u8 *wire);
BrowseRecord get_browse_record(const u8 *wire);
void put_error_record(const ErrorRecord &record, u8 *wire);
ErrorRecord get_error_record(const u8 *wire);

// The peer-protocol part of the channel opening: the requesting socket on
// SharedHeader.ActivePort (when set) and the answering socket on
// PassivePort (when [Network] Server is set), each tried whatever became of
// the other; then every networked unit's host is resolved once.  0 ready,
// 1 a socket cannot be opened.  Main thread, at start-up.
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
// order) is only traced; socket is used by GET_BROWSEDATA alone, which sends
// its datagrams itself (none with socket 0).  0: the datagram is a response
// (nothing to send); 1: a response was prepared.
int udp_agent_parse(const u8 *request, s32 length, u8 *response, s32 *response_length, u32 sender,
                    s32 socket);

// The handlers of udp_agent_parse: each writes its payload after the header
// in response and sets *response_length.  The request header is in host order.
void GetIdentif(const u8 *request, s32 length, u8 *response, s32 *response_length);
void GetStatus(const u8 *request, s32 length, u8 *response, s32 *response_length);
// GetDevData leaves the response at 16 bytes (no answer) for a unit that has
// no link result yet (link status 0 with an empty status text).
void GetDevData(const u8 *request, s32 length, u8 *response, s32 *response_length);
void SetRQ(const u8 *request, s32 length, u8 *response, s32 *response_length);
void GetBrowseData(const u8 *request, s32 length, u8 *response, s32 *response_length, s32 socket);
// Turns the prepared response into an error reply with code.
void SendError(u8 *response, s32 *response_length, u16 code);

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
// Stores the answer of a SET_RQ response in the RemoteRequest block.
void GetDirectTCPIPRS(const u8 *datagram);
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
