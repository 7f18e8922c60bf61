// Fuzz target of the requesting side of the peer protocol: arbitrary
// answers are applied to a unit reached over the network, as the receive
// path hands them over (a 2500-byte receive buffer, the datagram's length,
// its header in host order).  The unit's configuration part must stay as it
// was, and nothing may be written beyond the record.
// Input: byte 0 the unit's family (0 VANTO, 1 DORIX, 2 DORIX 3-phase) and,
// in bit 4, the identification mode of SM_Index; the rest is the datagram.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/common.h"
#include "daemon/daemon.h"
#include "daemon/peer/peer.h"
#include "fuzz_require.h"

namespace {

SharedHeader store_header;
DeviceRecord recs[MAX_UPS];

void setup() {
  static bool done = false;
  if (done) return;
  done = true;
  SM = &store_header;
  for (int i = 0; i < MAX_UPS; i++) SM_DEV[i] = &recs[i];
  AllocText();
  k_monitor1 = 0;
  bDebug = 0;
  bDebugLog = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setup();
  if (size == 0) return 0;
  static const u8 families[] = {14, 21, 30};
  DeviceRecord &r = recs[0];
  memset(&r, 0, sizeof r);
  copy_field(r.Name, "Net");
  copy_field(r.Host, "127.0.0.1");
  copy_field(r.ModelCode, "VANTO02-1000VA");
  r.Connection = 3;
  r.DeviceNo = 2;
  r.PeerPassword = 77;
  r.Family = families[(data[0] & 0x0F) % 3];
  SM_Index = (data[0] & 0x10) ? 0xFFFE : 0;
  real_time = 1700000000;

  static u8 packet[UDP_PACKET_MAX];
  memset(packet, 0, sizeof packet);
  size_t n = size - 1;
  if (n > sizeof packet) n = sizeof packet;
  if (n > 0) memcpy(packet, data + 1, n);
  UdpHeader h;
  memcpy(&h, packet, sizeof h);
  swap_udp_header(&h);
  memcpy(packet, &h, sizeof h);

  DeviceRecord before = r;
  analyze_data(packet, h.Dev, &r, static_cast<s32>(n));

  // Identification mode may take the remote identity over; otherwise the
  // configuration part is the start-up fill's and stays.
  if (SM_Index != 0xFFFE) {
    require(memcmp(r.Name, before.Name, sizeof r.Name) == 0);
    require(memcmp(r.Host, before.Host, sizeof r.Host) == 0);
    require(r.Connection == before.Connection && r.DeviceNo == before.DeviceNo);
    require(r.Family == before.Family);
  }
  require(r.PeerPassword == before.PeerPassword);
  // Nothing is written past the record: the next one stays a free slot.
  static const DeviceRecord free_slot = {};
  require(memcmp(&recs[1], &free_slot, sizeof free_slot) == 0);
  return 0;
}
