// UPS switch-off and command requests, and the waits for a port request or a
// forwarded network request.  Callers: the shutdown procedure, the scheduler,
// the sensor events and the agent side of the peer protocol.
#pragma once

#include <atomic>

#include "common/common.h"
#include "daemon/link/ups_frames.h"

/* ------------------------------------------------------------ ups_command.cpp */

// Index of the port whose request block send_dr_packet serves: the port of
// the unit of the request in progress (always 0, the one serial port).
// Written by KovantUPSOFF and KovantUPSCommand (main or network thread).
extern std::atomic<u16> ups_port;
// The request status send_dr_packet read last; 255 while it waits.  Written
// by send_dr_packet (the thread of its caller).
extern std::atomic<s32> last_RQ_result;
// The status console's remote target of a forwarded frame (SM_Index above
// 15).  The daemon never sets them: "" and 1.
extern char Actual_IPAddress[20];
extern u16 Actual_Device;

// Asks unit `device` (0..15) to switch off after `delay` seconds and, unless
// `restart` is 0xFFFF, to restart `restart` minutes later.  1 when the delay
// is 0 or 0xFFFF, when the unit is reached through a VKT300 adapter
// (connection 4), or when the request is refused (no store, a device index
// above 15 or a free slot: nothing is recorded or sent); else 0.  For a unit
// on the serial line the outcome is left in PortRequest.RequestStatus.
int KovantUPSOFF(u16 device, u16 delay, u16 restart);
// Sends UPS command `command` (with `value` for network units) to unit
// `device`.  1 for a VKT300 unit or a refused request (as above), else 0.
int KovantUPSCommand(u16 device, u16 command, u16 value);
// Queues the filled port request block and waits for its result: returns
// once PortRequest.RequestStatus is 199 or less (0 answered, 2 not sent,
// 3 no answer after more than 14 s).  The caller holds the block.  On the
// main thread, or in the build without threads, every wait step also runs a
// main-loop pass without the engine.
void send_dr_packet();
// Forwards the port request block of the unit SM_Index: copies it with the
// target's address into the RemoteRequest block and copies the result back.
// The daemon cannot receive a forwarded answer while its network thread
// waits here, so it sends nothing and the result is 2 (not sent) at once.
// On return PortRequest.Lock is 1 and RemoteRequest is free again.
void send_net_direct_packet();

// Test hook of the waits (nothing else changes it): one wait step, the
// keep-alive pass when due and a pause of 250 ms.  The waits measure by the
// monotonic clock.
extern void (*ups_wait_step)();
