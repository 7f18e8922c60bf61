// Test stand-in for the serial request engine as the waits of the UPS
// command requests see it: every wait step advances the monotonic clock
// (which the test has fixed, common/clock.h) by one second and, when a frame
// is queued in the port request block, records it and (unless the port is
// silent) reports it answered.
#pragma once

#include <functional>
#include <vector>

#include "common/common.h"
#include "daemon/peer/ups_command.h"

struct FakePort {
  struct Frame {
    u16 device;
    u8 family;
    u16 code;
    u8 reserved;
    std::vector<u8> bytes;
  };

  std::vector<Frame> frames;
  bool answer = true;          // false: the engine never answers
  int steps = 0;               // wait steps taken
  std::function<void()> on_step;  // extra work at the start of each step

  void install() {
    current() = this;
    saved_step_ = ups_wait_step;
    ups_wait_step = &FakePort::step;
  }
  void uninstall() {
    ups_wait_step = saved_step_;
    current() = nullptr;
  }

  static FakePort *&current() {
    static FakePort *port = nullptr;
    return port;
  }

 private:
  static void step() {
    FakePort &p = *current();
    p.steps++;
    clock_set_for_test(TEST_MONOTONIC, monotonic_ms() + 1000);
    if (p.on_step) p.on_step();
    PortRequest &pr = SM->PortRequest;
    if (pr.RequestStatus == RQS_QUEUED) {
      Frame f;
      f.device = pr.RawDevice;
      f.family = pr.RawFamily;
      f.code = pr.RequestCode;
      f.reserved = pr.Reserved;
      f.bytes.assign(pr.RawData, pr.RawData + pr.RawLength);
      p.frames.push_back(f);
      pr.RequestStatus = p.answer ? RQS_ANSWERED : RQS_SENT;
    }
  }
  void (*saved_step_)() = nullptr;
};
