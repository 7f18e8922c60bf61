// The shared-memory store on real System V segments: create, attach, leave,
// the attach counter across processes, removal by the last leaver, refusal
// of a segment with another size stamp, and where the records sit.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/config.h"
#include "common/store.h"
#include "support/progdir.h"

namespace {

// Removes the segment and the semaphore set of a key, if any.
void remove_ipc(key_t k) {
  int id = shmget(k, 0, 0);
  if (id >= 0) shmctl(id, IPC_RMID, nullptr);
  int s = semget(k, 0, 0);
  if (s >= 0) semctl(s, 0, IPC_RMID);
}

bool segment_exists(key_t k) { return shmget(k, 0, 0) >= 0; }
bool semaphore_exists(key_t k) { return semget(k, 0, 0) >= 0; }

// Drops this process's handles without touching the segment, so each test
// starts unattached.
void forget_store() {
  if (segptr != nullptr) shmdt(segptr);
  SM = nullptr;
  for (auto &d : SM_DEV) d = nullptr;
  SM_Mem = -1;
  segptr = nullptr;
}

// Waits for a child and returns its exit status, or -1 when it did not exit.
int child_status(pid_t pid) {
  int st = 0;
  if (waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return -1;
  return WEXITSTATUS(st);
}

class Store : public ::testing::Test {
 protected:
  // A key of this process, well away from the UDP ports that the daemon
  // tests use as keys.
  key_t k = static_cast<key_t>(0x56000000 + (getpid() % 0xFFFF) * 0x100 + 1);

  void SetUp() override {
    forget_store();
    remove_ipc(k);
  }
  void TearDown() override {
    forget_store();
    remove_ipc(k);
  }
};

TEST_F(Store, FirstAttachCreatesAFreshStore) {
  ASSERT_EQ(alloc_SM_key(SM_MODE_CREATE_OR_OPEN, k), SM_OK);
  ASSERT_NE(SM, nullptr);
  EXPECT_EQ(SM_Mem, shmget(k, 0, 0));
  EXPECT_EQ(static_cast<void *>(SM), segptr);
  EXPECT_EQ(SM->SegmentSize, SHARED_MEMORY_SIZE);
  EXPECT_EQ(SM->AttachCount, 1);

  struct shmid_ds ds;
  ASSERT_EQ(shmctl(SM_Mem, IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.shm_segsz, SHARED_MEMORY_SIZE);
  EXPECT_EQ(ds.shm_perm.mode & 0777, 0660u);
  struct semid_ds sds;
  int sem = semget(k, 0, 0);
  ASSERT_GE(sem, 0);
  ASSERT_EQ(semctl(sem, 0, IPC_STAT, &sds), 0);
  EXPECT_EQ(sds.sem_perm.mode & 0777, 0660u);
  EXPECT_EQ(semctl(sem, 0, GETVAL), 0);  // the lock is free again

  // Every byte but the size stamp and the counter is zero: no devices, no
  // daemon running, no heartbeat.
  const u8 *raw = static_cast<const u8 *>(segptr);
  for (size_t i = 0; i < SHARED_MEMORY_SIZE; i++) {
    if (i < 4 || i == 1968 || i == 1969) continue;
    ASSERT_EQ(raw[i], 0) << "byte " << i;
  }

  EXPECT_EQ(clear_SM(), 0);
  EXPECT_FALSE(segment_exists(k));
  EXPECT_FALSE(semaphore_exists(k));
  // The mapping stays usable after the release (the debug channel reads the
  // program directory from it).
  ASSERT_NE(SM, nullptr);
  EXPECT_EQ(SM->SegmentSize, SHARED_MEMORY_SIZE);
}

TEST_F(Store, RecordsSitAtTheirDocumentedPlaces) {
  ASSERT_EQ(alloc_SM_key(SM_MODE_CREATE_OR_OPEN, k), SM_OK);
  u8 *base = static_cast<u8 *>(segptr);
  for (int i = 0; i < MAX_UPS; i++)
    EXPECT_EQ(reinterpret_cast<u8 *>(SM_DEV[i]), base + 1970 + i * 1264) << i;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % alignof(u16), 0u);  // the counter's atomic needs it

  // A second, independent view of the segment sees fields where the layout
  // puts them, in host order.
  u8 *view = static_cast<u8 *>(shmat(shmget(k, 0, 0), nullptr, SHM_RDONLY));
  ASSERT_NE(view, reinterpret_cast<u8 *>(-1));
  SM->Heartbeat = 0x01020304u;
  SM_DEV[15]->UpsOffState = 2;
  SM_DEV[3]->DeviceData.BatteryCapacity = 0xBEEF;
  copy_field(SM_DEV[0]->Name, "UPS one");
  u32 hb;
  std::memcpy(&hb, view + 1943, 4);
  EXPECT_EQ(hb, 0x01020304u);
  EXPECT_EQ(view[1970 + 15 * 1264 + 1095], 2);
  u16 cap;
  std::memcpy(&cap, view + 1970 + 3 * 1264 + 292, 2);
  EXPECT_EQ(cap, 0xBEEF);
  EXPECT_EQ(std::memcmp(view + 1970 + 678, "UPS one", 8), 0);
  shmdt(view);

  EXPECT_EQ(SHmalloc(sizeof(SharedHeader), 0, 0), static_cast<void *>(SM));
  EXPECT_EQ(SHmalloc(sizeof(DeviceRecord), 1, 7), static_cast<void *>(SM_DEV[7]));
  EXPECT_EQ(SHmalloc(sizeof(DeviceRecord), 1, 16), nullptr);
  EXPECT_EQ(SHmalloc(sizeof(DeviceRecord), 1, -1), nullptr);
  EXPECT_EQ(SHmalloc(0, 2, 0), nullptr);
  clear_SM();
}

TEST_F(Store, SecondProgramCountsAndTheLastLeaverRemoves) {
  ASSERT_EQ(alloc_SM_key(SM_MODE_CREATE_OR_OPEN, k), SM_OK);
  const int id = SM_Mem;
  int to_child[2], to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The second program (a status console): attaches, waits until the
    // first has left, checks that the store is still there, then leaves.
    forget_store();
    char c = 0;
    if (alloc_SM_key(SM_MODE_CREATE_OR_OPEN, k) != SM_OK || SM_Mem != id) _exit(10);
    if (SM->AttachCount != 2) _exit(11);
    if (write(to_parent[1], "a", 1) != 1 || read(to_child[0], &c, 1) != 1) _exit(12);
    if (SM->AttachCount != 1 || shmget(k, 0, 0) != id) _exit(13);
    if (clear_SM() != 0) _exit(14);
    _exit(segment_exists(k) ? 15 : 0);
  }
  char c = 0;
  ASSERT_EQ(read(to_parent[0], &c, 1), 1);
  EXPECT_EQ(SM->AttachCount, 2);
  EXPECT_EQ(clear_SM(), 0);  // the first program leaves: the store stays
  EXPECT_EQ(SM->AttachCount, 1);
  EXPECT_TRUE(segment_exists(k));
  ASSERT_EQ(write(to_child[1], "l", 1), 1);
  EXPECT_EQ(child_status(pid), 0);
  EXPECT_FALSE(segment_exists(k));
  EXPECT_FALSE(semaphore_exists(k));
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) close(fd);
}

TEST_F(Store, EachLeaveLowersTheCounterOnce) {
  ASSERT_EQ(alloc_SM_key(SM_MODE_CREATE_OR_OPEN, k), SM_OK);
  ASSERT_EQ(alloc_SM_key(SM_MODE_CREATE_OR_OPEN, k), SM_OK);
  EXPECT_EQ(SM->AttachCount, 2);
  EXPECT_EQ(clear_SM(), 0);
  EXPECT_EQ(SM->AttachCount, 1);
  EXPECT_TRUE(segment_exists(k));
  EXPECT_EQ(clear_SM(), 0);
  EXPECT_FALSE(segment_exists(k));

  // No store mapped: nothing to leave.
  forget_store();
  EXPECT_EQ(clear_SM(), 1);
}

// A program killed without leaving keeps its count in the segment; the next
// attach lowers the counter to the kernel's count of attachments, so the
// next orderly leave removes the store.
TEST_F(Store, CountOfAKilledProgramDoesNotKeepTheStoreForEver) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    forget_store();
    _exit(alloc_SM_key(SM_MODE_CREATE_OR_OPEN, k) == SM_OK ? 0 : 10);  // ends without clear_SM
  }
  ASSERT_EQ(child_status(pid), 0);
  ASSERT_TRUE(segment_exists(k));
  ASSERT_EQ(alloc_SM_key(SM_MODE_CREATE_OR_OPEN, k), SM_OK);
  EXPECT_EQ(SM_attachments(), 1);
  EXPECT_EQ(SM->AttachCount, 1);
  EXPECT_EQ(clear_SM(), 0);
  EXPECT_FALSE(segment_exists(k));
}

// Programs that attach and leave at the same moment lose no counter update,
// never see a store without its size stamp, and the store is removed exactly
// when the last one leaves.
TEST_F(Store, ConcurrentAttachAndLeave) {
  const int kChildren = 6, kCycles = 300;
  for (bool parent_holds : {true, false}) {
    SCOPED_TRACE(parent_holds ? "a program stays attached" : "nobody stays");
    int id = -1;
    if (parent_holds) {
      ASSERT_EQ(alloc_SM_key(SM_MODE_CREATE_OR_OPEN, k), SM_OK);
      id = SM_Mem;
    }
    std::vector<pid_t> kids;
    for (int c = 0; c < kChildren; c++) {
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        forget_store();
        for (int i = 0; i < kCycles; i++) {
          int r = alloc_SM_key(SM_MODE_CREATE_OR_OPEN, k);
          if (r != SM_OK) _exit(10 + r);
          if (SM->SegmentSize != SHARED_MEMORY_SIZE || SM->AttachCount == 0) _exit(20);
          if (id >= 0 && SM_Mem != id) _exit(21);  // always the one store
          if (clear_SM() != 0) _exit(22);
        }
        _exit(0);
      }
      kids.push_back(pid);
    }
    for (pid_t pid : kids) EXPECT_EQ(child_status(pid), 0);
    if (parent_holds) {
      EXPECT_EQ(SM->AttachCount, 1);
      EXPECT_EQ(shmget(k, 0, 0), id);
      EXPECT_EQ(clear_SM(), 0);
    }
    EXPECT_FALSE(segment_exists(k));
    EXPECT_FALSE(semaphore_exists(k));
    forget_store();
  }
}

TEST_F(Store, AnotherSizeStampIsLeftUntouched) {
  // A segment left under our key by a program with another record layout.
  int id = shmget(k, SHARED_MEMORY_SIZE, IPC_CREAT | IPC_EXCL | 0660);
  ASSERT_GE(id, 0);
  u8 *foreign = static_cast<u8 *>(shmat(id, nullptr, 0));
  ASSERT_NE(foreign, reinterpret_cast<u8 *>(-1));
  for (size_t i = 0; i < SHARED_MEMORY_SIZE; i++) foreign[i] = static_cast<u8>(i * 13 + 5);
  const u32 other_size = 21000;
  std::memcpy(foreign, &other_size, 4);
  const std::vector<u8> before(foreign, foreign + SHARED_MEMORY_SIZE);

  EXPECT_EQ(alloc_SM_key(SM_MODE_CREATE_OR_OPEN, k), SM_BAD_SIZE);
  EXPECT_EQ(SM, nullptr);
  for (auto *d : SM_DEV) EXPECT_EQ(d, nullptr);
  EXPECT_EQ(std::vector<u8>(foreign, foreign + SHARED_MEMORY_SIZE), before);  // counter included
  struct shmid_ds ds;
  ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.shm_nattch, 1u);  // only this test's own view: the attach was released
  EXPECT_EQ(clear_SM(), 1);
  EXPECT_TRUE(segment_exists(k));
  shmdt(foreign);
}

TEST_F(Store, SmallerSegmentOfTheKeyCannotBeOpened) {
  ASSERT_GE(shmget(k, 100, IPC_CREAT | IPC_EXCL | 0660), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(alloc_SM_key(SM_MODE_CREATE_OR_OPEN, k), SM_NO_SEGMENT);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("shmget"), std::string::npos) << err;
  EXPECT_EQ(SM, nullptr);
  struct shmid_ds ds;
  ASSERT_EQ(shmctl(shmget(k, 0, 0), IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.shm_segsz, 100u);
}

TEST_F(Store, PrivateKeyGivesAStoreOfItsOwn) {
  // Key 0 (a configuration without a port): a private segment, removed by
  // its leave like any other.
  ASSERT_EQ(alloc_SM_key(SM_MODE_CREATE_OR_OPEN, IPC_PRIVATE), SM_OK);
  const int id = SM_Mem;
  EXPECT_EQ(SM->AttachCount, 1);
  EXPECT_EQ(clear_SM(), 0);
  struct shmid_ds ds;
  ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);  // still mapped here, so still visible by id
  EXPECT_NE(ds.shm_perm.mode & SHM_DEST, 0u);
}

TEST_F(Store, KeyIsTheConfiguredPort) {
  vt::ProgramDir pd;  // reserves a port that no other test uses as a key
  const u16 saved = INI.Network.Port;
  INI.Network.Port = static_cast<u16>(pd.port());
  EXPECT_EQ(alloc_SM(SM_MODE_CREATE_OR_OPEN), SM_OK);
  EXPECT_EQ(SM_Mem, shmget(static_cast<key_t>(pd.port()), 0, 0));
  EXPECT_EQ(clear_SM(), 0);
  EXPECT_FALSE(segment_exists(static_cast<key_t>(pd.port())));
  INI.Network.Port = saved;
  remove_ipc(static_cast<key_t>(pd.port()));
}

}  // namespace
