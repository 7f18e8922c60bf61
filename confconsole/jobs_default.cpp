// Job defaults: the reset of the jobs of the UPS events to their defaults,
// with the default message in the operator's current language.  Main
// thread; writes the jobs of INI1 it resets.
#include <cstring>

#include "common/lang.h"
#include "confconsole/writers.h"

namespace {

enum : u16 { REPEAT_SECONDS = 60 };  // LocalMessageInterval of an event that starts a condition

// Language text of the default message of job n.
int default_message_text(int n) {
  if (n == 2) return 341;
  return n < 22 ? 79 + n : 362 + n;
}

// True for the events that start a condition: the even events 0..20,
// TempHigh, TempLow, HumidityHigh, HumidityLow and InputAlarm.
bool starts_condition(int n) {
  if (n < 22) return n % 2 == 0;
  return n == 22 || n == 23 || n == 25 || n == 26 || n == 28;
}

}  // namespace

void JobToDefault(JobRecord *job, int n) {
  if (job == nullptr) return;
  memset(job, 0, sizeof *job);
  job->Log = 1;
  job->LocalMessage = 1;
  if (n < 0 || n >= MAX_JOBS) return;
  job->LocalMessageInterval = starts_condition(n) ? REPEAT_SECONDS : 0;
  const char *text = LangText[default_message_text(n)];
  copy_field(job->Message, text != nullptr ? text : "");
}

void values_to_default(int first, int last) {
  if (first < 0) first = 0;
  if (last >= MAX_JOBS) last = MAX_JOBS - 1;
  for (int n = first; n <= last; n++) JobToDefault(&INI1.Jobs[n], n);
}
