// Decoded state end to end: the daemon polls a VANTO and a DORIX unit played
// by the simulator; mains failure and return, low battery and a lost link
// show in each unit's status word, on-battery period and message in the
// shared store, read at the documented offsets of the device record.
#include <signal.h>

#include <string>

#include <gtest/gtest.h>

#include "support/progdir.h"
#include "support/upssim_client.h"

using vt::ProgramDir;
using vt::ShmView;
using vt::UpsSim;
namespace shm = vt::shm;

namespace {

using namespace vt::rec;  // offsets in a device record (support/store_offsets.h)

constexpr uint16_t kOnBattery = 0x0004;
constexpr uint16_t kBatteryLow = 0x0002;
constexpr uint16_t kLinkLost = 0x8000;

constexpr int kVanto = 0;  // slot and bus address of each unit
constexpr int kDorix = 1;

class Decode : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(sim.start({"--unit", "0:vanto", "--unit", "1:dorix"}));
    ASSERT_TRUE(sim.ok("set 0 battery_runtime 42"));
    ASSERT_TRUE(sim.ok("set 1 battery_runtime 42"));
    daemon = pd.install(VIGENTD_PATH);
    pd.copy_language();
    // CheckRate 0: no pacing and a 4 s answer time-out, so a lost link shows
    // within half a minute.
    pd.write_ini("[System]\nDelayOfAlarm=0\n"
                 "[Serial_00]\nCheckRate=0\n"
                 "[UPS_00]\nName=\"Vanto\"\nType=\"VANTO02-1000\"\nConnection=0\nAddress=0\nPort=\"" +
                 sim.pty() + "\"\n"
                 "[UPS_01]\nName=\"Dorix\"\nType=\"DORIX02-1000\"\nConnection=0\nAddress=1\nPort=\"" +
                 sim.pty() + "\"\n");
    pd.start(daemon);
    ASSERT_TRUE(vt::wait_until([&] { return view.attach(); }, 10)) << pd.output();
    ASSERT_TRUE(vt::wait_until([&] { return heard(kVanto) && heard(kDorix); }, 30)) << pd.output();
  }
  void TearDown() override {
    view.detach();
    pd.send_signal(SIGTERM);
    pd.wait_exit(15);
    sim.stop();
  }

  size_t rec(int slot) const { return shm::kDevice0 + static_cast<size_t>(slot) * shm::kDeviceSize; }
  uint16_t status(int slot) const { return view.u16(rec(slot) + kUpsStatus); }
  uint8_t comm(int slot) const { return view.u8(rec(slot) + kCommStatus); }
  std::string message(int slot) const { return view.str(rec(slot) + kMessage, 30); }
  bool heard(int slot) const { return view.u32(rec(slot) + kLastAnswerTime) != 0 && linked(slot); }
  bool linked(int slot) const { return comm(slot) == 0 && (status(slot) & kLinkLost) == 0; }
  bool on_battery(int slot) const { return (status(slot) & kOnBattery) != 0; }

  // The message as the daemon composes it from the language texts, cut to
  // the 30 characters of its field (whose last byte is always 0).
  static std::string text(const std::string &s) { return s.substr(0, 29); }
  static std::string mains_failure() {
    return text(vt::lang_text(84) + " " + vt::lang_text(82) + " 42 " + vt::lang_text(83));
  }

  UpsSim sim;
  ProgramDir pd;
  ShmView view{pd.port()};
  std::string daemon;
};

// slow: the events' delays and a run of answers in either state.
TEST_F(Decode, MainsFailureAndReturn) {
  ASSERT_TRUE(sim.ok("status 0 on-battery on"));
  ASSERT_TRUE(sim.ok("status 1 on-battery on"));
  // The period's start and count are written after the status word.
  const auto period_counted = [&](int slot) {
    return on_battery(slot) && view.u16(rec(slot) + kOnBatteryCount) >= 1;
  };
  ASSERT_TRUE(vt::wait_until([&] { return period_counted(kVanto) && period_counted(kDorix); }, 30)) << pd.output();
  for (int slot : {kVanto, kDorix}) {
    EXPECT_NE(view.u32(rec(slot) + kOnBatteryStart), 0u) << slot;
    EXPECT_EQ(view.u16(rec(slot) + kOnBatteryCount), 1) << slot;
    EXPECT_EQ(message(slot), mains_failure()) << slot;
  }

  // Later accepted answers keep showing the committed state.
  const long seen = sim.frames();
  ASSERT_TRUE(sim.wait_for([&] { return sim.frames() >= seen + 8; }, 20));
  for (int slot : {kVanto, kDorix}) {
    EXPECT_EQ(message(slot), mains_failure()) << slot;
    EXPECT_EQ(view.u16(rec(slot) + kOnBatteryCount), 1) << "one period, counted once";
  }

  ASSERT_TRUE(sim.ok("status 0 normal"));
  ASSERT_TRUE(sim.ok("status 1 normal"));
  const auto period_ended = [&](int slot) {
    return !on_battery(slot) && view.u32(rec(slot) + kOnBatteryStart) == 0;
  };
  ASSERT_TRUE(vt::wait_until([&] { return period_ended(kVanto) && period_ended(kDorix); }, 30));
  ASSERT_TRUE(vt::wait_until([&] { return message(kVanto) == text(vt::lang_text(80)); }, 10)) << message(kVanto);
  ASSERT_TRUE(vt::wait_until([&] { return message(kDorix) == text(vt::lang_text(80)); }, 10)) << message(kDorix);
  for (int slot : {kVanto, kDorix}) {
    EXPECT_EQ(view.u32(rec(slot) + kOnBatteryStart), 0u) << slot;
    EXPECT_EQ(view.u16(rec(slot) + kOnBatteryCount), 1) << slot;
  }
}

TEST_F(Decode, LowBatteryOnBattery) {
  ASSERT_TRUE(sim.ok("status 0 on-battery on"));
  ASSERT_TRUE(sim.ok("status 0 low-battery on"));
  ASSERT_TRUE(sim.ok("status 1 on-battery on"));
  ASSERT_TRUE(sim.ok("status 1 low-battery on"));
  const auto low = [&](int slot) { return (status(slot) & (kOnBattery | kBatteryLow)) == (kOnBattery | kBatteryLow); };
  ASSERT_TRUE(vt::wait_until([&] { return low(kVanto) && low(kDorix); }, 30)) << pd.output();
  EXPECT_EQ(message(kVanto), text(vt::lang_text(85)));
  EXPECT_EQ(message(kDorix), text(vt::lang_text(85)));
}

// slow: waits out the six time-outs that lose a silent unit, then its return.
TEST_F(Decode, LinkLostAndBack) {
  ASSERT_TRUE(sim.ok("fault 0 silence"));
  ASSERT_TRUE(vt::wait_until([&] { return (status(kVanto) & kLinkLost) != 0; }, 60)) << pd.output();
  EXPECT_GT(comm(kVanto), 200);
  EXPECT_EQ(message(kVanto), text(vt::lang_text(91)));
  EXPECT_TRUE(linked(kDorix)) << "the other unit's answers keep it linked, and only it";

  ASSERT_TRUE(sim.ok("fault 0 clear"));
  ASSERT_TRUE(vt::wait_until([&] { return linked(kVanto); }, 30)) << pd.output();
  EXPECT_EQ(status(kVanto) & kLinkLost, 0);
}

}  // namespace
