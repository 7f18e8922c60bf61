// The INI reader's line rules (quotes, line ends, headers, the 298-character
// read, unlisted sections) and its file rules (load order, missing files,
// state that must not leak from one file into the next).
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "common/config.h"
#include "support/tempdir.h"
#include "support/test_names.h"

namespace {

// A temporary program directory; ProgramDir points at it while a test runs.
class IniDir {
 public:
  IniDir() {
    dir_ = vt::make_temp_dir("vigent-ini");
    if (dir_.empty()) ADD_FAILURE() << "mkdtemp failed";
    copy_field(ProgramDir, dir_.c_str());
  }
  // Works from dir_ and not from ProgramDir, so a test may point ProgramDir elsewhere and its
  // files are still removed.
  ~IniDir() { vt::remove_tree(dir_); }
  IniDir(const IniDir &) = delete;
  IniDir &operator=(const IniDir &) = delete;

  std::string path(const std::string &name) const { return dir_ + name; }
  // Opens in binary mode and writes by length, which the cases with CR LF line ends and with a NUL
  // inside a line depend on.
  void write(const std::string &name, const std::string &text) const {
    FILE *f = fopen(path(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(text.data(), 1, text.size(), f), text.size());
    fclose(f);
  }

 private:
  std::string dir_;
};

// Used as an exact measure: "0" shows that a line was stored nowhere, not only that the expected
// field is empty.
size_t nonzero_bytes(const ConfigRecord &r) {
  const u8 *p = reinterpret_cast<const u8 *>(&r);
  size_t n = 0;
  for (size_t i = 0; i < sizeof r; i++) n += p[i] != 0;
  return n;
}

// Returns all N bytes, NULs included. field_str stops at the first NUL, so it would not show an
// old text left behind an emptied first byte.
template <size_t N>
std::string raw(const char (&field)[N]) { return std::string(field, N); }

/* ---------------------------------------------------------------- line rules */

struct LineCase {
  const char *name;
  std::string text;                  // contents of vigent.ini
  std::function<std::string()> got;  // what the case looks at after loading
  std::string want;
};

std::string sys_name() { return field_str(INI.SystemSettings.Name); }
std::string ups_name(int i) { return field_str(INI.UPS[i].Name); }
std::string all_nonzero() { return std::to_string(nonzero_bytes(INI)); }

// A Location line of exactly 298 characters followed, on the same line, by a
// Name line: the second read must start at character 299.
std::string split_line() { return "[System]\nLocation=" + std::string(298 - 9, 'a') + "Name=Tail\n"; }

// An unknown header ends the current section, so the keys after it are dropped, while a header
// without its closing bracket is passed over and the section stays. In LongValueRestIgnored the
// line has 5 + 395 = 400 characters; the 102 left after the first read contain no equals sign and
// are ignored. NulInsideLine gives its length of 20, as the string would otherwise end at the NUL.
const LineCase kLineCases[] = {
    {"QuotedText", "[System]\nName=\"Box\"\n", sys_name, "Box"},
    {"CrLfUnquotedKeepsCr", "[System]\r\nName=Box\r\n", sys_name, "Box\r"},
    {"CrLfQuoted", "[System]\r\nName=\"Box\"\r\n", sys_name, "Box"},
    {"QuoteEndsUnquotedValue", "[System]\nName=Bo\"x\n", sys_name, "Bo"},
    {"MissingClosingQuote", "[System]\nName=\"Box\n", sys_name, "Box"},
    {"BlankAfterEqualsBelongsToText", "[System]\nName= Box\n", sys_name, " Box"},
    {"LeadingBlanksOfNumber", "[System]\nLanguage=  \t7\n", [] { return std::to_string(INI.SystemSettings.Language); }, "7"},
    {"LastLineWins", "[System]\nName=First\n[Network]\nPort=1\n[System]\nName=Second\n", sys_name, "Second"},
    {"LinesWithoutEquals", "[System]\nName\nName=A\nName B\n", sys_name, "A"},
    {"KeysBeforeAnySection", "Name=Early\nLanguage=3\n[System]\nLocation=L\n",
     [] { return sys_name() + "," + std::to_string(INI.SystemSettings.Language); }, ",0"},
    {"Split298SecondPart", split_line(), sys_name, "Tail"},
    {"Split298FirstPart", split_line(), [] { return field_str(INI.SystemSettings.Location); }, std::string(32, 'a')},
    {"LongValueRestIgnored", "[System]\nName=" + std::string(395, 'x') + "\nLanguage=4\n",
     [] { return sys_name() + std::to_string(INI.SystemSettings.Language); }, std::string(32, 'x') + "4"},
    {"UnknownSectionGoesNowhere", "[System]\nName=A\n[Sytem]\nName=B\n", sys_name, "A"},
    {"MistypedUpsSection", "[UPS_01]\nName=U1\n[UPS_1O]\nName=Bad\n", [] { return ups_name(1); }, "U1"},
    {"EmptyHeaderGoesNowhere", "[System]\n[]\nName=X\n", sys_name, ""},
    {"BlankInsideHeader", "[System ]\nName=X\n", sys_name, ""},
    {"BlankBeforeEquals", "[System]\nName =X\n", sys_name, ""},
    {"KeyCaseCounts", "[System]\nname=X\n", sys_name, ""},
    {"LowercaseHeader", "[system]\nName=X\n", sys_name, ""},
    {"EmptyQuotesClearField", "[System]\nName=Old\nName=\"\"\n", [] { return raw(INI.SystemSettings.Name); },
     std::string(32, '\0')},
    {"LineStartingWithEquals", "[System]\n=5\n=\"x\"\n[UPS_00]\n=U\n", all_nonzero, "0"},
    {"HeaderWithoutBracketIsSkipped", "[System]\n[UPS_00\nName=X\n", sys_name, "X"},
    {"TextAfterHeaderIgnored", "[UPS_02] note\nName=U\n", [] { return ups_name(2); }, "U"},
    {"CommentBlankAndBellLines", "[System]\n;Name=C\n Name=B\n\aName=A\n", sys_name, ""},
    {"LastLineWithoutNewline", "[System]\nName=End", sys_name, "End"},
    {"NulInsideLine", std::string("[System]\nName=Ab\0cd\n", 20), sys_name, "Ab"},
    {"KeyOfAnotherSection", "[Network]\nName=X\n", all_nonzero, "0"},
    {"EmptyFile", "", all_nonzero, "0"},
    {"OnlyGarbage", "[\n]\n=\n\"\n[[System]]\nName=X\n", all_nonzero, "0"},
};

// Has to stay in the namespace of LineCase to be found by GoogleTest.
void PrintTo(const LineCase &c, std::ostream *os) { *os << c.name; }

class IniLineRules : public ::testing::TestWithParam<LineCase> {};

TEST_P(IniLineRules, VigentIni) {
  IniDir dir;
  dir.write("vigent.ini", GetParam().text);
  memset(&INI, 0, sizeof INI);
  // The result says only that the file could be read: a file that is empty or holds nothing but
  // garbage gives 0 as well.
  ASSERT_EQ(EncodeINIFile(INI_KIND_VIGENT, dir.path("vigent.ini").c_str()), 0);
  EXPECT_EQ(GetParam().got(), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Cases, IniLineRules, ::testing::ValuesIn(kLineCases), vt::PrintedName());

/* ---------------------------------------------------------------- file rules */

TEST(IniFiles, MissingVigentIniReadsNothing) {
  IniDir dir;
  dir.write("jobs.ini", "[Job_00]\nLog=1\n");
  dir.write("jobsSTS.ini", "[Job_00]\nLog=1\n");
  dir.write("group_00.ini", "[Common]\nName=G\n");
  dir.write("sensor.ini", "[Sensor_00]\nName=S\n");
  // A record full of 0xAA shows that LoadINI clears it even when it then fails. The four other
  // files exist and hold values, so zeros afterwards also mean that none of them was read.
  memset(&INI, 0xAA, sizeof INI);
  EXPECT_EQ(LoadINI(), 1);
  EXPECT_EQ(nonzero_bytes(INI), 0u);
}

TEST(IniFiles, EncodeINIFileResults) {
  IniDir dir;
  EXPECT_EQ(EncodeINIFile(INI_KIND_VIGENT, dir.path("none.ini").c_str()), 1);
  dir.write("x.ini", "[System]\nName=X\n");
  // The file exists this time, so the 1 comes from the kind, which lies outside 0 to 4.
  EXPECT_EQ(EncodeINIFile(5, dir.path("x.ini").c_str()), 1);
  EXPECT_EQ(EncodeINIFile(-1, dir.path("x.ini").c_str()), 1);
  EXPECT_EQ(EncodeINIFile(INI_KIND_VIGENT, nullptr), 1);
}

TEST(IniFiles, MissingGroupFileLeavesItsSlotZero) {
  IniDir dir;
  dir.write("vigent.ini", "[System]\nName=S\n");
  for (int n = 0; n < MAX_GROUPS; n++) {
    // The gap is in the middle, so the groups after it show that loading goes on past a missing
    // file.
    if (n == 3) continue;
    char name[20];
    snprintf(name, sizeof name, "group_%02d.ini", n);
    // The stored number is n + 1, so slot 0 also gets a nonzero value that can be told from a
    // cleared field.
    dir.write(name, "[Common]\nName=G" + std::to_string(n) + "\n[UPS]\nUPS_00=" + std::to_string(n + 1) + "\n");
  }
  ASSERT_EQ(LoadINI(), 0);
  for (int n = 0; n < MAX_GROUPS; n++) {
    if (n == 3) continue;
    EXPECT_EQ(field_str(INI.Groups[n].Name), "G" + std::to_string(n));
    EXPECT_EQ(INI.Groups[n].UPS[0], n + 1);
  }
  const u8 *slot = reinterpret_cast<const u8 *>(&INI.Groups[3]);
  size_t nonzero = 0;
  for (size_t i = 0; i < sizeof(GroupRecord); i++) nonzero += slot[i] != 0;
  EXPECT_EQ(nonzero, 0u);
}

TEST(IniFiles, LoadGroupsResultIsThatOfTheLastFile) {
  IniDir dir;
  dir.write("group_00.ini", "[Common]\nName=A\n");
  // The file for slot 0 is there, but the last one, group_09.ini, is not, and that alone decides
  // the result. In the same way the 0 below does not mean that all files were found, as slots 1 to
  // 8 have none.
  EXPECT_EQ(LoadGroupsINI(), 1);
  dir.write("group_09.ini", "[Common]\nName=J\n");
  EXPECT_EQ(LoadGroupsINI(), 0);
  EXPECT_EQ(field_str(INI.Groups[9].Name), "J");
}

// Each file starts with no section, whatever the file before it ended with.
TEST(IniFiles, KeysBeforeTheFirstHeaderOfEveryFileAreIgnored) {
  IniDir dir;
  dir.write("vigent.ini", "[UPS_00]\nName=U\n[System]\nLanguage=1\n");
  dir.write("jobs.ini", "Log=1\n[Job_01]\nLogDelay=5\n");
  dir.write("jobsSTS.ini", "Log=1\n[Job_02]\nLogDelay=6\n");
  // Ends inside Event_05, and group_01.ini begins with a key that is valid there. A section
  // carried over would put 4 into Type[0] of event 5 in group 1, which is checked below.
  dir.write("group_00.ini", "Name=Early\n[Common]\nRedundancyLevel=2\n[Event_05]\nType1=3\n");
  dir.write("group_01.ini", "Type1=4\n[Common]\nName=Second\n");
  dir.write("sensor.ini", "Name=Early\n[Sensor_01]\nName=S1\n");
  ASSERT_EQ(LoadINI(), 0);
  EXPECT_EQ(INI.Jobs[0].Log, 0);
  EXPECT_EQ(INI.Jobs[1].LogDelay, 5);
  EXPECT_EQ(INI.JobsSTS[0].Log, 0);
  EXPECT_EQ(INI.JobsSTS[2].LogDelay, 6);
  EXPECT_EQ(field_str(INI.Groups[0].Name), "");
  EXPECT_EQ(INI.Groups[0].RedundancyLevel, 2);
  EXPECT_EQ(INI.Groups[0].Events[5].Type[0], 3);
  EXPECT_EQ(INI.Groups[1].Events[5].Type[0], 0);
  EXPECT_EQ(field_str(INI.Groups[1].Name), "Second");
  EXPECT_EQ(field_str(INI.Sensors[0].Name), "");
  EXPECT_EQ(field_str(INI.Sensors[1].Name), "S1");
  EXPECT_EQ(INI.SystemSettings.Language, 1);
}

TEST(IniFiles, GroupEventSectionAfterUpsSection) {
  IniDir dir;
  // UPS_00 is not a key of an event section, so the 9 is dropped and the member set under [UPS]
  // stays 1. Log after it is still stored: an unknown key does not end the section.
  dir.write("group_00.ini", "[UPS]\nUPS_00=1\n[Event_20]\nType1=4\nUPS_00=9\nLog=1\n");
  LoadGroupsINI();
  EXPECT_EQ(INI.Groups[0].UPS[0], 1);
  EXPECT_EQ(INI.Groups[0].Events[20].Type[0], 4);
  EXPECT_EQ(INI.Groups[0].Events[20].Job.Log, 1);
}

TEST(IniFiles, LoadClearsTheRecordAndFillsTheWorkingCopyOnlyWhenAsked) {
  IniDir dir;
  dir.write("vigent.ini", "[System]\nName=Box\n");
  memset(&INI, 0xAA, sizeof INI);
  memset(&INI1, 0x55, sizeof INI1);
  ASSERT_EQ(LoadINI(), 0);
  // The three letters of the name and nothing else, so no byte of the 0xAA pattern has survived
  // the load.
  EXPECT_EQ(nonzero_bytes(INI), 3u);
  EXPECT_EQ(field_str(INI.SystemSettings.Name), "Box");
  EXPECT_EQ(static_cast<u8>(INI1.SystemSettings.Name[0]), 0x55);

  ini_copy_to_working = true;
  int r = LoadINI();
  // Reset before the result is checked: a failing ASSERT_EQ leaves the test at once, and the flag,
  // being global, would stay on for the tests that follow.
  ini_copy_to_working = false;
  ASSERT_EQ(r, 0);
  EXPECT_EQ(memcmp(&INI, &INI1, sizeof INI), 0);
}

TEST(IniFiles, ProgramDirIsTheBaseOfEveryName) {
  IniDir dir;
  dir.write("vigent.ini", "[System]\nName=Here\n");
  dir.write("sensor.ini", "[Sensor_02]\nName=S\n");
  dir.write("jobsSTS.ini", "[Job_03]\nLog=1\n");
  ASSERT_EQ(LoadINI(), 0);
  EXPECT_EQ(field_str(INI.SystemSettings.Name), "Here");
  EXPECT_EQ(field_str(INI.Sensors[2].Name), "S");
  EXPECT_EQ(INI.JobsSTS[3].Log, 1);
  // Changed after a load that worked, to show that the directory is looked up again on each call
  // and not remembered.
  copy_field(ProgramDir, "/nonexistent-vigent-dir/");
  EXPECT_EQ(LoadINI(), 1);
}

}  // namespace
