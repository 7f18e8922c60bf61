// The configuration writers: file layout (header, section order, compaction,
// key order, writer defaults), the all-or-nothing replacement of the files,
// and the round trip through the reader.
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/config.h"
#include "confconsole/writers.h"
#include "support/progdir.h"

namespace {

// Compared byte for byte with the start of the saved file, including the blank before the first
// line end.
const char kHeader[] =
    "; This is file with configuration parameters for VIGENT \n"
    "; Do not change any line !\n"
    "\n";

// The section names of a file's text, in order.
std::vector<std::string> sections(const std::string &text) {
  // Looks at the first character of each line only, so a bracket inside a value is not taken for a
  // section. For "[System]" the closing bracket is at 7, which gives a name of 7 - 0 - 1 = 6
  // characters.
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    if (text[pos] == '[') out.push_back(text.substr(pos + 1, text.find(']', pos) - pos - 1));
    pos = end + 1;
  }
  return out;
}

// The names of the files of a directory, sorted.
std::vector<std::string> dir_files(const std::string &dir) {
  // Only "." and ".." are left out; other names with a leading dot stay in, so a leftover hidden
  // temporary file would be noticed. A directory that cannot be opened gives an empty list.
  std::vector<std::string> out;
  if (DIR *d = opendir(dir.c_str())) {
    while (struct dirent *e = readdir(d))
      if (e->d_name[0] != '.' || (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0))
        out.push_back(e->d_name);
    closedir(d);
  }
  // readdir promises no order, and the lists are compared as a whole.
  std::sort(out.begin(), out.end());
  return out;
}

class Writers : public ::testing::Test {
 protected:
  // Points the reader and the writers at a directory made for this test alone.
  void SetUp() override { copy_field(ProgramDir, dir_.dir().c_str()); }
  vt::ProgramDir dir_;
};

TEST_F(Writers, FirstSaveOfAMinimalSet) {
  dir_.write("vigent.ini", "[System]\nName=\"alpha\"\n");
  // SaveINI writes what is in memory, so the load must come first.
  ASSERT_EQ(LoadINI(), 0);
  ASSERT_EQ(SaveINI(), 0);
  std::string v = dir_.read("vigent.ini");
  EXPECT_EQ(v.compare(0, strlen(kHeader), kHeader), 0);
  // The exact list checks the order and also that empty numbered sections are dropped; Serial_00
  // is there although the input has no such section.
  EXPECT_EQ(sections(v), (std::vector<std::string>{"System", "Serial_00", "Network", "EmailConfig", "SMSConfig",
                                                    "ModemConfig", "MessConfig", "VigentpanelModemConfig",
                                                    "WapConfig", "FaxConfig", "VoiceConfig"}));
  EXPECT_NE(v.find("[Serial_00]\nDevice=\"AUTO\"\n"), std::string::npos);
  EXPECT_EQ(sections(dir_.read("jobs.ini")).size(), 30u);
  EXPECT_EQ(sections(dir_.read("jobsSTS.ini")).size(), 30u);
  EXPECT_EQ(sections(dir_.read("sensor.ini")).size(), 32u);
  EXPECT_FALSE(vt::file_exists(dir_.path("group_00.ini")));
  struct stat st;
  ASSERT_EQ(stat(dir_.path("jobs.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Writers, AFailedSaveLeavesEveryOldFile) {
  dir_.write("vigent.ini", "[System]\nName=\"alpha\"\n");
  dir_.write("sensor.ini", "[Sensor_00]\nName=\"s\"\n");
  ASSERT_EQ(LoadINI(), 0);
  // A directory in place of jobs.ini cannot be replaced by a file, which makes the save fail. It
  // is made after the load, so reading is not disturbed.
  ASSERT_EQ(mkdir(dir_.path("jobs.ini").c_str(), 0700), 0);
  // Listed with the obstacle in place, so the comparison at the end shows that the failed save
  // left no extra file behind.
  std::vector<std::string> before = dir_files(dir_.dir());
  // Without this change a rewritten vigent.ini could still carry the old name; "beta" would give
  // it away.
  copy_field(INI.SystemSettings.Name, "beta");
  EXPECT_NE(SaveINI(), 0);
  EXPECT_EQ(dir_.read("vigent.ini"), "[System]\nName=\"alpha\"\n");
  EXPECT_EQ(dir_.read("sensor.ini"), "[Sensor_00]\nName=\"s\"\n");
  EXPECT_EQ(dir_files(dir_.dir()), before);
}

}  // namespace
