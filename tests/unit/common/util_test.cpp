// Small utilities: program directory, password digest, number and
// padding helpers, the script helpers and the line-mode console input.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/logs.h"
#include "common/util.h"
#include "support/progdir.h"
#include "support/tempdir.h"

namespace {

// The result is everything up to and including the last slash, or "./" when the path has none, so
// a file name can be appended directly.
TEST(Getprgdir, DirectoryOfThePath) {
  struct Case {
    const char *path;
    const char *dir;
  } cases[] = {
      {"/opt/vigent/vigentd", "/opt/vigent/"},
      {"vigentd", "./"},
      {"/vigentd", "/"},
      {"./vigentd", "./"},
      {"bin/sub/", "bin/sub/"},
      {"", "./"},
  };
  for (const auto &c : cases) {
    char dir[256];
    // Filled with a non-zero byte so that a missing terminator shows up in the comparison.
    memset(dir, 'x', sizeof dir);
    EXPECT_EQ(getprgdir(c.path, dir), dir);
    EXPECT_STREQ(dir, c.dir) << c.path;
  }
  // A directory longer than the buffer is cut, and the buffer stays terminated.
  std::string longpath = "/" + std::string(300, 'd') + "/prog";
  char small[16];
  // 16 bytes hold 15 characters and the terminator, hence the comparison with the first 15
  // characters of the path.
  getprgdir(longpath.c_str(), small, sizeof small);
  EXPECT_EQ(std::string(small), longpath.substr(0, 15));
}

// A relative program directory becomes the absolute path of the directory
// it names from the working directory; the others stay as they are.
TEST(AbsoluteDir, ResolvesRelativeDirectoriesAgainstTheWorkingDirectory) {
  std::string tmp = vt::make_temp_dir("vigent_absdir");
  ASSERT_FALSE(tmp.empty());
  char real[PATH_MAX];
  // The temporary directory may be reached through a symbolic link, while the working directory is
  // reported without links; resolving it first makes the expected paths comparable.
  ASSERT_NE(realpath(tmp.c_str(), real), nullptr);
  const std::string base = std::string(real) + "/";
  ASSERT_EQ(mkdir((base + "sub").c_str(), 0755), 0);
  // The working directory belongs to the whole process, so it is put back before the tree is
  // removed; otherwise later tests would run from a deleted directory.
  char saved[PATH_MAX];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir((base + "sub").c_str()), 0);
  struct Case {
    const char *dir;
    std::string expected;
    size_t size;
  } cases[] = {
      {"./", base + "sub/", 256},
      {"../", base, 256},
      {"../sub/./", base + "sub/", 256},
      {"/opt/vigent/", "/opt/vigent/", 256},
      {"missing/", "missing/", 256},
      {"./", "./", base.size() + 4},  // "<base>sub/" needs base.size() + 5 bytes
      {"./", base + "sub/", base.size() + 5},
  };
  for (const Case &c : cases) {
    // absolute_dir rewrites its argument in place, so each case works on a copy. The real buffer
    // is 256 bytes even where a smaller size is passed, and a result that does not fit that size
    // leaves the text unchanged.
    char dir[256];
    snprintf(dir, sizeof dir, "%s", c.dir);
    EXPECT_EQ(absolute_dir(dir, c.size), dir);
    EXPECT_EQ(std::string(dir), c.expected) << c.dir << " in " << c.size << " bytes";
  }
  ASSERT_EQ(chdir(saved), 0);
  vt::remove_tree(tmp);
}

TEST(CalculatePassword, SignedByteSum) {
  // 97 + 98 + 99 = 294. Bytes from 128 up count as negative, and the sum is kept in 16 bits, so
  // the 127000 below becomes 61464.
  EXPECT_EQ(CalculatePassword("abc"), 294);
  EXPECT_EQ(CalculatePassword("\xC8"), static_cast<u16>(-56));     // code 200 adds -56
  EXPECT_EQ(CalculatePassword("a\xC8"), 97 - 56);
  EXPECT_EQ(CalculatePassword(""), 0);
  EXPECT_EQ(CalculatePassword(nullptr), 0);
  std::string many(1000, '\x7F');  // 127000 wraps modulo 65536
  EXPECT_EQ(CalculatePassword(many.c_str()), 127000 % 65536);
}

TEST(Getnum, LeadingDigits) {
  struct Case {
    const char *text;
    int digits;
    u16 value;
  } cases[] = {{"42abc", 2, 42}, {"abc", 0, 0}, {"", 0, 0}, {"70000", 5, 4464}, {"007 x", 3, 7}, {"-5", 0, 0}};
  for (const auto &c : cases) {
    // Preset so that texts without leading digits show that the value is still written, as 0. A
    // number too large for 16 bits wraps while its digits are all counted: 70000 - 65536 = 4464,
    // with 5 digits.
    u16 v = 12345;
    EXPECT_EQ(getnum(c.text, &v), c.digits) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
}

TEST(Dopln, PadsToWidthWithinTheBuffer) {
  char t[32] = "abc";
  EXPECT_STREQ(dopln(t, 6, ".", sizeof t), "abc...");
  EXPECT_STREQ(dopln(t, 3, ".", sizeof t), "abc...");  // already wider: unchanged
  char s[8] = "ab";
  EXPECT_STREQ(dopln(s, 20, " ", sizeof s), "ab     ");  // cut to the buffer
  char m[32] = "x";
  // The repeat count comes from the missing width, not from the length of the fill: 3 - 1 = 2
  // copies of two characters give 5 characters, more than the width asked for.
  EXPECT_STREQ(dopln(m, 3, "-+", sizeof m), "x-+-+");  // the fill, width - length times
}

TEST(Yesnostr, FormatsTheHint) {
  EXPECT_STREQ(yesnostr("Yes", "No"), "[y=Yes,n=No]");
  // A null answer leaves the text built by the call before, so the order of these two checks
  // matters.
  EXPECT_STREQ(yesnostr(nullptr, "No"), "[y=Yes,n=No]");  // unchanged
  std::string longer(80, 'A');
  const char *r = yesnostr(longer.c_str(), "No");
  // The hint is cut to the size of yes_no_str, keeping room for the terminator; the key letter is
  // the first letter of the answer in lower case.
  EXPECT_EQ(strlen(r), sizeof yes_no_str - 1);
  EXPECT_EQ(std::string(r, 3), "[a=");
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = vt::make_temp_dir("vigent_util");
    // A fatal failure here makes the framework skip the test body, so no test goes on with an
    // empty directory name.
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { vt::remove_tree(dir_); }
  std::string dir_;
};

TEST_F(TempDir, FileExistGivesTheLength) {
  vt::write_file(dir_ + "empty.scr", "");
  vt::write_file(dir_ + "five.scr", "12345");
  mkdir((dir_ + "sub").c_str(), 0700);
  // An empty file, a missing one and a directory all give 0, so the result alone cannot tell them
  // apart.
  EXPECT_EQ(file_exist((dir_ + "empty.scr").c_str()), 0u);
  EXPECT_EQ(file_exist((dir_ + "five.scr").c_str()), 5u);
  EXPECT_EQ(file_exist((dir_ + "missing.scr").c_str()), 0u);
  EXPECT_EQ(file_exist((dir_ + "sub").c_str()), 0u);

  // Both globals are saved and restored because the trace they enable would otherwise appear in
  // later tests that compare output.
  u8 mon = k_monitor, dbg = bDebug;
  k_monitor = 5;
  bDebug = 1;
  testing::internal::CaptureStdout();
  file_exist((dir_ + "five.scr").c_str());
  file_exist((dir_ + "missing.scr").c_str());
  std::string out = testing::internal::GetCapturedStdout();
  k_monitor = mon;
  bDebug = dbg;
  EXPECT_EQ(out, "\n\rFile " + dir_ + "five.scr exist: Yes - Length: 5 By" + "\n\rFile " + dir_ +
                     "missing.scr exist: NO !!! ");
}

TEST_F(TempDir, RunCommandGivesTheExitStatus) {
  EXPECT_EQ(run_command("exit 3"), 3);
  EXPECT_EQ(run_command(("echo ran > '" + dir_ + "out'").c_str()), 0);
  EXPECT_EQ(vt::read_file(dir_ + "out"), "ran\n");
  // The shell kills itself and so has no exit status; -1 keeps that apart from a command that ends
  // with a status of its own, such as 3 above.
  EXPECT_EQ(run_command("kill -9 $$"), -1);
  EXPECT_EQ(run_command(nullptr), -1);
}

// The console input helpers read standard input: each case feeds a file.
class ConsoleInput : public TempDir {
 protected:
  // Reopening stdin drops both the unread input and the end-of-file state of the previous case. An
  // empty input gives the end of file at once.
  void feed(const std::string &input) {
    std::string path = dir_ + "stdin.txt";
    ASSERT_TRUE(vt::write_file(path, input));
    ASSERT_NE(freopen(path.c_str(), "r", stdin), nullptr);
  }
};

TEST_F(ConsoleInput, TestKeyAndYesNo) {
  // Leading blanks are skipped and the first letter is returned in upper case; the end of input
  // gives 0.
  feed("  yes\n");
  EXPECT_EQ(test_key(), 'Y');
  feed("");
  EXPECT_EQ(test_key(), 0);

  struct Case {
    const char *input;
    int result;
  } cases[] = {{"y\n", 1}, {"YES\n", 1}, {"N\n", 0}, {"maybe\n", 0}, {"", 0}};
  // Only the first letter counts, and whatever is not the yes key, including the end of input, is
  // taken as no.
  for (const auto &c : cases) {
    feed(c.input);
    testing::internal::CaptureStdout();
    int r = get_yesno("Yes", "No", "Save changes?");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, c.result) << c.input;
    EXPECT_EQ(out, "\nSave changes? [y=Yes,n=No] : ");
  }
}

TEST_F(ConsoleInput, GetIntAsksUntilInRange) {
  struct Case {
    const char *what;
    const char *input;
    u16 result;
    int errors;  // error texts printed before the result
  } cases[] = {
      {"in range", "7\n", 7, 0},
      {"11 then 65537 (taken modulo 65536)", "11\n65537\n", 1, 1},
      {"ESC before any value", "\x1b\n5\n", 5, 1},
      {"ESC after a bad value", "0\n\x1b\n5\n", 5, 2},
      {"negative wraps", "-1\n3\n", 3, 1},
      {"letters read as 0", "abc\n4\n", 4, 1},
      {"end of input", "", 1, 0},
      {"end of input after a bad value", "99\n", 1, 1},
  };
  for (const auto &c : cases) {
    feed(c.input);
    testing::internal::CaptureStdout();
    u16 r = get_int(1, 10, "Number: ", "Out of range");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, c.result) << c.what;
    int errors = 0;
    // Each match moves the search on by one character, so every error text is counted once.
    for (size_t p = 0; (p = out.find("\a\nOut of range\n", p)) != std::string::npos; p++) errors++;
    EXPECT_EQ(errors, c.errors) << c.what;
    EXPECT_EQ(out.compare(0, 8, "Number: "), 0) << c.what;
  }
}

}  // namespace
