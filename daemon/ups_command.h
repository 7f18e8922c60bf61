// UPS switch-off and command requests, and the waits for a port request or a
// forwarded network request.  Callers: the shutdown procedure, the scheduler,
// the sensor events and the agent side of the peer protocol.
#pragma once

#include "common/common.h"

// Asks unit `device` (0..15) to switch off after `delay` seconds and, unless
// `restart` is 0xFFFF, to restart `restart` minutes later.  1 when the delay is
// 0 or 0xFFFF or the unit is reached through a VKT300 adapter, else 0.
int KovantUPSOFF(u16 device, u16 delay, u16 restart);
// Sends UPS command `command` (with `value` for network units) to unit
// `device`.  1 for a VKT300 unit, else 0.
int KovantUPSCommand(u16 device, u16 command, u16 value);
// Queues the filled port request block and waits for its result.
void send_dr_packet();
// Forwards the port request block to the agent of the unit being served.
void send_net_direct_packet();
