// The peer protocol's wire format: the header conversion, its byte-order
// self-test and the wire images of the payload records.  No state.
#include <cstring>

#include "daemon/link/peer_wire.h"

// Turns headers and payload records between host order and the little-endian bytes of a datagram,
// and moves received answers into the structures their users read. Most put_ functions copy the
// whole record and then rewrite its multi-byte fields, the get_ functions mirror them, and the
// error record goes field by field. GetDirectTCPIPRS decodes an answer straight into the shared
// store, while an identity takes two steps: take_remote_ident parks it in RemoteIdent and
// apply_remote_ident later copies it to the device record. No function here is given a buffer
// length, so the caller must supply room or data for the full record.
const char UdpCodeVersion[UDP_VERSION_LENGTH + 1] = "**0200";

UdpHeader *swap_udp_header(UdpHeader *header) {
  if (k_monitor1 > 2) printfc("\n\rSwap UDP header ...  ");
  // Writing each host-order field little-endian into the image gives the
  // wire order; applied to a header in wire order it gives the host order.
  u8 image[UDP_HEADER_SIZE];
  // The seven puts cover 2+2+2+2+4+2+2 = 16 bytes, so no byte of image stays unset. A field added
  // to the header needs its own put here. On a big-endian host Ident 0x0102 lies in memory as 01
  // 02 and becomes 02 01; a second call restores it.
  put_le16(image + offsetof(UdpHeader, Ident), header->Ident);
  put_le16(image + offsetof(UdpHeader, Dev), header->Dev);
  put_le16(image + offsetof(UdpHeader, ActualPacket), header->ActualPacket);
  put_le16(image + offsetof(UdpHeader, TotalPackets), header->TotalPackets);
  put_le32(image + offsetof(UdpHeader, Size), header->Size);
  put_le16(image + offsetof(UdpHeader, Password), header->Password);
  put_le16(image + offsetof(UdpHeader, RR), header->RR);
  memcpy(header, image, sizeof image);
  if (k_monitor1 > 2) printfc("OK  ");
  // The trace reads the header after the conversion, so on a big-endian host an outgoing header is
  // shown with its bytes reversed and an incoming one with its real values.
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

// Nothing is compared: the result is read from the trace, which needs k_monitor1 above 3. Ident
// prints as 258 [102] on a little-endian host and as 513 [201] on a big-endian one.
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

void put_ident_record(const IdentRecord &record, u8 *wire) {
  // The copy comes first because it brings text, single bytes and reserved bytes over unchanged;
  // done after the puts, it would overwrite them with host-order values.
  memcpy(wire, &record, sizeof record);
  put_le16(wire + offsetof(IdentRecord, DeviceNo), record.DeviceNo);
  put_le16(wire + offsetof(IdentRecord, IdentWord), record.IdentWord);
  put_le16(wire + offsetof(IdentRecord, TimeToShutdown), record.TimeToShutdown);
}

IdentRecord get_ident_record(const u8 *wire) {
  IdentRecord r;
  memcpy(&r, wire, sizeof r);
  // The multi-byte fields are read again from wire, not from r, whose copied bytes are still in
  // wire order.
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

// The full 279 bytes are written whatever RawLength says, so the frame field always travels at its
// fixed width.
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

// AnswerLength is returned as the wire holds it; GetDirectTCPIPRS applies the cap when it stores
// the answer.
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

// Ident and Code fill the 3 bytes completely, so no image copy is needed. A SET_RQ refused for a
// wrong password gives 05 04 00.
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

/* ------------------------------------------------- answers, both requesters */

const char *udp_error_text(u16 code) {
  switch (code) {
    case UDP_ERR_NONE: return "No error";
    case UDP_ERR_BAD_DEVICE_NUMBER: return "Bad device number";
    case UDP_ERR_BAD_DEVICE: return "Bad device";
    case UDP_ERR_INCOMPATIBLE: return "Incompatible";
    case UDP_ERR_WRONG_PASSWORD: return "Wrong password";
    case UDP_ERR_RQ_LOCK: return "RQ Lock";
    case UDP_ERR_BAD_BLOCK: return "Bad block number";
    case UDP_ERR_BAD_IP: return "Bad IP address";
    case UDP_ERR_FILE: return "File error";
    // Code 99 (UDP_ERR_UNKNOWN_TYPE) also ends here, as it has no text of its own.
    default: return "Unknow error";
  }
}

void udp_trace_answer(u16 ident) {
  if (k_monitor1 <= 1) return;
  switch (ident) {
    case GET_IDENTIF: printfc("Receive RS UDP GET_IDENTIF packet ... "); break;
    case GET_STATUS: printfc("Receive RS UDP GET_STATUS packet ... "); break;
    case SET_RQ: printfc("Receive RS UDP SET_RQ packet ... "); break;
    case SET_UPSSHUTDOWN: printfc("Receive RS UDP SET_UPSSHUTDOWN packet ... "); break;
    case SET_UPSCOMMAND: printfc("Receive RS UDP SET_UPSCOMMAND packet ... "); break;
    default: printfc("\n\rReceive UNKNOW response [Ident=%u] : ", static_cast<unsigned>(ident)); break;
  }
}

// Reads 16 + 273 = 289 bytes from datagram and does not look at the header, so the caller must
// already know that this is a SET_RQ answer. A received length of 300 is stored as 270.
void GetDirectTCPIPRS(const u8 *datagram) {
  if (SM == nullptr) return;
  RawAnswerRecord a = get_raw_answer_record(datagram + UDP_HEADER_SIZE);
  RemoteRequest &rr = SM->RemoteRequest;
  memcpy(rr.Answer, a.Answer, sizeof rr.Answer);
  // A length beyond the answer field would make its reader run past it.
  rr.AnswerLength = a.AnswerLength > RAW_FRAME_MAX ? static_cast<u16>(RAW_FRAME_MAX) : a.AnswerLength;
  rr.Status = a.Status;
}

void take_remote_ident(const IdentRecord &r, RemoteIdentRecord *ri) {
  // Copy sizes follow the destination, so the source fields must be at least as wide. Texts are
  // copied as raw bytes and no closing NUL is added.
  memcpy(ri->Name, r.Name, sizeof ri->Name);
  ri->Address = r.Address;
  memcpy(ri->Host, r.Host, sizeof ri->Host);
  memcpy(ri->ConnText, r.ConnText, sizeof ri->ConnText);
  ri->Family = r.Family;
  ri->Connection = r.Connection;
  ri->DeviceNo = r.DeviceNo;
  ri->IdentWord = r.IdentWord;
  memcpy(ri->ModelCode, r.ModelCode, sizeof ri->ModelCode);
  ri->TimeToShutdown = r.TimeToShutdown;
}

// TimeToShutdown is left out: it is the agent's system value, not part of the unit's identity, and
// stays in RemoteIdent.
void apply_remote_ident(DeviceRecord *record) {
  const RemoteIdentRecord &ri = record->RemoteIdent;
  memcpy(record->Name, ri.Name, sizeof record->Name);
  record->Address = ri.Address;
  memcpy(record->Host, ri.Host, sizeof record->Host);
  memcpy(record->ConnText, ri.ConnText, sizeof record->ConnText);
  record->Family = ri.Family;
  record->Connection = ri.Connection;
  record->DeviceNo = ri.DeviceNo;
  record->IdentWord = ri.IdentWord;
  memcpy(record->ModelCode, ri.ModelCode, sizeof record->ModelCode);
}
