// The GSM modem: preparing it (each answer that fails and its result, the
// test mode, a port that cannot be opened), the SMS-centre number as sent,
// sending a text and closing the port.  A pseudo-terminal plays the modem.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>

#include <mutex>
#include <thread>
#include <vector>

#include "daemon/channels.h"
#include "store_fixture.h"

namespace {

using store_test::count_lines_with;

// The modem side of a pty: records every command line and answers the
// first `ok_count` of them with OK, the rest with `other` (or silence).
class FakeModem {
 public:
  // When opening, granting or unlocking the pty fails, the constructor returns before the name is
  // set and before the thread starts. An empty name() is then the sign of failure, and the
  // destructor copes because it joins only a joinable thread.
  FakeModem(int ok_count, std::string other) : ok_count_(ok_count), other_(std::move(other)) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    name_ = ptsname(master_);
    worker_ = std::thread([this] { run(); });
  }
  ~FakeModem() {
    // The order matters: the flag ends the loop, the join waits for it, and only then is the
    // descriptor closed, so the thread cannot poll or read a closed one.
    stop_ = true;
    if (worker_.joinable()) worker_.join();
    if (master_ >= 0) close(master_);
  }
  const std::string &name() const { return name_; }
  std::vector<std::string> commands() {
    std::lock_guard<std::mutex> hold(mutex_);
    return commands_;
  }

 private:
  void run() {
    std::string pending;
    while (!stop_) {
      struct pollfd p = {master_, POLLIN, 0};
      // The 20 ms limit bounds how long a stop request goes unnoticed. A failed read, as when the
      // daemon's side is closed, also returns to the loop instead of ending the modem.
      if (poll(&p, 1, 20) <= 0) continue;
      char buf[128];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) continue;
      pending.append(buf, static_cast<size_t>(n));
      size_t end;
      // A read may deliver part of a command or several at once. Only text up to a CR LF counts as
      // a command; the rest stays in pending for the next read.
      while ((end = pending.find("\r\n")) != std::string::npos) {
        std::string line = pending.substr(0, end + 2);
        pending.erase(0, end + 2);
        int index;
        {
          // The command is recorded before it is answered, so a caller that has seen the answer
          // finds the command in commands() already.
          std::lock_guard<std::mutex> hold(mutex_);
          commands_.push_back(line);
          index = static_cast<int>(commands_.size());
        }
        // The index counts from 1: with ok_count 2 the first and second commands get OK and the
        // third gets the other answer.
        std::string answer = index <= ok_count_ ? "\r\nOK\r\n" : other_;
        if (!answer.empty() && write(master_, answer.data(), answer.size()) < 0) return;
      }
    }
  }

  int master_ = -1;
  std::string name_;
  int ok_count_;
  std::string other_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> commands_;
  std::thread worker_;
};

class Gsm : public store_test::StoreTest {
 protected:
  void TearDown() override {
    GSM_CloseApplication();
    StoreTest::TearDown();
  }
};

// With Allowed 1 a failing case expects ok_count + 2: ok_count 2 lets two commands pass, the third
// one (the centre number) fails, and the result is 4. Allowed 2 expects 0 even from a silent
// modem.
struct InitCase {
  const char *name;
  int ok_count;       // commands answered OK before the first that is not
  const char *other;  // the answer to the others: an error, garbage or nothing
  u8 allowed;
  int result;
};
class GsmInit : public Gsm, public ::testing::WithParamInterface<InitCase> {};

TEST_P(GsmInit, ResultByTheFirstCommandNotAnswered) {
  const InitCase &c = GetParam();
  FakeModem modem(c.ok_count, c.other);
  ASSERT_FALSE(modem.name().empty());
  INI.SMSConfig.Allowed = c.allowed;
  copy_field(INI.SMSConfig.Port, modem.name().c_str());
  copy_field(INI.SMSConfig.SMSCentre, "+421903333000");
  EXPECT_EQ(GSM_InitApplication(), c.result);
  bool ready = c.result == 0;
  EXPECT_EQ(GSM_Init.load(), ready ? 1 : 0);
  EXPECT_EQ(GSMModem_Device.load() != 0, ready) << "the port stays open only when ready";
  if (ready) {
    // The open port must carry the close-on-exec flag, or a program started by the daemon would
    // inherit the modem.
    EXPECT_NE(fcntl(GSMModem_Device.load(), F_GETFD) & FD_CLOEXEC, 0);
  }
  std::vector<std::string> sent = modem.commands();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0], "AT\r\n");
  if (c.allowed == 1 && c.result == 0) {
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[2], "AT+CSCA=\"+421903333000\"\r\n");
    EXPECT_EQ(sent[3], "AT+CMGF=0\r\n");
  }
  // Closing must leave both values at 0 after a failed preparation too, so it runs for all cases.
  GSM_CloseApplication();
  EXPECT_EQ(GSM_Init.load(), 0);
  EXPECT_EQ(GSMModem_Device.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, GsmInit,
    ::testing::Values(InitCase{"AllOk", 4, "", 1, 0}, InitCase{"NoAnswerToAt", 0, "", 1, 2},
                      InitCase{"ErrorToInit", 1, "\r\nERROR\r\n", 1, 3},
                      InitCase{"GarbageToCentre", 2, "\r\nO\r\nK\r\n\xff", 1, 4},
                      InitCase{"NoAnswerToPduMode", 3, "", 1, 5}, InitCase{"TestModeTakesFailureAsReady", 0, "", 2, 0}),
    [](const ::testing::TestParamInfo<InitCase> &p) { return std::string(p.param.name); });

TEST_F(Gsm, NotAllowedDoesNothing) {
  copy_field(INI.SMSConfig.Port, (dir + "missing").c_str());
  EXPECT_EQ(GSM_InitApplication(), 99);
  // A failed open leaves a line in the event log, as the next test shows, so an empty log means
  // the port was not tried.
  EXPECT_EQ(event_log(), "");
}

TEST_F(Gsm, PortThatCannotOpenIsLoggedOncePerRun) {
  INI.SMSConfig.Allowed = 1;
  std::string port = "/nonexistent/gsm0";
  copy_field(INI.SMSConfig.Port, port.c_str());
  EXPECT_EQ(GSM_InitApplication(), 1);
  EXPECT_EQ(GSM_InitApplication(), 1);
  EXPECT_EQ(GSM_Init.load(), 0);
  EXPECT_EQ(count_lines_with(event_log(), "Cannot open GSM modem port " + port + " !"), 1) << event_log();
}

TEST_F(Gsm, CentreNumberCannotAddCommands) {
  FakeModem modem(4, "");
  INI.SMSConfig.Allowed = 1;
  copy_field(INI.SMSConfig.Port, modem.name().c_str());
  // The quote would end the number and the CR LF would start a dialling command. Just the plus
  // sign and the digits survive, which joins +42 and 0900 to +420900, and four commands in all
  // show that nothing was added.
  copy_field(INI.SMSConfig.SMSCentre, "+42\"\r\nATD0900;\r\n");
  EXPECT_EQ(GSM_InitApplication(), 0);
  std::vector<std::string> sent = modem.commands();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[2], "AT+CSCA=\"+420900\"\r\n");
}

TEST_F(Gsm, SendingMarksTheModemBusyAndReturnsTheText) {
  copy_field(INI.SMS[0].Name, "Admin");
  copy_field(INI.SMS[0].TelNumber, "+421900111222");
  const char *text = "Mains failure";
  // Both sides are pointers, so this checks that the very pointer passed in comes back, not an
  // equal text.
  EXPECT_EQ(GSMModem_Timer(text), text);
  EXPECT_EQ(GSM_Blocking.load(), 0);
  EXPECT_EQ(GSMModem_Timer(nullptr), nullptr);
}

}  // namespace
