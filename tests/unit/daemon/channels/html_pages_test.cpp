// HTML status pages: every value of the device, main and parameter lists
// from hand-filled records, "?" for missing values and surplus markers, the
// phase hiding, bars and colours, escaping of outside texts, the page written
// through a temporary file and a rename, the output directory rules, the
// assets copied once and never created empty, and the pages built from the
// installed templates checked with tidy.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/common.h"
#include "daemon/channels/html_pages.h"
#include "support/fake_segment.h"
#include "support/tempdir.h"
#include "support/test_names.h"

namespace fs = std::filesystem;

namespace {

// A missing or unreadable file gives an empty string, not an error, so a test that checks only for
// absent text must first make sure the result isn't empty. Binary mode keeps the bytes as they
// are, which the image comparisons need.
std::string read_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces any earlier content. The stream is flushed and closed when the function returns, so the
// next call in a test already reads the new text.
void write_text(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

using vt::contains;

// A DORIX unit on the serial line, single phase (ConfigText "11"), on
// battery, with every value the device page shows set to something distinct.
void fill_unit(DeviceRecord &d, UpsConfig &cfg) {
  // Both structures are cleared first, so a field not set below is zero and nothing from an
  // earlier fill stays. The config goes only into the caller's object: a test whose page needs it
  // must also store it in INI.UPS for that slot.
  memset(&d, 0, sizeof d);
  memset(&cfg, 0, sizeof cfg);
  copy_field(d.Name, "Main UPS");
  copy_field(d.Serial, "SN-0042");
  copy_field(d.ModelCode, "DORIX02-1000");
  copy_field(d.Message, "On battery");
  copy_field(d.StatusText, "OK");
  copy_field(d.AnswerTimeText, "12:00:01");
  copy_field(cfg.Name, "Main UPS");
  copy_field(cfg.Port, "/dev/ttyS0");
  d.Family = 21;
  d.Connection = 0;
  d.CommStatus = 0;
  d.UpsStatus = 0x0004;  // on battery
  d.Capacity = 87;
  d.Runtime = 45;
  DeviceData &x = d.DeviceData;
  // Just the two characters, without a terminator; the rest of the field is zero from the memset
  // above.
  memcpy(x.ConfigText, "11", 2);
  // The three inputs cover the bar scale that starts at 150 and spans 150: 225 lies in the middle
  // (50), 140 below it (held at 1) and 320 above it (held at 100). The loads do the same on a
  // scale of 0 to 110: 55 gives 50, 121 gives 100 and 0 gives 1.
  x.InputVoltage[0] = 225;
  x.InputVoltage[1] = 140;
  x.InputVoltage[2] = 320;
  x.Load[0] = 55;
  x.Load[1] = 121;
  x.Load[2] = 0;
  // Frequencies are held in tenths: 499 is shown as 49.9 and 501 as 50.1.
  x.OutputFrequency = 499;
  x.BypassFrequency = 501;
  x.OutputVoltage[0] = 230;
  x.OutputVoltage[1] = 231;
  x.OutputVoltage[2] = 232;
  x.BypassVoltage[0] = 229;
  x.BypassVoltage[1] = 228;
  x.BypassVoltage[2] = 227;
}

// A private store in process memory and a temporary program directory with
// the installed templates and assets in html/.
class HtmlPages : public ::testing::Test {
 protected:
  std::string dir;  // program directory, ends with '/'

  void SetUp() override {
    // Must come first: SM and the SM_DEV records are used by the lines below and by every test
    // through dev().
    vt::fake_segment();
    // INI is global and would carry settings from one test to the next. Clearing it also leaves
    // HTTPPath empty, which sends the pages to the program directory.
    memset(&INI, 0, sizeof INI);
    INI.Network.HTTP = 1;
    dir = vt::make_temp_dir("vigent_html");
    ASSERT_FALSE(dir.empty());
    copy_field(SM->ProgramDir, dir.c_str());
    copy_field(ProgramDir, sizeof ProgramDir, dir.c_str());
    // Tests overwrite and delete templates, so they work on a copy and the installed files stay
    // untouched. A failed copy throws and fails the test.
    fs::copy(std::string(VIGENT_DIST_DIR) + "/html", dir + "html");
    copy_field(local_version, "VIGENT - Version 5.3.0");
    copy_field(local_platform, "Unix S:Linux H:box R:6 V:1");
    // Tracing is off by default; the tests that check trace text switch on bDebug and k_monitor
    // themselves.
    bDebug = 0;
    bDebugLog = 0;
    k_monitor = 0;
  }

  void TearDown() override {
    vt::release_fake_segment();
    vt::remove_tree(dir);
  }

  DeviceRecord &dev(int slot) { return *SM_DEV[slot]; }
  std::string page(const std::string &name) const { return read_text(dir + name); }
  void set_template(const std::string &name, const std::string &text) const { write_text(dir + "html/" + name, text); }
  // A template of n markers separated by '|'.
  static std::string markers(int n) {
    // For n = 3 this gives "$|$|$", so after expansion split() returns one piece per marker, in
    // marker order.
    std::string t;
    for (int i = 0; i < n; i++) t += i == 0 ? "$" : "|$";
    return t;
  }
  static std::vector<std::string> split(const std::string &s) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
      if (c == '|') {
        out.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    // The last piece has no separator after it and is added here. Empty pieces are kept too, so an
    // index into the result equals the marker number even when a value is empty. This holds as
    // long as no value contains '|'.
    out.push_back(cur);
    return out;
  }
};

/* ---------------------------------------------------------------- values */

TEST_F(HtmlPages, DeviceListGivesEveryValueOfASinglePhaseUnit) {
  UpsConfig cfg;
  fill_unit(dev(0), cfg);
  // 0x3805 in total. Bit 11 is set on purpose although it has no entry in the list below: the
  // entries go from bit 10 straight to bit 12.
  dev(0).UpsStatus = 0x3804 | 0x0001;  // bits 0, 2, 11, 12, 13
  const std::vector<std::string> expected = {
      "Main UPS", "SN-0042", "DORIX02-1000", "L,/dev/ttyS0", "On battery",
      // bits 0..10
      "FF000F", "808080", "FF000F", "808080", "808080", "808080", "808080", "808080", "808080", "808080", "808080",
      // bits 12..15 (12 and 13 are good states)
      "00FF00", "00FF00", "808080", "808080",
      "225", "pointg.gif", "50", "<!--", "140", "pointg.gif", "1", "320", "pointg.gif", "100", "-->",
      "55", "pointg.gif", "50", "<!--", "121", "pointg.gif", "100", "0", "pointg.gif", "1", "-->",
      "87", "pointg.gif", "87", "FFFF00", "45", "49.9", "50.1",
      "230", "229", "<!--", "231", "228", "232", "227", "-->",
      "[0] OK [12:00:01]"};
  std::vector<std::string> got = html_device_values(dev(0), cfg);
  // Stops the test on a wrong length, since the loop below indexes both vectors up to the expected
  // size.
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < expected.size(); i++) EXPECT_EQ(got[i], expected[i]) << "value " << i;
}

// One row of the phase table: the family and ConfigText put into the record, and whether phases
// two and three should be shown.
struct PhaseCase {
  const char *label;
  u8 family;
  const char *config;
  bool three;
};

// GoogleTest finds this by argument type, so it has to stay in the namespace of PhaseCase. Without
// it a failing case would be printed as raw bytes instead of its label.
void PrintTo(const PhaseCase &c, std::ostream *os) { *os << c.label; }

class HtmlPhases : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(HtmlPhases, HidesPhasesTwoAndThreeOfASinglePhaseUnit) {
  const PhaseCase &c = GetParam();
  DeviceRecord d;
  UpsConfig cfg;
  fill_unit(d, cfg);
  d.Family = c.family;
  // Needed because the copy below writes just strlen(config) bytes. Without it the "11" from
  // fill_unit would show through: "3" would become "31", and an empty config would still read
  // "11".
  memset(d.DeviceData.ConfigText, 0, sizeof d.DeviceData.ConfigText);
  memcpy(d.DeviceData.ConfigText, c.config, strlen(c.config));
  EXPECT_EQ(html_three_phase(d), c.three);
  std::vector<std::string> v = html_device_values(d, cfg);
  // Values 23, 34 and 51 open an HTML comment before the extra phases of input voltage, load, and
  // output with bypass voltage; 30, 41 and 56 close it. A three phase unit gets empty strings in
  // these places, so the list keeps its length and later values keep their markers.
  for (int i : {23, 34, 51}) EXPECT_EQ(v[i], c.three ? "" : "<!--") << "value " << i;
  for (int i : {30, 41, 56}) EXPECT_EQ(v[i], c.three ? "" : "-->") << "value " << i;
}

// A DORIX unit shows three phases when the second character of ConfigText
// is '3' or '4' and the first is not '1'.
INSTANTIATE_TEST_SUITE_P(Table, HtmlPhases,
                         ::testing::Values(PhaseCase{"vanto", 14, "11", true},
                                           PhaseCase{"vanto_no_config", 14, "", true},
                                           PhaseCase{"dorix_11", 21, "11", false},
                                           PhaseCase{"dorix_23_shows_its_phases", 21, "23", true},
                                           PhaseCase{"dorix_24", 21, "24", true}, PhaseCase{"dorix_43", 21, "43", true},
                                           PhaseCase{"dorix_44", 21, "44", true},
                                           PhaseCase{"dorix_32_hides_them", 21, "32", false},
                                           PhaseCase{"dorix_31", 21, "31", false},
                                           PhaseCase{"dorix_13_first_character_1", 21, "13", false},
                                           PhaseCase{"dorix_14_first_character_1", 21, "14", false},
                                           PhaseCase{"dorix_3_alone", 21, "3", false},
                                           PhaseCase{"dorix_empty", 21, "", false}, PhaseCase{"sts", 30, "44", false},
                                           PhaseCase{"unknown", 255, "44", false}),
                         vt::PrintedName());

// The result is (value - base) * 100 / span, cut to a whole number and then held within 1 to 100.
// With base 150 and span 150, 151 gives 0 and is raised to 1, 152 gives 1, and 299 gives 99. A
// span of zero gives 1 rather than a division by zero.
TEST(HtmlBars, PercentTruncatesAndStaysWithinOneToHundred) {
  struct {
    long value, base, span;
    unsigned expected;
  } cases[] = {
      {140, 150, 150, 1},  {150, 150, 150, 1},  {151, 150, 150, 1},   {152, 150, 150, 1},
      {225, 150, 150, 50}, {299, 150, 150, 99}, {300, 150, 150, 100}, {320, 150, 150, 100},
      {121, 0, 110, 100},  {55, 0, 110, 50},    {0, 0, 110, 1},       {65535, 0, 100, 100},
      {-40, 0, 100, 1},    {5, 0, 0, 1},
  };
  for (const auto &c : cases)
    EXPECT_EQ(HTMLPercValue(c.value, c.base, c.span), c.expected) << c.value << " " << c.base << " " << c.span;
}

TEST_F(HtmlPages, ChargeAndAutonomyWithoutValues) {
  UpsConfig cfg;
  fill_unit(dev(0), cfg);
  // The bar length follows the charge: 0 is kept for "no value" (255 or 0xFFFF), while a real
  // charge of 0 gives 1 and 254 is held at 100. The colour follows the runtime alone: up to 30 is
  // FF000F, 31 to 120 is FFFF00, and above that 00FF00. So a full charge with 30 minutes left
  // still shows FF000F.
  struct {
    u16 capacity, runtime;
    const char *charge, *bar, *colour, *minutes;
  } cases[] = {
      {255, 0xFFFF, "?", "0", "00FF00", "?"},    // no values: autonomy counts as long
      {0xFFFF, 121, "?", "0", "00FF00", "121"},
      {254, 120, "254", "100", "FFFF00", "120"},
      {0, 31, "0", "1", "FFFF00", "31"},
      {100, 30, "100", "100", "FF000F", "30"},
      {50, 0, "50", "50", "FF000F", "0"},
  };
  for (const auto &c : cases) {
    dev(0).Capacity = c.capacity;
    dev(0).Runtime = c.runtime;
    std::vector<std::string> v = html_device_values(dev(0), cfg);
    EXPECT_EQ(v[42], c.charge) << c.capacity;
    EXPECT_EQ(v[44], c.bar) << c.capacity;
    EXPECT_EQ(v[45], c.colour) << c.runtime;
    EXPECT_EQ(v[46], c.minutes) << c.runtime;
  }
}

TEST_F(HtmlPages, StatusBitElevenHasNoMarker) {
  UpsConfig cfg;
  fill_unit(dev(0), cfg);
  dev(0).UpsStatus = 0;
  std::vector<std::string> clear = html_device_values(dev(0), cfg);
  dev(0).UpsStatus = 0x0800;
  // The whole list is compared, so bit 11 may not change any other value either.
  EXPECT_EQ(html_device_values(dev(0), cfg), clear);
  // Every other bit moves exactly its own marker.
  for (int bit = 0; bit < 16; bit++) {
    if (bit == 11) continue;
    dev(0).UpsStatus = static_cast<u16>(1u << bit);
    std::vector<std::string> v = html_device_values(dev(0), cfg);
    // The status markers start at value 5. Bits 0 to 10 take 5 to 15; because bit 11 is left out,
    // bits 12 to 15 move down by one and take 16 to 19. Bit 12, for example, is value 16.
    int marker = bit <= 10 ? 5 + bit : 4 + bit;
    for (int i = 5; i <= 19; i++)
      EXPECT_EQ(v[i], i != marker ? "808080" : (bit == 12 || bit == 13 ? "00FF00" : "FF000F")) << bit << " " << i;
  }
}

TEST_F(HtmlPages, ConnectionTextByConnectionType) {
  UpsConfig cfg;
  fill_unit(dev(0), cfg);
  copy_field(dev(0).ConnText, "+420 123");
  copy_field(dev(0).Host, "10.0.0.7");
  dev(0).DeviceNo = 3;
  const char *expected[] = {"L,/dev/ttyS0", "M,+420 123", "S,10.0.0.7,3", "T,10.0.0.7,3", "T,10.0.0.7,3",
                            "T,10.0.0.7,3", "?",          "?"};
  // Types 3, 4 and 5 share one form, and 6 and 7 stand for unknown types. The failure messages
  // cast the type to int because a u8 would be printed as a character.
  for (u8 type = 0; type < 8; type++) {
    dev(0).Connection = type;
    EXPECT_EQ(html_connection_text(dev(0), cfg), expected[type]) << int(type);
    EXPECT_EQ(html_device_values(dev(0), cfg)[3], expected[type]) << int(type);
  }
  // Full fields (no NUL) end at their width.
  memset(cfg.Port, 'p', sizeof cfg.Port);
  dev(0).Connection = 0;
  EXPECT_EQ(html_connection_text(dev(0), cfg), "L," + std::string(sizeof cfg.Port, 'p'));
  memset(dev(0).Host, 'h', sizeof dev(0).Host);
  dev(0).DeviceNo = 65535;
  dev(0).Connection = 3;
  // The longest text of this form: a host that fills its field plus a five-digit number, with
  // nothing cut off.
  EXPECT_EQ(html_connection_text(dev(0), cfg), "T," + std::string(sizeof dev(0).Host, 'h') + ",65535");
}

TEST_F(HtmlPages, MainListByBrandAndSlot) {
  copy_field(dev(0).Name, "First");
  copy_field(dev(5).Name, "Sixth");
  SM_DEV[9] = nullptr;  // a missing record counts as a free slot
  for (int brand : {0, 1, 2, 3, 4, 99}) {
    std::vector<std::string> v = html_main_values(brand);
    // 39 values: four for the address block and logo, sixteen pairs of page and name, and three
    // for a closing block. The fatal check protects the fixed indices used below.
    ASSERT_EQ(v.size(), 39u);
    bool address = brand == 0 || brand == 1 || brand == 4;
    EXPECT_EQ(v[0], address ? "" : "<!--") << brand;
    EXPECT_EQ(v[3], address ? "" : "-->") << brand;
    EXPECT_EQ(v[1].empty(), !address) << brand;
    // The address appears a second time at 37, but 36 and 38 hold comment marks for every brand,
    // so that copy stays hidden.
    EXPECT_EQ(v[37], v[1]) << brand;
    const char *logo = brand == 0 ? "log2_00.png" : brand == 1 ? "log2_01.png" : brand == 4 ? "log2_03.png" : "log2_02.png";
    EXPECT_EQ(v[2], logo) << brand;
    EXPECT_EQ(v[36], "<!--");
    EXPECT_EQ(v[38], "-->");
  }
  std::vector<std::string> v = html_main_values(HTML_BRAND);
  EXPECT_EQ(v[4], "ups_01.htm");
  EXPECT_EQ(v[5], "First");
  // Slot k fills values 4 + 2k and 5 + 2k, and its page number is k + 1. Slot 5 therefore gives
  // value 14, "ups_06.htm", and value 15, its name.
  EXPECT_EQ(v[14], "ups_06.htm");
  EXPECT_EQ(v[15], "Sixth");
  for (int k : {1, 9, 15}) {
    EXPECT_EQ(v[4 + 2 * k], "undef.htm") << k;
    EXPECT_EQ(v[5 + 2 * k], "Undefined") << k;
  }
}

TEST_F(HtmlPages, ParameterList) {
  UpsConfig cfg;
  fill_unit(dev(2), cfg);
  INI.UPS[2] = cfg;
  dev(2).Connection = 3;
  copy_field(dev(2).Host, "192.168.1.9");
  dev(2).DeviceNo = 2;
  std::vector<std::string> v = html_param_values();
  // 50 values: version and platform, then name, connection and message for each of the sixteen
  // slots. Slot 2 starts at 2 + 3 * 2 = 8. A free slot still takes three values, "Undefined" and
  // two empty ones, so the later slots don't shift.
  ASSERT_EQ(v.size(), 50u);
  EXPECT_EQ(v[0], "VIGENT - Version 5.3.0");
  EXPECT_EQ(v[1], "Unix S:Linux H:box R:6 V:1");
  EXPECT_EQ(v[8], "Main UPS");
  EXPECT_EQ(v[9], "T,192.168.1.9,2");
  EXPECT_EQ(v[10], "On battery");
  for (int k : {0, 1, 3, 15}) {
    EXPECT_EQ(v[2 + 3 * k], "Undefined") << k;
    EXPECT_EQ(v[3 + 3 * k], "") << k;
    EXPECT_EQ(v[4 + 3 * k], "") << k;
  }
  dev(2).Connection = 9;  // unknown connection type: "?" stays
  EXPECT_EQ(html_param_values()[9], "?");
}

/* ------------------------------------------------------------- escaping */

TEST(HtmlEscape, OutsideTextCannotMakeMarkup) {
  // Control bytes and 0x7f turn into one "?" each, with tab as the exception. Bytes from 0x80 up
  // pass unchanged, so UTF-8 letters survive. Escaping the ">" of "-->" matters because unit texts
  // can stand near the comment marks that hide phases.
  struct {
    const char *in, *out;
  } cases[] = {
      {"Main UPS", "Main UPS"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"a\"b'c&d", "a&quot;b&#39;c&amp;d"},
      {"-->", "--&gt;"},
      {"line\nbreak\x01\x1f\x7f", "line?break???"},
      {"tab\there", "tab\there"},
      {"caf\xc3\xa9 $", "caf\xc3\xa9 $"},
  };
  for (const auto &c : cases) EXPECT_EQ(html_escape(c.in), c.out) << c.in;
}

TEST_F(HtmlPages, UnitAndPeerTextsAreEscapedOnEveryPage) {
  UpsConfig cfg;
  fill_unit(dev(0), cfg);
  INI.UPS[0] = cfg;
  const char *evil = "<script>x()</script>";
  copy_field(dev(0).Name, "<img src=x onerror>");
  copy_field(dev(0).Serial, evil);
  copy_field(dev(0).ModelCode, "\"><b>m");
  copy_field(dev(0).Message, evil);
  copy_field(dev(0).StatusText, evil);
  copy_field(dev(0).AnswerTimeText, "<i>");
  copy_field(dev(0).ConnText, evil);
  // Type 1 puts ConnText on the page; with type 0 that text would not be shown and its escaping
  // not tested.
  dev(0).Connection = 1;
  copy_field(local_platform, "Unix H:<b>host</b>");
  ASSERT_EQ(UpdateHTMLFile(0), 0);
  ASSERT_EQ(UpdateHTMLFile(HTML_PAGE_MAIN), 0);
  ASSERT_EQ(UpdateHTMLFile(HTML_PAGE_PARAM), 0);
  for (const char *name : {"ups_01.htm", "main.htm", "param.htm"}) {
    std::string text = page(name);
    // A missing page reads as an empty string, which would pass each of the absence checks below.
    // The "&lt;" check at the end likewise shows that the texts were written and not just dropped.
    ASSERT_FALSE(text.empty()) << name;
    EXPECT_FALSE(contains(text, "<script")) << name;
    EXPECT_FALSE(contains(text, "<img src=x")) << name;
    EXPECT_FALSE(contains(text, "<b>")) << name;
    EXPECT_FALSE(contains(text, "<i>")) << name;
    EXPECT_TRUE(contains(text, "&lt;")) << name;
  }
  EXPECT_TRUE(contains(page("ups_01.htm"), "M,&lt;script&gt;x()&lt;/script&gt;"));
  EXPECT_TRUE(contains(page("main.htm"), "&lt;img src=x onerror&gt;"));
}

/* ------------------------------------------------------------- expansion */

TEST(HtmlExpand, MarkersTakeTheValuesInOrder) {
  // Each marker uses up one value, even an empty one. Markers without a value become "?", and
  // values without a marker are ignored.
  EXPECT_EQ(html_expand("a$b$c$", {"1", "2"}), "a1b2c?");
  EXPECT_EQ(html_expand("$$", {"<!--", ""}), "<!--");
  EXPECT_EQ(html_expand("no markers\n", {"x"}), "no markers\n");
  EXPECT_EQ(html_expand("$", {}), "?");
}

TEST_F(HtmlPages, MarkersPastTheListGetQuestionMarks) {
  UpsConfig cfg;
  fill_unit(dev(0), cfg);
  INI.UPS[0] = cfg;
  struct {
    int page;
    const char *tmpl;
    const char *out;
    // Length of the page's value list. The summary page has none, so each of its markers gives
    // "?".
    int list;
  } cases[] = {
      {0, "upsdef.htm", "ups_01.htm", 58},
      {HTML_PAGE_MAIN, "maindef.htm", "main.htm", 39},
      {HTML_PAGE_PARAM, "paramdef.htm", "param.htm", 50},
      {HTML_PAGE_SUMMARY, "vgtmdef.htm", "vigent.htm", 0},
  };
  for (const auto &c : cases) {
    set_template(c.tmpl, markers(c.list + 5));
    ASSERT_EQ(UpdateHTMLFile(c.page), 0) << c.out;
    std::vector<std::string> got = split(page(c.out));
    ASSERT_EQ(got.size(), static_cast<size_t>(c.list + 5)) << c.out;
    for (int i = c.list; i < c.list + 5; i++) EXPECT_EQ(got[i], "?") << c.out << " marker " << i;
    if (c.list > 0) {
      // The last real value must not be "?", which shows that the list isn't shorter than stated.
      // An empty string is fine here: it is what the parameter page gives for the free last slot.
      EXPECT_NE(got[c.list - 1], "?") << c.out;
    }
  }
  EXPECT_EQ(split(page("ups_01.htm"))[57], "[0] OK [12:00:01]");
}

TEST_F(HtmlPages, CounterRunsOverTheWholeFileAndTheLastLineKeepsItsEnd) {
  UpsConfig cfg;
  fill_unit(dev(0), cfg);
  set_template("upsdef.htm", "<p>$</p>\n" + std::string(600, 'x') + "$\n$ and $");
  ASSERT_EQ(UpdateHTMLFile(0), 0);
  // The second marker sits after 600 characters and the last line has no newline, yet the
  // numbering goes on and no newline is added. The fourth value is a bare "L," because the page
  // takes the port from INI.UPS[0], which is still zero, and not from the local cfg.
  EXPECT_EQ(page("ups_01.htm"), "<p>Main UPS</p>\n" + std::string(600, 'x') + "SN-0042\nDORIX02-1000 and L,");
}

TEST_F(HtmlPages, NamelessSlotUsesTheUndefinedTemplate) {
  set_template("undef.htm", "free $\n");
  ASSERT_EQ(UpdateHTMLFile(7), 0);
  EXPECT_EQ(page("ups_08.htm"), "free \n");  // an empty name
  // Page numbers outside the range are refused with -1 on both sides.
  EXPECT_EQ(UpdateHTMLFile(19), -1);
  EXPECT_EQ(UpdateHTMLFile(-1), -1);
}

/* ------------------------------------------------------- files and paths */

TEST_F(HtmlPages, OutputDirectoryWithAndWithoutFinalSlash) {
  UpsConfig cfg;
  fill_unit(dev(0), cfg);
  for (const char *sub : {"www", "www/"}) {
    std::string out = dir + "www/";
    // The directory is emptied for each spelling; otherwise files left by the first round would
    // satisfy the checks of the second.
    fs::remove_all(out);
    fs::create_directory(out);
    copy_field(INI.Network.HTTPPath, (dir + sub).c_str());
    ASSERT_EQ(UpdateHTMLFile(0), 0);
    EXPECT_TRUE(fs::exists(out + "ups_01.htm")) << sub;
    EXPECT_TRUE(fs::exists(out + "log2_02.png")) << sub;
    EXPECT_TRUE(fs::exists(out + "pointg.gif")) << sub;
    EXPECT_TRUE(fs::exists(out + "undef.htm")) << sub;
    EXPECT_FALSE(fs::exists(dir + "ups_01.htm")) << sub;
  }
  // Without HTTPPath the pages go to the program directory of the store.
  INI.Network.HTTPPath[0] = '\0';
  ASSERT_EQ(UpdateHTMLFile(HTML_PAGE_SUMMARY), 0);
  // The page equals its template byte for byte, which holds only while the template has no "$":
  // this page has no values, so a marker would become "?".
  EXPECT_EQ(page("vigent.htm"), read_text(dir + "html/vgtmdef.htm"));
  EXPECT_EQ(read_text(dir + "pointg.gif"), read_text(dir + "html/pointg.gif"));
}

TEST_F(HtmlPages, PageIsReplacedByRenameNotRewrittenInPlace) {
  UpsConfig cfg;
  fill_unit(dev(0), cfg);
  set_template("upsdef.htm", "$\n");
  ASSERT_EQ(UpdateHTMLFile(0), 0);
  // A reader that has the old page open keeps reading the whole old page.
  int fd = open((dir + "ups_01.htm").c_str(), O_RDONLY);
  // The descriptor stays tied to the old file after a rename puts a new one under the same name.
  // Had the page been rewritten in place, the read below would return "Renamed".
  ASSERT_GE(fd, 0);
  copy_field(dev(0).Name, "Renamed");
  ASSERT_EQ(UpdateHTMLFile(0), 0);
  char buf[64] = {};
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "Main UPS\n");
  EXPECT_EQ(page("ups_01.htm"), "Renamed\n");
  // No temporary file may stay behind in the output directory after a successful update.
  for (const auto &e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(HtmlPages, MissingTemplateKeepsTheOldPage) {
  UpsConfig cfg;
  fill_unit(dev(0), cfg);
  write_text(dir + "ups_01.htm", "old page");
  fs::remove(dir + "html/upsdef.htm");
  bDebug = 1;
  k_monitor = 4;
  ::testing::internal::CaptureStdout();
  // The template is missing, so the call fails with -1 before the existing page is replaced. The
  // trace names the page first and then the template that could not be opened.
  EXPECT_EQ(UpdateHTMLFile(0), -1);
  std::string trace = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(page("ups_01.htm"), "old page");
  EXPECT_TRUE(contains(trace, "\nUpdate HTML file:" + dir + "ups_01.htm")) << trace;
  EXPECT_TRUE(contains(trace, " HtmlData - Error during open: " + dir + "html/upsdef.htm: 2 ! ")) << trace;
}

TEST_F(HtmlPages, OutputThatCannotBeCreatedIsReportedAndNothingIsLeft) {
  UpsConfig cfg;
  fill_unit(dev(0), cfg);
  write_text(dir + "plain", "a regular file");
  // The path leads through a regular file, so creation fails whatever rights the test runs with; a
  // write-protected directory would not stop root.
  copy_field(INI.Network.HTTPPath, (dir + "plain/www").c_str());
  bDebug = 1;
  k_monitor = 4;
  ::testing::internal::CaptureStdout();
  // Returns 0 here, unlike the -1 for a missing template: an output that can't be created shows up
  // in the trace, not in the result.
  EXPECT_EQ(UpdateHTMLFile(0), 0);
  std::string trace = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(contains(trace, " HtmlData - Error during open: " + dir + "plain/www/ups_01.htm: 14 ! ")) << trace;
  EXPECT_EQ(read_text(dir + "plain"), "a regular file");
}

/* --------------------------------------------------------------- assets */

TEST_F(HtmlPages, AssetsAreCopiedOnceAndNeverReplaced) {
  UpsConfig cfg;
  fill_unit(dev(0), cfg);
  ASSERT_EQ(UpdateHTMLFile(0), 0);
  EXPECT_EQ(read_text(dir + "log2_02.png"), read_text(dir + "html/log2_02.png"));
  EXPECT_FALSE(fs::exists(dir + "log2_00.png"));  // only the brand's logo
  write_text(dir + "pointg.gif", "operator's own bar");
  write_text(dir + "html/log2_02.png", "a new logo");
  // Assets are looked at again on this update, but a file that already exists in the output
  // directory is left alone, even when its source has changed since.
  ASSERT_EQ(UpdateHTMLFile(HTML_PAGE_MAIN), 0);
  EXPECT_EQ(page("pointg.gif"), "operator's own bar");
  EXPECT_NE(page("log2_02.png"), "a new logo");
}

TEST_F(HtmlPages, MissingAssetIsNotCreatedAndIsCopiedOnceItAppears) {
  UpsConfig cfg;
  fill_unit(dev(0), cfg);
  // Kept in memory so that the same bytes can be put back after the first update.
  std::string bar = read_text(dir + "html/pointg.gif");
  fs::remove(dir + "html/pointg.gif");
  // A missing asset doesn't fail the update: the page is still written. The next update tries the
  // asset again, which is how it arrives later.
  ASSERT_EQ(UpdateHTMLFile(0), 0);
  EXPECT_FALSE(fs::exists(dir + "pointg.gif"));
  EXPECT_TRUE(fs::exists(dir + "ups_01.htm"));
  write_text(dir + "html/pointg.gif", bar);
  ASSERT_EQ(UpdateHTMLFile(0), 0);
  EXPECT_EQ(read_text(dir + "pointg.gif"), bar);
}

TEST_F(HtmlPages, FileCopyOfALargeFileAndIntoADirectoryThatIsAFile) {
  // 24593 bytes, which is not a multiple of 8192, so the copy has to deal with a short last piece.
  // The i * 7 pattern runs through all 256 byte values, including zero, so a copy that stops at a
  // NUL would be noticed.
  std::string big(3 * 8192 + 17, '\0');
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i * 7);
  write_text(dir + "src.bin", big);
  FileForHtmCopy((dir + "src.bin").c_str(), (dir + "dst.bin").c_str());
  EXPECT_EQ(read_text(dir + "dst.bin"), big);
  write_text(dir + "plain", "x");
  // The target's parent is a regular file, so the copy can't be created; that file must keep its
  // content.
  FileForHtmCopy((dir + "src.bin").c_str(), (dir + "plain/dst.bin").c_str());
  EXPECT_EQ(read_text(dir + "plain"), "x");
}

/* ------------------------------------------------ installed templates */

// Exit status of tidy on a file, -1 when tidy cannot be run.
int run_tidy(const std::string &path, std::string &report) {
  std::string out = path + ".tidy";
  // The path stands in single quotes and so must not contain one itself. Both output streams go to
  // the report file, which is read and then removed.
  std::string cmd = "tidy -q -e '" + path + "' >'" + out + "' 2>&1";
  int rc = system(cmd.c_str());
  report = read_text(out);
  std::remove(out.c_str());
  // The shell exits with 127 when it can't find the command. That case is kept apart from tidy's
  // own results, where 0 means no complaints, 1 warnings and 2 errors, so the caller's check for 0
  // also rejects warnings.
  if (rc == -1 || !WIFEXITED(rc) || WEXITSTATUS(rc) == 127) return -1;
  return WEXITSTATUS(rc);
}

TEST_F(HtmlPages, InstalledTemplatesGiveValidPages) {
  if (getenv("VIGENT_NO_EXTERNAL_TOOLS") != nullptr) GTEST_SKIP() << "VIGENT_NO_EXTERNAL_TOOLS is set";
  UpsConfig cfg;
  fill_unit(dev(0), cfg);  // single phase, on battery
  // Has to be stored before the next fill_unit, which clears and refills the same cfg.
  INI.UPS[0] = cfg;
  fill_unit(dev(1), cfg);  // three phase, link lost, texts that need escaping
  copy_field(dev(1).Name, "Lab <B> & \"C\"");
  dev(1).Family = 14;
  dev(1).Connection = 3;
  copy_field(dev(1).Host, "127.0.0.1");
  dev(1).CommStatus = 254;
  // Just bit 15, the last status marker. Together with the missing charge and runtime below, this
  // unit takes the branches the first one doesn't.
  dev(1).UpsStatus = 0x8000;
  dev(1).Capacity = 255;
  dev(1).Runtime = 0xFFFF;
  copy_field(dev(1).StatusText, "! TIMEOUT !");
  copy_field(dev(1).Message, "--> a -- b");
  // Slots 2 to 15 have no name, so their pages come from the undefined template and are checked as
  // well.
  for (int page = 0; page < HTML_PAGES; page++) ASSERT_EQ(UpdateHTMLFile(page), 0) << page;
  std::vector<std::string> pages = {"main.htm", "param.htm", "vigent.htm", "undef.htm"};
  for (int k = 1; k <= 16; k++) {
    char name[16];
    snprintf(name, sizeof name, "ups_%02d.htm", k);
    pages.push_back(name);
  }
  for (const auto &p : pages) {
    std::string report;
    int rc = run_tidy(dir + p, report);
    ASSERT_NE(rc, -1) << "tidy is not installed (apt-get install tidy, or run tools/test.sh)";
    EXPECT_EQ(rc, 0) << p << ":\n" << report;
  }
  // The same row is checked both ways: for the single phase unit it follows an opening comment
  // mark, and for the three phase unit it shows 140 V, the second input voltage from fill_unit.
  EXPECT_TRUE(contains(page("ups_01.htm"), "<!--\n<tr><th>Input voltage L2"));
  EXPECT_TRUE(contains(page("ups_02.htm"), "<tr><th>Input voltage L2</th><td class=\"num\">140 V"));
  EXPECT_TRUE(contains(page("main.htm"), "<a href=\"ups_02.htm\">Lab &lt;B&gt; &amp; &quot;C&quot;</a>"));
  EXPECT_TRUE(contains(page("main.htm"), "<a href=\"undef.htm\">Undefined</a>"));
}

}  // namespace
