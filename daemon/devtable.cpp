// Start-up fill of the device table and the closing of the channels.  The
// fill runs once on the main thread, before the fork and before the worker
// threads start; the closing runs in the stop sequences after the threads
// are stopped.  Writes the configuration part of the device records, the
// header values TimeToShutdown, SystemShutdownConfigured, SaveFilesCopy,
// EventLogOn, NetCheckRate, ActivePort and PassivePort, the serial entry and
// DeviceActions/DisableShutdownForSingleUPS of INI, snmp_dev and FilledShared.
#include "daemon/channels/channels.h"
#include "daemon/daemon.h"
#include "daemon/device/decode.h"
#include "daemon/device/device.h"
#include "daemon/engine/engine.h"
#include "daemon/peer/peer.h"

u32 snmp_dev = 0;
std::atomic<u8> FilledShared{0};

namespace {

enum : int {
  SENSOR_SLOTS = 6,           // environment-sensor slots of the device data
  LANG_SERIAL_FAILED = 25,    // text of the event-log line: serial line cannot be opened
  LANG_TCPIP_FAILED = 26,     // text of the event-log line: UDP sockets cannot be opened
};

// A device path longer than its field would open a cut name: it is
// reported on the debug channel and in the event log and left empty, so the
// channel opens nothing (and reports its units lost as for a dead line).
void drop_cut_path(char *field, size_t width, const char *what) {
  if (!ini_text_cut(field)) return;
  char text[96];
  snprintf(text, sizeof text, "%s is longer than %u characters: not opened", what, static_cast<unsigned>(width));
  printfc("\n\r%s\n\r", text);
  Log_event(text, LOG_PROGRAM);
  memset(field, 0, width);
}

void drop_cut_paths() {
  drop_cut_path(INI.SerialPort.Device, sizeof INI.SerialPort.Device, "[Serial_00] Device");
  for (int i = 0; i < MAX_UPS; i++) {
    if (INI.UPS[i].Name[0] == '\0') continue;
    char what[24];
    snprintf(what, sizeof what, "[UPS_%02d] Port", i);
    drop_cut_path(INI.UPS[i].Port, sizeof INI.UPS[i].Port, what);
  }
  drop_cut_path(INI.SMSConfig.Port, sizeof INI.SMSConfig.Port, "[SMSConfig] Port");
  drop_cut_path(INI.ModemConfig.Port, sizeof INI.ModemConfig.Port, "[ModemConfig] Port");
}

bool is_peer(u8 connection) { return connection >= CONN_TCPIP && connection <= CONN_SNMP1628; }

// Copies the [UPS_NN] entry into the record: the configuration part.
void fill_record(DeviceRecord &rec, const UpsConfig &cfg) {
  copy_field(rec.Name, field_str(cfg.Name).c_str());
  copy_field(rec.Host, field_str(cfg.IPAddress).c_str());
  copy_field(rec.ModelCode, field_str(cfg.Type).c_str());
  copy_field(rec.Serial, field_str(cfg.Serial).c_str());
  rec.Connection = static_cast<u8>(cfg.Connection & 0xFF);
  rec.DeviceNo = cfg.Device;
  rec.PeerPassword = cfg.Password;
  rec.Address = cfg.Address;
  rec.PollVariant = 0;
  rec.PortIndex = 0;

  if (FindUpsModelTxt(rec.ModelCode, sizeof rec.ModelCode) == nullptr) beep();
  rec.Family = FindModel.Family;
  if (rec.Family == FAMILY_DORIX) rec.DeviceData.StatusBytes[0] = 8;

  if (rec.Connection == CONN_SERIAL || rec.Connection == CONN_MODEM) {
    // The unit's line becomes the served port, at its model's speed; the
    // last such unit in slot order decides.
    copy_field(INI.SerialPort.Device, field_str(cfg.Port).c_str());
    INI.SerialPort.Baudrate = FindModel.LineSpeed;
    u8 &rate = INI.SerialPort.CheckRate;
    if (rec.Connection == CONN_SERIAL) {
      if (rate == 0 || rate > 99) rate = 1;
    } else {
      if (rate < 3 || rate > 99) rate = 3;
    }
    INI.SerialPort.Bits = 8;
    INI.SerialPort.Stop = 0;
    INI.SerialPort.Parity = 0;
  }
  if (cfg.SystemShutdown) SM->SystemShutdownConfigured = 1;

  // Minutes to seconds, saturated at 0xFFFE (0xFFFF means none): 1200
  // minutes must not wrap to 1 h 48 min.
  u32 delay = static_cast<u32>(cfg.SystemShutdownDelay) * 60u;
  rec.ShutdownDelay = static_cast<u16>(delay > 0xFFFEu ? 0xFFFEu : delay);
  rec.ShutdownLead = cfg.SystemShutdownLead;
  rec.Reserved1064 = 0;
  rec.VKTConnTime = cfg.VKTConnTime;
  rec.VKTTimeout = cfg.VKTTimeout;
  rec.ShutdownFlags = 0;
  if (cfg.SystemShutDelayAllow) rec.ShutdownFlags |= 1;
  if (cfg.SystemShutLeadAllow) rec.ShutdownFlags |= 2;
  rec.DeviceTimeToShutdown = 0xFFFF;
  rec.UpsOffDelay = cfg.UPSShutdown ? cfg.UPSShutdownDelay : 0xFFFF;
  rec.UpsRestart = cfg.UPSReboot ? 1 : 0xFFFF;
  rec.AliveTime = real_time;
  for (int k = 0; k < SENSOR_SLOTS; k++) rec.DeviceData.SensorSlot[k][0] = 0xFF;
}

// The debug line of one filled unit, and its count.
void report_record(const DeviceRecord &rec) {
  printfc("Device type: %u   ", static_cast<unsigned>(rec.Family));
  std::string host = field_str(rec.Host);
  u8 c = rec.Connection;
  if (c == CONN_SERIAL)
    printfc("Connection: %s   ", "Serial");
  else if (c == CONN_MODEM)
    printfc("Connection: %s   ", "Modem ");
  else if (c == CONN_SNMP)
    printfc("Connection: %s (%s)  ", "SNMP  ", host.c_str());
  else if (is_peer(c))
    printfc("Connection: %s (%s)  ", "TCPIP ", host.c_str());
  else
    printfc("Connection: %s   ", "?     ");
  printfc("Name: %s  PRTK: %s\n\r", field_str(rec.Name).c_str(), field_str(rec.ModelCode).c_str());

  if (c == CONN_SERIAL || c == CONN_MODEM)
    serial_dev++;
  else if (c == CONN_SNMP)
    snmp_dev++;
  else if (is_peer(c))
    tcpip_dev++;
}

// Marks a unit whose channel failed to open: general error, link lost.
void mark_failed(DeviceRecord *rec) {
  rec->CommStatus = COMM_GENERAL_ERROR;
  copy_field(rec->StatusText, "! General error !");
  copy_field(rec->Message, sys_mess[MESS_LINK_LOST]);
  rec->DeviceData.CommStatusCopy = rec->CommStatus;
  memcpy(rec->DeviceData.StatusTextCopy, rec->StatusText, sizeof rec->StatusText);
  memcpy(rec->DeviceData.MessageCopy, rec->Message, sizeof rec->Message);
  UpravaUPSShutStatus(rec);
}

// Marks every defined unit whose connection passes the test.
template <typename Test> void mark_failed_units(Test test) {
  for (int i = 0; i < MAX_UPS; i++)
    if (SM_DEV[i]->Name[0] != '\0' && test(SM_DEV[i]->Connection)) mark_failed(SM_DEV[i]);
}

}  // namespace

void FillShared() {
  system_info(daemon_has_threads, daemon_has_usb, udp_header_selftest);
  FilledShared = 0;
  serial_dev = 0;
  tcpip_dev = 0;
  snmp_dev = 0;

  drop_cut_paths();
  SM->TimeToShutdown = 0xFFFF;
  SM->SystemShutdownConfigured = 0;
  SM->SaveFilesCopy = INI.SystemSettings.SaveFiles;
  SM->EventLogOn = INI.SystemSettings.EventLog;
  SM->NetCheckRate = INI.Network.CheckRate;
  if (INI.SystemSettings.EnabledGroups == 0) {
    INI.SystemSettings.DeviceActions = 0;
    INI.SystemSettings.DisableShutdownForSingleUPS = 0;
  }
  printfc("\n\r");

  for (int i = 0; i < MAX_UPS; i++) {
    const UpsConfig &cfg = INI.UPS[i];
    if (cfg.Name[0] == '\0') {
      SM_DEV[i]->Name[0] = '\0';
      continue;
    }
    // Built in a copy and published in one piece, so a reader of the store
    // never sees a half-filled record.
    DeviceRecord rec;
    memcpy(&rec, SM_DEV[i], sizeof rec);
    fill_record(rec, cfg);
    memcpy(SM_DEV[i], &rec, sizeof rec);
    report_record(rec);
    MainTestInit(static_cast<u16>(i));
  }
  printfc("\n\r");

  if (serial_dev > 0) {
    serial_error = static_cast<u32>(open_serial_port());
    if (serial_error != 0) {
      if (SM->EventLogOn) Log_event(LangText[LANG_SERIAL_FAILED], LOG_PROGRAM);
      mark_failed_units([](u8 c) { return c == CONN_SERIAL || c == CONN_MODEM; });
    }
  }
  if (serial_dev > 0 && serial_error == 0) set_RTS();
  printfc("\n\r");

  SM->PassivePort = INI.Network.Port;
  SM->ActivePort = tcpip_dev > 0 ? static_cast<u16>(INI.Network.Port + 2) : 0;
  tcpip_error = static_cast<u32>(open_tcpip_port());
  if (tcpip_error != 0) {
    printfc("\n\rTCP/IP error: Maybe different Vigentd running on machine! ");
    if (SM->EventLogOn) Log_event(LangText[LANG_TCPIP_FAILED], LOG_PROGRAM);
    mark_failed_units(is_peer);
  }
  if (INI.Network.SNMP && snmp_dev > 0) snmp_error = 0;

  printfc("\n\r");
  if (bDebug) sleepp(1);
  FilledShared = 1;
}

void CloseComm() {
  for (int i = 0; i < MAX_UPS; i++) SM_DEV[i]->DataValid = 0;
  close_serial_port(0);
  close_tcpip_port(0);
  if (Modem_Device.load() != 0) {
    Modem_TimerStep = 8;
    Modem_Timer();
    Modem_Timer();
  }
  if (GSMModem_Device.load() != 0) GSM_CloseApplication(0);
}
