// The HTML status pages: when a run is due, and which pages it rewrites.
// The run state lives for the whole process, so the sequence is one test.
#include "daemon/channels/channels.h"
#include "unit/daemon/store_fixture.h"

namespace {

class Html : public store_test::StoreTest {};

// The slots a plan rewrites, as a list.
std::vector<int> due_slots(const HtmlPlan &plan) {
  std::vector<int> slots;
  for (int i = 0; i < MAX_UPS; i++)
    if (plan.device[i]) slots.push_back(i);
  return slots;
}

TEST_F(Html, PagesAreRewrittenOnlyWhenDueAndChanged) {
  INI.Network.HTTP = 0;
  EXPECT_EQ(HtmlData(), 1) << "pages off";

  INI.Network.HTTP = 1;
  copy_field(SM_DEV[0]->Name, "A");
  copy_field(SM_DEV[5]->Name, "B");
  SM_DEV[9]->DeviceData.BatteryCapacity = 50;  // a free slot: never a page
  const u32 t = 1700000000;

  // The first run writes every named slot's page and the common pages; it
  // is shown here by what is left afterwards: nothing.
  real_time = t;
  EXPECT_EQ(HtmlData(), 0);
  HtmlPlan left = html_plan_pages();
  EXPECT_TRUE(due_slots(left).empty());
  EXPECT_FALSE(left.common);

  // Four seconds later a changed unit waits: the run does nothing yet.
  SM_DEV[5]->DeviceData.BatteryCapacity = 77;
  real_time = t + 4;
  EXPECT_EQ(HtmlData(), 0);
  HtmlPlan waiting = html_plan_pages();
  EXPECT_EQ(due_slots(waiting), std::vector<int>{5});
  EXPECT_TRUE(waiting.common);

  // Five seconds after the last run it runs and takes the change.
  SM_DEV[0]->DeviceData.InputVoltage[1] = 231;
  real_time = t + 5;
  EXPECT_EQ(HtmlData(), 0);
  left = html_plan_pages();
  EXPECT_TRUE(due_slots(left).empty());
  EXPECT_FALSE(left.common) << "no device page rewritten: no common page";

  // Unchanged data stays unwritten; a change in the last byte of the block counts.
  SM_DEV[5]->DeviceData.Reserved674[1] = 1;
  SM_DEV[9]->DeviceData.BatteryCapacity = 51;
  HtmlPlan plan = html_plan_pages();
  EXPECT_EQ(due_slots(plan), std::vector<int>{5});
  EXPECT_TRUE(plan.common);
}

}  // namespace
