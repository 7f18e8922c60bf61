// Peer-protocol datagrams on the modem line: the frame check sum, wrapping
// and unwrapping, the byte-by-byte frame assembly of the line reader, the
// serving of a framed request through the agent (with the alarm-time data of
// an unaccepted alarm call) and the sending of a framed request.  Modem
// thread only.  Writes Modem_LAST_DATA, Modem_EstimatedSize, the receive
// buffer of modem.cpp, Modem_out_packet/Modem_out_length and
// Modem_AlarmDevDataProceed.
#include <cstdio>
#include <cstring>

#include "daemon/channels/modem.h"
#include "daemon/device/device.h"

u8 Modem_LAST_DATA[MODEM_HEADER_SIZE];
u16 Modem_EstimatedSize = 0;
u8 Modem_out_packet[UDP_PACKET_MAX];
s32 Modem_out_length = 0;

namespace {

enum : int {
  TRACE_BYTES = 30,        // frame bytes traced below k_monitor1 4
  OUT_TRACE_BYTES = 25,    // answer bytes of the OutPacket traces
  DEVDATA_ANSWER = UDP_HEADER_SIZE + static_cast<int>(sizeof(DeviceData)),  // 692
  OLD_DATA_ANSWERS = 1,    // answers after which live data is sent
};

// Bytes of the window received since it was last cleared (at most 6): a
// start pattern is looked for only among bytes that really arrived.
int window_fill = 0;

void trace_bytes(const u8 *bytes, s32 length, int direction) {
  s32 shown = k_monitor1 > 3 || length <= TRACE_BYTES ? length : TRACE_BYTES;
  for (s32 i = 0; i < shown; i++) detail_monitor(bytes[i], direction);
  detail_monitor(0, shown < length ? TRACE_END_CUT : TRACE_END);
}

void trace_count(const char *format, s32 length) {
  char text[64];
  snprintf(text, sizeof text, format, static_cast<int>(length));
  zapis_stat_com(text);
}

UdpHeader header_of(const u8 *datagram) {
  UdpHeader h;
  memcpy(&h, datagram, sizeof h);
  return h;
}

void put_header(u8 *datagram, const UdpHeader &h) { memcpy(datagram, &h, sizeof h); }

// Frames the datagram in Modem_out_packet and writes it to the line.
// false when it does not fit a frame (nothing sent).
bool send_out_packet(const char *what) {
  if (Modem_AddOrCheckHeader(Modem_out_packet, &Modem_out_length, 1) != 0) {
    if (k_monitor1 > 1) printfc("MODEM_UDP  : %s of %d bytes does not fit a frame ! ", what, static_cast<int>(Modem_out_length));
    return false;
  }
  return true;
}

}  // namespace

u16 Modem_Checksum(const u8 *bytes, s32 length) {
  u32 sum = 0;
  for (s32 i = 0; i < length; i++) sum += bytes[i];
  return static_cast<u16>(sum & 0xFFFF);
}

int Modem_AddOrCheckHeader(u8 *frame, s32 *length, int add) {
  s32 n = *length;
  if (add) {
    if (n < 0 || n > MODEM_DATAGRAM_MAX) return 2;
    memmove(frame + MODEM_HEADER_SIZE, frame, static_cast<size_t>(n));
    s32 total = n + MODEM_FRAME_OVERHEAD;
    frame[0] = 0x01;
    frame[1] = 0x00;
    frame[2] = 0xFE;
    frame[3] = 0xFF;
    put_le16(frame + 4, static_cast<u16>(total));
    put_le16(frame + total - 2, Modem_Checksum(frame, total - 2));
    *length = total;
    return 0;
  }
  if (n < MODEM_FRAME_OVERHEAD) return 1;
  if (Modem_Checksum(frame, n - 2) != get_le16(frame + n - 2)) return 1;
  memmove(frame, frame + MODEM_HEADER_SIZE, static_cast<size_t>(n - MODEM_FRAME_OVERHEAD));
  *length = n - MODEM_FRAME_OVERHEAD;
  return 0;
}

int Modem_IsHeader(u8 byte) {
  memmove(Modem_LAST_DATA, Modem_LAST_DATA + 1, MODEM_HEADER_SIZE - 1);
  Modem_LAST_DATA[MODEM_HEADER_SIZE - 1] = byte;
  if (window_fill < MODEM_HEADER_SIZE) window_fill++;
  Modem_LastData = real_time.load();

  const u8 *w = Modem_LAST_DATA;
  if (window_fill == MODEM_HEADER_SIZE && w[0] == static_cast<u8>(~w[2]) && w[1] == static_cast<u8>(~w[3])) {
    if (k_monitor1 > 1)
      printfc("\n\r Modem_LAST_DATA: %02X %02X %02X %02X %02X %02X   Modem_BufferLen:%u ", w[0], w[1], w[2], w[3], w[4],
              w[5], static_cast<unsigned>(Modem_BufferLen));
    u16 size = static_cast<u16>(w[4] + 256 * w[5]);
    if (size == 0) {
      if (k_monitor1 > 1) printfc("\n\r Modem - false detected header (size=0) - ignored! ");
    } else {
      if (k_monitor1 > 1) printfc("\n\r Modem - detected header - size [%i] ", static_cast<int>(size));
      Modem_ClearBuffer();
      memcpy(Modem_Buffer, Modem_LAST_DATA, MODEM_HEADER_SIZE);
      Modem_BufferLen = MODEM_HEADER_SIZE;
      Modem_EstimatedSize = size;
      memset(Modem_LAST_DATA, 0, sizeof Modem_LAST_DATA);
      window_fill = 0;
      Modem_PacketIncoming = 1;
      return 1;
    }
  }
  if (Modem_PacketIncoming == 1) {
    if (Modem_BufferLen >= static_cast<s32>(sizeof Modem_Buffer)) {
      // A frame that cannot fit is dropped; the next start pattern begins anew.
      printfc("\nModem buffer overwrited !");
      Modem_ClearBuffer();
    } else {
      Modem_Buffer[Modem_BufferLen++] = byte;
    }
  }
  return 0;
}

int Modem_IsFinished() {
  if (Modem_EstimatedSize == 0 || Modem_BufferLen < static_cast<s32>(Modem_EstimatedSize)) return 0;
  if (k_monitor1 > 1) {
    printfc("\n Modem - detected end - size [%i-%i]", static_cast<int>(Modem_BufferLen),
            static_cast<int>(Modem_EstimatedSize));
    s32 end = Modem_EstimatedSize;
    if (Modem_BufferLen >= end + 3 && memcmp(Modem_Buffer + end, "+++", 3) == 0) printfc(" detected +++ !");
  }
  Modem_PacketIncoming = 0;
  Modem_EstimatedSize = 0;
  return 1;
}

int Modem_udp_receive(u8 *frame, s32 length) {
  if (frame == nullptr || length <= 0) return 1;
  if (length > MODEM_BUFFER_SIZE) length = MODEM_BUFFER_SIZE;
  if (k_monitor1 > 1) printfc("*");
  if (k_monitor1 > 2) {
    trace_count("received %d bytes from modem: \n", length);
    trace_bytes(frame, length, TRACE_RECEIVED);
  }
  s32 datagram_length = length;
  if (Modem_AddOrCheckHeader(frame, &datagram_length, 0) != 0) {
    if (k_monitor1 > 1) printfc("MODEM_UDP  : Bad modem header [%i] ! ", 1);
    return 2;
  }
  if (k_monitor1 > 1) printfc("!");

  // The request as the agent reads it: header fields beyond a short
  // datagram, and anything after it, are 0 (never bytes of an earlier frame).
  u8 request[MODEM_BUFFER_SIZE];
  memset(request, 0, sizeof request);
  memcpy(request, frame, static_cast<size_t>(datagram_length));
  UdpHeader rq = header_of(request);
  swap_udp_header(&rq);
  put_header(request, rq);
  if (rq.RR != 0) return 0;
  if (k_monitor1 > 1) printfc("MODEM_UDP  : Receive REQUEST from [modem] ... OK ");

  Modem_out_length = 0;
  if (udp_agent_parse(request, datagram_length, Modem_out_packet, &Modem_out_length, 0, 0) != 1) return 0;
  if (Modem_out_length <= UDP_HEADER_SIZE) return 0;

  UdpHeader rs = header_of(Modem_out_packet);
  if (rq.Ident == GET_DEVDATA && rq.Dev == Modem_LastBadUPSIndex + 1 && rs.Ident == GET_DEVDATA &&
      Modem_out_length == DEVDATA_ANSWER && Modem_AlarmDial == 1 && Modem_AlarmAccepted == 0) {
    if (Modem_AlarmDevDataProceed <= OLD_DATA_ANSWERS) {
      DeviceData old;
      memcpy(&old, &Modem_AlarmSMDEV.DeviceData, sizeof old);
      interchange_data(Modem_AlarmSMDEV.Family, &old);
      memcpy(Modem_out_packet + UDP_HEADER_SIZE, &old, sizeof old);
      if (k_monitor1 > 1) printfc(" - send old alarm data . ");
    }
    Modem_AlarmDevDataProceed++;
  }
  if (k_monitor1 > 3) {
    printfc("OutPacket1:");
    trace_bytes(Modem_out_packet, Modem_out_length < OUT_TRACE_BYTES ? Modem_out_length : OUT_TRACE_BYTES, TRACE_SENT);
  }
  // As on UDP: the agent's digest goes out in every answer but the refusal
  // of a wrong password, which must not hand the caller the right digest.
  udp_agent_sign(Modem_out_packet, Modem_out_length);
  rs = header_of(Modem_out_packet);
  swap_udp_header(&rs);
  put_header(Modem_out_packet, rs);
  if (k_monitor1 > 3) {
    printfc("OutPacket2:");
    trace_bytes(Modem_out_packet, Modem_out_length < OUT_TRACE_BYTES ? Modem_out_length : OUT_TRACE_BYTES, TRACE_SENT);
  }
  if (!send_out_packet("RESPONSE")) return 0;
  if (k_monitor1 > 1) printfc("MODEM_UDP  : Send RESPONSE packet to [modem] ... OK ");
  if (k_monitor1 > 2) {
    trace_count("sent %d bytes to modem: \n", Modem_out_length);
    trace_bytes(Modem_out_packet, Modem_out_length, TRACE_SENT);
  }
  Modem_SendData(Modem_out_packet, Modem_out_length);
  return 0;
}

int Modem_rq_send(int kind, u16 type, u16 device, const u8 *data, s32 length) {
  if (Modem_Device.load() == 0) return 1;
  if (!Modem_IsCD()) return 2;
  if (kind == 0 || kind == 1) {
    s32 payload = kind == 0 ? UDP_VERSION_LENGTH : length;
    if (payload < 0 || payload > MODEM_DATAGRAM_MAX - UDP_HEADER_SIZE || (kind == 1 && payload > 0 && data == nullptr))
      return 3;
    UdpHeader h;
    memset(&h, 0, sizeof h);
    h.Ident = type;
    h.Dev = device;
    h.ActualPacket = 0;
    h.TotalPackets = 1;
    h.Size = static_cast<u32>(UDP_HEADER_SIZE + payload);
    bool named = device >= 1 && device <= MAX_UPS && SM_DEV[device - 1] != nullptr && SM_DEV[device - 1]->Name[0] != '\0';
    h.Password = named ? SM_DEV[device - 1]->PeerPassword : 0;
    h.RR = 0;
    swap_udp_header(&h);
    put_header(Modem_out_packet, h);
    if (kind == 0)
      memcpy(Modem_out_packet + UDP_HEADER_SIZE, UdpCodeVersion, UDP_VERSION_LENGTH);
    else if (payload > 0)
      memcpy(Modem_out_packet + UDP_HEADER_SIZE, data, static_cast<size_t>(payload));
    Modem_out_length = UDP_HEADER_SIZE + payload;
  } else if (kind == 2) {
    if (data == nullptr || length <= 0 || length > MODEM_DATAGRAM_MAX) return 3;
    memcpy(Modem_out_packet, data, static_cast<size_t>(length));
    Modem_out_length = length;
  } else {
    return 3;
  }
  if (!send_out_packet("REQUEST")) return 3;
  if (k_monitor1 > 1)
    printfc("MODEM UDP  : Send REQUEST (%u) packet type %u to [modem] ... OK ", static_cast<unsigned>(kind),
            static_cast<unsigned>(type));
  if (k_monitor1 > 2) {
    trace_count("sent %d bytes to [modem]: \n", Modem_out_length);
    trace_bytes(Modem_out_packet, Modem_out_length, TRACE_SENT);
  }
  Modem_SendData(Modem_out_packet, Modem_out_length);
  return 0;
}
