// The communication trace (trace.cpp): byte lines and time-stamped event
// lines on the debug channel, shared by every link of the daemon and by the
// status console's peer-protocol side.  Called from every thread that talks
// on a link; one guarded pending list of at most 17 entries.
#pragma once

#include <pthread.h>

#include "common/basic.h"

enum : int {
  TRACE_RECEIVED = 0,    // direction of a received byte
  TRACE_SENT = 1,        // direction of a sent byte
  TRACE_END = 2,         // end of a block: print the pending entries
  TRACE_END_CUT = 3,     // end of a block of which only the first part was traced
};

// Direction 0 or 1 adds byte to the pending entries (a full line of 17 is
// printed at once); 2 or more prints the pending entries, with " ..." for 3.
// Lines print only at k_monitor 3 or more.  Returns direction.
int detail_monitor(u8 byte, int direction);
// zapis_stat_com - "write a communication status": flushes the byte trace,
// then prints text (at most 179 characters are used) time-stamped, when
// k_monitor is not 0.  Returns text.
const char *zapis_stat_com(const char *text);

// Holds off the cancellation of the calling thread for its lifetime: a
// worker thread is never cancelled while it holds a lock.
class LinkNoCancel {
 public:
  LinkNoCancel() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_state_); }
  ~LinkNoCancel() {
    int ignored = 0;
    pthread_setcancelstate(old_state_, &ignored);
  }
  LinkNoCancel(const LinkNoCancel &) = delete;
  LinkNoCancel &operator=(const LinkNoCancel &) = delete;

 private:
  int old_state_ = PTHREAD_CANCEL_ENABLE;
};
