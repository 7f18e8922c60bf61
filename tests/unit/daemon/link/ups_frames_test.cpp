// UPS command frames byte for byte (VANTO, DORIX with byte sum and CRC,
// KELMA), the restart rule, and the hand-off through the port request block:
// the lock taken by compare-and-swap, the take-over of an abandoned lock only,
// the give-up, the status wait with its time-out, and the copies into the
// network-forward block and back.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "daemon/link/port_request.h"
#include "daemon/link/ups_frames.h"

namespace {

typedef std::vector<u8> Bytes;

const u8 STX = 0x02, ETX = 0x03;

Bytes ascii(const std::string &s) { return Bytes(s.begin(), s.end()); }
Bytes framed(const std::string &s) {
  Bytes b = {STX};
  Bytes t = ascii(s);
  b.insert(b.end(), t.begin(), t.end());
  b.push_back(ETX);
  return b;
}

struct FrameCase {
  const char *name;
  u8 family;
  u8 address;
  u16 command;
  u16 delay;
  u16 restart;
  u8 error_control;
  std::vector<Bytes> frames;
  u8 raw_family;
};

class Frames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(Frames, ExactBytes) {
  const FrameCase &c = GetParam();
  UpsFrames out;
  int n = ups_command_frames(c.family, c.address, c.command, c.delay, c.restart, c.error_control, out);
  ASSERT_EQ(n, static_cast<int>(c.frames.size()));
  ASSERT_EQ(out.count, n);
  for (int i = 0; i < n; i++) {
    EXPECT_EQ(Bytes(out.frame[i].bytes, out.frame[i].bytes + out.frame[i].length), c.frames[i]) << "frame " << i;
    EXPECT_EQ(out.frame[i].family, c.raw_family);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Frames,
    ::testing::Values(
        FrameCase{"VantoOffNoRestart", 14, 1, 1, 1, 0xFFFF, 0, {{0xB1, 0x06, 0x01, 0x00, 0xB8}}, 14},
        FrameCase{"VantoOffRestartFirst", 14, 1, 1, 1, 10, 0,
                  {{0xB1, 0x02, 0x0A, 0x00, 0xBD}, {0xB1, 0x01, 0x01, 0x00, 0xB3}}, 14},
        FrameCase{"VantoOffCapped", 14, 0, 1, 65000, 61441, 0,
                  {{0xB0, 0x02, 0x00, 0xF0, 0xA2}, {0xB0, 0x01, 0x00, 0xF0, 0xA1}}, 14},
        FrameCase{"VantoBatteryTest", 14, 1, 4, 0, 0, 0, {{0xB1, 0x04, 0x00, 0x00, 0xB5}}, 14},
        FrameCase{"VantoCommand6", 14, 1, 6, 0, 0, 0, {{0xB1, 0x05, 0x00, 0x00, 0xB6}}, 14},
        FrameCase{"VantoCommand11", 14, 1, 11, 0, 0, 0, {{0xB1, 0x03, 0x00, 0x00, 0xB4}}, 14},
        FrameCase{"VantoCommand12None", 14, 1, 12, 0, 0, 0, {}, 0},
        FrameCase{"DorixOffSum", 21, 0, 1, 1, 0xFFFF, 0,
                  {{0x02, 0x20, 0x21, 0x43, 0x53, 0x30, 0x34, 0x30, 0x30, 0x30, 0x31, 0x30, 0x31, 0x3F, 0x3C, 0x03}},
                  21},
        FrameCase{"DorixOffCrc", 21, 0, 1, 1, 0xFFFF, 1,
                  {{0x02, 0x20, 0x21, 0x43, 0x53, 0x30, 0x34, 0x30, 0x30, 0x30, 0x31, 0x38, 0x3E, 0x31, 0x32, 0x03}},
                  21},
        FrameCase{"DorixBatteryTest", 21, 0, 4, 0, 0, 0,
                  {{0x02, 0x20, 0x21, 0x54, 0x42, 0x30, 0x33, 0x30, 0x30, 0x35, 0x30, 0x31, 0x3C, 0x3F, 0x03}}, 21},
        FrameCase{"StsOffAsFamily21", 30, 4, 1, 60, 0xFFFF, 0,
                  {{0x02, 0x20, 0x25, 'C', 'S', '0', '4', '0', '0', '3', '<', '0', '2', '0', '>', 0x03}}, 21},
        FrameCase{"StsCommandNone", 30, 0, 4, 0, 0, 0, {}, 0},
        FrameCase{"KelmaOffRestartRaised", 15, 0, 1, 1, 0, 0, {framed("0V0002"), framed("0B10001")}, 15},
        FrameCase{"KelmaOffLongDelay", 15, 0, 1, 20000, 300, 0, {framed("0V014>"), framed("0B100?0")}, 15},
        FrameCase{"KelmaOffNoRestart", 15, 0, 1, 119, 0xFFFF, 0, {framed("0B10001")}, 15},
        FrameCase{"KelmaBatteryTest", 15, 0, 4, 0, 0, 0, {framed("0M")}, 15},
        FrameCase{"KelmaCommand6None", 15, 0, 6, 0, 0, 0, {}, 0},
        FrameCase{"UnknownFamilyNone", 255, 0, 1, 10, 0xFFFF, 0, {}, 0}),
    [](const ::testing::TestParamInfo<FrameCase> &p) { return std::string(p.param.name); });

// Frame lengths of the DORIX table, and the check over bytes 1..n-1.
TEST(DorixFrames, LengthsAndCheckCoverage) {
  struct {
    u16 command;
    u16 restart;
    const char *text;
  } cases[] = {{1, 5, "CR0800010005"}, {6, 0, "CD00"}, {11, 0, "CB01B"}, {12, 0, "CB01I"}, {3, 0, "TG00"}};
  for (const auto &c : cases) {
    for (u8 mode : {0, 1}) {
      UpsFrames out;
      ASSERT_EQ(ups_command_frames(21, 2, c.command, 1, c.restart, mode, out), 1) << c.text;
      const UpsFrame &f = out.frame[0];
      std::string text(c.text);
      ASSERT_EQ(f.length, static_cast<int>(3 + text.size() + 5)) << c.text;
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(f.bytes) + 3, text.size()), text);
      u8 check[4];
      put_nibble_chars(check, dorix_check_value(f.bytes, f.length - 5, mode), 4);
      EXPECT_EQ(Bytes(f.bytes + f.length - 5, f.bytes + f.length - 1), Bytes(check, check + 4)) << c.text;
      EXPECT_EQ(f.bytes[f.length - 1], ETX);
    }
  }
  // The byte sum of " !CS040001" is 0x01FC.
  const u8 sum_frame[] = {STX, ' ', '!', 'C', 'S', '0', '4', '0', '0', '0', '1'};
  EXPECT_EQ(dorix_check_value(sum_frame, sizeof sum_frame, 0), 0x01FC);
}

TEST(RestartRule, StateBit2DropsTheRestartUnlessDorixQvr352) {
  const char plain[12] = "X";
  const char qvr352[12] = "QVR352-01";
  EXPECT_EQ(ups_restart_rule(14, 0x04, plain, 10), UPS_NO_RESTART);
  EXPECT_EQ(ups_restart_rule(14, 0x03, plain, 10), 10);
  EXPECT_EQ(ups_restart_rule(21, 0x04, plain, 10), UPS_NO_RESTART);
  EXPECT_EQ(ups_restart_rule(30, 0x04, plain, 10), UPS_NO_RESTART);
  EXPECT_EQ(ups_restart_rule(21, 0x04, qvr352, 10), 10);
  EXPECT_EQ(ups_restart_rule(14, 0x04, qvr352, 10), UPS_NO_RESTART);
  EXPECT_EQ(ups_restart_rule(15, 0x04, plain, 10), 10);
}

/* ------------------------------------------------------------- hand-off */

// A stand-in for the request engine: each wait step advances a fake clock by
// one second and, unless silent, reports a queued frame answered.
struct Engine {
  static PortRequest pr;
  static int steps;
  static bool silent;
  static std::vector<Bytes> sent;
  static std::function<void()> on_step;

  static void step() {
    steps++;
    clock_set_for_test(TEST_MONOTONIC, monotonic_ms() + 1000);
    if (on_step) on_step();
    if (pr.RequestStatus == RQS_QUEUED) {
      sent.push_back(Bytes(pr.RawData, pr.RawData + pr.RawLength));
      pr.RequestStatus = silent ? RQS_SENT : RQS_ANSWERED;
    }
  }
  static PortWaits waits() { return PortWaits{14, 28, 14, step, nullptr}; }
  static bool try_take() { return port_lock_try(pr); }
};
PortRequest Engine::pr;
int Engine::steps;
bool Engine::silent;
std::vector<Bytes> Engine::sent;
std::function<void()> Engine::on_step;

class HandOff : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine::pr = PortRequest();
    clock_set_for_test(TEST_MONOTONIC, 1000 * 1000LL);  // every step moves it on by a second
    Engine::steps = 0;
    Engine::silent = false;
    Engine::sent.clear();
    Engine::on_step = nullptr;
  }
  void TearDown() override { clock_set_for_test(TEST_MONOTONIC, -1); }
  PortRequest &pr() { return Engine::pr; }
};

TEST_F(HandOff, FreeLockIsTakenAtOnceAndFrameAnswered) {
  ASSERT_TRUE(port_lock_wait(pr(), Engine::try_take, Engine::waits()));
  EXPECT_EQ(pr().Lock, 1);
  EXPECT_FALSE(port_lock_try(pr())) << "a taken lock cannot be taken twice";
  const u8 frame[] = {0xB1, 0x06, 0x01, 0x00, 0xB8};
  std::atomic<s32> seen{0};
  EXPECT_EQ(port_frame_send(pr(), 7, 14, frame, 5, Engine::waits(), &seen), RQS_ANSWERED);
  EXPECT_EQ(seen.load(), 0);
  EXPECT_EQ(pr().RawDevice, 7);
  EXPECT_EQ(pr().RawFamily, 14);
  EXPECT_EQ(pr().RequestCode, 3002);
  EXPECT_EQ(pr().Reserved, 0);
  EXPECT_EQ(pr().RawLength, 5);
  ASSERT_EQ(Engine::sent.size(), 1u);
  EXPECT_EQ(Engine::sent[0], Bytes(frame, frame + 5));
  EXPECT_EQ(Engine::steps, 1);
  port_lock_free(pr());
  EXPECT_EQ(pr().Lock, 0);
}

// A lock left behind with nothing queued or out is taken over after more
// than 14 s; a writer that releases it earlier hands it on normally.
TEST_F(HandOff, AbandonedLockIsTakenOverAfter14Seconds) {
  pr().Lock = 100;
  pr().RequestStatus = RQS_ANSWERED;
  ASSERT_TRUE(port_lock_wait(pr(), Engine::try_take, Engine::waits()));
  EXPECT_EQ(Engine::steps, 15);
  EXPECT_EQ(pr().Lock, 1);

  SetUp();
  pr().Lock = 1;
  Engine::on_step = [] {
    if (Engine::steps == 3) Engine::pr.Lock = 0;
  };
  ASSERT_TRUE(port_lock_wait(pr(), Engine::try_take, Engine::waits()));
  EXPECT_EQ(Engine::steps, 3);
}

// A lock whose frame is still queued or out is never taken over: its writer
// waits for the engine.  After 28 s the waiting writer gives up.
TEST_F(HandOff, LockWithFrameInProgressIsNotTakenOver) {
  for (u8 status : {static_cast<u8>(RQS_QUEUED), static_cast<u8>(RQS_SENT)}) {
    SetUp();
    pr().Lock = 1;
    pr().RequestStatus = status;
    Engine::silent = true;
    Engine::on_step = [] { Engine::pr.RequestStatus = RQS_SENT; };
    EXPECT_FALSE(port_lock_wait(pr(), Engine::try_take, Engine::waits()));
    EXPECT_EQ(pr().Lock, 1) << "the other writer keeps its lock";
    EXPECT_EQ(Engine::steps, 29);
  }
}

TEST_F(HandOff, SilentEngineTimesOutWithStatusThree) {
  Engine::silent = true;
  port_lock_try(pr());
  const u8 frame[] = {1, 2, 3};
  std::atomic<s32> seen{0};
  EXPECT_EQ(port_frame_send(pr(), 0, 21, frame, 3, Engine::waits(), &seen), RQS_TIMEOUT);
  EXPECT_EQ(pr().RequestStatus, RQS_TIMEOUT);
  EXPECT_EQ(seen.load(), RQS_TIMEOUT);
  EXPECT_EQ(Engine::steps, 15);

  // A "not sent" report ends the wait at once.
  SetUp();
  Engine::silent = true;
  Engine::on_step = [] {
    if (Engine::steps == 2) Engine::pr.RequestStatus = RQS_NOT_SENT;
  };
  EXPECT_EQ(port_result_wait(pr(), Engine::waits()), RQS_NOT_SENT);
  EXPECT_EQ(Engine::steps, 2);
}

// The forward block carries every field of the port request block over and
// back (the device number as its low byte), and each copy marks its lock.
TEST_F(HandOff, ForwardBlockCarriesTheRequestOverAndBack) {
  pr().Lock = 1;
  pr().RawDevice = 0x0203;
  pr().RawFamily = 21;
  pr().RequestCode = 3001;
  pr().Reserved = 9;
  pr().RequestStatus = RQS_QUEUED;
  pr().RawData[0] = 0x02;
  pr().RawData[RAW_FRAME_MAX - 1] = 0x55;
  pr().RawLength = 12;
  pr().Answer[RAW_FRAME_MAX - 1] = 0x77;
  pr().AnswerLength = 9;
  RemoteRequest rr{};
  rr.Busy = 1;
  remote_block_load(rr, pr());
  EXPECT_EQ(pr().Lock, PORT_LOCK_FORWARDED);
  EXPECT_EQ(rr.Device, 3);
  EXPECT_EQ(rr.Family, 21);
  EXPECT_EQ(rr.RequestCode, 3001);
  EXPECT_EQ(rr.Reserved, 9);
  EXPECT_EQ(rr.Status, RQS_QUEUED);
  EXPECT_EQ(memcmp(rr.RawData, pr().RawData, RAW_FRAME_MAX), 0);
  EXPECT_EQ(rr.RawLength, 12);
  EXPECT_EQ(memcmp(rr.Answer, pr().Answer, RAW_FRAME_MAX), 0);
  EXPECT_EQ(rr.AnswerLength, 9);

  // The agent's answer comes back into the forward block.
  rr.Status = RQS_ANSWERED;
  rr.Answer[0] = 0x06;
  rr.AnswerLength = 4;
  remote_block_return(pr(), rr);
  EXPECT_EQ(pr().Lock, 1) << "the lock takes the busy byte";
  EXPECT_EQ(rr.Busy, 0);
  EXPECT_EQ(pr().RawDevice, 3);
  EXPECT_EQ(pr().RawFamily, 21);
  EXPECT_EQ(pr().RequestCode, 3001);
  EXPECT_EQ(pr().Reserved, 9);
  EXPECT_EQ(pr().RequestStatus, RQS_ANSWERED);
  EXPECT_EQ(pr().RawData[0], 0x02);
  EXPECT_EQ(pr().RawData[RAW_FRAME_MAX - 1], 0x55);
  EXPECT_EQ(pr().RawLength, 12);
  EXPECT_EQ(pr().Answer[0], 0x06);
  EXPECT_EQ(pr().Answer[RAW_FRAME_MAX - 1], 0x77);
  EXPECT_EQ(pr().AnswerLength, 4);
}

}  // namespace
