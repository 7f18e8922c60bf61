// Test support: a shared-memory store that plays the daemon's part, written
// from the documented segment layout only: it creates the segment of a key,
// stamps its size, counts itself in AttachCount as a running daemon does,
// keeps the heartbeat fresh (or lets it go stale) and fills device records
// at their documented offsets.  The segment and its lock are removed when
// the fixture ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "support/store_offsets.h"  // vt::shm, vt::rec

namespace vt {

class ShmFixture {
 public:
  explicit ShmFixture(int key) : key_(key) {}
  ~ShmFixture();
  ShmFixture(const ShmFixture &) = delete;
  ShmFixture &operator=(const ShmFixture &) = delete;

  // Creates (or takes over) the segment, stamps the size and sets
  // AttachCount to 1.  False when no segment can be had.
  bool create();
  uint8_t *raw() const { return base_; }

  // The daemon's running flag and heartbeat.
  void set_running(bool running);
  void set_heartbeat(uint32_t when);
  // Keeps the heartbeat at the current time (a thread stamps it every
  // 200 ms) until stale() is called.
  void keep_fresh();
  void stale(uint32_t age_seconds);

  // Device record slot: name, model code, link state, data-valid flag and
  // message; the rest stays as it is.
  void set_device(int slot, const std::string &name, uint8_t comm_status = 0, uint8_t data_valid = 1,
                  const std::string &message = "On line", const std::string &model = "VANTO42000AB");
  void put8(size_t off, uint8_t v);
  void put16(size_t off, uint16_t v);
  void put32(size_t off, uint32_t v);
  void put_text(size_t off, size_t width, const std::string &text);
  uint16_t get16(size_t off) const;
  std::string text(size_t off, size_t width) const;

 private:
  void stop_refresh();

  int key_;
  int id_ = -1;
  uint8_t *base_ = nullptr;
  std::atomic<bool> refresh_{false};
  std::thread refresher_;
};

}  // namespace vt
