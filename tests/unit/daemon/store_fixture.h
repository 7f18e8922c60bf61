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

// Removes a directory tree made by a test (plain files and directories only).
inline void remove_tree(const std::string &dir) {
  DIR *d = opendir(dir.c_str());
  if (d != nullptr) {
    while (struct dirent *e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string path = dir + "/" + name;
      if (unlink(path.c_str()) != 0) remove_tree(path);
    }
    closedir(d);
  }
  rmdir(dir.c_str());
}

class StoreTest : public ::testing::Test {
 protected:
  std::string dir;  // the program directory, ends with '/'

  void SetUp() override {
    static u8 *store = new u8[SHARED_MEMORY_SIZE];
    memset(store, 0, SHARED_MEMORY_SIZE);
    SM = reinterpret_cast<SharedHeader *>(store);
    for (int i = 0; i < MAX_UPS; i++)
      SM_DEV[i] = reinterpret_cast<DeviceRecord *>(store + sizeof(SharedHeader) + i * sizeof(DeviceRecord));
    SM->SegmentSize = SHARED_MEMORY_SIZE;
    memset(&INI, 0, sizeof INI);
    char tmpl[] = "/tmp/vigent-unit-XXXXXX";
    char *d = mkdtemp(tmpl);
    ASSERT_NE(d, nullptr);
    dir = std::string(d) + "/";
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
    remove_tree(dir.substr(0, dir.size() - 1));
    SM = nullptr;
    for (auto &rec : SM_DEV) rec = nullptr;
  }

  std::string event_log() const { return read_text(dir + "event.log"); }
};

}  // namespace store_test
