// Fuzz target of the agent's request parser: arbitrary datagrams go to
// udp_agent_parse over a store of units reached over the network (so no
// request waits on a serial port).  Each response must be well formed inside
// its buffer, and the device records must stay as set up: the agent only
// reads them.  Input: byte 0 the options (bit 0 password protection on,
// bit 1 remote commands ignored, bits 4..5 the peer-protocol trace level);
// the rest is the datagram, cut to 2500 bytes as the receive path cuts it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/common.h"
#include "daemon/daemon.h"
#include "daemon/peer/peer.h"
#include "fuzz_require.h"

namespace {

SharedHeader store_header;
DeviceRecord recs[MAX_UPS];
DeviceRecord configured[MAX_UPS];

void setup() {
  static bool done = false;
  if (done) return;
  done = true;
  memset(&store_header, 0, sizeof store_header);
  memset(recs, 0, sizeof recs);
  SM = &store_header;
  for (int i = 0; i < MAX_UPS; i++) SM_DEV[i] = &recs[i];
  SM->TimeToShutdown = 0xFFFF;
  const char *models[] = {"VANTO02-1000VA", "DORIX02-3000VA", "DORIX32-0100A"};
  for (int i = 0; i < MAX_UPS; i++) {
    DeviceRecord &r = recs[i];
    // Free slots are SNMP entries of an unknown family: a raw frame or a
    // switch-off for them carries nothing out and waits for nothing.
    r.Connection = 2;
    r.Family = 255;
    if (i >= 12) continue;
    snprintf(r.Name, sizeof r.Name, "Unit%02d", i);
    copy_field(r.Host, "127.0.0.1");
    copy_field(r.ModelCode, models[i % 3]);
    r.Connection = static_cast<u8>(3 + i % 3);
    r.Family = i % 3 == 0 ? 14 : (i % 3 == 1 ? 21 : 30);
    r.DeviceNo = static_cast<u16>(i + 1);
    r.DataValid = 1;
    copy_field(r.StatusText, "OK");
    copy_field(r.Message, "On line");
    for (size_t k = 0; k < sizeof r.DeviceData; k++)
      reinterpret_cast<u8 *>(&r.DeviceData)[k] = static_cast<u8>(k * 7 + i);
  }
  memcpy(configured, recs, sizeof recs);
  active_udp_socket = 0;
  pasive_udp_socket = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setup();
  if (size == 0) return 0;
  u8 options = data[0];
  INI.SystemSettings.PasswordProtection = (options & 1) ? 0x1234 : 0;
  INI.SystemSettings.IgnoreRemoteUPSCommands = (options & 2) ? 1 : 0;
  k_monitor1 = static_cast<u8>((options >> 4) & 3);
  bDebug = 0;
  bDebugLog = 0;

  size_t n = size - 1;
  if (n > UDP_PACKET_MAX) n = UDP_PACKET_MAX;
  // Exactly the datagram's bytes: a read beyond them is caught.
  std::vector<u8> request(data + 1, data + 1 + n);
  std::vector<u8> response(UDP_PACKET_MAX, 0xEE);
  s32 length = -1;
  // Each input is judged alone: wrong digests of earlier inputs would shut
  // the sender out.
  udp_agent_forget_guesses();
  int result = udp_agent_parse(request.data(), static_cast<s32>(n), response.data(), &length, 0, 0);

  require(result == 0 || result == 1);
  require(length >= UDP_HEADER_SIZE && length <= UDP_PACKET_MAX);
  UdpHeader rq;
  memset(&rq, 0, sizeof rq);
  // An empty vector's data() may be a null pointer, which memcpy must not get.
  if (n > 0) memcpy(&rq, request.data(), n < sizeof rq ? n : sizeof rq);
  UdpHeader rs;
  memcpy(&rs, response.data(), sizeof rs);
  require(rs.RR == 1);
  require(rs.Dev == rq.Dev);
  require(rs.ActualPacket == 0 && rs.TotalPackets == 1);
  if (result == 0) {
    require(rq.RR != 0);
    require(length == UDP_HEADER_SIZE);
  } else {
    require(rs.Size == static_cast<u32>(length - UDP_HEADER_SIZE));
    require(rs.Ident == rq.Ident || rs.Ident == UDP_ERROR);
    if (rs.Ident == UDP_ERROR) require(length == UDP_HEADER_SIZE + 3);
    if (INI.SystemSettings.PasswordProtection != 0 && rq.Password != 0x1234) {
      require(rs.Ident == UDP_ERROR);
      require(get_le16(response.data() + UDP_HEADER_SIZE + 1) == UDP_ERR_WRONG_PASSWORD);
    }
    require(rs.Password == 0);
  }
  require(memcmp(recs, configured, sizeof recs) == 0);
  return 0;
}
