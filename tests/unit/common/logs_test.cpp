// The debug channel, the event log (line layout, name column, rotation,
// switches, syslog decision) and the data-log writer with its trim.  A store
// in process memory stands in for the shared segment: the writers only read
// the header's directory and switches and the device names.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include "common/config.h"
#include "common/logs.h"
#include "common/store.h"
#include "common/util.h"
#include "support/fake_segment.h"
#include "support/progdir.h"
#include "support/tempdir.h"
#include "support/test_names.h"

namespace {

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  size_t p = 0;
  while (p < text.size()) {
    size_t e = text.find('\n', p);
    if (e == std::string::npos) e = text.size() - 1;
    out.push_back(text.substr(p, e - p + 1));
    p = e + 1;
  }
  return out;
}

// Syslog messages the writers sent while a test ran, and whether the
// stand-in syslog takes the next ones (false: no listener).
std::vector<std::pair<int, std::string>> syslog_seen;
bool syslog_takes = true;
bool (*const default_syslog)(int, const char *) = log_to_syslog;
bool capture_syslog(int priority, const char *text) {
  if (!syslog_takes) return false;
  syslog_seen.emplace_back(priority, text);
  return true;
}

// A data-log text of 44 characters: the written line is then 82 bytes.
std::string sample(unsigned n) {
  char b[64];
  snprintf(b, sizeof b, "%4u %4u %4u %4u %4u %4u %4u %4u %4u", n, n, n, n, n, n, n, n, n);
  return b;
}

class LogStore : public ::testing::Test {
 protected:
  void SetUp() override {
    syslog_seen.clear();
    syslog_takes = true;
    log_to_syslog = capture_syslog;
    dir_ = vt::make_temp_dir("vigent_logs");
    ASSERT_FALSE(dir_.empty());
    vt::fake_segment();
    copy_field(SM->ProgramDir, dir_.c_str());
    copy_field(SM->EventLogName, "event.log");
    SM->EventLogOn = 1;
    INI.SystemSettings.EventLog = 2;  // file only: the tests send no syslog messages
    actual_ctrl_dev = -1;
    actual_ctrl_group = -1;
  }
  void TearDown() override {
    vt::release_fake_segment();
    memset(&INI.SystemSettings, 0, sizeof INI.SystemSettings);
    memset(INI.Groups[3].Name, 0, sizeof INI.Groups[3].Name);
    actual_ctrl_dev = -1;
    actual_ctrl_group = -1;
    bDebug = 0;
    bDebugLog = 0;
    debug_log_program = DEBUG_LOG_DAEMON;
    log_to_syslog = default_syslog;
    vt::remove_tree(dir_);
  }
  std::string read(const std::string &name) const { return vt::read_file(dir_ + name); }
  bool exists(const std::string &name) const { return vt::file_exists(dir_ + name); }

  std::string dir_;
};

TEST_F(LogStore, EventLineColumns) {
  struct tm when;
  memset(&when, 0, sizeof when);
  when.tm_mday = 3;
  when.tm_mon = 2;
  when.tm_year = 112;
  when.tm_hour = 7;
  when.tm_min = 5;
  when.tm_sec = 9;
  copy_field(SM_DEV[4]->Name, "A twenty char name!!");  // full field, no NUL

  std::string name = event_name_column(4, 0xFF, 2);
  EXPECT_EQ(name, "A twenty char na");
  std::string line = event_log_line(when, name, 2, "On battery");
  EXPECT_EQ(line, "03.03.2012 07:05:09 A twenty char na 02 On battery\n");
  EXPECT_EQ(line.find("On battery"), 40u);

  struct Case {
    u16 device;
    u8 group;
    u8 code;
    const char *name;  // expected name column, before padding
    const char *tail;  // expected columns 36..
  } cases[] = {
      {4, 0xFF, 99, "", "    text\n"},              // code 99: no name even with a device
      {0xFFFF, 3, 17, "Group three", " 17 text\n"},  // no device: the group's name
      {0xFFFF, 0xFF, 0, "", " 00 text\n"},
      {16, 10, 89, "", " 89 text\n"},                // out of range: empty
      {0xFFFF, 3, 90, "Group three", "    text\n"},  // codes from 90 carry no number
      {4, 3, 98, "A twenty char na", "    text\n"},
  };
  copy_field(INI.Groups[3].Name, "Group three");
  for (const auto &c : cases) {
    std::string col = event_name_column(c.device, c.group, c.code);
    std::string want = c.name;
    want.resize(16, ' ');
    EXPECT_EQ(col, want) << int(c.code);
    std::string l = event_log_line(when, col, c.code, "text");
    EXPECT_EQ(l.substr(36), c.tail) << int(c.code);
    EXPECT_EQ(l.find("text"), 40u);
  }
}

TEST_F(LogStore, LogEventSwitchesAndNameColumn) {
  copy_field(SM_DEV[0]->Name, "Server room");
  actual_ctrl_dev = 0;
  EXPECT_EQ(Log_event("first", 2), 0);
  actual_ctrl_dev = -1;
  copy_field(INI.Groups[3].Name, "Group three");
  actual_ctrl_group = 3;
  EXPECT_EQ(Log_event("second", 5), 0);
  EXPECT_EQ(Log_event("third", 99), 0);

  auto lines = lines_of(read("event.log"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(19), " Server room      02 first\n");
  EXPECT_EQ(lines[1].substr(19), " Group three      05 second\n");
  EXPECT_EQ(lines[2].substr(19), std::string(17, ' ') + "    third\n");
  // The head is "DD.MM.YYYY hh:mm:ss".
  EXPECT_EQ(lines[0][2], '.');
  EXPECT_EQ(lines[0][5], '.');
  EXPECT_EQ(lines[0][13], ':');

  SM->EventLogOn = 0;
  EXPECT_EQ(Log_event("off", 99), 1);
  SM->EventLogOn = 1;
  SharedHeader *header = SM;
  SM = nullptr;
  EXPECT_EQ(Log_event("no store", 99), 2);
  EXPECT_EQ(AddStrToLog("event.log", "no store", 100, 0, 99, 0), 2);
  SM = header;
  EXPECT_EQ(AddStrToLog(nullptr, "no name", 100, 0, 99, 0), 1);
  EXPECT_EQ(lines_of(read("event.log")).size(), 3u);
}

TEST_F(LogStore, RotationPastOneMillionBytesKeepsOneBackup) {
  vt::write_file(dir_ + "event.lo0", "older backup\n");
  std::string filler(999990, 'x');
  filler.back() = '\n';
  vt::write_file(dir_ + "event.log", filler);

  EXPECT_EQ(Log_event("passes the limit", 99), 0);
  EXPECT_FALSE(exists("event.log"));
  std::string backup = read("event.lo0");
  EXPECT_EQ(backup.size(), 999990u + 36 + 4 + 17);
  EXPECT_EQ(backup.compare(backup.size() - 17, 17, "passes the limit\n"), 0);

  EXPECT_EQ(Log_event("new log", 99), 0);
  auto lines = lines_of(read("event.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(40), "new log\n");

}

TEST_F(LogStore, RotationBoundaryIsStrictlyGreater) {
  // AddStrToLog with a small limit: a line of 36 + 4 + 2 = 42 bytes.
  EXPECT_EQ(AddStrToLog("small.log", "a", 84, 0xFFFF, 99, 0xFF), 0);
  EXPECT_EQ(AddStrToLog("small.log", "b", 84, 0xFFFF, 99, 0xFF), 0);
  EXPECT_EQ(read("small.log").size(), 84u);  // at the limit: kept
  EXPECT_EQ(AddStrToLog("small.log", "c", 84, 0xFFFF, 99, 0xFF), 0);
  EXPECT_FALSE(exists("small.log"));
  EXPECT_EQ(lines_of(read("small.lo0")).size(), 3u);
}

TEST_F(LogStore, UnwritableDirectoryLosesTheLineQuietly) {
  vt::write_file(dir_ + "plainfile", "");
  copy_field(SM->ProgramDir, (dir_ + "plainfile/").c_str());
  EXPECT_EQ(Log_event("lost", 99), 0);
  EXPECT_EQ(AddDataToLog1("data_00.log", "lost", 2, 4, 83, 0), 2);
}

int count_seen(const std::string &part) {
  int n = 0;
  for (const auto &m : syslog_seen)
    if (m.second.find(part) != std::string::npos) n++;
  return n;
}

// A full disk: the event lines go to syslog (the copy is off here), the
// failure is reported once there and on the debug channel, and the first
// line written again says how many went to syslog.
TEST_F(LogStore, EventLinesThatCannotBeWrittenGoToSyslogAndAreCounted) {
  ASSERT_EQ(symlink("/dev/full", (dir_ + "event.log").c_str()), 0);
  bDebugLog = 1;
  for (const char *t : {"one", "two", "three"}) EXPECT_EQ(Log_event(t, 99), 0);
  EXPECT_EQ(count_seen("cannot write " + dir_ + "event.log"), 1);
  for (const char *t : {"one", "two", "three"}) EXPECT_EQ(count_seen(t), 1) << t;
  EXPECT_NE(read("debug.log").find("cannot write " + dir_ + "event.log"), std::string::npos);

  ASSERT_EQ(unlink((dir_ + "event.log").c_str()), 0);
  syslog_seen.clear();
  EXPECT_EQ(Log_event("back", 99), 0);
  std::vector<std::string> texts = vt::event_texts(read("event.log"));
  EXPECT_EQ(texts, (std::vector<std::string>{"3 event-log lines went to syslog while the log could not be written",
                                             "back"}));
  EXPECT_TRUE(syslog_seen.empty());  // written again: the copy is off
  EXPECT_EQ(Log_event("next", 99), 0);
  EXPECT_EQ(vt::event_texts(read("event.log")).size(), 3u);
}

// A full disk on a host whose syslog takes some lines or none: what syslog
// did not take is kept and written, after the notes, as soon as the log
// takes lines again; the notes count truthfully.
struct OutageCase {
  const char *name;
  std::vector<bool> syslog_takes;  // per line "one", "two", "three"
  std::vector<std::string> texts;  // event-log texts once "back" is written
};
void PrintTo(const OutageCase &c, std::ostream *os) { *os << c.name; }

class EventLogOutage : public LogStore, public ::testing::WithParamInterface<OutageCase> {};

TEST_P(EventLogOutage, LinesNeitherTookAreKeptAndWrittenWhenTheLogTakesLinesAgain) {
  const OutageCase &c = GetParam();
  ASSERT_EQ(symlink("/dev/full", (dir_ + "event.log").c_str()), 0);
  const char *const lines[] = {"one", "two", "three"};
  for (size_t i = 0; i < 3; i++) {
    syslog_takes = c.syslog_takes[i];
    EXPECT_EQ(Log_event(lines[i], 99), 0);
  }
  syslog_takes = false;
  ASSERT_EQ(unlink((dir_ + "event.log").c_str()), 0);
  EXPECT_EQ(Log_event("back", 99), 0);
  EXPECT_EQ(vt::event_texts(read("event.log")), c.texts);
  // The outage is over: the next line comes alone.
  EXPECT_EQ(Log_event("next", 99), 0);
  EXPECT_EQ(vt::event_texts(read("event.log")).size(), c.texts.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EventLogOutage,
    ::testing::Values(
        OutageCase{"NoSyslog",
                   {false, false, false},
                   {"3 event-log lines that neither the log nor syslog took follow", "one", "two", "three", "back"}},
        OutageCase{"SyslogTookTheFirst",
                   {true, false, false},
                   {"1 event-log lines went to syslog while the log could not be written",
                    "2 event-log lines that neither the log nor syslog took follow", "two", "three", "back"}},
        OutageCase{"SyslogTookAll",
                   {true, true, true},
                   {"3 event-log lines went to syslog while the log could not be written", "back"}}),
    vt::PrintedName());

// Kept lines are bounded: the newest 1000 are written, the older ones are
// counted as lost.
TEST_F(LogStore, KeptEventLinesAreTheNewestThousand) {
  ASSERT_EQ(symlink("/dev/full", (dir_ + "event.log").c_str()), 0);
  syslog_takes = false;
  for (int i = 1; i <= 1005; i++) EXPECT_EQ(Log_event(("line " + std::to_string(i)).c_str(), 99), 0);
  ASSERT_EQ(unlink((dir_ + "event.log").c_str()), 0);
  EXPECT_EQ(Log_event("back", 99), 0);
  std::vector<std::string> texts = vt::event_texts(read("event.log"));
  ASSERT_EQ(texts.size(), 2u + 1000u + 1u);
  EXPECT_EQ(texts[0], "5 event-log lines were lost: neither the log nor syslog took them");
  EXPECT_EQ(texts[1], "1000 event-log lines that neither the log nor syslog took follow");
  EXPECT_EQ(texts[2], "line 6");
  EXPECT_EQ(texts[1001], "line 1005");
  EXPECT_EQ(texts[1002], "back");
}

TEST_F(LogStore, DataLogOutageIsReportedOnceAndItsLossCounted) {
  ASSERT_EQ(symlink("/dev/full", (dir_ + "data_00.log").c_str()), 0);
  for (unsigned n = 1; n <= 3; n++) AddDataToLog1("data_00.log", sample(n).c_str(), 2, 4, 83, 0);
  EXPECT_EQ(count_seen("cannot write " + dir_ + "data_00.log"), 1);
  EXPECT_EQ(syslog_seen.size(), 1u);
  ASSERT_EQ(unlink((dir_ + "data_00.log").c_str()), 0);
  EXPECT_EQ(AddDataToLog1("data_00.log", sample(4).c_str(), 2, 4, 83, 0), 0);
  EXPECT_EQ(count_seen("after 3 lost samples"), 1);
  EXPECT_EQ(lines_of(read("data_00.log")).size(), 1u);
}

// The debug logs may show secrets of the trace: owner only.  Event and data
// logs: owner and group.
TEST_F(LogStore, LogsAreCreatedWithoutWorldAccess) {
  mode_t old_mask = umask(0);
  bDebugLog = 1;
  printfc("Password: %s", "4242");
  debug_log_program = DEBUG_LOG_STATUS_CONSOLE;
  printfc("x");
  debug_log_program = DEBUG_LOG_DAEMON;
  Log_event("line", 99);
  for (unsigned n = 1; n <= 5; n++) AddDataToLog1("data_01.log", sample(n).c_str(), 2, 4, 83, 1);  // trimmed
  umask(old_mask);
  struct Case {
    const char *file;
    mode_t mode;
  } cases[] = {{"debug.log", 0600}, {"debugv.log", 0600}, {"event.log", 0640}, {"data_01.log", 0640}};
  for (const Case &c : cases) {
    struct stat st;
    ASSERT_EQ(stat((dir_ + c.file).c_str(), &st), 0) << c.file;
    EXPECT_EQ(st.st_mode & 0777, c.mode) << c.file;
  }
}

TEST(EventSyslog, PriorityOnlyForEventLogOne) {
  struct Case {
    u8 setting;
    u8 code;
    int priority;
  } cases[] = {{1, 0, LOG_ERR},     {1, 89, LOG_ERR},  {1, 90, LOG_NOTICE}, {1, 98, LOG_NOTICE},
               {1, 99, LOG_NOTICE}, {1, 255, LOG_NOTICE}, {2, 0, -1},      {0, 5, -1},
               {255, 99, -1}};
  for (const auto &c : cases)
    EXPECT_EQ(event_syslog_priority(c.setting, c.code), c.priority) << int(c.setting) << "/" << int(c.code);
}

TEST_F(LogStore, DataLogLineAndTrim) {
  copy_field(SM_DEV[2]->Name, "Rack UPS");
  for (unsigned n = 1; n <= 4; n++) ASSERT_EQ(AddDataToLog1("data_02.log", sample(n).c_str(), 2, 4, 83, 2), 0);
  auto lines = lines_of(read("data_02.log"));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].size(), 82u);
  EXPECT_EQ(lines[0].substr(19), " Rack UPS         " + sample(1) + "\n");

  // The fifth line passes 4 x 82 bytes: the newest line alone is left.
  ASSERT_EQ(AddDataToLog1("data_02.log", sample(5).c_str(), 2, 4, 83, 2), 0);
  lines = lines_of(read("data_02.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(36), " " + sample(5) + "\n");
  EXPECT_FALSE(exists("data_02.lo0"));

  ASSERT_EQ(AddDataToLog1("data_02.log", sample(6).c_str(), 2, 4, 83, 2), 0);
  lines = lines_of(read("data_02.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].substr(36), " " + sample(6) + "\n");
}

TEST_F(LogStore, DataLogTrimEdges) {
  // Keep more than the file holds: the copy starts at the beginning and
  // drops the first line.
  for (unsigned n = 1; n <= 5; n++) ASSERT_EQ(AddDataToLog1("data_00.log", sample(n).c_str(), 10, 4, 83, 99), 0);
  auto lines = lines_of(read("data_00.log"));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].substr(36), " " + sample(2) + "\n");
  EXPECT_EQ(lines[0].substr(19, 17), std::string(17, ' '));  // device 99: no name

  // Limits whose byte counts pass 32 bits: 52377650 x 82 would wrap to 4.
  for (unsigned n = 1; n <= 3; n++)
    ASSERT_EQ(AddDataToLog1("data_01.log", sample(n).c_str(), 52377650, 52377650, 83, 1), 0);
  EXPECT_EQ(lines_of(read("data_01.log")).size(), 3u);

  // A line size of 0 has no size arithmetic: no trim.
  for (unsigned n = 1; n <= 3; n++) ASSERT_EQ(AddDataToLog1("data_03.log", sample(n).c_str(), 0, 0, 0, 3), 0);
  EXPECT_EQ(lines_of(read("data_03.log")).size(), 3u);

  EXPECT_EQ(AddDataToLog1(nullptr, "x", 1, 1, 83, 0), 1);
}

TEST(DataLogRecords, HoursToRecords) {
  EXPECT_EQ(data_log_records(24, 60), 1440u);
  EXPECT_EQ(data_log_records(48, 60), 2880u);
  EXPECT_EQ(data_log_records(1, 0), 3600u);  // rate 0 counts as 1 second
  EXPECT_EQ(data_log_records(65535, 1), 235926000u);
  EXPECT_EQ(data_log_records(0, 7), 0u);
}

TEST_F(LogStore, ConcurrentWritersLeaveWholeLines) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([t, &go] {
      while (!go.load()) {
      }
      for (unsigned n = 0; n < 400; n++) {
        AddDataToLog1("data_05.log", sample(n).c_str(), 2, 3, 83, 5);
        AddStrToLog("busy.log", "concurrent line", 200, 0xFFFF, static_cast<u8>(t), 0xFF);
      }
    });
  go = true;
  for (auto &th : threads) th.join();
  // Every trim completed: no backup is left, and the log holds whole lines.
  EXPECT_FALSE(exists("data_05.lo0"));
  auto lines = lines_of(read("data_05.log"));
  EXPECT_GE(lines.size(), 1u);
  EXPECT_LE(lines.size(), 3u);
  for (const auto &l : lines) EXPECT_EQ(l.size(), 82u);
  for (const char *name : {"busy.log", "busy.lo0"})
    for (const auto &l : lines_of(read(name))) EXPECT_EQ(l.size(), 36u + 4 + 16) << name;
}

TEST_F(LogStore, DebugChannelConsoleAndFile) {
  // Log file only: nothing on the console.
  bDebugLog = 1;
  testing::internal::CaptureStdout();
  printfc("\n\rvalue %u", 7u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(read("debug.log"), "\n\rvalue 7");

  // Console and file; a text longer than any small buffer arrives whole.
  bDebug = 1;
  std::string big(3000, 'q');
  testing::internal::CaptureStdout();
  printfc("%s", big.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), big);
  EXPECT_EQ(read("debug.log"), "\n\rvalue 7" + big);

  // The status console appends to its own file.
  debug_log_program = DEBUG_LOG_STATUS_CONSOLE;
  testing::internal::CaptureStdout();
  printfc("panel");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(read("debugv.log"), "panel");

  // No store attached, or a directory that cannot hold the file: the
  // console output goes on.
  debug_log_program = DEBUG_LOG_DAEMON;
  vt::write_file(dir_ + "plainfile", "");
  copy_field(SM->ProgramDir, (dir_ + "plainfile/").c_str());
  testing::internal::CaptureStdout();
  printfc("unwritable");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "unwritable");
  SM = nullptr;
  testing::internal::CaptureStdout();
  printfc("early");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "early");
  EXPECT_EQ(read("debug.log"), "\n\rvalue 7" + big);

  // The configuration console's channel writes beside the program, no store needed.
  debug_log_program = DEBUG_LOG_CONF_CONSOLE;
  snprintf(ProgramDir, sizeof ProgramDir, "%s", dir_.c_str());
  bDebug = 0;
  printfc("conf");
  EXPECT_EQ(read("debugs.log"), "conf");
  ProgramDir[0] = '\0';
}

}  // namespace

namespace {

int selftest_calls = 0;
void count_selftest() { selftest_calls++; }

TEST_F(LogStore, SystemInfoTextsAndDebugSwitches) {
  SharedHeader *store = SM;
  SM = nullptr;
  EXPECT_EQ(system_info(), 1);  // no store: only the two texts
  EXPECT_EQ(std::string(local_version), "VIGENT - Version 5.3.0");
  EXPECT_EQ(std::string(local_platform).compare(0, 7, "Unix S:"), 0);
  SM = store;

  INI.SystemSettings.DebugMode = 7;
  INI.SystemSettings.DebugLog = 1;
  bDebug = 1;
  k_monitor = 3;
  selftest_calls = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(system_info(true, false, count_selftest), 0);
  std::string out = testing::internal::GetCapturedStdout();
  k_monitor = 0;
  EXPECT_EQ(selftest_calls, 1);
  EXPECT_NE(out.find("Dir: " + dir_ + " \n"), std::string::npos);
  EXPECT_NE(out.find("EventLogFile: event.log \n"), std::string::npos);
  EXPECT_NE(out.find("DataLogFile: data_xx.log \n"), std::string::npos);
  EXPECT_NE(out.find("Device data size: 676 (676) \n"), std::string::npos);
  EXPECT_NE(out.find("Debug mode: 3 [DM:1,DL:0,INI.DM:7,INI.DL:1]\n"), std::string::npos);
  EXPECT_NE(out.find("\n Thread support: Yes\n USB support: No"), std::string::npos);
  EXPECT_NE(out.find("\n Byte order : LITTLE ENDIAN \n"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 2), "\n\r");
  // Debug output on: [System] DebugLog switches the debug log file on.
  EXPECT_EQ(bDebugLog, 1);
  EXPECT_EQ(SM->PortState.DebugModeCopy, 7);
  EXPECT_EQ(SM->DebugLogCopy, 1);
}

}  // namespace
