// The shared-memory store: creating, attaching and leaving the System V
// segment that holds the shared header and the 16 device records.  Run by
// each program's main thread at start and at its stop.  Writes SM, SM_DEV,
// SM_Mem, segptr and, in the segment, SegmentSize (creator) and AttachCount.
// The attach/leave steps of all programs on one key are serialised by a
// System V semaphore of the same key (see store_lock).
#include "common/store.h"

#include <cerrno>
#include <cstdio>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include "common/config.h"
#include "common/logs.h"

SharedHeader *SM = nullptr;
DeviceRecord *SM_DEV[16] = {};
int SM_Mem = -1;
void *segptr = nullptr;

namespace {

enum : int {
  STORE_PERMISSIONS = 0660,  // owner and group: the daemon and the status console
};

key_t key = 0;          // key of the attached store
int sem_id = -1;        // semaphore set guarding the store of `key`, -1 none
bool left_store = true; // clear_SM has lowered the counter for the current mapping

// AttachCount is changed by several processes at once, so it is read and
// written with atomic operations on the u16 in the segment.  The segment is
// mapped page aligned and the field's offset is even, so it is aligned.
u16 *attach_counter() {
  return reinterpret_cast<u16 *>(static_cast<u8 *>(segptr) + offsetof(SharedHeader, AttachCount));
}

// Takes the store's lock: a one-semaphore set of the store's key whose value
// is 0 when free and 1 when held.  Waiting for 0 and raising it happen in one
// semop, so a freshly created set (value 0) needs no initialisation and there
// is no window between creating and arming it.  SEM_UNDO frees the lock of a
// process that dies while holding it.  A set removed while we wait (the last
// leaver removes it together with the segment) is looked up anew.  Returns
// the set's identifier, or -1 when no lock can be had (the caller then goes
// on without it).
int store_lock(key_t k) {
  for (;;) {
    int id = semget(k, 1, IPC_CREAT | STORE_PERMISSIONS);
    if (id < 0) return -1;
    struct sembuf take[2] = {{0, 0, 0}, {0, 1, SEM_UNDO}};
    for (;;) {
      if (semop(id, take, 2) == 0) return id;
      if (errno != EINTR) break;
    }
    if (errno != EIDRM && errno != EINVAL) return -1;
  }
}

// Frees the lock taken by store_lock.
void store_unlock(int id) {
  if (id < 0) return;
  struct sembuf give = {0, -1, SEM_UNDO};
  while (semop(id, &give, 1) != 0 && errno == EINTR) {
  }
}

// Takes the lock of an already attached store through the identifier held
// since alloc_SM; -1 when that set is gone (the store was removed with it).
int held_store_lock() {
  if (sem_id < 0) return -1;
  struct sembuf take[2] = {{0, 0, 0}, {0, 1, SEM_UNDO}};
  for (;;) {
    if (semop(sem_id, take, 2) == 0) return sem_id;
    if (errno != EINTR) return -1;
  }
}

// Forgets the mapping: the handles read "not attached" again.
void reset_handles() {
  SM = nullptr;
  for (int i = 0; i < MAX_UPS; i++) SM_DEV[i] = nullptr;
  SM_Mem = -1;
  segptr = nullptr;
}

}  // namespace

int alloc_SM_key(int mode, key_t store_key) {
  (void)mode;  // every caller creates or opens, then maps
  // A mapping whose counter was already released is not used any more.
  if (segptr != nullptr && left_store) {
    shmdt(segptr);
    reset_handles();
  }
  key = store_key;
  if (bDebug) {
    printf("\n\r Shared memory - Key: %u ", static_cast<unsigned>(key));
    fflush(stdout);
  }

  int lock = store_lock(key);
  if (lock < 0) printfc("\nShared memory lock not available, attaching without it\n");

  bool creator = false;
  int id = shmget(key, SHARED_MEMORY_SIZE, IPC_CREAT | IPC_EXCL | STORE_PERMISSIONS);
  if (id >= 0) {
    creator = true;
    printfc("\nCreating SM\n");
  } else {
    printfc("\nConnecting to SM\n");
    id = shmget(key, SHARED_MEMORY_SIZE, IPC_CREAT | STORE_PERMISSIONS);
    if (id < 0) {
      int err = errno;
      printfc("\n\r !!!!! Error %u [%X]\n\r", static_cast<unsigned>(err), static_cast<unsigned>(err));
      errno = err;
      perror("shmget");
      store_unlock(lock);
      return SM_NO_SEGMENT;
    }
  }

  void *addr = shmat(id, nullptr, 0);
  if (addr == reinterpret_cast<void *>(-1)) {
    perror("shmat");
    // A segment we have just created and cannot map would carry no size
    // stamp and turn every later attacher away: remove it again.
    if (creator) shmctl(id, IPC_RMID, nullptr);
    store_unlock(lock);
    return SM_NO_MAPPING;
  }

  SM_Mem = id;
  segptr = addr;
  SM = static_cast<SharedHeader *>(addr);
  for (int i = 0; i < MAX_UPS; i++)
    SM_DEV[i] = reinterpret_cast<DeviceRecord *>(static_cast<u8 *>(addr) + sizeof(SharedHeader) +
                                                 static_cast<size_t>(i) * sizeof(DeviceRecord));

  if (creator) {
    SM->SegmentSize = SHARED_MEMORY_SIZE;
  } else if (SM->SegmentSize != SHARED_MEMORY_SIZE) {
    if (k_monitor)
      printfc("\n ERROR - not compatible module versions: %i B <> %i B  ", static_cast<int>(SM->SegmentSize),
              static_cast<int>(SHARED_MEMORY_SIZE));
    // A store of another layout is left exactly as it was: nothing written,
    // the counter untouched and our mapping released.
    shmdt(addr);
    reset_handles();
    store_unlock(lock);
    return SM_BAD_SIZE;
  } else {
    printfc("\n\rCheck compatibility of shared memory structure ... OK  ");
  }

  // A program killed without leaving keeps its count in the segment for
  // ever, and the store would then never be removed.  The kernel's count of
  // attachments (ours included) bounds the programs that can still leave, so
  // a stale count is lowered to it.  Attachments that never counted (a
  // read-only view) only keep the bound high; they never raise the counter.
  u16 count = static_cast<u16>(__atomic_load_n(attach_counter(), __ATOMIC_SEQ_CST) + 1);
  int live = SM_attachments();
  if (live > 0 && live < count) count = static_cast<u16>(live);
  __atomic_store_n(attach_counter(), count, __ATOMIC_SEQ_CST);
  sem_id = lock;
  left_store = false;
  store_unlock(lock);
  return SM_OK;
}

int SM_attachments() {
  if (SM_Mem < 0) return -1;
  struct shmid_ds ds;
  if (shmctl(SM_Mem, IPC_STAT, &ds) != 0) return -1;
  return static_cast<int>(ds.shm_nattch);
}

int alloc_SM(int mode) { return alloc_SM_key(mode, static_cast<key_t>(INI.Network.Port)); }

int clear_SM() {
  if (SM == nullptr) return 1;

  // The lock keeps a program that is attaching right now from finding the
  // segment between our "last one out" decision and its removal.
  int lock = held_store_lock();
  u16 now = __atomic_sub_fetch(attach_counter(), static_cast<u16>(1), __ATOMIC_SEQ_CST);
  // The same bound as at the attach, taken again: the kernel drops a killed
  // program's mapping a moment after its death, which may have been after
  // our attach.  Every program still counted is attached, so a count above
  // the other attachments is stale.
  int live = SM_attachments();
  if (live > 0 && now > live - 1) {
    now = static_cast<u16>(live - 1);
    __atomic_store_n(attach_counter(), now, __ATOMIC_SEQ_CST);
  }
  left_store = true;
  if (SM_Mem < 0) {
    store_unlock(lock);
    return 0;
  }
  if (now == 0) {
    printfc("\nClear SM object !\n");
    if (shmctl(SM_Mem, IPC_RMID, nullptr) != 0) printfc("\nshmctl (IPC_RMID) failed !");
    // The semaphore goes with the segment; a program waiting on it looks the
    // key up again and creates both anew.
    if (lock >= 0) {
      semctl(lock, 0, IPC_RMID);
      lock = -1;
    }
    sem_id = -1;
  }
  store_unlock(lock);
  return 0;
}

void *SHmalloc(size_t size, int kind, int index) {
  (void)size;
  if (SM == nullptr) return nullptr;
  if (kind == 0) return SM;
  if (kind == 1 && index >= 0 && index < MAX_UPS) return SM_DEV[index];
  return nullptr;
}

void SHfree(void *pointer) { (void)pointer; }
