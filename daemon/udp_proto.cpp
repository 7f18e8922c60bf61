// The peer protocol's sockets and senders: opening the two UDP sockets at
// start-up (main thread), host resolution with its kept addresses, the
// request sender udp_rq_send (network thread and main thread, one call at a
// time under its lock), the response sender (network thread), the header
// conversion and the wire images of the payload records.  Writes the module
// buffers and addresses of udp.h, local_node, local_ipaddr and the sockets
// active_udp_socket and pasive_udp_socket.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "daemon/daemon.h"
#include "daemon/sharecom.h"
#include "daemon/udp.h"

const char UdpCodeVersion[UDP_VERSION_LENGTH + 1] = "**0200";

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
char local_node[UDP_LOCAL_NODE_WIDTH + 1];
char local_ipaddr[UDP_LOCAL_IPADDR_WIDTH + 1];

namespace {

enum : int {
  HOST_CACHE_SIZE = 32,      // host texts whose address is kept
  TRACE_SHORT_BYTES = 30,    // bytes of a datagram traced below level 4
  CONN_TCPIP = 3,            // ConnectionType: TCP/IP, the configured port
  CONN_VKT300 = 4,           // VKT300 adapter, port - 2
  CONN_SNMP1628 = 5,         // SNMP(1628) adapter, port - 4
};

// udp_rq_send builds in out_packet1 and from_request: one call at a time.
std::mutex rq_lock;

// Kept addresses of resolved host texts.
struct HostEntry {
  char host[UDP_HOST_WIDTH + 1];
  in_addr_t address;
  bool used;
};
HostEntry host_cache[HOST_CACHE_SIZE];
unsigned host_cache_next = 0;
std::mutex host_cache_lock;

// A host text as a string: at most UDP_HOST_WIDTH characters.
std::string host_text(const char *host) { return host != nullptr ? field_str(host, UDP_HOST_WIDTH) : std::string(); }

// The dotted form of an address in network order.
const char *dotted(in_addr_t address) {
  u8 b[4];
  memcpy(b, &address, sizeof b);
  return inet_ntoa_custom(b);
}

// Traces the bytes of a datagram through the byte trace: the first 30 only
// unless k_monitor1 is above 3.
void trace_bytes(const u8 *data, s32 length, int direction) {
  detail_monitor(0, TRACE_END);
  s32 n = length;
  bool cut = false;
  if (k_monitor1 <= 3 && n > TRACE_SHORT_BYTES) {
    n = TRACE_SHORT_BYTES;
    cut = true;
  }
  for (s32 i = 0; i < n; i++) detail_monitor(data[i], direction);
  detail_monitor(0, cut ? TRACE_END_CUT : TRACE_END);
}

// Sends one datagram; a failure is traced and otherwise ignored.  false
// when the system's send failed.
bool send_to(s32 socket, const u8 *data, s32 length, const sockaddr_in &to) {
  ssize_t r = sendto(socket, data, static_cast<size_t>(length), MSG_DONTWAIT | MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr *>(&to), sizeof to);
  if (r < 0) {
    if (k_monitor1 > 3) printfc(" Function: sendto Error: %u ", static_cast<unsigned>(errno));
    return false;
  }
  return true;
}

}  // namespace

const char *inet_ntoa_custom(const u8 *bytes) {
  thread_local char text[20];
  snprintf(text, sizeof text, "%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
  return text;
}

int mygethostbyname(const char *text, in_addr_t *first) {
  if (text == nullptr || text[0] == '\0') return 0;
  bool numeric = true;
  for (const char *p = text; *p != '\0'; p++)
    if (!((*p >= '0' && *p <= '9') || *p == '.')) numeric = false;
  if (numeric) return 0;
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo *list = nullptr;
  if (getaddrinfo(text, nullptr, &hints, &list) != 0 || list == nullptr) return 0;
  int found = 0;
  for (addrinfo *a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET || a->ai_addr == nullptr) continue;
    sockaddr_in sa;
    memcpy(&sa, a->ai_addr, sizeof sa);
    if (first != nullptr) *first = sa.sin_addr.s_addr;
    found = 1;
    break;
  }
  freeaddrinfo(list);
  return found;
}

in_addr_t udp_host_address(const char *host) {
  std::string text = host_text(host);
  {
    std::lock_guard<std::mutex> guard(host_cache_lock);
    for (const HostEntry &e : host_cache)
      if (e.used && text == e.host) return e.address;
  }
  // The lookup runs without the lock: a slow resolver holds up only its caller.
  in_addr_t address = INADDR_NONE;
  if (mygethostbyname(text.c_str(), &address) == 0) address = inet_addr(text.c_str());
  if (address == INADDR_NONE) return INADDR_NONE;
  std::lock_guard<std::mutex> guard(host_cache_lock);
  HostEntry &e = host_cache[host_cache_next];
  host_cache_next = (host_cache_next + 1) % HOST_CACHE_SIZE;
  copy_field(e.host, sizeof e.host, text.c_str());
  e.host[UDP_HOST_WIDTH] = '\0';
  e.address = address;
  e.used = true;
  return address;
}

in_addr_t udp_host_kept(const char *host) {
  std::string text = host_text(host);
  {
    std::lock_guard<std::mutex> guard(host_cache_lock);
    for (const HostEntry &e : host_cache)
      if (e.used && text == e.host) return e.address;
  }
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return INADDR_NONE;
  return inet_addr(text.c_str());
}

void udp_host_forget(const char *host) {
  std::string text = host_text(host);
  std::lock_guard<std::mutex> guard(host_cache_lock);
  for (HostEntry &e : host_cache)
    if (e.used && text == e.host) e.used = false;
}

u16 udp_peer_port(u8 connection) {
  u16 port = SM != nullptr ? SM->PassivePort : INI.Network.Port;
  switch (connection) {
    case CONN_TCPIP: return port;
    case CONN_VKT300: return static_cast<u16>(port - 2);
    case CONN_SNMP1628: return static_cast<u16>(port - 4);
    default: return 0;
  }
}

s32 udp_open(u16 port) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
  if (s < 0) {
    perror("UDP socket");
    return 0;
  }
  if (s == 0) {
    // Descriptor 0 stands for "no socket": move it.
    int moved = fcntl(s, F_DUPFD_CLOEXEC, 3);
    close(s);
    if (moved < 0) {
      perror("UDP socket");
      return 0;
    }
    s = moved;
  }
  int on = 1;
  if (setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    perror("UDP socket");
    close(s);
    return 0;
  }
  // A larger queue than the default; where the system caps it lower the
  // socket keeps what it got, so a failure here is only traced.
  int queue = UDP_RECEIVE_BUFFER;
  if (setsockopt(s, SOL_SOCKET, SO_RCVBUF, &queue, sizeof queue) != 0 && k_monitor1 > 1)
    printfc("\n\rUDP socket receive queue: error %u ", static_cast<unsigned>(errno));
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  int r = bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
  if (r != 0) {
    if (k_monitor1)
      printfc("\n\rBind UDP socket on port %u error %u [%X] !", static_cast<unsigned>(port), static_cast<unsigned>(r),
              static_cast<unsigned>(r));
    close(s);
    return 0;
  }
  char name[UDP_LOCAL_NODE_WIDTH + 1];
  memset(name, 0, sizeof name);
  if (gethostname(name, UDP_LOCAL_NODE_WIDTH) == 0) {
    copy_field(local_node, UDP_LOCAL_NODE_WIDTH, name);
    in_addr_t address = INADDR_NONE;
    if (mygethostbyname(name, &address) != 0) copy_field(local_ipaddr, UDP_LOCAL_IPADDR_WIDTH, dotted(address));
  }
  if (k_monitor1 > 1) printfc("%s [%s] ... ", local_node, local_ipaddr);
  return s;
}

void udp_close(s32 socket) {
  if (socket > 0) close(socket);
}

UdpHeader *swap_udp_header(UdpHeader *header) {
  if (k_monitor1 > 2) printfc("\n\rSwap UDP header ...  ");
  // Writing each host-order field little-endian into the image gives the
  // wire order; applied to a header in wire order it gives the host order.
  u8 image[UDP_HEADER_SIZE];
  put_le16(image + offsetof(UdpHeader, Ident), header->Ident);
  put_le16(image + offsetof(UdpHeader, Dev), header->Dev);
  put_le16(image + offsetof(UdpHeader, ActualPacket), header->ActualPacket);
  put_le16(image + offsetof(UdpHeader, TotalPackets), header->TotalPackets);
  put_le32(image + offsetof(UdpHeader, Size), header->Size);
  put_le16(image + offsetof(UdpHeader, Password), header->Password);
  put_le16(image + offsetof(UdpHeader, RR), header->RR);
  memcpy(header, image, sizeof image);
  if (k_monitor1 > 2) printfc("OK  ");
  if (k_monitor1 > 3) {
    printfc("\nUDP header:  ");
    printfc("\n  Ident: %u [%X]", static_cast<unsigned>(header->Ident), static_cast<unsigned>(header->Ident));
    printfc("\n  Dev: %u [%X]", static_cast<unsigned>(header->Dev), static_cast<unsigned>(header->Dev));
    printfc("\n  ActualPacket: %u [%X]", static_cast<unsigned>(header->ActualPacket),
            static_cast<unsigned>(header->ActualPacket));
    printfc("\n  TotalPackets: %u [%X]", static_cast<unsigned>(header->TotalPackets),
            static_cast<unsigned>(header->TotalPackets));
    printfc("\n  Size: %u [%X]", static_cast<unsigned>(header->Size), static_cast<unsigned>(header->Size));
    printfc("\n  Password: %u [%X]", static_cast<unsigned>(header->Password), static_cast<unsigned>(header->Password));
    printfc("\n  RR: %u [%X]", static_cast<unsigned>(header->RR), static_cast<unsigned>(header->RR));
  }
  return header;
}

void udp_header_selftest() {
  UdpHeader h;
  h.Ident = 0x0102;
  h.Dev = 0x0203;
  h.ActualPacket = 0x0405;
  h.TotalPackets = 0x0607;
  h.Size = 0x08090A0B;
  h.Password = 0x0C0D;
  h.RR = 0x0E0F;
  swap_udp_header(&h);
}

int udp_rq_send(s32 socket, u16 type, const char *host, u16 device, const u8 *data, u16 length,
                u8 connection, u16 password) {
  if (socket == 0) return 9;
  LinkNoCancel no_cancel;
  std::lock_guard<std::mutex> guard(rq_lock);

  memset(out_packet1, 0, UDP_HEADER_SIZE);
  out_length1 = UDP_HEADER_SIZE;
  out_packet_header.Ident = type;
  out_packet_header.Dev = device;
  out_packet_header.ActualPacket = 0;
  out_packet_header.TotalPackets = 1;
  out_packet_header.Password = password;
  out_packet_header.RR = 0;

  u8 *payload = out_packet1 + UDP_HEADER_SIZE;
  s32 payload_length = 0;
  if (type == GET_DEVDATA) {
    memcpy(payload, UdpCodeVersion, UDP_VERSION_LENGTH);
    payload_length = UDP_VERSION_LENGTH;
  } else if (type == SET_RQ) {
    if (SM != nullptr) {
      // The RemoteRequest block up to its answer, its two numbers
      // little-endian in the datagram; the store keeps its host order.
      const RemoteRequest &rr = SM->RemoteRequest;
      RawRequestRecord rec;
      rec.Busy = rr.Busy;
      rec.Device = rr.Device;
      rec.Family = rr.Family;
      rec.RequestCode = rr.RequestCode;
      rec.Reserved = rr.Reserved;
      rec.Status = rr.Status;
      memcpy(rec.RawData, rr.RawData, sizeof rec.RawData);
      rec.RawLength = rr.RawLength;
      put_raw_request_record(rec, payload);
      payload_length = sizeof(RawRequestRecord);
    }
  } else if (type == SET_UPSSHUTDOWN || type == SET_UPSCOMMAND) {
    payload_length = length;
    if (payload_length > UDP_PACKET_MAX - UDP_HEADER_SIZE) payload_length = UDP_PACKET_MAX - UDP_HEADER_SIZE;
    if (data == nullptr) payload_length = 0;
    if (payload_length > 0) memcpy(payload, data, static_cast<size_t>(payload_length));
  }
  out_length1 = UDP_HEADER_SIZE + payload_length;
  out_packet_header.Size = static_cast<u32>(out_length1);
  UdpHeader wire = out_packet_header;
  swap_udp_header(&wire);
  memcpy(out_packet1, &wire, sizeof wire);

  std::string text = host_text(host);
  in_addr_t address = udp_host_address(host);
  u16 port = udp_peer_port(connection);
  if (address == INADDR_NONE || port == 0) {
    if (k_monitor1 > 1 || k_errorlog) {
      char line[128];
      snprintf(line, sizeof line, "ERROR  : Bad request IP address [%s] for device [%u] ", text.c_str(),
               static_cast<unsigned>(device));
      zapis_stat_com(line);
    }
    return 1;
  }
  memset(&from_request, 0, sizeof from_request);
  from_request.sin_family = AF_INET;
  from_request.sin_port = htons(port);
  from_request.sin_addr.s_addr = address;

  if (k_monitor1 > 1)
    printfc("UDP  : Send REQUEST packet type %u to [%s] ... OK ", static_cast<unsigned>(type), dotted(address));
  if (k_monitor1 > 2) {
    printfc("sent %d bytes to %s: \n", static_cast<int>(out_length1), dotted(address));
    trace_bytes(out_packet1, out_length1, TRACE_SENT);
  }
  // A failed send drops the kept address: the name is resolved again next time.
  if (!send_to(socket, out_packet1, out_length1, from_request)) udp_host_forget(host);
  return 0;
}

int udp_rs_send_datagram(s32 socket, const u8 *datagram, s32 length) {
  if (socket == 0) return 9;
  from_response = from_receive;
  if (k_monitor1 > 1) printfc("UDP  : Send RESPONSE packet to [%s] ... OK ", dotted(from_response.sin_addr.s_addr));
  if (length <= UDP_HEADER_SIZE) {
    if (k_monitor1 > 1) printfc("NO DATA - SEND RESPONSE ABORTED ! ");
    return 1;
  }
  if (length > UDP_PACKET_MAX) length = UDP_PACKET_MAX;
  if (k_monitor1 > 2) {
    printfc("sent %d bytes to %s: \n", static_cast<int>(length), dotted(from_response.sin_addr.s_addr));
    trace_bytes(datagram, length, TRACE_SENT);
  }
  send_to(socket, datagram, length, from_response);
  return 0;
}

int udp_rs_send(s32 socket) { return udp_rs_send_datagram(socket, out_packet, out_length); }

/* ------------------------------------------------ wire images of the records */

void put_ident_record(const IdentRecord &record, u8 *wire) {
  memcpy(wire, &record, sizeof record);
  put_le16(wire + offsetof(IdentRecord, DeviceNo), record.DeviceNo);
  put_le16(wire + offsetof(IdentRecord, IdentWord), record.IdentWord);
  put_le16(wire + offsetof(IdentRecord, TimeToShutdown), record.TimeToShutdown);
}

IdentRecord get_ident_record(const u8 *wire) {
  IdentRecord r;
  memcpy(&r, wire, sizeof r);
  r.DeviceNo = get_le16(wire + offsetof(IdentRecord, DeviceNo));
  r.IdentWord = get_le16(wire + offsetof(IdentRecord, IdentWord));
  r.TimeToShutdown = get_le16(wire + offsetof(IdentRecord, TimeToShutdown));
  return r;
}

void put_status_record(const StatusRecord &record, u8 *wire) {
  memcpy(wire, &record, sizeof record);
  put_le16(wire + offsetof(StatusRecord, TimeToShutdown), record.TimeToShutdown);
}

StatusRecord get_status_record(const u8 *wire) {
  StatusRecord r;
  memcpy(&r, wire, sizeof r);
  r.TimeToShutdown = get_le16(wire + offsetof(StatusRecord, TimeToShutdown));
  return r;
}

void put_raw_request_record(const RawRequestRecord &record, u8 *wire) {
  memcpy(wire, &record, sizeof record);
  put_le16(wire + offsetof(RawRequestRecord, RequestCode), record.RequestCode);
  put_le16(wire + offsetof(RawRequestRecord, RawLength), record.RawLength);
}

RawRequestRecord get_raw_request_record(const u8 *wire) {
  RawRequestRecord r;
  memcpy(&r, wire, sizeof r);
  r.RequestCode = get_le16(wire + offsetof(RawRequestRecord, RequestCode));
  r.RawLength = get_le16(wire + offsetof(RawRequestRecord, RawLength));
  return r;
}

void put_raw_answer_record(const RawAnswerRecord &record, u8 *wire) {
  memcpy(wire, &record, sizeof record);
  put_le16(wire + offsetof(RawAnswerRecord, AnswerLength), record.AnswerLength);
}

RawAnswerRecord get_raw_answer_record(const u8 *wire) {
  RawAnswerRecord r;
  memcpy(&r, wire, sizeof r);
  r.AnswerLength = get_le16(wire + offsetof(RawAnswerRecord, AnswerLength));
  return r;
}

void put_browse_record(const BrowseRecord &record, u8 *wire) {
  memcpy(wire, &record, sizeof record);
  put_le16(wire + offsetof(BrowseRecord, DeviceNo), record.DeviceNo);
  put_le16(wire + offsetof(BrowseRecord, TimeToShutdown), record.TimeToShutdown);
}

BrowseRecord get_browse_record(const u8 *wire) {
  BrowseRecord r;
  memcpy(&r, wire, sizeof r);
  r.DeviceNo = get_le16(wire + offsetof(BrowseRecord, DeviceNo));
  r.TimeToShutdown = get_le16(wire + offsetof(BrowseRecord, TimeToShutdown));
  return r;
}

void put_error_record(const ErrorRecord &record, u8 *wire) {
  wire[offsetof(ErrorRecord, Ident)] = record.Ident;
  put_le16(wire + offsetof(ErrorRecord, Code), record.Code);
}

ErrorRecord get_error_record(const u8 *wire) {
  ErrorRecord r;
  r.Ident = wire[offsetof(ErrorRecord, Ident)];
  r.Code = get_le16(wire + offsetof(ErrorRecord, Code));
  return r;
}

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
  // Each networked unit's host is resolved here, once, before the network
  // thread runs; later only a failed send resolves it again.
  for (int i = 0; i < MAX_UPS; i++) {
    const DeviceRecord *rec = SM_DEV[i];
    if (rec == nullptr || rec->Name[0] == '\0' || rec->Connection <= 2) continue;
    udp_host_address(rec->Host);
  }
  if (k_monitor == 0) k_monitor1 = 0;
  return result;
}

int udp_close_ports(int x) { return x; }
