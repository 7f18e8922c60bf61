// The communication trace: byte lines of 17 entries, the flush, the cut
// marker, the trace levels, and the time-stamped line.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "daemon/device/device.h"

namespace {

// The received entries of bytes first..last-1 as the trace writes them.
std::string received(int first, int last) {
  std::string out;
  char entry[8];
  for (int i = first; i < last; i++) {
    snprintf(entry, sizeof entry, "<-%02X", i);
    out += entry;
  }
  return out;
}

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bDebug = 1;
    bDebugLog = 0;
    k_monitor = 3;
    detail_monitor(0, TRACE_END);  // nothing pending from before
  }
  void TearDown() override {
    bDebug = 0;
    k_monitor = 0;
  }

  // What the calls in f print on the console.
  template <typename F>
  static std::string printed(F f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(TraceTest, LinesOfSeventeenEntriesThenTheRest) {
  std::string out = printed([] {
    for (int i = 0; i < 40; i++) detail_monitor(static_cast<u8>(i), TRACE_RECEIVED);
    detail_monitor(0, TRACE_END);
  });
  EXPECT_EQ(out, received(0, 17) + "\n\r" + received(17, 34) + "\n\r" + received(34, 40) + "\n\r");
}

TEST_F(TraceTest, DirectionsArrowsAndUnsignedBytes) {
  std::string out = printed([] {
    detail_monitor(0xFF, TRACE_SENT);
    detail_monitor(0x80, TRACE_RECEIVED);
    detail_monitor(0x0A, TRACE_SENT);
    detail_monitor(0, TRACE_END);
    detail_monitor(0, TRACE_END);  // an empty flush prints an empty line
  });
  EXPECT_EQ(out, "->FF<-80->0A\n\r\n\r");
}

TEST_F(TraceTest, CutBlockEndsWithDots) {
  std::string out = printed([] {
    for (int i = 0; i < 25; i++) detail_monitor(0x11, TRACE_RECEIVED);
    detail_monitor(0, TRACE_END_CUT);
  });
  std::string entry = received(0x11, 0x12);
  std::string line17, line8;
  for (int i = 0; i < 17; i++) line17 += entry;
  for (int i = 0; i < 8; i++) line8 += entry;
  EXPECT_EQ(out, line17 + "\n\r" + line8 + " ...\n\r");
}

TEST_F(TraceTest, BelowLevelThreeNothingPrintsButTheCountStillResets) {
  k_monitor = 2;
  std::string out = printed([] {
    for (int i = 0; i < 20; i++) detail_monitor(0x22, TRACE_RECEIVED);
  });
  EXPECT_EQ(out, "");
  // 17 were discarded at the full line; 3 are pending.
  k_monitor = 3;
  out = printed([] { detail_monitor(0, TRACE_END); });
  EXPECT_EQ(out, "<-22<-22<-22\n\r");
}

TEST_F(TraceTest, StampedLineAndItsLevel) {
  const char *text = "Send request      A:00";
  std::string out = printed([&] {
    detail_monitor(0x33, TRACE_SENT);
    EXPECT_EQ(zapis_stat_com(text), text);
  });
  // The pending bytes first, then "\n " MM\DD hh:mm:ss, two blanks, the text, two blanks.
  std::regex shape("->33\n\r\n (0[1-9]|1[0-2])\\\\(0[1-9]|[12][0-9]|3[01]) [0-2][0-9]:[0-5][0-9]:[0-5][0-9]  "
                   "Send request      A:00  ");
  EXPECT_TRUE(std::regex_match(out, shape)) << out;

  k_monitor = 0;
  out = printed([&] { EXPECT_EQ(zapis_stat_com(text), text); });
  EXPECT_EQ(out, "");
}

TEST_F(TraceTest, LongTextIsCutTo179Characters) {
  std::string text(400, 'x');
  std::string out = printed([&] { zapis_stat_com(text.c_str()); });
  EXPECT_NE(out.find(std::string(179, 'x') + "  "), std::string::npos);
  EXPECT_EQ(out.find(std::string(180, 'x')), std::string::npos);
}

}  // namespace
