// Shared fixture of the tests of the channels, the start-up fill and the
// watchdog: a private store in process memory (no System V segment) whose
// event log goes to a temporary program directory, a cleared configuration
// record and the language texts preset.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "daemon/daemon.h"
#include "support/fake_segment.h"
#include "support/tempdir.h"

namespace store_test {

inline std::string read_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_text(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Number of lines of text that contain needle.
inline int count_lines_with(const std::string &text, const std::string &needle) {
  std::istringstream in(text);
  std::string line;
  int n = 0;
  while (std::getline(in, line))
    if (line.find(needle) != std::string::npos) n++;
  return n;
}

class StoreTest : public ::testing::Test {
 protected:
  std::string dir;  // the program directory, ends with '/'

  void SetUp() override {
    vt::fake_segment();
    SM->SegmentSize = SHARED_MEMORY_SIZE;
    memset(&INI, 0, sizeof INI);
    dir = vt::make_temp_dir("vigent-unit");
    ASSERT_FALSE(dir.empty());
    copy_field(ProgramDir, sizeof ProgramDir, dir.c_str());
    copy_field(SM->ProgramDir, dir.c_str());
    copy_field(SM->EventLogName, "event.log");
    SM->EventLogOn = 1;
    INI.SystemSettings.EventLog = 2;  // on, without syslog
    ASSERT_EQ(AllocText(), 0);
    copy_field(sys_mess[11], "Communication lost");
    bDebug = 0;
    bDebugLog = 0;
    k_monitor = 0;
    k_monitor1 = 0;
    real_time = 1700000000;
  }

  void TearDown() override {
    FreeText();
    vt::remove_tree(dir);
    vt::release_fake_segment();
  }

  std::string event_log() const { return read_text(dir + "event.log"); }
};

}  // namespace store_test
