// What the schedule, job and group screens show and how their edits change
// the records: period forms, the preview scan over pages, condition texts,
// event and condition edits, member places.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/lang.h"
#include "common/schedule.h"
#include "confconsole/menu_views.h"
#include "support/test_names.h"

namespace {

// Checks the texts and record edits behind the menu screens by filling slots of a zeroed
// ConfigRecord, calling one view function and comparing the string, page or field that results.
// The language table is a global that SetUp allocates and TearDown frees, so a view can be called
// only between the two. Where a test expects something like "Text 278", the view has fallen back
// on that text number and the table still holds its initial entry; set_text replaces an entry when
// the wording or its length matters. The time zone is fixed because the views print local times.
class Views : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    ASSERT_EQ(AllocText(), 0);
    rec_.reset(new ConfigRecord());
    // Zero bytes are the empty record: Action 0 marks a free schedule slot, an empty Name an
    // unnamed unit and Type 0 an unused condition, so a test sets just what it needs.
    std::memset(rec_.get(), 0, sizeof(ConfigRecord));
  }
  void TearDown() override { FreeText(); }
  // Needs the allocated table. A longer text is cut to LANG_TEXT_WIDTH characters, and the extra
  // one in the size is for the NUL.
  void set_text(int n, const char *s) { snprintf(LangText[n], LANG_TEXT_WIDTH + 1, "%s", s); }
  // Returns the slot itself so that a caller can add UpsIndex; without that the entry refers to
  // unit slot 0, which has no name unless the test gives it one.
  ScheduleEntry &sched(int slot, u32 start, u8 period, u8 day = 0, u8 action = SCHED_SYSSHUTDOWN) {
    ScheduleEntry &e = rec_->Schedule[slot];
    e.StartTime = start;
    e.Action = action;
    e.Period = period;
    e.Day = day;
    return e;
  }
  std::unique_ptr<ConfigRecord> rec_;
};

// 2114424000 is 24472 days and 43200 seconds. 24472 is a multiple of 7, so the weekday is that of
// 1 January 1970, and the weekly cases can use day 4.
constexpr u32 JAN1_2037_NOON = 2114424000u;  // 01.01.2037 12:00 UTC, a Thursday

TEST_F(Views, PeriodFormsOfListAndEditor) {
  // Weekday names start at text 227 with day 0, so day 4 is text 231. The list pads the name to
  // three characters ("Th "), while the editor prints it unpadded.
  set_text(227 + 4, "Th");  // a weekday name shorter than three characters
  set_text(223, "once");
  set_text(225, "weekly");
  EXPECT_EQ(schedule_period_list(sched(0, JAN1_2037_NOON + 5 * 60, PERIOD_ONCE)), "[01.01.2037 - 12:05]");
  EXPECT_EQ(schedule_period_list(sched(0, JAN1_2037_NOON, PERIOD_DAILY)), "[D - 12:00]");
  EXPECT_EQ(schedule_period_list(sched(0, JAN1_2037_NOON, PERIOD_WEEKLY, 4)), "[W - Th  - 12:00]");
  EXPECT_EQ(schedule_period_list(sched(0, JAN1_2037_NOON, PERIOD_MONTHLY, 31)), "[M - 31 - 12:00]");
  // A period outside the known ones gives text 278 in place of the whole bracket.
  EXPECT_EQ(schedule_period_list(sched(0, JAN1_2037_NOON, 9)), "Text 278");
  EXPECT_EQ(schedule_period_editor(sched(0, JAN1_2037_NOON, PERIOD_ONCE)), "once - 01.01.2037 - 12:00");
  EXPECT_EQ(schedule_period_editor(sched(0, JAN1_2037_NOON, PERIOD_WEEKLY, 4)), "weekly - Th - 12:00");
}

TEST_F(Views, ListLineNamesTheUnitOrAQuestionMark) {
  copy_field(rec_->UPS[2].Name, "Rack");
  sched(0, JAN1_2037_NOON, PERIOD_DAILY).UpsIndex = 2;
  // Index 16 is one past the last unit slot, so the line must show a question mark and not read
  // beyond the array. Slot 2 below has Action 0 and gives the text for an empty entry.
  sched(1, JAN1_2037_NOON, PERIOD_DAILY, 0, SCHED_OSSHUTDOWN).UpsIndex = 16;
  EXPECT_EQ(schedule_list_line(*rec_, 0), "Rack            SYSSHUTDOWN [D - 12:00]              ");
  EXPECT_EQ(schedule_list_line(*rec_, 1), "?               OSSHUTDOWN [D - 12:00]              ");
  EXPECT_EQ(schedule_list_line(*rec_, 2), "Text 335");
  EXPECT_EQ(schedule_action_word(8), std::string("Text 278"));
  EXPECT_EQ(schedule_action_text(3), 142);
}

TEST_F(Views, PreviewListsADailyScheduleOnTenDaysThenContinues) {
  sched(3, JAN1_2037_NOON, PERIOD_DAILY);
  PreviewCursor cur = preview_open(JAN1_2037_NOON - 3600);
  PreviewLine lines[PREVIEW_PAGE_LINES];
  ASSERT_EQ(preview_scan(*rec_, cur, lines, PREVIEW_PAGE_LINES), 10);
  for (int i = 0; i < 10; i++) {
    EXPECT_EQ(lines[i].time, JAN1_2037_NOON + i * 86400u);
    EXPECT_EQ(lines[i].slot, 3);
  }
  // The schedule refers to unit slot 0, which has no name here, hence the question mark, padded to
  // 40 columns before the action text.
  EXPECT_EQ(preview_line_text(*rec_, lines[0]), "01.01.2037 12:00 ?" + std::string(39, ' ') + "Text 273");
  // The cursor is advanced by the scan itself: the second page starts at day 10, right after the
  // last line of the first.
  ASSERT_EQ(preview_scan(*rec_, cur, lines, PREVIEW_PAGE_LINES), 10);
  EXPECT_EQ(lines[0].time, JAN1_2037_NOON + 10 * 86400u);
}

TEST_F(Views, PreviewNeverDropsAnActionOfAFullMinute) {
  // Twelve actions share a minute but a page takes ten, so the cursor has to remember a slot
  // inside the minute. Page two holds slots 10 and 11 of the first day and then 0 to 7 of the
  // next.
  for (int s = 0; s < 12; s++) sched(s, JAN1_2037_NOON, PERIOD_DAILY);
  PreviewCursor cur = preview_open(JAN1_2037_NOON);
  PreviewLine lines[PREVIEW_PAGE_LINES];
  std::vector<std::pair<u32, u16>> seen;
  for (int page = 0; page < 3; page++) {
    int n = preview_scan(*rec_, cur, lines, PREVIEW_PAGE_LINES);
    ASSERT_EQ(n, 10);
    for (int i = 0; i < n; i++) seen.emplace_back(lines[i].time, lines[i].slot);
  }
  for (size_t i = 0; i < seen.size(); i++) {
    // Entry 25, for example, must be day 25 / 12 = 2 and slot 25 % 12 = 1.
    EXPECT_EQ(seen[i].first, JAN1_2037_NOON + (i / 12) * 86400u) << i;
    EXPECT_EQ(seen[i].second, i % 12) << i;
  }
}

TEST_F(Views, PreviewOfNothingDueScansTheHorizonOnce) {
  for (int s = 0; s < MAX_SCHEDULES; s++) sched(s, JAN1_2037_NOON - 86400, PERIOD_ONCE);  // all passed
  PreviewCursor cur = preview_open(JAN1_2037_NOON);
  PreviewLine lines[PREVIEW_PAGE_LINES];
  EXPECT_EQ(preview_scan(*rec_, cur, lines, PREVIEW_PAGE_LINES), 0);
  // A scan that finds nothing still uses up the range, so the next call has nothing left to search
  // and returns 0 again.
  EXPECT_EQ(cur.start, cur.end);
  EXPECT_EQ(preview_scan(*rec_, cur, lines, PREVIEW_PAGE_LINES), 0);
  // This start lies 256 seconds below the top of a u32. Adding the horizon would wrap past zero,
  // so the range is expected to be empty instead.
  PreviewCursor late = preview_open(0xFFFFFF00u);
  EXPECT_EQ(late.end, late.start);
}

TEST_F(Views, MonthlyOnDay31OnlyInLongMonths) {
  sched(0, JAN1_2037_NOON, PERIOD_MONTHLY, 31);
  PreviewCursor cur = preview_open(JAN1_2037_NOON);
  PreviewLine lines[PREVIEW_PAGE_LINES];
  // Fewer lines than a page means that the scan reached its horizon, which therefore ends after 31
  // March and before 31 May.
  ASSERT_EQ(preview_scan(*rec_, cur, lines, PREVIEW_PAGE_LINES), 2);  // 31 January, 31 March
  EXPECT_EQ(preview_line_text(*rec_, lines[1]).substr(0, 16), "31.03.2037 12:00");
}

TEST_F(Views, ConditionAndCountTexts) {
  GroupEventRecord &ev = rec_->Groups[1].Events[5];
  const struct {
    u16 type, count;
    const char *text;
  } rows[] = {
      {0, 7, "Text 335"}, {3, 2, "Text 081 - [2]"}, {3, 102, "Text 081 - [2]"}, {3, 254, "Text 081 - [254]"},
      {23, 102, "Text 303 - [102]"}, {24, 3, "Text 304 - [3]"},
  };
  for (const auto &r : rows) {
    ev.Type[2] = r.type;
    ev.Priority[2] = r.count;
    char text[GROUP_CONDITION_TEXT];
    fill_gr_event_name(*rec_, 1, 5, 2, text, sizeof text);
    EXPECT_STREQ(text, r.text) << r.type << " " << r.count;
  }
  // The longest language text with its number fits the buffer whole.
  set_text(81, std::string(LANG_TEXT_WIDTH, 'x').c_str());
  ev.Type[2] = 3;
  // Five digits are the longest number a u16 can give, so " - [65535]" adds ten characters to the
  // full-width text.
  ev.Priority[2] = 65535;
  char text[GROUP_CONDITION_TEXT];
  fill_gr_event_name(*rec_, 1, 5, 2, text, sizeof text);
  EXPECT_EQ(std::string(text), std::string(LANG_TEXT_WIDTH, 'x') + " - [65535]");
  EXPECT_EQ(group_count_text(3), "Text 171 [3]");
  EXPECT_EQ(group_count_text(102), "Text 172 [2]");
  EXPECT_EQ(group_count_text(254), "Text 173");
  EXPECT_EQ(group_count_text(255), "Text 174");
  EXPECT_EQ(group_count_from_menu(1, 2), 2);
  EXPECT_EQ(group_count_from_menu(2, 2), 102);
  EXPECT_EQ(group_count_from_menu(3, 2), 254);
  EXPECT_EQ(group_count_from_menu(4, 2), 255);
  EXPECT_EQ(group_count_offered(100), 0);
}

TEST_F(Views, EventOpenLineAndConditionDelete) {
  GroupEventRecord ev;
  // A non-zero fill shows which fields group_event_open really resets; Type[0] = 0 then marks the
  // event as free.
  std::memset(&ev, 0x5A, sizeof ev);
  ev.Type[0] = 0;
  group_event_open(ev, 11);
  EXPECT_EQ(ev.Job.Log, 1);
  EXPECT_EQ(ev.Job.Execute, 0);
  EXPECT_EQ(ev.Job.ShutdownDelay, 0);
  EXPECT_EQ(field_str(ev.Job.Message), "Event 11");
  char line[GROUP_EVENT_LINE];
  group_event_line(ev, line, sizeof line);
  EXPECT_STREQ(line, "Text 335");
  ev.Type[0] = 1;
  group_event_line(ev, line, sizeof line);
  // The line is filled up to 50 columns, here 19 characters and 31 spaces. The 60-character
  // message below makes it longer and must not be cut.
  EXPECT_EQ(std::string(line), "Text 164 - Event 11" + std::string(31, ' '));
  copy_field(ev.Job.Message, std::string(60, 'm').c_str());
  group_event_line(ev, line, sizeof line);
  EXPECT_EQ(std::string(line), "Text 164 - " + std::string(60, 'm'));
  group_event_open(ev, 3);  // a defined event stays as it is
  EXPECT_EQ(field_str(ev.Job.Message), std::string(60, 'm'));

  for (int c = 0; c < 6; c++) {
    ev.Type[c] = static_cast<u16>(c + 1);
    ev.Priority[c] = static_cast<u16>(100 + c);
  }
  group_condition_delete(ev, 1);
  // Conditions 2 to 5 move up by one and the last gets type 0. Its count stays 105, which does no
  // harm because type 0 makes the count meaningless.
  const u16 types[6] = {1, 3, 4, 5, 6, 0}, counts[6] = {100, 102, 103, 104, 105, 105};
  for (int c = 0; c < 6; c++) {
    EXPECT_EQ(ev.Type[c], types[c]) << c;
    EXPECT_EQ(ev.Priority[c], counts[c]) << c;
  }
}

TEST_F(Views, GroupSlotsAndMembers) {
  GroupRecord &g = rec_->Groups[0];
  // The fill stands for leftovers in an unnamed slot; group_open must clear them and then allow
  // the UPS reboot as its default. A named group keeps its values.
  std::memset(&g, 0x11, sizeof g);
  g.Name[0] = '\0';
  group_open(g);
  EXPECT_EQ(g.AllowedUPSReboot, 1);
  EXPECT_EQ(g.UPS[3], 0);
  EXPECT_EQ(g.Events[63].Type[0], 0);
  copy_field(g.Name, "G");
  g.AllowedBatteryShutdown = 1;
  group_open(g);
  EXPECT_EQ(g.AllowedBatteryShutdown, 1);
  group_delete(g);
  EXPECT_TRUE(field_empty(g.Name));
  EXPECT_EQ(g.AllowedUPSReboot, 0);
  EXPECT_STREQ(group_level_text(3), "N+3");
  EXPECT_STREQ(group_level_text(4), "");

  copy_field(rec_->UPS[15].Name, "Last");
  // Places hold unit numbers from 1, with 0 for an empty place, so 16 names UPS[15].
  g.UPS[0] = 16;
  g.UPS[1] = 17;  // hand-edited: names no unit
  g.UPS[2] = 0;
  g.UPS[3] = 0xFFFF;
  EXPECT_EQ(group_member_name(*rec_, g, 0), "Last");
  EXPECT_EQ(group_member_name(*rec_, g, 1), "Text 335");
  EXPECT_EQ(group_member_name(*rec_, g, 2), "Text 335");
  EXPECT_EQ(group_member_name(*rec_, g, 3), "Text 335");
  // The last argument is a slot from 0, so slot 15 is compared with the stored number 16.
  EXPECT_FALSE(group_member_allowed(g, 1, 15));  // held by place 0
  EXPECT_TRUE(group_member_allowed(g, 0, 15));   // its own place
  EXPECT_TRUE(group_member_allowed(g, 1, 14));
}

TEST_F(Views, JobActionsAndTheShutdownItem) {
  JobRecord job;
  std::memset(&job, 0, sizeof job);
  job_set(job, JOB_ACTION_TABLE[JOB_ACTION_EXECUTE].delay, 30);
  EXPECT_EQ(job.ExecuteDelay, 30);
  EXPECT_EQ(job_get(job, JOB_ACTION_TABLE[JOB_ACTION_EXECUTE].delay), 30);
  EXPECT_EQ(job_get(job, JOB_ACTION_TABLE[0].interval), 0);
  for (int a = 0; a < JOB_ACTIONS; a++) EXPECT_EQ(JOB_ACTION_TABLE[a].label, 106 + a);
  // Shutdown is offered for even job numbers except 2 and 4.
  const bool offered[22] = {true, false, false, false, false, false, true, false, true, false, true,
                            false, true, false, true, false, true, false, true, false, true, false};
  for (int e = 0; e < 22; e++) EXPECT_EQ(job_shutdown_offered(e), offered[e]) << e;
}

}  // namespace
