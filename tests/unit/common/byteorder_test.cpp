// Byte order helpers, bit access and the host/wire conversion of the device
// data block.  The big-endian conversion is exercised on this host by
// forcing the swap.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/byteorder.h"
#include "common/logs.h"
#include "common/store.h"

namespace {

TEST(ByteOrder, SwapWordAndLong) {
  struct { u16 in, out; } words[] = {{0x1234, 0x3412}, {0x00FF, 0xFF00}, {0xFFFF, 0xFFFF}, {0, 0}};
  for (const auto &w : words) EXPECT_EQ(swap_word(w.in), w.out) << std::hex << w.in;
  struct { u32 in, out; } longs[] = {
      {0x01020304u, 0x04030201u}, {0xFF000000u, 0x000000FFu}, {0x00FF00FFu, 0xFF00FF00u}, {0, 0}};
  for (const auto &l : longs) EXPECT_EQ(swap_long(l.in), l.out) << std::hex << l.in;
}

TEST(ByteOrder, TestBigEndianMatchesTheHost) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  EXPECT_EQ(test_big_endian(), 1);
#else
  EXPECT_EQ(test_big_endian(), 0);
#endif
}

TEST(ByteOrder, LittleEndianAccessAtAnyAddress) {
  u8 buf[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  put_le16(buf + 1, 0x1234);  // odd address on purpose
  EXPECT_EQ(buf[0], 0xAA);
  EXPECT_EQ(buf[1], 0x34);
  EXPECT_EQ(buf[2], 0x12);
  EXPECT_EQ(buf[3], 0xAA);
  EXPECT_EQ(get_le16(buf + 1), 0x1234);

  put_le32(buf + 3, 0x01020304u);
  const u8 want[] = {0xAA, 0x34, 0x12, 0x04, 0x03, 0x02, 0x01, 0xAA};
  EXPECT_EQ(std::memcmp(buf, want, sizeof want), 0);
  EXPECT_EQ(get_le32(buf + 3), 0x01020304u);
  const u8 high[] = {0xFF, 0xFE, 0xFD, 0xFC};
  EXPECT_EQ(get_le32(high), 0xFCFDFEFFu);  // no sign extension of the top byte
  EXPECT_EQ(get_le16(high), 0xFEFF);
}

TEST(ByteOrder, BitsCountFromTheLeastSignificantBitOfEachByte) {
  u8 bytes[32] = {};
  set_bit(bytes, 9, 1);
  EXPECT_EQ(bytes[1], 0x02);
  EXPECT_EQ(test_bit(bytes, 9), 1);
  EXPECT_EQ(test_bit(bytes, 8), 0);

  // Each bit sets exactly its own position; clearing restores the array.
  const int bits[] = {0, 7, 8, 15, 100, 255};
  for (int n : bits) {
    u8 before[32];
    std::memset(bytes, 0, sizeof bytes);
    set_bit(bytes, static_cast<u8>(n), 1);
    for (int k = 0; k < 256; k++) EXPECT_EQ(test_bit(bytes, static_cast<u8>(k)), k == n ? 1 : 0) << n << " " << k;
    std::memset(bytes, 0xFF, sizeof bytes);
    std::memcpy(before, bytes, sizeof bytes);
    set_bit(bytes, static_cast<u8>(n), 0);
    EXPECT_EQ(bytes[n / 8], static_cast<u8>(~(1u << (n % 8)))) << n;
    set_bit(bytes, static_cast<u8>(n), 7);  // any nonzero flag sets
    EXPECT_EQ(std::memcmp(bytes, before, sizeof bytes), 0) << n;
  }
  EXPECT_EQ(test_bit(nullptr, 3), 0);
  set_bit(nullptr, 3, 1);  // no array: nothing happens
}

// The word fields of the block as the wire format lists them: one 32-bit
// field, then runs of 16-bit fields (first offset, number of words).
struct WordRun {
  size_t offset;
  int words;
};
const WordRun kWordRuns[] = {{216, 1}, {246, 28}, {328, 15}, {386, 7}, {546, 5}, {558, 2},
                             {572, 3}, {620, 2},  {648, 5},  {670, 2}};
const size_t kLongOffset = 32;

// A block whose bytes all differ from their neighbours, so any swap shows.
DeviceData patterned_block() {
  u8 bytes[sizeof(DeviceData)];
  for (size_t i = 0; i < sizeof bytes; i++) bytes[i] = static_cast<u8>(i * 37 + 11);
  DeviceData d;
  std::memcpy(&d, bytes, sizeof d);
  return d;
}

std::vector<u8> bytes_of(const DeviceData &d) {
  std::vector<u8> v(sizeof d);
  std::memcpy(v.data(), &d, sizeof d);
  return v;
}

TEST(InterchangeData, WordListHasOneLongAndSeventyWords) {
  int words = 0;
  for (const auto &r : kWordRuns) words += r.words;
  EXPECT_EQ(words, 70);
}

TEST(InterchangeData, ForcedSwapReversesExactlyTheWordFields) {
  DeviceData d = patterned_block();
  std::vector<u8> want = bytes_of(d);
  std::swap(want[kLongOffset], want[kLongOffset + 3]);
  std::swap(want[kLongOffset + 1], want[kLongOffset + 2]);
  for (const auto &r : kWordRuns)
    for (int w = 0; w < r.words; w++) std::swap(want[r.offset + 2 * w], want[r.offset + 2 * w + 1]);

  interchange_data_swap(14, &d, true);
  std::vector<u8> got = bytes_of(d);
  for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i], want[i]) << "byte " << i;
}

TEST(InterchangeData, ForcedSwapOfTheDocumentedExample) {
  DeviceData d = patterned_block();
  u8 raw[sizeof d];
  std::memcpy(raw, &d, sizeof raw);
  raw[250] = 0x12;
  raw[251] = 0x34;
  std::memcpy(&d, raw, sizeof raw);
  interchange_data_swap(21, &d, true);
  u8 after[sizeof d];
  std::memcpy(after, &d, sizeof after);
  EXPECT_EQ(after[250], 0x34);
  EXPECT_EQ(after[251], 0x12);
  // Byte 249 belongs to the word at 248 (AuxWord9), which is swapped too.
  EXPECT_EQ(after[249], raw[248]);
  EXPECT_EQ(after[248], raw[249]);
  EXPECT_EQ(std::memcmp(after + 416, raw + 416, 12), 0);   // status bytes
  EXPECT_EQ(std::memcmp(after + 624, raw + 624, 24), 0);   // sensor slots travel byte for byte
}

TEST(InterchangeData, SwappingTwiceRestoresTheBlock) {
  DeviceData d = patterned_block();
  const std::vector<u8> before = bytes_of(d);
  interchange_data_swap(30, &d, true);
  EXPECT_NE(bytes_of(d), before);
  interchange_data_swap(30, &d, true);
  EXPECT_EQ(bytes_of(d), before);
}

TEST(InterchangeData, HostCallChangesNothingOnLittleEndianAndTracesOnlyWhenSwapping) {
  const u8 saved_k = k_monitor, saved_debug = bDebug, saved_log = bDebugLog;
  k_monitor = 3;
  bDebug = 1;
  bDebugLog = 0;

  DeviceData d = patterned_block();
  const std::vector<u8> before = bytes_of(d);
  testing::internal::CaptureStdout();
  interchange_data(14, &d);
  std::string quiet = testing::internal::GetCapturedStdout();
  if (test_big_endian() == 0) {
    EXPECT_EQ(bytes_of(d), before);
    EXPECT_EQ(quiet, "");
  }

  testing::internal::CaptureStdout();
  interchange_data_swap(14, &d, true);
  std::string traced = testing::internal::GetCapturedStdout();
  EXPECT_NE(traced.find("\nInterchange data ... Device type : 14 "), std::string::npos) << traced;

  k_monitor = 2;  // trace only above level 2
  testing::internal::CaptureStdout();
  interchange_data_swap(14, &d, true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  k_monitor = saved_k;
  bDebug = saved_debug;
  bDebugLog = saved_log;
}

// The wire order a peer reads: after the conversion a word field reads
// back with get_le16 / get_le32 as the value set, on either kind of host.
TEST(InterchangeData, ConvertedBlockIsLittleEndianOnTheWire) {
  DeviceData d;
  std::memset(&d, 0, sizeof d);
  d.LastAnswerTimeCopy = 0x11223344u;
  d.InputVoltage[1] = 0xA1B2;
  d.Reserved672 = 0x0102;
  d.SensorSlot[0][2] = 0x01;  // temperature high byte stays in place
  interchange_data(14, &d);
  u8 wire[sizeof d];
  std::memcpy(wire, &d, sizeof wire);
  EXPECT_EQ(get_le32(wire + 32), 0x11223344u);
  EXPECT_EQ(get_le16(wire + 252), 0xA1B2);
  EXPECT_EQ(get_le16(wire + 672), 0x0102);
  EXPECT_EQ(wire[626], 0x01);
}

}  // namespace
