// HTML status pages: when the pages are due and which of them are rewritten.
// Runs in the engine pass on the main thread.  Keeps, per device slot, the
// copy of the device data its page was last written from, and the time of
// the last run; the page builder (html_write_page) writes the files.
#include <cstring>

#include "daemon/channels/channels.h"
#include "daemon/channels/html_pages.h"
#include "daemon/device/decode.h"

namespace {

enum : u32 {
  HTML_MIN_INTERVAL = 4,  // s of real_time that must pass between two runs (more than this)
};

bool first_run = true;
u32 last_run = 0;
DeviceData kept[MAX_UPS];  // device data each page was last written from

}  // namespace

HtmlPlan html_plan_pages() {
  HtmlPlan plan;
  memset(&plan, 0, sizeof plan);
  bool any = false;
  for (int i = 0; i < MAX_UPS; i++) {
    if (SM_DEV[i] == nullptr || SM_DEV[i]->Name[0] == '\0') continue;
    // A copy first, under the record lock: the device link may be writing
    // the record meanwhile.
    DeviceData now;
    device_data_copy(i, now);
    if (first_run || memcmp(&now, &kept[i], sizeof now) != 0) {
      plan.device[i] = true;
      memcpy(&kept[i], &now, sizeof now);
      any = true;
    }
  }
  plan.common = first_run || any;
  first_run = false;
  return plan;
}

int html_write_page(int page) { return UpdateHTMLFile(page); }

int HtmlData() {
  if (INI.Network.HTTP == 0) return 1;
  u32 now = real_time;
  if (!first_run && now - last_run <= HTML_MIN_INTERVAL) return 0;
  if (k_monitor > 3) printfc(":H");
  HtmlPlan plan = html_plan_pages();
  for (int i = 0; i < MAX_UPS; i++)
    if (plan.device[i]) html_write_page(i);
  if (plan.common) {
    html_write_page(HTML_MAIN_PAGE);
    html_write_page(HTML_PARAM_PAGE);
    html_write_page(HTML_SUMMARY_PAGE);
  }
  last_run = now;
  return 0;
}
