// Job defaults: every field of a reset job, the message text per event and
// the repeat rule, and what a reset of a range leaves alone.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "common/config.h"
#include "common/lang.h"
#include "confconsole/writers.h"

namespace {

class JobDefaults : public ::testing::Test {
 protected:
  // The preset texts "Text NNN" name the text each default took.
  void SetUp() override { ASSERT_EQ(AllocText(), 0); }
  void TearDown() override { FreeText(); }
};

// A job with every byte set, so a field the reset forgets shows.
JobRecord dirty_job() {
  JobRecord j;
  memset(&j, 0x5A, sizeof j);
  return j;
}

TEST_F(JobDefaults, EveryFieldOfAResetJob) {
  struct Case {
    int n;
    const char *message;
    u16 interval;
  };
  const Case cases[] = {
      {0, "Text 079", 60}, {2, "Text 341", 60}, {3, "Text 082", 0},  {21, "Text 100", 0},
      {22, "Text 384", 60}, {24, "Text 386", 0}, {25, "Text 387", 60}, {29, "Text 391", 0},
  };
  for (const Case &c : cases) {
    JobRecord j = dirty_job();
    JobToDefault(&j, c.n);
    JobRecord want;
    memset(&want, 0, sizeof want);
    want.Log = 1;
    want.LocalMessage = 1;
    want.LocalMessageInterval = c.interval;
    copy_field(want.Message, c.message);
    EXPECT_EQ(memcmp(&j, &want, sizeof j), 0) << "job " << c.n << ": " << field_str(j.Message) << " interval "
                                              << j.LocalMessageInterval;
  }
}

TEST_F(JobDefaults, ResetOfTheUpsEventsLeavesTheRest) {
  memset(&INI1, 0, sizeof INI1);
  for (JobRecord &j : INI1.Jobs) j = dirty_job();
  for (JobRecord &j : INI1.JobsSTS) j = dirty_job();
  ConfigRecord before = INI1;
  values_to_default(0, 21);
  for (int n = 0; n < MAX_JOBS; n++) {
    bool reset = n <= 21;
    EXPECT_EQ(memcmp(&INI1.Jobs[n], &before.Jobs[n], sizeof(JobRecord)) != 0, reset) << n;
    EXPECT_EQ(INI1.Jobs[n].Log, reset ? 1 : 0x5A5A) << n;
    EXPECT_EQ(memcmp(&INI1.JobsSTS[n], &before.JobsSTS[n], sizeof(JobRecord)), 0) << n;
  }
  ConfigRecord after = INI1;
  values_to_default(5, 4);  // an empty range changes nothing
  EXPECT_EQ(memcmp(&after, &INI1, sizeof INI1), 0);
  values_to_default(25, 25);
  EXPECT_EQ(field_str(INI1.Jobs[25].Message), "Text 387");
  EXPECT_EQ(memcmp(&INI1.Jobs[24], &before.Jobs[24], sizeof(JobRecord)), 0);
}

}  // namespace
