// STS devices (family 30): the conditions of their events 0..21 from the
// twelve status bytes of their RS answer, and their evaluation with the
// state, blocking and action timing of the UPS units but no time to
// shutdown.  Main thread only (engine pass).  Writes the BA entries of the
// device under evaluation (through UpdateBasicEvent and TestAlarm).
#include <cstring>

#include "daemon/daemon.h"
#include "daemon/device/decode.h"
#include "daemon/engine/engine.h"

namespace {

// One status-byte test: the condition holds when any bit of mask is set.
struct StatusBits {
  u8 byte;
  u8 mask;
};

// Conditions of the eleven event pairs, pair p = events 2p and 2p + 1; at
// most four byte tests each (unused tests have mask 0).
const StatusBits kPairBits[STATUS_WORD_EVENTS / 2][4] = {
    {{1, 0x08}, {5, 0x0D}, {6, 0x0C}, {0, 0}},   //  0/1: byte 1 bit 3; byte 5 bits 0,2,3; byte 6 bits 2,3
    {{1, 0x04}, {7, 0x0D}, {8, 0x0C}, {0, 0}},   //  2/3: byte 1 bit 2; byte 7 bits 0,2,3; byte 8 bits 2,3
    {{6, 0x02}, {8, 0x02}, {0, 0}, {0, 0}},      //  4/5: byte 6 bit 1; byte 8 bit 1
    {{0, 0x08}, {0, 0}, {0, 0}, {0, 0}},         //  6/7: byte 0 bit 3
    {{2, 0x03}, {4, 0x08}, {10, 0x08}, {0, 0}},  //  8/9: byte 2 bits 0,1; byte 4 bit 3; byte 10 bit 3
    {{4, 0x04}, {0, 0}, {0, 0}, {0, 0}},         // 10/11: byte 4 bit 2
    {{4, 0x02}, {0, 0}, {0, 0}, {0, 0}},         // 12/13: byte 4 bit 1
    {{3, 0x04}, {0, 0}, {0, 0}, {0, 0}},         // 14/15: byte 3 bit 2
    {{2, 0x04}, {0, 0}, {0, 0}, {0, 0}},         // 16/17: byte 2 bit 2
    {{9, 0x0F}, {0, 0}, {0, 0}, {0, 0}},         // 18/19: byte 9 bits 0..3
    {{0, 0x04}, {0, 0}, {0, 0}, {0, 0}},         // 20/21: byte 0 bit 2
};

bool valid_device(s16 d) { return d >= 0 && d < MAX_UPS && SM_DEV[d] != nullptr; }

}  // namespace

u8 TestBasicEventSTSRegroup(u16 event) {
  s16 d = actual_ctrl_dev.load();
  if (!valid_device(d) || event >= STATUS_WORD_EVENTS) return 0;
  // The device link may be writing the bytes: they are copied under the
  // record lock.
  u8 bytes[sizeof SM_DEV[d]->DeviceData.StatusBytes];
  {
    StatusWordLock hold;
    memcpy(bytes, SM_DEV[d]->DeviceData.StatusBytes, sizeof bytes);
  }
  for (const StatusBits &b : kPairBits[event / 2])
    if (b.mask != 0 && (bytes[b.byte] & b.mask) != 0) return 1;
  return 0;
}

int TestBasicEventSTS() {
  s16 d = actual_ctrl_dev.load();
  if (!valid_device(d)) return 0;
  int last;
  {
    StatusWordLock hold;
    last = SM_DEV[d]->DeviceData.SensorSlot[0][0] != 0xFF ? BASIC_EVENTS : STATUS_WORD_EVENTS;
  }
  // Group membership and DeviceActions do not apply: the device always runs
  // its own actions; TestAlarm takes no shutdown countdown for family 30.
  for (int e = 0; e < last; e++) {
    bool condition = e < STATUS_WORD_EVENTS ? TestBasicEventSTSRegroup(static_cast<u16>(e)) != 0
                                            : TestBasicEventSensor(static_cast<u16>(e)) == 1;
    UpdateBasicEvent(static_cast<u16>(e), condition);
    TestAlarm(static_cast<u16>(e));
  }
  TestAlarmSensor();
  return 0;
}
