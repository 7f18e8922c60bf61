// vigentd_mono: no worker threads.  The main loop runs the device link's
// steps inline (comm.cpp), the watchdog has nothing to watch, and every wait
// of the main thread ends on the termination pipe alone.  Linked in place of
// daemon/workers.cpp.
#include "daemon/daemon.h"

const bool daemon_has_threads = false;

void start_threads() {}
void stop_threads() {}
bool worker_stop_fd(int *fd) {
  (void)fd;
  return false;
}
bool worker_stop_asked() { return false; }
