// The WAP server: eight UDP sockets on [WapConfig] Port .. Port + 7, the WTP
// (Port + 1) and connectionless WSP datagram parsers, and the answers: WTP
// Ack and Result, WSP ConnectReply, and the WSP Reply of a Get built by the
// deck builder.  Every walk over a datagram stops at the datagram's end;
// a datagram over 1400 octets is read as its first 1400.
// Runs in the WAP worker thread (wap_step, called by WAP_Timer every 250 ms);
// writes only its own module state (WAP_Init, the socket tables, serversessionid).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "daemon/channels/wap.h"

// Guards the socket table: entries of incoming_socket are usable descriptors only while this is 1.
// After a failed open or a close the table still holds old numbers, so test the flag before using
// them.
s32 WAP_Init = 0;
s32 incoming_socket[WAP_PORTS];
s32 incoming_socket_port[WAP_PORTS];
// Raised only once a Connect on the WTP port has been read successfully, so a dropped Connect uses
// up no number and the first client gets session 1.
s32 serversessionid = 0;

namespace {

// WTP PDU types (octet 0, bits 5..3).
enum : int {
  WTP_INVOKE = 1,
  WTP_RESULT = 2,
  WTP_ACK = 3,
  WTP_ABORT = 4,
  WTP_SEG_INVOKE = 5,
  WTP_SEG_RESULT = 6,
  WTP_NAK = 7,
};

// WSP PDU types.
enum : u8 {
  WSP_CONNECT = 0x01,
  WSP_CONNECT_REPLY = 0x02,
  WSP_GET = 0x40,
};

// Octet 0 of the datagrams we build.
enum : u8 {
  WTP_RESULT_OCTET = 0x16,  // Result with GTR and TTR set
  WTP_ACK_OCTET = 0x1C,     // Ack with Tve/Tok set
  WTP_TID_RESPONDER = 0x80, // ORed into the TID's high octet
};

// Indexed by the PDU type. Entry 0 is null, so it must not reach a %s; read_wtp_header handles
// type 0 in a branch of its own before it looks here.
const char *const WTP_TYPE_TRACE[8] = {
    nullptr,
    "\n\rWap - Invoke",
    "\n\rWap - Result",
    "\n\rWap - ACK",
    "\n\rWap - Abort",
    "\n\rWap - Segmented Invoke",
    "\n\rWap - Segmented Result",
    "\n\rWap - NAK",
};

// One trace line, cut to WAP_TRACE_WIDTH characters.
void trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
void trace(const char *format, ...) {
  // With both debug switches off nothing is formatted, so trace calls on the datagram path stay
  // cheap.
  if (!bDebug && !bDebugLog) return;
  char line[WAP_TRACE_WIDTH + 1];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  // The finished line is passed as an argument, not as the format: it can hold text from a
  // datagram, such as a URI with percent signs, which must not be read as conversions.
  printfc("%s", line);
}

// The WTP header fields; -1 for those the PDU type does not carry.
struct WtpHeader {
  // tid is filled only after the length check, so the struct may be used only when read_wtp_header
  // has returned true.
  s32 con, type, tid, gtr, ttr, rid, version, tidnew, up, tcl, tvetok, abortcause, aborttype, psn;
  s32 missing;  // Negative Ack: number of missing packets listed
  s32 length;   // octets of the fixed header
};

// Reads octet 0 and the fixed header.  false when the datagram is shorter
// than the header its type needs (traced).
bool read_wtp_header(const u8 *d, s32 length, WtpHeader &h) {
  // Octet 0 is split by bits: 0x0A gives con 0, type 1 (Invoke), and further down gtr 0, ttr 1 and
  // rid 0.
  h.con = d[0] >> 7;
  h.type = (d[0] >> 3) & 0x07;
  h.gtr = h.ttr = h.rid = h.version = h.tidnew = h.up = h.tcl = -1;
  h.tvetok = h.abortcause = h.aborttype = h.psn = -1;
  h.missing = 0;
  h.length = 1;
  // wtpwsp_answer turns away an octet 0 of 0x00 beforehand, so type 0 gets here only with other
  // bits set, as in 0x80. It is traced and then read as a three-octet header.
  if (h.type == 0)
    trace("\n\rWap - Unknown PDU type %d\n", h.type);
  else if (k_monitor > 3)
    trace("%s", WTP_TYPE_TRACE[h.type]);
  // Every PDU carries its TID in octets 1 and 2.
  switch (h.type) {
    // These types are read from octets 0 to 2 only. For the others the second switch also reads
    // octet 3, so they need four octets.
    case WTP_RESULT:
    case WTP_ACK:
    case 0:
      h.length = 3;
      break;
    default:
      h.length = 4;
      break;
  }
  // Has to come before the reads of d[1] to d[3] below, because the caller has only made sure that
  // octet 0 exists.
  if (length < h.length) {
    trace("\n\rWAP Short packet! (%d bytes instead of %d)", length, h.length);
    return false;
  }
  h.tid = d[1] * 256 + d[2];
  u8 o = d[0];
  switch (h.type) {
    // Octet 3 of an Invoke packs four fields: 0x12 gives version 0, tidnew 0, up 1 and tcl 2. The
    // flags in octet 0 are laid out as in a Result, hence the fall through.
    case WTP_INVOKE:
      h.version = d[3] >> 6;
      h.tidnew = (d[3] >> 5) & 1;
      h.up = (d[3] >> 4) & 1;
      h.tcl = d[3] & 0x03;
      [[fallthrough]];
    case WTP_RESULT:
      h.gtr = (o >> 2) & 1;
      h.ttr = (o >> 1) & 1;
      h.rid = o & 1;
      break;
    case WTP_SEG_INVOKE:
    case WTP_SEG_RESULT:
      h.gtr = (o >> 2) & 1;
      h.ttr = (o >> 1) & 1;
      h.rid = o & 1;
      h.psn = d[3];
      break;
    case WTP_ACK:
      h.tvetok = (o >> 2) & 1;
      h.rid = o & 1;
      break;
    case WTP_ABORT:
      h.aborttype = o & 0x07;
      h.abortcause = d[3];
      break;
    case WTP_NAK:
      h.rid = o & 1;
      h.missing = d[3];
      // The header grows by one octet for each missing packet listed: with d[3] = 2 the datagram
      // needs 6 octets. This second length check is what keeps the loop over d[4 + i] in
      // wtpwsp_answer inside the datagram.
      h.length = 4 + h.missing;
      if (length < h.length) {
        trace("\n\rWAP Short packet! (%d bytes instead of %d)", length, h.length);
        return false;
      }
      break;
    default:
      break;
  }
  return true;
}

// Walks the transport information items after the fixed header, from pos.
// false when one runs past the datagram's end.
bool walk_tpis(const u8 *d, s32 length, s32 &pos) {
  trace("Variable part:\n");
  for (;;) {
    // The con bit, or the top bit of the item before, has promised another item, so reaching the
    // end here means the datagram was cut off. Each pass moves pos on by at least one octet, so
    // the loop ends.
    if (pos >= length) return false;
    u8 o = d[pos];
    bool more = (o & 0x80) != 0;
    int id = (o >> 3) & 0x0F;
    trace("Beginning at offset %d: ", pos);
    s32 start, len;
    // Bit 2 selects the form: a long item has its length in the next octet (0..255), a short one
    // in bits 1..0 (0..3). For example 0x8A at offset 4 is a short item with id 1, two octets at 5
    // and 6, and another item following at 7.
    if ((o & 0x04) != 0) {
      if (pos + 1 >= length) return false;
      len = d[pos + 1];
      start = pos + 2;
      trace("long TPI %d: ", id);
    } else {
      len = o & 0x03;
      start = pos + 1;
      trace("short TPI %d: ", id);
    }
    // start is at most length here, so the difference cannot be negative and an item that ends
    // exactly at the datagram's end is accepted.
    if (len > length - start) return false;
    dump_datagram(d + start, len);
    pos = start + len;
    if (!more) return true;
  }
}

// Reads a Get from pos (the octet after the PDU type): the URI length, the
// URI (at most 255 characters kept) and the header items.  What the end of
// the datagram cuts off is simply not there: a URI whose length runs past
// the end holds the octets up to the end, and the walk over the header items
// ends at the first item that runs past it.  The URI stays empty only when
// its length cannot be read.
void read_get(const u8 *d, s32 length, s32 pos, char (&uri)[WAP_URI_MAX + 1]) {
  uri[0] = '\0';
  s32 c = 0;
  u32 n = 0;
  // Both callers pass a pos no greater than length. With nothing left, available is 0 and
  // get_uintvar fails, which leaves the URI empty, and the callers send no answer.
  if (get_uintvar(d + pos, length - pos, c, n) != 0) {
    trace("\n\rWAP GET without its URI length");
    return;
  }
  pos += c;
  u32 there = static_cast<u32>(length - pos);
  if (n > there) {
    trace("\n\rWAP GET URI of %u octets cut to %u", static_cast<unsigned>(n), static_cast<unsigned>(there));
    n = there;
  }
  // n is already limited to the octets present, so the copy stays inside both the datagram and the
  // array. A zero octet within the URI ends the text early, and a URI that starts with one counts
  // as empty for the callers.
  size_t keep = n < static_cast<u32>(WAP_URI_MAX) ? n : static_cast<size_t>(WAP_URI_MAX);
  memcpy(uri, d + pos, keep);
  uri[keep] = '\0';
  // Moves past the whole URI, not just the part kept: a URI of 300 octets is stored as 255
  // characters, but the header items still start after octet 300.
  pos += static_cast<s32>(n);
  trace("\n\rWAP GET %s HTTP/1.1", uri);
  // Header items in name/value pairs; their values are not used.
  while (pos < length) {
    WspVariant item;
    // A decoded item has a count of at least 1, so the walk moves forward on every pass.
    if (compact_get_variant(d + pos, length - pos, item, c) != 0) {
      trace("\n\rWAP GET header item cut at offset %d", pos);
      return;
    }
    pos += c;
  }
}

// Reads a Connect from pos (the octet after the PDU type): the version and,
// for a supported version, the capability and header lengths, which must fit
// the datagram, and the capabilities.  false when something does not fit.
bool read_connect(const u8 *d, s32 length, s32 pos) {
  trace("\n\rWAP CONNECT request");
  if (pos >= length) return false;
  u8 version = d[pos++];
  // The return value says only whether the Connect fits the datagram. Version 0x40 therefore
  // returns true without its lengths being read, and wtpwsp_answer still sends a ConnectReply.
  if (version > 0x3F) {
    trace("\n\rWAP Protocol version not supported");
    return true;
  }
  s32 c = 0;
  u32 caps = 0, headers = 0;
  if (get_uintvar(d + pos, length - pos, c, caps) != 0) return false;
  pos += c;
  if (get_uintvar(d + pos, length - pos, c, headers) != 0) return false;
  pos += c;
  // Added in 64 bits because both lengths come from the datagram: 0xFFFFFFFF and 1 would add up to
  // 0 in 32 bits and pass. Once this holds, caps also fits the signed type it is cast to below.
  if (static_cast<uint64_t>(caps) + headers > static_cast<u32>(length - pos)) return false;
  return dump_capabilities(d + pos, static_cast<s32>(caps)) == 0;
}

void trace_dropped() { trace("\n\rWAP malformed or cut-off request dropped"); }

// The IPv4 address of sender in dotted form.
std::string dotted(const sockaddr_in &sender) {
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &sender.sin_addr, text, sizeof text);
  return text;
}

int send_datagram(const u8 *data, s32 length, int socket, const sockaddr_in &sender) {
  dump_datagram(data, length);
  ssize_t sent = sendto(socket, data, static_cast<size_t>(length), 0, reinterpret_cast<const sockaddr *>(&sender),
                        sizeof sender);
  // Covers the -1 of a failed call as well as a short count. The sockets do not block, so a full
  // send buffer also ends here; the datagram is not tried again.
  if (sent != length) {
    trace("\n\rWAP sendto returned error %x", static_cast<unsigned>(errno));
    return 1;
  }
  return 0;
}

// Sends what answer says from socket to sender.
void send_answer(const WapAnswer &answer, int socket, const sockaddr_in &sender) {
  if (answer.Kind == WAP_ANSWER_RESULT) {
    // The Ack goes out ahead of the Result, and the Result is sent whether or not the Ack could
    // be. Only a Get sets Ack; a ConnectReply goes out alone.
    if (answer.Ack != 0) send_ack(socket, sender, answer.Tid);
    send_response(answer.Payload, answer.Length, socket, sender, answer.Tid);
  } else if (answer.Kind == WAP_ANSWER_CL) {
    send_cl_response(answer.Payload, answer.Length, socket, sender, answer.Tid);
  }
}

// Reads the datagram waiting on socket index j and answers it.
void receive_one(int j) {
  u8 data[WAP_DATAGRAM_MAX];
  sockaddr_in from;
  memset(&from, 0, sizeof from);
  iovec io;
  io.iov_base = data;
  io.iov_len = sizeof data;
  msghdr msg;
  memset(&msg, 0, sizeof msg);
  msg.msg_name = &from;
  msg.msg_namelen = sizeof from;
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  // recvmsg is used because its msg_flags tell whether the datagram was longer than the buffer.
  // One call takes one datagram; further ones on this socket wait for the next step.
  ssize_t n = recvmsg(incoming_socket[j], &msg, 0);
  // An empty datagram ends here too, so Length in the record is at least 1. For a socket reported
  // with POLLERR this read fetches and clears the pending error.
  if (n < 1) {
    trace("\n\rWAP receive aborted");
    return;
  }
  // A longer datagram has been cut to its first WAP_DATAGRAM_MAX octets by
  // the read, and is served as those.
  if ((msg.msg_flags & MSG_TRUNC) != 0 && k_monitor > 2)
    trace("\n\rWAP datagram cut to %d octets", WAP_DATAGRAM_MAX);
  // represent_ip_addr takes the first number from the top octet, so the address must be in host
  // order.
  u32 addr = ntohl(from.sin_addr.s_addr);
  if (k_monitor > 2)
    trace("\n\rWAP Datagram arrived to port %d from %s [%8X], len=%d ", incoming_socket_port[j], dotted(from).c_str(),
          addr, static_cast<int>(n));
  std::unique_ptr<WapDatagram> record(new WapDatagram);
  record->SourceKind = 1;
  represent_ip_addr(record->Source, sizeof record->Source, addr, ntohs(from.sin_port));
  record->DestinationKind = 1;
  represent_ip_addr(record->Destination, sizeof record->Destination, 0, incoming_socket_port[j]);
  record->Length = static_cast<u32>(n);
  memcpy(record->Data, data, static_cast<size_t>(n));
  // The port alone decides the protocol: with base port 9200, datagrams on 9201 are parsed as WTP
  // and those on the other seven as connectionless WSP.
  if (j == WAP_WTP_PORT_INDEX) {
    if (k_monitor > 2) trace(" WTPWSP ");
    process_wtpwsp_datagram(*record, incoming_socket[j], from);
  } else {
    if (k_monitor > 2) trace(" WSP ");
    process_wsp_datagram(*record, incoming_socket[j], from);
  }
}

}  // namespace

u16 wap_base_port() { return INI.WapConfig.Port != 0 ? INI.WapConfig.Port : static_cast<u16>(WAP_DEFAULT_PORT); }

int create_input_sockets() {
  // Not cancelled halfway, so no descriptor is left open unrecorded.
  int old = 0;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
  int result = 0;
  int opened = 0;
  s32 base = wap_base_port();
  trace("\n\r WAP port bound:");
  for (; opened < WAP_PORTS; opened++) {
    // Kept in 32 bits so that a high base port does not wrap: 65530 + 6 gives 65536, which the
    // test before bind can still recognise.
    s32 port = base + opened;
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) {
      trace("\n\rWAP incoming socket() error");
      result = 1;
      break;
    }
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u16>(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    // The range test must come first: cut to 16 bits, 65536 becomes port 0, and bind would succeed
    // on a port picked by the system.
    if (port > 65535 || bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
      // This socket is not in the table yet, so the clean-up after the loop would miss it.
      close(s);
      trace("\n\r WAP error in binding port (%d)", port);
      result = 2;
      break;
    }
    incoming_socket[opened] = s;
    incoming_socket_port[opened] = port;
    trace(" %d", port);
  }
  // opened counts only the sockets already recorded, so exactly those are closed and older table
  // entries are left alone.
  if (result != 0)
    for (int j = 0; j < opened; j++) close(incoming_socket[j]);
  int ignored = 0;
  // Puts back the state found on entry instead of enabling cancellation, in case the caller had it
  // disabled.
  pthread_setcancelstate(old, &ignored);
  return result;
}

int WAP_Open() {
  if (create_input_sockets() != 0) return 2;
  WAP_Init = 1;
  return 0;
}

int WAP_Close(int code) {
  // Without the flag a second call would close the same numbers again, and by then they could
  // belong to other files of the process.
  if (WAP_Init != 0) {
    for (int j = 0; j < WAP_PORTS; j++) close(incoming_socket[j]);
    WAP_Init = 0;
  }
  return code;
}

int wap_step() {
  // The result is read from WAP_Init, not from the return value. After a failed open the flag
  // stays 0, so the next step tries again.
  if (WAP_Init == 0) WAP_Open();
  if (WAP_Init == 0) return 1;
  pollfd p[WAP_PORTS];
  for (int j = 0; j < WAP_PORTS; j++) {
    p[j].fd = incoming_socket[j];
    p[j].events = POLLIN;
    p[j].revents = 0;
  }
  int r = poll(p, WAP_PORTS, 0);
  // An interrupting signal is no socket failure: the sockets stay open and waiting datagrams are
  // found at the next step.
  if (r < 0 && errno == EINTR) return 0;
  bool invalid = false;
  // poll reports a bad descriptor through revents while returning a positive count, so it has to
  // be looked for separately. A single bad one closes all eight, and the next step opens a fresh
  // set.
  for (int j = 0; r > 0 && j < WAP_PORTS; j++) invalid = invalid || (p[j].revents & POLLNVAL) != 0;
  if (r < 0 || invalid) {
    trace("\n\rWAP select error");
    return WAP_Close(4);
  }
  if (r == 0) return 0;
  bool any = false;
  for (int j = 0; j < WAP_PORTS; j++) {
    // POLLERR counts as readable because only a read clears the pending error; otherwise poll
    // would report the socket again at every step.
    if ((p[j].revents & (POLLIN | POLLERR)) == 0) continue;
    any = true;
    receive_one(j);
  }
  if (!any) trace("\n\r WAP received data on an unknown port");
  return 0;
}

int wtpwsp_answer(const u8 *d, s32 length, WapAnswer &answer) {
  // Set first so that every early return means no answer. Payload is not cleared; only its first
  // Length octets have meaning.
  answer.Kind = WAP_ANSWER_NONE;
  answer.Ack = 0;
  answer.Length = 0;
  if (length <= 0) {
    trace("\n\rWAP Message too short!\n\r");
    return answer.Kind;
  }
  if (d[0] == 0) {
    trace("\n\rWAP Segmented PDU -> not implemented\n\r");
    return answer.Kind;
  }
  WtpHeader h;
  if (!read_wtp_header(d, length, h)) return answer.Kind;
  if (k_monitor > 3)
    trace("\n\rWAP con=%d ; tid=%d gtr=%d ; ttr=%d ; rid=%d ; version=%d; tidnew=%d; up=%d; tcl=%d ;\ntvetok=%d ; "
          "abortcause=%d; aborttype=%d; psn=%d",
          h.con, h.tid, h.gtr, h.ttr, h.rid, h.version, h.tidnew, h.up, h.tcl, h.tvetok, h.abortcause, h.aborttype,
          h.psn);
  answer.Tid = static_cast<u16>(h.tid);
  if (h.type == WTP_NAK) {
    if (h.missing > 0) {
      trace("\n\rWAP - Please retransmit packet(s) #");
      for (s32 i = 0; i < h.missing; i++) trace("%d ", d[4 + i]);
      trace("\n\r");
    } else {
      trace("\n\r WAP Please retransmit all");
    }
  } else if (h.type == WTP_ACK) {
    if (k_monitor > 3) trace("\n\rWAP Received an ACK from client... ignoring it (for now...)");
  } else if (h.type == WTP_ABORT) {
    if (k_monitor > 3) trace("\n\rWAP Received an ABORT from client... ignoring it (for now...)");
  } else {
    s32 pos = h.length;
    if (h.con != 0 && !walk_tpis(d, length, pos)) {
      trace_dropped();
      return answer.Kind;
    }
    // Only an Invoke can lead to an answer. Result and segmented PDUs get this far but are just
    // traced, as is an Invoke with nothing after its header.
    if (h.type == WTP_INVOKE && pos < length) {
      u8 pdu = d[pos++];
      if (pdu == WSP_CONNECT) {
        if (!read_connect(d, length, pos)) {
          trace_dropped();
          return answer.Kind;
        }
        // Counted in unsigned arithmetic because signed overflow is undefined: after 2147483647
        // the identifier becomes negative, and process_connect sends it as a 32-bit unsigned
        // value.
        serversessionid = static_cast<s32>(static_cast<u32>(serversessionid) + 1u);
        process_connect(serversessionid, answer.Payload, answer.Length);
        answer.Kind = WAP_ANSWER_RESULT;
      } else if (pdu == WSP_GET) {
        char uri[WAP_URI_MAX + 1];
        read_get(d, length, pos, uri);
        if (uri[0] != '\0') {
          // A client that set the up flag in its Invoke gets an Ack before the deck.
          answer.Ack = h.up == 1 ? 1 : 0;
          process_get(uri, answer.Payload, answer.Length);
          answer.Kind = WAP_ANSWER_RESULT;
        }
      } else {
        trace("\n\rWAP Unknown request");
      }
    }
  }
  trace("---\n");
  return answer.Kind;
}

int wsp_answer(const u8 *d, s32 length, WapAnswer &answer) {
  answer.Kind = WAP_ANSWER_NONE;
  answer.Ack = 0;
  answer.Length = 0;
  if (length <= 0) {
    trace("\n\rWAP Message too short!");
    return answer.Kind;
  }
  answer.Tid = d[0];
  if (k_monitor > 3) trace("\n\rWap - Invoke TID: %u ", d[0]);
  if (length < 2) {
    trace("\n\rWAP Message too short!");
    return answer.Kind;
  }
  u8 pdu = d[1];
  // Without WTP a Connect is only traced: Kind stays WAP_ANSWER_NONE and no session identifier is
  // used.
  if (pdu == WSP_CONNECT) {
    trace("\n\rWAP CONNECT request");
  } else if (pdu == WSP_GET) {
    char uri[WAP_URI_MAX + 1];
    read_get(d, length, 2, uri);
    if (uri[0] != '\0') {
      process_get(uri, answer.Payload, answer.Length);
      answer.Kind = WAP_ANSWER_CL;
    }
  } else {
    trace("\n\rWAP Unknown request type %d", pdu);
  }
  trace("---\n");
  return answer.Kind;
}

void process_wtpwsp_datagram(const WapDatagram &record, int socket, const sockaddr_in &sender) {
  if (k_monitor > 2) {
    trace("\n\rWAP WTP/WSP Datagram from %s to %s\n\r", record.Source, record.Destination);
    dump_datagram(record.Data, static_cast<s32>(record.Length));
  }
  std::unique_ptr<WapAnswer> answer(new WapAnswer);
  // The return value can be ignored because send_answer reads the same Kind from the record.
  wtpwsp_answer(record.Data, static_cast<s32>(record.Length), *answer);
  send_answer(*answer, socket, sender);
}

void process_wsp_datagram(const WapDatagram &record, int socket, const sockaddr_in &sender) {
  if (k_monitor > 2) {
    trace("\n\rWAP WSP Datagram from %s to %s\n\r", record.Source, record.Destination);
    dump_datagram(record.Data, static_cast<s32>(record.Length));
  }
  std::unique_ptr<WapAnswer> answer(new WapAnswer);
  wsp_answer(record.Data, static_cast<s32>(record.Length), *answer);
  send_answer(*answer, socket, sender);
}

void process_connect(s32 session, u8 *payload, s32 &length) {
  // Session 300 gives 0x02 0x82 0x2C 0x00 0x00, so length is 5. The longest identifier takes five
  // octets and brings it to 8, the least room a caller must provide.
  length = 0;
  payload[length++] = WSP_CONNECT_REPLY;
  length += put_uintvar(payload + length, static_cast<u32>(session));
  payload[length++] = 0x00;  // no capabilities
  payload[length++] = 0x00;  // no headers
}

int send_response(const u8 *payload, s32 length, int socket, const sockaddr_in &sender, u16 tid) {
  // A deck at its limit of WAP_REPLY_MAX, 1397 octets, just fits: with the three header octets it
  // fills the 1400 of d.
  if (length < 0 || length > WAP_DATAGRAM_MAX - 3) return 2;
  u8 d[WAP_DATAGRAM_MAX];
  d[0] = WTP_RESULT_OCTET;
  // The top bit marks the direction, and the rest of the identifier is echoed so the client can
  // match the answer: 0x1234 goes out as 0x92 0x34.
  d[1] = static_cast<u8>((tid >> 8) | WTP_TID_RESPONDER);
  d[2] = static_cast<u8>(tid & 0xFF);
  memcpy(d + 3, payload, static_cast<size_t>(length));
  if (k_monitor > 2)
    trace("\n\rWAP WTP/WSP response send to %s port:%u len:%u \n\r", dotted(sender).c_str(), ntohs(sender.sin_port),
          static_cast<unsigned>(length + 3));
  return send_datagram(d, length + 3, socket, sender);
}

int send_ack(int socket, const sockaddr_in &sender, u16 tid) {
  u8 d[3] = {WTP_ACK_OCTET, static_cast<u8>((tid >> 8) | WTP_TID_RESPONDER), static_cast<u8>(tid & 0xFF)};
  trace("\n\rWAP Sending response: ACK");
  return send_datagram(d, 3, socket, sender);
}

int send_cl_response(const u8 *payload, s32 length, int socket, const sockaddr_in &sender, u16 tid) {
  if (length < 0 || length > WAP_DATAGRAM_MAX - 1) return 2;
  u8 d[WAP_DATAGRAM_MAX];
  d[0] = static_cast<u8>(tid & 0xFF);
  memcpy(d + 1, payload, static_cast<size_t>(length));
  if (k_monitor > 2)
    trace("\n\rWAP response send to %s port:%u len:%u (TID:%u)\n\r", dotted(sender).c_str(), ntohs(sender.sin_port),
          static_cast<unsigned>(length + 1), static_cast<unsigned>(d[0]));
  return send_datagram(d, length + 1, socket, sender);
}

int get_uintvar(const u8 *octets, s32 available, s32 &count, u32 &value) {
  uint64_t v = 0;
  count = 0;
  value = 0;
  for (s32 i = 0; i < WAP_UINTVAR_MAX; i++) {
    if (i >= available) return 1;
    v = v * 128 + (octets[i] & 0x7F);
    if ((octets[i] & 0x80) == 0) {
      // Five groups hold 35 bits, so the sum is kept in 64 bits and tested here: 0x8F 0xFF 0xFF
      // 0xFF 0x7F is accepted as 0xFFFFFFFF, while 0x90 0x80 0x80 0x80 0x00 would be 2^32 and
      // fails. On failure count and value stay 0.
      if (v > 0xFFFFFFFFull) return 1;
      count = i + 1;
      value = static_cast<u32>(v);
      return 0;
    }
  }
  return 1;
}

s32 put_uintvar(u8 *out, u32 value) {
  u8 groups[WAP_UINTVAR_MAX];
  s32 n = 0;
  // Runs at least once so that 0 is written as one octet, 0x00.
  do {
    groups[n++] = static_cast<u8>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  // The groups were collected lowest first and are written highest first, with bit 7 on all but
  // the last: 128 is collected as 0, 1 and becomes 0x81 0x00.
  for (s32 i = 0; i < n; i++) out[i] = static_cast<u8>(groups[n - 1 - i] | (i < n - 1 ? 0x80 : 0x00));
  return n;
}

int compact_get_variant(const u8 *octets, s32 available, WspVariant &variant, s32 &count) {
  variant = WspVariant();
  count = 0;
  if (available < 1) return 1;
  u8 o = octets[0];
  if ((o & 0x80) != 0) {
    variant.Kind = 1;
    variant.Integer = o & 0x7F;
    count = 1;
  } else if (o == 0x1F) {
    s32 c = 0;
    u32 n = 0;
    if (get_uintvar(octets + 1, available - 1, c, n) != 0) return 1;
    // get_uintvar used no more than the octets available, so the difference is not negative, and
    // an n that passes also fits the cast below.
    if (n > static_cast<u32>(available - 1 - c)) return 1;
    count = 1 + c + static_cast<s32>(n);
  } else if (o <= 0x1E) {
    if (o > available - 1) return 1;
    count = 1 + o;
  } else {
    // The first octet is already part of the text, so the search starts there and stops at the
    // last available octet. "Accept" with its 0x00 gives a count of 7.
    const void *end = memchr(octets, 0, static_cast<size_t>(available));
    if (end == nullptr) return 1;
    size_t n = static_cast<size_t>(static_cast<const u8 *>(end) - octets);
    variant.Kind = 2;
    variant.HasText = true;
    variant.Text.assign(reinterpret_cast<const char *>(octets), n);
    count = static_cast<s32>(n) + 1;
  }
  return 0;
}

void print_variant(const WspVariant &variant) {
  if (variant.Kind == 1)
    trace("%ld", static_cast<long>(variant.Integer));
  else if (variant.Kind == 2 && variant.HasText)
    trace("\"%s\"", variant.Text.c_str());
  else if (variant.Kind == 2)
    trace("NULL");
  else
    trace("*UNKNOWN_VALUE*");
}

char *represent_ip_addr(char *text, size_t size, u32 address, int port) {
  snprintf(text, size, "%d.%d.%d.%d:%d", static_cast<int>((address >> 24) & 0xFF), static_cast<int>((address >> 16) & 0xFF),
           static_cast<int>((address >> 8) & 0xFF), static_cast<int>(address & 0xFF), port);
  return text;
}

void dump_datagram(const u8 *octets, s32 length) {
  if (k_monitor <= 5) return;
  std::string text;
  for (s32 i = 0; i < length; i++) {
    u8 o = octets[i];
    if (o >= 32 && o <= 126 && o != '#') {
      text += static_cast<char>(o);
    } else {
      // Room for '#', two digits and the terminator. '#' itself is written as #23, so a '#' in the
      // dump always starts an escape.
      char hex[4];
      snprintf(hex, sizeof hex, "#%02x", o);
      text += hex;
    }
  }
  text += "\n\r";
  // Goes straight to printfc because trace would cut the line at 250 characters, and a full
  // datagram can take over 4000 here.
  printfc("%s", text.c_str());
}

int dump_capabilities(const u8 *octets, s32 length) {
  s32 pos = 0;
  while (pos < length) {
    s32 c = 0;
    u32 n = 0;
    if (get_uintvar(octets + pos, length - pos, c, n) != 0) return 1;
    pos += c;
    // A length of 0 leaves no identifier octet, and cap[0] would then read the next capability or
    // run past the end.
    if (n == 0 || n > static_cast<u32>(length - pos)) return 1;
    const u8 *cap = octets + pos;
    s32 caplen = static_cast<s32>(n);
    int id = cap[0] & 0x7F;
    // Only the tracing depends on the level. The length checks run at every level, so whether a
    // Connect is accepted does not change with it.
    if (k_monitor > 3) {
      u32 size = 0;
      s32 used = 0;
      switch (id) {
        case 0:
        case 1:
          // With only the identifier present, caplen - 1 is 0, decoding fails and 0 is traced. For
          // 0x03 0x80 0x8A 0x78 the identifier is 0 and the size 10 x 128 + 120 = 1400.
          if (get_uintvar(cap + 1, caplen - 1, used, size) != 0) size = 0;
          if (id == 0)
            trace("Capab. Max Client-SDU size=%d (len=%d)\n", static_cast<int>(size), caplen);
          else
            trace("Capab. Max Server-SDU size=%d (len=%d)\n", static_cast<int>(size), caplen);
          break;
        case 2:
          trace("Protocol options=0x%02x (len=%d)\n", caplen > 1 ? cap[1] : 0, caplen);
          break;
        case 3:
          trace("Method MOR\n");
          break;
        case 4:
          trace("Push MOR\n");
          break;
        case 5:
          trace("Extended Methods\n");
          break;
        case 6:
          trace("Header CP\n");
          break;
        case 7:
          trace("Aliases\n");
          break;
        default:
          trace("Unknown capability %d\n", id);
          break;
      }
    }
    // Advances by the stated length whatever the tracing decoded, so unknown capabilities and
    // surplus parameters are skipped correctly.
    pos += caplen;
  }
  return 0;
}
