// The console password's record and its file: the encoding (salted,
// one-way, never 32 NULs), the comparison, config.bin written whole and
// private, and the fail-closed readings of a damaged file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include "statusconsole/panel.h"
#include "support/console_driver.h"
#include "support/progdir.h"
#include "support/test_names.h"

namespace {

class ConfigFile : public ::testing::Test {
 protected:
  vt::ProgramDir pd;
  void SetUp() override {
    copy_field(panel_own_dir, sizeof panel_own_dir - 1, pd.dir().c_str());
    memset(skonfig, 0, sizeof skonfig);
  }
};

TEST_F(ConfigFile, ThePasswordIsStoredSaltedAndOneWay) {
  ASSERT_EQ(EncodePassword("s3cret", skonfig), 0);
  ASSERT_EQ(SaveConfig(), 1);
  std::string first = pd.read("config.bin");
  ASSERT_EQ(first.size(), 32u);
  EXPECT_NE(first, std::string(32, '\0'));
  EXPECT_EQ(first.find("s3cret"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(pd.path("config.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(EncodePassword("s3cret", skonfig), 0);
  ASSERT_EQ(SaveConfig(), 1);
  EXPECT_NE(pd.read("config.bin"), first);  // a fresh salt
  memset(skonfig, 0, sizeof skonfig);
  ASSERT_EQ(LoadConfig(), 1);
  EXPECT_EQ(password_matches("s3cret", skonfig), 1);
  EXPECT_EQ(password_matches("s3creT", skonfig), 0);
  EXPECT_EQ(password_matches("", skonfig), 0);
}

TEST_F(ConfigFile, AnEmptyPasswordIsThirtyTwoNuls) {
  u8 record[CONFIG_RECORD_SIZE];
  memset(record, 0xAA, sizeof record);
  ASSERT_EQ(EncodePassword("", record), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(record), sizeof record), std::string(32, '\0'));
}

TEST_F(ConfigFile, TheRecordCarriesEverythingTheCheckNeeds) {
  const u8 salt[CONFIG_SALT_SIZE] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  u8 a[CONFIG_RECORD_SIZE], b[CONFIG_RECORD_SIZE];
  ASSERT_EQ(EncodePassword("abc", a, salt), 0);
  ASSERT_EQ(EncodePassword("abc", b, salt), 0);
  EXPECT_EQ(memcmp(a, b, sizeof a), 0);
  EXPECT_EQ(a[0], CONFIG_FORMAT_PBKDF2);
  EXPECT_EQ(memcmp(a + 1, salt, sizeof salt), 0);
}

TEST_F(ConfigFile, DamagedFilesRefuseAndAMissingOneMeansNone) {
  memset(skonfig, 0x11, sizeof skonfig);
  EXPECT_EQ(LoadConfig(), -1);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(skonfig), 32), std::string(32, '\0'));
  pd.write("config.bin", std::string(31, 'x'));
  EXPECT_EQ(LoadConfig(), -2);
  pd.write("config.bin", std::string(33, 'x'));
  EXPECT_EQ(LoadConfig(), -2);
  // A record of an unknown format matches nothing.
  std::string other(32, '\x07');
  pd.write("config.bin", other);
  ASSERT_EQ(LoadConfig(), 1);
  EXPECT_EQ(password_matches("anything", skonfig), 0);
}

// config.bin that is not a regular file refuses as an unreadable one does,
// and at once: a FIFO does not hold the console in its open(), and a link is
// not followed, not even to a good record.
struct OddFileCase {
  const char *name;
  void (*make)(const vt::ProgramDir &pd);
};
void PrintTo(const OddFileCase &c, std::ostream *os) { *os << c.name; }

void write_good_record(const vt::ProgramDir &pd, const std::string &name) {
  u8 record[CONFIG_RECORD_SIZE];
  ASSERT_EQ(EncodePassword("s3cret", record), 0);
  pd.write(name, std::string(reinterpret_cast<char *>(record), sizeof record));
}

class OddConfigFile : public ConfigFile, public testing::WithParamInterface<OddFileCase> {};

TEST_P(OddConfigFile, RefusesAtOnce) {
  GetParam().make(pd);
  vt::ConsoleDriver load, check;
  ASSERT_TRUE(load.start_function([] { return LoadConfig() + 10; }));
  EXPECT_EQ(load.wait_exit(5), 10 - 2) << "LoadConfig gives -2 without blocking";
  ASSERT_TRUE(check.start_function([] {
    if (AllocText() != 0) return 99;
    return check_password();
  }));
  EXPECT_EQ(check.wait_exit(10), 0) << "the check refuses";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OddConfigFile,
    testing::Values(OddFileCase{"Fifo", [](const vt::ProgramDir &pd) {
                      ASSERT_EQ(mkfifo(pd.path("config.bin").c_str(), 0600), 0);
                    }},
                    OddFileCase{"LinkToAGoodRecord", [](const vt::ProgramDir &pd) {
                      write_good_record(pd, "elsewhere.bin");
                      ASSERT_EQ(symlink(pd.path("elsewhere.bin").c_str(), pd.path("config.bin").c_str()), 0);
                    }},
                    OddFileCase{"LinkToNothing", [](const vt::ProgramDir &pd) {
                      ASSERT_EQ(symlink(pd.path("missing.bin").c_str(), pd.path("config.bin").c_str()), 0);
                    }},
                    OddFileCase{"Directory", [](const vt::ProgramDir &pd) {
                      ASSERT_EQ(mkdir(pd.path("config.bin").c_str(), 0700), 0);
                    }}),
    vt::PrintedName());

TEST_F(ConfigFile, AFailedWriteIsReported) {
  pd.write("plain", "a file");
  copy_field(panel_own_dir, sizeof panel_own_dir - 1, pd.path("plain/").c_str());
  EXPECT_EQ(SaveConfig(), -1);
}

// The dialogues on a pseudo-terminal: the console's functions run in a
// child whose terminal the test types on.
class Dialogue : public ConfigFile {
 protected:
  std::unique_ptr<vt::ConsoleDriver> con;
  // Runs body in a child with the texts allocated, answering each prompt
  // (a text to wait for, then the keys) as it appears; the body's result
  // is the exit status.
  int run(int (*body)(), const std::vector<std::pair<std::string, std::string>> &dialogue) {
    con.reset(new vt::ConsoleDriver);
    if (!con->start_function([body] {
          if (AllocText() != 0) return 99;
          return body();
        }))
      return -1;
    for (const auto &step : dialogue) {
      if (!con->wait_output(step.first, 10)) return -2;
      con->send(step.second);
    }
    return con->wait_exit();
  }
  int change(const std::vector<std::pair<std::string, std::string>> &dialogue) {
    return run(
        [] {
          change_password();
          return 0;
        },
        dialogue);
  }
  // The check's result times 10 plus whether the next command would ask again.
  int check(const std::string &typed) {
    return run([] { return check_password() * 10 + need_password; }, {{"Text 067\t", typed}});
  }
  void set_secret() {
    ASSERT_EQ(change({{"Text 400\t", "s3cret\r"}, {"Text 401\t", "s3cret\r"}}), 0);
    EXPECT_EQ(con->output().find("s3cret"), std::string::npos) << "echoed";
  }
};

TEST_F(Dialogue, ASetPasswordIsAskedAndItsTextNeverShown) {
  set_secret();
  std::string record = pd.read("config.bin");
  ASSERT_EQ(record.size(), 32u);
  EXPECT_NE(record, std::string(32, '\0'));
  EXPECT_EQ(check("s3cret\r"), 10);  // allowed, and not asked again in this run
  EXPECT_EQ(con->output().find("s3cret"), std::string::npos);
  EXPECT_EQ(check("wrong\r"), 1);
  EXPECT_NE(con->output().find("Text 393"), std::string::npos);
  EXPECT_GE(con->screen().bells(), 2);
}

TEST_F(Dialogue, WithoutAPasswordNothingIsAsked) {
  EXPECT_EQ(run([] { return check_password() * 10 + need_password; }, {}), 10);
  EXPECT_EQ(con->output().find("Text 067"), std::string::npos);
}

TEST_F(Dialogue, DifferentEntriesLeaveTheFileAlone) {
  EXPECT_EQ(change({{"Text 400\t", "s3cret\r"}, {"Text 401\t", "s3creX\r"}}), 0);
  EXPECT_FALSE(vt::file_exists(pd.path("config.bin")));
  EXPECT_NE(con->output().find("Text 402"), std::string::npos);
}

TEST_F(Dialogue, RemovingThePasswordAsksFirst) {
  set_secret();
  std::string record = pd.read("config.bin");
  // The current password first, then two empty entries, and "no".
  EXPECT_EQ(change({{"Text 067\t", "s3cret\r"}, {"Text 400\t", "\r"}, {"Text 401\t", "\r"}, {"[y/n]", "n"}}), 0);
  EXPECT_EQ(pd.read("config.bin"), record);
  // Entries that begin with a blank, and "yes".
  EXPECT_EQ(change({{"Text 067\t", "s3cret\r"}, {"Text 400\t", " x\r"}, {"Text 401\t", " x\r"}, {"[y/n]", "y"}}), 0);
  EXPECT_EQ(pd.read("config.bin"), std::string(32, '\0'));
  EXPECT_EQ(run([] { return check_password() * 10 + need_password; }, {}), 10);
}

TEST_F(Dialogue, ADamagedFileRefusesEvenTheRightPassword) {
  set_secret();
  std::string record = pd.read("config.bin");
  pd.write("config.bin", record.substr(0, 31));
  EXPECT_EQ(run([] { return check_password() * 10 + need_password; }, {}), 1);
  record[0] = 9;  // a format this console does not know
  pd.write("config.bin", record);
  EXPECT_EQ(check("s3cret\r"), 1);
}

}  // namespace
