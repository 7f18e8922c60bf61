// The system summary written once at start to the debug channel, and the
// host and version identification texts.  Runs on the main thread during the
// start-up fill, before the workers start.  Writes local_platform,
// local_version, bDebugLog and the header's debug-mode and debug-log copies.
#include <sys/utsname.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "common/byteorder.h"
#include "common/config.h"
#include "common/logs.h"
#include "common/store.h"

char local_platform[122];
char local_version[32];

namespace {

const char *yes_no(bool on) { return on ? " Yes" : " No"; }

}  // namespace

int system_info(bool threads, bool usb, void (*udp_selftest)()) {
  struct utsname host;
  bool have_host = uname(&host) == 0;
  std::string platform = "Unix";
  if (have_host)
    platform = std::string("Unix S:") + host.sysname + " H:" + host.machine + " R:" + host.release +
               " V:" + host.version;
  // Cut to the field: the browse answer carries its first 72 characters.
  snprintf(local_platform, sizeof local_platform, "%s", platform.c_str());
  snprintf(local_version, sizeof local_version, "VIGENT - Version %s", VIGENT_VERSION);

  printfc("\n");
  printfc("%s", local_platform);
  printfc("\n");
  printfc("%s", local_version);
  printfc("\n");
  if (SM == nullptr) return 1;

  printfc("\n");
  printfc("Dir: %s \n", field_str(SM->ProgramDir).c_str());
  printfc("EventLogFile: %s \n", field_str(SM->EventLogName).c_str());
  printfc("DataLogFile: %sxx%s \n", "data_", ".log");
  printfc("INI structure size: %u \n", static_cast<unsigned>(sizeof(ConfigRecord)));
  printfc("Device data size: %u (%u) \n", static_cast<unsigned>(sizeof(DeviceData)),
          static_cast<unsigned>(sizeof(DeviceRecord::DeviceData)));
  printfc("Debug mode: %u [DM:%u,DL:%u,INI.DM:%u,INI.DL:%u]\n", k_monitor, bDebug, bDebugLog,
          INI.SystemSettings.DebugMode, INI.SystemSettings.DebugLog);

  // With debug output on, a nonzero [System] DebugLog also switches the
  // debug log file on.
  if (bDebug) {
    SM->PortState.DebugModeCopy = INI.SystemSettings.DebugMode;
    if (!bDebugLog) bDebugLog = INI.SystemSettings.DebugLog;
    SM->DebugLogCopy = bDebugLog;
  }

  if (k_monitor > 2) {
    printfc("\n UDP header size: %i By", 16);
    if (udp_selftest != nullptr) udp_selftest();
    printfc("\n");
    printfc("\n WORD size: %i By   BYTE size: %i By", static_cast<int>(sizeof(u16)), static_cast<int>(sizeof(u8)));
    printfc("\n Time_t size: %i By   Long size: %i By", static_cast<int>(sizeof(time_t)),
            static_cast<int>(sizeof(long)));
    printfc("\n DWORD size: %i By   Pointer size: %i By", static_cast<int>(sizeof(u32)),
            static_cast<int>(sizeof(void *)));
    printfc(test_big_endian() ? "\n Byte order : BIG ENDIAN \n" : "\n Byte order : LITTLE ENDIAN \n");
  }

  printfc("\n Modem support:%s", yes_no(true));
  printfc("\n SNMP support:%s", yes_no(true));
  printfc("\n HTTP support:%s", yes_no(true));
  printfc("\n GSM support:%s", yes_no(true));
  printfc("\n WAP support:%s", yes_no(true));
  printfc("\n Thread support:%s", yes_no(threads));
  printfc("\n USB support:%s", yes_no(usb));
  printfc("\n Type of serial port control:%s", " Standard UNIX");
  printfc("\n USLEEP used:%s", yes_no(true));
  printfc("\n");

  if (have_host) {
    printfc("\n");
    printfc("System: %s  Hardware: %s\n", host.sysname, host.machine);
    printfc("Release: %s  Version: %s\n", host.release, host.version);
    printfc("Nodename: %s\n", host.nodename);
  }
  printfc("\n\r");
  return 0;
}
