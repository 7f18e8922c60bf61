// Language texts: presets, the section loader with its stop rules and cuts,
// the version line, the short status texts, and the sample language file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/lang.h"
#include "common/logs.h"
#include "common/util.h"
#include "support/progdir.h"
#include "support/tempdir.h"

namespace {

// Checks how the language loader fills the globals LangText, LangFileVersion and sys_mess from ini
// files. The fixture points the global ProgramDir at a fresh temporary directory and has AllocText
// set the preset texts; a test then typically writes a language file there, calls LoadText and
// compares the globals. They outlive a single load, so the case tables call AllocText before each
// one to keep an earlier case's texts from passing as loaded.
std::string preset(int n) {
  char b[16];
  snprintf(b, sizeof b, "Text %03d", n);
  return b;
}

// Three digits are only the minimum width: key(7) gives String007, key(1000) gives String1000.
std::string key(int n) {
  char b[16];
  snprintf(b, sizeof b, "String%03d", n);
  return b;
}

// File names are joined to dir_ without a separator, so dir_ has to end in a slash for the files
// to land inside it and go away with remove_tree.
class LangFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = vt::make_temp_dir("vigent_lang");
    ASSERT_FALSE(dir_.empty());
    snprintf(ProgramDir, sizeof ProgramDir, "%s", dir_.c_str());
    ASSERT_EQ(AllocText(), 0);
  }
  void TearDown() override {
    FreeText();
    vt::remove_tree(dir_);
  }
  void write(const std::string &name, const std::string &text) {
    ASSERT_TRUE(vt::write_file(dir_ + name, text));
    files_.push_back(name);
  }
  // A daemon section holding the given lines after the section line.
  int load_daemon(const std::string &body, const std::string &before = "English\n") {
    write("lang_00.ini", before + "[Vigentd]\n" + body);
    // Language number 0 selects lang_00.ini, just written. The tests below pin the results: 0 for
    // loaded, 1 for a file that cannot be opened, 2 for a missing section.
    return LoadText(LANG_DAEMON, 0);
  }

  std::string dir_;
  std::vector<std::string> files_;
};

// FreeText has to leave null pointers behind, and AllocText must be able to build the table again
// afterwards.
TEST_F(LangFile, PresetsAndFree) {
  EXPECT_STREQ(LangText[0], "Text 000");
  EXPECT_STREQ(LangText[1099], "Text 1099");
  FreeText();
  EXPECT_EQ(LangText[0], nullptr);
  EXPECT_EQ(LangText[1099], nullptr);
  ASSERT_EQ(AllocText(), 0);
  EXPECT_STREQ(LangText[512], "Text 512");
}

TEST_F(LangFile, StopsAtFirstLineThatIsNotTheNextKey) {
  struct Case {
    const char *what;
    std::string body;
    int loaded;  // texts 0..loaded-1 hold "tN", the rest keep their preset
  } cases[] = {
      {"empty line after String009", [] {
         std::string b;
         for (int n = 0; n < 10; n++) b += key(n) + "=\"t" + std::to_string(n) + "\"\n";
         return b + "\nString010=\"t10\"\n";
       }(), 10},
      {"String002 before String001", "String000=\"t0\"\nString002=\"t2\"\nString001=\"t1\"\n", 1},
      {"comment line", "String000=\"t0\"\n; note\nString001=\"t1\"\n", 1},
      {"line without '='", "String000=\"t0\"\nString001 \"t1\"\n", 1},
      {"blank before '='", "String000 =\"t0\"\n", 0},
      {"another section", "String000=\"t0\"\n[VigentPanel]\nString001=\"t1\"\n", 1},
      {"end of file without line end", "String000=\"t0\"\nString001=\"t1\"", 2},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(AllocText(), 0);
    ASSERT_EQ(load_daemon(c.body), 0) << c.what;
    // Twelve texts reach past the longest case: it loads 0 to 9, and text 10 must keep its preset
    // although String010 follows the empty line.
    for (int n = 0; n < 12; n++) {
      std::string want = n < c.loaded ? "t" + std::to_string(n) : preset(n);
      EXPECT_EQ(LangText[n], want) << c.what << " text " << n;
    }
    EXPECT_STREQ(LangText[1099], "Text 1099") << c.what;
  }
}

// A text runs from after the opening quote to the last quote on the line, cut at 100 characters.
// Without a closing quote it runs to the end of the line and takes the line end along.
TEST_F(LangFile, TextCutsAndQuotes) {
  struct Case {
    const char *what;
    // The NUL row needs its explicit length, or the string would end at the NUL: 10 characters for
    // String000= and 8 for the quoted part with its NUL and line end make 18.
    std::string line;  // the String000 line
    std::string want;
  } cases[] = {
      {"plain", "String000=\"On line\"\n", "On line"},
      {"CR LF line end", "String000=\"On line\"\r\n", "On line"},
      {"120 characters", "String000=\"" + std::string(120, 'x') + "\"\n", std::string(100, 'x')},
      {"no closing quote keeps the line end", "String000=\"open end\n", "open end\n"},
      {"inner quotes end before the last one", "String000=\"say \"hi\" now\" tail\n", "say \"hi\" now"},
      {"ends right after '=' with line end", "String000=\n", ""},
      {"only the opening quote", "String000=\"\n", "\n"},
      {"empty text", "String000=\"\"\n", ""},
      {"NUL byte ends the text", std::string("String000=\"ab\0cd\"\n", 18), "ab"},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(AllocText(), 0);
    ASSERT_EQ(load_daemon(c.line + "String001=\"next\"\n"), 0) << c.what;
    EXPECT_EQ(LangText[0], c.want) << c.what;
    // Shows that the whole previous line was consumed, including whatever was cut off, so that the
    // loader is still in step with the keys.
    EXPECT_STREQ(LangText[1], "next") << c.what;
  }
  // The file's last line ends right after '=', without a line end.
  ASSERT_EQ(AllocText(), 0);
  ASSERT_EQ(load_daemon("String000=\"a\"\nString001="), 0);
  EXPECT_STREQ(LangText[0], "a");
  // An empty value replaces the preset, unlike text 2, whose key was never reached.
  EXPECT_STREQ(LangText[1], "");
  EXPECT_STREQ(LangText[2], "Text 002");
}

// From String1000 on the key is one character longer, so the '=' moves by one place; a fixed key
// length would stop the load after text 999.
TEST_F(LangFile, FourDigitKeysLoadToTheLastText) {
  std::string body;
  for (int n = 0; n < LANG_TEXTS; n++) body += key(n) + "=\"v" + std::to_string(n) + "\"\n";
  ASSERT_EQ(load_daemon(body), 0);
  EXPECT_STREQ(LangText[999], "v999");
  EXPECT_STREQ(LangText[1000], "v1000");
  EXPECT_STREQ(LangText[1099], "v1099");
}

TEST_F(LangFile, VersionLineBeforeTheSection) {
  ASSERT_EQ(load_daemon("", "English\nVersion: 2.1\n"), 0);
  EXPECT_STREQ(LangFileVersion, "2.1");
  ASSERT_EQ(load_daemon("", "Version: 1.0\nVersion:3.0 beta\n"), 0);
  EXPECT_STREQ(LangFileVersion, "3.0 beta");  // later line wins, no blank to skip
  ASSERT_EQ(load_daemon("", "Version: 9\n"), 0);
  EXPECT_STREQ(LangFileVersion, "9");
  // "Version: 9" has ten characters and counts, this line has one fewer. The empty result also
  // shows that the 9 from the previous load does not survive.
  ASSERT_EQ(load_daemon("", "Version:9\n"), 0);  // 9 characters: ignored
  EXPECT_STREQ(LangFileVersion, "");
  ASSERT_EQ(load_daemon("", "Version: " + std::string(30, 'v') + "\n"), 0);
  EXPECT_EQ(std::string(LangFileVersion), std::string(20, 'v'));
}

TEST_F(LangFile, SectionMustStandAloneOnItsLine) {
  // The blank after the bracket is enough to make the section line not match.
  write("lang_00.ini", "English\n[Vigentd] \nString000=\"x\"\n");
  EXPECT_EQ(LoadText(LANG_DAEMON, 0), 2);
  write("lang_00.ini", "English\n[VigentPanel]\nString000=\"panel\"\n[Vigentd]\r\nString000=\"daemon\"\n");
  ASSERT_EQ(LoadText(LANG_DAEMON, 0), 0);
  EXPECT_STREQ(LangText[0], "daemon");
}

TEST_F(LangFile, MissingFileAndSectionAreReported) {
  // bDebug is global: it is put back before the checks, so that later tests do not inherit the
  // changed value.
  u8 saved = bDebug;
  bDebug = 1;
  testing::internal::CaptureStdout();
  int r = LoadText(LANG_DAEMON, 7);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r, 1);
  EXPECT_EQ(out, "\n\rCannot open file " + dir_ + "lang_07.ini ");

  write("lang_07.ini", "English\n[VigentConf]\nString000=\"conf\"\n");
  testing::internal::CaptureStdout();
  r = LoadText(LANG_DAEMON, 7);
  out = testing::internal::GetCapturedStdout();
  bDebug = saved;
  EXPECT_EQ(r, 2);
  EXPECT_EQ(out, "\n\rCannot found section [Vigentd] ");
  EXPECT_STREQ(LangText[0], "Text 000");
  EXPECT_EQ(LoadText(LANG_CONF_CONSOLE, 7), 0);
  EXPECT_STREQ(LangText[0], "conf");
  EXPECT_EQ(LoadText(0, 7), 2);  // no program 0
}

TEST_F(LangFile, ShortStatusTextsPerProgram) {
  std::string body;
  // Each text starts with its own number, which reveals where a status row came from: daemon row
  // 11 is text 80 + 11 = 91, status console row 19 is 528 + 19 = 547. The 40 dashes make every
  // text longer than the 29 characters a row keeps.
  for (int n = 0; n <= 547; n++) body += key(n) + "=\"" + std::to_string(n) + std::string(40, '-') + "\"\n";
  write("lang_03.ini", "English\n[Vigentd]\n" + body + "[VigentPanel]\n" + body + "[VigentConf]\n" + body);
  write("lang1_03.ini", "Remote\n[Tolvergen]\n" + body);

  ASSERT_EQ(LoadText(LANG_DAEMON, 3), 0);
  EXPECT_EQ(std::string(sys_mess[11]), std::string(LangText[91]).substr(0, 29));
  EXPECT_EQ(strlen(sys_mess[11]), 29u);
  EXPECT_EQ(std::string(sys_mess[0]).substr(0, 3), "80-");

  ASSERT_EQ(LoadText(LANG_STATUS_CONSOLE, 3), 0);
  EXPECT_EQ(std::string(sys_mess[0]).substr(0, 4), "528-");
  EXPECT_EQ(std::string(sys_mess[19]).substr(0, 4), "547-");

  ASSERT_EQ(LoadText(LANG_CONF_CONSOLE, 3), 0);  // leaves sys_mess alone
  // Row 19 still holds text 547 from the status console load, so this check depends on the order
  // of the loads.
  EXPECT_EQ(std::string(sys_mess[19]).substr(0, 4), "547-");

  ASSERT_EQ(LoadText(LANG_REMOTE_SERVICE, 3), 0);
  EXPECT_EQ(std::string(sys_mess[19]).substr(0, 3), "99-");
}

// The installed sample file: every text the daemon and the status console
// address by number is there, in English, and loading reaches it.
TEST_F(LangFile, SampleFileSuppliesTheUsedTexts) {
  // Copied because LoadText looks in ProgramDir, which is the temporary directory here.
  write("lang_00.ini", vt::read_file(std::string(VIGENT_DIST_DIR) + "/lang_00.ini"));
  ASSERT_EQ(LoadText(LANG_DAEMON, 0), 0);
  std::vector<int> used = {1, 5, 12, 25, 26, 79, 100, 101, 102, 103, 104, 105, 106, 107, 116, 267,
                           77, 83, 117, 118, 119, 120, 121, 122, 123, 124, 125,
                           129, 130, 131, 132, 133, 134, 135, 136, 137, 138};
  for (int n = 15; n <= 22; n++) used.push_back(n);
  for (int n = 30; n <= 43; n++) used.push_back(n);
  for (int n = 80; n <= 92; n++) used.push_back(n);
  for (int n = 155; n <= 184; n++) used.push_back(n);
  for (int n : used) {
    // The loader stops at the first key out of sequence, so one gap in the file leaves the texts
    // after it at their presets and shows up here.
    EXPECT_NE(LangText[n], preset(n)) << "daemon text " << n;
    EXPECT_GT(strlen(LangText[n]), 0u) << "daemon text " << n;
    // A line end inside a text means that its closing quote is missing in the file.
    EXPECT_EQ(strchr(LangText[n], '\n'), nullptr) << "daemon text " << n;
  }
  for (int r = 0; r <= 12; r++) EXPECT_GT(strlen(sys_mess[r]), 0u) << "row " << r;
  EXPECT_STREQ(LangText[1099], "Text 1099");

  ASSERT_EQ(LoadText(LANG_STATUS_CONSOLE, 0), 0);
  for (int n = 528; n <= 547; n++) EXPECT_NE(LangText[n], preset(n)) << "panel text " << n;
  EXPECT_EQ(std::string(sys_mess[11]), std::string(LangText[539]).substr(0, 29));
  EXPECT_EQ(LoadText(LANG_CONF_CONSOLE, 0), 0);

  // The first line is the language's display name.
  std::string file = vt::read_file(dir_ + "lang_00.ini");
  EXPECT_EQ(file.substr(0, file.find('\n')), "English");
}

}  // namespace
