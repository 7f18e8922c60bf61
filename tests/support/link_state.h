// Test support: the daemon's serial and modem link state back to its start
// values, for the unit tests and fuzz targets that run many cases in one
// process.  Header only: it needs the daemon's headers, which only the
// daemon's tests and fuzz targets see.
#pragma once

#include <unistd.h>

#include <cstring>

#include "daemon/channels/modem.h"
#include "daemon/daemon.h"
#include "daemon/device/decode.h"
#include "daemon/device/device.h"

namespace vt {

// The serial link: no trace, no frame kind, the receive buffer and flags
// empty, the engine's stamps at now (real_time too), no unit current and the
// last raw request answered, the decoders' debounce cleared.  The store must
// be attached.
inline void reset_serial_link(u32 now) {
  k_monitor = 0;
  k_errorlog = 0;
  bDebug = 0;
  bDebugLog = 0;
  actual_type = 0xFF;
  actual_address = 0;
  dorix_error_control = 0;
  last_serial_packet = 0;
  memset(LAST_DATA, 0, sizeof LAST_DATA);
  memset(buffer, 0, sizeof buffer);
  buf_ptr = 0;
  zapisuj = 0;
  port_lock = 0;
  cakaj_data = 0;
  bolo_nak = 0;
  bolo_badcrc = 0;
  wait_packet = 0;
  read_RQLock_clock = 0;
  real_time = now;
  Last_Pool = 0;
  read_last_time = now;
  SM->PortRequest.CurrentDevice = MAX_UPS;
  SM->PortRequest.RequestStatus = RQS_ANSWERED;
  for (auto &d : dorix_debounce) d = DorixDebounce();
  for (auto &v : vanto_debounce) v = VantoDebounce();
}

// The modem link: its port closed, the state machine at its first step, no
// alarm pending or running, the receive buffer and the frame window empty.
inline void reset_modem_link() {
  if (Modem_Device.load() != 0) close(Modem_Device.load());
  Modem_Device = 0;
  Modem_TimerStep = 0;
  Modem_Connected = 0;
  Modem_LastData = 0;
  CarrierDetect = 0;
  Modem_was_error_logged = 0;
  Modem_LastBadUPSIndex = MODEM_NO_ALARM;
  Modem_AlarmDial = 0;
  Modem_AlarmAccepted = 0;
  Modem_AlarmDevDataProceed = 0;
  Modem_AlarmLastAction = 0;
  Modem_AlarmCycle = 0;
  Modem_BadUPSIndex = MODEM_NO_ALARM;
  memset(&Modem_SMDEV, 0, sizeof Modem_SMDEV);
  memset(&Modem_AlarmSMDEV, 0, sizeof Modem_AlarmSMDEV);
  // Six zeros push any earlier bytes out of the start window.
  Modem_ClearBuffer();
  for (int i = 0; i < MODEM_HEADER_SIZE; i++) Modem_IsHeader(0);
  Modem_ClearBuffer();
}

}  // namespace vt
