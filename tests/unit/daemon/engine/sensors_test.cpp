// Sensor events: temperature, humidity and input rules with their
// hysteresis over a sequence of readings, absent sensors and malformed
// sensor records, the sensor events through the engine pass, and the
// switching of the sensor outputs through UPS command 15.
#include <string>
#include <vector>

#include "daemon/daemon.h"
#include "unit/daemon/engine/engine_fixture.h"

namespace {

class SensorTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    memset(histeresys_temp, 0, sizeof histeresys_temp);
    memset(histeresys_hum, 0, sizeof histeresys_hum);
    memset(histeresys_io, 0, sizeof histeresys_io);
    isSwitched = 0;
    k_monitor = 0;
    DeviceRecord &d = add_unit(0, "UPS1");
    d.Connection = 4;  // commands are recorded, nothing is sent
    INI.UPS[0].HaveSensor = 1;
    for (int s = 1; s <= 6; s++) reading(s, 0, 200);
    SM_DEV[0]->DeviceData.SensorSlot[5][0] = 0xFF;
  }

  SensorRecord &sensor(int i, const char *name, u8 type, u8 slot, u8 unit = 0) {
    SensorRecord &s = INI.Sensors[i];
    copy_field(s.Name, name);
    s.SensorType = type;
    s.IndexUPS = unit;
    s.IndexSensor = slot;
    s.TempThrUp = 450;  // 25.0 degrees
    s.TempThrDown = 250;  // 5.0 degrees
    s.HumThrUp = 70;
    s.HumThrDown = 30;
    return s;
  }
  // Sensor slot 1..6 of unit 0: present, byte 1, temperature in tenths.
  void reading(int slot, u8 value, s16 tenths) {
    u8 *b = SM_DEV[0]->DeviceData.SensorSlot[slot - 1];
    b[0] = 0;
    b[1] = value;
    b[2] = static_cast<u8>(static_cast<u16>(tenths) >> 8);
    b[3] = static_cast<u8>(static_cast<u16>(tenths) & 0xFF);
  }
  // The three events of one kind in the engine's order, as a string of
  // results ("100" = the first true), on a cleared IsAlarmSensor.
  std::string events(u16 first) {
    actual_ctrl_dev = 0;
    IsAlarmSensor = 0;
    std::string r;
    for (u16 e = first; e < first + (first == InputAlarm ? 2 : 3); e++) r += TestBasicEventSensor(e) ? '1' : '0';
    return r;
  }
};

struct Step {
  s16 value;        // tenths of a degree, or % humidity
  const char *results;
  u8 state;         // hysteresis state after the step
  bool alarm;       // IsAlarmSensor after the step
};

// 25.0 is no alarm; 25.1 starts TempHigh, which holds down to 24.1; 24.0
// gives TempNormal once.  4.9 starts TempLow, held up to 5.9; 6.0 returns.
// Bytes 2..3 are a signed value: -0.5 degrees is 0xFF 0xFB.
TEST_F(SensorTest, TemperatureWithOneDegreeHysteresis) {
  sensor(3, "Probe", 1, 2);
  const Step steps[] = {
      {250, "000", 0, false},  {251, "100", 22, true},  {300, "100", 22, true}, {241, "100", 22, true},
      {240, "001", 0, false},  {240, "000", 0, false},  {49, "010", 23, true},  {59, "010", 23, true},
      {60, "001", 0, false},   {-5, "010", 23, true},
      // Straight from low to high: the low state holds until the reading is
      // back within the band.
      {451, "000", 23, true},  {250, "001", 0, false},  {451, "100", 22, true},
  };
  for (const Step &s : steps) {
    reading(2, 50, s.value);
    EXPECT_EQ(events(TempHigh), s.results) << s.value;
    EXPECT_EQ(histeresys_temp[3], s.state) << s.value;
    EXPECT_EQ(IsAlarmSensor != 0, s.alarm) << s.value;
  }
}

TEST_F(SensorTest, NegativeTemperatureBytes) {
  sensor(0, "Cold", 1, 1).TempThrDown = 200;  // 0.0 degrees
  u8 *b = SM_DEV[0]->DeviceData.SensorSlot[0];
  b[2] = 0xFF;
  b[3] = 0xFB;  // -0.5 degrees
  EXPECT_EQ(events(TempHigh), "010");
}

// Humidity sensors only: 71 % starts HumidityHigh, held down to 68 %; 67 %
// returns once.  29 % starts HumidityLow, held up to 32 %; 33 % returns.
TEST_F(SensorTest, HumidityWithThreePercentHysteresis) {
  sensor(5, "Hygro", 1, 4);
  const Step steps[] = {
      {70, "000", 0, false}, {71, "100", 25, true}, {68, "100", 25, true}, {67, "001", 0, false},
      {30, "000", 0, false}, {29, "010", 26, true}, {32, "010", 26, true}, {33, "001", 0, false},
  };
  for (const Step &s : steps) {
    reading(4, static_cast<u8>(s.value), 220);
    EXPECT_EQ(events(HumidityHigh), s.results) << s.value;
    EXPECT_EQ(histeresys_hum[5], s.state) << s.value;
    EXPECT_EQ(IsAlarmSensor != 0, s.alarm) << s.value;
  }
  // An input/output sensor has no humidity events.
  sensor(5, "IO", 2, 4);
  reading(4, 90, 220);
  EXPECT_EQ(events(HumidityHigh), "000");
}

// Input bit 1 (value 2) = closed.  Normally open: closed is the alarm;
// normally closed: open is.  Both events are true for one pass only.
TEST_F(SensorTest, InputAlarmAndReturn) {
  for (u8 normally_open : {1, 0}) {
    histeresys_io[7] = 0;
    sensor(7, "Door", 2, 3).DgInputNormalOpen = normally_open;
    u8 alarm = normally_open ? 0x02 : 0x00, normal = normally_open ? 0x00 : 0x02;
    const struct {
      u8 bits;
      const char *results;
      u8 state;
      bool alarm;
    } steps[] = {
        {normal, "00", 0, false}, {alarm, "10", 28, true},  {static_cast<u8>(alarm | 0x01), "00", 28, true},
        {normal, "01", 0, false}, {normal, "00", 0, false},
    };
    for (const auto &s : steps) {
      reading(3, s.bits, 220);
      EXPECT_EQ(events(InputAlarm), s.results) << int(normally_open) << " " << int(s.bits);
      EXPECT_EQ(histeresys_io[7], s.state);
      EXPECT_EQ(IsAlarmSensor != 0, s.alarm);
    }
    // A humidity sensor has no input events.
    sensor(7, "Hygro", 1, 3);
    reading(3, alarm, 220);
    EXPECT_EQ(events(InputAlarm), "00");
  }
}

// A slot without a sensor or without a temperature skips the sensor for all
// its events; its alarm state waits for the sensor to report again.
TEST_F(SensorTest, AbsentSensorIsSkippedAndKeepsItsState) {
  bDebug = 1;
  testing::internal::CaptureStdout();
  sensor(2, "Hygro", 1, 2);
  reading(2, 80, 300);
  EXPECT_EQ(events(TempHigh), "100");
  SM_DEV[0]->DeviceData.SensorSlot[1][2] = 0xFF;
  SM_DEV[0]->DeviceData.SensorSlot[1][3] = 0xFF;
  EXPECT_EQ(events(TempHigh), "000");
  EXPECT_EQ(events(HumidityHigh), "000");
  EXPECT_EQ(histeresys_temp[2], 22);
  SM_DEV[0]->DeviceData.SensorSlot[1][0] = 0xFF;
  reading(2, 80, 300);
  SM_DEV[0]->DeviceData.SensorSlot[1][0] = 0xFF;
  EXPECT_EQ(events(TempHigh), "000");
  reading(2, 80, 300);
  EXPECT_EQ(events(TempHigh), "100");  // continues its alarm
  bDebug = 0;
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\n Rilevato allarme temp. alta: sensor 2 sogliaup:25.00 sogliadown:5.00 temp:30.00"),
            std::string::npos) << out;
  EXPECT_NE(out.find("\n Sensor 2: sensor not present or comm lost"), std::string::npos) << out;
}

// Records that name no slot of this device, or no slot at all, are never
// read; neither is a device without HaveSensor.
TEST_F(SensorTest, SensorsOfOtherDevicesAndBadSlotsAreIgnored) {
  reading(1, 99, 600);
  sensor(0, "Other", 1, 1, 1);
  sensor(1, "Zero", 1, 0);
  sensor(2, "Seven", 1, 7);
  sensor(3, "", 1, 1);
  EXPECT_EQ(events(TempHigh), "000");
  EXPECT_EQ(events(HumidityHigh), "000");
  sensor(4, "Real", 1, 1);
  INI.UPS[0].HaveSensor = 0;
  EXPECT_EQ(events(TempHigh), "000");
  INI.UPS[0].HaveSensor = 1;
  actual_ctrl_dev = 0;
  EXPECT_EQ(TestBasicEventSensor(TempHigh), 1);
  EXPECT_EQ(StatusSensor, 1u << 4);  // the detecting sensor is marked
  EXPECT_EQ(TestBasicEventSensor(TempHigh), 1);
  EXPECT_EQ(StatusSensor, 0u);  // a lasting alarm is not
}

// Marks name the sensors of the current call only; the engine runs the
// events with their actions and "$SENSORNAME".
TEST_F(SensorTest, SensorEventsThroughTheEnginePass) {
  sensor(1, "A", 1, 1);
  sensor(3, "B", 1, 2);
  INI.Jobs[TempHigh].Log = 1;
  copy_field(INI.Jobs[TempHigh].Message, "hot:$SENSORNAME");
  INI.Jobs[TempNormal].Log = 1;
  copy_field(INI.Jobs[TempNormal].Message, "normal:$SENSORNAME");
  build();
  reading(1, 50, 260);
  reading(2, 50, 260);
  pass_at(kStart);
  EXPECT_EQ(BA[0][TempHigh].Active, 1);
  EXPECT_EQ(vt::count_event(event_log(), "hot: A  B "), 1) << event_log();
  reading(1, 50, 220);
  pass_at(kStart + 1);
  EXPECT_EQ(BA[0][TempNormal].Active, 1);
  EXPECT_EQ(vt::count_event(event_log(), "normal: A "), 1) << event_log();
  pass_at(kStart + 2);
  EXPECT_EQ(BA[0][TempNormal].Active, 0);  // one pass only
  EXPECT_EQ(BA[0][TempHigh].Active, 1);    // B still hot
}

// Outputs of input/output sensors follow the UPS alarms and the sensor
// alarms of the device; each change is requested once.
TEST_F(SensorTest, OutputSwitchesOncePerChange) {
  bDebug = 1;
  SensorRecord &io = sensor(4, "Relay", 2, 2);
  io.DgOutputEnableUps = 1;
  io.DgInputNormalOpen = 1;
  reading(2, 0, 220);
  build();
  auto run = [&](u32 t) {
    testing::internal::CaptureStdout();
    pass_at(t);
    return testing::internal::GetCapturedStdout();
  };
  const std::string on = "\n KOVANT UPS COMMAND SWITCH on sensor 4 [257]";
  const std::string off = "\n KOVANT UPS COMMAND SWITCH on sensor 4 [256]";
  EXPECT_EQ(run(kStart).find("KOVANT"), std::string::npos);
  SM_DEV[0]->UpsStatus = 0x0004;
  EXPECT_NE(run(kStart + 1).find(on), std::string::npos);
  EXPECT_EQ(isSwitched, 1u << 4);
  EXPECT_EQ(run(kStart + 2).find("KOVANT"), std::string::npos);
  SM_DEV[0]->UpsStatus = 0x0020;  // bit 5 is no UPS alarm
  EXPECT_NE(run(kStart + 3).find(off), std::string::npos);
  EXPECT_EQ(isSwitched, 0u);

  // The sensor side: any sensor of the device in alarm.
  io.DgOutputEnableUps = 0;
  io.DgOutputEnableSensor = 1;
  sensor(6, "Probe", 1, 1);
  reading(1, 50, 300);
  EXPECT_NE(run(kStart + 4).find(on), std::string::npos);
  reading(1, 50, 245);  // within the hysteresis: still in alarm
  EXPECT_EQ(run(kStart + 5).find("KOVANT"), std::string::npos);
  reading(1, 50, 200);
  EXPECT_NE(run(kStart + 6).find(off), std::string::npos);
  bDebug = 0;
}

}  // namespace
