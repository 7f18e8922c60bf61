// The status word of each family, the battery fields and the on-battery
// period (UpravaUPSShutStatus).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/common.h"
#include "daemon/device/decode.h"
#include "support/test_names.h"

namespace {

// The tests start from this zeroed record, set DeviceData fields, run UpravaUPSShutStatus and
// check what it derives in the same record. A bit in the result can then only come from bytes the
// test set. The zero CommStatus has to count as a working link, or bit 15 would appear in the
// expected words.
DeviceRecord blank_record(u8 family) {
  DeviceRecord rec;
  std::memset(&rec, 0, sizeof rec);
  rec.Family = family;
  return rec;
}

// Inputs of one row: state goes to StateWord, a0 to a2 to AlarmBytes[0] to [2], and t3 to
// StatusBytes[3].
struct VantoRow {
  const char *name;
  u8 state, a0, a1, a2, t3;
  u16 expected;
};
// GoogleTest finds this overload through the argument's namespace, so it must stay in the same
// namespace as the row type.
void PrintTo(const VantoRow &c, std::ostream *os) { *os << c.name; }

class VantoWord : public ::testing::TestWithParam<VantoRow> {};

// The whole word is compared, so a row fails on an extra bit as well as on a missing one.
TEST_P(VantoWord, BitsFollowTheStateAlarmAndStatusBytes) {
  const VantoRow &row = GetParam();
  DeviceRecord rec = blank_record(FAMILY_VANTO);
  rec.DeviceData.StateWord = row.state;
  rec.DeviceData.AlarmBytes[0] = row.a0;
  rec.DeviceData.AlarmBytes[1] = row.a1;
  rec.DeviceData.AlarmBytes[2] = row.a2;
  rec.DeviceData.StatusBytes[3] = row.t3;
  UpravaUPSShutStatus(&rec);
  EXPECT_EQ(rec.UpsStatus, row.expected) << row.name;
}

// State 0x18 has bits 3 and 4 and gives 0x0006, while bit 4 alone gives 0. State 0x02 gives the
// bypass bit 0x0008, but with A2 bit 3 the word is 0x0820: bits 5 and 11 without bit 3. Status
// byte 0x06 gives 0x0420 only, because its bit 1 keeps 0x04 from setting 0x0080.
INSTANTIATE_TEST_SUITE_P(
    Table, VantoWord,
    ::testing::Values(
        VantoRow{"nothing", 0, 0, 0, 0, 0, 0x0000}, VantoRow{"on battery", 0x08, 0, 0, 0, 0, 0x0004},
        VantoRow{"on battery and low", 0x18, 0, 0, 0, 0, 0x0006},
        VantoRow{"low alone is not battery low", 0x10, 0, 0, 0, 0, 0x0000},
        VantoRow{"state bit 7", 0x80, 0, 0, 0, 0, 0x0001}, VantoRow{"state bit 6", 0x40, 0, 0, 0, 0, 0x0100},
        VantoRow{"state bit 2", 0x04, 0, 0, 0, 0, 0x0200}, VantoRow{"bypass by state bit 1", 0x02, 0, 0, 0, 0, 0x0008},
        VantoRow{"bypass by alarm 0 bit 0", 0, 0x01, 0, 0, 0, 0x0008},
        VantoRow{"bypass by alarm 1 bit 5", 0, 0, 0x20, 0, 0, 0x0008},
        VantoRow{"A2 bit 3 suppresses bit 3, sets 5 and 11", 0x02, 0, 0, 0x08, 0, 0x0820},
        VantoRow{"alarm 0 high bits", 0, 0x04, 0, 0, 0, 0x0010}, VantoRow{"alarm 1 low bits", 0, 0, 0x01, 0, 0, 0x0010},
        VantoRow{"status byte 3 bit 1", 0, 0, 0, 0, 0x02, 0x0420}, VantoRow{"A2 bit 2", 0, 0, 0, 0x04, 0, 0x0420},
        VantoRow{"A2 bit 0", 0, 0, 0, 0x01, 0, 0x0040}, VantoRow{"status byte 3 high bits", 0, 0, 0, 0, 0x04, 0x0080},
        VantoRow{"high bits with bit 1: no bit 7", 0, 0, 0, 0, 0x06, 0x0420},
        VantoRow{"A2 bit 4", 0, 0, 0, 0x10, 0, 0x0800}, VantoRow{"A2 bit 7", 0, 0, 0, 0x80, 0, 0x0800}),
    vt::PrintedName());

// 0x1008 cut to its low byte is 0x08, on battery, hence 0x0004. Reading the high byte 0x10 instead
// would give 0, as in the table's row for that state.
TEST(VantoWordTest, StateByteIsTheLowByteOfTheStateWordValue) {
  DeviceRecord rec = blank_record(FAMILY_VANTO);
  rec.DeviceData.StateWord = 0x1008;  // a high byte other than 0 must not be read as the state
  UpravaUPSShutStatus(&rec);
  EXPECT_EQ(rec.UpsStatus, 0x0004);
}

// Here state goes to StateCopy, not StateWord, and r fills StatusBytes[0] to [4], called R0 to R4
// in the row names.
struct DorixRow {
  const char *name;
  u8 state;
  u8 r[5];
  u16 expected;
};
void PrintTo(const DorixRow &c, std::ostream *os) { *os << c.name; }

class DorixWord : public ::testing::TestWithParam<DorixRow> {};

TEST_P(DorixWord, BitsFollowTheCommittedStateAndTheStatusBytes) {
  const DorixRow &row = GetParam();
  DeviceRecord rec = blank_record(FAMILY_DORIX);
  rec.DeviceData.StateCopy = row.state;
  std::memcpy(rec.DeviceData.StatusBytes, row.r, 5);
  UpravaUPSShutStatus(&rec);
  EXPECT_EQ(rec.UpsStatus, row.expected) << row.name;
}

// The low seven bits come from StateCopy and the status bytes add to them: 0x24 with R3 bit 2
// (0x0800) gives 0x0824, and 0xFF alone gives 0x007F. The last row sets R0 while StateCopy is 0
// and expects 0, so R0 must not be used in place of StateCopy.
INSTANTIATE_TEST_SUITE_P(
    Table, DorixWord,
    ::testing::Values(DorixRow{"standby on battery, R3 bit 2", 0x24, {0, 0, 0, 0x04, 0}, 0x0824},
                      DorixRow{"state bit 7 is dropped", 0xFF, {0, 0, 0, 0, 0}, 0x007F},
                      DorixRow{"R4 bit 3 adds bit 4", 0, {0, 0, 0, 0, 0x08}, 0x0010},
                      DorixRow{"R4 bit 1 adds bit 6", 0, {0, 0, 0, 0, 0x02}, 0x0040},
                      DorixRow{"R2 bit 0", 0, {0, 0, 0x01, 0, 0}, 0x0100},
                      DorixRow{"R2 bit 3", 0, {0, 0, 0x08, 0, 0}, 0x0200},
                      DorixRow{"R1 bit 2", 0, {0, 0x04, 0, 0, 0}, 0x1000},
                      DorixRow{"R3 bit 1", 0, {0, 0, 0, 0x02, 0}, 0x2000},
                      DorixRow{"R0 alone does not count before the commit", 0, {0x02, 0, 0, 0, 0}, 0x0000}),
    vt::PrintedName());

TEST(StatusWordTest, OtherFamiliesGetZeroWhileLinkedAndBit15WhenLost) {
  DeviceRecord rec = blank_record(FAMILY_DORIX_STS);
  // A leftover word and a full status byte: neither may show in the result for this family.
  rec.UpsStatus = 0x1234;
  rec.DeviceData.StatusBytes[0] = 0xFF;
  UpravaUPSShutStatus(&rec);
  EXPECT_EQ(rec.UpsStatus, 0);
  rec.CommStatus = COMM_TIMEOUT;
  UpravaUPSShutStatus(&rec);
  EXPECT_EQ(rec.UpsStatus, 0x8000);
  rec.CommStatus = COMM_OK;
  UpravaUPSShutStatus(&rec);
  EXPECT_EQ(rec.UpsStatus, 0) << "bit 15 goes when the link is back";
}

// 254 is the largest capacity passed on; from 255 up the record gets 0xFFFF instead. A runtime of
// 0xFFFF passes through unchanged.
TEST(StatusWordTest, BatteryFieldsAndNoValueMarks) {
  const struct {
    u16 capacity, expected;
  } rows[] = {{0, 0}, {254, 254}, {255, 0xFFFF}, {1000, 0xFFFF}};
  for (u8 family : {FAMILY_VANTO, FAMILY_DORIX}) {
    for (const auto &row : rows) {
      DeviceRecord rec = blank_record(family);
      rec.DeviceData.BatteryCapacity = row.capacity;
      rec.DeviceData.BatteryRuntime = 0xFFFF;
      UpravaUPSShutStatus(&rec);
      // The cast prints the family as a number; a u8 would be streamed as a character.
      EXPECT_EQ(rec.Capacity, row.expected) << int(family) << " " << row.capacity;
      EXPECT_EQ(rec.Runtime, 0xFFFF);
    }
  }
  DeviceRecord rec = blank_record(FAMILY_DORIX_STS);
  rec.Capacity = 77;
  rec.Runtime = 12;
  rec.DeviceData.BatteryCapacity = 50;
  UpravaUPSShutStatus(&rec);
  EXPECT_EQ(rec.Capacity, 77) << "other families keep their battery fields";
  EXPECT_EQ(rec.Runtime, 12);
}

// Only a zero NominalPower is filled in. ModelNumber is the first source and the raw answer bytes
// the fallback. The two are not scaled alike: 1500 gives 150, but 3260 gives 26.
TEST(StatusWordTest, VantoNominalPowerFilledWhenZero) {
  DeviceRecord rec = blank_record(FAMILY_VANTO);
  rec.DeviceData.RawAnswer[2] = 0xBC;  // 3260 little-endian, used when ModelNumber is 0
  rec.DeviceData.RawAnswer[3] = 0x0C;
  UpravaUPSShutStatus(&rec);
  EXPECT_EQ(rec.DeviceData.NominalPower, 26);

  // A fresh record is needed, since the 26 filled in above would be kept as a set value.
  rec = blank_record(FAMILY_VANTO);
  rec.DeviceData.ModelNumber = 1500;
  UpravaUPSShutStatus(&rec);
  EXPECT_EQ(rec.DeviceData.NominalPower, 150);

  rec.DeviceData.NominalPower = 7;
  UpravaUPSShutStatus(&rec);
  EXPECT_EQ(rec.DeviceData.NominalPower, 7) << "a set value is kept";
}

// The field is filled with no terminator at all. The update must put one at index 29 and leave the
// text before it, and the marker in PollStep must survive.
TEST(StatusWordTest, MessageAlwaysEndsWithinItsField) {
  DeviceRecord rec = blank_record(FAMILY_VANTO);
  std::memset(rec.Message, 'x', sizeof rec.Message);
  rec.PollStep = 0x5A;
  UpravaUPSShutStatus(&rec);
  EXPECT_EQ(rec.Message[29], '\0');
  EXPECT_EQ(rec.Message[28], 'x');
  EXPECT_EQ(rec.PollStep, 0x5A);
}

// Keeps one record across several updates, so that the period fields carry over from run to run.
// The clock real_time is global, so it is saved and put back for the tests that follow.
class OnBattery : public ::testing::Test {
protected:
  void SetUp() override {
    rec = blank_record(FAMILY_VANTO);
    saved_time = real_time.load();
  }
  void TearDown() override { real_time = saved_time; }
  // One update at clock t; state 0x08 is on battery and 0x00 is not.
  void run_at(u32 t, bool on_battery) {
    real_time = t;
    rec.DeviceData.StateWord = on_battery ? 0x08 : 0x00;
    UpravaUPSShutStatus(&rec);
  }
  DeviceRecord rec;
  u32 saved_time = 0;
};

// The count goes up when a period starts, not when it goes on or ends. The end clears the start
// and the seconds but keeps the count.
TEST_F(OnBattery, PeriodStartSecondsAndCount) {
  const u32 t = 1700000000;
  run_at(t, true);
  EXPECT_EQ(rec.OnBatteryStart, t);
  EXPECT_EQ(rec.OnBatterySeconds, 0);
  EXPECT_EQ(rec.OnBatteryCount, 1);
  run_at(t + 70000, true);
  EXPECT_EQ(rec.OnBatteryStart, t);
  EXPECT_EQ(rec.OnBatterySeconds, 4464) << "70000 modulo 65536";
  EXPECT_EQ(rec.OnBatteryCount, 1);
  run_at(t + 70001, false);
  EXPECT_EQ(rec.OnBatteryStart, 0u);
  EXPECT_EQ(rec.OnBatterySeconds, 0);
  EXPECT_EQ(rec.OnBatteryCount, 1);
  run_at(t + 70010, true);
  EXPECT_EQ(rec.OnBatteryStart, t + 70010);
  EXPECT_EQ(rec.OnBatteryCount, 2);
}

TEST_F(OnBattery, CountWrapsModulo65536) {
  rec.OnBatteryCount = 0xFFFF;
  run_at(1700000000, true);
  EXPECT_EQ(rec.OnBatteryCount, 0);
}

// A lost link closes the period although the state byte still says on battery. When the link
// returns, the same outage is therefore counted as a second period, starting at the return.
TEST_F(OnBattery, LinkLossEndsThePeriodAndTheReturnStartsANewOne) {
  const u32 t = 1700000000;
  rec.DeviceData.BatteryCapacity = 40;
  rec.DeviceData.BatteryRuntime = 12;
  run_at(t, true);
  run_at(t + 30, true);
  ASSERT_EQ(rec.OnBatterySeconds, 30);
  rec.CommStatus = COMM_TIMEOUT;
  run_at(t + 40, true);
  EXPECT_EQ(rec.UpsStatus, 0x8004) << "bit 2 stays, bit 15 added";
  EXPECT_EQ(rec.OnBatteryStart, 0u);
  EXPECT_EQ(rec.OnBatterySeconds, 0);
  // On a lost link Capacity becomes 255, not the 0xFFFF used for a reading out of range; Runtime
  // does become 0xFFFF.
  EXPECT_EQ(rec.Capacity, 255);
  EXPECT_EQ(rec.Runtime, 0xFFFF);
  EXPECT_EQ(rec.OnBatteryCount, 1);
  rec.CommStatus = COMM_OK;
  run_at(t + 50, true);
  EXPECT_EQ(rec.UpsStatus, 0x0004);
  EXPECT_EQ(rec.OnBatteryStart, t + 50);
  EXPECT_EQ(rec.OnBatteryCount, 2);
  // The decoded values in DeviceData outlive the loss, so both fields come back without a new
  // reading.
  EXPECT_EQ(rec.Capacity, 40);
  EXPECT_EQ(rec.Runtime, 12);
}

// A start of 0 means that no period is open. If clock 0 were stamped as the start, the next run
// would see no period and count the same one again.
TEST_F(OnBattery, StartUpRunWithoutClockIsNotCountedTwice) {
  run_at(0, true);  // the start-up fill runs before the first clock stamp
  EXPECT_NE(rec.OnBatteryStart, 0u);
  EXPECT_EQ(rec.OnBatteryCount, 1);
  run_at(static_cast<u32>(time(nullptr)) + 1, true);
  EXPECT_EQ(rec.OnBatteryCount, 1);
}

// The request thread, the reader and the network thread all rebuild status
// words: a run waits while another thread holds the status-word lock (as a
// decoder's commit does), so a period is never stamped and counted twice.
TEST_F(OnBattery, RunsTakeTurnsUnderTheStatusWordLock) {
  real_time = 1700000000;
  rec.DeviceData.StateWord = 0x08;
  std::atomic<bool> done{false};
  std::thread other;
  {
    // Taken before the thread starts, so the other update cannot get in first.
    StatusWordLock held;
    other = std::thread([&] {
      UpravaUPSShutStatus(&rec);
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load()) << "the update ran while the lock was held";
    EXPECT_EQ(rec.OnBatteryCount, 0);
    // This call rebuilds the word without waiting for the lock that this thread already holds. It
    // opens the period and counts it, so the waiting update then finds it open and leaves the
    // count at 1.
    status_word_update(rec);  // the holder's own rebuild
  }
  // The join must come after the lock's scope ends; inside it, both threads would wait for each
  // other forever.
  other.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(rec.OnBatteryCount, 1);
}

}  // namespace
