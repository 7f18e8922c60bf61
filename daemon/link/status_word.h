// The status-word rule (status_word.cpp), shared by the daemon and the
// status console: DeviceRecord.UpsStatus rebuilt from the family's status
// bytes, with the battery fields and the on-battery period.
#pragma once

#include "common/common.h"

// Status word bits that other parts test by name.
enum : u16 {
  UPS_STATUS_BATTERY_LOW = 0x0002,  // bit 1
  UPS_STATUS_ON_BATTERY = 0x0004,   // bit 2
  UPS_STATUS_LINK_LOST = 0x8000,    // bit 15, set only while the link is lost
};

// The Capacity a lost link leaves: the daemon writes 0x00FF, the status
// console 0xFFFF (both read "above 254" as no value).
enum : u16 {
  CAPACITY_NONE_DAEMON = 0x00FF,
  CAPACITY_NONE_CONSOLE = 0xFFFF,
};

// Rebuilds the status word of one record from its family's status bytes
// (VANTO 14, DORIX 21; 0 for every other family), refreshes its battery
// runtime and charge (a charge above 254 becomes 0xFFFF) and keeps its
// on-battery period (start, seconds, count) against real_time (the system
// clock while real_time is 0).  A lost link (CommStatus above 200) adds bit
// 15, ends the period, sets Runtime 0xFFFF and Capacity capacity_none.  The
// caller serialises runs on one record.
void status_word_rebuild(DeviceRecord &rec, u16 capacity_none);
