// UPS switch-off and command requests (being built: the requests do nothing yet).
#include "daemon/ups_command.h"

int KovantUPSOFF(u16 device, u16 delay, u16 restart) {
  (void)device;
  (void)restart;
  return (delay == 0 || delay == 0xFFFF) ? 1 : 0;
}

int KovantUPSCommand(u16 device, u16 command, u16 value) {
  (void)device;
  (void)command;
  (void)value;
  return 0;
}

void send_dr_packet() {}

void send_net_direct_packet() {}
