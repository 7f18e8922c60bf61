// Event messages: template choice (job, STS job, group event, default
// language text of the device's own state), name prefix, every message
// variable with its "?" cases, token ends, unknown and malformed tokens, the
// in-place expansion of command lines, the buffer bound and re-entrancy.
#include <thread>

#include "support/test_names.h"
#include "unit/daemon/engine/engine_fixture.h"

namespace {

enum : u16 { NONE = 0xFFFF };

// Slot 0 is an STS device, slot 1 the unit UPS1, group 2 is G1.
constexpr u16 kSts = 0;
constexpr u16 kUps = 1;
constexpr u16 kGroup = 2;

struct MessageCase {
  const char *label;
  u16 group;             // 0..9 group event, else a device event
  u16 device;
  u8 event;
  u8 prefix;
  const char *tmpl;      // the event's Message; nullptr = none (default text)
  u16 time_to_shutdown;  // SharedHeader.TimeToShutdown
  const char *expected;
  bool in_place = false;          // expand `buffer` instead of the template
  const char *buffer = nullptr;   // buffer content for the in-place mode
};

const MessageCase kCases[] = {
    {"group default text with prefix", kGroup, NONE, 5, 1, nullptr, NONE, "G1: Group event 05"},
    {"group default text without prefix", kGroup, NONE, 5, 0, nullptr, NONE, "Group event 05"},
    {"group event 40 uses its Message", kGroup, NONE, 40, 0, "Load high", NONE, "Load high"},
    {"group event 4 uses its Message", kGroup, NONE, 4, 0, "Load high", NONE, "Load high"},
    {"group event 30 is a group event, not in place", kGroup, NONE, 30, 0, "G30", NONE, "G30"},
    {"device default text of its own state", NONE, kUps, 2, 0, nullptr, NONE, "Mains failure, UPS on battery"},
    {"STS default text", NONE, kSts, 2, 0, nullptr, NONE, "STS alarm 2"},
    {"STS job message", NONE, kSts, 3, 0, "sts $NAME", NONE, "sts UPS1"},
    {"device job message with prefix", NONE, kUps, 0, 1, "lost", NONE, "UPS1: lost"},
    {"shuttime", NONE, kUps, 0, 0, "$SHUTTIME", 3725, "3725"},
    {"shuttime1", NONE, kUps, 0, 0, "$SHUTTIME1", 3725, "01:02:05"},
    {"sth stm sts", NONE, kUps, 0, 0, "$STH $STM $STS", 3725, "1 2 5"},
    {"time none", NONE, kUps, 0, 0, "$SHUTTIME $SHUTTIME1 $STH $STM $STS", NONE, "? ? ? ? ?"},
    {"time negative as 16 bits", NONE, kUps, 0, 0, "$SHUTTIME", 0x8000, "?"},
    {"largest time", NONE, kUps, 0, 0, "$SHUTTIME $SHUTTIME1", 0x7FFF, "32767 09:06:07"},
    {"remtime", NONE, kUps, 0, 0, "$REMTIME s", NONE, "720 s"},
    {"remtime without device", kGroup, NONE, 1, 0, "$REMTIME", NONE, "?"},
    {"remcap", NONE, kUps, 0, 0, "$REMCAP%", NONE, "80"},
    {"remcap without device", kGroup, NONE, 1, 0, "$REMCAP", NONE, "?"},
    {"name then underscore", NONE, kUps, 0, 0, "$NAME_X", NONE, "UPS1X"},
    {"name then blank", NONE, kUps, 0, 0, "$NAME X", NONE, "UPS1 X"},
    {"longer token", NONE, kUps, 0, 0, "$NAMES", NONE, "UPS1"},
    {"comma after a variable is lost", NONE, kUps, 0, 0, "$NAME, ok", NONE, "UPS1 ok"},
    {"system name and location", NONE, kUps, 0, 0, "$SYSNAME at $SYSLOC", NONE, "Server at Room 7"},
    {"unknown token", NONE, kUps, 0, 0, "$FOO", NONE, "$FOO"},
    {"unknown token with underscore", NONE, kUps, 0, 0, "$FOO_", NONE, "$FOO"},
    {"lone dollar signs", NONE, kUps, 0, 0, "a $ b $_c $$NAME", NONE, "a $ b $c $$NAME"},
    {"dollar at the end", NONE, kUps, 0, 0, "cost$", NONE, "cost$"},
    {"sensor names", NONE, kUps, 0, 0, "[$SENSORNAME ]", NONE, "[ A  B  ]"},
    {"text after a variable in its token is lost", NONE, kUps, 0, 0, "[$SENSORNAME]", NONE, "[ A  B "},
    {"empty default text with prefix", NONE, kUps, 6, 1, nullptr, NONE, "UPS1: "},
    {"no device for a device event", NONE, 16, 0, 1, "never", NONE, "UPS1: "},
    {"device command line in place (event 30)", NONE, kUps, 30, 0, nullptr, NONE, "/bin/x UPS1 80", false,
     "/bin/x $NAME $REMCAP"},
    {"group command line in place by the flag", kGroup, NONE, 30, 0, "G30", NONE, "/bin/x G1 ?", true,
     "/bin/x $NAME $REMCAP"},
    {"in place ignores the prefix", NONE, kUps, 30, 1, nullptr, NONE, "UPS1", true, "$NAME"},
};

void PrintTo(const MessageCase &c, std::ostream *os) { *os << c.label; }

class MessageTest : public EngineFixture, public ::testing::WithParamInterface<MessageCase> {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    add_unit(kSts, "STS1", 30);
    DeviceRecord &u = add_unit(kUps, "UPS1", 21);
    u.Runtime = 12;
    u.Capacity = 80;
    copy_field(INI.Groups[kGroup].Name, "G1");
    copy_field(INI.SystemSettings.Name, "Server");
    copy_field(INI.SystemSettings.Location, "Room 7");
    copy_field(INI.Sensors[1].Name, "A");
    copy_field(INI.Sensors[3].Name, "B");
    copy_field(INI.Sensors[2].Name, "unmarked");
    StatusSensor = (1u << 1) | (1u << 3);
    snprintf(LangText[17], LANG_TEXT_WIDTH + 1, "%s", "Mains failure, UPS on battery");
    snprintf(LangText[165], LANG_TEXT_WIDTH + 1, "%s", "STS alarm 2");
    LangText[21][0] = '\0';  // the default text of event 6 of a UPS unit
    build();
  }
};

TEST_P(MessageTest, Expands) {
  const MessageCase &c = GetParam();
  if (c.tmpl != nullptr) {
    if (c.group < MAX_GROUPS)
      copy_field(INI.Groups[c.group].Events[c.event].Job.Message, c.tmpl);
    else if (c.device == kSts)
      copy_field(INI.JobsSTS[c.event].Message, c.tmpl);
    else if (c.event < BASIC_EVENTS)
      copy_field(INI.Jobs[c.event].Message, c.tmpl);
  }
  SM->TimeToShutdown = c.time_to_shutdown;
  char buffer[MESSAGE_BUFFER_SIZE];
  memset(buffer, 'x', sizeof buffer);
  if (c.buffer != nullptr) snprintf(buffer, sizeof buffer, "%s", c.buffer);
  const char *name = c.group < MAX_GROUPS ? "G1" : "UPS1";  // as the dispatcher names them
  char *r = PrepareMessage(buffer, name, c.event, c.prefix, c.device, c.group, c.in_place);
  EXPECT_EQ(r, buffer);
  EXPECT_STREQ(buffer, c.expected) << c.label;
  // The whole buffer is cleared: nothing of the old content follows the text.
  for (size_t i = strlen(buffer); i < sizeof buffer; i++) ASSERT_EQ(buffer[i], '\0') << c.label << " at " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, MessageTest, ::testing::ValuesIn(kCases), vt::PrintedName());

// Full fields carry no NUL: a 120-character Message, a 32-character system
// name and 32 marked sensors with full names must stay inside their fields
// and inside the 500-character buffer.
TEST_F(EngineFixture, FullFieldsAndOverflowStayInTheBuffer) {
  add_unit(1, "UPS1");
  build();
  std::string full_name(32, 'N');
  memcpy(INI.SystemSettings.Name, full_name.data(), 32);
  memset(INI.SystemSettings.Location, 'L', 32);  // the field after Name: must not be read as part of it
  std::string message = "$SYSNAME " + std::string(111, 'm');
  ASSERT_EQ(message.size(), 120u);
  memcpy(INI.Jobs[0].Message, message.data(), 120);
  char buffer[MESSAGE_BUFFER_SIZE];
  PrepareMessage(buffer, "UPS1", 0, 0, 1, 0xFFFF);
  EXPECT_EQ(std::string(buffer), full_name + " " + std::string(111, 'm'));

  for (int i = 0; i < MAX_SENSORS; i++) memset(INI.Sensors[i].Name, 'a' + (i % 26), 32);
  StatusSensor = 0xFFFFFFFFu;
  std::string many;
  while (many.size() + 12 <= 120) many += "$SENSORNAME ";
  memset(INI.Jobs[2].Message, 0, sizeof INI.Jobs[2].Message);
  memcpy(INI.Jobs[2].Message, many.data(), many.size());
  PrepareMessage(buffer, "UPS1", 2, 1, 1, 0xFFFF);
  EXPECT_EQ(strlen(buffer), static_cast<size_t>(MESSAGE_BUFFER_SIZE - 1));
  // One variable is cut at its 299-character working buffer.
  std::string first = std::string(buffer).substr(6);  // after "UPS1: "
  EXPECT_EQ(first.substr(0, 34), " " + std::string(32, 'a') + " ");
  EXPECT_EQ(first[MESSAGE_VALUE_SIZE - 1], ' ');  // the blank that ends the token follows the cut value
}

// An in-place text longer than the buffer's text is read up to 499 characters.
TEST_F(EngineFixture, InPlaceTextWithoutTerminatorIsBounded) {
  add_unit(1, "UPS1");
  build();
  char buffer[MESSAGE_BUFFER_SIZE];
  memset(buffer, 'c', sizeof buffer);  // no NUL at all
  PrepareMessage(buffer, "UPS1", 30, 0, 1, 0xFFFF);
  EXPECT_EQ(std::string(buffer), std::string(MESSAGE_BUFFER_SIZE - 1, 'c'));
}

// Two threads (the engine and the WAP pages) expanding at the same time
// each get their own result.
TEST_F(EngineFixture, ConcurrentCallsDoNotShareBuffers) {
  add_unit(1, "UPS1");
  add_unit(2, "UPS2");
  build();
  copy_field(INI.Jobs[0].Message, "$NAME has $REMCAP and $SHUTTIME1");
  auto worker = [](const char *name, u16 dev, int *bad) {
    std::string want = std::string(name) + " has ? and ?";
    char buffer[MESSAGE_BUFFER_SIZE];
    for (int i = 0; i < 20000; i++) {
      PrepareMessage(buffer, name, 0, 0, dev, 0xFFFF);
      if (want != buffer) (*bad)++;
    }
  };
  int bad1 = 0, bad2 = 0;
  std::thread t1(worker, "first-unit", 1, &bad1);
  std::thread t2(worker, "second", 2, &bad2);
  t1.join();
  t2.join();
  EXPECT_EQ(bad1, 0);
  EXPECT_EQ(bad2, 0);
}

}  // namespace
