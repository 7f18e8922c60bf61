// The configuration console with the shipped language file: an operator's
// walk through every menu, submenu, choice, entry and message of vigentconf,
// one branch of the main menu per case.  On every screen no text may read
// "Text NNN" (a text the file does not give), no item may have an empty
// label and no title frame an empty title.  The screens are recognised by
// their wording as the shipped file gives it.
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/console_driver.h"
#include "support/progdir.h"
#include "support/test_names.h"

#ifdef VIGENTCONF_PATH

namespace {

// Also runs during static initialisation, because WALKS calls it for its expected texts, so the
// texts are looked up before main starts.
std::string L(int n) { return vt::lang_text(n, "[VigentConf]"); }

// Gives the cursor-down sequence n times over, to be typed in one go with the key that follows.
// Zero gives an empty string.
std::string downs(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += vt::KEY_DOWN_SEQ;
  return s;
}
// Enter is a carriage return, as a terminal sends it. ENTER and ARROW must stay above WALKS:
// dynamic initialisation within one source file runs in order of definition, and WALKS copies
// both.
const std::string ENTER = "\r";
const std::string ARROW = "-->";

// One step: the keys typed, then what the output shows in this order (the
// last of them is what the screen draws last: a menu's arrow, an entry's
// prompt).
struct Step {
  std::string keys;
  // Each text is searched for behind the previous match in the output stream, not on the finished
  // screen. A repeated text therefore needs a second occurrence, and {L(249), L(50), L(332)} means
  // message first, then the entry drawn again.
  std::vector<std::string> shows;
};

struct Walk {
  const char *label;
  // Lands behind the [System] keys that the test writes, so it has to open with a section header
  // of its own; otherwise its keys would count as part of [System].
  std::string config;                            // appended to vigent.ini
  // File name first, then the whole contents.
  std::vector<std::pair<std::string, std::string>> files;  // further files of the program directory
  // The last step has to show the main menu again, since the test then types the keys for its
  // leave item without looking where it is.
  std::vector<Step> steps;                       // from the main menu back to it
  // Decides whether the test expects the save question. With a wrong true it waits in vain for the
  // question; with a wrong false nobody answers the question and the wait for the exit fails.
  bool changed;                                  // the walk changes the configuration
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Walk.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const Walk &w, std::ostream *os) { *os << w.label; }

// What may not stand on a screen: the preset of a missing text, an item or
// entry label that is empty, a title frame without its title.
std::vector<std::string> screen_faults(const vt::ScreenModel &s) {
  static const std::regex preset("Text [0-9]{3}");
  // An item number and dash with no label behind them: "3 - : 5", "3 - []" and a row ending in "3
  // -" match, "3 - Ports" does not.
  static const std::regex empty_item("[0-9] - ?(:|\\[\\]|$)");
  // A colon that is the first visible character of the row, so no label stands before it.
  static const std::regex empty_entry("^ *:");
  std::vector<std::string> faults;
  // Row numbers of the run of frame lines being collected; they are judged only when the run ends,
  // because its length decides which of them must hold text.
  std::vector<int> framed;
  for (int r = 1; r <= s.rows(); r++) {
    std::string row = s.row(r);
    if (std::regex_search(row, preset)) faults.push_back("row " + std::to_string(r) + " shows a preset: " + row);
    if (std::regex_search(row, empty_item)) faults.push_back("row " + std::to_string(r) + " has an empty label: " + row);
    if (std::regex_search(row, empty_entry)) faults.push_back("row " + std::to_string(r) + " has an empty label: " + row);
    // A frame line begins and ends with four stars and has something else between. The minimum of
    // 8 keeps the two star groups from overlapping. A row of stars alone is a border and ends the
    // run, while a row with only blanks between the stars still counts as a frame line.
    bool frame = row.size() >= 8 && row.compare(0, 4, "****") == 0 && row.find_first_not_of('*') != std::string::npos &&
                 row.compare(row.size() - 4, 4, "****") == 0;
    if (frame) framed.push_back(r);
    // The test for the last row lets a frame that reaches the bottom of the screen be judged too.
    if (!frame || r == s.rows()) {
      // A run of framed lines: a short frame is its title alone; a full
      // frame has its texts on every other line, between blank ones.
      size_t n = framed.size();
      for (size_t k = 0; k < n; k++) {
        // In a run of five lines k = 1 and 3 are checked and 0, 2 and 4 may be blank; a run of one
        // line is checked at k = 0.
        if (n > 1 && k % 2 == 0) continue;
        // Skips the four stars on the left and takes the 62 columns up to those on the right, 4 +
        // 62 + 4 = 70 in all.
        std::string inside = s.row_full(framed[k]).substr(4, 62);
        if (inside.find_first_not_of(' ') == std::string::npos)
          faults.push_back("row " + std::to_string(framed[k]) + " is a title frame without its title");
      }
      // The next frame must count its lines from 0 again, or the choice of every other line would
      // shift.
      framed.clear();
    }
  }
  return faults;
}

class ConfTexts : public ::testing::TestWithParam<Walk> {};

// Plays one walk against a freshly started console. A missing text ends the case at once, because
// the later keys would go to the wrong screen; a faulty label is only recorded, so one run reports
// them all.
TEST_P(ConfTexts, EveryScreenReadsInEnglish) {
  const Walk &w = GetParam();
  vt::ProgramDir d;
  d.write_ini("[System]\nDataLog=1\nDataLogMax=100\nPasswordProtection=5\nEnabledGroups=1\n" + w.config);
  for (const auto &f : w.files) d.write(f.first, f.second);
  d.copy_language();
  // Declared after the program directory, so it is destroyed before it.
  vt::ConsoleDriver con;
  ASSERT_TRUE(con.start(d.install(VIGENTCONF_PATH)));
  ASSERT_TRUE(con.wait_output(ARROW)) << con.dump();
  ASSERT_TRUE(con.wait_screen(L(17))) << con.dump();
  for (const std::string &f : screen_faults(con.screen())) ADD_FAILURE() << "main menu: " << f << "\n" << con.dump();

  for (size_t i = 0; i < w.steps.size(); i++) {
    const Step &st = w.steps[i];
    // Taken before the keys are sent: older output cannot satisfy the step, and a quick answer is
    // not missed.
    size_t from = con.mark();
    con.send(st.keys);
    for (const std::string &text : st.shows) {
      ASSERT_TRUE(con.wait_output(text, 15, from)) << "step " << i << ": no \"" << text << "\"\n" << con.dump();
      // The assertion above guarantees that find succeeds here.
      from = con.output().find(text, from) + text.size();
    }
    for (const std::string &f : screen_faults(con.screen())) ADD_FAILURE() << "step " << i << ": " << f << "\n" << con.dump();
  }

  // The leave item; a changed configuration brings the save question.
  size_t from = con.mark();
  // The same six presses serve every walk, wherever it left the arrow. This relies on surplus
  // presses resting on the last item.
  con.send(downs(6) + ENTER);
  if (w.changed) {
    ASSERT_TRUE(con.wait_output(" : ", 10, from)) << con.dump();
    ASSERT_TRUE(con.wait_screen(L(11) + " [y=" + L(316) + ",n=" + L(317) + "] :")) << con.dump();
    for (const std::string &f : screen_faults(con.screen())) ADD_FAILURE() << "save question: " << f << "\n" << con.dump();
    // Picks the second choice of the question; the program ends only after an answer.
    con.send("n\r");
  }
  EXPECT_EQ(con.wait_exit(15), 0) << con.dump();
}

// Two units, since the group file of one walk refers to both UPS_00 and UPS_01. It is a plain
// pointer, so a walk that appends to it has to make a std::string first.
const char *const UNITS =
    "[UPS_00]\nName=\"Main\"\nType=\"DORIX02-1000\"\nPort=\"/dev/ttyS0\"\n"
    "SystemShutdown=1\nSystemShutDelayAllow=1\n"
    "[UPS_01]\nName=\"Spare\"\nType=\"DORIX02-1000\"\nConnection=3\nIPAddress=\"10.0.0.2\"\nDevice=1\n";

// The counts of downs are relative, as a menu keeps its arrow when a submenu or entry returns to
// it. In the first walk downs(3) opens L(4), and after the return another downs(3) opens L(25),
// further down. A new menu item therefore shifts the counts around it. Bad input differs too:
// "25:00" brings a message and the same entry again, while "40" for [1-31] brings a message and
// goes back to the menu.
const Walk WALKS[] = {
    {"system_and_network",
     "",
     {},
     {
         {ENTER, {L(16), ARROW}},
         {ENTER, {L(18), L(332)}},
         {ENTER, {L(16), ARROW}},
         {downs(3) + ENTER, {L(4), ARROW}},
         {downs(1) + ENTER, {L(16), ARROW}},
         {downs(3) + ENTER, {L(25), L(332)}},
         {"0\r", {L(333), L(16), ARROW}},
         {downs(1) + ENTER, {L(26), L(332)}},
         {"100\r", {L(287), L(16), ARROW}},
         {downs(2) + ENTER, {L(30), ARROW}},
         {downs(7) + ENTER, {L(342), L(332)}},
         {ENTER, {L(30), ARROW}},
         {downs(1) + ENTER, {L(16), ARROW}},
         {downs(1) + ENTER, {L(17), ARROW}},
     },
     true},
    {"connections_and_groups",
     UNITS,
     {{"group_00.ini",
       "[Common]\nName=\"Servers\"\nAllowedBatteryShutdown=1\nAllowedSystemShutdown=1\nAllowedUPSShutdown=1\n"
       "[UPS]\nUPS_00=1\nUPS_01=2\n"
       "[Event_00]\nType1=3\nPriority1=102\nType2=24\nPriority2=1\nLog=1\nMessage=\"both on battery\"\n"}},
     {
         {downs(1) + ENTER, {L(43), ARROW}},
         {ENTER, {L(127), ARROW}},
         {ENTER, {L(68), L(336), L(337), L(332)}},
         {"*\r", {L(246), L(127), ARROW}},
         {downs(1) + ENTER, {L(50), L(332)}},
         {"BAD\r", {L(249), L(50), L(332)}},
         {ENTER, {L(127), ARROW}},
         {downs(2) + ENTER, {L(130), ARROW}},
         {ENTER, {L(130), ARROW}},
         {downs(3) + ENTER, {L(342), L(332)}},
         {ENTER, {L(130), ARROW}},
         {downs(1) + ENTER, {L(127), ARROW}},
         {downs(5) + ENTER, {L(43), ARROW}},
         {downs(2) + ENTER, {L(127), L(335), ARROW}},
         {downs(1) + ENTER, {L(43), ARROW}},
         {downs(14) + ENTER, {L(47), ARROW}},
         {downs(4) + ENTER, {L(149), ARROW}},
         {ENTER, {L(162), ARROW}},
         {downs(9) + ENTER, {L(150), ARROW}},
         {ENTER, {L(330), ARROW}},
         {ENTER, {L(150), ARROW}},
         {downs(8) + ENTER, {L(162), ARROW}},
         {downs(1) + ENTER, {L(163), ARROW}},
         {ENTER, {L(160), ARROW}},
         {ENTER, {L(167), ARROW}},
         {ENTER, {L(164), ARROW}},
         {downs(1) + ENTER, {L(168), ARROW}},
         {downs(11) + ENTER, {L(168), L(303), ARROW}},
         {ENTER, {L(164), ARROW}},
         {downs(1) + ENTER, {L(170), ARROW}},
         {ENTER, {L(175), L(332)}},
         {ENTER, {L(164), ARROW}},
         {downs(1) + ENTER, {L(167), ARROW}},
         {downs(6) + ENTER, {L(160), ARROW}},
         {downs(1) + ENTER, {L(106), ARROW}},
         {downs(1) + ENTER, {L(103), L(332)}},
         {ENTER, {L(106), ARROW}},
         {downs(1) + ENTER, {L(160), ARROW}},
         {downs(10) + ENTER, {L(163), ARROW}},
         {downs(8) + ENTER, {L(163), ARROW}},
         {downs(9) + ENTER, {L(162), ARROW}},
         {downs(1) + ENTER, {L(165) + " :"}},
         {"missing.bin\r", {L(8), L(162), ARROW}},
         {downs(1) + ENTER, {L(166) + " :"}},
         {ENTER, {L(162), ARROW}},
         {downs(1) + ENTER, {L(149), ARROW}},
         {downs(10) + ENTER, {L(47), ARROW}},
         {downs(1) + ENTER, {L(43), ARROW}},
         {downs(2) + ENTER, {L(17), ARROW}},
     },
     true},
    {"messaging",
     "[SMS_00]\nName=\"Ops\"\nTelNumber=\"123\"\n[ModemConfig]\nAllowed=1\n[SMSConfig]\nAllowed=1\n",
     {},
     {
         {downs(2) + ENTER, {L(197), ARROW}},
         {ENTER, {L(58), ARROW}},
         {ENTER, {L(49), L(336), L(343), L(332)}},
         {ENTER, {L(59), L(332)}},
         {ENTER, {L(58), ARROW}},
         {downs(10) + ENTER, {L(197), ARROW}},
         {downs(1) + ENTER, {L(190), ARROW}},
         {downs(1) + ENTER, {L(187), L(332)}},
         {ENTER, {L(190), ARROW}},
         {downs(3) + ENTER, {L(194), L(332)}},
         {"100\r", {L(333), L(190), ARROW}},
         {downs(3) + ENTER, {L(197), ARROW}},
         {downs(1) + ENTER, {L(184), ARROW}},
         {downs(4) + ENTER, {L(197), ARROW}},
         {downs(1) + ENTER, {L(204), ARROW}},
         {downs(1) + ENTER, {L(197), ARROW}},
         {downs(1) + ENTER, {L(17), ARROW}},
     },
     false},
    {"schedules",
     std::string(UNITS) +
         "[Schedule_00]\nData=\"7E078CC00000010302\"\n"   // system shutdown, weekly on Tuesday
         "[Schedule_01]\nData=\"7E078CC00000040200\"\n",  // UPS test, daily
     {},
     {
         {downs(3) + ENTER, {L(66), ARROW}},
         {ENTER, {L(222), ARROW}},
         {downs(1) + ENTER, {L(330), ARROW}},
         {ENTER, {L(222), ARROW}},
         {downs(1) + ENTER, {L(102), ARROW}},
         {ENTER, {L(222), ARROW}},
         {downs(1) + ENTER, {L(51), ARROW}},
         {downs(2) + ENTER, {L(209), L(280), L(332)}},
         {"25:00\r", {L(283), L(209), L(332)}},
         {"10:00\r", {L(328), ARROW}},
         {ENTER, {L(222), ARROW}},
         {ENTER, {L(51), ARROW}},
         {downs(3) + ENTER, {L(209), L(332)}},
         {"10:00\r", {L(328), "[1-31] : "}},
         {"40\r", {L(333), L(222), ARROW}},
         {ENTER, {L(51), ARROW}},
         {ENTER, {L(209), L(279), L(332)}},
         {ENTER, {L(222), ARROW}},
         {downs(1) + ENTER, {L(66), ARROW}},
         {downs(16) + ENTER, {L(234), L(275), ARROW}},
         {ENTER, {L(234), ARROW}},
         {downs(1) + ENTER, {L(66), ARROW}},
         {downs(1) + ENTER, {L(17), ARROW}},
     },
     true},
    {"jobs",
     "",
     {},
     {
         {downs(4) + ENTER, {L(77), ARROW}},
         {ENTER, {L(77), ARROW}},
         {ENTER, {L(77), ARROW}},
         {downs(1) + ENTER, {L(338), L(79), ARROW}},
         {ENTER, {L(79), ARROW}},
         {ENTER, {L(106), ARROW}},
         {downs(2) + ENTER, {L(79), ARROW}},
         {downs(1) + ENTER, {L(107), ARROW}},
         {downs(3) + ENTER, {L(107), L(332)}},
         {ENTER, {L(107), ARROW}},
         {downs(1) + ENTER, {L(79), ARROW}},
         {downs(7) + ENTER, {L(101), L(332)}},
         {ENTER, {L(79), ARROW}},
         {downs(1) + ENTER, {L(284), ARROW}},
         {downs(1) + ENTER, {L(79), ARROW}},
         {downs(1) + ENTER, {L(338), ARROW}},
         {downs(2) + ENTER, {L(81), ARROW}},
         {downs(9) + ENTER, {L(338), ARROW}},
         {downs(8) + ENTER, {L(77), ARROW}},
         {downs(1) + ENTER, {L(338), L(89), ARROW}},
         {downs(12) + ENTER, {L(77), ARROW}},
         {downs(1) + ENTER, {L(117), ARROW}},
         {downs(1) + ENTER, {L(77), ARROW}},
         {downs(1) + ENTER, {L(73), L(74), ARROW}},
         {downs(1) + ENTER, {L(77), ARROW}},
         {downs(1) + ENTER, {L(17), ARROW}},
     },
     false},
};
// Each walk becomes a test of its own with its own directory and console, so a walk that breaks
// off does not disturb the others.
INSTANTIATE_TEST_SUITE_P(Branches, ConfTexts, ::testing::ValuesIn(WALKS), vt::PrintedName());

}  // namespace

#endif  // VIGENTCONF_PATH
