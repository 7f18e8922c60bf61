// vigentconf end to end on a pseudo-terminal: schedules with their list
// forms, time entry and preview, the jobs menu and job editor, the shutdown
// script in the editor, and groups with members and a group event, checked
// on the screen and in the files the save writes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <ctime>
#include <string>

#include "support/console_driver.h"
#include "support/progdir.h"
#include "support/test_names.h"
#include "support/upssim_client.h"

#ifdef VIGENTCONF_PATH

namespace {

// Key sequences are plain strings, so a test can join moves and an ENTER and send them in one
// burst; vigentconf works them off in order.
const std::string DOWN = vt::KEY_DOWN_SEQ;
const std::string UP = vt::KEY_UP_SEQ;
const std::string ENTER = vt::KEY_ENTER_SEQ;

// The tests often ask for more steps than a list has left, such as 20 downs in the 17-entry
// schedule list. That relies on the arrow stopping at the last row instead of wrapping. A count of
// zero gives an empty string.
std::string times(const std::string &key, int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += key;
  return s;
}

// The lines of section `name` of an INI text, up to the next section.
std::string section(const std::string &text, const std::string &name) {
  // The brackets are part of the search, so "Job_0" does not match "[Job_00]". The result begins
  // with the header itself, which means an empty string stands for a missing section and the tests
  // use empty() to check for that.
  size_t at = text.find("[" + name + "]");
  if (at == std::string::npos) return "";
  // Looking for a newline before the bracket keeps a '[' inside a value from ending the section
  // early. The last section has no successor and runs to the end of the text.
  size_t end = text.find("\n[", at + 1);
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Newlines are put around both strings so that whole lines are compared: "Log=1" matches neither
// "Log=10" nor "XLog=1", and the first and last lines of the text can still match.
bool has_line(const std::string &text, const std::string &line) {
  return ("\n" + text + "\n").find("\n" + line + "\n") != std::string::npos;
}

// vigentconf of a program directory on a pseudo-terminal, with the steps
// the tests take: open a screen, type into a value entry, leave and save.
class ConfEventsDriver {
 public:
  // The directory is held by reference and must outlive the driver.
  explicit ConfEventsDriver(vt::ProgramDir &d) : d_(d) {}

  // Returns void because the ASSERT macros need it. A failure here ends this function but not the
  // calling test, which then fails at its next step.
  void start(const std::string &tz = "UTC", const std::vector<std::string> &env = {}) {
    vt::ConsoleOptions o;
    o.tz = tz;
    o.env = env;
    o.cwd = d_.dir();
    ASSERT_TRUE(con_.start(d_.install(VIGENTCONF_PATH), {}, o));
    // The arrow shows that the first menu is drawn; keys are sent after that point.
    ASSERT_TRUE(con_.wait_output("-->")) << con_.dump();
  }

  // Menu entries use the same texts as titles, so a row counts as a title only when it starts with
  // four asterisks. The text is matched as a substring, which lets callers pass a part such as "H
  // - 1".
  bool has_title(const std::string &t) const {
    for (int r = 1; r <= 12; r++) {
      std::string row = con_.screen().row(r);
      if (row.compare(0, 4, "****") == 0 && row.find(t) != std::string::npos) return true;
    }
    return false;
  }

  // Sends keys that open a new screen and waits until it shows `text` in
  // its title (or, with in_title false, anywhere).
  bool go(const std::string &keys, const std::string &text, bool in_title = true) {
    // The count of screen clears is taken before the keys go out. Taken afterwards, it could
    // already include the redraw, and the wait would run into its timeout.
    int before = con_.screen().clears();
    con_.send(keys);
    bool ok = con_.wait_for([&] {
      // Many steps lead back to a screen with the same title, for example a switch on T077 that
      // redraws T077. Without the new clear, the old screen would satisfy the check at once.
      return con_.screen().clears() > before && (in_title ? has_title(text) : con_.screen().find_row(text) != 0);
    });
    // ASSERT cannot be used in a function returning bool, so the failure is recorded here with the
    // screen dump and callers stop the test by wrapping the call in ASSERT_TRUE.
    if (!ok) ADD_FAILURE() << "no screen with " << text << ":\n" << con_.dump();
    return ok;
  }
  // Keys that open a value entry, then the typed line.
  bool type(const std::string &keys, const std::string &line) {
    // The entry prompt T332 must be on the screen before the line is sent. True means that the
    // line was sent, not that it was accepted, so callers wait for the new value themselves.
    if (!go(keys, "T332", false)) return false;
    con_.send(line + "\r");
    return true;
  }
  // From the main menu's return position: leave and save.
  void leave_and_save() {
    // The main menu keeps the arrow on the entry last opened, so the start position differs
    // between tests; six downs are meant to reach the last entry from each of them.
    con_.send(times(DOWN, 6) + ENTER);
    ASSERT_TRUE(con_.wait_output("T011")) << con_.dump();
    con_.send("Y\r");
    // The expected exit status after answering Y to the save question is 1, not 0. Waiting for the
    // exit also means the files are read after the program has finished with them.
    EXPECT_EQ(con_.wait_exit(), 1) << con_.dump();
  }

  vt::ConsoleDriver &con() { return con_; }

 private:
  vt::ProgramDir &d_;
  vt::ConsoleDriver con_;
};

// Two named units and the language fixture.
class ConfEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    // vigentconf is not started here, so a test can still replace the ini or add job and group
    // files before it calls start().
    d_.write_ini(
        "[UPS_00]\nName=\"Main\"\nType=\"DORIX02-1000\"\nPort=\"/dev/ttyS0\"\n"
        "[UPS_01]\nName=\"Spare\"\nType=\"DORIX02-1000\"\nPort=\"/dev/ttyS1\"\n");
    vt::write_lang_fixture(d_);
  }
  void start(const std::string &tz = "UTC", const std::vector<std::string> &env = {}) { c_.start(tz, env); }
  bool go(const std::string &keys, const std::string &text, bool in_title = true) {
    return c_.go(keys, text, in_title);
  }
  bool type(const std::string &keys, const std::string &line) { return c_.type(keys, line); }
  void leave_and_save() { c_.leave_and_save(); }

  // The order of these three members matters: c_ keeps a reference to d_, and con_ refers to an
  // object inside c_. They are built in this order and destroyed in reverse, so the console goes
  // before its directory.
  vt::ProgramDir d_;
  ConfEventsDriver c_{d_};
  vt::ConsoleDriver &con_ = c_.con();
};

// ---- Schedules ----

struct ZoneCase {
  const char *tz;
  const char *data;  // [Schedule_00] Data of 01.01.2037 12:00 local, action 1, once
};
// GoogleTest finds this overload through the namespace of ZoneCase and prints the zone name
// instead of the raw bytes of the struct.
void PrintTo(const ZoneCase &c, std::ostream *os) { *os << c.tz; }

// ConfEvents already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class ConfScheduleZone : public ConfEvents, public ::testing::WithParamInterface<ZoneCase> {};

TEST_P(ConfScheduleZone, OnceAtLocalNoonIsSaved) {
  start(GetParam().tz);
  ASSERT_TRUE(go(times(DOWN, 3) + ENTER, "T066")) << con_.dump();
  ASSERT_TRUE(go(ENTER, "T222"));
  ASSERT_TRUE(go(DOWN + DOWN + ENTER, "T102"));
  ASSERT_TRUE(go(ENTER, "T222"));
  ASSERT_TRUE(go(DOWN + ENTER, "T051"));
  ASSERT_TRUE(go(ENTER, "T209 [T279]"));
  con_.send("01.01.2037 12:00\r");
  ASSERT_TRUE(con_.wait_screen("T223 - 01.01.2037 - 12:00")) << con_.dump();
  ASSERT_TRUE(go(DOWN + DOWN + ENTER, "T066"));
  // The list shows the time as typed, in local time, whatever the zone; the saved Data below is
  // what differs between zones.
  EXPECT_TRUE(con_.wait_row(4, "  -->  1 - Main            SYSSHUTDOWN [01.01.2037 - 12:00]")) << con_.dump();
  ASSERT_TRUE(go(times(DOWN, 20) + ENTER, "T000"));
  leave_and_save();
  EXPECT_TRUE(has_line(section(d_.read("vigent.ini"), "Schedule_00"), std::string("Data=\"") + GetParam().data + "\""))
      << d_.read("vigent.ini");
}

// The same wall-clock time is saved differently per zone, so Data holds an absolute time. Berlin
// is one hour ahead of UTC in January, and Kolkata's five and a half hours cover an offset that is
// not a whole hour.
const ZoneCase ZONES[] = {
    {"UTC", "7E078CC00000010100"},
    {"Europe/Berlin", "7E077EB00000010100"},
    {"Asia/Kolkata", "7E073F680000010100"},
};
INSTANTIATE_TEST_SUITE_P(Zones, ConfScheduleZone, ::testing::ValuesIn(ZONES), vt::PrintedName());

TEST_F(ConfEvents, ScheduleFormsRefusedTimeAndDelete) {
  start();
  ASSERT_TRUE(go(times(DOWN, 3) + ENTER, "T066"));
  // Slot 1: daily; 24:00 is refused with text 283 and asked again.
  ASSERT_TRUE(go(ENTER, "T222"));
  ASSERT_TRUE(go(times(DOWN, 2) + ENTER, "T102"));
  ASSERT_TRUE(go(DOWN + DOWN + ENTER, "T222"));  // action 3
  ASSERT_TRUE(go(DOWN + ENTER, "T051"));
  // On the T051 list the number of downs picks the form: 0 once, 1 daily, 2 weekly, 3 monthly.
  // Once asks for date and time under [T279], the others for a time under [T280]; weekly and
  // monthly then ask for the day on T328.
  ASSERT_TRUE(go(DOWN + ENTER, "T209 [T280]"));
  int bells = con_.screen().bells();
  // The refusal brings up the same prompt again, which go() recognises by the new screen clear.
  ASSERT_TRUE(go("24:00\r", "T209 [T280]"));
  // The whole output is searched because the refusal text need not still be on the screen once the
  // prompt is redrawn.
  EXPECT_TRUE(con_.output().find("T283") != std::string::npos);
  EXPECT_GT(con_.screen().bells(), bells);
  con_.send("12:00\r");
  ASSERT_TRUE(con_.wait_screen("T224 - 12:00")) << con_.dump();
  // Slot 2: weekly on the third weekday; slot 3: monthly on day 31.
  ASSERT_TRUE(go(DOWN + DOWN + ENTER, "T066"));
  ASSERT_TRUE(go(DOWN + ENTER, "T222"));
  ASSERT_TRUE(go(DOWN + DOWN + ENTER, "T102"));
  ASSERT_TRUE(go(ENTER, "T222"));
  ASSERT_TRUE(go(DOWN + ENTER, "T051"));
  ASSERT_TRUE(go(DOWN + DOWN + ENTER, "T209 [T280]"));
  ASSERT_TRUE(go("08:15\r", "T328"));
  ASSERT_TRUE(go(DOWN + DOWN + ENTER, "T222"));
  ASSERT_TRUE(go(DOWN + DOWN + ENTER, "T066"));
  ASSERT_TRUE(go(DOWN + ENTER, "T222"));
  ASSERT_TRUE(go(DOWN + DOWN + ENTER, "T102"));
  ASSERT_TRUE(go(ENTER, "T222"));
  ASSERT_TRUE(go(DOWN + ENTER, "T051"));
  ASSERT_TRUE(go(times(DOWN, 3) + ENTER, "T209 [T280]"));
  ASSERT_TRUE(go("23:59\r", "T328"));
  // The monthly day is typed as a number, whereas the weekday of slot 2 was picked from a list
  // with the arrow.
  con_.send("31\r");
  ASSERT_TRUE(con_.wait_screen("T226 - 31 - 23:59")) << con_.dump();
  ASSERT_TRUE(go(DOWN + DOWN + ENTER, "T066"));
  // Slot n stands in row n + 3, so slot 3 is in row 6, and the arrow returns to the slot just
  // edited.
  EXPECT_TRUE(con_.wait_row(6, "  -->  3 - Main            SYSSHUTDOWN [M - 31 - 23:59]")) << con_.dump();
  EXPECT_TRUE(con_.wait_row(4, "       1 - Main            UPSREBOOT [D - 12:00]"));
  EXPECT_TRUE(con_.wait_row(5, "       2 - Main            SYSSHUTDOWN [W - T22 - 08:15]"));
  EXPECT_TRUE(con_.wait_row(7, "       4 - T335"));
  // Deleting slot 2 frees it at once.
  ASSERT_TRUE(go(UP + ENTER, "T222"));
  ASSERT_TRUE(go(ENTER, "T066"));
  EXPECT_TRUE(con_.wait_row(5, "  -->  2 - T335")) << con_.dump();
  ASSERT_TRUE(go(times(DOWN, 20) + ENTER, "T000"));
  leave_and_save();
  std::string ini = d_.read("vigent.ini");
  // The file numbers the remaining schedules without a gap: slot 1 becomes Schedule_00 and slot 3
  // becomes Schedule_01, so no Schedule_02 is left.
  EXPECT_FALSE(section(ini, "Schedule_00").empty()) << ini;
  EXPECT_FALSE(section(ini, "Schedule_01").empty()) << ini;
  EXPECT_TRUE(section(ini, "Schedule_02").empty()) << ini;
}

TEST_F(ConfEvents, PreviewListsTenDaysThenContinuesWithTheEleventh) {
  d_.write_ini(
      "[UPS_00]\nName=\"Main\"\n"
      "[Schedule_00]\nData=\"7E078CC00000010200\"\n");  // daily at 12:00 UTC
  start();
  ASSERT_TRUE(go(times(DOWN, 3) + ENTER, "T066"));
  // Sixteen downs from slot 1 reach entry 17, T235, which opens the preview; the arrow is back on
  // it at the end of the test.
  ASSERT_TRUE(go(times(DOWN, 16) + ENTER, "T234"));
  time_t now = time(nullptr);
  // Today's noon in UTC: the remainder of 86400 is the time since midnight. This matches the
  // program's local time because start() runs it in UTC.
  time_t first = now - now % 86400 + 12 * 3600;
  // The comparison is in whole minutes, so at 12:00:30 today's noon still counts as the first run,
  // and from 12:01:00 on the list begins tomorrow.
  if (first / 60 < now / 60) first += 86400;
  auto line = [&](int day) {
    time_t t = first + day * 86400;
    struct tm tm;
    gmtime_r(&t, &tm);
    char s[64];
    snprintf(s, sizeof s, "%02d.%02d.%04d 12:00 Main", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
    // Date, time and name take 21 characters here, and the 36 blanks put the action text at column
    // offset 57.
    return std::string(s) + std::string(36, ' ') + "T273";
  };
  ASSERT_TRUE(con_.wait_row(17, "  --> T320")) << con_.dump();
  for (int i = 0; i < 10; i++) EXPECT_TRUE(con_.wait_row(6 + i, line(i))) << i;
  ASSERT_TRUE(go(ENTER, "T234"));
  // The first page shows days 0 to 9 in rows 6 to 15, so the next page must begin with day 10,
  // without repeating or skipping one.
  EXPECT_TRUE(con_.wait_row(6, line(10))) << con_.dump();
  ASSERT_TRUE(go(DOWN + ENTER, "T066"));
  EXPECT_TRUE(con_.wait_row(21, "  --> 17 - T235")) << con_.dump();
}

// ---- Jobs ----

TEST_F(ConfEvents, JobsSwitchLettersAndResetToDefaults) {
  // Each section serves one check: Job_00 lights two letters, Job_02 and Job_03 hold values the
  // reset must replace, and Job_22 lies just past the reset range of 0 to 21.
  d_.write("jobs.ini",
           "[Job_00]\nLog=1\nSMS=1\n[Job_02]\nLog=0\n[Job_03]\nExecuteInterval=7\n"
           "[Job_22]\nLog=1\nMessage=\"hand made\"\n");
  // A second job file that the reset must leave as it is.
  d_.write("jobsSTS.ini", "[Job_00]\nLog=1\nMessage=\"sts\"\n");
  start();
  ASSERT_TRUE(go(times(DOWN, 4) + ENTER, "T077"));
  ASSERT_TRUE(go(ENTER, "T077"));  // DisableJobs on
  EXPECT_TRUE(con_.wait_screen("1 - T078:     [Yes]"));
  ASSERT_TRUE(go(DOWN + ENTER, "T338"));
  ASSERT_TRUE(con_.wait_row(8, "  -->  1 - T079     [LEOBSEMC]")) << con_.dump();
  // L and M bright green, the rest red on black (not bright).
  std::string colors = con_.screen().colors(8);
  // The row ends with the eight letters and a ']', so the letters start nine from the end. Of
  // LEOBSEMC, Log lights the L at index 0 and SMS the M at index 6, which gives "GrrrrrGr".
  EXPECT_EQ(colors.substr(colors.size() - 9, 8), "GrrrrrGr") << colors;
  std::string backgrounds = con_.screen().backgrounds(8, static_cast<int>(colors.size()));
  for (size_t i = colors.size() - 9; i < colors.size() - 1; i++)
    if (colors[i] == 'r') {
      EXPECT_EQ(backgrounds[i], 'k') << i << " " << backgrounds;
    }
  EXPECT_TRUE(con_.wait_row(17, "      10 - T088     [LEOBSEMC]"));
  ASSERT_TRUE(go(times(DOWN, 12) + ENTER, "T077"));
  // The arrow came back on entry 2, so two downs reach entry 4, the reset.
  ASSERT_TRUE(go(times(DOWN, 2) + ENTER, "T117"));
  ASSERT_TRUE(go(ENTER, "T077"));  // reset 0..21
  ASSERT_TRUE(go(times(DOWN, 5) + ENTER, "T000"));
  leave_and_save();
  std::string jobs = d_.read("jobs.ini");
  EXPECT_TRUE(has_line(section(jobs, "Job_02"), "Message=\"T341\"")) << jobs;
  EXPECT_TRUE(has_line(section(jobs, "Job_03"), "ExecuteInterval=0")) << jobs;
  EXPECT_TRUE(has_line(section(jobs, "Job_22"), "Message=\"hand made\"")) << jobs;
  std::string sts_job = section(d_.read("jobsSTS.ini"), "Job_00");
  EXPECT_TRUE(has_line(sts_job, "Log=1") && has_line(sts_job, "Message=\"sts\"")) << sts_job;
  // The switch for the jobs is stored in vigent.ini, not in the job file.
  EXPECT_TRUE(has_line(section(d_.read("vigent.ini"), "System"), "DisableJobs=1"));
}

TEST_F(ConfEvents, JobEditorStoresExecuteWithDelayAndCommand) {
  start();
  ASSERT_TRUE(go(times(DOWN, 4) + ENTER, "T077"));
  ASSERT_TRUE(go(DOWN + ENTER, "T338"));
  ASSERT_TRUE(go(ENTER, "T079"));
  ASSERT_TRUE(go(DOWN + ENTER, "T107"));
  ASSERT_TRUE(go(ENTER, "T107"));  // switch on
  // 10000 is refused with T333 and the delay stays 0. The arrow stays on entry 2, which is why the
  // second attempt needs just ENTER.
  ASSERT_TRUE(type(DOWN + ENTER, "10000"));
  ASSERT_TRUE(con_.wait_output("T333"));
  ASSERT_TRUE(con_.wait_screen("2 - T103:     0")) << con_.dump();
  ASSERT_TRUE(type(ENTER, "30"));
  ASSERT_TRUE(con_.wait_screen("2 - T103:     30")) << con_.dump();
  EXPECT_TRUE(con_.wait_row(14, "      3 - T104:     0"));  // interval: event 0 is even
  ASSERT_TRUE(type(DOWN + DOWN + ENTER, "/usr/local/bin/alert"));
  ASSERT_TRUE(con_.wait_screen("4 - T105:     /usr/local/bin/alert")) << con_.dump();
  ASSERT_TRUE(go(times(DOWN, 3) + ENTER, "T079"));
  EXPECT_TRUE(con_.wait_screen("2 - T107:     [Yes]"));
  // Event 1 (odd): Execute offers no interval, Shutdown is grey.
  ASSERT_TRUE(go(times(DOWN, 20) + ENTER, "T338"));
  ASSERT_TRUE(go(DOWN + ENTER, "T080"));
  EXPECT_TRUE(con_.wait_row(12, "       5 - T110:"));
  ASSERT_TRUE(go(DOWN + ENTER, "T107"));
  EXPECT_TRUE(con_.wait_row(12, "  --> 1 - T107:     [No]")) << con_.dump();
  // Without the interval, T105 moves up to row 14, where event 0 shows the interval, but it keeps
  // its number 4.
  EXPECT_TRUE(con_.wait_row(14, "      4 - T105:"));
  EXPECT_EQ(con_.screen().find_row("T104"), 0);  // once the rows below the arrow are drawn
  ASSERT_TRUE(go(times(DOWN, 5) + ENTER, "T080"));
  ASSERT_TRUE(go(times(DOWN, 20) + ENTER, "T338"));
  ASSERT_TRUE(go(times(DOWN, 20) + ENTER, "T077"));
  ASSERT_TRUE(go(times(DOWN, 9) + ENTER, "T000"));
  leave_and_save();
  std::string job = section(d_.read("jobs.ini"), "Job_00");
  EXPECT_TRUE(has_line(job, "Execute=1")) << job;
  EXPECT_TRUE(has_line(job, "ExecuteDelay=30")) << job;
  EXPECT_TRUE(has_line(job, "File=\"/usr/local/bin/alert\"")) << job;
}

TEST_F(ConfEvents, ScriptEditorOpensTheProgramDirectorysScript) {
  std::string bin = d_.path("bin/");
  mkdir(bin.c_str(), 0755);
  d_.write("bin/vi", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" \"$(pwd)\" > \"" + d_.path("vi.txt") + "\"\n");
  chmod(d_.path("bin/vi").c_str(), 0755);
  // The test's bin directory comes first in PATH so that its vi is found before an installed one;
  // the system directories stay for the commands the script needs.
  start("UTC", {"PATH=" + bin + ":/usr/bin:/bin"});
  ASSERT_TRUE(go(times(DOWN, 4) + ENTER, "T077"));
  ASSERT_TRUE(go(times(DOWN, 4) + ENTER, "T073"));
  EXPECT_TRUE(con_.wait_screen("T074"));
  ASSERT_TRUE(go(ENTER, "T077"));
  // Exactly one argument is expected, the full path of the script. pwd prints no trailing slash,
  // so the last character of dir() is cut off before comparing.
  EXPECT_EQ(d_.read("vi.txt"), "1\n" + d_.path("ups_shut.scr") + "\n" + d_.dir().substr(0, d_.dir().size() - 1) + "\n");
  struct termios t;
  ASSERT_TRUE(con_.terminal_modes(&t));
  // An editor may change the terminal modes, so vigentconf has to be back in raw mode after it, or
  // single arrow keys would no longer reach it.
  EXPECT_TRUE(vt::is_raw_mode(t));
  // The arrow moves again after the editor.
  con_.send(UP);
  EXPECT_TRUE(con_.wait_row(13, "  --> 4 - T117")) << con_.dump();
}

// ---- Groups ----

TEST_F(ConfEvents, GroupWithMembersAndAnEventIsSaved) {
  start();
  ASSERT_TRUE(go(DOWN + ENTER, "T043"));
  ASSERT_TRUE(go(times(DOWN, 16) + ENTER, "T047"));
  EXPECT_TRUE(con_.wait_row(15, "      5 - T149"));
  // Four switches are set in one burst and just the last is awaited on the screen; the System
  // section checked at the end proves the other three.
  con_.send(ENTER + DOWN + ENTER + DOWN + ENTER + DOWN + ENTER);
  ASSERT_TRUE(con_.wait_screen("4 - T148:     [Yes]")) << con_.dump();
  ASSERT_TRUE(go(DOWN + ENTER, "T149"));
  ASSERT_TRUE(go(ENTER, "T162"));
  ASSERT_TRUE(type(DOWN + ENTER, "G"));
  ASSERT_TRUE(con_.wait_screen("2 - T049     G")) << con_.dump();
  ASSERT_TRUE(go(times(DOWN, 5) + ENTER, "T150"));
  ASSERT_TRUE(go(ENTER, "T330"));
  ASSERT_TRUE(go(ENTER, "T150"));
  ASSERT_TRUE(go(DOWN + ENTER, "T330"));
  int bells = con_.screen().bells();
  // A unit may be a member once. The refusal rings the bell and leaves slot 2 empty, so the next
  // ENTER opens the same slot again.
  ASSERT_TRUE(go(ENTER, "T150"));  // Main again: refused
  EXPECT_GT(con_.screen().bells(), bells);
  EXPECT_TRUE(con_.wait_row(11, "  --> 2 - T335"));
  ASSERT_TRUE(go(ENTER, "T330"));
  ASSERT_TRUE(go(DOWN + ENTER, "T150"));
  EXPECT_TRUE(con_.wait_row(10, "      1 - Main")) << con_.dump();
  EXPECT_TRUE(con_.wait_row(11, "  --> 2 - Spare"));
  ASSERT_TRUE(go(times(DOWN, 10) + ENTER, "T162"));
  // Event 1: condition 1 is basic event 2 (type 3) in at least 2 members.
  ASSERT_TRUE(go(DOWN + ENTER, "T163"));
  ASSERT_TRUE(go(ENTER, "T160"));
  ASSERT_TRUE(go(ENTER, "T167"));
  ASSERT_TRUE(go(ENTER, "T164"));
  ASSERT_TRUE(go(DOWN + ENTER, "T168"));
  ASSERT_TRUE(go(DOWN + DOWN + ENTER, "T164"));
  ASSERT_TRUE(go(DOWN + ENTER, "T170"));
  ASSERT_TRUE(type(DOWN + ENTER, "2"));
  ASSERT_TRUE(con_.wait_screen("3 - T170:     T172 [2]")) << con_.dump();
  ASSERT_TRUE(go(DOWN + ENTER, "T167"));
  EXPECT_TRUE(con_.wait_row(8, "  --> 1 - T081 - [2]")) << con_.dump();
  ASSERT_TRUE(go(times(DOWN, 10) + ENTER, "T160"));
  ASSERT_TRUE(go(times(DOWN, 7) + ENTER, "T112"));
  ASSERT_TRUE(go(ENTER, "T112"));
  ASSERT_TRUE(go(DOWN + DOWN + ENTER, "T160"));
  EXPECT_TRUE(con_.wait_screen("8 - T112:     [Yes]"));
  ASSERT_TRUE(go(times(DOWN, 20) + ENTER, "T163"));
  EXPECT_TRUE(con_.wait_row(10, "  -->  1 - T164 - Event 00")) << con_.dump();
  ASSERT_TRUE(go(times(DOWN, 20) + ENTER, "T162"));
  ASSERT_TRUE(go(times(DOWN, 20) + ENTER, "T149"));
  ASSERT_TRUE(go(times(DOWN, 20) + ENTER, "T047"));
  ASSERT_TRUE(go(times(DOWN, 20) + ENTER, "T043"));
  ASSERT_TRUE(go(times(DOWN, 20) + ENTER, "T000"));
  leave_and_save();
  std::string g = d_.read("group_00.ini");
  EXPECT_TRUE(has_line(section(g, "Common"), "Name=\"G\"")) << g;
  EXPECT_TRUE(has_line(section(g, "UPS"), "UPS_00=1")) << g;
  EXPECT_TRUE(has_line(section(g, "UPS"), "UPS_01=2")) << g;
  // The test enters neither Log nor a message, so Log=1 and "Event 00" are what a new event starts
  // with. The number counts from 0, while the screen calls it event 1.
  std::string ev = section(g, "Event_00");
  for (const char *l : {"Type1=3", "Priority1=102", "Log=1", "SMS=1", "Message=\"Event 00\""})
    EXPECT_TRUE(has_line(ev, l)) << l << "\n" << g;
  std::string sys = section(d_.read("vigent.ini"), "System");
  for (const char *l : {"EnabledGroups=1", "DeviceActions=1", "LostCommRaiseAlarm=1", "DisableShutdownForSingleUPS=1"})
    EXPECT_TRUE(has_line(sys, l)) << l << "\n" << sys;
}

// Events saved as a profile from group 1 (events 1 and 3 defined) and loaded
// into the new group 2 come back as its events 1 and 2; there, deleting
// condition 1 moves condition 2 into its place; the action editor's title
// names the group and the event.
TEST_F(ConfEvents, ProfileMovesCompactedEventsToAnotherGroup) {
  d_.write_ini(
      "[System]\nEnabledGroups=1\n"
      "[UPS_00]\nName=\"Main\"\nType=\"DORIX02-1000\"\n[UPS_01]\nName=\"Spare\"\nType=\"DORIX02-1000\"\n");
  // Event_01 is left out on purpose: the gap shows whether loading the profile closes it. Event_00
  // has two conditions so that one can be deleted later.
  d_.write("group_00.ini",
           "[Common]\nName=\"G\"\n[UPS]\nUPS_00=1\n"
           "[Event_00]\nType1=3\nPriority1=102\nType2=24\nPriority2=1\nLog=1\nMessage=\"first\"\n"
           "[Event_02]\nType1=5\nPriority1=255\nMessage=\"third\"\n");
  std::string profile = d_.path("events.prf");
  start();
  ASSERT_TRUE(go(DOWN + ENTER, "T043"));
  ASSERT_TRUE(go(times(DOWN, 16) + ENTER, "T047"));
  ASSERT_TRUE(go(times(DOWN, 4) + ENTER, "T149"));
  ASSERT_TRUE(go(ENTER, "T162"));
  ASSERT_TRUE(go(times(DOWN, 9) + ENTER, "T166"));
  con_.send(profile + "\r");
  ASSERT_TRUE(go(times(DOWN, 5) + ENTER, "T149"));
  // The keys that led back to T149 came after the file name, so the profile has been dealt with by
  // the time its file is looked for.
  ASSERT_TRUE(vt::file_exists(profile));
  // Group 2 does not exist yet; it gets its name H first and then its events from the profile.
  ASSERT_TRUE(go(DOWN + ENTER, "T162"));
  ASSERT_TRUE(type(DOWN + ENTER, "H"));
  ASSERT_TRUE(go(times(DOWN, 7) + ENTER, "T165"));
  con_.send(profile + "\r");
  ASSERT_TRUE(go(UP + ENTER, "T163"));
  EXPECT_TRUE(con_.wait_row(10, "  -->  1 - T164 - first")) << con_.dump();
  EXPECT_TRUE(con_.wait_row(11, "       2 - T164 - third"));
  EXPECT_TRUE(con_.wait_row(12, "       3 - T335"));
  ASSERT_TRUE(go(ENTER, "T160"));
  ASSERT_TRUE(go(DOWN + ENTER, "H - 1"));
  ASSERT_TRUE(go(times(DOWN, 5) + ENTER, "T160"));
  ASSERT_TRUE(go(UP + ENTER, "T167"));
  ASSERT_TRUE(go(ENTER, "T164"));
  // ENTER on the first entry of the condition screen deletes condition 1.
  ASSERT_TRUE(go(ENTER, "T167"));
  EXPECT_TRUE(con_.wait_row(8, "  --> 1 - T304 - [1]")) << con_.dump();
  EXPECT_TRUE(con_.wait_row(9, "      2 - T335"));
  for (const char *back : {"T160", "T163", "T162", "T149", "T047", "T043", "T000"})
    ASSERT_TRUE(go(times(DOWN, 20) + ENTER, back));
  leave_and_save();
  std::string g = d_.read("group_01.ini");
  EXPECT_TRUE(has_line(section(g, "Common"), "Name=\"H\"")) << g;
  std::string e0 = section(g, "Event_00"), e1 = section(g, "Event_01");
  // Type 24 with priority 1 was condition 2 in group 1. It now stands first, and the place it left
  // is saved as type 0.
  EXPECT_TRUE(has_line(e0, "Type1=24") && has_line(e0, "Priority1=1") && has_line(e0, "Type2=0")) << e0;
  EXPECT_TRUE(has_line(e0, "Message=\"first\"")) << e0;
  EXPECT_TRUE(has_line(e1, "Type1=5") && has_line(e1, "Priority1=255") && has_line(e1, "Message=\"third\"")) << e1;
  EXPECT_TRUE(section(g, "Event_02").empty()) << g;
}

// ---- The daemon acts on what the console wrote ----

// A unit on the simulator's line, a job that runs a command on battery and a
// schedule, all typed into vigentconf; vigentd then loads the saved set, polls
// the unit and runs the command when the unit goes on battery.
TEST(ConfToDaemon, DaemonRunsTheJobWrittenThroughTheConsole) {
  vt::UpsSim sim;
  ASSERT_TRUE(sim.start({"--unit", "1:dorix"}));
  vt::ProgramDir d;
  // No unit is defined here, since the console is to enter it; the one-second check rate keeps the
  // waits on the daemon below short.
  d.write_ini("[Serial_00]\nCheckRate=1\n");
  vt::write_lang_fixture(d);
  std::string notes = d.path("notes.txt");
  d.write("note.sh", "#!/bin/sh\necho \"$1\" >> '" + notes + "'\n");
  chmod(d.path("note.sh").c_str(), 0755);

  // The driver is used without the ConfEvents fixture, whose SetUp would write two units of its
  // own.
  ConfEventsDriver c(d);
  c.start();
  // The unit: name, model, serial line and address.
  ASSERT_TRUE(c.go(DOWN + ENTER, "T043"));
  ASSERT_TRUE(c.go(ENTER, "T127"));
  ASSERT_TRUE(c.type(ENTER, "UPS1"));
  ASSERT_TRUE(c.type(DOWN + ENTER, "DORIX02-3000VA"));
  ASSERT_TRUE(c.go(DOWN + DOWN + ENTER, "T130"));
  ASSERT_TRUE(c.type(DOWN + ENTER, sim.pty()));
  // The address must match the simulator's unit 1, otherwise the daemon's polls would go
  // unanswered.
  ASSERT_TRUE(c.type(DOWN + ENTER, "1"));
  ASSERT_TRUE(c.go(times(DOWN, 20) + ENTER, "T127"));
  ASSERT_TRUE(c.go(times(DOWN, 20) + ENTER, "T043"));
  ASSERT_TRUE(c.go(times(DOWN, 20) + ENTER, "T000"));
  // The job of event 2 (on battery): Execute the script with $NAME.
  ASSERT_TRUE(c.go(times(DOWN, 3) + ENTER, "T077"));
  ASSERT_TRUE(c.go(DOWN + ENTER, "T338"));
  ASSERT_TRUE(c.go(DOWN + DOWN + ENTER, "T081"));
  ASSERT_TRUE(c.go(DOWN + ENTER, "T107"));
  ASSERT_TRUE(c.go(ENTER, "T107"));
  // Event 2 is even and so has the interval row, which puts the command at entry 4, three downs
  // from the first.
  ASSERT_TRUE(c.type(times(DOWN, 3) + ENTER, d.path("note.sh") + " $NAME"));
  ASSERT_TRUE(c.go(times(DOWN, 5) + ENTER, "T081"));
  ASSERT_TRUE(c.go(times(DOWN, 20) + ENTER, "T338"));
  ASSERT_TRUE(c.go(times(DOWN, 20) + ENTER, "T077"));
  ASSERT_TRUE(c.go(times(DOWN, 9) + ENTER, "T000"));
  // A schedule: a battery test of UPS1 once in 2037.
  ASSERT_TRUE(c.go(UP + ENTER, "T066"));
  ASSERT_TRUE(c.go(ENTER, "T222"));
  ASSERT_TRUE(c.go(times(DOWN, 2) + ENTER, "T102"));
  ASSERT_TRUE(c.go(times(DOWN, 4) + ENTER, "T222"));
  ASSERT_TRUE(c.go(DOWN + ENTER, "T051"));
  ASSERT_TRUE(c.go(ENTER, "T209 [T279]"));
  c.con().send("01.01.2037 12:00\r");
  ASSERT_TRUE(c.go(times(DOWN, 2) + ENTER, "T066"));
  ASSERT_TRUE(c.go(times(DOWN, 20) + ENTER, "T000"));
  c.leave_and_save();
  EXPECT_TRUE(has_line(section(d.read("vigent.ini"), "Schedule_00"), "Data=\"7E078CC00000050100\""))
      << d.read("vigent.ini");

  d.copy_language();
  // vigentconf has exited by now, so the daemon loads the complete saved set.
  d.start(d.install(VIGENTD_PATH), {"-debug"});
  // Two answers from the unit show that polling works before it goes on battery, so the daemon
  // meets the event as a change during operation and not as its starting state.
  ASSERT_TRUE(vt::wait_until([&] { return sim.frames_of("tx", "RS", "1").size() >= 2; }, 20)) << d.output();
  ASSERT_TRUE(sim.ok("status 1 on-battery on"));
  // The script appends its first argument, so the exact content "UPS1" proves both that the job
  // ran and that $NAME was replaced by the unit's name.
  EXPECT_TRUE(vt::wait_until([&] { return vt::read_file(notes) == "UPS1\n"; }, 20)) << d.output().substr(0, 3000);
  ASSERT_TRUE(sim.ok("status 1 on-battery off"));
  d.send_signal(SIGTERM);
  d.wait_exit(15);
}

}  // namespace

#endif  // VIGENTCONF_PATH
