// VANTO status answers: the fields each byte fills, the extended answer,
// short answers, the debounced commit of the state with its message, and
// which answers are decoded for which unit.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/common.h"
#include "daemon/device/decode.h"
#include "daemon/device/device.h"
#include "support/test_names.h"

namespace {

// A VANTO answer built field by field (no check value: the decoders do not
// look at it).
struct Answer {
  // The buffer has the size of the extended answer, so one type serves both forms. It starts as
  // zeros, so a field a test does not set decodes from zero bytes; the model is then 0, which
  // counts as single-phase.
  u8 b[164] = {};
  // The low four bits of a 0xC0 first byte carry the unit's address. The second byte is the
  // answer's length: 0x67 is 103 and 0xA4 is 164.
  explicit Answer(u8 first = 0xC0, bool extended = false) {
    b[0] = first;
    b[1] = extended ? 0xA4 : 0x67;
  }
  // Stores a word low byte first: 2999 is 0x0BB7, so w(2, 2999) puts 0xB7 in byte 2 and 0x0B in
  // byte 3. The index is not checked, so i + 1 must stay below 164. Returning the answer lets
  // calls be chained, and a later call wins over an earlier one on the same byte.
  Answer &w(int i, u16 v) {
    b[i] = static_cast<u8>(v & 0xFF);
    b[i + 1] = static_cast<u8>(v >> 8);
    return *this;
  }
  Answer &set(int i, u8 v) {
    b[i] = v;
    return *this;
  }
};

// Gives each row of the shared message table a text that names its own index, so an expected
// message such as "M04 M02 42 M03" shows which rows the decoder picked and in what order.
void set_messages() {
  for (int i = 0; i < SYS_MESS_ROWS; i++) snprintf(sys_mess[i], sizeof sys_mess[i], "M%02d", i);
}

class VantoDecode : public ::testing::Test {
protected:
  // Zeroed debounce state means that no change is pending, and a zeroed record is the committed
  // pattern that the first answer is compared with. The message table is refilled here because a
  // test in this suite overwrites it.
  void SetUp() override {
    std::memset(&rec, 0, sizeof rec);
    std::memset(&deb, 0, sizeof deb);
    rec.Family = FAMILY_VANTO;
    set_messages();
  }
  // A length of 0 stands for the full size of the chosen form, 103 or 164 bytes, so an empty
  // answer cannot be tested through this helper.
  void decode(const Answer &a, bool extended = false, u32 now = T0, u32 delay = 5, size_t length = 0) {
    vanto_decode(rec, deb, a.b, length != 0 ? length : (extended ? 164 : 103), extended, now, delay);
  }
  // Decodes the answer twice, far enough apart for its pattern to be committed.
  void decode_committed(const Answer &a, bool extended = false) {
    // The first call starts the pending change and the second finds it 10 s old, which is more
    // than the default delay of 5. One call alone would leave the state, alarm and status bytes
    // uncommitted.
    decode(a, extended, T0);
    decode(a, extended, T0 + 10);
  }
  static constexpr u32 T0 = 1700000000;
  DeviceRecord rec;
  VantoDebounce deb;
};

// One row of the field table: make sets the answer's bytes and check looks at the record after a
// single decode. Rows can therefore cover values written at once, but not the debounced state,
// alarm and status bytes.
struct FieldRow {
  const char *name;
  bool extended;
  std::function<void(Answer &)> make;
  std::function<void(const DeviceRecord &)> check;
};

// GoogleTest finds this overload by the argument's type and prints the row's name instead of its
// raw bytes.
void PrintTo(const FieldRow &row, std::ostream *os) { *os << row.name; }

class VantoFields : public VantoDecode, public ::testing::WithParamInterface<FieldRow> {};

TEST_P(VantoFields, AnswerBytesFillTheirFields) {
  const FieldRow &row = GetParam();
  Answer a(0xC0, row.extended);
  // An extended answer starts with 0xB0 and carries no address. This comes before make, so that a
  // row can still put its own first byte in place, as the 0xF0 rows do.
  if (row.extended) a.b[0] = 0xB0;
  row.make(a);
  decode(a, row.extended);
  SCOPED_TRACE(row.name);
  row.check(rec);
}

const FieldRow FIELD_ROWS[] = {
    {"model 2999 is single-phase", false, [](Answer &a) { a.w(2, 2999); },
     [](const DeviceRecord &r) {
       // Below 3000 the whole number counts: 2999 / 10 = 299 kVA, and with the power factor 0.8
       // the active power is 299 x 80 / 100 = 239, both cut and not rounded.
       EXPECT_EQ(r.DeviceData.ModelNumber, 2999);
       EXPECT_EQ(r.DeviceData.NominalPower, 299);
       EXPECT_STREQ(r.DeviceData.RatingText1, "299 kVA");
       EXPECT_STREQ(r.DeviceData.RatingText3, "");
       EXPECT_EQ(r.DeviceData.ConfigText[0], '3');
       EXPECT_EQ(r.DeviceData.ConfigText[1], '3');
       EXPECT_EQ(r.DeviceData.ConfigText[6], '2');
       EXPECT_EQ(r.DeviceData.NominalActivePower, 239);
     }},
    {"model 3000 is three-phase", false, [](Answer &a) { a.w(2, 3000); },
     [](const DeviceRecord &r) {
       // From 3000 on the leading 3000 is taken off before the division by ten, so 3000 gives 0
       // and 3100 gives 10. The rating also moves from the first text to the third.
       EXPECT_EQ(r.DeviceData.NominalPower, 0);
       EXPECT_STREQ(r.DeviceData.RatingText1, "");
       EXPECT_STREQ(r.DeviceData.RatingText3, "0 kVA");
       EXPECT_EQ(r.DeviceData.ConfigText[0], '4');
     }},
    {"model 1204, byte 100 bit 0: extended poll", false, [](Answer &a) { a.w(2, 1204).set(100, 0x31); },
     [](const DeviceRecord &r) { EXPECT_EQ(r.PollVariant, 2); }},
    {"model 1204, byte 100 bit 0 clear: variant 1", false, [](Answer &a) { a.w(2, 1204).set(100, 0x30); },
     [](const DeviceRecord &r) { EXPECT_EQ(r.PollVariant, 1); }},
    {"model 1203: variant 0 whatever byte 100", false, [](Answer &a) { a.w(2, 1203).set(100, 0x31); },
     [](const DeviceRecord &r) { EXPECT_EQ(r.PollVariant, 0); }},
    {"three-phase model 3064: its last digit decides", false, [](Answer &a) { a.w(2, 3064); },
     [](const DeviceRecord &r) { EXPECT_EQ(r.PollVariant, 1); }},
    {"byte 76 bit 3: power factor 0.9", false, [](Answer &a) { a.w(2, 1000).set(76, 0x08); },
     [](const DeviceRecord &r) { EXPECT_EQ(r.DeviceData.NominalActivePower, 90); }},
    {"power factor 0.8", false, [](Answer &a) { a.w(2, 1000); },
     [](const DeviceRecord &r) { EXPECT_EQ(r.DeviceData.NominalActivePower, 80); }},
    {"input values", false,
     [](Answer &a) { a.w(2, 100).set(35, 100).set(36, 1).set(38, 50).set(40, 255).w(41, 499); },
     [](const DeviceRecord &r) {
       // Voltages are percentages of 230 V. The current divides first and scales afterwards, and
       // the order shows in phase 3: 14 x 255 / 100 = 35, while scaling before the division would
       // give 36.
       EXPECT_EQ(r.DeviceData.InputVoltage[0], 230);
       EXPECT_EQ(r.DeviceData.InputVoltage[1], 2);  // 230 / 100, remainder dropped
       EXPECT_EQ(r.DeviceData.InputCurrent[0], 7);  // 10000 / 690 = 14, x 50 / 100
       EXPECT_EQ(r.DeviceData.InputCurrent[2], 35);
       EXPECT_EQ(r.DeviceData.InputFrequency, 499);
     }},
    {"output current divisor 0: no currents", false, [](Answer &a) { a.w(2, 1010).set(62, 50).set(73, 0); },
     [](const DeviceRecord &r) {
       // Byte 73 is the divisor of the current calculation, so zero has to be caught before
       // dividing. The load percentage does not depend on it and is still filled.
       for (int j = 0; j < 3; j++) EXPECT_EQ(r.DeviceData.OutputCurrent[j], 0);
       EXPECT_EQ(r.DeviceData.Load[0], 50);
     }},
    {"output currents with the 0.9 factor (model bit 2 clear)", false,
     [](Answer &a) { a.w(2, 1010).set(62, 50).set(63, 60).set(64, 90).set(73, 230); },
     [](const DeviceRecord &r) {
       // On a single-phase unit phase 1 divides by 100 and the other two by 300. The base is the
       // model number times 100, so the last digit counts here although NominalPower drops it:
       // model 1014 gives 101400 / 230 = 440, and half of that is the 220 expected in the next
       // row, where 101000 would give 219.
       EXPECT_EQ(r.DeviceData.OutputCurrent[0], 197);  // 101000/230 = 439, x50/100 = 219, x0.9
       EXPECT_EQ(r.DeviceData.OutputCurrent[1], 78);   // 439 x 60 / 300 = 87, x0.9
       EXPECT_EQ(r.DeviceData.OutputCurrent[2], 117);  // 439 x 90 / 300 = 131, x0.9
     }},
    {"output currents without the factor (model bit 2 set)", false,
     [](Answer &a) { a.w(2, 1014).set(62, 50).set(73, 230); },
     [](const DeviceRecord &r) { EXPECT_EQ(r.DeviceData.OutputCurrent[0], 220); }},
    {"three-phase phase 1 divides by 300", false, [](Answer &a) { a.w(2, 3100).set(62, 90).set(73, 100); },
     [](const DeviceRecord &r) { EXPECT_EQ(r.DeviceData.OutputCurrent[0], 30); }},  // 10000/100, x90/300; bit 2 set
    {"output voltage doubled by byte 79 bit 7", false,
     [](Answer &a) { a.set(59, 115).set(61, 200).set(79, 0x85); },
     [](const DeviceRecord &r) {
       // Doubling 200 gives 400, which no longer fits a byte, so the field must be wider than the
       // answer's. Bit 7 is removed before byte 79 is stored, which turns 0x85 into 0x05.
       EXPECT_EQ(r.DeviceData.OutputVoltage[0], 230);
       EXPECT_EQ(r.DeviceData.OutputVoltage[2], 400);
       EXPECT_EQ(r.DeviceData.AuxBytes76[3], 0x05);
     }},
    {"aux triple single-phase", false, [](Answer &a) { a.set(65, 10).set(66, 20).set(67, 30); },
     [](const DeviceRecord &r) {
       // The model is left at 0, hence single-phase: the second and third values stay 0 although
       // bytes 66 and 67 are set.
       EXPECT_EQ(r.DeviceData.AuxTriple[0], 30);
       EXPECT_EQ(r.DeviceData.AuxTriple[1], 0);
       EXPECT_EQ(r.DeviceData.AuxTriple[2], 0);
     }},
    {"aux triple three-phase", false, [](Answer &a) { a.w(2, 3100).set(65, 10).set(66, 20).set(67, 30); },
     [](const DeviceRecord &r) { EXPECT_EQ(r.DeviceData.AuxTriple[2], 90); }},
    {"firmware 305", false, [](Answer &a) { a.w(4, 305); },
     [](const DeviceRecord &r) {
       // 305 splits into 305 / 100 = 3 and 305 % 100 = 5, each padded to two digits. Comparing
       // exactly five characters says nothing about what follows them in the field.
       EXPECT_EQ(r.DeviceData.FirmwareNumber, 305);
       EXPECT_EQ(std::string(r.DeviceData.FirmwareText, 5), "03.05");
     }},
    {"firmware 12345 drops its ten-thousands digit", false, [](Answer &a) { a.w(4, 12345); },
     [](const DeviceRecord &r) { EXPECT_EQ(std::string(r.DeviceData.FirmwareText, 5), "23.45"); }},
    {"battery current while discharging counts 0.01 A", false, [](Answer &a) { a.w(45, 123).set(47, 0); },
     [](const DeviceRecord &r) {
       // Byte 47 picks the scale as well as the direction: at 0 the word 123 is multiplied by ten,
       // at 1 it is kept as it is.
       EXPECT_EQ(r.DeviceData.BatteryCurrent, 1230);
       EXPECT_EQ(r.DeviceData.BatteryCurrentDir, 0);
     }},
    {"battery current while charging", false, [](Answer &a) { a.w(45, 123).set(47, 1); },
     [](const DeviceRecord &r) {
       EXPECT_EQ(r.DeviceData.BatteryCurrent, 123);
       EXPECT_EQ(r.DeviceData.BatteryCurrentDir, 1);
     }},
    {"battery voltage from two bytes after a 0xF0 answer", false,
     [](Answer &a) { a.set(0, 0xF0).set(43, 120).set(44, 110); },
     [](const DeviceRecord &r) { EXPECT_EQ(r.DeviceData.BatteryVoltage, 220); }},
    {"battery voltage word after a variant 0 answer", false, [](Answer &a) { a.set(43, 120).set(44, 110); },
     [](const DeviceRecord &r) { EXPECT_EQ(r.DeviceData.BatteryVoltage, 28280); }},
    {"battery voltage word when byte 100 bit 7 is set", false,
     [](Answer &a) { a.set(0, 0xF0).set(43, 120).set(44, 110).set(100, 0x80); },
     [](const DeviceRecord &r) { EXPECT_EQ(r.DeviceData.BatteryVoltage, 28280); }},
    {"bypass voltage bytes after a 0xF0 answer", false,
     [](Answer &a) { a.set(0, 0xF0).set(51, 115).set(52, 9).set(53, 116).set(55, 117); },
     [](const DeviceRecord &r) {
       // Bytes 51, 53 and 55 are each doubled. The 9 in byte 52 shows that the neighbour is left
       // out: read as a word, the first value would be 9 x 256 + 115 = 2419.
       EXPECT_EQ(r.DeviceData.BypassVoltage[0], 230);
       EXPECT_EQ(r.DeviceData.BypassVoltage[1], 232);
       EXPECT_EQ(r.DeviceData.BypassVoltage[2], 234);
     }},
    {"bypass voltage words", false, [](Answer &a) { a.w(51, 231).w(53, 232).w(55, 233).w(57, 500); },
     [](const DeviceRecord &r) {
       EXPECT_EQ(r.DeviceData.BypassVoltage[0], 231);
       EXPECT_EQ(r.DeviceData.BypassVoltage[2], 233);
       EXPECT_EQ(r.DeviceData.BypassFrequency, 500);
     }},
    {"single values", false,
     [](Answer &a) {
       a.w(6, 42).set(8, 97).w(9, 0x1234).set(11, 11).set(18, 18).set(48, 31).set(49, 49).set(50, 50);
       a.w(68, 501).w(74, 65).set(76, 0x08).set(77, 77).set(81, 81).w(83, 0x0102).w(89, 0x0908);
       a.set(95, 95).set(98, 98);
     },
     [](const DeviceRecord &r) {
       // Many bytes hold their own offset, so a value taken from the wrong place is easy to
       // recognise. In the two arrays the index counts from the offset in the name: AuxBytes76[5]
       // is byte 81, and AuxWords83[3] is the word at 83 + 2 x 3 = 89.
       const DeviceData &d = r.DeviceData;
       EXPECT_EQ(d.BatteryRuntime, 42);
       EXPECT_EQ(d.BatteryCapacity, 97);
       EXPECT_EQ(d.AuxWord9, 0x1234);
       EXPECT_EQ(d.AuxByte11, 11);
       EXPECT_EQ(d.AuxByte18, 18);
       EXPECT_EQ(d.Temperature, 31);
       EXPECT_EQ(d.AuxByte49, 49);
       EXPECT_EQ(d.AuxByte50, 50);
       EXPECT_EQ(d.OutputFrequency, 501);
       EXPECT_EQ(d.BatteryAh, 65);
       EXPECT_EQ(d.AuxBytes76[0], 0x08);
       EXPECT_EQ(d.AuxBytes76[1], 77);
       EXPECT_EQ(d.AuxBytes76[5], 81);
       EXPECT_EQ(d.AuxWords83[0], 0x0102);
       EXPECT_EQ(d.AuxWords83[3], 0x0908);
       EXPECT_EQ(d.AuxByte95, 95);
       EXPECT_EQ(d.AuxByte98, 98);
     }},
    {"clock and date texts", false,
     [](Answer &a) {
       // The clock arrives as second, minute, hour, day, month, year, and the text puts the date
       // first and turns the time round.
       const u8 clock[6] = {7, 45, 13, 24, 12, 25};
       std::memcpy(&a.b[12], clock, 6);
       // Year, month and day are digits at 91, 96 and 99; bytes 95 and 98 between them are
       // separate fields. The last day digit is byte 100, whose bits 0 and 7 other rows use as
       // flags; '4' is 0x34, with both clear.
       std::memcpy(&a.b[91], "2025", 4);
       std::memcpy(&a.b[96], "12", 2);
       std::memcpy(&a.b[99], "24", 2);
     },
     [](const DeviceRecord &r) {
       EXPECT_STREQ(r.DeviceData.ClockText, "24.12.25 13:45:07");
       EXPECT_EQ(r.DeviceData.ClockBytes[5], 25);
       EXPECT_STREQ(r.DeviceData.DateText, "24.12.2025");
       EXPECT_EQ(std::string(reinterpret_cast<const char *>(r.DeviceData.DateChars), 8), "20251224");
     }},
    {"clock bytes above 99 stay inside the clock text", false,
     [](Answer &a) { std::memset(&a.b[12], 255, 6); a.set(18, 0x5A); },
     [](const DeviceRecord &r) {
       // Written in full, this would take 23 characters. The text stops after 19, before the
       // seconds, and byte 18 still reaches its own field.
       EXPECT_EQ(std::string(r.DeviceData.ClockText), "255.255.255 255:255");
       EXPECT_EQ(r.DeviceData.AuxByte18, 0x5A);
     }},
    {"extended answer: phase words in tenths", true,
     [](Answer &a) {
       // Bytes 62 and 73 would give a phase 1 current of 10000 / 50 x 40 / 300 = 26 by the short
       // answer's rule. The expected 9 proves that the extended words are used instead.
       a.w(2, 3100).set(35, 100).set(62, 40).set(73, 50).w(41, 500);
       for (int j = 0; j < 3; j++) {
         // Five groups of three words follow each other, six bytes apart: input voltage, input
         // current, bypass voltage, output voltage and output current.
         a.w(117 + 2 * j, static_cast<u16>(2301 + j));
         a.w(123 + 2 * j, static_cast<u16>(105 + j * 10));
         a.w(129 + 2 * j, static_cast<u16>(2249));
         a.w(135 + 2 * j, static_cast<u16>(2300 + j * 10));
         a.w(141 + 2 * j, static_cast<u16>(99));
       }
       a.set(43, 120).set(44, 110);
     },
     [](const DeviceRecord &r) {
       // Tenths are dropped, not rounded: 2249 becomes 224, 125 becomes 12 and 99 becomes 9.
       const DeviceData &d = r.DeviceData;
       EXPECT_EQ(d.InputVoltage[0], 230);
       EXPECT_EQ(d.InputCurrent[2], 12);
       EXPECT_EQ(d.BypassVoltage[1], 224);
       EXPECT_EQ(d.OutputVoltage[2], 232);
       EXPECT_EQ(d.OutputCurrent[0], 9);
       EXPECT_EQ(d.InputFrequency, 500);
       EXPECT_EQ(d.Load[0], 40);
       EXPECT_EQ(d.BatteryVoltage, 220) << "the byte form whenever byte 100 bit 7 is clear";
       EXPECT_EQ(d.NominalPower, 10);
     }},
};

INSTANTIATE_TEST_SUITE_P(Table, VantoFields, ::testing::ValuesIn(FIELD_ROWS), vt::PrintedName());

TEST_F(VantoDecode, ShortAnswerReadsZeroPastItsEnd) {
  Answer a;
  std::memset(a.b + 50, 0xEE, sizeof a.b - 50);  // what an earlier, longer frame left behind
  a.w(2, 1000).set(48, 30);
  // The length says 50 although the buffer goes on with 0xEE, so the decoder must go by the length
  // and take the later bytes as zero.
  decode(a, false, T0, 5, 50);
  EXPECT_EQ(rec.DeviceData.Temperature, 30);
  EXPECT_EQ(rec.DeviceData.BatteryAh, 0);
  EXPECT_EQ(rec.DeviceData.OutputFrequency, 0);
  EXPECT_EQ(rec.DeviceData.RawAnswer[50], 0);
  EXPECT_EQ(rec.DeviceData.RawAnswer[105], 0);
}

TEST_F(VantoDecode, RawCopyHoldsTheAnswerAndZerosAfterIt) {
  Answer a;
  // Each byte holds its index, which makes a shifted copy visible. Bytes 20 and 24 become 0x14 and
  // 0x18, which lack the two bits that large units lose, so the whole answer can be compared
  // unchanged.
  for (int i = 2; i < 164; i++) a.b[i] = static_cast<u8>(i);
  decode(a, false);
  EXPECT_EQ(0, std::memcmp(rec.DeviceData.RawAnswer, a.b, 103));
  EXPECT_EQ(rec.DeviceData.RawAnswer[103], 0) << "bytes after a 103-byte answer are not its own";
}

TEST_F(VantoDecode, LargeUnitsLoseTwoStatusBitsBeforeTheCompare) {
  for (u16 model : {810, 800}) {
    // A fresh record and debounce state for each model, so that the second round does not start
    // from the pattern the first one committed.
    SetUp();
    Answer a;
    // 810 is treated as large and 800 is not. The large unit loses bit 3 of byte 20 (0xFF to 0xF7)
    // and bit 2 of byte 24 (0xFF to 0xFB), in the raw copy as well as in the committed status
    // bytes.
    a.w(2, model).set(20, 0xFF).set(24, 0xFF);
    decode_committed(a);
    const bool large = model == 810;
    EXPECT_EQ(rec.DeviceData.RawAnswer[20], large ? 0xF7 : 0xFF) << model;
    EXPECT_EQ(rec.DeviceData.RawAnswer[24], large ? 0xFB : 0xFF) << model;
    EXPECT_EQ(rec.DeviceData.StatusBytes[1], large ? 0xF7 : 0xFF) << model;
    EXPECT_EQ(rec.DeviceData.StatusBytes[5], large ? 0xFB : 0xFF) << model;
    EXPECT_EQ(a.b[20], 0xFF) << "the caller's answer is not changed";
  }
}

TEST_F(VantoDecode, CommitWritesTheStateTextsFlagsAndSnapshot) {
  // These record fields are filled beforehand because the commit copies them into the snapshot,
  // where the end of this test looks for them.
  rec.CommStatus = COMM_OK;
  copy_field(rec.StatusText, "OK");
  rec.LastAnswerTime = 1234;
  copy_field(rec.AnswerTimeText, "Tue Nov 14 22:13:20 2023");
  Answer a;
  const u8 status[12] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C};
  // The twelve status bytes lie at 19 to 30, followed by the state byte at 31 and the alarm bytes
  // at 32 to 34.
  std::memcpy(&a.b[19], status, 12);
  a.set(31, 0x08).set(32, 0x12).set(33, 0x34).set(34, 0x56).w(6, 42).w(2, 500);
  decode(a, false, T0);
  EXPECT_EQ(rec.DeviceData.StateWord, 0) << "not before the delay";
  // The same pattern is already pending since T0, so the helper's first call changes nothing and
  // its second, at T0 + 10, commits.
  decode_committed(a);

  const DeviceData &d = rec.DeviceData;
  EXPECT_EQ(d.StateWord, 0x0008);
  EXPECT_EQ(d.AlarmBytes[2], 0x56);
  // The text starts with the state byte and goes on with the three alarm bytes, all in
  // hexadecimal.
  EXPECT_STREQ(d.AlarmText, "a=0812-3456");
  EXPECT_EQ(0, std::memcmp(d.StatusBytes, status, 12));
  EXPECT_STREQ(d.StatusDump, "s=0102 c=0304 b=0506 r=0708-09 i=0A0B-0C");
  // Entry 3 belongs to bit 3 of the state 0x08; entries 8 and 9 lie beyond the eight bits of the
  // state byte.
  const u8 flags[10] = {0, 0, 0, 1, 0, 0, 0, 0, 1, 1};
  EXPECT_EQ(0, std::memcmp(d.StateFlags, flags, 10));
  EXPECT_EQ(rec.State, 0x08);
  EXPECT_EQ(field_str(rec.Message), "M04 M02 42 M03");
  EXPECT_EQ(d.StateCopy, 0x08);
  EXPECT_EQ(field_str(d.MessageCopy), "M04 M02 42 M03");
  EXPECT_EQ(field_str(d.StatusTextCopy), "OK");
  EXPECT_EQ(d.LastAnswerTimeCopy, 1234u);
  EXPECT_EQ(field_str(d.AnswerTimeTextCopy), "Tue Nov 14 22:13:20 2023");
  EXPECT_EQ(rec.UpsStatus, 0x0C3C) << "the commit rebuilds the status word";
}

TEST_F(VantoDecode, StatusFlagIgnoresBit1OfByte20) {
  Answer a;
  // Bit 1 of byte 20 is the one status bit set here. Entry 8 turning 1 proves that the commit took
  // place, so the 0 in entry 9 is a result and not just the initial value.
  a.set(20, 0x02).set(31, 0x01);
  decode_committed(a);
  EXPECT_EQ(rec.DeviceData.StateFlags[9], 0);
  EXPECT_EQ(rec.DeviceData.StateFlags[8], 1);
}

struct MessageRow {
  u8 state, a0, a1;
  const char *message;
};
void PrintTo(const MessageRow &c, std::ostream *os) {
  *os << "state " << int(c.state) << " a0 " << int(c.a0) << " a1 " << int(c.a1);
}

class VantoMessage : public VantoDecode, public ::testing::WithParamInterface<MessageRow> {};

// Several rules can match one answer and the later one replaces the earlier: 0x82 matches both
// 0x80 (M01) and 0x02 (M08) and ends as M08, while 0x18 gets M05 and neither the M04 text nor M09.
TEST_P(VantoMessage, LastRuleWins) {
  const MessageRow &row = GetParam();
  Answer a;
  a.set(31, row.state).set(32, row.a0).set(33, row.a1).w(6, 15);
  decode_committed(a);
  EXPECT_EQ(field_str(rec.Message), row.message) << int(row.state);
}

INSTANTIATE_TEST_SUITE_P(Table, VantoMessage,
                         ::testing::Values(MessageRow{0x01, 0, 0, "M00"}, MessageRow{0x80, 0, 0, "M01"},
                                           MessageRow{0x02, 0, 0, "M08"}, MessageRow{0x00, 0x01, 0, "M08"},
                                           MessageRow{0x00, 0, 0x40, "M08"}, MessageRow{0x82, 0, 0, "M08"},
                                           MessageRow{0x08, 0, 0, "M04 M02 15 M03"}, MessageRow{0x18, 0, 0, "M05"},
                                           MessageRow{0x10, 0, 0, "M09"}),
                         vt::PrintedName());

TEST_F(VantoDecode, LongTextsAreCutToTheMessageField) {
  for (int i = 0; i < SYS_MESS_ROWS; i++) {
    // Every row is filled to its full width with a letter of its own; row 4, which begins the
    // message for state 0x08, is all 'e'.
    std::memset(sys_mess[i], 'a' + i, SYS_MESS_WIDTH);
    sys_mess[i][SYS_MESS_WIDTH] = '\0';
  }
  // A marker in another field of the record: a message written past its end must not change it.
  rec.PollStep = 0x5A;
  Answer a;
  a.set(31, 0x08);
  decode_committed(a);
  EXPECT_EQ(std::string(rec.Message, 29), std::string(29, 'e'));
  EXPECT_EQ(rec.Message[29], '\0') << "the status word run ends the message inside its field";
  // The snapshot is taken before the status word run puts the zero in place, so its 30th character
  // is still the space after the first text. It has no terminator within the field and must be
  // read with a length.
  EXPECT_EQ(std::string(rec.DeviceData.MessageCopy, 30), std::string(29, 'e') + " ");
  EXPECT_EQ(rec.PollStep, 0x5A);
}

TEST_F(VantoDecode, DebounceCommitsAfterTheDelayOnly) {
  Answer changed;
  changed.set(32, 0x01);
  Answer committed;  // all zero, like the fresh record

  decode(changed, false, T0, 5);
  decode(changed, false, T0 + 2, 5);
  decode(changed, false, T0 + 4, 5);
  EXPECT_EQ(rec.DeviceData.AlarmBytes[0], 0);
  decode(changed, false, T0 + 5, 5);
  EXPECT_EQ(rec.DeviceData.AlarmBytes[0], 0) << "5 s is not longer than 5";
  decode(changed, false, T0 + 6, 5);
  EXPECT_EQ(rec.DeviceData.AlarmBytes[0], 1);
  // A start time of 0 means that nothing is pending; the commit resets it.
  EXPECT_EQ(deb.diff_time_alarm, 0u);

  // Back to the old pattern: pending, then the committed one drops it.
  decode(committed, false, T0 + 10, 5);
  decode(changed, false, T0 + 12, 5);  // equals the committed pattern now: nothing pending
  EXPECT_EQ(deb.diff_time_alarm, 0u);
  decode(committed, false, T0 + 20, 5);
  EXPECT_EQ(deb.diff_time_alarm, T0 + 20);
  decode(changed, false, T0 + 22, 5);
  EXPECT_EQ(deb.diff_time_alarm, 0u) << "the committed pattern drops the pending change";
  // The change starts anew here, because the committed pattern at +22 dropped the one begun at
  // +20. It is 5 s old at +29 and 6 s old at +30, where it commits.
  decode(committed, false, T0 + 24, 5);
  decode(committed, false, T0 + 29, 5);
  EXPECT_EQ(rec.DeviceData.AlarmBytes[0], 1) << "restarted at +24, so not yet at +29";
  decode(committed, false, T0 + 30, 5);
  EXPECT_EQ(rec.DeviceData.AlarmBytes[0], 0);
}

TEST_F(VantoDecode, AnotherNewPatternRestartsThePendingChange) {
  Answer first, second;
  first.set(32, 0x01);
  second.set(32, 0x02);
  decode(first, false, T0, 0);
  // The pending pattern is replaced and its time starts again. Had the time of the first pattern
  // been kept, 1 s would exceed the delay of 0 and commit a pattern seen just once.
  decode(second, false, T0 + 1, 0);
  EXPECT_EQ(rec.DeviceData.AlarmBytes[0], 0);
  decode(second, false, T0 + 1, 0);
  EXPECT_EQ(rec.DeviceData.AlarmBytes[0], 0) << "even with delay 0 the same second does not commit";
  decode(second, false, T0 + 2, 0);
  EXPECT_EQ(rec.DeviceData.AlarmBytes[0], 2);
}

// Two units on one line: a steady unit must not cancel the other's change.
// Fixes the wall time the decoders read at t seconds since the epoch.
void set_wall(u32 t) { clock_set_for_test(TEST_WALL, static_cast<long long>(t) * 1000); }

TEST(VantoSlots, PendingChangesAreKeptPerUnit) {
  set_messages();
  DeviceRecord recs[2];
  std::memset(recs, 0, sizeof recs);
  DeviceRecord *saved[MAX_UPS];
  // The global table will point at records on this test's stack, so the old pointers are kept and
  // put back before those records go out of scope.
  std::memcpy(saved, SM_DEV, sizeof saved);
  const u8 saved_delay = INI.SystemSettings.DelayOfAlarm;
  // The decoder called by slot keeps its pending changes in this global array, so whatever an
  // earlier test left there is cleared first.
  std::memset(vanto_debounce, 0, sizeof vanto_debounce);
  for (int i = 0; i < 2; i++) {
    recs[i].Family = FAMILY_VANTO;
    recs[i].Address = static_cast<u8>(i);
    copy_field(recs[i].Name, i == 0 ? "A" : "B");
    SM_DEV[i] = &recs[i];
  }
  INI.SystemSettings.DelayOfAlarm = 5;

  Answer on_battery(0xC0), steady(0xC1);
  on_battery.set(31, 0x08);
  char msg[30];
  EXPECT_EQ(decode_state_message(0, msg), 0) << "nothing committed yet";
  set_wall(1700000000);
  prepocet_VANTO_stat(0, on_battery.b, 103);
  set_wall(wall_seconds() + 3);
  prepocet_VANTO_stat(1, steady.b, 103);
  set_wall(wall_seconds() + 3);
  // Now 6 s after unit 0's first answer, more than the delay of 5. Unit 1's answer in between
  // equals its own committed pattern; with one shared debounce state it would have dropped unit
  // 0's change.
  prepocet_VANTO_stat(0, on_battery.b, 103);
  EXPECT_EQ(recs[0].State, 0x08);
  EXPECT_EQ(recs[0].UpsStatus, UPS_STATUS_ON_BATTERY);
  EXPECT_EQ(recs[1].State, 0);
  ASSERT_EQ(decode_state_message(0, msg), 1);
  EXPECT_EQ(field_str(msg, sizeof msg), "M04 M02 0 M03");
  EXPECT_EQ(decode_state_message(1, msg), 0);
  prepocet_VANTO_stat(16, on_battery.b, 103);  // no such slot: nothing happens

  clock_set_for_test(TEST_WALL, -1);
  INI.SystemSettings.DelayOfAlarm = saved_delay;
  std::memcpy(SM_DEV, saved, sizeof saved);
}

// The kind is 0 for an answer that is not decoded, 1 for the 103-byte form and 2 for the extended
// one. An address of 0x3F added to 0xC0 would give 0xFF, which must still be refused.
struct KindRow {
  u8 address, first, second;
  int kind;
};
void PrintTo(const KindRow &c, std::ostream *os) {
  *os << "address " << int(c.address) << " first " << int(c.first) << " second " << int(c.second);
}

class VantoKind : public ::testing::TestWithParam<KindRow> {};

TEST_P(VantoKind, WhichAnswersAreDecodedForAUnit) {
  const KindRow &row = GetParam();
  DeviceRecord rec;
  std::memset(&rec, 0, sizeof rec);
  rec.Address = row.address;
  // Two bytes are enough for the decision, so the frame holds no more than the first byte and the
  // length byte.
  const u8 frame[2] = {row.first, row.second};
  EXPECT_EQ(vanto_answer_kind(rec, frame, 2), row.kind)
      << "address " << int(row.address) << " first " << std::hex << int(row.first);
}

INSTANTIATE_TEST_SUITE_P(Table, VantoKind,
                         ::testing::Values(KindRow{3, 0xC3, 0x67, 1},  // variant 0 answer
                                           KindRow{0, 0xF0, 0x67, 1},  // variant 1 answer of address 0
                                           KindRow{3, 0xF3, 0x67, 0},  // variant 1 of another address: not decoded
                                           KindRow{3, 0xC4, 0x67, 0},  // another unit's answer
                                           KindRow{3, 0xC3, 0x66, 0},  // wrong length byte
                                           KindRow{5, 0xB0, 0xA4, 2},  // extended answer, any address
                                           KindRow{5, 0xB0, 0x67, 0},  // not an answer start
                                           KindRow{0x3F, 0xFF, 0x67, 0}),
                         vt::PrintedName());

TEST(VantoKindTest, ShortOrMissingFrameIsNoAnswer) {
  DeviceRecord rec;
  std::memset(&rec, 0, sizeof rec);
  const u8 one[1] = {0xC0};
  // The first byte would suit address 0, but without the length byte there is nothing to confirm
  // it.
  EXPECT_EQ(vanto_answer_kind(rec, one, 1), 0);
  EXPECT_EQ(vanto_answer_kind(rec, nullptr, 103), 0);
}

TEST(VantoAddress, ByPollVariant) {
  DeviceRecord rec;
  std::memset(&rec, 0, sizeof rec);
  rec.Address = 9;
  const u8 frame[2] = {0xC3, 0x67};
  rec.PollVariant = 0;
  // The address comes from the answer, 0xC3 - 0xC0 = 3, and not from the record's 9.
  EXPECT_EQ(answer_address(rec, frame, 2, FAMILY_VANTO), 3);
  rec.PollVariant = 1;
  const u8 f1[2] = {0xF2, 0x67};
  // Variant 1 counts from 0xF0 instead, so 0xF2 is address 2.
  EXPECT_EQ(answer_address(rec, f1, 2, FAMILY_VANTO), 2);
  rec.PollVariant = 2;
  // Variant 2 uses the extended poll, whose answer names no address, so the record's own 9 is
  // returned whatever the frame holds.
  EXPECT_EQ(answer_address(rec, frame, 2, FAMILY_VANTO), 9);
  const u8 dorix[2] = {0x02, 0x24};
  // A DORIX answer carries its address in the second byte, counted from 0x21: 0x24 - 0x21 = 3. The
  // poll variant, still 2 here, plays no part.
  EXPECT_EQ(answer_address(rec, dorix, 2, FAMILY_DORIX), 3);
}

}  // namespace
