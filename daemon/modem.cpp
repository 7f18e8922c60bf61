// The dial-up modem: its state machine step by step, the open port and the
// alarm-call hand-off from the engine.  Modem_Timer runs in the modem thread
// every 250 ms, and twice in the closing of the channels (main thread, after
// the threads are stopped) to hang up and close the port.  Writes
// Modem_Device, Modem_TimerStep; the engine writes Modem_SMDEV and
// Modem_BadUPSIndex.
#include <sys/ioctl.h>
#include <unistd.h>

#include "daemon/channels.h"

std::atomic<s32> Modem_Device{0};
std::atomic<s32> Modem_TimerStep{0};
DeviceRecord Modem_SMDEV;
std::atomic<s32> Modem_BadUPSIndex{MAX_UPS};

namespace {

enum : s32 {
  STEP_HANG_UP = 8,   // hang up when a carrier is present
  STEP_CLOSE = 9,     // close the port
  STEP_IDLE = 10,     // nothing more to do
};
enum : u32 {
  HANG_UP_MS = 1000,  // ms DTR stays dropped so the modem takes it as a hang-up
};

// 1 when the carrier-detect line of the port is on.
bool carrier_on(int fd) {
  int lines = 0;
  return ioctl(fd, TIOCMGET, &lines) == 0 && (lines & TIOCM_CAR) != 0;
}

// Hangs the modem up by dropping DTR for a moment.
void hang_up(int fd) {
  int dtr = TIOCM_DTR;
  ioctl(fd, TIOCMBIC, &dtr);
  ussleep(HANG_UP_MS);
}

}  // namespace

int Modem_Timer() {
  s32 step = Modem_TimerStep.load();
  if (step > STEP_IDLE) step = STEP_IDLE;
  switch (step) {
    case STEP_HANG_UP: {
      int fd = Modem_Device.load();
      if (fd != 0) {
        printfc("\n Hang up modem ...");
        if (carrier_on(fd)) {
          hang_up(fd);
          printfc(" OK\n ");
        }
      }
      Modem_TimerStep = STEP_CLOSE;
      break;
    }
    case STEP_CLOSE: {
      int fd = Modem_Device.load();
      if (fd != 0) {
        close(fd);
        Modem_Device = 0;
        printfc("OK\n ");
      }
      Modem_TimerStep = STEP_IDLE;
      break;
    }
    default:
      // Steps 0..7 (answering, alarm calls, the peer protocol over the line)
      // belong to the modem link, which is not part of this tree yet; step
      // 10 does nothing.
      break;
  }
  return 0;
}
