// The daemon's runs of the status-word rule (daemon/link/status_word.cpp)
// under its status-word lock, the decoders' commit of a new state into the
// record and its data block, and the per-slot copy of the state message the
// decoders committed last.  Runs in the serial request thread (every tick),
// the serial reader thread (VANTO commits), the network thread (peer units)
// and at start-up; the status-word lock makes the runs take turns.  The
// same lock guards the device records: the copies of a record for readers
// in other threads are taken here under it.
#include <cstring>
#include <mutex>
#include <pthread.h>

#include "common/common.h"
#include "daemon/device/decode.h"

namespace {

// Recursive: a holder of StatusWordLock may call the functions below that
// take it themselves (decode_state_message, UpravaUPSShutStatus).
std::recursive_mutex status_word_mutex;

// The state message each slot's decoder committed last; guarded by
// status_word_mutex.
char committed_message[MAX_UPS][30];
bool has_committed_message[MAX_UPS];

}  // namespace

StatusWordLock::StatusWordLock() : old_cancel_state_(PTHREAD_CANCEL_ENABLE) {
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_cancel_state_);
  status_word_mutex.lock();
}

StatusWordLock::~StatusWordLock() {
  status_word_mutex.unlock();
  pthread_setcancelstate(old_cancel_state_, nullptr);
}

void status_word_update(DeviceRecord &rec) { status_word_rebuild(rec, CAPACITY_NONE_DAEMON); }

void UpravaUPSShutStatus(DeviceRecord *rec) {
  if (rec == nullptr) return;
  StatusWordLock lock;
  status_word_update(*rec);
}

bool device_record_copy(int slot, DeviceRecord &out) {
  if (slot < 0 || slot >= MAX_UPS || SM_DEV[slot] == nullptr) return false;
  StatusWordLock lock;
  std::memcpy(&out, SM_DEV[slot], sizeof out);
  return true;
}

bool device_data_copy(int slot, DeviceData &out) {
  if (slot < 0 || slot >= MAX_UPS || SM_DEV[slot] == nullptr) return false;
  StatusWordLock lock;
  std::memcpy(&out, &SM_DEV[slot]->DeviceData, sizeof out);
  return true;
}

u16 shared_time_to_shutdown() {
  if (SM == nullptr) return 0xFFFF;
  StatusWordLock lock;
  return SM->TimeToShutdown;
}

void set_shared_time_to_shutdown(u16 seconds) {
  if (SM == nullptr) return;
  StatusWordLock lock;
  SM->TimeToShutdown = seconds;
}

int decode_state_message(u16 dev, char (&out)[30]) {
  if (dev >= MAX_UPS) return 0;
  StatusWordLock lock;
  if (!has_committed_message[dev]) return 0;
  std::memcpy(out, committed_message[dev], sizeof out);
  return 1;
}

void decode_note_message(const DeviceRecord &rec, const char (&msg)[30]) {
  for (int i = 0; i < MAX_UPS; i++) {
    if (SM_DEV[i] == &rec) {
      // Kept as the commit leaves DeviceRecord.Message: its status word run
      // ends the message inside the field.
      std::memcpy(committed_message[i], msg, sizeof msg);
      committed_message[i][sizeof msg - 1] = '\0';
      has_committed_message[i] = true;
      return;
    }
  }
}

void decode_commit_state(DeviceRecord &rec, u8 state, const char (&msg)[30]) {
  DeviceData &dd = rec.DeviceData;
  rec.State = state;
  std::memcpy(rec.Message, msg, sizeof rec.Message);
  decode_note_message(rec, msg);
  dd.StateCopy = rec.State;
  std::memcpy(dd.MessageCopy, rec.Message, sizeof dd.MessageCopy);
  dd.CommStatusCopy = rec.CommStatus;
  std::memcpy(dd.StatusTextCopy, rec.StatusText, sizeof dd.StatusTextCopy);
  dd.LastAnswerTimeCopy = rec.LastAnswerTime;
  std::memcpy(dd.AnswerTimeTextCopy, rec.AnswerTimeText, sizeof dd.AnswerTimeTextCopy);
  status_word_update(rec);
}
