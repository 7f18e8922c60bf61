// Test stand-in for the serial request engine as the waits of the UPS
// command requests see it: every wait step advances a fake monotonic clock
// by one second and, when a frame is queued in the port request block,
// records it and (unless the port is silent) reports it answered.
#pragma once

#include <functional>
#include <vector>

#include "common/common.h"
#include "daemon/ups_command.h"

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
  u32 clock = 5000;            // the fake monotonic seconds
  int steps = 0;               // wait steps taken
  std::function<void()> on_step;  // extra work at the start of each step

  void install() {
    current() = this;
    saved_step_ = ups_wait_step;
    saved_clock_ = ups_wait_clock;
    ups_wait_step = &FakePort::step;
    ups_wait_clock = &FakePort::now;
  }
  void uninstall() {
    ups_wait_step = saved_step_;
    ups_wait_clock = saved_clock_;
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
    p.clock++;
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
  static u32 now() { return current()->clock; }

  void (*saved_step_)() = nullptr;
  u32 (*saved_clock_)() = nullptr;
};
