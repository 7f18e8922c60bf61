// The event engine: once a second it evaluates every configured unit.
// Runs on the main thread.
#include "daemon/daemon.h"

int MainUPSStatusTest() {
  SM->AgentRunning = 1;
  SM->Heartbeat = real_time;
  return 0;
}

u16 MainTestInit(u16 device) { return device; }
