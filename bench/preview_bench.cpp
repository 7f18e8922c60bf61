// The next-actions preview of the configuration console: how long a whole
// empty 100-day page of 16 used schedules takes to scan (none of them due,
// so the scan runs to the horizon), and a full page of a daily schedule, in
// the time zones given on the command line (default UTC and Europe/Berlin).
//
//   build/bench/preview_bench [zone ...]
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/config.h"
#include "common/schedule.h"
#include "confconsole/menu_views.h"

namespace {

double page_ms(const ConfigRecord &rec, u32 now, int *lines) {
  PreviewCursor cur = preview_open(now);
  PreviewLine out[PREVIEW_PAGE_LINES];
  auto t0 = std::chrono::steady_clock::now();
  *lines = preview_scan(rec, cur, out, PREVIEW_PAGE_LINES);
  auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

}  // namespace

int main(int argc, char **argv) {
  const char *defaults[] = {"UTC", "Europe/Berlin"};
  int zones = argc > 1 ? argc - 1 : 2;
  std::unique_ptr<ConfigRecord> rec(new ConfigRecord());
  u32 now = static_cast<u32>(time(nullptr));
  for (int z = 0; z < zones; z++) {
    const char *zone = argc > 1 ? argv[z + 1] : defaults[z];
    setenv("TZ", zone, 1);
    tzset();
    std::memset(rec.get(), 0, sizeof(ConfigRecord));
    for (int s = 0; s < MAX_SCHEDULES; s++) {
      rec->Schedule[s].Action = SCHED_UPSTEST;
      rec->Schedule[s].Period = PERIOD_ONCE;
      rec->Schedule[s].StartTime = now - 86400;  // passed: never due
    }
    int lines = 0;
    double empty = page_ms(*rec, now, &lines);
    printf("%-16s empty page of 16 schedules: %8.1f ms (%d lines)\n", zone, empty, lines);
    rec->Schedule[0].Period = PERIOD_DAILY;
    double full = page_ms(*rec, now, &lines);
    printf("%-16s page of a daily schedule:   %8.1f ms (%d lines)\n", zone, full, lines);
  }
  return 0;
}
