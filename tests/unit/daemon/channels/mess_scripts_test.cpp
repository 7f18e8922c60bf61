// Message scripts: the message file, which script runs, the quoting of the
// command line (a program directory with blanks, quotes and shell
// characters), and a message file that cannot be written.
#include <sys/stat.h>

#include "daemon/channels/channels.h"
#include "unit/daemon/store_fixture.h"

namespace {

using store_test::read_text;
using store_test::write_text;

TEST(MessageCommand, QuotesBothPaths) {
  struct {
    const char *script, *message, *line;
  } cases[] = {
      {"/opt/vigent/ups_loc.scr", "/opt/vigent/ups.msg", "'/opt/vigent/ups_loc.scr' '/opt/vigent/ups.msg'"},
      {"/my dir/a.scr", "/my dir/ups.msg", "'/my dir/a.scr' '/my dir/ups.msg'"},
      {"/it's/a.scr", "/x/ups.msg", "'/it'\\''s/a.scr' '/x/ups.msg'"},
      {"/$(id)/`id`;&|/a.scr", "/m", "'/$(id)/`id`;&|/a.scr' '/m'"},
  };
  for (const auto &c : cases) EXPECT_EQ(message_command(c.script, c.message), c.line);
}

class Messages : public store_test::StoreTest {
 protected:
  // The program directory becomes a subdirectory whose name needs quoting.
  void SetUp() override {
    StoreTest::SetUp();
    prog = dir + "it's a $(touch pwned) dir/";
    ASSERT_EQ(mkdir(prog.c_str(), 0755), 0);
    copy_field(ProgramDir, sizeof ProgramDir, prog.c_str());
  }
  // A script that copies the message file it is given beside itself.
  void install_script(const std::string &name) {
    std::string path = prog + name;
    write_text(path, "#!/bin/sh\ncp \"$1\" \"$(dirname \"$0\")/seen-" + name + "\"\n");
    chmod(path.c_str(), 0755);
  }
  std::string seen(const std::string &name) { return read_text(prog + "seen-" + name); }

  std::string prog;
};

struct Channel {
  int (*send)(const char *);
  const char *script;
};

TEST_F(Messages, EachChannelRunsItsOwnScriptOnTheMessage) {
  Channel channels[] = {{Local_message, "ups_loc.scr"}, {Broadcast_message, "ups_mess.scr"},
                        {Email_message, "ups_eml.scr"}};
  for (const Channel &c : channels) install_script(c.script);
  for (const Channel &c : channels) {
    std::string text = std::string("UPS on battery via ") + c.script;
    EXPECT_EQ(c.send(text.c_str()), 0);
    EXPECT_EQ(read_text(prog + "ups.msg"), text + "\n");
    EXPECT_EQ(seen(c.script), text + "\n") << c.script;
  }
  struct stat st;
  EXPECT_NE(stat((dir + "pwned").c_str(), &st), 0) << "the directory name was run as a command";
  EXPECT_NE(stat("pwned", &st), 0) << "the directory name was run as a command";
}

TEST_F(Messages, EmptyTextKeepsTheOldMessageAndStillRunsTheScript) {
  install_script("ups_loc.scr");
  write_text(prog + "ups.msg", "earlier\n");
  EXPECT_EQ(Local_message(""), 0);
  EXPECT_EQ(read_text(prog + "ups.msg"), "earlier\n");
  EXPECT_EQ(seen("ups_loc.scr"), "earlier\n");
}

TEST_F(Messages, MissingScriptStillWritesTheMessage) {
  EXPECT_EQ(Broadcast_message("first"), 0);
  EXPECT_EQ(read_text(prog + "ups.msg"), "first\n");
}

TEST_F(Messages, UnwritableMessageFileRunsNoScript) {
  install_script("ups_eml.scr");
  ASSERT_EQ(mkdir((prog + "ups.msg").c_str(), 0755), 0);  // a directory where the file belongs
  EXPECT_EQ(Email_message("lost"), 1);
  EXPECT_EQ(seen("ups_eml.scr"), "");
  rmdir((prog + "ups.msg").c_str());
}

}  // namespace
