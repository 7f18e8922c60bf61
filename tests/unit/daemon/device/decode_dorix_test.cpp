// DORIX answers: which characters fill which fields (GI, GN, RS, RE, RC),
// short and malformed answers, the acceptance step's matching of answers to
// units and its results, and the debounced DORIX state with its message.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "common/common.h"
#include "daemon/device/decode.h"
#include "daemon/device/device.h"
#include "support/test_names.h"

namespace {

// d characters of one 4-bit digit each (0x30 + digit), most significant first.
std::string digits(u32 value, int d) {
  // Digits above 9 run on into the characters after '9': 231 is 0x0E7 and gives "0>7" for d = 3.
  // The loop fills from the right and shifts, so a value too wide for d silently loses its high
  // digits.
  std::string s(static_cast<size_t>(d), '0');
  for (int i = d - 1; i >= 0; i--, value >>= 4) s[static_cast<size_t>(i)] = static_cast<char>(0x30 + (value & 0xF));
  return s;
}

// Data characters of an answer, placed by position.
struct Data {
  // One character per data position; positions count from the first data character, which is byte
  // 7 of the finished frame.
  std::string s;
  // Starts with n '0' characters, so positions that a test leaves alone read as digit 0.
  explicit Data(size_t n = 0) : s(n, '0') {}
  // Overwrites text.size() characters from position at and first grows the data with '0' when the
  // text runs past its end. An overlapping later call wins, which is how tests patch single fields
  // of rs21(). Returning *this lets calls be chained.
  Data &put(size_t at, const std::string &text) {
    if (s.size() < at + text.size()) s.resize(at + text.size(), '0');
    s.replace(at, text.size(), text);
    return *this;
  }
  Data &num(size_t at, u32 value, int d) { return put(at, digits(value, d)); }
  // Places one byte as it stands, for the status bytes of an RS answer, which are not split into
  // digit characters.
  Data &raw(size_t at, u8 byte) { return put(at, std::string(1, static_cast<char>(byte))); }
};

// A DORIX answer frame: STX, address + 0x21, acknowledgement, command, length,
// data, four check characters, ETX.  L < 0 takes the data length.
std::vector<u8> frame(const char *command, const std::string &data, int L = -1, u8 address = 0, u8 ack = 0x06,
                      const char *check = "0000") {
  // An explicit L lets the length field disagree with the data really sent. Tests use this for
  // answers that announce fewer characters than they carry and for answers that are cut short. The
  // field has two digits, so 58 goes out as "3:" (0x3A).
  if (L < 0) L = static_cast<int>(data.size());
  std::vector<u8> f = {STX, static_cast<u8>(address + 0x21), ack, static_cast<u8>(command[0]),
                       static_cast<u8>(command[1])};
  for (char c : digits(static_cast<u32>(L), 2)) f.push_back(static_cast<u8>(c));
  for (char c : data) f.push_back(static_cast<u8>(c));
  // The check characters are copied from the argument, never computed, so these frames suit only
  // code that does not verify the check value itself.
  for (int i = 0; i < 4; i++) f.push_back(static_cast<u8>(check[i]));
  f.push_back(ETX);
  return f;
}

// Each text names its own row, so an expected message such as "M04 M02 42 M03" shows which rows
// were joined, here 4, 2 and 3 around the runtime.
void set_messages() {
  for (int i = 0; i < SYS_MESS_ROWS; i++) snprintf(sys_mess[i], sizeof sys_mess[i], "M%02d", i);
}

// The RS data of a family-21 unit with every measurement set to a distinct value.
Data rs21(u8 r0, u8 r1, u8 r2 = 0, u8 r3 = 0, u8 r4 = 0) {
  Data d(58);
  const u8 r[5] = {r0, r1, r2, r3, r4};
  for (size_t i = 0; i < 5; i++) d.raw(i, r[i]);
  // Decimal arguments still travel as base-16 digits: 500 is 0x1F4 and is sent as "1?4".
  d.num(5, 500, 3).num(8, 231, 3).num(11, 499, 3).num(14, 230, 3).num(17, 0x45, 2);
  d.num(19, 501, 3).num(22, 229, 3).num(25, 0x0C80, 4).num(29, 0x64, 2).num(31, 0x02A, 3);
  d.num(34, 0x1F, 2).num(36, 232, 3).num(39, 233, 3).num(42, 234, 3).num(45, 0x12, 2);
  d.num(47, 235, 3).num(50, 236, 3).num(53, 0x13, 2).num(55, 237, 3);
  return d;
}

/* ------------------------------------------------------------ dorix_decode */

struct DecodeRow {
  const char *name;
  u8 family;
  std::function<std::vector<u8>()> make;
  // May be empty when the zeroed block is a good enough start; the test checks for that before the
  // call, since calling an empty std::function throws.
  std::function<void(DeviceData &)> preset;
  u8 kind;
  // Gets the block after decoding, the block as it was after the preset, and the error-control
  // value, so a row can check both what was written and what was left alone.
  std::function<void(const DeviceData &, const DeviceData &before, u8 error_control)> check;
};

// Must stay in the namespace of DecodeRow, because gtest finds PrintTo by argument-dependent
// lookup; without it a failing row would be shown as raw bytes.
void PrintTo(const DecodeRow &row, std::ostream *os) { *os << row.name; }

class DorixFields : public ::testing::TestWithParam<DecodeRow> {};

TEST_P(DorixFields, AnswerCharactersFillTheirFields) {
  const DecodeRow &row = GetParam();
  DeviceData dd;
  std::memset(&dd, 0, sizeof dd);
  if (row.preset) row.preset(dd);
  // Taken after the preset, so that a row expecting no change compares with its own starting
  // values rather than with zeroes.
  const DeviceData before = dd;
  // A start value that is neither 0 nor 1, the two results the GI rows expect, so a decoder that
  // leaves it alone can be told from one that writes it.
  u8 error_control = 0x77;
  const std::vector<u8> f = row.make();
  EXPECT_EQ(dorix_decode(f.data(), f.size(), row.family, dd, &error_control), row.kind);
  row.check(dd, before, error_control);
}

// Shared check for frames that must be ignored: comparing the whole block also catches a write to
// a field that no row names.
void unchanged(const DeviceData &dd, const DeviceData &before, u8 error_control) {
  EXPECT_EQ(0, std::memcmp(&dd, &before, sizeof dd));
  EXPECT_EQ(error_control, 0x77);
}

const DecodeRow DECODE_ROWS[] = {
    {"GI fields and the error-control digit", FAMILY_DORIX,
     [] {
       // The pieces join without gaps: 16 + 16 + 12 + 12 characters, ending at position 56. The
       // fifth character of the last piece, data position 48, is the error-control digit.
       return frame("GI", Data().put(0, "IDENT-ONE-16CHRS").put(16, "IDENT-TWO-16CHRS").put(32, "QVR352-FW-12")
                              .put(44, "3xx01xx1yyyZ").s);
     },
     nullptr, DORIX_GI,
     [](const DeviceData &d, const DeviceData &, u8 ec) {
       EXPECT_EQ(std::string(d.IdentText1, 16), "IDENT-ONE-16CHRS");
       EXPECT_EQ(d.IdentText1End, 0);
       // The second identification text loses its sixteenth character to a terminating NUL, unlike
       // the first, which keeps all 16 and has its terminator in IdentText1End. The last character
       // of ConfigText gives way to a NUL in the same manner.
       EXPECT_EQ(std::string(d.IdentText2, 16), std::string("IDENT-TWO-16CHR") + '\0');
       EXPECT_EQ(std::string(d.FirmwareText, 12), "QVR352-FW-12");
       EXPECT_EQ(std::string(d.ConfigText, 12), std::string("3xx01xx1yyy") + '\0');
       EXPECT_EQ(ec, 1);
       EXPECT_EQ(d.ConfigDigit8, 1);
     }},
    {"GI too short for its later fields", FAMILY_DORIX_STS,
     [] { return frame("GI", Data().put(0, "IDENT-ONE-16CHRSABCD").s); },
     [](DeviceData &d) { std::memset(d.ConfigText, 'q', sizeof d.ConfigText); }, DORIX_GI,
     [](const DeviceData &d, const DeviceData &, u8 ec) {
       EXPECT_EQ(std::string(d.IdentText2, 4), "ABCD");
       EXPECT_EQ(d.IdentText2[4], '\0');
       EXPECT_EQ(d.FirmwareText[0], '\0');
       EXPECT_EQ(d.ConfigText[0], '\0');
       EXPECT_EQ(ec, 0) << "missing characters are no CRC switch";
       EXPECT_EQ(d.ConfigDigit8, 0);
     }},
    {"GN ratings in VA", FAMILY_DORIX,
     [] {
       // "0:;<0" spells the digits 0, A, B, C, 0, so the first rating is 0x0ABC0 = 43968. It shows
       // that characters beyond '9' count as digits 10 to 15.
       return frame("GN", Data().put(0, "0:;<0").num(5, 0x1F40, 5).num(10, 0x0F0, 3).num(13, 0x041, 3)
                              .num(16, 0x123, 3).num(19, 0x456, 3).s);
     },
     [](DeviceData &d) { d.ConfigText[0] = '1'; }, DORIX_GN,
     [](const DeviceData &d, const DeviceData &, u8 ec) {
       EXPECT_EQ(d.NominalPower, 43968);  // 0xABC0
       EXPECT_EQ(d.NominalActivePower, 8000);
       EXPECT_EQ(d.NominalBatteryVoltage, 240);
       EXPECT_EQ(d.BatteryAh, 65);
       EXPECT_EQ(d.GnValue5, 0x123);
       EXPECT_EQ(d.GnValue6, 0x456);
       EXPECT_EQ(ec, 0x77) << "only GI sets the digit";
     }},
    {"GN ratings in VA / 100", FAMILY_DORIX,
     [] { return frame("GN", Data().put(0, "0:;<0").num(5, 0x1F40, 5).s); },
     [](DeviceData &d) { d.ConfigText[0] = '3'; }, DORIX_GN,
     [](const DeviceData &d, const DeviceData &, u8) {
       // 43968 / 100 is 439.68 and the fraction is dropped.
       EXPECT_EQ(d.NominalPower, 439);
       EXPECT_EQ(d.NominalActivePower, 80);
     }},
    {"GN five-digit value above 16 bits keeps its low 16 bits", FAMILY_DORIX,
     [] { return frame("GN", Data().num(0, 0x12345, 5).s); }, [](DeviceData &d) { d.ConfigText[0] = '1'; },
     DORIX_GN, [](const DeviceData &d, const DeviceData &, u8) { EXPECT_EQ(d.NominalPower, 0x2345); }},
    {"GN of an STS device skips the ratings", FAMILY_DORIX_STS,
     [] { return frame("GN", Data().num(0, 0x11111, 5).num(10, 0x222, 3).num(13, 0x033, 3).s); },
     [](DeviceData &d) {
       // Nonzero presets, because the fields must keep their old values and a zero could not show
       // whether they were kept or cleared.
       d.NominalPower = 777;
       d.NominalBatteryVoltage = 12;
     },
     DORIX_GN,
     [](const DeviceData &d, const DeviceData &, u8) {
       EXPECT_EQ(d.NominalPower, 777);
       EXPECT_EQ(d.NominalBatteryVoltage, 12);
       // The battery capacity at position 13 is still taken, so the family skips the ratings and
       // not the whole answer.
       EXPECT_EQ(d.BatteryAh, 0x33);
     }},
    {"RS of a three-phase unit", FAMILY_DORIX, [] { return frame("RS", rs21(0x0C, 0x0C, 0x01, 0x02, 0x03).s); },
     nullptr, DORIX_RS,
     [](const DeviceData &d, const DeviceData &, u8) {
       // The second status byte arrives as 0x0C, bits 10 and 11 of the status, and is stored as
       // 0x04. The sixth byte must stay 0: this family sends five status bytes, and the next
       // character, '1' (0x31), already belongs to the input frequency.
       const u8 status[6] = {0x0C, 0x04, 0x01, 0x02, 0x03, 0x00};
       EXPECT_EQ(0, std::memcmp(d.StatusBytes, status, 6)) << "bit 10 set clears bit 11";
       EXPECT_EQ(d.RsBit9, 0);
       EXPECT_EQ(d.RsBit8, 0);
       EXPECT_EQ(d.RsBit2, 1);
       EXPECT_EQ(d.InputFrequency, 500);
       EXPECT_EQ(d.InputVoltage[0], 231);
       EXPECT_EQ(d.OutputFrequency, 499);
       EXPECT_EQ(d.OutputVoltage[0], 230);
       EXPECT_EQ(d.Load[0], 0x45);
       EXPECT_EQ(d.BypassFrequency, 501);
       EXPECT_EQ(d.BypassVoltage[0], 229);
       EXPECT_EQ(d.BatteryVoltage, 0x0C80);
       EXPECT_EQ(d.BatteryCapacity, 100);
       EXPECT_EQ(d.BatteryRuntime, 42);
       EXPECT_EQ(d.Temperature, 31);
       EXPECT_EQ(d.InputVoltage[1], 232);
       EXPECT_EQ(d.InputVoltage[2], 233);
       EXPECT_EQ(d.OutputVoltage[1], 234);
       EXPECT_EQ(d.Load[1], 0x12);
       EXPECT_EQ(d.BypassVoltage[1], 235);
       EXPECT_EQ(d.OutputVoltage[2], 236);
       EXPECT_EQ(d.Load[2], 0x13);
       EXPECT_EQ(d.BypassVoltage[2], 237);
     }},
    {"RS status bits 8 and 9, output off, no runtime", FAMILY_DORIX,
     [] { return frame("RS", rs21(0x00, 0x03).put(31, "???").s); }, nullptr, DORIX_RS,
     [](const DeviceData &d, const DeviceData &, u8) {
       EXPECT_EQ(d.RsBit9, 1);
       EXPECT_EQ(d.RsBit8, 1);
       EXPECT_EQ(d.RsBit2, 0);
       EXPECT_EQ(d.OutputFrequency, 0) << "status bit 3 clear";
       EXPECT_EQ(d.BatteryRuntime, 0xFFFF);
     }},
    {"RS with L 36: single-phase values only", FAMILY_DORIX, [] { return frame("RS", rs21(0x08, 0).s, 36); },
     nullptr, DORIX_RS,
     [](const DeviceData &d, const DeviceData &, u8) {
       EXPECT_EQ(d.Temperature, 31);
       for (int j = 1; j < 3; j++) {
         EXPECT_EQ(d.InputVoltage[j], 0);
         EXPECT_EQ(d.OutputVoltage[j], 0);
         EXPECT_EQ(d.Load[j], 0);
         EXPECT_EQ(d.BypassVoltage[j], 0);
       }
     }},
    {"RS with L 42: input phases, no output phases", FAMILY_DORIX, [] { return frame("RS", rs21(0x08, 0).s, 42); },
     nullptr, DORIX_RS,
     [](const DeviceData &d, const DeviceData &, u8) {
       // The third input voltage ends at position 41, just inside a length of 42; the first output
       // phase value after it starts at 42 and must be left out.
       EXPECT_EQ(d.InputVoltage[2], 233);
       EXPECT_EQ(d.OutputVoltage[1], 0);
       EXPECT_EQ(d.BypassVoltage[2], 0);
     }},
    {"RS cut short: nothing comes from the check value", FAMILY_DORIX,
     [] { return frame("RS", rs21(0x08, 0x01).s.substr(0, 10), 58, 0, 0x06, "9999"); }, nullptr, DORIX_RS,
     [](const DeviceData &d, const DeviceData &, u8) {
       EXPECT_EQ(d.StatusBytes[0], 0x08);
       EXPECT_EQ(d.InputFrequency, 500);
       EXPECT_EQ(d.InputVoltage[0], 0x0E0) << "231 = 0x0E7 without its third digit, not the check's '9'";
       EXPECT_EQ(d.OutputFrequency, 0);
       EXPECT_EQ(d.Temperature, 0);
       EXPECT_EQ(d.BatteryVoltage, 0);
       EXPECT_EQ(d.BypassVoltage[2], 0);
     }},
    {"RS of an STS device", FAMILY_DORIX_STS,
     [] {
       Data d(58);
       // This family has twelve status bytes, and its measurements therefore start at position 12
       // instead of 5. The first byte, 0x40, has bit 3 clear, the case in which the other family
       // reports an output frequency of 0.
       for (size_t i = 0; i < 12; i++) d.raw(i, static_cast<u8>(0x40 + i));
       d.num(12, 500, 3).num(15, 231, 3).num(18, 498, 3).num(21, 229, 3).num(24, 0x33, 2);
       d.num(26, 502, 3).num(29, 228, 3).num(32, 0x49, 2).num(34, 0x20, 2);
       return frame("RS", d.s);
     },
     [](DeviceData &d) { d.BatteryVoltage = 99; }, DORIX_RS,
     [](const DeviceData &d, const DeviceData &, u8) {
       for (int i = 0; i < 12; i++) EXPECT_EQ(d.StatusBytes[i], 0x40 + i);
       EXPECT_EQ(d.InputFrequency, 500);
       EXPECT_EQ(d.InputVoltage[0], 231);
       EXPECT_EQ(d.OutputFrequency, 498) << "no output-off rule for STS devices";
       EXPECT_EQ(d.OutputVoltage[0], 229);
       EXPECT_EQ(d.Load[0], 0x33);
       EXPECT_EQ(d.BypassFrequency, 502);
       EXPECT_EQ(d.BypassVoltage[0], 228);
       EXPECT_EQ(d.AuxByte49, 0x49);
       EXPECT_EQ(d.Temperature, 0x20);
       EXPECT_EQ(d.BatteryVoltage, 99);
     }},
    {"RE output currents", FAMILY_DORIX,
     [] { return frame("RE", Data(28).num(16, 0x0123, 4).num(20, 0x0456, 4).num(24, 0x0789, 4).s); }, nullptr,
     DORIX_RE,
     [](const DeviceData &d, const DeviceData &, u8) {
       // This layout gives no input currents, and they are marked 0xFFFF rather than left at a
       // zero that would read as a measurement.
       for (int j = 0; j < 3; j++) EXPECT_EQ(d.InputCurrent[j], 0xFFFF);
       EXPECT_EQ(d.OutputCurrent[0], 0x0123);
       EXPECT_EQ(d.OutputCurrent[2], 0x0789);
     }},
    {"RE of an STS device", FAMILY_DORIX_STS,
     [] {
       return frame("RE", Data(24).num(3, 0x111, 3).num(6, 0x222, 3).num(15, 0x333, 3).num(18, 0x044, 3)
                              .num(21, 0x055, 3).s);
     },
     nullptr, DORIX_RE,
     [](const DeviceData &d, const DeviceData &, u8) {
       EXPECT_EQ(d.AuxTriple[0], 0x111);
       EXPECT_EQ(d.AuxTriple[1], 0x222);
       EXPECT_EQ(d.AuxTriple[2], 0x333);
       EXPECT_EQ(d.BatteryCurrent, 0x44);
       EXPECT_EQ(d.AuxByte50, 0x55);
       EXPECT_EQ(d.InputCurrent[0], 0);
     }},
    {"RC block", FAMILY_DORIX, [] { return frame("RC", Data(44).put(0, "0102??").s); },
     [](DeviceData &d) { std::memset(d.StatusDump, 'x', sizeof d.StatusDump); }, DORIX_RC,
     [](const DeviceData &d, const DeviceData &, u8) {
       EXPECT_EQ(static_cast<u8>(d.StatusDump[0]), 0x01);
       EXPECT_EQ(static_cast<u8>(d.StatusDump[1]), 0x02);
       EXPECT_EQ(static_cast<u8>(d.StatusDump[2]), 0xFF);
       EXPECT_EQ(static_cast<u8>(d.StatusDump[21]), 0x00);
       EXPECT_EQ(d.StatusDump[22], 'x');
       EXPECT_EQ(d.StatusDump[23], '\0');
       EXPECT_EQ(d.StatusDump[24], '\0');
       EXPECT_EQ(d.StatusDump[25], 'x');
     }},
    {"non-digit characters give unchecked values", FAMILY_DORIX,
     [] { return frame("RS", rs21(0x08, 0).put(34, "A/").s); }, nullptr, DORIX_RS,
     [](const DeviceData &d, const DeviceData &, u8) {
       // The sum is 272 - 1 = 271; the wrap of the unsigned -1 disappears when the result is cut
       // to 16 bits.
       EXPECT_EQ(d.Temperature, static_cast<u16>(0x11 * 16 + 0xFFFFFFFFu));  // 'A' = 17, '/' = -1
     }},
    {"another command decodes nothing", FAMILY_DORIX, [] { return frame("XY", rs21(0x08, 0).s); }, nullptr,
     DORIX_OTHER, unchanged},
    {"a NAK decodes nothing", FAMILY_DORIX, [] { return frame("RS", rs21(0x08, 0).s, -1, 0, NAK); }, nullptr,
     DORIX_OTHER, unchanged},
    {"a frame without STX decodes nothing", FAMILY_DORIX,
     [] {
       std::vector<u8> f = frame("RS", rs21(0x08, 0).s);
       f[0] = 0x01;
       return f;
     },
     nullptr, DORIX_OTHER, unchanged},
    {"a two-byte frame decodes nothing", FAMILY_DORIX, [] { return std::vector<u8>{STX, 0x21}; }, nullptr,
     DORIX_OTHER, unchanged},
};

INSTANTIATE_TEST_SUITE_P(Table, DorixFields, ::testing::ValuesIn(DECODE_ROWS), vt::PrintedName());

/* ------------------------------------------------------------- dorix_state */

class DorixState : public ::testing::Test {
protected:
  void SetUp() override {
    std::memset(&rec, 0, sizeof rec);
    std::memset(&deb, 0, sizeof deb);
    rec.Family = FAMILY_DORIX;
    // With the output bit clear, an all-zero block would count as state 0x20 and start a pending
    // change in tests that set no status.
    rec.DeviceData.StatusBytes[0] = 0x08;  // as the start-up fill leaves it
    set_messages();
  }
  // Writes the bytes straight into the block without dorix_decode, so the rule that clears bit 11
  // when bit 10 is set is not applied here.
  void status(u8 r0, u8 r1 = 0, u8 r2 = 0, u8 r3 = 0, u8 r4 = 0) {
    const u8 r[5] = {r0, r1, r2, r3, r4};
    std::memcpy(rec.DeviceData.StatusBytes, r, 5);
  }
  void run(u32 now, u32 delay = 5) { dorix_state(rec, deb, now, delay); }
  // A change needs two sightings: the first call records it with its time, the second, 10 s later,
  // finds it older than the 5 s delay and commits it.
  void run_committed() {
    run(T0);
    run(T0 + 10);
  }
  static constexpr u32 T0 = 1700000000;
  DeviceRecord rec;
  DorixDebounce deb;
};

struct StateRow {
  u8 r[5];
  u16 runtime;
  u8 state;
  const char *message;
};
// Also prints the bytes in hex, so that a failing row can be recognised by its status pattern. h
// holds a space, two hex digits and the NUL.
void PrintTo(const StateRow &c, std::ostream *os) {
  *os << "R";
  for (u8 b : c.r) {
    char h[4];
    snprintf(h, sizeof h, " %02X", b);
    *os << h;
  }
  *os << " runtime " << c.runtime;
}

// Takes the fixture from DorixState and adds only the parameter; TestWithParam would bring in a
// second ::testing::Test base.
class DorixStateTable : public DorixState, public ::testing::WithParamInterface<StateRow> {};

TEST_P(DorixStateTable, StatusBytesGiveStateAndMessage) {
  const StateRow &row = GetParam();
  status(row.r[0], row.r[1], row.r[2], row.r[3], row.r[4]);
  rec.DeviceData.BatteryRuntime = row.runtime;
  run_committed();
  EXPECT_EQ(rec.State, row.state);
  EXPECT_EQ(field_str(rec.Message), row.message);
  // A commit must update the record and the copies inside DeviceData together, so both are checked
  // against the same row.
  EXPECT_EQ(rec.DeviceData.StateCopy, row.state);
  EXPECT_EQ(field_str(rec.DeviceData.MessageCopy), row.message);
}

// Bit 1 of the first byte gives 0x04 and bit 0 adds 0x02, so 0x0B yields 0x06. Bit 3 clear gives
// 0x20, and bit 2 of the fifth byte raises that to 0x21. A runtime of 0xFFFF drops the time part
// of the on-battery message, leaving "M04" alone.
INSTANTIATE_TEST_SUITE_P(Table, DorixStateTable,
                         ::testing::Values(StateRow{{0x0A, 0, 0, 0, 0}, 42, 0x04, "M04 M02 42 M03"},
                                           StateRow{{0x0A, 0, 0, 0, 0}, 0xFFFF, 0x04, "M04"},
                                           StateRow{{0x0B, 0, 0, 0, 0}, 42, 0x06, "M05"},
                                           StateRow{{0x00, 0, 0, 0, 0}, 42, 0x20, "M06"},
                                           StateRow{{0x00, 0, 0, 0, 0x04}, 42, 0x21, "M01"},
                                           StateRow{{0x08, 0x08, 0, 0, 0}, 42, 0x08, "M08"},
                                           StateRow{{0x08, 0x04, 0, 0, 0x08}, 42, 0x10, "M12"},
                                           StateRow{{0x08, 0, 0, 0, 0x02}, 42, 0x40, "M00"}),
                         vt::PrintedName());

TEST_F(DorixState, UnchangedStateCommitsNothing) {
  copy_field(rec.Message, "before");
  status(0x08, 0x04);  // line interactive, but the state byte stays 0
  // The computed state equals the committed 0, so even two calls far enough apart have nothing to
  // commit, and the message stays although the status bytes differ.
  run_committed();
  EXPECT_EQ(rec.State, 0);
  EXPECT_EQ(field_str(rec.Message), "before");
}

TEST_F(DorixState, CommitRebuildsTheStatusWordAndItsFlags) {
  rec.CommStatus = COMM_OK;
  copy_field(rec.StatusText, "OK");
  rec.LastAnswerTime = 4321;
  copy_field(rec.AnswerTimeText, "then");
  status(0x0B, 0, 0x08);  // on battery, low; R2 bit 3 = status word bit 9
  run_committed();
  // The low byte is the state, 0x04 + 0x02 = 0x06, and bit 3 of the third status byte adds 0x0200.
  EXPECT_EQ(rec.UpsStatus, 0x0206);
  EXPECT_EQ(rec.DeviceData.StateWord, 0x06) << "the low byte of the status word";
  EXPECT_EQ(rec.DeviceData.StateFlags[2], 1);
  EXPECT_EQ(rec.DeviceData.StateFlags[3], 1);
  EXPECT_EQ(rec.DeviceData.StateFlags[4], 1);
  EXPECT_EQ(rec.DeviceData.StateFlags[7], 0);
  // The commit also carries the record's communication status and answer time into DeviceData; the
  // distinct values set above show that they are copied.
  EXPECT_EQ(rec.DeviceData.CommStatusCopy, COMM_OK);
  EXPECT_EQ(field_str(rec.DeviceData.StatusTextCopy), "OK");
  EXPECT_EQ(rec.DeviceData.LastAnswerTimeCopy, 4321u);
  EXPECT_EQ(field_str(rec.DeviceData.AnswerTimeTextCopy), "then");
}

TEST_F(DorixState, DebounceTiming) {
  status(0x0A);
  run(T0);
  run(T0 + 5);
  EXPECT_EQ(rec.State, 0) << "5 s is not longer than DelayOfAlarm 5";
  run(T0 + 6);
  EXPECT_EQ(rec.State, 0x04);
  // A zero time stamp means that no change is pending, which is why the later checks look at it.
  EXPECT_EQ(deb.diff_time_status, 0u);

  // Seen once, then the committed state again: the pending change is dropped.
  status(0x08);
  // State 0 now differs from the committed 0x04, so the time of this first sighting is kept.
  run(T0 + 10);
  EXPECT_EQ(deb.diff_time_status, T0 + 10);
  status(0x0A);
  run(T0 + 12);
  EXPECT_EQ(deb.diff_time_status, 0u);
  status(0x08);
  // This sighting must start a new wait. Had the stamp of T0 + 10 survived, the change would now
  // be 10 s old and would be committed at once.
  run(T0 + 20);
  EXPECT_EQ(rec.State, 0x04);

  // Another new state restarts the pending change.
  status(0x00);
  // 0x20 differs from the pending 0 as well as from the committed 0x04, so the stamp moves to T0 +
  // 22 and the wait starts again for the new state.
  run(T0 + 22);
  EXPECT_EQ(rec.State, 0x04);
  EXPECT_EQ(deb.stat_old, 0x20);
  EXPECT_EQ(deb.diff_time_status, T0 + 22);
}

TEST_F(DorixState, AlarmFlagsAreDebouncedIntoTheirElements) {
  // The four alarm sources are bits of bytes 405..408 of the block.
  u8 *t = reinterpret_cast<u8 *>(rec.DeviceData.AlarmText);
  t[3] = 0x01;
  t[4] = 0x04;
  t[2] = 0x02;
  t[1] = 0x04;
  run(T0);
  EXPECT_EQ(rec.DeviceData.StateFlags[0], 0);
  run(T0 + 6);
  // Four source bits raise elements 0, 1, 5 and 6; the rest stay 0 because the unit's state is
  // still 0.
  const u8 expected[10] = {1, 1, 0, 0, 0, 1, 1, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(rec.DeviceData.StateFlags, expected, 10));
  t[1] = 0;
  // Clearing is debounced like setting: the loss is first seen at T0 + 7 and takes effect at T0 +
  // 13, 6 s later. Element 5, whose source bit is still set, must not be disturbed.
  run(T0 + 7);
  run(T0 + 13);
  EXPECT_EQ(rec.DeviceData.StateFlags[6], 0);
  EXPECT_EQ(rec.DeviceData.StateFlags[5], 1);
}

/* ------------------------------------------------------ accept_RQ / accept_answer */

// Fixes the wall time the decoders read at t seconds since the epoch.
void set_wall(u32 t) { clock_set_for_test(TEST_WALL, static_cast<long long>(t) * 1000); }

class Accept : public ::testing::Test {
protected:
  // Points the shared pointers at zeroed records inside the fixture, so the acceptance code finds
  // the units of the test. The debounce table, the last packet kind and the error-control value
  // are globals and have to be reset, or a change pending in one test would carry over to the
  // next.
  void SetUp() override {
    std::memset(recs, 0, sizeof recs);
    std::memset(&header, 0, sizeof header);
    std::memcpy(saved_dev, SM_DEV, sizeof saved_dev);
    saved_sm = SM;
    saved_delay = INI.SystemSettings.DelayOfAlarm;
    saved_time = real_time.load();
    for (int i = 0; i < MAX_UPS; i++) SM_DEV[i] = &recs[i];
    SM = &header;
    set_wall(T0);
    real_time = T0;
    INI.SystemSettings.DelayOfAlarm = 5;
    std::memset(dorix_debounce, 0, sizeof dorix_debounce);
    last_serial_packet = 0;
    dorix_error_control = 0;
    set_messages();
  }
  void TearDown() override {
    std::memcpy(SM_DEV, saved_dev, sizeof saved_dev);
    SM = saved_sm;
    clock_set_for_test(TEST_WALL, -1);
    INI.SystemSettings.DelayOfAlarm = saved_delay;
    real_time = saved_time;
    bolo_nak = 0;
    bolo_badcrc = 0;
    port_lock = 0;
  }
  // Makes a slot look like a configured serial unit that has been silent: COMM_TIMEOUT turns into
  // COMM_OK only if an answer is credited to it. Slot and address are separate on purpose, since
  // answers are matched by address.
  DeviceRecord &unit(int slot, u8 family, u8 address) {
    DeviceRecord &r = recs[slot];
    snprintf(r.Name, sizeof r.Name, "UPS%d", slot);
    r.Family = family;
    r.Address = address;
    r.CommStatus = COMM_TIMEOUT;
    r.DeviceData.StatusBytes[0] = 0x08;
    return r;
  }
  int accept(const std::vector<u8> &f, u8 family, u16 polled) {
    // The current time comes from the wall clock fixed by set_wall(), so a test moves the debounce
    // forward by moving that clock.
    return accept_answer(f.data(), f.size(), family, polled, wall_seconds());
  }
  static constexpr u32 T0 = 1700000000;
  DeviceRecord recs[MAX_UPS];
  SharedHeader header;
  DeviceRecord *saved_dev[MAX_UPS];
  SharedHeader *saved_sm = nullptr;
  u8 saved_delay = 0;
  u32 saved_time = 0;
};

TEST_F(Accept, PolledUnitIsHeardAndDecoded) {
  DeviceRecord &r = unit(2, FAMILY_DORIX, 5);
  last_serial_packet = DORIX_RS;
  // Address 5 goes out as 0x26 and must find the unit in slot 2; the last argument is the polled
  // slot, not the address.
  EXPECT_EQ(accept(frame("RS", rs21(0x08, 0).s, -1, 5), FAMILY_DORIX, 2), ACCEPT_OK);
  EXPECT_EQ(r.LastAnswerTime, T0);
  char when[32];
  const time_t t = T0;
  ctime_r(&t, when);
  // ctime_r writes 24 characters and a newline; the stored text has to leave the newline out.
  EXPECT_EQ(field_str(r.AnswerTimeText), std::string(when, 24));
  EXPECT_EQ(r.CommStatus, COMM_OK);
  EXPECT_EQ(r.DeviceData.InputFrequency, 500);
  EXPECT_EQ(last_serial_packet.load(), DORIX_RS);
}

TEST_F(Accept, AnswerOfAnotherKindIsDecodedByItsKindAndTraced) {
  DeviceRecord &r = unit(0, FAMILY_DORIX, 0);
  // Keeps the GN rating unscaled, so that the 1500 sent below comes back as 1500.
  r.DeviceData.ConfigText[0] = '1';
  // Pretends that RS was asked for; the GN answer then has to be decoded as GN and become the last
  // packet kind.
  last_serial_packet = DORIX_RS;
  const u8 saved_debug = bDebug, saved_monitor = k_monitor;
  bDebug = 1;
  k_monitor = 1;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(accept(frame("GN", Data().num(0, 1500, 5).s), FAMILY_DORIX, 0), ACCEPT_OK);
  const std::string out = ::testing::internal::GetCapturedStdout();
  bDebug = saved_debug;
  k_monitor = saved_monitor;
  EXPECT_NE(out.find("\n\rDifferent DORIX packet received! "), std::string::npos) << out;
  EXPECT_EQ(last_serial_packet.load(), DORIX_GN);
  EXPECT_EQ(r.DeviceData.NominalPower, 1500);
}

TEST_F(Accept, GiAnswerSetsTheErrorControlOfThePort) {
  unit(0, FAMILY_DORIX, 0);
  accept(frame("GI", Data(56).put(44, "3xx01xx1xxxx").s), FAMILY_DORIX, 0);
  // The digit at data position 48 decides: '1' here, '0' in the last answer of this test, with the
  // other characters the same.
  EXPECT_EQ(dorix_error_control.load(), 1);
  accept(frame("RS", rs21(0x08, 0).s), FAMILY_DORIX, 0);
  EXPECT_EQ(dorix_error_control.load(), 1) << "only GI answers change it";
  accept(frame("GI", Data(56).put(44, "3xx00xx1xxxx").s), FAMILY_DORIX, 0);
  EXPECT_EQ(dorix_error_control.load(), 0);
}

// A dead unit must not look alive because another address answered.
TEST_F(Accept, AnswerOfAnotherUnitIsNotThePolledUnits) {
  DeviceRecord &polled = unit(0, FAMILY_DORIX, 0);
  DeviceRecord &other = unit(1, FAMILY_DORIX, 1);
  // The result speaks of the polled unit only. The answer itself is not wasted: the unit that owns
  // address 1 is marked as heard and gets the data.
  EXPECT_EQ(accept(frame("RS", rs21(0x08, 0).s, -1, 1), FAMILY_DORIX, 0), ACCEPT_NOT_POLLED);
  EXPECT_EQ(polled.CommStatus, COMM_TIMEOUT);
  EXPECT_EQ(polled.LastAnswerTime, 0u);
  EXPECT_EQ(polled.DeviceData.InputFrequency, 0);
  EXPECT_EQ(other.CommStatus, COMM_OK);
  EXPECT_EQ(other.DeviceData.InputFrequency, 500);
}

TEST_F(Accept, RecordsThatDoNotTakeSerialAnswers) {
  // Each row starts from a unit that would accept the answer and breaks exactly one condition, so
  // a failure points to the condition that is no longer checked.
  const struct {
    const char *name;
    std::function<void(DeviceRecord &)> spoil;
  } rows[] = {
      {"free slot", [](DeviceRecord &r) { r.Name[0] = '\0'; }},
      {"networked unit", [](DeviceRecord &r) { r.Connection = 2; }},
      {"other family", [](DeviceRecord &r) { r.Family = FAMILY_DORIX_STS; }},
      {"other port", [](DeviceRecord &r) { r.PortIndex = 1; }},
      {"busy record", [](DeviceRecord &r) { r.Busy = 1; }},
      {"other address", [](DeviceRecord &r) { r.Address = 4; }},
  };
  for (const auto &row : rows) {
    SetUp();
    DeviceRecord &r = unit(3, FAMILY_DORIX, 0);
    row.spoil(r);
    EXPECT_EQ(accept(frame("RS", rs21(0x08, 0).s), FAMILY_DORIX, 3), ACCEPT_NOT_POLLED) << row.name;
    EXPECT_EQ(r.CommStatus, COMM_TIMEOUT) << row.name;
    EXPECT_EQ(r.DeviceData.InputFrequency, 0) << row.name;
  }
}

TEST_F(Accept, NotStxFrameRefreshesButDecodesNothing) {
  DeviceRecord &r = unit(0, FAMILY_DORIX, 0);
  std::vector<u8> f = frame("RS", rs21(0x08, 0).s);
  f[0] = 0x7F;
  // The address byte still matches, so the unit counts as heard even though dorix_decode() rejects
  // the frame for its first byte.
  EXPECT_EQ(accept(f, FAMILY_DORIX, 0), ACCEPT_OK);
  EXPECT_EQ(r.CommStatus, COMM_OK);
  EXPECT_EQ(r.DeviceData.InputFrequency, 0);
}

// The first answer byte carries the address, added to 0xC0 for variant 0 and to 0xF0 for variant
// 1: address 3 gives 0xC3 or 0xF3. The extended answer to variant 2 is recognised by 0xB0 and
// 0xA4.
struct VantoAcceptRow {
  u8 address, variant, first, second;
  int result;
};

TEST_F(Accept, VantoAnswersCountWhenTheyAreTheUnitsOwn) {
  const VantoAcceptRow rows[] = {
      {3, 0, 0xC3, 0x67, ACCEPT_OK},          // variant 0 at address 3
      {0, 1, 0xF0, 0x67, ACCEPT_OK},          // variant 1 at address 0
      {2, 1, 0xF2, 0x67, ACCEPT_OK},          // variant 1 at address 2: heard, though not decoded
      {15, 1, 0xFF, 0x67, ACCEPT_OK},         // variant 1 at the highest address
      {4, 2, 0xB0, 0xA4, ACCEPT_OK},          // extended answer
      {3, 0, 0xC4, 0x67, ACCEPT_NOT_POLLED},  // another unit's answer
      {3, 1, 0xF4, 0x67, ACCEPT_NOT_POLLED},  // another unit's variant-1 answer
      {3, 1, 0xF3, 0xA4, ACCEPT_NOT_POLLED},  // not a status answer
      {3, 2, 0xC4, 0x67, ACCEPT_NOT_POLLED},  // variant 2 takes only the extended answer or its own
  };
  for (const auto &row : rows) {
    SetUp();
    DeviceRecord &r = unit(1, FAMILY_VANTO, row.address);
    r.PollVariant = row.variant;
    // The second byte equals the frame length, 0xA4 = 164 and 0x67 = 103, so the buffer is sized
    // to agree with it.
    std::vector<u8> f(row.second == 0xA4 ? 164 : 103, 0x11);
    f[0] = row.first;
    f[1] = row.second;
    const DeviceData before = r.DeviceData;
    EXPECT_EQ(accept(f, FAMILY_VANTO, 1), row.result) << std::hex << int(row.first);
    EXPECT_EQ(r.CommStatus == COMM_OK, row.result == ACCEPT_OK) << std::hex << int(row.first);
    EXPECT_EQ(r.LastAnswerTime == T0, row.result == ACCEPT_OK) << std::hex << int(row.first);
    EXPECT_EQ(0, std::memcmp(&r.DeviceData, &before, sizeof before)) << "the receiver decodes VANTO answers";
  }
}

TEST_F(Accept, DebounceIsKeptPerUnit) {
  DeviceRecord &a = unit(0, FAMILY_DORIX, 0);
  DeviceRecord &b = unit(1, FAMILY_DORIX, 1);
  // A's change is first seen at T0 and again at T0 + 6, which is past the 5 s delay. B answers at
  // T0 + 3 with a state equal to its committed one, which would drop the pending change if both
  // units shared one debounce entry.
  accept(frame("RS", rs21(0x0A, 0).s, -1, 0), FAMILY_DORIX, 0);  // A on battery: pending
  set_wall(wall_seconds() + 3);
  accept(frame("RS", rs21(0x08, 0).s, -1, 1), FAMILY_DORIX, 1);  // B steady
  set_wall(wall_seconds() + 3);
  accept(frame("RS", rs21(0x0A, 0).s, -1, 0), FAMILY_DORIX, 0);
  EXPECT_EQ(a.State, 0x04) << "B's steady answer must not cancel A's pending change";
  EXPECT_EQ(a.UpsStatus & UPS_STATUS_ON_BATTERY, UPS_STATUS_ON_BATTERY);
  EXPECT_EQ(b.State, 0);
  char msg[30];
  ASSERT_EQ(decode_state_message(0, msg), 1);
  // The runtime 42 is the 0x02A that rs21() places at position 31.
  EXPECT_EQ(field_str(msg, sizeof msg), "M04 M02 42 M03");
}

// The engine restores the committed message after every accepted answer: it
// must read as the record's Message did right after the commit.
TEST_F(Accept, CommittedMessageEndsInsideItsField) {
  // Texts of full width, a different letter for each row, make the message longer than its 30-byte
  // field; row 4 consists of 'e', the letter expected at the end.
  for (int i = 0; i < SYS_MESS_ROWS; i++) {
    std::memset(sys_mess[i], 'a' + i, SYS_MESS_WIDTH);
    sys_mess[i][SYS_MESS_WIDTH] = '\0';
  }
  DeviceRecord &r = unit(5, FAMILY_DORIX, 0);
  accept(frame("RS", rs21(0x0A, 0).s), FAMILY_DORIX, 5);
  set_wall(wall_seconds() + 6);
  accept(frame("RS", rs21(0x0A, 0).s), FAMILY_DORIX, 5);
  ASSERT_EQ(r.State, 0x04);
  char msg[30];
  ASSERT_EQ(decode_state_message(5, msg), 1);
  // Compares all 30 bytes, not just the text, so the rebuilt message must be cut at the same place
  // as the stored one and end in a NUL within the field.
  EXPECT_EQ(0, std::memcmp(msg, r.Message, sizeof msg));
  EXPECT_EQ(std::string(msg, 30), std::string(29, 'e') + '\0');
}

TEST_F(Accept, AcceptRqReportsRefusedFramesFirst) {
  DeviceRecord &r = unit(0, FAMILY_DORIX, 0);
  header.PortRequest.CurrentDevice = 0;
  const std::vector<u8> f = frame("RS", rs21(0x08, 0).s);
  // accept_RQ() takes no arguments: it works on the receive buffer, its count, actual_type and the
  // polled slot in the shared header, all of which have to be set first.
  std::memcpy(buffer, f.data(), f.size());
  buf_ptr = static_cast<s32>(f.size());

  // The first row sets both flags and expects the NAK to win over the bad check. A good frame lies
  // in the buffer throughout, so a refusal can come only from the flags.
  const struct {
    u8 family;
    s32 nak, badcrc;
    int result;
    s32 nak_after;
  } rows[] = {
      {FAMILY_DORIX, 1, 1, ACCEPT_NAK, 0},
      {FAMILY_DORIX, 0, 1, ACCEPT_BAD_CRC, 0},
      {FAMILY_DORIX_STS, 1, 0, ACCEPT_NAK, 0},
      {FAMILY_VANTO, 0, 1, ACCEPT_BAD_CRC, 0},
      {FAMILY_DORIX, 0, 0, ACCEPT_OK, 0},
  };
  for (const auto &row : rows) {
    actual_type = row.family;
    bolo_nak = row.nak;
    bolo_badcrc = row.badcrc;
    // Taken before each call, because the lock must be released on refusal as well as on
    // acceptance.
    port_lock = 1;
    r.CommStatus = COMM_TIMEOUT;
    EXPECT_EQ(accept_RQ(), row.result) << int(row.family);
    EXPECT_EQ(bolo_nak.load(), row.nak_after);
    EXPECT_EQ(port_lock.load(), 0);
    EXPECT_EQ(r.CommStatus, row.result == ACCEPT_OK ? COMM_OK : COMM_TIMEOUT) << "refused frames touch no unit";
  }
  // A buffer count beyond the buffer is bounded.
  actual_type = FAMILY_DORIX;
  // The frame copied above still begins the buffer, so once the count has been cut to the buffer
  // size the answer is accepted as before.
  buf_ptr = RX_BUFFER_SIZE + 100;
  EXPECT_EQ(accept_RQ(), ACCEPT_OK);
  buf_ptr = 0;
}

}  // namespace
