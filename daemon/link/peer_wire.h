// The peer protocol's wire format (peer_wire.cpp): the 16-byte header, the
// packet types, the error codes and every payload record, with the header
// conversion and the wire images of the records.  Shared by the daemon (the
// agent and its poller of networked units) and the status console (a
// requester only).
// Records are held in host order; every multi-byte field on the wire is
// little-endian and is read and written only through the get_/put_ helpers
// (get_le16/put_le16 at the field's offset), never by laying a record over
// the wire bytes.
#pragma once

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

// The protocol version text "**0200", the payload of GET_DEVDATA requests.
extern const char UdpCodeVersion[UDP_VERSION_LENGTH + 1];

// Converts the header in place between host order and the little-endian
// wire order (one call serves both directions; nothing changes on a
// little-endian host) and returns it.  Traced at k_monitor1 above 2 and 3.
UdpHeader *swap_udp_header(UdpHeader *header);
// The byte-order self-test of the header for system_info: a header with
// known field values passes through swap_udp_header, which traces it.
void udp_header_selftest();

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

/* ------------------------------------------- answers, as both requesters take them */

// The trace text of an error code: "No error", "Bad device number", "Bad
// device", "Incompatible", "Wrong password", "RQ Lock", "Bad block number",
// "Bad IP address", "File error"; "Unknow error" for any other code.
const char *udp_error_text(u16 code);
// Traces, at k_monitor1 above 1, an answer whose handling both requesters
// share the line of: "Receive RS UDP <type> packet ... " for GET_IDENTIF,
// GET_STATUS, SET_RQ, SET_UPSSHUTDOWN and SET_UPSCOMMAND, "Receive UNKNOW
// response" for any other Ident (GET_DEVDATA, GET_BROWSEDATA and UDP_ERROR
// are traced by their requester with what it takes from them).
void udp_trace_answer(u16 ident);
// Stores the RawAnswerRecord of a SET_RQ answer (datagram: header, then the
// record) in the store's RemoteRequest block: answer bytes, answer length
// (capped at the answer field) and request status.  Nothing without a store.
void GetDirectTCPIPRS(const u8 *datagram);
// Takes the identity of an IdentRecord into a device record's RemoteIdent
// (everything but the 14 reserved bytes).
void take_remote_ident(const IdentRecord &ident, RemoteIdentRecord *remote);
// Applies the identity held in RemoteIdent to the record: name, bus
// address, host, connection text, family, connection type, device number,
// identification word and model code.  Callers decide when (CopyRemote: in
// the identification mode only).
void apply_remote_ident(DeviceRecord *record);
