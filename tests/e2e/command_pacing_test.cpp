// UPS command frames and the poll pacing end to end: with a long [Serial_00]
// CheckRate the daemon polls its unit once per CheckRate seconds, but the
// switch-off of the shutdown procedure goes out on the line within moments,
// not at the next poll turn (which its wait would not outlast).  The real
// daemon and a VANTO unit on the UPS simulator; written from the documented
// keys, event-log texts and frame layouts only.
#include <signal.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/progdir.h"
#include "support/upssim_client.h"

using vt::ProgramDir;
using vt::UpsSim;

namespace {

// Port request block fields, offsets in the shared header.
constexpr size_t kRequestStatus = 19;
constexpr size_t kAnswer = 292;
constexpr size_t kAnswerLength = 562;

// slow: a 20-second check rate and the shutdown after it.
TEST(CommandPacing, SwitchOffIsNotHeldBackByTheCheckRate) {
  ProgramDir pd;
  UpsSim sim;
  pd.copy_language();
  ASSERT_TRUE(sim.start({"--unit", "0:vanto"}));
  // On battery with low battery from the start: the shutdown begins as soon
  // as the daemon has seen it (reason 4).
  ASSERT_TRUE(sim.ok("status 0 on-battery on"));
  ASSERT_TRUE(sim.ok("status 0 low-battery on"));
  pd.write_ini("[System]\nDelayOfAlarm=1\n[Serial_00]\nCheckRate=20\n"
               "[UPS_00]\nName=Line\nType=VANTO02-1000\nConnection=0\nAddress=0\nPort=" +
               sim.pty() +
               "\nSystemShutdown=1\nUPSShutdown=1\nUPSShutdownDelay=120\nUPSReboot=0\n");
  pd.start(pd.install(VIGENTD_PATH), {"-debug"});

  const std::string reason = vt::lang_text(12) + "             [4]";
  ASSERT_TRUE(vt::wait_until([&] { return vt::count_event(pd.event_log(), reason) == 1; }, 70))
      << pd.event_log() << "\n" << sim.log_text();
  // The switch-off without restart, delay 120 s: B0+address, code 6, the
  // delay little-endian, the byte sum.
  // (The distance to the last poll below tells a frame held back by the pacing.)
  ASSERT_TRUE(vt::wait_until([&] { return !sim.frames_of("rx", "cmd", "0").empty(); }, 10))
      << sim.log_text() << "\n" << pd.output();
  std::vector<vt::SimFrame> cmd = sim.frames_of("rx", "cmd", "0");
  ASSERT_EQ(cmd.size(), 1u) << sim.log_text();
  EXPECT_EQ(cmd[0].bytes, (std::vector<uint8_t>{0xB0, 0x06, 0x78, 0x00, 0x2E}));

  // It followed the last poll by far less than the 20 s of the pacing.
  long last_poll = -1;
  for (const vt::SimFrame &f : sim.log())
    if (f.rx && f.kind.compare(0, 4, "poll") == 0 && f.ms <= cmd[0].ms) last_poll = f.ms;
  ASSERT_GE(last_poll, 0) << sim.log_text();
  EXPECT_LT(cmd[0].ms - last_poll, 10000) << sim.log_text();

  // The simulator's acknowledgement ends the request in the port request
  // block: status 0 (answered), the answer ending with the byte 0x06 (a
  // short raw answer also holds the byte before it on the line).
  vt::ShmView view(pd.port());
  ASSERT_TRUE(view.attach());
  auto answered = [&] {
    uint16_t n = view.u16(kAnswerLength);
    return view.u8(kRequestStatus) == 0 && n >= 1 && n <= 270 && view.u8(kAnswer + n - 1) == 0x06;
  };
  EXPECT_TRUE(vt::wait_until(answered, 10))
      << "status " << int(view.u8(kRequestStatus)) << " length " << view.u16(kAnswerLength);
}

}  // namespace
