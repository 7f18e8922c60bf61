// Schedule entries: decoding of the Data digits (also through LoadINI),
// get_hex on malformed digits, and the due test by period, weekday, day of
// month, local time and the once-per-minute rule.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "common/common.h"
#include "support/progdir.h"
#include "support/tempdir.h"

namespace {

// 1600000000 is Sunday 2020-09-13 12:26:40 UTC.
constexpr u32 kStart = 1600000000;
// A day in seconds. The fixture runs in UTC0, which has no summer time, so adding whole multiples
// of it moves the date and keeps the time of day at 12:26:40.
constexpr u32 kDay = 86400;

// The code under test works on globals (INI, ShedAction, LastScheduleIndex) and on the process
// time zone, so the fixture resets all of them before each test and puts the zone back afterwards.
class ScheduleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *tz = getenv("TZ");
    // Copied because a later setenv may invalidate the pointer that getenv returned. had_tz_ keeps
    // an unset TZ apart from one set to an empty text.
    saved_tz_ = tz != nullptr ? tz : "";
    had_tz_ = tz != nullptr;
    set_tz("UTC0");
    memset(&INI, 0, sizeof INI);
    memset(&ShedAction, 0, sizeof ShedAction);
    LastScheduleIndex = 0xFFFF;
  }
  void TearDown() override {
    if (had_tz_)
      setenv("TZ", saved_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  // Changing the environment alone is not enough: tzset makes the C library read TZ again before
  // the next local time conversion.
  static void set_tz(const char *tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  // Fills the decoded fields directly, bypassing the Data digits. LastRun goes back to 0 so that a
  // stamp from an earlier case cannot suppress this one; the returned reference points into INI,
  // so a test can stamp the entry later.
  static ScheduleEntry &entry(int n, u32 start, u8 action, u8 period, u8 day = 0, u16 unit = 0) {
    ScheduleEntry &e = INI.Schedule[n];
    e.StartTime = start;
    e.UpsIndex = unit;
    e.Action = action;
    e.Period = period;
    e.Day = day;
    e.LastRun = 0;
    return e;
  }

  std::string saved_tz_;
  bool had_tz_ = false;
};

struct DecodeCase {
  const char *data;
  u32 start;
  u16 unit;
  u8 action, period, day;
};

TEST_F(ScheduleTest, DecodesDigitPairsIntoFields) {
  // The digits are, in order, 8 for the start, 4 for the unit and 2 each for action, period and
  // day. The first row splits into 5F5E1000 (1600000000), 0002, 03, 02 and 00.
  const DecodeCase cases[] = {
      {"5F5E10000002030200", 1600000000u, 2, 3, 2, 0},
      {"5f5e10000002030200", 1600000000u, 2, 3, 2, 0},  // lower case
      {"FFFFFFFF0F0A070403", 0xFFFFFFFFu, 0x0F0A, 7, 4, 3},
      {"00000001000F010106", 1u, 15, 1, 1, 6},
      // All 20 characters used (no terminator): only the first 18 count.
      {"5F5E1000000204030599", 1600000000u, 2, 4, 3, 5},
  };
  for (const DecodeCase &c : cases) {
    memset(&INI, 0, sizeof INI);
    // strnlen stops at the size of Data, so the 20-character row fills the field with no
    // terminator; shorter rows keep the zeros of the memset as their end.
    memcpy(INI.Schedule[5].Data, c.data, strnlen(c.data, sizeof INI.Schedule[5].Data));
    // A marker that the digits do not carry, to show that decoding leaves the run stamp alone.
    INI.Schedule[5].LastRun = 77;
    EXPECT_EQ(DecodeSchedules(), 0);
    const ScheduleEntry &e = INI.Schedule[5];
    EXPECT_EQ(e.StartTime, c.start) << c.data;
    EXPECT_EQ(e.UpsIndex, c.unit) << c.data;
    EXPECT_EQ(e.Action, c.action) << c.data;
    EXPECT_EQ(e.Period, c.period) << c.data;
    EXPECT_EQ(e.Day, c.day) << c.data;
    EXPECT_EQ(e.LastRun, 77u) << c.data;  // left as it was
  }
}

TEST_F(ScheduleTest, EmptyDataLeavesTheEntryAlone) {
  // SetUp zeroed INI, so Data is empty here; values set by hand survive only if the decoder skips
  // such an entry.
  INI.Schedule[0].Action = 4;
  INI.Schedule[0].StartTime = 9;
  DecodeSchedules();
  EXPECT_EQ(INI.Schedule[0].Action, 4);
  EXPECT_EQ(INI.Schedule[0].StartTime, 9u);
}

// Characters that are not hexadecimal digits count as their code minus '0';
// a text that ends early reads its terminator, never what lies after it.
TEST_F(ScheduleTest, GetHexTakesOtherCharactersAsTheyCome) {
  EXPECT_EQ(get_hex("00"), 0x00);
  EXPECT_EQ(get_hex("a5"), 0xA5);
  EXPECT_EQ(get_hex("Fe"), 0xFE);
  EXPECT_EQ(get_hex("ZZ"), (42 * 16 + 42) % 256);  // 'Z' - '0' = 42
  EXPECT_EQ(get_hex("G0"), ('G' - '0') * 16 % 256);
  // The second character is the terminator, code 0, which counts as -48: 16 - 48 = -32, or 224 as
  // a byte.
  EXPECT_EQ(get_hex("1"), static_cast<u8>(1 * 16 - 48));
  EXPECT_EQ(get_hex(""), static_cast<u8>(-48 * 16 - 48));

  // A short Data decodes its missing digits as terminators.
  copy_field(INI.Schedule[1].Data, "5F5E1000");
  // The eight digits complete the start time, so the action pair reads two terminators: -48 * 16 -
  // 48 = -816, which is 208 as a byte.
  DecodeSchedules();
  EXPECT_EQ(INI.Schedule[1].StartTime, 1600000000u);
  EXPECT_EQ(INI.Schedule[1].Action, static_cast<u8>(-48 * 16 - 48));
}

TEST_F(ScheduleTest, LoadIniDecodesTheScheduleSections) {
  std::string dir = vt::make_temp_dir("vigent_sched");
  ASSERT_FALSE(dir.empty());
  ASSERT_TRUE(vt::write_file(dir + "vigent.ini",
                             "[Schedule_03]\nData=5F5E10000002030200\n[Schedule_15]\nData=5F5E1000000104010D\n"));
  copy_field(ProgramDir, dir.c_str());
  ASSERT_EQ(LoadINI(), 0);
  EXPECT_EQ(INI.Schedule[3].StartTime, 1600000000u);
  EXPECT_EQ(INI.Schedule[3].Action, 3);
  EXPECT_EQ(INI.Schedule[15].UpsIndex, 1);
  EXPECT_EQ(INI.Schedule[15].Period, 1);
  // The last pair, 0D, is hexadecimal and gives day 13.
  EXPECT_EQ(INI.Schedule[15].Day, 13);
  EXPECT_EQ(INI.Schedule[0].Action, 0);
  vt::remove_tree(dir);
}

struct DueCase {
  const char *what;
  u32 start;
  u8 period;
  u8 day;
  u32 now;
  int due;
};

TEST_F(ScheduleTest, DueByPeriod) {
  const u32 minute = kStart - 40;  // 12:26:00
  // Period 1 matches only the minute of the start itself, 2 the hour and minute of any day, 3 adds
  // the weekday in Day (0 is Sunday) and 4 the day of month in Day. For 3 and 4 the start supplies
  // just the time of day, which is why an entry started on a Monday can fall due on Sundays.
  const DueCase cases[] = {
      {"once, same second", kStart, 1, 0, kStart, 1},
      {"once, start of the minute", kStart, 1, 0, minute, 1},
      {"once, end of the minute", kStart, 1, 0, minute + 59, 1},
      {"once, next minute", kStart, 1, 0, minute + 60, 0},
      {"once, a day later", kStart, 1, 0, kStart + kDay, 0},
      {"daily, next day", kStart, 2, 0, kStart + kDay + 5, 1},
      {"daily, a year later", kStart, 2, 0, kStart + 365 * kDay, 1},
      {"daily, other hour", kStart, 2, 0, kStart + kDay + 3600, 0},
      {"daily, other minute", kStart, 2, 0, kStart + 60, 0},
      {"weekly Sunday, started on a Monday", kStart + kDay, 3, 0, kStart + 7 * kDay, 1},
      {"weekly Sunday, on the Monday", kStart + kDay, 3, 0, kStart + 8 * kDay, 0},
      {"weekly Wednesday", kStart, 3, 3, kStart + 3 * kDay, 1},
      {"weekly Wednesday, on Sunday", kStart, 3, 3, kStart + 7 * kDay, 0},
      {"monthly 13th, next month", kStart, 4, 13, kStart + 30 * kDay, 1},  // 2020-10-13
      {"monthly 13th, on the 14th", kStart, 4, 13, kStart + 31 * kDay, 0},
      {"monthly 20th", kStart, 4, 20, kStart + 7 * kDay, 1},
      {"monthly 20th, other minute", kStart, 4, 20, kStart + 7 * kDay + 60, 0},
      {"period 5", kStart, 5, 0, kStart, 0},
      {"period 0", kStart, 0, 0, kStart, 0},
  };
  for (const DueCase &c : cases) {
    entry(7, c.start, 4, c.period, c.day, 3);
    EXPECT_EQ(TestSchedules(c.now, INI, 7), c.due) << c.what;
    // A miss must also clear the index that an earlier hit left: "end of the minute" sets 7, and
    // "next minute" has to bring back 0xFFFF.
    EXPECT_EQ(LastScheduleIndex, c.due ? 7 : 0xFFFF) << c.what;
  }
}

TEST_F(ScheduleTest, DueEntryIsCopiedAndRunsOncePerMinute) {
  ScheduleEntry &e = entry(2, kStart, 5, 2, 0, 9);
  ASSERT_EQ(TestSchedules(kStart, INI, 2), 1);
  EXPECT_EQ(ShedAction.Action, 5);
  EXPECT_EQ(ShedAction.UpsIndex, 9);
  EXPECT_EQ(LastScheduleIndex, 2);

  // The stamp is 12:26:30 and the next call asks at 12:26:55, the same minute, so the entry is
  // held back although its time matches.
  e.LastRun = kStart - 10;  // stamped by the runner within this minute
  EXPECT_EQ(TestSchedules(kStart + 15, INI, 2), 0);
  EXPECT_EQ(LastScheduleIndex, 0xFFFF);
  EXPECT_EQ(TestSchedules(kStart + kDay, INI, 2), 1);  // next day again
}

TEST_F(ScheduleTest, NoActionOrNoEntryIsNeverDue) {
  entry(0, kStart, 0, 2);
  // A stale index, so the check below proves that the call resets it.
  LastScheduleIndex = 3;
  EXPECT_EQ(TestSchedules(kStart, INI, 0), 0);
  EXPECT_EQ(LastScheduleIndex, 0xFFFF);
  EXPECT_EQ(TestSchedules(kStart, INI, 16), 0);
  EXPECT_EQ(TestSchedules(kStart, INI, 0xFFFF), 0);
}

// Weekdays and days of month are those of the local calendar: at 12:26 UTC
// it is already Monday 02:26 in a zone 14 hours ahead.
TEST_F(ScheduleTest, UsesLocalCalendar) {
  // POSIX zones count west as positive, so -14 lies 14 hours east of UTC. The start is shifted
  // along with the current time, so hour and minute still match and only the calendar day decides.
  set_tz("XST-14");
  entry(1, kStart, 4, 3, 1);  // weekly, Monday
  EXPECT_EQ(TestSchedules(kStart, INI, 1), 1);
  entry(1, kStart, 4, 3, 0);  // weekly, Sunday
  EXPECT_EQ(TestSchedules(kStart, INI, 1), 0);
  entry(1, kStart, 4, 4, 14);  // monthly, the 14th
  EXPECT_EQ(TestSchedules(kStart, INI, 1), 1);
}

}  // namespace
