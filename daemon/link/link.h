// The link library, the map of daemon/link/: the part of the device link
// that the status console links as well as the daemon (library vigent_link).
// It uses the core library only.  Each header belongs to one file:
//   peer_wire.h     the peer protocol's wire records (peer_wire.cpp)
//   udp_socket.h    its UDP sockets, host names and request building (udp_socket.cpp)
//   ups_frames.h    UPS switch-off and command frames, the DORIX check value (ups_frames.cpp)
//   port_request.h  the hand-off of a frame through the port request block (port_request.cpp)
//   status_word.h   the status-word rule (status_word.cpp)
//   trace.h         the communication trace (trace.cpp)
// A user includes the headers it needs, or this one for all of them.
#pragma once

#include "daemon/link/peer_wire.h"
#include "daemon/link/port_request.h"
#include "daemon/link/status_word.h"
#include "daemon/link/trace.h"
#include "daemon/link/udp_socket.h"
#include "daemon/link/ups_frames.h"
