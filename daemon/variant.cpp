// What distinguishes the three daemon builds: vigentd has worker threads and
// the USB transports, vigentd_lite has no USB, vigentd_mono has neither.
// This is the one place that reads the build switches.
#include "daemon/daemon.h"

#ifdef VIGENT_NO_THREADS
const bool daemon_has_threads = false;
#else
const bool daemon_has_threads = true;
#endif

#ifdef VIGENT_NO_USB
const bool daemon_has_usb = false;
#else
const bool daemon_has_usb = true;
#endif
