// The action dispatcher: the lost-link marker of Log lines, the Shutdown
// request fields and switch-off mark, the Call hand-off, Command actions
// (expanded line, missing or empty program, group command lines), Fax and
// Voice, the SMS action without a GSM modem, the debug line, and the command
// runner (exit status, signal mask, descriptors, work while waiting).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "daemon/channels/channels.h"
#include "unit/daemon/engine/engine_fixture.h"

namespace {

class ActionTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    add_unit(2, "UPS1").UpsStatus = 0x0004;
    copy_field(INI.Groups[4].Name, "G1");
    build();
    Modem_BadUPSIndex = 16;
    memset(&Modem_SMDEV, 0, sizeof Modem_SMDEV);
    PomShutdownNow = 0;
    PomShutdownFrom = 98;
    PomShutdownFromDevice = -1;
    PomShutdownFromGroup = -1;
    PomTimeToShutdown = 0xFFFF;
  }
  void TearDown() override {
    actual_ctrl_dev = -1;
    actual_ctrl_group = -1;
    EngineFixture::TearDown();
  }
  void as_device(s16 d) {
    actual_ctrl_dev = d;
    actual_ctrl_group = -1;
  }
  void as_group(s16 g) {
    actual_ctrl_dev = -1;
    actual_ctrl_group = g;
  }
  // The debug channel into debug.log of the program directory.
  void debug_to_file() {
    bDebug = 1;
    bDebugLog = 1;
  }
  std::string debug_log() const { return vt::read_file(path("debug.log")); }
};

struct MarkerCase {
  u8 connection;
  u8 errors;
  const char *line;
};

TEST_F(ActionTest, LostLinkLogLineCarriesTheLinkMarker) {
  copy_field(INI.Jobs[0].Message, "lost");
  copy_field(INI.Jobs[1].Message, "back");
  const MarkerCase cases[] = {
      {0, 0, "lost [S]"},   {1, 200, "lost [S]"}, {2, 0, "lost [R]"}, {3, 3, "lost [R]"},
      {4, 255, "lost [P]"}, {5, 10, "lost [N]"},  {5, 4, "lost [N]"}, {6, 0, "lost []"},
  };
  as_device(2);
  std::vector<std::string> want;
  for (const MarkerCase &c : cases) {
    SM_DEV[2]->Connection = c.connection;
    SM_DEV[2]->ErrorCount = c.errors;
    RunAction(CommLost, ACTION_LOG);
    want.push_back(c.line);
  }
  RunAction(CommLostEnd, ACTION_LOG);  // no marker on any other event
  want.push_back("back");
  as_group(4);
  copy_field(INI.Groups[4].Events[0].Job.Message, "group lost");
  RunAction(0, ACTION_LOG);  // nor on group event 0
  want.push_back("group lost");
  EXPECT_EQ(vt::event_texts(event_log()), want);
  EXPECT_NE(event_log().find("G1"), std::string::npos);  // the group's name column

  SM->EventLogOn = 0;
  EXPECT_EQ(LogMessage(0, "off"), 1);
  EXPECT_EQ(vt::count_event(event_log(), "off"), 0);
}

TEST_F(ActionTest, ShutdownRequestAndSwitchOffMark) {
  as_device(2);
  RunAction(OnBattery, ACTION_SHUTDOWN);
  EXPECT_EQ(PomShutdownNow, 1);
  EXPECT_EQ(PomShutdownFrom, OnBattery);
  EXPECT_EQ(PomShutdownFromDevice, 2);
  EXPECT_EQ(PomShutdownFromGroup, -1);
  EXPECT_EQ(PomTimeToShutdown, 0);
  EXPECT_EQ(SM_DEV[2]->UpsOffState, 0);  // no switch-off delay configured

  SM_DEV[2]->UpsOffDelay = 120;
  RunAction(LowBattery, ACTION_SHUTDOWN);
  EXPECT_EQ(PomShutdownFrom, LowBattery);
  EXPECT_EQ(SM_DEV[2]->UpsOffState, 1);

  PomShutdownFromDevice = -1;
  as_group(4);
  RunAction(40, ACTION_SHUTDOWN);
  EXPECT_EQ(PomShutdownFrom, 40);
  EXPECT_EQ(PomShutdownFromGroup, 4);
  EXPECT_EQ(PomShutdownFromDevice, -1);
}

TEST_F(ActionTest, CallHandsTheDeviceToTheModemOnlyForDevices) {
  as_group(4);
  RunAction(3, ACTION_CALL);
  EXPECT_EQ(Modem_BadUPSIndex.load(), 16);
  as_device(2);
  SM_DEV[2]->Runtime = 42;
  RunAction(OnBattery, ACTION_CALL);
  EXPECT_EQ(Modem_BadUPSIndex.load(), 2);
  EXPECT_EQ(memcmp(&Modem_SMDEV, SM_DEV[2], sizeof(DeviceRecord)), 0);
}

TEST_F(ActionTest, CommandRunsOnlyAnExistingNonEmptyProgram) {
  debug_to_file();
  std::string prog = script("note.sh", "echo \"$1 $2\" > '" + path("args.txt") + "'");
  as_device(2);
  copy_field(INI.Jobs[2].File, (prog + " $NAME $REMCAP_%").c_str());
  SM_DEV[2]->Capacity = 55;
  RunAction(OnBattery, ACTION_COMMAND);
  EXPECT_EQ(vt::read_file(path("args.txt")), "UPS1 55%\n");
  EXPECT_NE(debug_log().find("\nExecute -> UPS1:   File: " + prog + "   Command line: " + prog +
                             " UPS1 55%  Result: 0\n"),
            std::string::npos)
      << debug_log();
  EXPECT_NE(debug_log().find("\nN:UPS1 S:4 E:2 A:1 - Command->UPS1: "), std::string::npos);

  const std::string missing = path("missing.sh");
  const std::string empty = path("empty.sh");
  vt::write_file(empty, "");
  for (const std::string &file : {missing + " x", empty, std::string()}) {
    copy_field(INI.Jobs[3].File, file.c_str());
    ExecuteFile(OnBatteryEnd, "UPS1");
    EXPECT_NE(debug_log().find("Command line: " + file + "  Result: 99\n"), std::string::npos) << file;
  }
}

// A group's command line comes from its group event and is expanded in
// place, also for group event 30, whose own template is not used.
TEST_F(ActionTest, GroupCommandLineUsesTheGroupEvent) {
  std::string prog = script("g.sh", "echo \"$1\" > '" + path("group.txt") + "'");
  copy_field(INI.Groups[4].Events[30].Job.File, (prog + " $NAME").c_str());
  copy_field(INI.Groups[4].Events[30].Job.Message, "template");
  as_group(4);
  RunAction(30, ACTION_COMMAND);
  EXPECT_EQ(vt::read_file(path("group.txt")), "G1\n");
}

TEST_F(ActionTest, FaxVoiceAndSmsWithoutModemOnlyTrace) {
  debug_to_file();
  copy_field(INI.Jobs[2].Message, "msg");
  as_device(2);
  RunAction(OnBattery, ACTION_FAX);
  RunAction(OnBattery, ACTION_VOICE);
  RunAction(OnBattery, ACTION_SMS);  // [SMSConfig] Allowed 0
  EXPECT_NE(debug_log().find("\nN:UPS1 S:4 E:2 A:8 - Fax->UPS1: msg\n"), std::string::npos) << debug_log();
  EXPECT_NE(debug_log().find("\nN:UPS1 S:4 E:2 A:9 - Voice->UPS1: msg\n"), std::string::npos);
  EXPECT_NE(debug_log().find("\nGSM_InitApplication return error: 99 !\n"), std::string::npos);
  EXPECT_NE(debug_log().find("\nN:UPS1 S:4 E:2 A:6 - Sms->UPS1: msg\n"), std::string::npos);
  as_group(4);
  RunAction(7, ACTION_FAX);
  EXPECT_NE(debug_log().find("\nN:G1 E:7 A:8 - Fax->G1: Group event 07\n"), std::string::npos);
  actual_ctrl_group = -1;
  RunAction(7, ACTION_FAX);
  EXPECT_NE(debug_log().find("\nN:System E:7 A:8 - Fax->System: \n"), std::string::npos);
  EXPECT_EQ(event_log(), "");
  EXPECT_EQ(PomShutdownNow, 0);
}

// A full 20-character device name (no NUL) and a full message keep the
// debug line and the message inside their buffers.
TEST_F(ActionTest, FullNameAndMessageAreBounded) {
  debug_to_file();
  memset(SM_DEV[2]->Name, 'D', sizeof SM_DEV[2]->Name);
  std::string msg = "$NAME " + std::string(114, 'x');
  memcpy(INI.Jobs[2].Message, msg.data(), 120);
  INI.Jobs[2].Log = 1;
  as_device(2);
  RunAction(OnBattery, ACTION_LOG);
  std::string name(20, 'D');
  EXPECT_EQ(vt::count_event(event_log(), name + " " + std::string(114, 'x')), 1);
  EXPECT_NE(debug_log().find("\nN:" + name + " S:4 E:2 A:0 - Log->" + name + " "), std::string::npos);
}

TEST_F(ActionTest, CommandRunnerExitStatusAndSignals) {
  EXPECT_EQ(engine_run_command("exit 7"), 7);
  EXPECT_EQ(engine_run_command("true"), 0);
  EXPECT_EQ(engine_run_command("kill -TERM $$"), -1);
  EXPECT_EQ(engine_run_command(nullptr), -1);
}

// The child starts with no blocked and no ignored signals and without the
// daemon's descriptors, whatever the calling thread holds.
TEST_F(ActionTest, CommandRunnerChildStartsClean) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGINT);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  struct sigaction ign, old_pipe;
  memset(&ign, 0, sizeof ign);
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &old_pipe);
  int fd = open("/dev/null", O_RDONLY);  // not close-on-exec
  ASSERT_GE(fd, 0);
  int high = dup2(fd, 57);
  ASSERT_EQ(high, 57);

  std::string out = path("child.txt");
  int r = engine_run_command(("grep -E '^Sig(Blk|Ign)' /proc/self/status > '" + out +
                              "'; if [ -e /proc/self/fd/57 ]; then echo fd57 >> '" + out + "'; fi")
                                 .c_str());
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  close(fd);
  close(high);
  EXPECT_EQ(r, 0);
  std::string text = vt::read_file(out);
  unsigned long long blocked = ~0ull, ignored = ~0ull;
  ASSERT_EQ(sscanf(text.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx\n", &blocked, &ignored), 2) << text;
  EXPECT_EQ(blocked, 0u);
  // Signals 1..31; the C library's own two real-time signals (32, 33) stay
  // with it.
  EXPECT_EQ(ignored & 0x7FFFFFFFull, 0u) << text;
  EXPECT_EQ(text.find("fd57"), std::string::npos);
}

int wait_passes = 0;
void count_wait_pass() {
  wait_passes++;
  usleep(50000);
}

// A long command does not hold up the main-loop work: the wait pass runs.
TEST_F(ActionTest, WaitPassRunsWhileACommandRuns) {
  wait_passes = 0;
  engine_wait_pass = count_wait_pass;
  EXPECT_EQ(engine_run_command("sleep 1"), 0);
  EXPECT_GE(wait_passes, 5);
  wait_passes = 0;
  EXPECT_EQ(engine_run_command("true"), 0);
  EXPECT_EQ(wait_passes, 0);  // a short command is only polled
}

}  // namespace
