// The requesting side of the peer protocol: the receive path of both UDP
// sockets (requests to the agent, responses to the units they answer), the
// application of a response to a device record, and the poller that asks
// the units reached over the network (connection 3, 4, 5) for their device
// data in turn.  Network thread (vigentd_mono: the main loop pass).  Writes
// the networked units' device records (data block, link state, texts,
// times, RemoteIdent), the RemoteRequest answer and the receive buffers.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "daemon/daemon.h"
#include "daemon/device/decode.h"
#include "daemon/device/device.h"
#include "daemon/peer/peer.h"

std::atomic<u8> TCPIP_in_receive{0};
u16 tcpip_dev_index = 0;

namespace {

enum : int {
  // Datagrams read per socket and network step: more than a full receive
  // queue (UDP_RECEIVE_BUFFER, doubled by the system) of small datagrams
  // holds, so that one step empties it and a flood cannot keep the queue
  // full for the peers behind it.
  STEP_READ_MAX = 4096,
  PEER_WINDOW_MAX = 6,       // datagrams processed per sender and share window
  SHARE_WINDOW_MS = 250,     // ms: length of a share window, one network step of the pace
  POLLER_PACE_MS = 250,      // ms: the poller asks at most one unit this often
  PEER_TABLE = 64,           // senders counted per window; further ones are not limited
  STEP_TRACED = 5,           // datagrams of a step marked on the trace
  OUT_TRACE_BYTES = 25,      // response bytes traced at level 4
  WINDOW_EXTRA_S = 5,        // an answer is awaited CheckRate + this many seconds
  ERRORS_BEFORE_LOST = 4,    // missed windows counted before the link counts as lost
  ERROR_COUNT_PASSWORD = 0xFF, // ErrorCount parked by a refused digest
  LANG_BAD_PASSWORD = 116,   // text shown for a refused digest
  TEXT29 = 29,               // characters a language text may take in a 30-character field
  SM_INDEX_IDENT_A = 0xFFFE, // SM_Index values of the identification mode
  SM_INDEX_IDENT_B = 0xFFFD,
  LINK_LOST_COUNTED = 199,   // CommStatus above this: the link is already counted lost
};

// Re-entry guard of the poller.
std::atomic<u8> poller_busy{0};

// Requests sent to each slot and not answered yet: bit t for packet type t
// (types below 32; the poller sends GET_DEVDATA only).  Network thread.
u32 outstanding[MAX_UPS];

// Datagrams taken from each sender in the current share window.  The
// network worker runs a step as soon as a datagram arrives; the window
// keeps a sender's share at PEER_WINDOW_MAX per SHARE_WINDOW_MS however
// often the steps run.  Network thread only.
struct PeerCount {
  in_addr_t address;
  u16 port;
  u16 count;
  bool told;     // the trace has named this sender in this window
  bool command;  // a UPS command beyond the share was taken in this window
};
PeerCount peer_counts[PEER_TABLE];
int peer_count_used = 0;
u32 peer_dropped = 0;          // datagrams beyond their sender's share in this window
long long window_start = -1;   // monotonic ms the window began, -1 before the first
long long last_poll = -1;      // monotonic ms of the last poller step, -1 before the first
// Shares are counted only inside a network step.
bool in_step = false;

// Starts a new share window once the current one has run its time; the
// summary of a window that dropped datagrams goes to the trace.
void roll_share_window(long long now) {
  if (window_start >= 0 && now >= window_start && now - window_start < SHARE_WINDOW_MS) return;
  if (peer_dropped != 0 && k_monitor1 > 1)
    printfc("UDP  : %u datagrams beyond their sender's share dropped ", static_cast<unsigned>(peer_dropped));
  peer_count_used = 0;
  peer_dropped = 0;
  window_start = now;
}

// Clears a flag on every way out of its scope.
class ClearOnExit {
 public:
  explicit ClearOnExit(std::atomic<u8> &flag) : flag_(flag) {}
  ~ClearOnExit() { flag_ = 0; }
  ClearOnExit(const ClearOnExit &) = delete;
  ClearOnExit &operator=(const ClearOnExit &) = delete;

 private:
  std::atomic<u8> &flag_;
};

bool network_slot(const DeviceRecord *rec) {
  return rec != nullptr && rec->Name[0] != '\0' && rec->Connection > CONN_SNMP;
}

int slot_of(const DeviceRecord *rec) {
  for (int i = 0; i < MAX_UPS; i++)
    if (SM_DEV[i] == rec) return i;
  return -1;
}

// A switch-off or command request: an operator's (or a peer's) one
// datagram that gets no answer.  A status console sends it right after it
// has read the unit, so it may come beyond its sender's share.
bool ups_command_request(const UdpHeader &h) {
  return h.RR == 0 && (h.Ident == SET_UPSSHUTDOWN || h.Ident == SET_UPSCOMMAND);
}

// One more datagram of this sender in the window: false once it has had
// its share.  Beyond the share one UPS command per window is still taken,
// so that a command is not lost after the reads that go before it.  The
// first datagram dropped names the sender on the trace, once per window.
bool within_share(const sockaddr_in &from, const UdpHeader &h) {
  if (!in_step) return true;
  for (int i = 0; i < peer_count_used; i++) {
    PeerCount &p = peer_counts[i];
    if (p.address != from.sin_addr.s_addr || p.port != from.sin_port) continue;
    if (p.count >= PEER_WINDOW_MAX && ups_command_request(h) && !p.command) {
      p.command = true;
      return true;
    }
    if (p.count >= PEER_WINDOW_MAX) {
      peer_dropped++;
      if (!p.told && k_monitor1 > 1) {
        printfc("UDP  : %s:%u beyond its share of %d datagrams in %d ms ", last_snmp_peer_name,
                static_cast<unsigned>(ntohs(from.sin_port)), static_cast<int>(PEER_WINDOW_MAX),
                static_cast<int>(SHARE_WINDOW_MS));
      }
      p.told = true;
      return false;
    }
    p.count++;
    return true;
  }
  if (peer_count_used < PEER_TABLE) peer_counts[peer_count_used++] = {from.sin_addr.s_addr, from.sin_port, 1, false, false};
  return true;
}

// Payload bytes a response of this type carries; -1 for a type that the
// requesting side never applies.
int response_payload(u16 type) {
  switch (type) {
    case GET_IDENTIF: return sizeof(IdentRecord);
    case GET_STATUS: return sizeof(StatusRecord);
    case GET_DEVDATA: return sizeof(DeviceData);
    case SET_RQ: return sizeof(RawAnswerRecord);
    case SET_UPSSHUTDOWN:
    case SET_UPSCOMMAND: return 0;
    case UDP_ERROR: return sizeof(ErrorRecord);
    default: return -1;
  }
}

// The sender is the host of this host text: its kept address, or the text
// equal to the sender's dotted form.
bool host_matches(const char *host, in_addr_t address) {
  if (udp_host_kept(host) == address) return true;
  return field_str(host, UDP_HOST_WIDTH) == field_str(last_snmp_peer_name, UDP_HOST_WIDTH);
}

// A 30-character text field set from a language text of at most 29 characters.
void set_text29(char (&field)[30], const char *text) {
  copy_field(field, TEXT29, text != nullptr ? text : "");
  field[TEXT29] = '\0';
}

void copy_texts_to_data(DeviceRecord &rec) {
  rec.DeviceData.CommStatusCopy = rec.CommStatus;
  memcpy(rec.DeviceData.MessageCopy, rec.Message, sizeof rec.Message);
  memcpy(rec.DeviceData.StatusTextCopy, rec.StatusText, sizeof rec.StatusText);
}

// The digest refused: link status 251, count parked at 0xFF.
void refused_digest(DeviceRecord &rec) {
  StatusWordLock hold;
  rec.CommStatus = COMM_BAD_PASSWORD;
  rec.ErrorCount = ERROR_COUNT_PASSWORD;
}

// Why a response from the host and device number of slot is not taken;
// nullptr when it is.  An error reply answers the type it names.
const char *refusal(int slot, const DeviceRecord &rec, const UdpHeader &h, s32 socket, u16 from_port) {
  if (socket == 0 || socket != active_udp_socket) return "not on the requesting socket";
  if (from_port == 0 || from_port != udp_peer_port(rec.Connection)) return "from another port";
  int payload = response_payload(h.Ident);
  if (payload < 0 || in_length != UDP_HEADER_SIZE + payload) return "wrong length";
  u16 asked = h.Ident;
  if (h.Ident == UDP_ERROR) asked = get_error_record(in_packet + UDP_HEADER_SIZE).Ident;
  if (asked >= 32 || (outstanding[slot] & (1u << asked)) == 0) return "no request outstanding";
  return nullptr;
}

// Step 6 of the receive path: a request for the agent.
void serve_request(s32 socket) {
  if (k_monitor1 > 1) printfc("UDP  : Receive REQUEST from [%s] ... OK ", last_snmp_peer_name);
  // [Network] Server 0: this daemon answers no peer, on either socket.
  if (INI.Network.Server == 0) {
    if (k_monitor1 > 1) printfc(" not answered: no server ");
    return;
  }
  if (udp_agent_parse(in_packet, in_length, out_packet, &out_length, from_receive.sin_addr.s_addr, socket,
                      from_receive.sin_port) != 1)
    return;
  udp_agent_sign(out_packet, out_length);
  UdpHeader rs;
  memcpy(&rs, out_packet, sizeof rs);
  if (k_monitor1 > 3) {
    printfc("OutPacket1:");
    for (int i = 0; i < OUT_TRACE_BYTES; i++) printfc(" %02X", out_packet[i]);
  }
  swap_udp_header(&rs);
  memcpy(out_packet, &rs, sizeof rs);
  if (k_monitor1 > 3) {
    printfc("OutPacket2:");
    for (int i = 0; i < OUT_TRACE_BYTES; i++) printfc(" %02X", out_packet[i]);
  }
  udp_rs_send(socket);
}

// Steps 7 and 8 of the receive path: a response for the units it answers.
void take_response(s32 socket, const UdpHeader &h) {
  if (k_monitor1 > 1) printfc("UDP  : Receive RESPONSE from [%s] ... OK ", last_snmp_peer_name);
  if (SM == nullptr) return;
  in_addr_t from = from_receive.sin_addr.s_addr;
  u16 from_port = ntohs(from_receive.sin_port);
  bool found = false;
  for (int slot = 0; slot < MAX_UPS; slot++) {
    DeviceRecord *rec = SM_DEV[slot];
    if (!network_slot(rec) || rec->DeviceNo != h.Dev || !host_matches(rec->Host, from)) continue;
    found = true;
    const char *why = refusal(slot, *rec, h, socket, from_port);
    if (why != nullptr) {
      if (k_monitor1 > 1) printfc(" response for index %d dropped: %s ", slot, why);
      continue;
    }
    // A unit with a configured digest takes only answers that carry it; a
    // digest of 0 is the answer of an agent without one.  An answer with
    // another digest leaves the request outstanding, so that a forged one
    // cannot push the agent's own answer out.
    if (h.Password != rec->PeerPassword) {
      refused_digest(*rec);
      if (k_monitor1 > 1)
        printfc("Bad UDP password - Ident=%u  Device= %u  Index=%u ", static_cast<unsigned>(h.Ident),
                static_cast<unsigned>(h.Dev), static_cast<unsigned>(slot));
      continue;
    }
    u16 asked = h.Ident == UDP_ERROR ? get_error_record(in_packet + UDP_HEADER_SIZE).Ident : h.Ident;
    outstanding[slot] &= ~(1u << asked);
    analyze_data(in_packet, h.Dev, rec, in_length);
  }
  if (!found && k_monitor1 > 1) printfc(" device not found in table");

  RemoteRequest &rr = SM->RemoteRequest;
  if (h.Ident == SET_RQ && rr.Status == RQS_SENT && h.Dev == SM->RemoteDevice) {
    u16 index = SM_Index;
    u8 connection = index < MAX_UPS ? SM_DEV[index]->Connection : static_cast<u8>(CONN_TCPIP);
    bool right_sender = host_matches(SM->RemoteHost, from) && from_port == udp_peer_port(connection) &&
                        socket == active_udp_socket;
    if (right_sender && in_length == UDP_HEADER_SIZE + static_cast<s32>(sizeof(RawAnswerRecord))) {
      if (k_monitor1 > 1) printfc(" <- RS \n");
      GetDirectTCPIPRS(in_packet);
    } else if (k_monitor1 > 1) {
      printfc(" raw answer dropped ");
    }
  }
}

}  // namespace

int udp_receive(s32 socket) {
  if (socket == 0) return 9;
  u8 idle = 0;
  if (!TCPIP_in_receive.compare_exchange_strong(idle, 1)) return 200;
  ClearOnExit clear(TCPIP_in_receive);

  memset(&from_receive, 0, sizeof from_receive);
  memset(in_packet, 0, sizeof in_packet);
  // Whatever is ready is read: an empty datagram reports no pending bytes
  // and would otherwise stay in front of the queue for good.
  socklen_t from_length = sizeof from_receive;
  ssize_t n = recvfrom(socket, in_packet, sizeof in_packet, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from_receive),
                       &from_length);
  if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 1 : 2;
  if (k_monitor1 > 1) printfc("*!");
  in_length = static_cast<s32>(n);
  u8 b[4];
  memcpy(b, &from_receive.sin_addr.s_addr, sizeof b);
  copy_field(last_snmp_peer_name, UDP_PEER_NAME_WIDTH, inet_ntoa_custom(b));
  if (n == 0) {
    if (k_monitor1 > 1) printfc(" empty datagram from [%s] dropped ", last_snmp_peer_name);
    return 0;
  }
  if (k_monitor1 > 2) {
    printfc("received %d bytes from %s: \n", static_cast<int>(in_length), last_snmp_peer_name);
    detail_monitor(0, TRACE_END);
    s32 shown = k_monitor1 > 3 || in_length <= 30 ? in_length : 30;
    for (s32 i = 0; i < shown; i++) detail_monitor(in_packet[i], TRACE_RECEIVED);
    detail_monitor(0, shown < in_length ? TRACE_END_CUT : TRACE_END);
  }
  UdpHeader h;
  memcpy(&h, in_packet, sizeof h);
  swap_udp_header(&h);
  if (!within_share(from_receive, h)) return 0;
  memcpy(in_packet, &h, sizeof h);
  in_packet_header = h;
  if (h.RR == 0)
    serve_request(socket);
  else
    take_response(socket, h);
  return 0;
}

void analyze_data(const u8 *datagram, u16 device, DeviceRecord *record, s32 length) {
  UdpHeader h;
  memcpy(&h, datagram, sizeof h);
  const u8 *payload = datagram + UDP_HEADER_SIZE;
  s32 have = length - UDP_HEADER_SIZE;
  DeviceRecord &rec = *record;
  switch (h.Ident) {
    case GET_IDENTIF: {
      udp_trace_answer(h.Ident);
      if (have < static_cast<s32>(sizeof(IdentRecord))) return;
      take_remote_ident(get_ident_record(payload), &rec.RemoteIdent);
      CopyRemote(record);
      break;
    }
    case GET_DEVDATA: {
      if (k_monitor1 > 1)
        printfc("Receive RS UDP GET_DEVDATA packet for device %u [%s] - index in SM_DEV: %u ... ",
                static_cast<unsigned>(device), field_str(rec.Name).c_str(), static_cast<unsigned>(slot_of(record)));
      if (have < static_cast<s32>(sizeof(DeviceData))) return;
      // Converted in a copy, published in one go.
      DeviceData block;
      memcpy(&block, payload, sizeof block);
      interchange_data(rec.Family, &block);
      u32 now = real_time;
      StatusWordLock hold;
      rec.DeviceData = block;
      rec.CommStatus = block.CommStatusCopy;
      memcpy(rec.StatusText, block.StatusTextCopy, sizeof rec.StatusText);
      memcpy(rec.Message, block.MessageCopy, sizeof rec.Message);
      rec.LastAnswerTime = now;
      if (rec.CommStatus == COMM_OK) {
        rec.DataValid = 1;
        rec.ErrorCount = 0;
        char text[32];
        answer_time_text(now, text);
        copy_field(rec.AnswerTimeText, text);
        rec.State = block.StateCopy;
        status_word_update(rec);
      } else if (rec.CommStatus > COMM_LOST_ABOVE) {
        status_word_update(rec);
      }
      break;
    }
    case SET_UPSSHUTDOWN:
    case SET_UPSCOMMAND:
      udp_trace_answer(h.Ident);
      if (SM != nullptr && SM->RemoteRequest.Status == RQS_SENT) SM->RemoteRequest.Status = RQS_ANSWERED;
      break;
    case UDP_ERROR: {
      if (have < static_cast<s32>(sizeof(ErrorRecord))) return;
      u16 code = get_error_record(payload).Code;
      if (k_monitor1 > 1) printfc("RS UDP ERROR [%u] : %s", static_cast<unsigned>(code), udp_error_text(code));
      if (code == UDP_ERR_WRONG_PASSWORD) {
        refused_digest(rec);
        break;
      }
      StatusWordLock hold;
      rec.LastAnswerTime = real_time;
      if (rec.CommStatus <= LINK_LOST_COUNTED) {
        rec.CommStatus = COMM_GENERAL_ERROR;
        copy_field(rec.StatusText, "TCPIP Error");
        copy_field(rec.Message, sys_mess[MESS_LINK_LOST]);
      }
      status_word_update(rec);
      break;
    }
    default:  // GET_STATUS, SET_RQ (its answer taken by the caller) and unknown types: traced only
      udp_trace_answer(h.Ident);
      break;
  }
}

int CopyRemote(DeviceRecord *record) {
  u16 mode = SM_Index;
  if (mode != SM_INDEX_IDENT_A && mode != SM_INDEX_IDENT_B) return 1;
  apply_remote_ident(record);
  return 0;
}

int TimerProcessing1() {
  u8 idle = 0;
  if (!poller_busy.compare_exchange_strong(idle, 1)) return 1;
  ClearOnExit clear(poller_busy);
  if (active_udp_socket == 0) return 2;
  if (SM == nullptr) return 0;
  u32 now = real_time;
  u32 rate = SM->NetCheckRate;
  for (int k = 1; k <= MAX_UPS; k++) {
    int slot = (tcpip_dev_index + k) % MAX_UPS;
    DeviceRecord *rec = SM_DEV[slot];
    if (!network_slot(rec)) continue;
    if (now - rec->LastAnswerTime >= rate + WINDOW_EXTRA_S && rec->LastRequestTime != 0) {
      // A window without an answer, counted once.
      StatusWordLock hold;
      rec->LastAnswerTime = now;
      if (rec->ErrorCount < ERRORS_BEFORE_LOST) {
        rec->ErrorCount++;
      } else {
        if (rec->CommStatus == COMM_BAD_PASSWORD && rec->ErrorCount == ERROR_COUNT_PASSWORD) {
          set_text29(rec->Message, LangText[LANG_BAD_PASSWORD]);
          set_text29(rec->StatusText, LangText[LANG_BAD_PASSWORD]);
        } else {
          if (k_monitor1)
            printfc("TIMEOUT Dev:%02i %15s %02u %02u CS:%u", slot, field_str(rec->Host).c_str(),
                    static_cast<unsigned>(rec->DeviceNo), static_cast<unsigned>(rec->Family),
                    static_cast<unsigned>(rec->CommStatus));
          rec->CommStatus = COMM_TIMEOUT;
          copy_field(rec->StatusText, "! Timeout !");
          copy_field(rec->Message, "TCPIP timeout !");
        }
        copy_texts_to_data(*rec);
        status_word_update(*rec);
      }
    }
    if (now - rec->LastRequestTime >= rate) {
      if (k_monitor1 > 1)
        printfc("RQ Dev:%02i %20s %15s %02u %02u CS:%u", slot, field_str(rec->Name).c_str(),
                field_str(rec->Host).c_str(), static_cast<unsigned>(rec->DeviceNo),
                static_cast<unsigned>(rec->Family), static_cast<unsigned>(rec->CommStatus));
      if (udp_rq_send(active_udp_socket, GET_DEVDATA, rec->Host, rec->DeviceNo, nullptr, 0, rec->Connection,
                      rec->PeerPassword) == 0)
        outstanding[slot] |= 1u << GET_DEVDATA;
      {
        // Under the record lock: the modem and WAP threads copy the record.
        StatusWordLock hold;
        rec->LastRequestTime = now;
      }
      tcpip_dev_index = static_cast<u16>(slot);
      return 1;
    }
  }
  return 0;
}

int udp_poll_due_in_ms() {
  if (tcpip_dev == 0 || active_udp_socket == 0 || bDebugNoComm) return -1;
  long long now = monotonic_ms();
  if (last_poll < 0 || now < last_poll) return 0;
  long long left = last_poll + POLLER_PACE_MS - now;
  return left > 0 ? static_cast<int>(left) : 0;
}

int udp_step_due_in_ms() {
  int poll = udp_poll_due_in_ms();
  int raw = udp_raw_due_in_ms();
  if (poll < 0) return raw;
  return raw >= 0 && raw < poll ? raw : poll;
}

void udp_forget_requests() { memset(outstanding, 0, sizeof outstanding); }

int udp_network_step(int x) {
  // A step nested in the wait of a raw request (vigentd_mono) keeps the
  // window of the step it runs in.
  bool nested = in_step;
  long long now = monotonic_ms();
  if (!nested) roll_share_window(now);
  in_step = true;
  // Each socket is read until it is empty (bounded), so that one peer's
  // flood cannot hide the others' requests; each sender gets its share.
  if (pasive_udp_socket != 0) {
    for (int i = 0; i < STEP_READ_MAX; i++) {
      if (udp_receive(pasive_udp_socket) != 0) break;
      if (i < STEP_TRACED && k_monitor > 3) printfc("@");
    }
  }
  if (active_udp_socket != 0) {
    for (int i = 0; i < STEP_READ_MAX; i++) {
      if (udp_receive(active_udp_socket) != 0) break;
      if (i < STEP_TRACED && k_monitor > 3) printfc("#");
    }
  }
  in_step = nested;
  // Raw requests whose result arrived are answered, and the next one takes
  // the port request block.
  udp_raw_step();
  // Steps that datagrams wake come as often as they arrive: the poller
  // keeps its own pace of one unit per POLLER_PACE_MS.
  if (tcpip_dev != 0 && active_udp_socket != 0 && !bDebugNoComm &&
      (last_poll < 0 || now < last_poll || now - last_poll >= POLLER_PACE_MS)) {
    last_poll = now;
    TimerProcessing1();
  }
  return x;
}
