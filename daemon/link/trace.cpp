// The communication trace: arrow-and-hex lines of the bytes sent and received
// on any link, and time-stamped event lines, both on the debug channel.
// Called from every thread that talks on a link (serial reader, serial
// request, network, modem; the status console's only thread); the pending
// byte list is guarded by a mutex and bounded to one line.  Writes only its own file-local state.
#include <ctime>
#include <mutex>

#include "common/common.h"
#include "daemon/link/trace.h"

namespace {

enum : int {
  TRACE_LINE_ENTRIES = 17,  // entries of one byte line
  TRACE_TEXT_MAX = 179,     // characters of a trace text that are used
};

struct TraceEntry {
  u8 byte;
  u8 direction;
};

std::mutex trace_mutex;                   // guards the three below
TraceEntry cnt_byt[TRACE_LINE_ENTRIES];   // the pending entries
int cnt_byte = 0;                         // number of pending entries
char commb_str[120];                      // the line being formatted

// Prints the pending entries as one line (at k_monitor 3 or more) and
// discards them.  The caller holds trace_mutex.
void flush_pending(bool cut) {
  size_t at = 0;
  for (int i = 0; i < cnt_byte; i++) {
    int w = snprintf(commb_str + at, sizeof commb_str - at, "%s%2.2X",
                     cnt_byt[i].direction == TRACE_RECEIVED ? "<-" : "->", static_cast<unsigned>(cnt_byt[i].byte));
    if (w > 0) at += static_cast<size_t>(w);
  }
  snprintf(commb_str + at, sizeof commb_str - at, "%s\n\r", cut ? " ..." : "");
  if (k_monitor >= 3) printfc("%s", commb_str);
  cnt_byte = 0;
}

}  // namespace

int detail_monitor(u8 byte, int direction) {
  LinkNoCancel no_cancel;
  std::lock_guard<std::mutex> guard(trace_mutex);
  if (direction == TRACE_RECEIVED || direction == TRACE_SENT) {
    cnt_byt[cnt_byte].byte = byte;
    cnt_byt[cnt_byte].direction = static_cast<u8>(direction);
    cnt_byte++;
    if (cnt_byte >= TRACE_LINE_ENTRIES) flush_pending(false);
  } else {
    flush_pending(direction == TRACE_END_CUT);
  }
  return direction;
}

const char *zapis_stat_com(const char *text) {
  detail_monitor(0, TRACE_END);
  if (k_monitor == 0) return text;
  time_t now = time(nullptr);
  struct tm when;
  localtime_r(&now, &when);
  char date[16];
  char hms[16];
  snprintf(date, sizeof date, "%02d\\%02d", when.tm_mon + 1, when.tm_mday);
  snprintf(hms, sizeof hms, "%02d:%02d:%02d", when.tm_hour, when.tm_min, when.tm_sec);
  char line[256];
  snprintf(line, sizeof line, "%s %s  %.*s ", date, hms, TRACE_TEXT_MAX, text != nullptr ? text : "");
  LinkNoCancel no_cancel;
  printfc("\n %s ", line);
  return text;
}
