// The status console's side of the peer protocol: it builds and sends the
// requests (through the device-link library's builder, with the version text
// on every read request, browse requests broadcast), reads the answers,
// checks each against the last request (sender address and port, RR, device
// number, the length of its type's record) and applies it to a device
// record, keeps the browse list and probes a daemon's password.
// Single-threaded.  Writes the module buffers, the record it is given, the
// acquisition flags of acquisition.cpp, RemoteRequest of the shared header
// and the browse list.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "daemon/link/status_word.h"
#include "daemon/link/trace.h"
#include "daemon/link/udp_socket.h"
#include "statusconsole/panel.h"
#include "statusconsole/screens.h"

u8 out_packet1[UDP_PACKET_MAX];
s32 out_length1 = 0;
u8 in_packet[UDP_PACKET_MAX];
s32 in_length = 0;
sockaddr_in from_request;
sockaddr_in from_receive;
char last_snmp_peer_name[BROWSE_HOST_WIDTH + 1];
u16 request_device = 0;
u8 TCPIP_in_receive = 0;
BrowseRecord BrowseData[BROWSE_MAX];
int BrowseDataIndex = 0;
int BrowseBadIndex = 0;
char BrowseRemoteIPAddress[BROWSE_MAX][BROWSE_HOST_WIDTH + 1];

namespace {

enum : int {
  ERROR_COUNT_REFUSED = 0xFF,
  LINK_LOST_COUNTED = 199,  // a state above this keeps itself on an error answer
  BROWSE_PAUSE_MS = 50,
  PROBE_STEP_MS = 250,
};

// Time until which browse answers are taken; 0 = no browse pending.
u32 browse_until = 0;

// Payload bytes the answer of a type must carry at least.
s32 answer_payload(u16 type) {
  switch (type) {
    case GET_IDENTIF: return sizeof(IdentRecord);
    case GET_STATUS: return sizeof(StatusRecord);
    case GET_DEVDATA: return sizeof(DeviceData);
    case SET_RQ: return sizeof(RawAnswerRecord);
    case GET_BROWSEDATA: return sizeof(BrowseRecord);
    case UDP_ERROR: return sizeof(ErrorRecord);
    default: return 0;
  }
}

// Clears the guard on every way out.
class ReceiveGuard {
 public:
  ReceiveGuard() { TCPIP_in_receive = 1; }
  ~ReceiveGuard() { TCPIP_in_receive = 0; }
  ReceiveGuard(const ReceiveGuard &) = delete;
  ReceiveGuard &operator=(const ReceiveGuard &) = delete;
};

void refuse_password(DeviceRecord &rec) {
  rec.CommStatus = COMM_BAD_PASSWORD;
  rec.ErrorCount = ERROR_COUNT_REFUSED;
}

void take_ident(const u8 *payload, DeviceRecord &rec) {
  udp_trace_answer(GET_IDENTIF);
  take_remote_ident(get_ident_record(payload), &rec.RemoteIdent);
  CopyRemote(&rec);
}

void take_devdata(const UdpHeader &h, const u8 *payload, DeviceRecord &rec) {
  if (k_monitor1 > 1)
    printfc("Receive RS UDP GET_DEVDATA packet for device %u [%s]", static_cast<unsigned>(h.Dev),
            screen_text(rec.Name).c_str());
  DeviceData block;
  memcpy(&block, payload, sizeof block);
  interchange_data(rec.Family, &block);
  if (rec.Family == FAMILY_REMOTE) block.CommStatusCopy = COMM_OK;
  rec.DeviceData = block;
  rec.CommStatus = block.CommStatusCopy;
  memcpy(rec.StatusText, block.StatusTextCopy, sizeof rec.StatusText);
  memcpy(rec.Message, block.MessageCopy, sizeof rec.Message);
  u32 now = wall_seconds();
  if (rec.CommStatus == COMM_OK) {
    ready_status = 1;
    rec.DataValid = 1;
    rec.ErrorCount = 0;
    real_time = now;
    rec.LastAnswerTime = now;
    char text[32];
    answer_time_text(now, text);
    copy_field(rec.AnswerTimeText, text);
    rec.State = block.StateCopy;
  } else {
    rec.LastAnswerTime = now;
  }
  UpravaUPSShutStatus(&rec);
  ready_udp_data = 1;
}

void take_error(const u8 *payload, DeviceRecord &rec) {
  u16 code = get_error_record(payload).Code;
  if (k_monitor1 > 1) printfc("RS UDP ERROR [%u] : %s", static_cast<unsigned>(code), udp_error_text(code));
  rec.LastAnswerTime = real_time;
  if (code == UDP_ERR_WRONG_PASSWORD) {
    refuse_password(rec);
  } else if (rec.CommStatus <= LINK_LOST_COUNTED) {
    rec.CommStatus = COMM_GENERAL_ERROR;
    copy_field(rec.StatusText, "TCPIP Error");
    copy_field(rec.Message, sys_mess[MESS_LINK_LOST]);
  }
  UpravaUPSShutStatus(&rec);
}

void take_browse(const u8 *payload) {
  if (k_monitor1 > 1) printfc("Receive RS UDP GET_BROWSEDATA packet ... ");
  if (BrowseDataIndex >= BROWSE_MAX) {
    if (k_monitor1 > 1) printfc("Error: Browse incoming buffer is full ! ");
    return;
  }
  BrowseData[BrowseDataIndex] = get_browse_record(payload);
  copy_field(BrowseRemoteIPAddress[BrowseDataIndex], BROWSE_HOST_WIDTH, last_snmp_peer_name);
  BrowseRemoteIPAddress[BrowseDataIndex][BROWSE_HOST_WIDTH] = '\0';
  if (BadBrowseData(BrowseDataIndex) == 0)
    BrowseDataIndex++;
  else
    BrowseBadIndex++;
  ussleep(BROWSE_PAUSE_MS);
}

// Reads and throws away every datagram waiting on the socket.
void drain(s32 socket) {
  u8 scratch[UDP_PACKET_MAX];
  while (recv(socket, scratch, sizeof scratch, MSG_DONTWAIT) >= 0) {
  }
}

}  // namespace

int udp_rq_send(s32 socket, u16 type, const char *host, u16 device, const u8 *data, u16 length,
                u8 connection, u16 password) {
  if (socket == 0) return 9;
  u16 wire_type = type == PACKET_BROWSE_ONE ? static_cast<u16>(GET_BROWSEDATA) : type;
  out_length1 = udp_build_request(out_packet1, nullptr, wire_type, device, data, length, password, true);
  in_addr_t address = INADDR_NONE;
  bool valid = true;
  if (type == GET_BROWSEDATA) {
    address = htonl(INADDR_BROADCAST);
  } else if (type == PACKET_BROWSE_ONE) {
    // A browse of one host takes its text as a dotted address only.
    std::string text = host != nullptr ? field_str(host, UDP_HOST_WIDTH) : std::string();
    address = inet_addr(text.c_str());
    valid = address != INADDR_NONE;
  } else {
    address = udp_host_address(host);
    valid = address != INADDR_NONE;
  }
  u16 port = udp_peer_port(connection);
  if (!valid || port == 0) return udp_bad_request_address(host, device);
  request_device = device;
  if (wire_type == GET_BROWSEDATA) browse_until = wall_seconds() + BROWSE_PENDING_S;
  return udp_send_request(socket, out_packet1, out_length1, wire_type, host, address, port, &from_request);
}

AnswerCheck answer_check(const u8 *datagram, s32 length, const sockaddr_in &from) {
  if (length < UDP_HEADER_SIZE) return ANSWER_SHORT;
  UdpHeader h;
  memcpy(&h, datagram, sizeof h);
  if (h.RR != 1) return ANSWER_NOT_RESPONSE;
  if (h.Ident == GET_BROWSEDATA) {
    // It answers a broadcast: any agent, but at the port the browse went to.
    if (browse_until == 0 || wall_seconds() > browse_until) return ANSWER_NO_BROWSE;
    if (from.sin_port != from_request.sin_port) return ANSWER_FOREIGN;
  } else {
    if (from.sin_addr.s_addr != from_request.sin_addr.s_addr || from.sin_port != from_request.sin_port)
      return ANSWER_FOREIGN;
    if (h.Dev != request_device) return ANSWER_OTHER_DEVICE;
  }
  if (length - UDP_HEADER_SIZE < answer_payload(h.Ident)) return ANSWER_SHORT;
  return ANSWER_OK;
}

void answer_apply(const u8 *datagram, s32 length, DeviceRecord *record) {
  UdpHeader h;
  memcpy(&h, datagram, sizeof h);
  if (k_monitor1 > 1) printfc("UDP  : Receive RESPONSE from [%s] ... OK ", last_snmp_peer_name);
  last_tcpip_response = h.Ident;
  if (k_monitor1 > 3) {
    printfc("*A  UDP:  Ident=%u  Device=%u  RecvBuffer=%p ", static_cast<unsigned>(h.Ident),
            static_cast<unsigned>(h.Dev), static_cast<const void *>(datagram));
    printfc("*B");
  }
  if (h.Password != 0 && h.Password != record->PeerPassword) {
    refuse_password(*record);
    if (k_monitor1 > 1) printfc("Bad UDP password");
    return;
  }
  analyze_data(datagram, h.Dev, record, length);
  if (h.Ident == SET_RQ) {
    GetDirectTCPIPRS(datagram);
    if (k_monitor1 > 1) printfc(" <- RS \n");
  }
}

int udp_receive(s32 socket, DeviceRecord *record) {
  if (socket == 0) return 9;
  if (TCPIP_in_receive) return 200;
  ReceiveGuard guard;

  // Cleared before every read: a short answer must not be read over the
  // bytes of an earlier one.
  memset(in_packet, 0, sizeof in_packet);
  memset(&from_receive, 0, sizeof from_receive);
  socklen_t from_length = sizeof from_receive;
  if (k_monitor1 > 1) printfc("*");
  ssize_t n = recvfrom(socket, in_packet, sizeof in_packet, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from_receive),
                       &from_length);
  if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 1 : 2;
  if (k_monitor1 > 1) printfc("!");
  in_length = static_cast<s32>(n);
  copy_field(last_snmp_peer_name, BROWSE_HOST_WIDTH, udp_dotted(from_receive.sin_addr.s_addr));
  last_snmp_peer_name[BROWSE_HOST_WIDTH] = '\0';
  if (k_monitor1 > 2) {
    printfc("received %d bytes from %s: \n", static_cast<int>(in_length), last_snmp_peer_name);
    udp_trace_bytes(in_packet, in_length, TRACE_RECEIVED);
  }
  if (in_length >= UDP_HEADER_SIZE) {
    UdpHeader h;
    memcpy(&h, in_packet, sizeof h);
    swap_udp_header(&h);
    memcpy(in_packet, &h, sizeof h);
  }
  AnswerCheck check = answer_check(in_packet, in_length, from_receive);
  if (check != ANSWER_OK) {
    if (k_monitor1 > 1) printfc(" datagram from [%s] dropped (%d) ", last_snmp_peer_name, static_cast<int>(check));
    return 0;
  }
  answer_apply(in_packet, in_length, record);
  return 0;
}

void analyze_data(const u8 *datagram, u16 device, DeviceRecord *record, s32 length) {
  (void)device;
  UdpHeader h;
  memcpy(&h, datagram, sizeof h);
  const u8 *payload = datagram + UDP_HEADER_SIZE;
  if (length - UDP_HEADER_SIZE < answer_payload(h.Ident)) return;
  DeviceRecord &rec = *record;
  switch (h.Ident) {
    case GET_IDENTIF: take_ident(payload, rec); break;
    case GET_DEVDATA: take_devdata(h, payload, rec); break;
    case GET_BROWSEDATA: take_browse(payload); break;
    case UDP_ERROR: take_error(payload, rec); break;
    default:
      // GET_STATUS, SET_RQ (its answer taken by the caller) and unknown
      // types, and SET_UPSSHUTDOWN and SET_UPSCOMMAND: only traced, as
      // RemoteRequest belongs to the daemon's forwarded requests, which an
      // answer to the console's own command must not end.
      udp_trace_answer(h.Ident);
      break;
  }
  tcpip_errors = 0;
  lastcomtime = real_time;
  if (rec.CommStatus > COMM_LOST_ABOVE) ready_status = 0;
}

int BadBrowseData(int index) {
  BrowseRecord &b = BrowseData[index];
  const char *from = BrowseRemoteIPAddress[index];
  if (b.Name[0] == '\0') {
    copy_field(b.Name, "Unknown");
    if (k_monitor1 > 1) printfc("\n\rBrowse - Name is zero !  From:[%s]\n\r NewName: %s", from, "Unknown");
  }
  if (b.IpAddr[0] == '\0') {
    if (k_monitor1 > 1) printfc("\n\rBrowse - IPAddress is zero !  From:[%s]\n\r", from);
    return 1;
  }
  if (b.DeviceNo == 0) {
    if (k_monitor1 > 1) printfc("\n\rBrowse - DeviceNo is zero !  From:%s\n\r", from);
    return 3;
  }
  switch (b.Family) {
    case FAMILY_DORIX:
    case FAMILY_VANTO:
    case FAMILY_REMOTE:
    case FAMILY_DORIX_STS:
      for (int i = 0; i < BrowseDataIndex && i < index; i++) {
        if (memcmp(BrowseData[i].IpAddr, b.IpAddr, sizeof b.IpAddr) == 0 && BrowseData[i].DeviceNo == b.DeviceNo) {
          if (k_monitor1 > 1)
            printfc("\n\rBrowse - Duplicate response from %s [%d]\n\r", from, static_cast<int>(b.DeviceNo));
          return 99;
        }
      }
      return 0;
    default:
      if (k_monitor1 > 1) printfc("\n\rBrowse - UPS with old protocol !  From:%s \n\r", from);
      return 4;
  }
}

void browse_forget() {
  BrowseDataIndex = 0;
  BrowseBadIndex = 0;
  browse_until = 0;
}

int CheckUDPPassword(const char *host, u16 device, u16 password) {
  if (k_monitor1) printfc("\nCheck UDP Password ... preparing ");
  if (active_udp_socket != 0) drain(active_udp_socket);
  DeviceRecord probe;
  memset(&probe, 0, sizeof probe);
  probe.PeerPassword = password;
  udp_rq_send(active_udp_socket, GET_DEVDATA, host, device, nullptr, 0, CONN_TCPIP, password);
  if (k_monitor1) printfc("\nCheck UDP Password - start loop ... ");
  probe.CommStatus = COMM_GENERAL_ERROR;
  const long long start = monotonic_ms();
  for (;;) {
    long ms = static_cast<long>(monotonic_ms() - start);
    if (ms >= PROBE_WAIT_S * 1000L || panel_stop) break;
    long wait = PROBE_WAIT_S * 1000L - ms;
    if (wait > PROBE_STEP_MS) wait = PROBE_STEP_MS;
    pollfd p;
    p.fd = active_udp_socket > 0 ? active_udp_socket : -1;
    p.events = POLLIN;
    p.revents = 0;
    poll(&p, 1, static_cast<int>(wait));
    if (active_udp_socket != 0)
      while (udp_receive(active_udp_socket, &probe) == 0) {
      }
    if (probe.CommStatus != COMM_GENERAL_ERROR) break;
  }
  if (k_monitor1) printfc("\nCheck UDP Password - end loop ... ");
  if (probe.CommStatus == COMM_BAD_PASSWORD) {
    if (probe.DeviceData.CommStatusCopy != COMM_BAD_PASSWORD) {
      if (k_monitor1) printfc("\nCheck UDP Password - bad password ");
      return 1;
    }
    if (k_monitor1) printfc("\nCheck UDP Password - bad only remote password ");
  }
  if (probe.LastAnswerTime != 0) {
    if (k_monitor1) printfc("\nCheck UDP Password - password OK ");
    return 0;
  }
  if (k_monitor1) printfc("\nCheck UDP Password - no answer ");
  return 2;
}

void UpravaUPSShutStatus(DeviceRecord *record) {
  if (record != nullptr) status_word_rebuild(*record, CAPACITY_NONE_CONSOLE);
}

int CopyRemote(DeviceRecord *record) {
  if (SM_Index != SM_INDEX_REMOTE && SM_Index != SM_INDEX_REMOTE_B) return 1;
  apply_remote_ident(record);
  return 0;
}
