// The request engine driven tick by tick with a clock the test sets; frames
// go out on a pseudo-terminal and answers come in through the receive state
// machine.  Round robin, pacing, time-outs, NAK and check errors with the
// link-lost limit, raw requests of the port request block (sent without the
// poll pacing; their late answers never taken for a poll answer) and the lock
// rules.
#include <atomic>
#include <thread>

#include "support/test_names.h"
#include "unit/daemon/device/serial_fixture.h"

using serial_test::Bytes;
using serial_test::dorix_answer;
using serial_test::vanto_answer;

namespace {

const u32 T0 = 1700000000;

class EngineTest : public serial_test::SerialLinkTest {
 protected:
  void SetUp() override {
    SerialLinkTest::SetUp();
    ASSERT_TRUE(line_.ok());
    line_.take();
  }

  // One tick at time t; returns the bytes it sent.
  Bytes tick(u32 t) {
    tick_at(t);
    return line_.take();
  }

  // The answer a unit gives to a poll frame: a VANTO status answer, or a
  // DORIX answer echoing the command, built under the check rule in force.
  static Bytes answer_for(const Bytes &sent, u8 ack = 0x06) {
    if (sent.size() == 1) return vanto_answer(sent[0]);
    if (sent.size() == 12 && sent[0] == STX) {
      char command[3] = {static_cast<char>(sent[3]), static_cast<char>(sent[4]), 0};
      return dorix_answer(static_cast<u8>(sent[2] - 0x21), command, "0000", ack);
    }
    return Bytes();
  }

  static std::string command_of(const Bytes &sent) {
    return sent.size() == 12 ? std::string(sent.begin() + 3, sent.begin() + 5) : std::string("?");
  }

  // Queues a raw request the way a writer does (the lock already taken).
  static void queue_raw(const Bytes &frame, u8 family) {
    PortRequest &pr = SM->PortRequest;
    pr.RawDevice = 0;
    pr.RawFamily = family;
    pr.RequestCode = RQ_RAW_CMD;
    pr.Reserved = 0;
    memcpy(pr.RawData, frame.data(), frame.size());
    pr.RawLength = static_cast<u16>(frame.size());
    pr.RequestStatus = RQS_QUEUED;
  }

  serial_test::PtyLine line_;
};

TEST_F(EngineTest, PollsNamedSerialUnitsRoundRobin) {
  add_unit(0, FAMILY_VANTO, 0);
  add_unit(2, FAMILY_VANTO, 2);
  add_unit(3, FAMILY_VANTO, 3, 3);  // TCP/IP: never polled here
  add_unit(5, FAMILY_VANTO, 5);
  init_port(1);
  EXPECT_EQ(SM->PortRequest.CurrentDevice, 0);
  Bytes order;
  u32 t = T0;
  for (int k = 0; k < 7; k++) {
    t++;
    Bytes sent = tick(t);
    ASSERT_EQ(sent.size(), 1u) << k;
    order.push_back(sent[0]);
    feed(answer_for(sent));
    EXPECT_EQ(tick(t), Bytes()) << k;  // the answer is taken; nothing sent in that tick
  }
  EXPECT_EQ(order, Bytes({0xC0, 0xC2, 0xC5, 0xC0, 0xC2, 0xC5, 0xC0}));
  for (int slot : {0, 2, 5}) {
    EXPECT_EQ(SM_DEV[slot]->CommStatus, COMM_OK);
    EXPECT_EQ(field_str(SM_DEV[slot]->StatusText), "OK");
    EXPECT_EQ(SM_DEV[slot]->AliveTime, t);
  }
  EXPECT_EQ(SM_DEV[3]->AliveTime, 0u);
}

// The next-unit search: the slot it lands on, without a short pause, so that
// one unit costs the line no more waiting than sixteen.
struct NextDevCase {
  const char *name;
  std::vector<int> serial;     // slots of serial units
  std::vector<int> networked;  // slots of TCP/IP units (named, not polled here)
  u16 from;                    // the current slot
  u16 next;                    // the slot found (16: none)
};
void PrintTo(const NextDevCase &c, std::ostream *os) { *os << c.name; }

std::atomic<int> short_pauses{0};
void count_pause(u32 ms) {
  if (ms == 1) short_pauses++;
}

class NextDevTest : public serial_test::SerialLinkTest, public ::testing::WithParamInterface<NextDevCase> {};

TEST_P(NextDevTest, FindsTheNextSerialUnitWithoutPausing) {
  const NextDevCase &c = GetParam();
  for (int slot : c.serial) add_unit(slot, FAMILY_VANTO, static_cast<u8>(slot));
  for (int slot : c.networked) add_unit(slot, FAMILY_VANTO, static_cast<u8>(slot), 3);
  SM->PortRequest.CurrentDevice = c.from;
  wait_packet = 0;
  clock_set_for_test(TEST_WALL, wall_ms(), count_pause);
  short_pauses = 0;
  next_dev();
  EXPECT_EQ(SM->PortRequest.CurrentDevice, c.next);
  EXPECT_EQ(short_pauses.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NextDevTest,
    ::testing::Values(NextDevCase{"OneUnitFindsItself", {3}, {}, 3, 3},
                      NextDevCase{"OverEmptySlots", {0, 5}, {}, 0, 5},
                      NextDevCase{"WrapsAfterTheLastSlot", {2, 14}, {}, 14, 2},
                      NextDevCase{"FromAboveTheLastSlot", {4}, {}, 16, 4},
                      NextDevCase{"NetworkedSlotsAreTriedAndSkipped", {0}, {1, 2}, 0, 0},
                      NextDevCase{"OnlyNetworkedUnits", {}, {4}, 4, 16},
                      NextDevCase{"NothingConfigured", {}, {}, 15, 16},
                      NextDevCase{"EverySlotInUse",
                                  {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                  {},
                                  7,
                                  8}),
    vt::PrintedName());

TEST_F(EngineTest, OneRequestPerCheckRateForTheWholePort) {
  add_unit(1, FAMILY_VANTO, 1);
  add_unit(4, FAMILY_VANTO, 4);
  init_port(3);
  std::vector<u32> times;
  Bytes order;
  for (u32 t = T0 + 1; t <= T0 + 13; t++) {
    Bytes sent = tick(t);
    if (sent.empty()) continue;
    times.push_back(t);
    order.push_back(sent[0]);
    feed(answer_for(sent));
  }
  EXPECT_EQ(times, std::vector<u32>({T0 + 1, T0 + 4, T0 + 7, T0 + 10, T0 + 13}));
  EXPECT_EQ(order, Bytes({0xC1, 0xC4, 0xC1, 0xC4, 0xC1}));
}

TEST_F(EngineTest, CheckRateZeroSendsAtEveryFreeTick) {
  add_unit(0, FAMILY_VANTO, 0);
  init_port(0);
  EXPECT_EQ(TIMEOUT, 4);
  for (int k = 0; k < 3; k++) {
    Bytes sent = tick(T0);
    ASSERT_EQ(sent, Bytes({0xC0})) << k;
    feed(answer_for(sent));
    tick(T0);
  }
}

TEST_F(EngineTest, TimeoutIsCheckRatePlusFourAndMovesOn) {
  DeviceRecord &a = add_unit(0, FAMILY_VANTO, 0);
  DeviceRecord &b = add_unit(1, FAMILY_VANTO, 1);
  init_port(1);
  ASSERT_EQ(tick(T0 + 1), Bytes({0xC0}));
  for (u32 t = T0 + 2; t <= T0 + 6; t++) {
    EXPECT_EQ(tick(t), Bytes()) << t;
    EXPECT_EQ(a.ErrorCount, 0) << t;
  }
  EXPECT_EQ(tick(T0 + 7), Bytes());  // more than 5 s: one error, next unit
  EXPECT_EQ(a.ErrorCount, 1);
  EXPECT_EQ(a.PollStep, 0);
  EXPECT_EQ(tick(T0 + 7), Bytes({0xC1}));
  feed(answer_for({0xC1}));
  tick(T0 + 7);
  EXPECT_EQ(b.ErrorCount, 0);
  EXPECT_EQ(tick(T0 + 8), Bytes({0xC0}));
}

TEST_F(EngineTest, LinkLostAfterTheSixthTimeoutAndBackWithTheNextAnswer) {
  // A slot no other test decodes into: it has no committed state message.
  DeviceRecord &rec = add_unit(7, FAMILY_DORIX_STS, 0);
  init_port(1);
  u32 t = T0 + 1;
  for (int k = 1; k <= 6; k++) {
    ASSERT_EQ(tick(t).size(), 12u) << k;
    t += 6;
    tick(t);
    EXPECT_EQ(rec.ErrorCount, k);
    if (k < 6) {
      EXPECT_EQ(rec.CommStatus, COMM_OK) << k;
    }
  }
  EXPECT_EQ(rec.CommStatus, COMM_TIMEOUT);
  EXPECT_EQ(field_str(rec.StatusText), "! TIMEOUT !");
  EXPECT_EQ(field_str(rec.Message), "Comm lost");
  EXPECT_EQ(rec.DeviceData.CommStatusCopy, COMM_TIMEOUT);
  EXPECT_EQ(field_str(rec.DeviceData.StatusTextCopy), "! TIMEOUT !");
  EXPECT_EQ(field_str(rec.DeviceData.MessageCopy), "Comm lost");
  // Still polled in turn; the first accepted answer ends the error run.
  t++;
  Bytes sent = tick(t);
  ASSERT_EQ(sent.size(), 12u);
  feed(answer_for(sent));
  tick(t);
  EXPECT_EQ(rec.ErrorCount, 0);
  EXPECT_EQ(rec.CommStatus, COMM_OK);
  EXPECT_EQ(field_str(rec.StatusText), "OK");
  EXPECT_EQ(field_str(rec.Message), "Unit on line");
  EXPECT_EQ(field_str(rec.DeviceData.MessageCopy), "Unit on line");
  EXPECT_EQ(rec.DeviceData.CommStatusCopy, COMM_OK);
}

// NAK answers and answers with a wrong check value: the same unit is asked
// again, with its next poll step, until the error limit is passed.
struct RefusalRow {
  const char *name;
  bool nak;
  u8 status;
  const char *text;
};
void PrintTo(const RefusalRow &c, std::ostream *os) { *os << c.name; }

class RefusalTest : public EngineTest, public ::testing::WithParamInterface<RefusalRow> {};

TEST_P(RefusalTest, SameUnitUntilTheLimit) {
  const RefusalRow &r = GetParam();
  DeviceRecord &rec = add_unit(0, FAMILY_DORIX, 0);
  add_unit(1, FAMILY_DORIX, 1);
  init_port(1);
  std::vector<std::string> commands;
  u32 t = T0;
  for (int k = 1; k <= 6; k++) {
    t++;
    Bytes sent = tick(t);
    ASSERT_EQ(sent.size(), 12u) << k;
    ASSERT_EQ(sent[2], 0x21) << k;  // unit 0 each time
    commands.push_back(command_of(sent));
    Bytes answer = answer_for(sent, r.nak ? NAK : 0x06);
    if (!r.nak) answer[answer.size() - 2] ^= 0x01;
    feed(answer);
    tick(t);
    EXPECT_EQ(rec.ErrorCount, k);
    EXPECT_EQ(field_str(rec.StatusText), r.text);
    EXPECT_EQ(rec.CommStatus, k <= 5 ? r.status : static_cast<u8>(COMM_TOO_MANY_ERRORS)) << k;
  }
  EXPECT_EQ(commands, std::vector<std::string>({"GI", "GN", "RS", "RE", "RC", "RS"}));
  EXPECT_EQ(field_str(rec.Message), "Comm lost");
  EXPECT_EQ(rec.DeviceData.CommStatusCopy, COMM_TOO_MANY_ERRORS);
  // Beyond the limit the engine moves on.
  Bytes sent = tick(t + 1);
  ASSERT_EQ(sent.size(), 12u);
  EXPECT_EQ(sent[2], 0x22);
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefusalTest,
                         ::testing::Values(RefusalRow{"Nak", true, COMM_NAK, "! NAK !"},
                                           RefusalRow{"BadCheck", false, COMM_BAD_CRC, "! BAD CRC !"}),
                         vt::PrintedName());

TEST_F(EngineTest, AnswerOfAnotherUnitIsAnErrorOfThePolledOne) {
  DeviceRecord &a = add_unit(0, FAMILY_DORIX_STS, 0);
  DeviceRecord &b = add_unit(1, FAMILY_DORIX_STS, 1);
  b.CommStatus = COMM_TIMEOUT;
  init_port(1);
  Bytes sent = tick(T0 + 1);
  ASSERT_EQ(sent.size(), 12u);
  feed(dorix_answer(1, "GI", "0000"));
  tick(T0 + 1);
  EXPECT_EQ(a.ErrorCount, 1);
  EXPECT_NE(a.CommStatus, COMM_OK);
  EXPECT_NE(field_str(a.StatusText), "OK");
}

TEST_F(EngineTest, DorixCycleAndATimeoutOnGnMovesOnToRs) {
  add_unit(0, FAMILY_DORIX, 0);
  init_port(1);
  std::vector<std::string> commands;
  u32 t = T0;
  for (int k = 0; k < 8; k++) {
    t++;
    Bytes sent = tick(t);
    ASSERT_EQ(sent.size(), 12u) << k;
    commands.push_back(command_of(sent));
    if (k == 1) {
      t += 6;  // GN unanswered: time-out
      tick(t);
    } else {
      feed(answer_for(sent));
      tick(t);
    }
  }
  EXPECT_EQ(commands, std::vector<std::string>({"GI", "GN", "RS", "RE", "RC", "RS", "GI", "GN"}));
  EXPECT_EQ(SM_DEV[0]->ErrorCount, 0);
}

TEST_F(EngineTest, UnknownModelGetsNoRequestAndItsTimeoutMovesOn) {
  DeviceRecord &unknown = add_unit(0, FAMILY_UNKNOWN, 0);
  add_unit(1, FAMILY_DORIX_STS, 1);
  init_port(1);
  for (u32 t = T0 + 1; t <= T0 + 5; t++) EXPECT_EQ(tick(t), Bytes()) << t;
  tick(T0 + 6);
  EXPECT_EQ(unknown.ErrorCount, 1);
  Bytes sent = tick(T0 + 6);
  ASSERT_EQ(sent.size(), 12u);
  EXPECT_EQ(sent[2], 0x22);
}

TEST_F(EngineTest, NoSerialUnitMeansNoPollButRawRequestsGo) {
  DeviceRecord &modem = add_unit(0, FAMILY_DORIX, 0, 1);
  init_port(1);
  EXPECT_EQ(SM->PortRequest.CurrentDevice, MAX_UPS);
  for (u32 t = T0 + 1; t <= T0 + 20; t++) EXPECT_EQ(tick(t), Bytes());
  EXPECT_EQ(modem.ErrorCount, 0);
  ASSERT_EQ(port_request_take(), 1);
  queue_raw({0x02, 0x20, 0x21, 'X', 0x03}, FAMILY_DORIX);
  EXPECT_EQ(tick(T0 + 21), Bytes({0x02, 0x20, 0x21, 'X', 0x03}));
  port_request_give();
}

TEST_F(EngineTest, RawRequestAnsweredOrTimedOut) {
  DeviceRecord &rec = add_unit(0, FAMILY_DORIX_STS, 0);
  init_port(1);
  PortRequest &pr = SM->PortRequest;
  ASSERT_EQ(port_request_take(), 1);
  Bytes frame = {0x02, 0x20, 0x21, 'S', 'D', '0', '0', 0x30, 0x30, 0x30, 0x30, 0x03};
  queue_raw(frame, FAMILY_DORIX);
  EXPECT_EQ(tick(T0 + 1), frame);
  EXPECT_EQ(pr.RequestStatus, RQS_SENT);
  // Any answer is taken as it came, without a check-value test.
  Bytes answer = {0x02, 0x21, 0x06, 'S', 'D', '0', '0', 'z', 'z', 'z', 'z', 0x03};
  feed(answer);
  tick(T0 + 1);
  EXPECT_EQ(pr.RequestStatus, RQS_ANSWERED);
  EXPECT_EQ(pr.AnswerLength, answer.size());
  EXPECT_EQ(Bytes(pr.Answer, pr.Answer + answer.size()), answer);
  EXPECT_EQ(rec.ErrorCount, 0);
  port_request_give();

  // No answer: status 3 after the time-out; the unit's errors are not touched.
  ASSERT_EQ(port_request_take(), 1);
  queue_raw(frame, FAMILY_DORIX);
  EXPECT_EQ(tick(T0 + 2), frame);
  for (u32 t = T0 + 3; t <= T0 + 7; t++) {
    tick(t);
    EXPECT_EQ(pr.RequestStatus, RQS_SENT) << t;
  }
  tick(T0 + 8);
  EXPECT_EQ(pr.RequestStatus, RQS_TIMEOUT);
  EXPECT_EQ(rec.ErrorCount, 0);
  port_request_give();
}

// A queued raw frame waits for the outstanding poll, but not for the poll
// pacing: with CheckRate 15 a switch-off would otherwise outlast its writer's
// wait of about 15 s.  The polls keep their pacing.
TEST_F(EngineTest, RawRequestWaitsForTheOutstandingPollButNotThePacing) {
  add_unit(0, FAMILY_VANTO, 0);
  init_port(15);
  ASSERT_EQ(tick(T0 + 1), Bytes({0xC0}));
  ASSERT_EQ(port_request_take(), 1);
  const Bytes off = {0xB0, 0x06, 0x78, 0x00, 0x2E};
  queue_raw(off, FAMILY_VANTO);
  EXPECT_EQ(tick(T0 + 2), Bytes());  // the poll is still out
  feed(answer_for({0xC0}));
  EXPECT_EQ(tick(T0 + 2), Bytes());  // its answer is taken
  EXPECT_EQ(tick(T0 + 2), off);      // the next tick, 1 s after the poll
  feed({0x06});
  tick(T0 + 3);
  EXPECT_EQ(SM->PortRequest.RequestStatus, RQS_ANSWERED);
  port_request_give();

  // With the line idle a queued frame goes out at the very next tick.
  ASSERT_EQ(port_request_take(), 1);
  queue_raw(off, FAMILY_VANTO);
  EXPECT_EQ(tick(T0 + 4), off);
  feed({0x06});
  tick(T0 + 4);
  EXPECT_EQ(SM->PortRequest.RequestStatus, RQS_ANSWERED);
  port_request_give();

  // The next poll still waits for CheckRate seconds after the last poll.
  for (u32 t = T0 + 5; t <= T0 + 15; t++) EXPECT_EQ(tick(t), Bytes()) << t;
  EXPECT_EQ(tick(T0 + 16), Bytes({0xC0}));
}

TEST_F(EngineTest, LongRawAnswerIsCutTo270Bytes) {
  add_unit(0, FAMILY_DORIX_STS, 0);
  init_port(1);
  ASSERT_EQ(port_request_take(), 1);
  queue_raw({0x02, 0x20, 0x21, 'X', 0x03}, FAMILY_DORIX);
  ASSERT_EQ(tick(T0 + 1).size(), 5u);
  Bytes answer = {0x02, 0x21};
  for (int i = 0; i < 297; i++) answer.push_back(static_cast<u8>('A' + i % 26));
  answer.push_back(0x03);
  ASSERT_EQ(answer.size(), 300u);
  feed(answer);
  tick(T0 + 1);
  PortRequest &pr = SM->PortRequest;
  EXPECT_EQ(pr.RequestStatus, RQS_ANSWERED);
  EXPECT_EQ(pr.AnswerLength, RAW_FRAME_MAX);
  EXPECT_EQ(Bytes(pr.Answer, pr.Answer + RAW_FRAME_MAX), Bytes(answer.begin(), answer.begin() + RAW_FRAME_MAX));
  port_request_give();
}

TEST_F(EngineTest, AbandonedLockIsFreedAfterMoreThanFourSeconds) {
  add_unit(0, FAMILY_VANTO, 0);
  init_port(3);  // a time-out of 7 s: the unit's turn does not run out meanwhile
  SM->PortRequest.Lock = 1;  // a writer that never queues nor gives
  k_monitor = 3;
  k_errorlog = 1;
  bDebug = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(tick(T0 + 1), Bytes());
  EXPECT_EQ(SM->PortRequest.Lock, 100);
  for (u32 t = T0 + 2; t <= T0 + 5; t++) EXPECT_EQ(tick(t), Bytes()) << t;
  EXPECT_EQ(SM->PortRequest.Lock, 100);
  tick(T0 + 6);
  std::string out = testing::internal::GetCapturedStdout();
  bDebug = 0;
  EXPECT_EQ(SM->PortRequest.Lock, 0);
  EXPECT_NE(out.find("Hard unlock of port locking [Port:1 RQStatus:0] !"), std::string::npos) << out;
  EXPECT_EQ(tick(T0 + 7), Bytes({0xC0}));  // polls go on
}

TEST_F(EngineTest, LockOfARequestWaitingForThePollOrItsAnswerIsKept) {
  add_unit(0, FAMILY_VANTO, 0);
  init_port(10);  // time-out 14 s
  ASSERT_EQ(tick(T0 + 1), Bytes({0xC0}));  // never answered
  ASSERT_EQ(port_request_take(), 1);
  queue_raw({0xB0, 0x09}, FAMILY_VANTO);
  for (u32 t = T0 + 2; t <= T0 + 15; t++) {
    EXPECT_EQ(tick(t), Bytes()) << t;
    EXPECT_EQ(SM->PortRequest.Lock, 100) << t;
    EXPECT_EQ(SM->PortRequest.RequestStatus, RQS_QUEUED) << t;
  }
  EXPECT_EQ(tick(T0 + 16), Bytes());  // the poll's time-out
  EXPECT_EQ(tick(T0 + 16), Bytes({0xB0, 0x09}));
  for (u32 t = T0 + 17; t <= T0 + 30; t++) {
    tick(t);
    EXPECT_EQ(SM->PortRequest.Lock, 100) << t;  // the answer is awaited
  }
  feed({0x06});
  tick(T0 + 30);
  EXPECT_EQ(SM->PortRequest.RequestStatus, RQS_ANSWERED);
  // The writer has 4 s to read the answer before its lock counts as abandoned.
  for (u32 t = T0 + 31; t <= T0 + 34; t++) {
    tick(t);
    EXPECT_EQ(SM->PortRequest.Lock, 100) << t;
  }
  tick(T0 + 35);
  EXPECT_EQ(SM->PortRequest.Lock, 0);
  port_request_give();
}

// A raw frame that timed out: its late answer, here shaped like the status
// answer of the next unit in turn, is dropped, not collected and dispatched
// to that unit; the unit's own poll and answer then go as usual.
struct LateRawRow {
  const char *name;
  u8 family;
  Bytes frame;  // the raw frame, to the unit at address 1
};

void PrintTo(const LateRawRow &row, std::ostream *os) { *os << row.name; }

class LateRawAnswerTest : public EngineTest, public ::testing::WithParamInterface<LateRawRow> {};

TEST_P(LateRawAnswerTest, IsNotTakenForTheNextUnitsAnswer) {
  const LateRawRow &r = GetParam();
  DeviceRecord &a = add_unit(0, r.family, 0);
  DeviceRecord &b = add_unit(1, r.family, 1);
  init_port(1);  // time-out 5 s
  ASSERT_EQ(port_request_take(), 1);
  queue_raw(r.frame, r.family);
  ASSERT_EQ(tick(T0 + 1), r.frame);
  for (u32 t = T0 + 2; t <= T0 + 7; t++) EXPECT_EQ(tick(t), Bytes()) << t;
  ASSERT_EQ(SM->PortRequest.RequestStatus, RQS_TIMEOUT);
  port_request_give();
  ASSERT_EQ(SM->PortRequest.CurrentDevice, 1);

  Bytes late = r.family == FAMILY_VANTO ? vanto_answer(0xC1) : dorix_answer(1, "GI", "0000");
  feed(late);
  Bytes sent = tick(T0 + 7);  // the next unit's poll
  EXPECT_EQ(b.DataValid, 0);
  EXPECT_EQ(b.DeviceData.RawAnswer[0], 0);
  EXPECT_EQ(b.LastAnswerTime, 0u);
  EXPECT_EQ(a.ErrorCount, 0);
  EXPECT_EQ(b.ErrorCount, 0);

  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(r.family == FAMILY_VANTO ? sent[0] : sent[2], r.family == FAMILY_VANTO ? 0xC1 : 0x22);
  feed(answer_for(sent));
  tick(T0 + 7);
  EXPECT_EQ(b.DataValid, 1);
  EXPECT_EQ(b.ErrorCount, 0);
  EXPECT_EQ(b.CommStatus, COMM_OK);
  EXPECT_EQ(b.LastAnswerTime, T0 + 7);
}

INSTANTIATE_TEST_SUITE_P(
    Families, LateRawAnswerTest,
    ::testing::Values(LateRawRow{"Vanto", FAMILY_VANTO, {0xC1}},
                      LateRawRow{
                          "Dorix", FAMILY_DORIX, {0x02, 0x20, 0x22, 'G', 'I', '0', '0', 0x30, 0x30, 0x30, 0x30, 0x03}}),
    vt::PrintedName());

// The writer stops waiting (its own time-out writes status 3) while the
// frame is still out: whatever then answers it - an acknowledgement or a NAK,
// before or after the engine's next tick - is not the polled unit's answer.
// Neither its error run nor its answer time changes, and the next poll's
// answer is taken on its own.
struct GaveUpRow {
  const char *name;
  u8 ack;
  bool before_tick;  // the answer ends before the engine notices the give-up
};

void PrintTo(const GaveUpRow &row, std::ostream *os) { *os << row.name; }

class WriterGaveUpTest : public EngineTest, public ::testing::WithParamInterface<GaveUpRow> {};

TEST_P(WriterGaveUpTest, LateAnswerIsNoPollAnswer) {
  const GaveUpRow &r = GetParam();
  DeviceRecord &rec = add_unit(0, FAMILY_DORIX, 0);
  init_port(15);  // time-out 19 s: longer than the writer waits
  rec.ErrorCount = 3;
  rec.CommStatus = COMM_NAK;
  copy_field(rec.StatusText, "! NAK !");
  ASSERT_EQ(port_request_take(), 1);
  Bytes off = {0x02, 0x20, 0x21, 'C', 'S', '0', '4', '0', '1', '2', '<', 0x30, 0x30, 0x30, 0x30, 0x03};
  queue_raw(off, FAMILY_DORIX);
  ASSERT_EQ(tick(T0 + 1), off);
  for (u32 t = T0 + 2; t <= T0 + 15; t++) tick(t);
  ASSERT_EQ(SM->PortRequest.RequestStatus, RQS_SENT);
  SM->PortRequest.RequestStatus = RQS_TIMEOUT;  // the writer's time-out
  port_request_give();

  Bytes late = dorix_answer(0, "CS", "", r.ack);
  if (r.before_tick) feed(late);
  EXPECT_EQ(tick(T0 + 16), Bytes());
  if (!r.before_tick) feed(late);
  Bytes sent = tick(T0 + 16);  // the next poll
  EXPECT_EQ(rec.ErrorCount, 3);
  EXPECT_EQ(rec.CommStatus, COMM_NAK);
  EXPECT_EQ(field_str(rec.StatusText), "! NAK !");
  EXPECT_EQ(rec.LastAnswerTime, 0u);
  EXPECT_EQ(SM->PortRequest.RequestStatus, RQS_TIMEOUT);

  ASSERT_EQ(sent.size(), 12u);
  EXPECT_EQ(command_of(sent), "GI");
  feed(answer_for(sent));
  tick(T0 + 16);
  EXPECT_EQ(rec.ErrorCount, 0);
  EXPECT_EQ(rec.CommStatus, COMM_OK);
  EXPECT_EQ(rec.LastAnswerTime, T0 + 16);
}

INSTANTIATE_TEST_SUITE_P(Answers, WriterGaveUpTest,
                         ::testing::Values(GaveUpRow{"AckAfterTheTick", 0x06, false},
                                           GaveUpRow{"AckBeforeTheTick", 0x06, true},
                                           GaveUpRow{"NakBeforeTheTick", NAK, true}),
                         vt::PrintedName());

TEST_F(EngineTest, LinkLostDoesNotFreeTheLockOfAQueuedRequest) {
  DeviceRecord &rec = add_unit(0, FAMILY_VANTO, 0);
  rec.ErrorCount = 5;
  init_port(10);
  rec.ErrorCount = 5;
  ASSERT_EQ(tick(T0 + 1), Bytes({0xC0}));
  ASSERT_EQ(port_request_take(), 1);
  queue_raw({0xB0, 0x09}, FAMILY_VANTO);
  tick(T0 + 16);  // the sixth error: link lost
  EXPECT_EQ(rec.CommStatus, COMM_TIMEOUT);
  EXPECT_EQ(SM->PortRequest.Lock, 100);
  EXPECT_EQ(SM->PortRequest.RequestStatus, RQS_QUEUED);
  port_request_give();
}

TEST_F(EngineTest, PortRequestTakeSerialisesWriters) {
  ASSERT_EQ(port_request_take(), 1);
  EXPECT_EQ(SM->PortRequest.Lock, 1);
  int other = -1;
  std::thread([&] { other = port_request_take(); }).join();
  EXPECT_EQ(other, 0);
  port_request_give();
  EXPECT_EQ(SM->PortRequest.Lock, 0);
  std::thread([&] {
    other = port_request_take();
    if (other == 1) port_request_give();
  }).join();
  EXPECT_EQ(other, 1);
  // Taken by another program (the status console writes the byte).
  SM->PortRequest.Lock = 1;
  EXPECT_EQ(port_request_take(), 0);
  SM->PortRequest.Lock = 0;
  EXPECT_EQ(port_request_take(), 1);
  port_request_give();
}

}  // namespace
