// The event-log reader: what the browser keeps of a log file.
#include <string>

#include <gtest/gtest.h>

#include "statusconsole/panel.h"
#include "support/progdir.h"

namespace {

// Both ends are included: numbered(3, 7) gives five lines, each with its newline.
std::string numbered(int from, int to) {
  std::string s;
  for (int i = from; i <= to; i++) s += "27.12.2026 10:00:00 UPS  01 line " + std::to_string(i) + "\n";
  return s;
}

TEST(EventLogReader, KeepsLinesInFileOrderWithoutTheirEnds) {
  vt::ProgramDir pd;
  // Of the nine lines written seven are kept: the empty one and the single "x" are dropped, and
  // "\r\n" is removed whole.
  pd.write("event.log", "first line\n\nx\nsecond line\r\n" + numbered(3, 7));
  ASSERT_EQ(read_eventlog(pd.path("event.log").c_str()), 7);
  EXPECT_STREQ(dev_txt[0], "first line");
  EXPECT_STREQ(dev_txt[1], "second line");
  EXPECT_EQ(std::string(dev_txt[6]), "27.12.2026 10:00:00 UPS  01 line 7");
}

TEST(EventLogReader, LongLinesAreClippedAndControlsReplaced) {
  vt::ProgramDir pd;
  std::string longline(400, 'L');
  // The clipped rest of the long line must not become an entry of its own, hence a count of 3.
  // Escape and bell each turn into a dot, and "last" counts although no newline ends it.
  pd.write("event.log", longline + "\nab\x1b[2Jcd\x07\n" + "last");
  ASSERT_EQ(read_eventlog(pd.path("event.log").c_str()), 3);
  EXPECT_EQ(std::string(dev_txt[0]), std::string(LOG_LINE_WIDTH, 'L'));
  EXPECT_STREQ(dev_txt[1], "ab.[2Jcd.");
  EXPECT_STREQ(dev_txt[2], "last");
}

TEST(EventLogReader, ALongLogShowsItsNewestLines) {
  vt::ProgramDir pd;
  pd.write("event.log", numbered(1, DEV_TXT_LINES + 25));
  ASSERT_EQ(read_eventlog(pd.path("event.log").c_str()), DEV_TXT_LINES);
  EXPECT_EQ(std::string(dev_txt[0]), "27.12.2026 10:00:00 UPS  01 line 26");
  EXPECT_EQ(std::string(dev_txt[DEV_TXT_LINES - 1]),
            "27.12.2026 10:00:00 UPS  01 line " + std::to_string(DEV_TXT_LINES + 25));
}

TEST(EventLogReader, AMissingLogIsReported) {
  vt::ProgramDir pd;
  EXPECT_EQ(read_eventlog(pd.path("event.log").c_str()), -1);
}

}  // namespace
