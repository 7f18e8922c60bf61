// The data-log sampler through the engine pass: the fixed cadence from the
// first record, catching up after a stall, the record text by family and
// missing values, the 82-byte lines, the trim sizes from hours and rate, and
// a rate of 0.
#include <sstream>
#include <string>
#include <vector>

#include "unit/daemon/engine/engine_fixture.h"

namespace {

class DataLogTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    DeviceRecord &d = add_unit(0, "UPS1", 21);
    d.DeviceData.SensorSlot[0][0] = 0xFF;
    INI.SystemSettings.DataLog = 1;
    INI.SystemSettings.DataLogRate = 60;
    INI.SystemSettings.DataLogMin = 24;
    INI.SystemSettings.DataLogMax = 48;
    memset(last_data_log, 0, sizeof last_data_log);
  }
  std::vector<std::string> lines(int slot = 0) const {
    char name[16];
    snprintf(name, sizeof name, "data_%02d.log", slot);
    std::istringstream in(vt::read_file(path(name)));
    std::vector<std::string> out;
    std::string l;
    while (std::getline(in, l)) out.push_back(l);
    return out;
  }
  // The record text of a line: after the 36-character head and a blank.
  static std::string text(const std::string &line) { return line.size() > 37 ? line.substr(37) : ""; }
};

TEST_F(DataLogTest, FixedCadenceFromTheFirstRecord) {
  build();
  const struct {
    u32 t;
    size_t records;
  } steps[] = {{0, 1}, {30, 1}, {59, 1}, {61, 2}, {119, 2}, {120, 3}, {185, 4}, {239, 4}, {240, 5}};
  for (const auto &s : steps) {
    pass_at(kStart + s.t);
    EXPECT_EQ(lines().size(), s.records) << s.t;
  }
  EXPECT_EQ(last_data_log[0], kStart + 240);
}

// After a stall each evaluation writes one record until the log has caught up.
TEST_F(DataLogTest, CatchesUpAfterAStall) {
  build();
  pass_at(kStart);
  pass_at(kStart + 300);  // five rates later
  EXPECT_EQ(lines().size(), 2u);
  for (u32 t = 301; t <= 310; t++) pass_at(kStart + t);
  EXPECT_EQ(lines().size(), 6u);
  EXPECT_EQ(last_data_log[0], kStart + 300);
}

struct RecordCase {
  const char *what;
  u8 family;
  u16 in1, in2, in3, battery, capacity, runtime, l1, l2, l3;
  const char *text;
};

TEST_F(DataLogTest, RecordTextByFamily) {
  const RecordCase cases[] = {
      {"DORIX: battery in 0.1 V", 21, 230, 231, 229, 545, 100, 12, 40, 41, 42,
       " 230  231  229   54  100   12   40   41   42"},
      {"VANTO: battery in V, no charge", 14, 230, 0, 0, 54, 0xFFFF, 30, 5, 0, 0,
       " 230    0    0   54    0   30    5    0    0"},
      {"no runtime", 21, 0, 0, 0, 9, 0, 0xFFFF, 0, 0, 0, "   0    0    0    0    0    0    0    0    0"},
      {"wide value", 21, 0xFFFF, 1, 2, 100, 7, 8, 9999, 10000, 3,
       "65535    1    2   10    7    8 9999 10000    3"},
  };
  u32 t = kStart;
  for (const RecordCase &c : cases) {
    DeviceRecord &d = *SM_DEV[0];
    d.Family = c.family;
    d.DeviceData.InputVoltage[0] = c.in1;
    d.DeviceData.InputVoltage[1] = c.in2;
    d.DeviceData.InputVoltage[2] = c.in3;
    d.DeviceData.BatteryVoltage = c.battery;
    d.Capacity = c.capacity;
    d.Runtime = c.runtime;
    d.DeviceData.Load[0] = c.l1;
    d.DeviceData.Load[1] = c.l2;
    d.DeviceData.Load[2] = c.l3;
    build();
    pass_at(t);
    t += 60;
    std::vector<std::string> l = lines();
    ASSERT_FALSE(l.empty());
    EXPECT_EQ(text(l.back()), c.text) << c.what;
  }
  std::vector<std::string> l = lines();
  EXPECT_EQ(l[0].size() + 1, 82u);  // values below 10000: 82 bytes with the newline
  EXPECT_EQ(l[0].substr(20, 17), "UPS1             ");
  EXPECT_EQ(l[3].size() + 1, 84u);  // two five-digit values
}

// DataLogMin 1 and DataLogMax 2 at one record per 1800 s keep 2 and 4
// records: the fifth record trims the log to its newest line.
TEST_F(DataLogTest, TrimSizesFromHoursAndRate) {
  INI.SystemSettings.DataLogRate = 1800;
  INI.SystemSettings.DataLogMin = 1;
  INI.SystemSettings.DataLogMax = 2;
  build();
  for (u32 n = 0; n < 4; n++) {
    SM_DEV[0]->DeviceData.Load[0] = static_cast<u16>(n);
    pass_at(kStart + n * 1800);
  }
  EXPECT_EQ(lines().size(), 4u);
  SM_DEV[0]->DeviceData.Load[0] = 4;
  pass_at(kStart + 4 * 1800);
  std::vector<std::string> l = lines();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(text(l[0]).substr(30, 4), "   4");
  EXPECT_FALSE(vt::file_exists(path("data_00.lo0")));
}

// A rate of 0 samples once per second and never divides by it.
TEST_F(DataLogTest, RateZeroCountsAsOneSecond) {
  INI.SystemSettings.DataLogRate = 0;
  INI.SystemSettings.DataLogMax = 1;
  build();
  for (u32 t = 0; t < 5; t++) pass_at(kStart + t);
  EXPECT_EQ(lines().size(), 5u);
}

// Each unit has its own log and cadence; STS devices have none.
TEST_F(DataLogTest, OneLogPerUnit) {
  add_unit(3, "UPS4").DeviceData.SensorSlot[0][0] = 0xFF;
  add_unit(5, "STS", 30).DeviceData.SensorSlot[0][0] = 0xFF;
  build();
  pass_at(kStart);
  pass_at(kStart + 60);
  EXPECT_EQ(lines(0).size(), 2u);
  EXPECT_EQ(lines(3).size(), 2u);
  EXPECT_EQ(lines(3)[0].substr(20, 4), "UPS4");
  EXPECT_FALSE(vt::file_exists(path("data_05.log")));
}

}  // namespace
