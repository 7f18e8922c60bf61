// vigentd_lite and vigentd_mono: no USB transport.  Start-up says "USB
// support not included in this version of Vigentd" when the line is "USB",
// and the tty layer and the receive step never divert to the transport
// (daemon_has_usb is false).  Linked in place of device/usb_com.cpp and
// device/usb_node.cpp.
#include "daemon/daemon.h"
#include "daemon/device/usb_com.h"

const bool daemon_has_usb = false;
const UsbTransport *const usb_transport = nullptr;
