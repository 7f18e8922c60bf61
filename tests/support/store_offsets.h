// Test support: offsets of the shared-memory store as documented for the
// segment, for the tests that read the real segment (ShmView).  Written
// from the documented layout only, never from common/store.h, so a layout
// that drifts from the documentation fails the tests.
#pragma once

#include <cstddef>

namespace vt {

// The shared header.
namespace shm {
constexpr size_t kSize = 22194;
constexpr size_t kSegmentSize = 0;
constexpr size_t kActivePort = 4;
constexpr size_t kPassivePort = 6;
constexpr size_t kNetCheckRate = 8;
constexpr size_t kPortLock = 12;        // the port request block from byte 10
constexpr size_t kRawDevice = 13;
constexpr size_t kRawFamily = 15;
constexpr size_t kRequestCode = 16;
constexpr size_t kRequestStatus = 19;
constexpr size_t kRawData = 20;
constexpr size_t kRawLength = 290;
constexpr size_t kTimeToShutdown = 1151;
constexpr size_t kPortOpen = 1154;  // the port state area begins with it
constexpr size_t kLastCommandKind = kPortOpen + 262;  // last UPS command placed
constexpr size_t kLastCommandArg1 = kPortOpen + 263;
constexpr size_t kLastCommandArg2 = kPortOpen + 265;
constexpr size_t kCheckInterval10 = 1238;
constexpr size_t kProgramDir = 1691;
constexpr size_t kAgentRunning = 1941;
constexpr size_t kHeartbeat = 1943;
constexpr size_t kSystemShutdownConfigured = 1947;
constexpr size_t kSaveFilesCopy = 1948;
constexpr size_t kEventLogOn = 1949;
constexpr size_t kEventLogName = 1950;
constexpr size_t kAttachCount = 1968;
constexpr size_t kDevice0 = 1970;  // device record 0; record n at kDevice0 + n * kDeviceSize
constexpr size_t kDeviceSize = 1264;
}  // namespace shm

// Fields of a device record, from the record's start.
namespace rec {
constexpr size_t kCommStatusCopy = 0;  // the data block's copies of the link fields
constexpr size_t kStatusTextCopy = 2;
constexpr size_t kMessageCopy = 66;
constexpr size_t kModelNumber = 216;
constexpr size_t kInputVoltage = 250;
constexpr size_t kStatusBytes = 416;
constexpr size_t kFirmwareText = 524;
constexpr size_t kSensorSlot = 624;
constexpr size_t kDataValid = 677;
constexpr size_t kName = 678;
constexpr size_t kAddress = 698;
constexpr size_t kHost = 699;
constexpr size_t kConnText = 719;
constexpr size_t kFamily = 749;
constexpr size_t kPeerPassword = 750;
constexpr size_t kConnection = 752;
constexpr size_t kMaxErrors = 753;
constexpr size_t kSerial = 755;
constexpr size_t kDeviceNo = 772;
constexpr size_t kErrorCount = 774;
constexpr size_t kCommStatus = 775;
constexpr size_t kStatusText = 776;
constexpr size_t kLastAnswerTime = 810;
constexpr size_t kState = 844;
constexpr size_t kMessage = 845;
constexpr size_t kUpsOffDelay = 876;
constexpr size_t kUpsRestart = 878;
constexpr size_t kUpsStatus = 1046;  // the status word
constexpr size_t kOnBatteryStart = 1048;
constexpr size_t kOnBatteryCount = 1058;
constexpr size_t kShutdownDelay = 1060;
constexpr size_t kShutdownLead = 1062;
constexpr size_t kShutdownFlags = 1069;
constexpr size_t kDeviceTimeToShutdown = 1071;
constexpr size_t kIdentWord = 1073;
constexpr size_t kModelCode = 1075;
}  // namespace rec

}  // namespace vt
