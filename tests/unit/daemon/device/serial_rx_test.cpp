// The receive state machine fed byte strings: good frames, noise, bad check
// values, NAK, wrong addresses, truncated, short and overlong frames, and the
// dispatch rules (only named serial units, raw answers, busy records).
#include "support/test_names.h"
#include "unit/daemon/device/serial_fixture.h"

using serial_test::Bytes;
using serial_test::dorix_answer;
using serial_test::SerialLinkTest;
using serial_test::vanto_answer;

namespace {

Bytes cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A request to the unit in slot has just been sent.
void awaiting(u16 slot, u8 family) {
  SM->PortRequest.CurrentDevice = slot;
  actual_type = family;
  cakaj_data = 1;
  wait_packet = 1;
  buf_ptr = 0;
}

struct RxRow {
  const char *name;
  u8 family;
  u8 variant;
  Bytes bytes;
  bool ended;     // cakaj_data fell to 0
  bool locked;    // port_lock left 1 for the request engine
  bool nak;
  bool badcrc;
  bool valid;     // the polled record was marked valid
  bool decoded;   // a VANTO answer was decoded into it
};
void PrintTo(const RxRow &c, std::ostream *os) { *os << c.name; }

class RxTest : public SerialLinkTest, public ::testing::WithParamInterface<RxRow> {};

TEST_P(RxTest, FrameOutcome) {
  const RxRow &r = GetParam();
  DeviceRecord &rec = add_unit(1, r.family, r.family == FAMILY_VANTO ? 3 : 0);
  rec.PollVariant = r.variant;
  last_serial_packet = 3;
  awaiting(1, r.family);
  feed(r.bytes);
  EXPECT_EQ(cakaj_data.load() == 0, r.ended);
  EXPECT_EQ(port_lock.load(), r.locked ? 1 : 0);
  EXPECT_EQ(bolo_nak.load(), r.nak ? 1 : 0);
  EXPECT_EQ(bolo_badcrc.load(), r.badcrc ? 1 : 0);
  EXPECT_EQ(rec.DataValid, r.valid ? 1 : 0);
  EXPECT_EQ(rec.DeviceData.RawAnswer[0] != 0, r.decoded);
  EXPECT_EQ(rec.Busy, 0);
  if (r.ended) {
    EXPECT_EQ(zapisuj.load(), 0);
  }
}

Bytes bad_check(Bytes f) {
  f[f.size() - 2] ^= 0x01;
  return f;
}

Bytes long_dorix() {
  Bytes f = {STX, 0x21, 0x06, 'R', 'S'};
  f.resize(2300, 'A');
  f.push_back(ETX);
  return f;
}

Bytes vanto_ext() {
  Bytes f(164, 0);
  f[0] = 0xB0;
  f[1] = 0xA4;
  f[2] = 0xE8;
  f[3] = 0x03;
  u32 sum = 0;
  for (int i = 0; i < 162; i++) sum += f[i];
  f[162] = static_cast<u8>(sum);
  f[163] = static_cast<u8>(sum >> 8);
  return f;
}

Bytes truncated(Bytes f, size_t n) {
  f.resize(n);
  return f;
}

// Answers are built under the fixture's byte-sum rule (error-control digit 0).
const RxRow rx_rows[] = {
    {"DorixGood", 21, 0, dorix_answer(0, "RS", "0123"), true, false, false, false, true, false},
    {"StsGood", 30, 0, dorix_answer(0, "RS", "0123"), true, false, false, false, true, false},
    {"DorixNoiseFirst", 21, 0, cat({0x11, 0x7F, ETX, 0xFF}, dorix_answer(0, "RS", "77")), true, false, false, false,
     true, false},
    {"DorixStxInside", 21, 0, dorix_answer(0, "RS", "\x02\x41\x02"), true, false, false, false, true, false},
    {"DorixBadCheck", 21, 0, bad_check(dorix_answer(0, "RS", "0123")), true, true, false, true, false, false},
    {"DorixNak", 21, 0, dorix_answer(0, "RS", "", NAK), true, false, true, false, true, false},
    {"DorixWrongAddress", 21, 0, dorix_answer(5, "RS", "0123"), true, false, false, false, false, false},
    {"DorixTruncated", 21, 0, truncated(dorix_answer(0, "RS", "0123"), 10), false, false, false, false, false, false},
    {"DorixShortFrame", 21, 0, {STX, 0x21, ETX}, true, true, false, true, false, false},
    {"DorixShortNak", 21, 0, {STX, 0x21, NAK, ETX}, true, true, true, true, false, false},
    {"DorixOverlong", 21, 0, long_dorix(), true, true, false, true, false, false},
    {"DorixNoStartByte", 21, 0, {STX, 0x20, 0x06, 'R', 'S', ETX}, false, false, false, false, false, false},
    {"VantoVariant0", 14, 0, vanto_answer(0xC3), true, false, false, false, true, true},
    {"VantoNoiseFirst", 14, 0, cat({0x00, 0x67, 0x11}, vanto_answer(0xC3)), true, false, false, false, true, true},
    {"VantoVariant1OtherAddress", 14, 1, vanto_answer(0xF3), true, false, false, false, true, false},
    {"VantoExtended", 14, 2, vanto_ext(), true, false, false, false, true, true},
    {"VantoBadCheck", 14, 0, bad_check(vanto_answer(0xC3)), true, true, false, true, false, false},
    {"VantoWrongAddress", 14, 0, vanto_answer(0xC4), true, false, false, false, false, false},
    {"VantoB067IsNoStart", 14, 0, cat({0xB0, 0x67}, Bytes(120, 0x11)), false, false, false, false, false, false},
    {"VantoTruncated", 14, 0, truncated(vanto_answer(0xC3), 80), false, false, false, false, false, false},
};

INSTANTIATE_TEST_SUITE_P(Frames, RxTest, ::testing::ValuesIn(rx_rows), vt::PrintedName());

TEST_F(SerialLinkTest, FrameStaysInTheBufferFromItsFirstByte) {
  add_unit(0, FAMILY_DORIX, 0);
  awaiting(0, FAMILY_DORIX);
  Bytes f = dorix_answer(0, "GN", "12345");
  feed(cat({0x44, 0x45}, f));
  EXPECT_EQ(buf_ptr.load(), static_cast<s32>(f.size()));
  EXPECT_EQ(Bytes(buffer, buffer + f.size()), f);
  // The window is cleared at the frame end.
  EXPECT_EQ(Bytes(LAST_DATA, LAST_DATA + 6), Bytes(6, 0));
  // Overlong frames are cut at the buffer's end.
  awaiting(0, FAMILY_DORIX);
  feed(long_dorix());
  EXPECT_EQ(buf_ptr.load(), RX_BUFFER_SIZE);
}

TEST_F(SerialLinkTest, BytesWithoutARequestOrUnitAreIgnored) {
  add_unit(0, FAMILY_DORIX, 0);
  Bytes f = dorix_answer(0, "RS", "0123");
  // Nothing sent yet.
  SM->PortRequest.CurrentDevice = 0;
  cakaj_data = 1;
  feed(f);
  EXPECT_EQ(buf_ptr.load(), 0);
  EXPECT_EQ(cakaj_data.load(), 1);
  // No unit polled.
  awaiting(MAX_UPS, FAMILY_DORIX);
  feed(f);
  EXPECT_EQ(buf_ptr.load(), 0);
  EXPECT_EQ(cakaj_data.load(), 1);
  // The receiver is locked while the engine reads the buffer.
  awaiting(0, FAMILY_DORIX);
  port_lock = 1;
  feed(f);
  EXPECT_EQ(buf_ptr.load(), 0);
  EXPECT_EQ(cakaj_data.load(), 1);
}

TEST_F(SerialLinkTest, AnswersReachOnlyNamedSerialUnitsOfTheFamily) {
  add_unit(0, FAMILY_VANTO, 3);
  add_unit(1, FAMILY_VANTO, 3, 3);   // the same family and address over TCP/IP
  add_unit(2, FAMILY_VANTO, 3, 1);   // and over a modem
  add_unit(3, FAMILY_DORIX, 3);      // another family
  add_unit(4, FAMILY_VANTO, 3);      // a second serial unit with the address
  SM_DEV[5]->Family = FAMILY_VANTO;  // a free slot
  SM_DEV[5]->Address = 3;
  awaiting(0, FAMILY_VANTO);
  feed(vanto_answer(0xC3));
  EXPECT_EQ(SM_DEV[0]->DataValid, 1);
  EXPECT_EQ(SM_DEV[4]->DataValid, 1);
  EXPECT_EQ(SM_DEV[4]->DeviceData.RawAnswer[0], 0xC3);
  for (int slot : {1, 2, 3, 5}) {
    EXPECT_EQ(SM_DEV[slot]->DataValid, 0) << slot;
    EXPECT_EQ(SM_DEV[slot]->DeviceData.RawAnswer[0], 0) << slot;
  }
}

TEST_F(SerialLinkTest, BusyRecordIsMarkedValidButNotDecoded) {
  DeviceRecord &rec = add_unit(0, FAMILY_VANTO, 3);
  rec.Busy = 1;
  awaiting(0, FAMILY_VANTO);
  feed(vanto_answer(0xC3));
  EXPECT_EQ(rec.DataValid, 1);
  EXPECT_EQ(rec.DeviceData.RawAnswer[0], 0);
  EXPECT_EQ(rec.Busy, 1);
  EXPECT_EQ(cakaj_data.load(), 0);
}

TEST_F(SerialLinkTest, RawAnswersPassUncheckedAndAreNotDispatched) {
  DeviceRecord &rec = add_unit(0, FAMILY_DORIX, 0);
  awaiting(0, FAMILY_DORIX);
  SM->PortRequest.RawFamily = FAMILY_DORIX;
  SM->PortRequest.RequestCode = RQ_RAW_CMD;
  SM->PortRequest.RequestStatus = RQS_SENT;
  feed(bad_check(dorix_answer(0, "RS", "0123")));
  EXPECT_EQ(cakaj_data.load(), 0);
  EXPECT_EQ(bolo_badcrc.load(), 0);
  EXPECT_EQ(port_lock.load(), 0);
  EXPECT_EQ(rec.DataValid, 0);

  // The answer of a VANTO command frame ends with its first byte: the frame
  // is the window byte before it (cleared at the last frame end) and that byte.
  DeviceRecord &v = add_unit(1, FAMILY_VANTO, 1);
  awaiting(1, FAMILY_VANTO);
  SM->PortRequest.RawFamily = FAMILY_VANTO;
  SM->PortRequest.RawData[0] = 0xB1;
  feed({0x06});
  EXPECT_EQ(cakaj_data.load(), 0);
  EXPECT_EQ(buf_ptr.load(), 2);
  EXPECT_EQ(Bytes(buffer, buffer + 2), Bytes({0x00, 0x06}));
  EXPECT_EQ(v.DataValid, 0);
}

TEST_F(SerialLinkTest, UnsolicitedBadFrameDoesNotBlockTheNextAnswer) {
  DeviceRecord &rec = add_unit(0, FAMILY_VANTO, 3);
  SM->PortRequest.CurrentDevice = 0;
  actual_type = FAMILY_VANTO;
  cakaj_data = 0;  // nothing is awaited
  feed(bad_check(vanto_answer(0xC3)));
  EXPECT_EQ(port_lock.load(), 0);
  EXPECT_EQ(bolo_badcrc.load(), 0);
  // An unsolicited NAK leaves no NAK for the next answer either.
  DeviceRecord &d = add_unit(1, FAMILY_DORIX, 0);
  SM->PortRequest.CurrentDevice = 1;
  actual_type = FAMILY_DORIX;
  buf_ptr = 0;
  feed(dorix_answer(0, "RS", "", NAK));
  EXPECT_EQ(bolo_nak.load(), 0);
  EXPECT_EQ(d.DataValid, 1);

  awaiting(0, FAMILY_VANTO);
  feed(vanto_answer(0xC3));
  EXPECT_EQ(cakaj_data.load(), 0);
  EXPECT_EQ(bolo_badcrc.load(), 0);
  EXPECT_EQ(rec.DataValid, 1);
  EXPECT_EQ(rec.DeviceData.RawAnswer[0], 0xC3);
}

}  // namespace
