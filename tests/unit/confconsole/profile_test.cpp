// The group-event profile file: its bytes (450-byte records, little-endian
// numbers at fixed offsets), packing and loading into slots from 0, the
// refusal of files that are not profiles, write failures, and the byte
// exchange of a big-endian host, forced on this one.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/config.h"
#include "confconsole/writers.h"
#include "support/progdir.h"

namespace {

// Offsets of the 35 numbers of a record in the file, in field order.
const int kNumberOffsets[] = {0,   2,   4,   6,   8,   10,  12,  14,  16,  18,  20,  22,
                              24,  26,  28,  30,  32,  294, 296, 298, 300, 302, 304, 306,
                              308, 310, 312, 314, 316, 318, 320, 322, 324, 326, 328};
const int kFileOffset = 34, kFileWidth = 260, kMessageOffset = 330, kMessageWidth = 120;

u16 le16(const std::string &b, size_t off) {
  return static_cast<u16>(static_cast<u8>(b[off]) | (static_cast<u8>(b[off + 1]) << 8));
}

// The 35 numbers of an event in field order.
std::vector<u16> numbers(const GroupEventRecord &e) {
  const JobRecord &j = e.Job;
  std::vector<u16> v;
  for (int i = 0; i < 6; i++) v.push_back(e.Type[i]);
  for (int i = 0; i < 6; i++) v.push_back(e.Priority[i]);
  for (u16 x : {j.Log, j.LogDelay, j.Execute, j.ExecuteDelay, j.ExecuteInterval, j.LocalMessage,
                j.LocalMessageDelay, j.LocalMessageInterval, j.NetMessage, j.NetMessageDelay, j.NetMessageInterval,
                j.Shutdown, j.ShutdownDelay, j.Email, j.EmailDelay, j.SMS, j.SMSDelay, j.Call, j.CallDelay, j.Fax,
                j.FaxDelay, j.Voice, j.VoiceDelay})
    v.push_back(x);
  return v;
}

// A valid event whose numbers all differ and have two different bytes.
GroupEventRecord event(u16 type1, const char *message) {
  GroupEventRecord e;
  memset(&e, 0, sizeof e);
  u8 *p = reinterpret_cast<u8 *>(&e);
  for (size_t i = 0; i < sizeof e; i++) p[i] = static_cast<u8>(i * 7 + 1);
  for (int i = 0; i < 6; i++) {
    e.Type[i] = static_cast<u16>(i == 0 ? type1 : 1 + i);
    e.Priority[i] = static_cast<u16>(100 + i);
  }
  if (type1 >= 23) e.Priority[0] = 3;  // a redundancy allowance 0..8
  e.Type[5] = 24;
  e.Priority[5] = 8;
  copy_field(e.Job.File, "/usr/local/bin/notify \xE4\xFF --all");
  copy_field(e.Job.Message, message);
  return e;
}

class Profile : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(table_, 0, sizeof table_);
    memset(other_, 0, sizeof other_);
  }
  std::string path(const char *name = "p.prf") const { return dir_.path(name); }
  vt::ProgramDir dir_;
  GroupEventRecord table_[MAX_GROUP_EVENTS];
  GroupEventRecord other_[MAX_GROUP_EVENTS];
};

TEST_F(Profile, UsedEventsPackedAtTheOffsetsOfTheFile) {
  table_[3] = event(5, "three");
  table_[10] = event(23, "ten");
  table_[20] = event(0, "deleted");  // Type1 0: not a used event
  GroupEventRecord before[MAX_GROUP_EVENTS];
  memcpy(before, table_, sizeof table_);
  ASSERT_EQ(SaveGroupProfile(path().c_str(), table_), 0);
  std::string b = dir_.read("p.prf");
  ASSERT_EQ(b.size(), 900u);
  for (int r = 0; r < 2; r++) {
    const GroupEventRecord &e = table_[r == 0 ? 3 : 10];
    std::vector<u16> want = numbers(e);
    for (int k = 0; k < 35; k++) EXPECT_EQ(le16(b, r * 450 + kNumberOffsets[k]), want[k]) << r << "/" << k;
    EXPECT_EQ(b.substr(r * 450 + kFileOffset, kFileWidth), std::string(e.Job.File, kFileWidth));
    EXPECT_EQ(b.substr(r * 450 + kMessageOffset, kMessageWidth), std::string(e.Job.Message, kMessageWidth));
  }
  EXPECT_EQ(memcmp(before, table_, sizeof table_), 0);

  // Loaded into another group: slots 0 and 1, every other slot cleared.
  memset(other_, 0x33, sizeof other_);
  ASSERT_EQ(LoadGroupProfile(path().c_str(), other_), 0);
  EXPECT_EQ(memcmp(&other_[0], &table_[3], sizeof(GroupEventRecord)), 0);
  EXPECT_EQ(memcmp(&other_[1], &table_[10], sizeof(GroupEventRecord)), 0);
  GroupEventRecord zero;
  memset(&zero, 0, sizeof zero);
  for (int i = 2; i < MAX_GROUP_EVENTS; i++) EXPECT_EQ(memcmp(&other_[i], &zero, sizeof zero), 0) << i;

  // Saved again from there: the same bytes.
  ASSERT_EQ(SaveGroupProfile(path("q.prf").c_str(), other_), 0);
  EXPECT_EQ(dir_.read("q.prf"), b);
}

TEST_F(Profile, EmptyGroupAndEmptyFile) {
  ASSERT_EQ(SaveGroupProfile(path().c_str(), table_), 0);
  EXPECT_EQ(dir_.read("p.prf"), "");
  memset(other_, 0x33, sizeof other_);
  other_[0] = event(1, "x");
  ASSERT_EQ(LoadGroupProfile(path().c_str(), other_), 0);
  GroupEventRecord zero[MAX_GROUP_EVENTS];
  memset(zero, 0, sizeof zero);
  EXPECT_EQ(memcmp(other_, zero, sizeof zero), 0);
}

TEST_F(Profile, SixtyFiveRecordsLoadTheFirstSixtyFour) {
  std::string bytes;
  for (int i = 0; i < 65; i++) {
    GroupEventRecord e = event(static_cast<u16>(1 + i % 24), ("event " + std::to_string(i)).c_str());
    bytes.append(reinterpret_cast<const char *>(&e), sizeof e);
  }
  dir_.write("p.prf", bytes);
  ASSERT_EQ(LoadGroupProfile(path().c_str(), other_), 0);
  EXPECT_EQ(field_str(other_[63].Job.Message), "event 63");
}

// Files that are no profile are refused and the table stays as it was.
TEST_F(Profile, RefusedFilesLeaveTheTable) {
  struct Case {
    const char *what;
    std::string bytes;
  };
  auto one = [](void (*change)(GroupEventRecord &)) {
    GroupEventRecord e = event(1, "fine");
    change(e);
    return std::string(reinterpret_cast<const char *>(&e), sizeof e);
  };
  GroupEventRecord good = event(1, "fine");
  std::string good_bytes(reinterpret_cast<const char *>(&good), sizeof good);
  const Case cases[] = {
      {"1000 bytes", std::string(1000, '\0')},
      {"a record and a half", good_bytes + good_bytes.substr(0, 225)},
      {"type 25", one([](GroupEventRecord &e) { e.Type[2] = 25; })},
      {"type 0x0101", one([](GroupEventRecord &e) { e.Type[0] = 0x0101; })},
      {"count 9", one([](GroupEventRecord &e) { e.Priority[0] = 9; })},
      {"count 109", one([](GroupEventRecord &e) { e.Priority[1] = 109; })},
      {"count 200", one([](GroupEventRecord &e) { e.Priority[2] = 200; })},
      {"count 100 for overload", one([](GroupEventRecord &e) { e.Type[5] = 23; e.Priority[5] = 100; })},
      {"message without its NUL", one([](GroupEventRecord &e) { memset(e.Job.Message, 'm', 120); })},
      {"file without its NUL", one([](GroupEventRecord &e) { memset(e.Job.File, 'f', 260); })},
      {"quote in the message", one([](GroupEventRecord &e) { copy_field(e.Job.Message, "say \"hi\""); })},
      {"line feed in the file", one([](GroupEventRecord &e) { copy_field(e.Job.File, "a\nb"); })},
      {"escape in the message", one([](GroupEventRecord &e) { copy_field(e.Job.Message, "\x1b[2J"); })},
      {"delete in the message", one([](GroupEventRecord &e) { copy_field(e.Job.Message, "a\x7f"); })},
  };
  for (const Case &c : cases) {
    dir_.write("p.prf", good_bytes + c.bytes);
    table_[7] = event(2, "kept");
    GroupEventRecord before[MAX_GROUP_EVENTS];
    memcpy(before, table_, sizeof table_);
    EXPECT_NE(LoadGroupProfile(path().c_str(), table_), 0) << c.what;
    EXPECT_EQ(memcmp(before, table_, sizeof table_), 0) << c.what;
  }
  EXPECT_NE(LoadGroupProfile(path("missing.prf").c_str(), table_), 0);
  EXPECT_EQ(field_str(table_[7].Job.Message), "kept");
  EXPECT_NE(LoadGroupProfile(dir_.dir().c_str(), table_), 0);  // a directory
  // Unused conditions (type 0) may hold any count.
  GroupEventRecord e = event(1, "fine");
  e.Type[3] = 0;
  e.Priority[3] = 500;
  EXPECT_TRUE(profile_record_valid(e));
}

TEST_F(Profile, AFailedWriteIsReported) {
  table_[0] = event(1, "x");
  EXPECT_EQ(SaveGroupProfile("/dev/full", table_), ENOSPC);
  EXPECT_NE(SaveGroupProfile(path("no/such/dir.prf").c_str(), table_), 0);
  EXPECT_NE(SaveGroupProfile(dir_.dir().c_str(), table_), 0);
}

// What a big-endian host does, forced here: the 35 numbers change their
// byte order, the texts stay, and the table in memory is not changed.
TEST_F(Profile, ForcedSwapExchangesTheNumbersOnly) {
  GroupEventRecord e = event(0x0102, "swap me");
  GroupEventRecord s = e;
  swap_event_data_swap(&s, true);
  std::vector<u16> a = numbers(e), b = numbers(s);
  for (int k = 0; k < 35; k++) EXPECT_EQ(b[k], static_cast<u16>((a[k] >> 8) | (a[k] << 8))) << k;
  EXPECT_EQ(memcmp(s.Job.File, e.Job.File, sizeof e.Job.File), 0);
  EXPECT_EQ(memcmp(s.Job.Message, e.Job.Message, sizeof e.Job.Message), 0);
  swap_event_data_swap(&s, true);
  EXPECT_EQ(memcmp(&s, &e, sizeof e), 0);
  swap_event_data_swap(&s, false);
  EXPECT_EQ(memcmp(&s, &e, sizeof e), 0);
  swap_event_data(&s);  // this host is little-endian: nothing changes
  EXPECT_EQ(memcmp(&s, &e, sizeof e), 0);

  // A table saved twice with the swap gives the same bytes, and its numbers
  // appear most significant byte first; loading with the swap gives it back.
  table_[4] = event(1, "four");
  GroupEventRecord before[MAX_GROUP_EVENTS];
  memcpy(before, table_, sizeof table_);
  std::string first = profile_to_bytes(table_, true);
  std::string second = profile_to_bytes(table_, true);
  EXPECT_EQ(first, second);
  EXPECT_EQ(memcmp(before, table_, sizeof table_), 0);
  ASSERT_EQ(first.size(), 450u);
  EXPECT_EQ(static_cast<u8>(first[0]), 0x00);
  EXPECT_EQ(static_cast<u8>(first[1]), 0x01);
  ASSERT_EQ(profile_from_bytes(reinterpret_cast<const u8 *>(first.data()), first.size(), other_, true), 0);
  EXPECT_EQ(memcmp(&other_[0], &table_[4], sizeof(GroupEventRecord)), 0);
}

}  // namespace
