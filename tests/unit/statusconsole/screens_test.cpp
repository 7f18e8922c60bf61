// The status console's pages as cells, without a terminal: the status
// header, the basic overview, the standard screen's layouts and the detail
// screen's units, the status and alarm lists with their paging, and the
// identification tables.  The language is the test language: text n is
// "Tnnn".
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "statusconsole/screens.h"

namespace {

// Each test fills one device record in memory, asks a page function for its cells, and compares
// the result as plain text and colours, so no terminal is needed. The setup loads the texts,
// replaces them with numbered ones and leaves a connected VANTO record without runtime or charge.
// Because the view points at the record, a test may change the record between calls and the next
// page shows the change. The helpers below turn cells into rows, colours and indicator lists, and
// rows are compared without their trailing blanks. Tests that overwrite a language text rely on
// the setup refilling all of them for the next test.
class Screens : public ::testing::Test {
 protected:
  DeviceRecord rec;
  ScreenView view;

  void SetUp() override {
    ASSERT_EQ(AllocText(), 0);
    // The texts must be allocated before this loop writes into them. Three digits with leading
    // zeros make text 16 read "T016", so a search for one number cannot hit part of another.
    for (int i = 0; i < LANG_TEXTS; i++) snprintf(LangText[i], LANG_TEXT_WIDTH + 1, "T%03d", i);
    memset(&rec, 0, sizeof rec);
    copy_field(rec.Name, "Ups1");
    rec.DataValid = 1;
    rec.Family = FAMILY_VANTO;
    // 0xFFFF stands for "no value" in both fields. A zero would count as a real reading and bring
    // the runtime and charge rows onto the pages.
    rec.Runtime = 0xFFFF;
    rec.Capacity = 0xFFFF;
    view = ScreenView{&rec, false, false, "", 1};
  }
  void TearDown() override { FreeText(); }

  // Copies only the characters given, without a terminating NUL, so what stood behind them in the
  // field stays. Clear DeviceData first when a shorter text follows a longer one. The other
  // readings in DeviceData survive the switch to DORIX.
  void dorix(const char *config) {
    rec.Family = FAMILY_DORIX;
    memcpy(rec.DeviceData.ConfigText, config, strlen(config));
  }
};

// The text of one row as a terminal shows the cells: a cell moved to column
// c (c >= 1) starts at the terminal's column c, column 0 counts as 1, and a
// cell that follows the one before it on its row is printed right after it.
std::string row_text(const Cells &cells, int row) {
  std::string line(80, ' ');
  const Cell *prev = nullptr;
  size_t at = 0;
  for (const Cell &c : cells) {
    // Without this test a cell at column 0 with text "abc" and its neighbour at column 3 would
    // collide: column 3 alone means index 2, which would overwrite the "c". As a follower it goes
    // on at index 3.
    bool follows = prev != nullptr && prev->row == c.row && prev->col + static_cast<int>(prev->text.size()) == c.col;
    prev = &c;
    // Runs for cells of other rows too. That does no harm, since a cell on the wanted row either
    // resets the position here or follows one that was just printed on that row.
    if (!follows) at = c.col > 0 ? static_cast<size_t>(c.col - 1) : 0;
    if (c.row != row) continue;
    for (size_t i = 0; i < c.text.size() && at < line.size(); i++) line[at++] = c.text[i];
  }
  // Trailing blanks are cut, so an expected row must not end in one. A row without any text gives
  // an empty string.
  size_t end = line.find_last_not_of(' ');
  return end == std::string::npos ? "" : line.substr(0, end + 1);
}

// The colour of the cell whose text contains what.
int colour_of(const Cells &cells, const std::string &what) {
  // The first match in cell order wins, and the text must lie within one cell; a string spread
  // over two neighbouring cells is not found. The -1 for "none" is what has_text relies on, so no
  // colour may have that value.
  for (const Cell &c : cells)
    if (c.text.find(what) != std::string::npos) return c.colour;
  return -1;
}

bool has_text(const Cells &cells, const std::string &what) { return colour_of(cells, what) != -1; }

// Drops blank rows and leading blanks, so an index into the result is not a screen row. Use
// row_text where the position matters.
std::vector<std::string> trimmed_rows(const Cells &cells) {
  std::vector<std::string> rows;
  for (int r = 0; r < 25; r++) {
    std::string t = row_text(cells, r);
    size_t start = t.find_first_not_of(' ');
    if (start != std::string::npos) rows.push_back(t.substr(start));
  }
  return rows;
}

/* ------------------------------------------------------------ header */

TEST_F(Screens, HeaderForEachConnectionAndState) {
  copy_field(rec.Host, "10.0.0.9");
  rec.DeviceNo = 3;
  struct {
    u8 connection;
    const char *text;
  } cases[] = {{0, "Ups1  (T103)"},
               {1, "Ups1  (T104)"},
               {2, "Ups1  (SNMP - 10.0.0.9 - 3)"},
               {3, "Ups1  (TCPIP - 10.0.0.9 - 3)"},
               {4, "Ups1  (VKT300 - 10.0.0.9 - 3)"},
               {5, "Ups1  (SNMP(1628) - 10.0.0.9 - 3)"}};
  for (const auto &c : cases) {
    rec.Connection = c.connection;
    Cells cells = status_header_cells(view);
    EXPECT_EQ(row_text(cells, 5), std::string(c.text) + " T538") << int(c.connection);
    EXPECT_EQ(colour_of(cells, "T538"), COLOUR_GREEN);
    EXPECT_EQ(colour_of(cells, "Ups1"), COLOUR_CYAN);
    EXPECT_EQ(row_text(cells, 6), std::string(70, '-'));
  }
  // The record still has connection 5 from the last pass of the loop. The expected TCPIP line with
  // the view's own host and device shows that the remote view overrides the record's connection,
  // host and device number.
  view.remote = true;
  view.remote_host = "192.168.7.7";
  view.remote_device = 4;
  EXPECT_EQ(row_text(status_header_cells(view), 5), "Ups1  (TCPIP - 192.168.7.7 - 4) T538");

  rec.Family = FAMILY_DORIX_STS;
  EXPECT_EQ(colour_of(status_header_cells(view), "T476"), COLOUR_RED);
  rec.Family = FAMILY_KELMA;
  EXPECT_EQ(colour_of(status_header_cells(view), "T476"), COLOUR_RED);
}

// A lost link shows the record's message when it is the no-data text 448 as
// cut to the 30-character field, else text 539; red either way.
TEST_F(Screens, LostLinkStateTextComparesText448AsCutToTheField) {
  const std::string long448 = "No data from the daemon at this moment, sorry";
  snprintf(LangText[448], LANG_TEXT_WIDTH + 1, "%s", long448.c_str());
  memcpy(rec.Message, long448.data(), sizeof rec.Message);  // full field, no NUL
  view.link_lost = true;
  Cells cells = status_header_cells(view);
  // The 45-character text cut to 30 reads "No data from the daemon at thi". Comparing the whole
  // text with the field would never match, and the page would fall back to text 539.
  EXPECT_NE(row_text(cells, 5).find(long448.substr(0, 30)), std::string::npos);
  EXPECT_EQ(colour_of(cells, long448.substr(0, 30)), COLOUR_RED);

  copy_field(rec.Message, "Battery low");
  cells = status_header_cells(view);
  EXPECT_EQ(colour_of(cells, "T539"), COLOUR_RED);
  EXPECT_FALSE(has_text(cells, "Battery low"));
}

TEST_F(Screens, RecordTextsAreBoundedAndControlCharactersReplaced) {
  // The ten bytes include an escape, a line feed and a delete, and each must come out as a dot.
  // The loop below only rules out codes under 0x20, so the delete (0x7f) is covered by the row
  // comparison alone.
  memcpy(rec.Name, "Ab\x1b[2Jc\nd\x7f", 10);
  Cells cells = status_header_cells(view);
  EXPECT_EQ(row_text(cells, 5).substr(0, 10), "Ab.[2Jc.d.");
  for (const Cell &c : cells)
    for (char ch : c.text) EXPECT_GE(static_cast<unsigned char>(ch), 0x20);

  dorix("41");
  memcpy(rec.DeviceData.IdentText1, "ABCDEFGHIJKLMNOP", 16);  // full field
  // A mark outside the 16-character field: if the page read on past a field that has no NUL, the Z
  // would show up and the exact row comparison would fail.
  rec.DeviceData.IdentText1End = 'Z';
  cells = ident_cells(rec);
  EXPECT_EQ(row_text(cells, 7), std::string(14, ' ') + "T094: ABCDEFGHIJKLMNOP");
}

/* ------------------------------------------------------------ basic */

TEST_F(Screens, BasicOverviewOnBattery) {
  copy_field(rec.ModelCode, "VANTO-1-1000-XX");
  rec.UpsStatus = 0x0004;
  Cells cells = basic_cells(view);
  std::vector<std::string> rows = trimmed_rows(cells);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], "T081: Ups1     T092: VANTO-1-1000-XX");
  // The series name after T502 depends on the model code: the next test keeps the family but uses
  // an unknown code and gets text 476 instead.
  EXPECT_EQ(rows[1], "T501: T103     T502: VANTO");
  EXPECT_EQ(rows[2], "T085: [0004] T538");
  EXPECT_EQ(rows[3], "[T016]     [T503]     [T504]     [T022]");
  EXPECT_EQ(colour_of(cells, "[T016]"), COLOUR_YELLOW);
  EXPECT_EQ(colour_of(cells, "[T503]"), COLOUR_GREEN);
  EXPECT_EQ(colour_of(cells, "[T504]"), COLOUR_GREEN);
  EXPECT_EQ(colour_of(cells, "[T022]"), COLOUR_RED);
  EXPECT_EQ(colour_of(cells, "[0004]"), COLOUR_GREEN);
  // Centred: (70 - 39) / 2 = 15 blanks before the indicator line.
  EXPECT_EQ(row_text(cells, 13), std::string(15, ' ') + rows[3]);

  // With the link lost the four indicators give way to text 539 alone, and the status line turns
  // red while still showing the last status word.
  view.link_lost = true;
  cells = basic_cells(view);
  EXPECT_FALSE(has_text(cells, "[T016]"));
  EXPECT_EQ(colour_of(cells, "[0004] T539"), COLOUR_RED);
  EXPECT_EQ(trimmed_rows(cells).back(), "T539");
}

TEST_F(Screens, BasicOverviewLongLineStartsAtColumnZero) {
  copy_field(rec.ModelCode, "NOT-A-KNOWN-MODEL");
  // Sixty characters plus ": Ups1" already take 66, and the model half brings the line past 70.
  // Centring would then give a negative start, so the line has to begin at the left edge.
  snprintf(LangText[81], LANG_TEXT_WIDTH + 1, "%s", std::string(60, 'x').c_str());
  Cells cells = basic_cells(view);
  EXPECT_EQ(row_text(cells, 7).substr(0, 3), "xxx");
  EXPECT_NE(row_text(cells, 9).find("T502: T476"), std::string::npos);
}

/* ------------------------------------------------------------ standard */

std::vector<std::string> indicators(const Cells &cells) {
  std::vector<std::string> out;
  for (const Cell &c : cells)
    if (c.col == 0 && c.text[0] == '[') out.push_back(c.text);
  return out;
}

TEST_F(Screens, StandardLayoutByConfigCharacters) {
  typedef std::vector<std::string> V;
  dorix("12");  // class '2': layout 1
  rec.DeviceData.RsBit8 = 1;
  EXPECT_EQ(indicators(standard_cells(view)),
            (V{"[T014]", "[T015]", "[T016]", "[T017]", "[T019]", "[T021]", "[T022]", "[T041]", "[T020]"}));
  memcpy(rec.DeviceData.FirmwareText, "QVR352", 6);
  EXPECT_EQ(indicators(standard_cells(view)).back(), "[T041]") << "no text-20 indicator with QVR352 firmware";

  // Clears the firmware text and RsBit8 of the case before; the family lies outside DeviceData and
  // is set again by dorix.
  memset(&rec.DeviceData, 0, sizeof rec.DeviceData);
  dorix("13");  // class '3', one phase: layout 2
  Cells cells = standard_cells(view);
  EXPECT_EQ(indicators(cells), (V{"[T014]", "[T015]", "[T016]", "[T017]", "[T018]", "[T019]", "[T020]", "[T021]",
                                  "[T022]"}));
  EXPECT_EQ(row_text(cells, 8).find("T038"), std::string::npos) << "one phase outside layout 3";

  dorix("44");  // class '4', three and three: layout 3 with text 44
  rec.UpsStatus = 1 << 12;
  cells = standard_cells(view);
  EXPECT_EQ(indicators(cells).back(), "[T044]");
  EXPECT_EQ(colour_of(cells, "[T044]"), COLOUR_GREEN);
  EXPECT_NE(row_text(cells, 8).find("T039:"), std::string::npos);
  EXPECT_NE(row_text(cells, 12).find("T038:"), std::string::npos);

  // The second character still selects layout 3, while the first sets the phases: '2' means one
  // input and three outputs. So row 8 stops after the first phase and row 10 goes on to the third.
  dorix("24");  // one input, three output phases
  cells = standard_cells(view);
  EXPECT_EQ(row_text(cells, 8).find("T038"), std::string::npos);
  EXPECT_NE(row_text(cells, 10).find("T039:"), std::string::npos);
}

TEST_F(Screens, StandardValuesUnitsAndMissingCharge) {
  DeviceData &d = rec.DeviceData;
  d.InputVoltage[0] = 231;
  d.Load[0] = 42;
  d.OutputVoltage[0] = 229;
  d.BatteryVoltage = 54;
  d.OutputFrequency = 501;
  rec.Runtime = 125;
  rec.Capacity = 80;
  d.BatteryCapacity = 80;
  Cells cells = standard_cells(view);
  // The first 25 columns belong to the indicators and are cut off here. Phases that read 0 are
  // still printed.
  EXPECT_EQ(row_text(cells, 8).substr(25), "    T037: 231 V     T038: 0 V       T039: 0 V") << "VANTO: three phases";
  EXPECT_EQ(colour_of(cells, " 231 V"), COLOUR_CYAN);
  EXPECT_NE(row_text(cells, 10).find("T037: 42 %"), std::string::npos);
  EXPECT_NE(row_text(cells, 13).find("T042: 54 V"), std::string::npos) << "VANTO battery volts unscaled";
  EXPECT_NE(row_text(cells, 14).find("T027: 80 %"), std::string::npos);
  // Frequencies are held in tenths, so 501 reads 50.1 Hz. Runtime is in minutes: 125 / 60 = 2 with
  // 5 left over gives 2:05.
  EXPECT_NE(row_text(cells, 15).find("T506: 50.1 Hz"), std::string::npos);
  EXPECT_NE(row_text(cells, 16).find("T024: 2:05"), std::string::npos);

  dorix("12");
  rec.Capacity = 0xFFFF;
  cells = standard_cells(view);
  EXPECT_NE(row_text(cells, 13).find("T042: 5.4 V"), std::string::npos) << "DORIX battery volts in 0.1 V";
  EXPECT_EQ(row_text(cells, 14).find("T027"), std::string::npos);
  EXPECT_NE(row_text(cells, 15).find("T506: 50.1 Hz"), std::string::npos);
  // Runtime is still 125 here, and DeviceData still holds a charge of 80. The missing record
  // Capacity alone hides both rows.
  EXPECT_EQ(row_text(cells, 16).find("T024"), std::string::npos);
}

TEST_F(Screens, StandardWithLostLinkOrOtherFamily) {
  rec.Runtime = 61;
  rec.Capacity = 50;
  view.link_lost = true;
  Cells cells = standard_cells(view);
  EXPECT_TRUE(indicators(cells).empty());
  EXPECT_NE(row_text(cells, 8).find("T037: ???"), std::string::npos);
  EXPECT_EQ(colour_of(cells, " ???"), COLOUR_GREY);

  view.link_lost = false;
  rec.Family = FAMILY_KELMA;
  cells = standard_cells(view);
  EXPECT_EQ(indicators(cells).size(), 4u);
  EXPECT_NE(row_text(cells, 12).find("T024: 1:01"), std::string::npos);
  EXPECT_EQ(row_text(cells, 8).find("T037"), std::string::npos);
  view.link_lost = true;
  // For this family the runtime stands on row 12 below the indicators, but on row 8 once the lost
  // link has removed them.
  EXPECT_NE(row_text(standard_cells(view), 8).find("T024: ???"), std::string::npos);
}

/* ------------------------------------------------------------ detail */

TEST_F(Screens, DetailVantoBatteryCurrentTemperatureAndShift) {
  DeviceData &d = rec.DeviceData;
  d.InputFrequency = 499;
  d.InputVoltage[1] = 230;
  d.InputCurrent[1] = 7;
  d.BatteryCurrent = 250;
  d.BatteryCurrentDir = 0;
  d.Temperature = 255;
  d.BatteryCapacity = 0xFFFF;
  Cells cells = detail_cells(view);
  EXPECT_NE(row_text(cells, 7).find("T029: 49.9 Hz"), std::string::npos);
  EXPECT_NE(row_text(cells, 8).find("T038: 230 V - 7 A"), std::string::npos);
  // Direction 0 prints the raw 250 as -2.5 and direction 1, further down, prints it as 25.0, so
  // the two directions differ in scale as well as sign.
  EXPECT_NE(row_text(cells, 9).find("T050: -2.5 A"), std::string::npos);
  EXPECT_NE(row_text(cells, 9).find("T518: ?"), std::string::npos);
  // 255 marks a missing temperature, while 254 is still shown as a number. The row also moves from
  // 15 to 16 once a runtime row is inserted above it.
  EXPECT_EQ(row_text(cells, 15), "T055: ?");

  d.BatteryCurrentDir = 1;
  d.Temperature = 254;
  rec.Runtime = 90;
  rec.Capacity = 70;
  cells = detail_cells(view);
  EXPECT_NE(row_text(cells, 9).find("T024: 1:30"), std::string::npos);
  EXPECT_NE(row_text(cells, 10).find("T050:  25.0 A"), std::string::npos) << "battery row moves below the runtime";
  EXPECT_EQ(row_text(cells, 16), "T055: 254");

  d.BatteryCurrent = 0xFFFF;
  EXPECT_NE(row_text(detail_cells(view), 10).find("T050: ?"), std::string::npos);

  view.link_lost = true;
  EXPECT_TRUE(detail_cells(view).empty());
  view.link_lost = false;
  rec.Family = FAMILY_DORIX_STS;
  EXPECT_TRUE(detail_cells(view).empty());
}

TEST_F(Screens, DetailDorixLayouts) {
  DeviceData &d = rec.DeviceData;
  dorix("43");
  d.InputVoltage[2] = 400;
  d.InputCurrent[0] = 0xFFFF;
  d.InputCurrent[2] = 15;
  d.OutputVoltage[0] = 230;
  d.OutputCurrent[0] = 123;
  d.BatteryCurrent = 0xFFFF;
  Cells cells = detail_cells(view);
  EXPECT_NE(row_text(cells, 8).find("T039: 400 V"), std::string::npos);
  // Phase 3 has a current of 15, yet the missing value of phase 1 hides them all. Searching for a
  // bare "A" works only because the test texts contain no such letter.
  EXPECT_EQ(row_text(cells, 8).find("A"), std::string::npos) << "currents hidden while phase 1 has none";
  EXPECT_EQ(row_text(cells, 9).find("T050"), std::string::npos);
  EXPECT_NE(row_text(cells, 11).find("T037: 230 V - 12.3 A"), std::string::npos);
  EXPECT_NE(row_text(cells, 11).find("T038:"), std::string::npos);

  // The reference d stays valid, as the memory is cleared in place.
  memset(&rec.DeviceData, 0, sizeof rec.DeviceData);
  dorix("13");  // class 3 but one phase: single-phase layout
  copy_field(d.FirmwareText, "QVR100");
  d.BatteryRuntime = 75;
  rec.Runtime = 75;
  rec.Capacity = 0xFFFF;
  cells = detail_cells(view);
  EXPECT_NE(row_text(cells, 8).find("T095: QVR100"), std::string::npos);
  EXPECT_EQ(row_text(cells, 12), "") << "charge and runtime row needs both values";
  rec.Capacity = 60;
  d.BatteryCapacity = 0xFFFF;
  // The record's Capacity decides whether the row appears, but the printed charge comes from
  // DeviceData, where 0xFFFF gives a question mark.
  EXPECT_NE(row_text(detail_cells(view), 12).find("T518: ?"), std::string::npos);
  EXPECT_NE(row_text(detail_cells(view), 12).find("T024: 1:15"), std::string::npos);
}

/* ------------------------------------------------------------ lists */

TEST_F(Screens, StatusListByModelDigit) {
  typedef std::vector<std::string> V;
  u8 *bits = rec.DeviceData.StatusBytes;
  // The last decimal digit of the model number selects the text table: 3052 gives 2, 104 gives 4
  // and 31 gives 1. Three bits are set but two lines expected, so a set bit without a text in the
  // table is skipped.
  rec.DeviceData.ModelNumber = 3052;  // digit 2
  set_bit(bits, 64, 1);
  set_bit(bits, 65, 1);
  set_bit(bits, 67, 1);
  EXPECT_EQ(status_list_lines(rec, false), (V{"T175", "T306"}));

  memset(bits, 0, 12);
  rec.DeviceData.ModelNumber = 104;  // digit 4
  set_bit(bits, 74, 1);
  set_bit(bits, 75, 1);
  EXPECT_EQ(status_list_lines(rec, false), (V{"T281"}));

  rec.DeviceData.ModelNumber = 31;  // digit 1
  memset(bits, 0, 12);
  // Bits 0 and 95 are the ends of the 12 status bytes. Their texts are 111 plus the bit number,
  // 111 and 206; bits 65 to 67 have no text under digit 1.
  for (u8 j : {0, 65, 66, 67, 95}) set_bit(bits, j, 1);
  EXPECT_EQ(status_list_lines(rec, false), (V{"T111", "T206"}));
  EXPECT_TRUE(status_list_lines(rec, true).empty());

  rec.Family = FAMILY_DORIX;
  memset(bits, 0xFF, 12);
  V lines = status_list_lines(rec, false);
  // All 96 bits are set, but this family has only the 20 consecutive texts 332 to 351.
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines.front(), "T332");
  EXPECT_EQ(lines.back(), "T351");
}

TEST_F(Screens, AlarmListStateByteAndAlarmBits) {
  typedef std::vector<std::string> V;
  // 0x0081 sets bits 0 and 7, and the text is 308 plus the bit number: 308 and 315.
  rec.DeviceData.StateWord = 0x0081;
  EXPECT_EQ(alarm_list_lines(rec, false), (V{"T308", "T315"}));
  rec.DeviceData.StateWord = 0;
  rec.DeviceData.ModelNumber = 104;
  set_bit(rec.DeviceData.AlarmBytes, 2, 1);
  set_bit(rec.DeviceData.AlarmBytes, 3, 1);
  // Bits 2 and 3 normally give texts 354 and 355, as model 103 shows below. Under digit 4, bit 2
  // has text 376 instead.
  EXPECT_EQ(alarm_list_lines(rec, false), (V{"T376", "T355"}));
  rec.DeviceData.ModelNumber = 103;
  EXPECT_EQ(alarm_list_lines(rec, false), (V{"T354", "T355"}));
  rec.Family = FAMILY_DORIX;
  EXPECT_TRUE(alarm_list_lines(rec, false).empty());
}

TEST_F(Screens, ListPagesOfEightThenBackToTheFirst) {
  std::vector<std::string> lines;
  for (int i = 0; i < 12; i++) lines.push_back("L" + std::to_string(i));
  int counter = 0;
  // The call shows the page the counter points to and then moves the counter on, or back to 0
  // after the last page. Twelve lines make pages of 8 and 4, with the page line two rows below the
  // last entry, on row 16 and then row 12.
  Cells first = list_page_cells(lines, &counter, 519);
  EXPECT_EQ(row_text(first, 7), "L0");
  EXPECT_EQ(row_text(first, 14), "L7");
  EXPECT_EQ(row_text(first, 16), "T548 1");
  EXPECT_EQ(counter, 1);
  Cells second = list_page_cells(lines, &counter, 519);
  EXPECT_EQ(row_text(second, 7), "L8");
  EXPECT_EQ(row_text(second, 10), "L11");
  EXPECT_EQ(row_text(second, 12), "T548 2");
  EXPECT_EQ(counter, 0);
  EXPECT_EQ(row_text(list_page_cells(lines, &counter, 519), 7), "L0");

  // A list that shrank below the counter starts again; 8 lines get no page line.
  counter = 5;
  lines.resize(8);
  Cells eight = list_page_cells(lines, &counter, 519);
  EXPECT_EQ(trimmed_rows(eight).size(), 8u);
  EXPECT_EQ(counter, 0);
  lines.clear();
  EXPECT_EQ(row_text(list_page_cells(lines, &counter, 520), 7), "T520");
}

/* ------------------------------------------------------------ ident */

TEST_F(Screens, DorixPowerLinesIn32Bits) {
  struct {
    const char *config;
    u16 power;
    u16 active;
    const char *line11;
    const char *line12;
  } cases[] = {
      {"4", 29, 20, "T516: 2900", "T053: 2000"},  {"4", 30, 24, "T054: 3.0", "T517: 2.4"},
      {"1", 3000, 2400, "T054: 3.0", "T517: 2.4"}, {"1", 2999, 2100, "T516: 2999", "T053: 2100"},
      {"2", 700, 650, "T054: 70.0", "T517: 65.0"},
  };
  // Configurations '4' and '2' hold power in hundreds, '1' in single units. From a nominal 3000
  // both lines switch to thousands with one decimal, so 24 reads 2.4 although 2400 alone is below
  // the limit. 700 * 100 = 70000 does not fit 16 bits and would come out wrong in a u16.
  for (const auto &c : cases) {
    memset(&rec.DeviceData, 0, sizeof rec.DeviceData);
    dorix(c.config);
    rec.DeviceData.NominalPower = c.power;
    rec.DeviceData.NominalActivePower = c.active;
    Cells cells = ident_cells(rec);
    EXPECT_EQ(row_text(cells, 11), std::string(14, ' ') + c.line11) << c.config << " " << c.power;
    EXPECT_EQ(row_text(cells, 12), std::string(14, ' ') + c.line12) << c.config << " " << c.power;
  }
  // An unknown first character leaves the phase entry empty. '3' means three phases in and one
  // out, which gives texts 106 and 105.
  rec.DeviceData.ConfigText[0] = '7';
  EXPECT_EQ(row_text(ident_cells(rec), 10), std::string(14, ' ') + "T098:");
  rec.DeviceData.ConfigText[0] = '3';
  EXPECT_EQ(row_text(ident_cells(rec), 10), std::string(14, ' ') + "T098: T106//T105");
  rec.DeviceData.GnValue6 = 123;
  EXPECT_EQ(row_text(ident_cells(rec), 16), std::string(14, ' ') + "T513: 12.3");
}

TEST_F(Screens, IdentTablesOfVantoAndShortDorix) {
  rec.DeviceData.ModelNumber = 3100;
  rec.DeviceData.NominalActivePower = 8;
  rec.DeviceData.BatteryAh = 17;
  rec.DeviceData.ConfigText[0] = '4';
  std::vector<std::string> rows = trimmed_rows(ident_cells(rec));
  // The empty firmware text still gets its label, and the blank after the colon is lost in
  // trimming. NominalPower is left at 0, so the 10 after T054 does not come from that field.
  EXPECT_EQ(rows, (std::vector<std::string>{"T095:", "T098: T106//T106", "T054: 10", "T517: 8", "T097: 17"}));

  dorix("2");
  copy_field(rec.DeviceData.FirmwareText, "QVR352AB");
  Cells cells = ident_cells(rec);
  EXPECT_EQ(row_text(cells, 13), std::string(14, ' ') + "T095: QVR352AB");
  // The phases stand on row 15 here, against row 10 in the test before, where the firmware text is
  // empty.
  EXPECT_EQ(row_text(cells, 15), std::string(14, ' ') + "T098: T105//T106");
  rec.Family = FAMILY_KELMA;
  EXPECT_TRUE(ident_cells(rec).empty());
}

}  // namespace
