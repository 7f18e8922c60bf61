// Shared fixture of the serial link tests: a private store in process memory
// (no System V segment), the link state reset before every test, a clock the
// test sets, and builders of answer frames.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "daemon/daemon.h"
#include "daemon/device/decode.h"
#include "daemon/device/device.h"
#include "support/fake_segment.h"
#include "support/link_state.h"

namespace serial_test {

typedef std::vector<u8> Bytes;

// The wall time the link reads, fixed by the test (seconds since the epoch).
inline u32 fake_now() { return wall_seconds(); }
inline void set_fake_now(u32 now) { clock_set_for_test(TEST_WALL, static_cast<long long>(now) * 1000); }

// A pseudo-terminal opened as the daemon's serial port: what the link writes
// is read back from the master side.
class PtyLine {
 public:
  PtyLine() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    copy_field(use_port, sizeof use_port - 1, ptsname(master_));
    use_port[sizeof use_port - 1] = '\0';
    opened_ = setup_tty(9600) == 0;
  }
  ~PtyLine() {
    close_tty(0);
    if (master_ >= 0) close(master_);
  }
  bool ok() const { return opened_; }
  int master() const { return master_; }
  // Everything written to the line since the last call.
  Bytes take() {
    Bytes out;
    u8 chunk[512];
    for (;;) {
      ssize_t r = read(master_, chunk, sizeof chunk);
      if (r <= 0) break;
      out.insert(out.end(), chunk, chunk + r);
    }
    return out;
  }

 private:
  int master_ = -1;
  bool opened_ = false;
};

class SerialLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vt::fake_segment();
    copy_field(sys_mess[0], "Unit on line");
    copy_field(sys_mess[11], "Comm lost");
    set_fake_now(1700000000);
    vt::reset_serial_link(fake_now());
  }

  void TearDown() override {
    clock_set_for_test(TEST_WALL, -1);
    vt::release_fake_segment();
  }

  // A named unit in slot on the serial line (connection 0) unless told otherwise.
  DeviceRecord &add_unit(int slot, u8 family, u8 address, u8 connection = 0) {
    DeviceRecord &rec = *SM_DEV[slot];
    std::string name = "UPS" + std::to_string(slot);
    copy_field(rec.Name, name.c_str());
    rec.Family = family;
    rec.Address = address;
    rec.Connection = connection;
    rec.PortIndex = 0;
    return rec;
  }

  // The port initialisation the daemon does when it opens the line.
  void init_port(u8 check_rate) {
    SM->PortState.CheckInterval10 = static_cast<u16>(check_rate * 10);
    TIMEOUT = SM->PortState.CheckInterval10 / 10 + 4;
    SM->PortRequest.Lock = 0;
    cakaj_data = 0;
    zapisuj = 0;
    wait_packet = 0;
    posli_odpoved = 1;
    for (int i = 0; i < MAX_UPS; i++) {
      DeviceRecord &rec = *SM_DEV[i];
      if (rec.Name[0] == '\0') continue;
      rec.Busy = 0;
      rec.MaxErrors = 5;
      rec.ErrorCount = 0;
    }
    SM->PortRequest.CurrentDevice = 15;
    next_dev();
    read_last_time = fake_now();
  }

  // The serial reader: every byte through the receive state machine.
  static void feed(const Bytes &bytes) {
    for (u8 b : bytes) spracuj_port(b);
  }

  // Sets the engine's clock and runs one tick.
  static void tick_at(u32 now) {
    set_fake_now(now);
    TimerProcessing(0);
  }

  // The frame sent last (the sender's copy), when a tick sent one.
  static Bytes last_sent() { return Bytes(buffer2, buffer2 + buf_ptr2); }
};

// A DORIX answer of the unit at address: STX, address + 0x21, the
// acknowledgement byte, the command echo, the data count, the data, the
// check characters by the port's current rule, ETX.
inline Bytes dorix_answer(u8 address, const char *command, const std::string &data, u8 ack = 0x06) {
  Bytes f = {STX, static_cast<u8>(address + 0x21), ack, static_cast<u8>(command[0]), static_cast<u8>(command[1])};
  f.push_back(static_cast<u8>(((data.size() >> 4) & 0xF) + 0x30));
  f.push_back(static_cast<u8>((data.size() & 0xF) + 0x30));
  for (char c : data) f.push_back(static_cast<u8>(c));
  size_t n = f.size();
  f.resize(n + 4);
  vytvor_crc(FAMILY_DORIX, f.data(), static_cast<int>(n));
  f.push_back(ETX);
  return f;
}

// A 103-byte VANTO status answer beginning with first (0xC0 or 0xF0 plus the
// address), with its byte-sum check over bytes 0..99.
inline Bytes vanto_answer(u8 first) {
  Bytes f(103, 0);
  f[0] = first;
  f[1] = 0x67;
  f[2] = 0xE8;  // model number 1000, little-endian
  f[3] = 0x03;
  f[8] = 90;    // battery charge
  u32 sum = 0;
  for (int i = 0; i < 100; i++) sum += f[i];
  f[101] = static_cast<u8>(sum & 0xFF);
  f[102] = static_cast<u8>((sum >> 8) & 0xFF);
  return f;
}

}  // namespace serial_test
