// Test support: the daemon's side of the shared store (see shm_fixture.h).
#include "support/shm_fixture.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <cstring>
#include <ctime>

#include "support/progdir.h"

namespace vt {

ShmFixture::~ShmFixture() {
  stop_refresh();
  if (base_ != nullptr) shmdt(base_);
  remove_segment(key_);
}

bool ShmFixture::create() {
  id_ = shmget(key_, shm::kSize, IPC_CREAT | 0660);
  if (id_ < 0) return false;
  void *p = shmat(id_, nullptr, 0);
  if (p == reinterpret_cast<void *>(-1)) return false;
  base_ = static_cast<uint8_t *>(p);
  put32(shm::kSegmentSize, static_cast<uint32_t>(shm::kSize));
  put16(shm::kAttachCount, 1);
  return true;
}

void ShmFixture::put8(size_t off, uint8_t v) { base_[off] = v; }
void ShmFixture::put16(size_t off, uint16_t v) { memcpy(base_ + off, &v, sizeof v); }
void ShmFixture::put32(size_t off, uint32_t v) { memcpy(base_ + off, &v, sizeof v); }

void ShmFixture::put_text(size_t off, size_t width, const std::string &text) {
  for (size_t i = 0; i < width; i++) base_[off + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
}

uint16_t ShmFixture::get16(size_t off) const {
  uint16_t v;
  memcpy(&v, base_ + off, sizeof v);
  return v;
}

std::string ShmFixture::text(size_t off, size_t width) const {
  std::string s;
  for (size_t i = 0; i < width && base_[off + i] != 0; i++) s.push_back(static_cast<char>(base_[off + i]));
  return s;
}

void ShmFixture::set_running(bool running) { put8(shm::kAgentRunning, running ? 1 : 0); }

void ShmFixture::set_heartbeat(uint32_t when) { put32(shm::kHeartbeat, when); }

void ShmFixture::keep_fresh() {
  stop_refresh();
  set_heartbeat(static_cast<uint32_t>(time(nullptr)));
  refresh_ = true;
  refresher_ = std::thread([this] {
    while (refresh_) {
      set_heartbeat(static_cast<uint32_t>(time(nullptr)));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
}

void ShmFixture::stale(uint32_t age_seconds) {
  stop_refresh();
  set_heartbeat(static_cast<uint32_t>(time(nullptr)) - age_seconds);
}

void ShmFixture::stop_refresh() {
  refresh_ = false;
  if (refresher_.joinable()) refresher_.join();
}

void ShmFixture::set_device(int slot, const std::string &name, uint8_t comm_status, uint8_t data_valid,
                            const std::string &message, const std::string &model) {
  size_t base = shm::kDevice0 + static_cast<size_t>(slot) * shm::kDeviceSize;
  put_text(base + rec::kName, 20, name);
  put_text(base + rec::kModelCode, 20, model);
  put8(base + rec::kCommStatus, comm_status);
  put8(base + rec::kCommStatusCopy, comm_status);
  put8(base + rec::kDataValid, data_valid);
  put_text(base + rec::kMessage, 30, message);
  put_text(base + rec::kMessageCopy, 30, message);
  put8(base + rec::kFamily, 14);
}

}  // namespace vt
