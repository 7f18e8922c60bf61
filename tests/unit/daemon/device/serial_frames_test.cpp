// Check values, start and end rules, and the exact request frames of each
// family and variant.  Expected bytes are worked out by hand from the frame
// rules (sums in the comments; CRC values from an independent calculation).
#include "support/test_names.h"
#include "unit/daemon/device/serial_fixture.h"

using serial_test::Bytes;
using serial_test::SerialLinkTest;

namespace {

Bytes ascii(const char *text) { return Bytes(text, text + strlen(text)); }

/* ------------------------------------------------------------ check values */

TEST(SerialCheckValue, DorixByteSumAndCrcOfThePollBytes) {
  // Bytes 1..6 of an RS poll to address 0: 20 21 52 53 30 30.
  const u8 rs[] = {0x02, 0x20, 0x21, 0x52, 0x53, 0x30, 0x30};
  last_serial_packet = 3;
  dorix_error_control = 0;
  EXPECT_EQ(calc_CRC(FAMILY_DORIX, rs, 7), 0x0146);  // 20+21+52+53+30+30
  dorix_error_control = 1;
  EXPECT_EQ(calc_CRC(FAMILY_DORIX, rs, 7), 0x8D4B);
  EXPECT_EQ(calc_CRC(FAMILY_DORIX_STS, rs, 7), 0x8D4B);
  // After a GI request the ASCII families carry the byte sum whatever the digit;
  // command frames (kind 99) follow the digit.
  last_serial_packet = 1;
  EXPECT_EQ(calc_CRC(FAMILY_DORIX, rs, 7), 0x0146);
  EXPECT_EQ(calc_CRC(FAMILY_COMMAND, rs, 7), 0x8D4B);
  dorix_error_control = 0;
  EXPECT_EQ(calc_CRC(FAMILY_COMMAND, rs, 7), 0x0146);
  // Kinds without rules have no check value.
  EXPECT_EQ(calc_CRC(15, rs, 7), 0);
  EXPECT_EQ(calc_CRC(8, rs, 7), 0);
}

TEST(SerialCheckValue, VantoSumLeavesOutByte100OfTheShortAnswer) {
  Bytes a(103, 0);
  for (int i = 0; i < 103; i++) a[i] = static_cast<u8>(i);
  // 0 + 1 + ... + 99 = 4950 = 0x1356
  EXPECT_EQ(calc_CRC(FAMILY_VANTO, a.data(), 101), 0x1356);
  a[100] = 0xFF;
  EXPECT_EQ(calc_CRC(FAMILY_VANTO, a.data(), 101), 0x1356);
  // Other lengths sum every byte: 0 + 1 + ... + 161 = 13041, modulo 65536.
  Bytes b(164, 0);
  for (int i = 0; i < 164; i++) b[i] = static_cast<u8>(i);
  EXPECT_EQ(calc_CRC(FAMILY_VANTO, b.data(), 162), 13041);
  Bytes big(600, 0xFF);
  EXPECT_EQ(calc_CRC(FAMILY_VANTO, big.data(), 600), (600 * 255) & 0xFFFF);
}

TEST(SerialCheckValue, CheckCharactersUseTheSixSymbolsAboveNine) {
  // GN to address 2 with CRC on: 0x4CDF, written 34 3C 3D 3F ("4<=?").
  u8 frame[12] = {0x02, 0x20, 0x23, 'G', 'N', '0', '0'};
  last_serial_packet = 2;
  dorix_error_control = 1;
  EXPECT_EQ(vytvor_crc(FAMILY_DORIX, frame, 7), FAMILY_DORIX);
  EXPECT_EQ(Bytes(frame + 7, frame + 11), ascii("4<=?"));
  // Other kinds get no check characters.
  u8 other[12] = {0x02, 0x20, 0x23, 'G', 'N', '0', '0', 0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(vytvor_crc(14, other, 7), 14);
  EXPECT_EQ(other[7], 0xAA);
}

class SerialCheckTest : public SerialLinkTest {};

TEST_F(SerialCheckTest, ReceivedFramesPassOrFailTheirCheck) {
  last_serial_packet = 3;
  dorix_error_control = 0;
  // RS answer: STX, 21, ACK, "RS00", check of 21 06 52 53 30 30 = 0x012C, ETX.
  Bytes good = {0x02, 0x21, 0x06, 'R', 'S', '0', '0', '0', '1', '2', '<', 0x03};
  EXPECT_EQ(test_crc(FAMILY_DORIX, good.data(), 12), 0);
  EXPECT_EQ(test_crc(FAMILY_DORIX_STS, good.data(), 12), 0);
  Bytes bad = good;
  bad[4] = 'T';
  EXPECT_EQ(test_crc(FAMILY_DORIX, bad.data(), 12), 1);
  // Too short to hold a check value: refused, never read before the buffer.
  for (int n = 0; n < 7; n++) EXPECT_EQ(test_crc(FAMILY_DORIX, good.data() + 12 - n, n), 1) << n;

  Bytes v = serial_test::vanto_answer(0xC3);
  EXPECT_EQ(test_crc(FAMILY_VANTO, v.data(), 103), 0);
  v[100] ^= 0x55;  // byte 100 is not covered
  EXPECT_EQ(test_crc(FAMILY_VANTO, v.data(), 103), 0);
  v[50] ^= 0x55;
  EXPECT_EQ(test_crc(FAMILY_VANTO, v.data(), 103), 1);
  for (int n = 0; n < 3; n++) EXPECT_EQ(test_crc(FAMILY_VANTO, v.data(), n), 1) << n;

  // Kinds without rules are accepted.
  EXPECT_EQ(test_crc(15, bad.data(), 12), 0);

  // While a raw request is out every frame passes.
  SM->PortRequest.RequestCode = RQ_RAW_CMD;
  SM->PortRequest.RequestStatus = RQS_SENT;
  EXPECT_EQ(test_crc(FAMILY_DORIX, bad.data(), 12), 0);
  EXPECT_EQ(test_crc(FAMILY_VANTO, v.data(), 103), 0);
  EXPECT_EQ(test_crc(FAMILY_DORIX, bad.data(), 3), 0);
  // A code other than 3001/3002 is no raw request.
  SM->PortRequest.RequestCode = RQ_RS;
  EXPECT_EQ(test_crc(FAMILY_DORIX, bad.data(), 12), 1);
}

/* ------------------------------------------------------- start and end rules */

class SerialRulesTest : public SerialLinkTest {
 protected:
  // Feeds bytes to the start rule; returns the index of the byte that
  // completed a start, or -1.
  static int start_at(u8 kind, const Bytes &bytes, s32 *expected) {
    int at = -1;
    for (size_t i = 0; i < bytes.size(); i++)
      if (header(kind, bytes[i], expected) && at < 0) at = static_cast<int>(i);
    return at;
  }
};

TEST_F(SerialRulesTest, VantoStarts) {
  struct Row {
    Bytes bytes;
    int start;
    s32 expected;
  } rows[] = {
      {{0x11, 0xC3, 0x67}, 2, 103},
      {{0xF0, 0x67}, 1, 103},
      {{0xB0, 0xA4}, 1, 164},
      {{0xB0, 0x67}, -1, 0},   // 0xB0 is below 0xC0
      {{0xBF, 0x67}, -1, 0},
      {{0xC0, 0x66}, -1, 0},
      {{0xB1, 0xA4}, -1, 0},
  };
  for (const Row &r : rows) {
    memset(LAST_DATA, 0, sizeof LAST_DATA);
    s32 expected = 0;
    EXPECT_EQ(start_at(FAMILY_VANTO, r.bytes, &expected), r.start);
    EXPECT_EQ(expected, r.expected);
  }
}

TEST_F(SerialRulesTest, DorixStartNeedsAnEmptyCollection) {
  s32 expected = 0;
  EXPECT_EQ(start_at(FAMILY_DORIX, {0x55, 0x02, 0x21}, &expected), 2);
  memset(LAST_DATA, 0, sizeof LAST_DATA);
  EXPECT_EQ(start_at(FAMILY_DORIX, {0x02, 0x20}, &expected), -1);  // byte 1 must be above 0x20
  buf_ptr = 5;
  EXPECT_EQ(start_at(FAMILY_DORIX, {0x02, 0x21}, &expected), -1);
  buf_ptr = 0;
  EXPECT_EQ(start_at(15, {0x02, 0x21, 0xC0, 0x67}, &expected), -1);
  // The window keeps the last six bytes, oldest first.
  start_at(FAMILY_DORIX, {1, 2, 3, 4, 5, 6, 7}, &expected);
  EXPECT_EQ(Bytes(LAST_DATA, LAST_DATA + 6), Bytes({2, 3, 4, 5, 6, 7}));
}

TEST_F(SerialRulesTest, RawVantoAnswersStartAndEndByTheirFirstByte) {
  SM->PortRequest.RequestCode = RQ_RAW_CMD;
  SM->PortRequest.RequestStatus = RQS_SENT;
  s32 expected = 7;
  // A command frame not beginning 0xCC or 0xE0: every byte is a start, and
  // the frame is complete at once.
  SM->PortRequest.RawData[0] = 0xB1;
  EXPECT_EQ(header(FAMILY_VANTO, 0x00, &expected), 1);
  EXPECT_EQ(expected, 7);
  buf_ptr = 1;
  EXPECT_EQ(koniec(FAMILY_VANTO, 164), 1);
  // 0xCC / 0xE0 frames are answered by a 103-byte status answer.
  SM->PortRequest.RawData[0] = 0xCC;
  memset(LAST_DATA, 0, sizeof LAST_DATA);
  EXPECT_EQ(header(FAMILY_VANTO, 0xCD, &expected), 0);
  EXPECT_EQ(header(FAMILY_VANTO, 0x67, &expected), 1);
  EXPECT_EQ(expected, 103);
  buf_ptr = 102;
  EXPECT_EQ(koniec(FAMILY_VANTO, 1), 0);
  buf_ptr = 103;
  EXPECT_EQ(koniec(FAMILY_VANTO, 1), 1);
}

TEST_F(SerialRulesTest, EndAndNakRules) {
  buf_ptr = 102;
  EXPECT_EQ(koniec(FAMILY_VANTO, 103), 0);
  buf_ptr = 103;
  EXPECT_EQ(koniec(FAMILY_VANTO, 103), 1);
  EXPECT_EQ(koniec(FAMILY_VANTO, 164), 0);
  LAST_DATA[5] = ETX;
  EXPECT_EQ(koniec(FAMILY_DORIX, 0), 1);
  EXPECT_EQ(koniec(15, 0), 0);
  LAST_DATA[5] = 0x04;
  EXPECT_EQ(koniec(FAMILY_DORIX_STS, 0), 0);
  buffer[2] = NAK;
  EXPECT_EQ(prislo_nak(FAMILY_DORIX), 1);
  EXPECT_EQ(prislo_nak(FAMILY_VANTO), 0);
  buffer[2] = 0x06;
  EXPECT_EQ(prislo_nak(FAMILY_DORIX_STS), 0);
}

/* --------------------------------------------------------- request frames */

struct FrameRow {
  const char *name;
  u8 family;
  u8 variant;
  u8 address;
  u16 code;
  u8 error_control;
  Bytes frame;
  u8 packet_kind;  // last_serial_packet after the send (0 = unchanged)
};
void PrintTo(const FrameRow &c, std::ostream *os) { *os << c.name; }

class RequestFrameTest : public SerialLinkTest, public ::testing::WithParamInterface<FrameRow> {};

TEST_P(RequestFrameTest, SetRqSendsTheExactFrame) {
  const FrameRow &r = GetParam();
  serial_test::PtyLine line;
  ASSERT_TRUE(line.ok());
  DeviceRecord &rec = add_unit(4, r.family, r.address);
  rec.PollVariant = r.variant;
  dorix_error_control = r.error_control;
  last_serial_packet = 0;
  real_time = 1234;
  ASSERT_EQ(set_RQ(4, r.code), 0);
  EXPECT_EQ(line.take(), r.frame);
  EXPECT_EQ(Bytes(bufff, bufff + r.frame.size()), r.frame);
  EXPECT_EQ(actual_type.load(), r.family);
  EXPECT_EQ(actual_address.load(), r.address);
  if (r.packet_kind) {
    EXPECT_EQ(last_serial_packet.load(), r.packet_kind);
  }
  // Armed for the answer, paced from now.
  EXPECT_EQ(cakaj_data.load(), 1);
  EXPECT_EQ(wait_packet.load(), 1);
  EXPECT_EQ(read_last_time.load(), 1234u);
  EXPECT_EQ(Last_Pool.load(), 1234u);
  EXPECT_EQ(buf_ptr.load(), 0);
}

const FrameRow frame_rows[] = {
    {"VantoVariant0", 14, 0, 1, RQ_BINARY_POLL, 0, {0xC1}, 0},
    {"VantoVariant1", 14, 1, 1, RQ_BINARY_POLL, 0, {0xF1}, 0},
    {"VantoVariant2", 14, 2, 1, RQ_BINARY_POLL, 0, {0xB0, 0x67, 0x01, 0x00, 0x18}, 0},
    {"VantoVariant2AnyAddress", 14, 2, 9, RQ_BINARY_POLL, 0, {0xB0, 0x67, 0x01, 0x00, 0x18}, 0},
    {"VantoAddressWraps", 14, 0, 0x50, RQ_BINARY_POLL, 0, {0x10}, 0},
    // 20+21+47+49+30+30 = 0x131
    {"DorixGI", 21, 0, 0, RQ_GI, 0, {0x02, 0x20, 0x21, 'G', 'I', '0', '0', '0', '1', '3', '1', 0x03}, 1},
    // GI keeps the byte sum with CRC on: 20+24+47+49+30+30 = 0x134
    {"DorixGIWithCrcOn", 21, 0, 3, RQ_GI, 1, {0x02, 0x20, 0x24, 'G', 'I', '0', '0', '0', '1', '3', '4', 0x03}, 1},
    {"DorixRSCrc", 21, 0, 0, RQ_RS, 1, {0x02, 0x20, 0x21, 'R', 'S', '0', '0', '8', '=', '4', ';', 0x03}, 3},
    {"DorixRSSum", 21, 0, 0, RQ_RS, 0, {0x02, 0x20, 0x21, 'R', 'S', '0', '0', '0', '1', '4', '6', 0x03}, 3},
    {"DorixGNCrc", 21, 0, 0, RQ_GN, 1, {0x02, 0x20, 0x21, 'G', 'N', '0', '0', '5', ':', '5', '7', 0x03}, 2},
    // 20+22+52+45+30+30 = 0x139
    {"DorixRESumAddress1", 21, 0, 1, RQ_RE, 0, {0x02, 0x20, 0x22, 'R', 'E', '0', '0', '0', '1', '3', '9', 0x03}, 4},
    {"DorixRECrc", 21, 0, 0, RQ_RE, 1, {0x02, 0x20, 0x21, 'R', 'E', '0', '0', '=', '>', '0', '7', 0x03}, 4},
    {"DorixRCCrc", 21, 0, 0, RQ_RC, 1, {0x02, 0x20, 0x21, 'R', 'C', '0', '0', '0', '8', '=', '>', 0x03}, 5},
    {"StsGNCrcAddress2", 30, 0, 2, RQ_GN, 1, {0x02, 0x20, 0x23, 'G', 'N', '0', '0', '4', '<', '=', '?', 0x03}, 2},
};

INSTANTIATE_TEST_SUITE_P(Frames, RequestFrameTest, ::testing::ValuesIn(frame_rows), vt::PrintedName());

TEST_F(SerialLinkTest, SetRqRefusesWithoutSending) {
  serial_test::PtyLine line;
  ASSERT_TRUE(line.ok());
  add_unit(0, FAMILY_UNKNOWN, 0);
  add_unit(1, FAMILY_DORIX, 0);
  EXPECT_EQ(set_RQ(0, RQ_GI), 5);
  EXPECT_EQ(set_RQ(1, 806), 1);
  EXPECT_EQ(set_RQ(1, 1), 1);
  EXPECT_EQ(set_RQ(16, RQ_GI), 1);
  EXPECT_EQ(line.take(), Bytes());
  EXPECT_EQ(wait_packet.load(), 0);
  EXPECT_EQ(cakaj_data.load(), 0);
}

TEST_F(SerialLinkTest, RawFramesGoOutUnchangedAndBounded) {
  serial_test::PtyLine line;
  ASSERT_TRUE(line.ok());
  add_unit(2, FAMILY_UNKNOWN, 0);
  PortRequest &pr = SM->PortRequest;
  pr.RawFamily = FAMILY_DORIX;
  pr.RequestCode = RQ_RAW_CMD;
  for (int i = 0; i < RAW_FRAME_MAX; i++) pr.RawData[i] = static_cast<u8>(i * 7);
  pr.RawLength = 300;
  pr.RequestStatus = RQS_SENT;
  Last_Pool = 55;
  // The raw frame goes out even to a unit of family 255; the slot is not used.
  EXPECT_EQ(set_RQ(2, RQ_RAW_CMD), 0);
  EXPECT_EQ(pr.RawLength, RAW_FRAME_MAX);
  EXPECT_EQ(line.take(), Bytes(pr.RawData, pr.RawData + RAW_FRAME_MAX));
  EXPECT_EQ(actual_type.load(), FAMILY_DORIX);
  EXPECT_EQ(wait_packet.load(), 1);
  EXPECT_EQ(Last_Pool.load(), 55u);  // raw requests do not pace the polls

  pr.RawLength = 5;
  EXPECT_EQ(set_RQ(0, RQ_RAW), 0);
  EXPECT_EQ(line.take(), Bytes(pr.RawData, pr.RawData + 5));
}

TEST_F(SerialLinkTest, SenderResetsTheReceiveSideAndDropsStaleInput) {
  serial_test::PtyLine line;
  ASSERT_TRUE(line.ok());
  // Stale bytes from the unit wait on the line; the flush before the frame drops them.
  ASSERT_EQ(write(line.master(), "\x02\x21zz", 4), 4);
  usleep(20000);
  buf_ptr = 40;
  buffer[0] = 0x99;
  zapisuj = 1;
  u8 frame[3] = {1, 2, 3};
  EXPECT_EQ(posli_paket(FAMILY_VANTO, frame, 3), 0);
  EXPECT_EQ(buf_ptr.load(), 0);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(zapisuj.load(), 0);
  EXPECT_EQ(line.take(), Bytes({1, 2, 3}));
  ASSERT_EQ(write(line.master(), "\x05", 1), 1);
  EXPECT_EQ(s_read(), 5);  // only the byte written after the flush
}

}  // namespace
