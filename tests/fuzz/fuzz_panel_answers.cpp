// Fuzz target of the status console's answer checker and applier: arbitrary
// datagrams are read as answers to the last request and, when they pass the
// checks, applied to the private record and the shared header.  A datagram
// that fails the checks must change nothing; one that passes must leave the
// records within their fields.  Input: byte 0 the options (bit 0 the
// datagram comes from the last request's sender, bit 1 a browse is pending,
// bit 2 the selection is remote, bits 4..5 the peer-protocol trace level),
// bytes 1..2 the device number of the last request, the rest the datagram as
// the wire carries it, cut to 2500 bytes.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/common.h"
#include "fuzz_require.h"
#include "statusconsole/panel.h"
#include "support/tempdir.h"

namespace {

SharedHeader store_header;
DeviceRecord record;

sockaddr_in address(const char *ip, u16 port) { return vt::ipv4_address(ip, port); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = false;
  if (!ready) {
    ready = AllocText() == 0;
    bDebug = 0;
  }
  if (size < 3) return 0;
  u8 options = data[0];
  k_monitor1 = static_cast<u8>((options >> 4) & 3);
  SM = &store_header;
  SM_Index = (options & 4) != 0 ? SM_INDEX_REMOTE : 0;
  memset(&record, 0, sizeof record);
  record.Family = FAMILY_VANTO;
  from_request = address("127.0.0.1", 5000);
  request_device = static_cast<u16>(data[1] | (data[2] << 8));
  browse_forget();
  store_header.PassivePort = 5000;
  if ((options & 2) != 0) udp_rq_send(-1, GET_BROWSEDATA, "", 0xFFFF, nullptr, 0, 3, 0);
  from_request = address("127.0.0.1", 5000);

  s32 length = static_cast<s32>(size - 3 > UDP_PACKET_MAX ? UDP_PACKET_MAX : size - 3);
  memset(in_packet, 0, sizeof in_packet);
  memcpy(in_packet, data + 3, static_cast<size_t>(length));
  if (length >= UDP_HEADER_SIZE) {
    UdpHeader h;
    memcpy(&h, in_packet, sizeof h);
    swap_udp_header(&h);
    memcpy(in_packet, &h, sizeof h);
  }
  sockaddr_in from = (options & 1) != 0 ? address("127.0.0.1", 5000) : address("127.0.0.2", 5000);
  DeviceRecord before = record;
  SharedHeader header_before = store_header;
  if (answer_check(in_packet, length, from) != ANSWER_OK) {
    require(memcmp(&before, &record, sizeof record) == 0);
    require(memcmp(&header_before, &store_header, sizeof store_header) == 0);
  } else {
    answer_apply(in_packet, length, &record);
  }
  require(store_header.RemoteRequest.AnswerLength <= RAW_FRAME_MAX);
  require(BrowseDataIndex >= 0 && BrowseDataIndex <= BROWSE_MAX);
  SM = nullptr;
  return 0;
}
