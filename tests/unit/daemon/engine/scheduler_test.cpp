// The scheduler runner with the wall clock set by the test: the tick at the
// seconds 0, 10 .. 50, each action's request and event-log line, the
// restart time of the next reboot schedule, once per minute, schedules that
// name no unit, and the system shutdowns of SYSSHUTDOWN and OSSHUTDOWN.
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "daemon/daemon.h"
#include "daemon/peer/ups_command.h"
#include "unit/daemon/engine/engine_fixture.h"

namespace {

// Sunday 2020-09-13 12:26:40 UTC.
constexpr u32 kNow = 1600000000;
constexpr u32 kMinute = kNow - 40;  // 12:26:00

class SchedulerTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    const char *tz = getenv("TZ");
    had_tz_ = tz != nullptr;
    if (had_tz_) saved_tz_ = tz;
    setenv("TZ", "UTC0", 1);
    tzset();
    saved_main_loop_ = main_loop.load();
    CD = {0, 98, -1, -1};
    LastScheduleIndex = 0xFFFF;
    for (int i = 0; i < 3; i++) {
      static const char *names[] = {"UPS1", "UPS2", "UPS3"};
      DeviceRecord &d = add_unit(i, names[i]);
      d.Connection = 4;  // requests are recorded in the store, nothing is sent
      d.UpsOffDelay = 120;
    }
  }
  void TearDown() override {
    main_loop = saved_main_loop_;
    if (had_tz_)
      setenv("TZ", saved_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    EngineFixture::TearDown();
  }

  static ScheduleEntry &schedule(int n, u8 action, u16 unit, u32 start = kNow, u8 period = PERIOD_DAILY, u8 day = 0) {
    ScheduleEntry &e = INI.Schedule[n];
    e.StartTime = start;
    e.UpsIndex = unit;
    e.Action = action;
    e.Period = period;
    e.Day = day;
    e.LastRun = 0;
    return e;
  }
  // The last command record of the serial port's state area.
  struct Last {
    u8 kind;
    u16 arg1, arg2;
  };
  Last last() const {
    const PortState &p = SM->PortState;
    return {p.LastCommandKind, p.LastCommandArg1, p.LastCommandArg2};
  }
  void clear_last() {
    SM->PortState.LastCommandKind = 0;
    SM->PortState.LastCommandArg1 = 0;
    SM->PortState.LastCommandArg2 = 0;
  }
  std::vector<std::string> logged() const { return vt::event_texts(event_log()); }

  std::string saved_tz_;
  bool had_tz_ = false;
  s32 saved_main_loop_ = 1;
};

// The schedule tick looks only at the seconds 0, 10, .. 50 of the wall clock.
TEST_F(SchedulerTest, TickAtEveryTenthSecond) {
  schedule(0, SCHED_UPSREBOOT, 0);
  for (u32 s = 0; s < 60; s++) {
    INI.Schedule[0].LastRun = 0;
    real_time = kMinute + s;
    SheduleAction();
    EXPECT_EQ(INI.Schedule[0].LastRun, s % 10 == 0 ? kMinute + s : 0u) << s;
  }
}

// The action table: command or switch-off request, and the event-log text
// (LangText 101 followed by the action's text).
TEST_F(SchedulerTest, ActionsRequestAndLog) {
  struct Case {
    u8 action;
    const char *text;
    Last request;
  } cases[] = {
      {SCHED_UPSSHUTDOWN, "Text 101Text 103", {14, 1, 0xFFFF}},
      {SCHED_UPSREBOOT, "Text 101Text 104", {0, 0, 0}},
      {SCHED_UPSTEST, "Text 101Text 105", {15, 3, 1}},
      {SCHED_BATTERYTEST, "Text 101Text 106", {15, 4, 1}},
      {SCHED_PANELTEST, "Text 101Text 107", {15, 5, 1}},
      {9, "Text 101", {0, 0, 0}},
  };
  u32 day = 0;
  for (const Case &c : cases) {
    memset(INI.Schedule, 0, sizeof INI.Schedule);
    schedule(4, c.action, 1);
    clear_last();
    std::remove(path("event.log").c_str());
    EXPECT_EQ(RunSchedules(kNow + day), 0);
    Last l = last();
    EXPECT_EQ(l.kind, c.request.kind) << int(c.action);
    EXPECT_EQ(l.arg1, c.request.arg1) << int(c.action);
    EXPECT_EQ(l.arg2, c.request.arg2) << int(c.action);
    EXPECT_EQ(logged(), std::vector<std::string>{c.text}) << int(c.action);
    EXPECT_EQ(INI.Schedule[4].LastRun, kNow + day);
    day += 86400;
  }
  EXPECT_EQ(CD.Reason, 98);
  EXPECT_EQ(main_loop.load(), saved_main_loop_);
}

TEST_F(SchedulerTest, RunsOncePerMinuteAndAgainNextDay) {
  schedule(0, SCHED_UPSTEST, 0);
  EXPECT_EQ(RunSchedules(kMinute), 0);
  EXPECT_EQ(RunSchedules(kMinute + 30), 0);
  EXPECT_EQ(logged().size(), 1u);
  EXPECT_EQ(RunSchedules(kMinute + 86400 + 50), 0);
  EXPECT_EQ(logged().size(), 2u);
}

struct RebootCase {
  const char *what;
  u32 start;
  u8 period, day;
  u16 unit;
  u16 minutes;
};

TEST_F(SchedulerTest, FindRebootScansAheadMinuteByMinute) {
  const RebootCase cases[] = {
      {"90 minutes later", kNow + 90 * 60, PERIOD_ONCE, 0, 0, 90},
      {"due now", kMinute, PERIOD_DAILY, 0, 0, 0},
      {"daily, earlier in the day", kNow - 3600, PERIOD_DAILY, 0, 0, 23 * 60},
      {"weekly, on Wednesday", kNow, PERIOD_WEEKLY, 3, 0, 3 * 24 * 60},
      {"monthly, the 12th", kNow, PERIOD_MONTHLY, 12, 0, 29 * 24 * 60},  // 2020-10-12
      {"beyond 31 days", kNow + 32 * 86400, PERIOD_ONCE, 0, 0, 0xFFFF},
      {"in the past", kNow - 60, PERIOD_ONCE, 0, 0, 0xFFFF},
      {"another unit only", kNow + 600, PERIOD_ONCE, 0, 1, 0xFFFF},
  };
  for (const RebootCase &c : cases) {
    memset(INI.Schedule, 0, sizeof INI.Schedule);
    schedule(9, SCHED_UPSREBOOT, c.unit, c.start, c.period, c.day);
    schedule(2, SCHED_UPSTEST, 0, kNow + 60, PERIOD_ONCE);  // not a reboot entry
    LastScheduleIndex = 5;
    EXPECT_EQ(FindReboot(kNow, 0), c.minutes) << c.what;
    EXPECT_EQ(LastScheduleIndex, 5) << c.what;
  }
  // The nearest of two.
  schedule(3, SCHED_UPSREBOOT, 0, kNow + 600, PERIOD_ONCE);
  schedule(9, SCHED_UPSREBOOT, 0, kNow + 300, PERIOD_ONCE);
  EXPECT_EQ(FindReboot(kNow, 0), 5);
}

// UPSSHUTDOWN: switch-off after 1 s with the restart of the unit's next
// reboot schedule, shown in debug mode.
TEST_F(SchedulerTest, SwitchOffCarriesTheRestartTime) {
  bDebug = 1;
  testing::internal::CaptureStdout();
  schedule(0, SCHED_UPSSHUTDOWN, 2);
  schedule(1, SCHED_UPSREBOOT, 2, kNow + 90 * 60, PERIOD_ONCE);
  schedule(2, SCHED_UPSREBOOT, 1, kNow + 10 * 60, PERIOD_ONCE);
  EXPECT_EQ(RunSchedules(kNow), 0);
  testing::internal::GetCapturedStdout();
  bDebug = 0;
  Last l = last();
  EXPECT_EQ(l.kind, 14);
  EXPECT_EQ(l.arg1, 1);
  EXPECT_EQ(l.arg2, 90);
  EXPECT_EQ(logged(), std::vector<std::string>{"Text 101Text 103 [90]"});
  EXPECT_EQ(INI.Schedule[0].LastRun, kNow);
}

// SYSSHUTDOWN: the unit is switched off after its own delay with the restart
// time, the line is logged, then the shutdown runs with reason 97; the later
// schedules due in that minute still run after it.
TEST_F(SchedulerTest, SystemShutdownAfterTheSwitchOff) {
  schedule(0, SCHED_SYSSHUTDOWN, 0);
  schedule(1, SCHED_UPSREBOOT, 0, kNow + 90 * 60, PERIOD_ONCE);
  schedule(2, SCHED_UPSREBOOT, 1);  // another unit's: no request, no restart time for unit 0
  EXPECT_EQ(RunSchedules(kNow), 0);
  Last l = last();
  EXPECT_EQ(l.kind, 14);
  EXPECT_EQ(l.arg1, 120);
  EXPECT_EQ(l.arg2, 90);
  EXPECT_EQ(CD.Reason, 97);
  std::vector<std::string> texts = logged();
  ASSERT_EQ(texts.size(), 3u) << event_log();
  EXPECT_EQ(texts[0], "Text 101Text 102");
  EXPECT_NE(texts[1].find("[97]"), std::string::npos);
  EXPECT_EQ(texts[2], "Text 101Text 104");
  EXPECT_EQ(main_loop.load(), 0);
  EXPECT_EQ(INI.Schedule[2].LastRun, kNow);
}

// OSSHUTDOWN: the shutdown (reason 96) comes before the schedule's line;
// the UPS test due in the same minute runs after them.
TEST_F(SchedulerTest, OsShutdownRunsBeforeItsLogLine) {
  schedule(0, SCHED_OSSHUTDOWN, 1);
  schedule(1, SCHED_UPSTEST, 1);
  EXPECT_EQ(RunSchedules(kNow), 0);
  EXPECT_EQ(CD.Reason, 96);
  std::vector<std::string> texts = logged();
  ASSERT_EQ(texts.size(), 3u) << event_log();
  EXPECT_NE(texts[0].find("[96]"), std::string::npos);
  EXPECT_EQ(texts[1], "Text 101Text 267");
  EXPECT_EQ(texts[2], "Text 101Text 105");
  EXPECT_EQ(last().kind, 15);
  EXPECT_EQ(INI.Schedule[0].LastRun, kNow);
  EXPECT_EQ(INI.Schedule[1].LastRun, kNow);
}

// In hibernation the daemon goes on after a shutdown, which holds the main
// thread past the end of its minute (the wall clock moves on with its
// pauses): every other schedule due in that minute still runs, once, and
// the shutdown schedule is not run again.
TEST_F(SchedulerTest, HibernationLosesNoScheduleOfTheShutdownsMinute) {
  INI.SystemSettings.HibernateSupport = 1;
  for (u8 shutdown : {SCHED_SYSSHUTDOWN, SCHED_OSSHUTDOWN}) {
    memset(INI.Schedule, 0, sizeof INI.Schedule);
    std::remove(path("event.log").c_str());
    clear_last();
    schedule(3, shutdown, 0);
    schedule(7, SCHED_BATTERYTEST, 1);
    schedule(9, SCHED_UPSREBOOT, 2);
    clock_set_for_test(TEST_WALL, (static_cast<long long>(kMinute) + 30) * 1000);
    for (u32 t = kMinute + 30; t < kMinute + 150; t = std::max(t + 10, wall_seconds() / 10 * 10)) {
      real_time = t;
      SheduleAction();
    }
    clock_set_for_test(TEST_WALL, -1);
    std::vector<std::string> texts = logged();
    const std::string what = shutdown == SCHED_SYSSHUTDOWN ? "SYSSHUTDOWN" : "OSSHUTDOWN";
    EXPECT_EQ(vt::count_event(event_log(), "Hibernation state forced"), 1) << what << "\n" << event_log();
    EXPECT_EQ(vt::count_event(event_log(), "Text 101Text 106"), 1) << what << "\n" << event_log();
    EXPECT_EQ(vt::count_event(event_log(), "Text 101Text 104"), 1) << what << "\n" << event_log();
    EXPECT_EQ(last().kind, 15) << what;
    EXPECT_EQ(last().arg1, 4) << what;
    EXPECT_EQ(INI.Schedule[7].LastRun, kMinute + 30) << what;
    EXPECT_EQ(main_loop.load(), saved_main_loop_) << what;
  }
}

// A due schedule naming no defined unit: a debug line, nothing logged, not
// stamped; the later schedules of that minute still run.
TEST_F(SchedulerTest, ScheduleWithoutUnitIsSkipped) {
  bDebug = 1;
  testing::internal::CaptureStdout();
  schedule(0, SCHED_UPSTEST, 16);
  schedule(1, SCHED_SYSSHUTDOWN, 7);  // a free slot
  schedule(2, SCHED_BATTERYTEST, 2);
  EXPECT_EQ(RunSchedules(kNow), 1);
  std::string out = testing::internal::GetCapturedStdout();
  bDebug = 0;
  EXPECT_NE(out.find("\n\rScheduler: no UPS found !"), std::string::npos);
  EXPECT_EQ(logged(), std::vector<std::string>{"Text 101Text 106"});
  EXPECT_EQ(last().arg1, 4);
  EXPECT_EQ(INI.Schedule[0].LastRun, 0u);
  EXPECT_EQ(INI.Schedule[1].LastRun, 0u);
  EXPECT_EQ(INI.Schedule[2].LastRun, kNow);
  EXPECT_EQ(CD.Reason, 98);
  EXPECT_EQ(main_loop.load(), saved_main_loop_);
}

// Through the engine pass: the schedule tick comes at the end of the pass.
TEST_F(SchedulerTest, EnginePassRunsTheTick) {
  schedule(0, SCHED_PANELTEST, 0);
  build();
  real_time = kMinute + 20;
  pass_at(kStart);
  EXPECT_EQ(logged(), std::vector<std::string>{"Text 101Text 107"});
}

}  // namespace
