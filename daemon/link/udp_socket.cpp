// The peer protocol's UDP sockets and host addresses, shared by the daemon
// and the status console: socket opening, host resolution with its kept
// addresses (any thread; one lock), the port of a connection type, and the
// building and sending of one request datagram.  Writes local_node and
// local_ipaddr (at socket opening) and its own kept addresses.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "daemon/link/trace.h"
#include "daemon/link/udp_socket.h"

char local_node[UDP_LOCAL_NODE_WIDTH + 1];
char local_ipaddr[UDP_LOCAL_IPADDR_WIDTH + 1];

namespace {

enum : int {
  HOST_CACHE_SIZE = 32,      // host texts whose address is kept
  TRACE_SHORT_BYTES = 30,    // bytes of a datagram traced below level 4
};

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
  // A name is looked up at every call, so a peer whose address changed is
  // found again; the lookup runs without the lock: a slow resolver holds up
  // only its caller.
  in_addr_t address = INADDR_NONE;
  if (mygethostbyname(text.c_str(), &address) == 0) address = inet_addr(text.c_str());
  std::lock_guard<std::mutex> guard(host_cache_lock);
  HostEntry *kept = nullptr;
  for (HostEntry &e : host_cache)
    if (e.used && text == e.host) kept = &e;
  if (address == INADDR_NONE) {
    // Nothing is kept for a text that no longer resolves.
    if (kept != nullptr) kept->used = false;
    return INADDR_NONE;
  }
  if (kept == nullptr) {
    kept = &host_cache[host_cache_next];
    host_cache_next = (host_cache_next + 1) % HOST_CACHE_SIZE;
    copy_field(kept->host, sizeof kept->host, text.c_str());
    kept->host[UDP_HOST_WIDTH] = '\0';
  }
  kept->address = address;
  kept->used = true;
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
    if (mygethostbyname(name, &address) != 0) copy_field(local_ipaddr, UDP_LOCAL_IPADDR_WIDTH, udp_dotted(address));
  }
  if (k_monitor1 > 1) printfc("%s [%s] ... ", local_node, local_ipaddr);
  return s;
}

void udp_close(s32 socket) {
  if (socket > 0) close(socket);
}


const char *udp_dotted(in_addr_t address) {
  u8 b[4];
  memcpy(b, &address, sizeof b);
  return inet_ntoa_custom(b);
}

void udp_trace_bytes(const u8 *data, s32 length, int direction) {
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

bool udp_send_to(s32 socket, const u8 *data, s32 length, const sockaddr_in &to) {
  ssize_t r = sendto(socket, data, static_cast<size_t>(length), MSG_DONTWAIT | MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr *>(&to), sizeof to);
  if (r < 0) {
    if (k_monitor1 > 3) printfc(" Function: sendto Error: %u ", static_cast<unsigned>(errno));
    return false;
  }
  return true;
}

s32 udp_build_request(u8 *datagram, UdpHeader *header, u16 type, u16 device, const u8 *data, u16 length,
                      u16 password, bool version_on_reads) {
  UdpHeader h;
  h.Ident = type;
  h.Dev = device;
  h.ActualPacket = 0;
  h.TotalPackets = 1;
  h.Password = password;
  h.RR = 0;

  u8 *payload = datagram + UDP_HEADER_SIZE;
  s32 payload_length = 0;
  bool read_request = type == GET_IDENTIF || type == GET_STATUS || type == GET_BROWSEDATA;
  if (type == GET_DEVDATA || (version_on_reads && read_request)) {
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
  s32 total = UDP_HEADER_SIZE + payload_length;
  h.Size = static_cast<u32>(total);
  if (header != nullptr) *header = h;
  swap_udp_header(&h);
  memcpy(datagram, &h, sizeof h);
  return total;
}

int udp_bad_request_address(const char *host, u16 device) {
  if (k_monitor1 > 1 || k_errorlog) {
    char line[128];
    snprintf(line, sizeof line, "ERROR  : Bad request IP address [%s] for device [%u] ", host_text(host).c_str(),
             static_cast<unsigned>(device));
    zapis_stat_com(line);
  }
  return 1;
}

int udp_send_request(s32 socket, const u8 *datagram, s32 length, u16 type, const char *host, in_addr_t address,
                     u16 port, sockaddr_in *to) {
  memset(to, 0, sizeof *to);
  to->sin_family = AF_INET;
  to->sin_port = htons(port);
  to->sin_addr.s_addr = address;

  if (k_monitor1 > 1)
    printfc("UDP  : Send REQUEST packet type %u to [%s] ... OK ", static_cast<unsigned>(type), udp_dotted(address));
  if (k_monitor1 > 2) {
    printfc("sent %d bytes to %s: \n", static_cast<int>(length), udp_dotted(address));
    udp_trace_bytes(datagram, length, TRACE_SENT);
  }
  // A failed send drops the kept address until the next send resolves the name.
  if (!udp_send_to(socket, datagram, length, *to)) udp_host_forget(host);
  return 0;
}
