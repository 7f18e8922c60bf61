// The dial-up modem link: the port and its AT command layer, the line
// reader, the state machine that answers incoming calls and dials alarm
// calls, and the alarm hand-off from the engine.  Modem_Timer runs in the
// modem thread every 250 ms, and twice in the closing of the channels (main
// thread, after the threads are stopped) to hang up and close the port.
// Writes Modem_Device, Modem_TimerStep, the module state of daemon/channels/modem.h
// and the two defaults of [ModemConfig]; Modem_CallAlarm (engine) writes
// Modem_SMDEV and Modem_BadUPSIndex.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "daemon/channels/modem.h"
#include "daemon/device/decode.h"
#include "daemon/device/device.h"

std::atomic<s32> Modem_Device{0};
std::atomic<s32> Modem_TimerStep{0};
DeviceRecord Modem_SMDEV;
std::atomic<s32> Modem_BadUPSIndex{MODEM_NO_ALARM};

s32 Modem_Connected = 0;
u32 Modem_LastData = 0;
u8 CarrierDetect = 0;
u8 Modem_was_error_logged = 0;
s32 Modem_LastBadUPSIndex = MODEM_NO_ALARM;
s32 Modem_AlarmDial = 0;
s32 Modem_AlarmAccepted = 0;
s32 Modem_AlarmDevDataProceed = 0;
u32 Modem_AlarmLastAction = 0;
s32 Modem_AlarmCycle = 0;
DeviceRecord Modem_AlarmSMDEV;
u8 Modem_BufferTemp[MODEM_BUFFER_SIZE];
u8 Modem_Buffer[MODEM_BUFFER_SIZE];
s32 Modem_BufferLen = 0;
u8 Modem_PacketIncoming = 0;

const char Modem_Result1[MODEM_RESULTS][MODEM_RESULT_WIDTH] = {
    "OK", "CONNECT", "RING", "NO", "ERROR", "ERROR", "NO", "BUSY", "NO", "", "", "", "", "", "",
};

int (*modem_carrier_detect)(int fd) = modem_carrier_line;

namespace {

enum : s32 {
  STEP_INIT = 0,       // trace the start
  STEP_OPEN = 1,       // open the port
  STEP_SETUP = 2,      // line settings
  STEP_RESET = 3,      // reset and auto-answer
  STEP_RUN = 4,        // serve connections, dial alarms
  STEP_HANG_UP = 8,    // hang up when a carrier is present
  STEP_CLOSE = 9,      // close the port
  STEP_IDLE = 10,      // nothing more to do
};

enum : u32 {
  SILENCE_S = 20,            // a connection without a byte for longer is hung up
  DIAL_WAIT_S = 59,          // a dial is given up once more seconds have passed
  ACCEPT_AFTER = 4,          // an alarm is accepted after more device-data answers
  CONNECT_PAUSE_MS = 1000,   // pause before a new connection is served
  INVITATION_PAUSE_MS = 1000,// pause before and after the invitation line
  HANG_PAUSE_MS = 1000,      // pause before "+++" and after "ATH0"
  ESCAPE_PAUSE_MS = 1500,    // guard time after "+++"
  HANG_ATTEMPTS = 3,
  RESULT_TEXT_MAX = 249,     // characters of an answer that are looked at
  SERIAL_WIDTH = 16,         // characters of DeviceRecord.Serial
  WRITE_TRIES = 20,          // waits of 50 ms for room on a full line
  WRITE_WAIT_MS = 50,
};

const char DEFAULT_INIT[] = "ATX3&K0";
const char DEFAULT_DIAL[] = "ATDT";
const char CARRIER_HOOK[] = "VIGENT_MODEM_CARRIER_FILE";

// Guards the hand-off slot: Modem_SMDEV together with Modem_BadUPSIndex.
std::mutex handoff_lock;

// Set from the start of a connection until the reset after it: a connection
// that this side hung up (Modem_Connected already 0) is followed by a reset
// as well as one the far end ended.
bool line_was_up = false;

std::string config_text(const char *field, size_t width) { return field_str(field, width); }

// One pass of the alarm call while no carrier is present (Modem_AlarmDial 1).
void run_alarm() {
  const ModemSettings &cfg = INI.ModemConfig;
  s32 unit = Modem_AlarmCycle % 10;
  u32 now = real_time.load();

  if (Modem_AlarmAccepted == 1 || Modem_AlarmAccepted == 2) {
    printfc(Modem_AlarmAccepted == 1 ? "\n Modem - alarm status accepted " : "\n Modem - alarm status NOT accepted ");
    Modem_AlarmDial = 0;
    Modem_HangUp();
    Modem_TimerStep = STEP_RESET;
    return;
  }
  if (Modem_AlarmCycle / 10 > static_cast<s32>(cfg.Repeat)) {
    printfc("\n Modem - repeat cycle end at [%i]", static_cast<int>(Modem_AlarmCycle / 10));
    Modem_AlarmAccepted = 2;
    return;
  }
  if (unit == 0) {
    if (now - Modem_AlarmLastAction >= static_cast<u32>(cfg.Delay) * 60u) {
      printfc("\n Modem - delay end");
      Modem_AlarmLastAction = 0;
      Modem_AlarmCycle++;
      printfc("\n Modem - repeat cycle [%i] start", static_cast<int>(Modem_AlarmCycle / 10));
    }
    return;
  }
  if (Modem_AlarmLastAction != 0 && now - Modem_AlarmLastAction <= DIAL_WAIT_S) return;

  if (unit > 1) {
    printfc("\n Modem - wait for connect end");
    Modem_HangUp();
    Modem_AlarmLastAction = real_time.load();
    if (unit % 3 == 0) {
      printfc("\n Modem - delay start");
      Modem_AlarmCycle += 7;
      return;
    }
  }
  // An empty first number passes its turn to the second number of the same
  // cycle, so that every cycle still ends after the second number.
  if (Modem_AlarmCycle % 2 == 1 && field_empty(cfg.Number1)) {
    printfc("\n Modem - first number for alarm call is empty ! ");
    Modem_AlarmCycle++;
  }
  const char *number = Modem_AlarmCycle % 2 == 1 ? cfg.Number1 : cfg.Number2;
  std::string digits = config_text(number, sizeof cfg.Number1);
  if (!digits.empty()) {
    printfc("\n Modem - alarm call and then wait for connect ");
    std::string line = config_text(cfg.DialString, sizeof cfg.DialString) + digits + "\r\n";
    Modem_SendATComand(line.c_str(), 0);
    Modem_AlarmLastAction = real_time.load();
    Modem_AlarmCycle++;
  } else {
    printfc("\n Modem - second number for alarm call is empty ! ");
    printfc("\n Modem - delay start");
    Modem_AlarmCycle += 8;
  }
}

// Step 4: one tick of a running modem.
int run_step() {
  s32 taken = -1;
  if (Modem_AlarmDial == 0 && (taken = Modem_TakeAlarm()) >= 0) {
    printfc("\n Modem - new alarm status detected ");
    Modem_AlarmDial = 2;
    Modem_LastBadUPSIndex = taken;
  }

  if (Modem_IsCD()) {
    if (!Modem_Connected) {
      printfc("\n Modem - Modem_Connected ");
      ussleep(CONNECT_PAUSE_MS);
      // What the modem printed on connecting is dropped before the
      // invitation, so a quick remote station's first request is kept.
      Modem_ReceiveData(1);
      Modem_ClearBuffer();
      printfc("\n Modem - Modem_SendInvitation ");
      Modem_SendInvitation();
      Modem_LastData = real_time.load();
    }
    Modem_Connected = 1;
    line_was_up = true;
    if (real_time.load() - Modem_LastData > SILENCE_S) {
      printfc("\n Modem - Timeout1 (not RQ more than %u secs) - Modem_HangUp ", static_cast<unsigned>(SILENCE_S));
      Modem_HangUp();
    }
    if (Modem_AlarmDial == 1 && Modem_AlarmDevDataProceed > static_cast<s32>(ACCEPT_AFTER)) {
      printfc("\n Modem - Alarm status accepted - Modem_HangUp ");
      Modem_AlarmAccepted = 1;
      Modem_LastBadUPSIndex = MODEM_NO_ALARM;
      Modem_HangUp();
    }
    Modem_ReceiveData(0);
    if (Modem_IsFinished() && Modem_BufferLen > 5) {
      Modem_udp_receive(Modem_Buffer, Modem_BufferLen);
      Modem_ClearBuffer();
    }
    return 0;
  }

  if (Modem_Connected) {
    printfc("\n Modem - line crashed ? (not detected CD)");
    line_was_up = false;
    Modem_TimerStep = STEP_RESET;
    return 1;
  }
  if (line_was_up) {
    line_was_up = false;
    // An accepted alarm ends below, with its own hang-up and reset.
    if (!(Modem_AlarmDial == 1 && Modem_AlarmAccepted == 1)) {
      printfc("\n Modem - connection ended - reset ");
      Modem_TimerStep = STEP_RESET;
      return 0;
    }
  }
  if (Modem_AlarmDial == 2) {
    printfc("\n Modem - new alarm proceed ");
    Modem_AlarmDial = 1;
    Modem_AlarmAccepted = 0;
    Modem_AlarmDevDataProceed = 0;
    Modem_AlarmLastAction = 0;
    Modem_AlarmCycle = 1;
  }
  if (Modem_AlarmDial == 1) run_alarm();
  return 0;
}

// Step 3: hang up a connection left over, reset the modem and set auto-answer.
void reset_modem() {
  printfc("\n Reset modem and set to autoanswer (if need) ... ");
  if (Modem_IsCD()) Modem_HangUp();
  Modem_Connected = 0;
  line_was_up = false;
  int code = Modem_SendATComand("ATZ\r\n", 2);
  printfc(code == 0 ? "\n Modem is connected ! \n" : "\n Modem is not connected ! \n");
  std::string init = config_text(INI.ModemConfig.InitString, sizeof INI.ModemConfig.InitString) + "\r\n";
  Modem_SendATComand(init.c_str(), 1);
  Modem_SendATComand(INI.ModemConfig.IncommingAllowed ? "ATS0=1\r\n" : "ATS0=0\r\n", 1);
  Modem_ClearBuffer();
  // The running alarm keeps its snapshot across the resets between its calls.
  if (Modem_AlarmDial == 0) memset(&Modem_AlarmSMDEV, 0, sizeof Modem_AlarmSMDEV);
  Modem_TimerStep = STEP_RUN;
}

}  // namespace

/* ------------------------------------------------------------- hand-off */

void Modem_CallAlarm(s32 device, const DeviceRecord *record) {
  if (device < 0 || device >= MAX_UPS || record == nullptr) return;
  // The record is copied under the record lock first: the device link may
  // be decoding into it.
  DeviceRecord copy;
  {
    StatusWordLock hold;
    memcpy(&copy, record, sizeof copy);
  }
  LinkNoCancel no_cancel;
  std::lock_guard<std::mutex> guard(handoff_lock);
  memcpy(&Modem_SMDEV, &copy, sizeof Modem_SMDEV);
  Modem_BadUPSIndex = device;
}

s32 Modem_TakeAlarm() {
  LinkNoCancel no_cancel;
  std::lock_guard<std::mutex> guard(handoff_lock);
  s32 index = Modem_BadUPSIndex.load();
  if (index < 0 || index >= MAX_UPS) return -1;
  memcpy(&Modem_AlarmSMDEV, &Modem_SMDEV, sizeof Modem_AlarmSMDEV);
  Modem_BadUPSIndex = MODEM_NO_ALARM;
  return index;
}

/* ------------------------------------------------------------- the port */

int modem_carrier_line(int fd) {
  const char *hook = getenv(CARRIER_HOOK);
  if (hook != nullptr && hook[0] != '\0') {
    char c = 0;
    int f = open(hook, O_RDONLY | O_CLOEXEC);
    if (f < 0) return 0;
    ssize_t n = read(f, &c, 1);
    close(f);
    return n == 1 && c == '1' ? 1 : 0;
  }
  int lines = 0;
  if (ioctl(fd, TIOCMGET, &lines) != 0) return 0;
  return (lines & TIOCM_CAR) != 0 ? 1 : 0;
}

int Modem_Open() {
  std::string port = config_text(INI.ModemConfig.Port, sizeof INI.ModemConfig.Port);
  int fd = open_modem_tty(port.c_str());
  if (fd < 0) {
    printfc("Unable to open port %s [Error: %i] !\n", port.c_str(), fd);
    return 1;
  }
  Modem_Device = fd;
  return 0;
}

void Modem_Setup() {
  int fd = Modem_Device.load();
  if (fd != 0) setup_modem_tty(fd);
  if (field_empty(INI.ModemConfig.InitString)) copy_field(INI.ModemConfig.InitString, DEFAULT_INIT);
  if (field_empty(INI.ModemConfig.DialString)) copy_field(INI.ModemConfig.DialString, DEFAULT_DIAL);
}

void Modem_Close() {
  int fd = Modem_Device.load();
  if (fd != 0) close(fd);
  Modem_Device = 0;
}

int Modem_SendData(const u8 *bytes, s32 length) {
  int fd = Modem_Device.load();
  if (fd == 0) return 1;
  s32 off = 0;
  u32 tries = 0;
  while (bytes != nullptr && off < length) {
    ssize_t n = write(fd, bytes + off, static_cast<size_t>(length - off));
    if (n > 0) {
      off += static_cast<s32>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && ++tries <= WRITE_TRIES) {
      struct pollfd p = {fd, POLLOUT, 0};
      poll(&p, 1, WRITE_WAIT_MS);
      continue;
    }
    printfc("\n Modem write failed after %d of %d bytes ", static_cast<int>(off), static_cast<int>(length));
    break;
  }
  return 0;
}

void Modem_ClearBuffer() {
  memset(Modem_Buffer, 0, sizeof Modem_Buffer);
  Modem_BufferLen = 0;
  Modem_PacketIncoming = 0;
  Modem_EstimatedSize = 0;
}

s32 Modem_ReceiveData(int raw) {
  int fd = Modem_Device.load();
  if (fd == 0) return 0;
  if (raw) Modem_ClearBuffer();
  ssize_t n = read(fd, Modem_BufferTemp, sizeof Modem_BufferTemp);
  if (n <= 0) return Modem_BufferLen;
  if (raw) {
    memcpy(Modem_Buffer, Modem_BufferTemp, static_cast<size_t>(n));
    Modem_BufferLen = static_cast<s32>(n);
  } else {
    if (Modem_BufferLen + n > MODEM_FRAME_MAX) {
      printfc("\nModem buffer overwrited !");
      Modem_ClearBuffer();
    }
    for (ssize_t i = 0; i < n; i++) Modem_IsHeader(Modem_BufferTemp[i]);
  }
  Modem_LastData = real_time.load();
  return Modem_BufferLen;
}

/* ------------------------------------------------------------ AT layer */

int Modem_SendATComand(const char *command, u32 wait) {
  if (Modem_Device.load() == 0) return 1;
  if (command == nullptr || command[0] == '\0') return 99;
  printfc("\n Modem AT command: %s", command);
  Modem_SendData(reinterpret_cast<const u8 *>(command), static_cast<s32>(strlen(command)));
  if (wait == 0) return 0;
  ussleep(wait * 1000);
  char word[MODEM_WORD_SIZE];
  int code = Modem_FindLastResult(word, 1);
  printfc("\n Modem AT result is [%u]: %s", static_cast<unsigned>(code), word);
  return code;
}

int Modem_FindLastResult(char *word, int trace) {
  word[0] = '\0';
  Modem_ReceiveData(1);
  if (Modem_BufferLen <= 0) {
    if (trace) printfc("\nNo result: %s .\n", "");
    return MODEM_RESULT_NOTHING;
  }
  size_t take = static_cast<size_t>(Modem_BufferLen) < RESULT_TEXT_MAX ? static_cast<size_t>(Modem_BufferLen)
                                                                        : static_cast<size_t>(RESULT_TEXT_MAX);
  std::string text(reinterpret_cast<const char *>(Modem_Buffer), take);
  size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  size_t lf = text.rfind('\n');
  if (lf != std::string::npos) text = text.substr(lf + 1);
  size_t blank = text.find(' ');
  if (blank != std::string::npos) text.resize(blank);
  copy_field(word, MODEM_WORD_SIZE - 1, text.c_str());
  word[MODEM_WORD_SIZE - 1] = '\0';

  int code = MODEM_RESULT_UNKNOWN;
  if (!text.empty()) {
    if (text[0] >= '0' && text[0] <= '9') {
      code = text[0] - '0';
    } else {
      for (int i = 0; i < MODEM_RESULTS; i++) {
        size_t len = strlen(Modem_Result1[i]);
        if (len > 0 && text.compare(0, len, Modem_Result1[i]) == 0) {
          code = i;
          break;
        }
      }
    }
  }
  if (trace && code == MODEM_RESULT_UNKNOWN) printfc("\nUnknow result: %s .\n", word);
  return code;
}

int Modem_HangUp() {
  if (Modem_Device.load() == 0) return 1;
  std::string text = "\n Modem hang line ... ";
  for (u32 attempt = 0; attempt < HANG_ATTEMPTS; attempt++) {
    ussleep(HANG_PAUSE_MS);
    Modem_SendATComand("+++", 0);
    ussleep(ESCAPE_PAUSE_MS);
    Modem_SendATComand("ATH0\n\r", 1);
    ussleep(HANG_PAUSE_MS);
    text += "* ";
    if (!Modem_IsCD()) break;
  }
  if (Modem_IsCD()) {
    text += "ERROR !!!";
  } else {
    text += "OK";
    Modem_Connected = 0;
  }
  printfc("%s", text.c_str());
  return 0;
}

int Modem_IsCD() {
  int fd = Modem_Device.load();
  if (fd == 0) {
    CarrierDetect = 0;
    return 0;
  }
  CarrierDetect = static_cast<u8>(modem_carrier_detect(fd) ? 1 : 0);
  if (INI.ModemConfig.Allowed > 1) printfc(CarrierDetect ? "*CD*1*" : "*CD*0*");
  return CarrierDetect;
}

void Modem_SendInvitation() {
  s32 device = Modem_LastBadUPSIndex >= 0 && Modem_LastBadUPSIndex < MAX_UPS ? Modem_LastBadUPSIndex : 0;
  std::string serial;
  if (SM_DEV[device] != nullptr) serial = field_str(SM_DEV[device]->Serial, SERIAL_WIDTH);
  std::string line = "LUMBEX " + serial + "\r";
  ussleep(INVITATION_PAUSE_MS);
  Modem_SendData(reinterpret_cast<const u8 *>(line.data()), static_cast<s32>(line.size()));
  ussleep(INVITATION_PAUSE_MS);
}

/* ------------------------------------------------------- state machine */

int Modem_Timer() {
  s32 step = Modem_TimerStep.load();
  if (step > STEP_IDLE) step = STEP_IDLE;
  switch (step) {
    case STEP_INIT:
      printfc("\n Modem communication initialization ... \n");
      Modem_TimerStep = STEP_OPEN;
      break;
    case STEP_OPEN:
      printfc("\n Modem communication port open ... ");
      if (Modem_Open() != 0) {
        std::string text =
            "Cannot open modem port: " + config_text(INI.ModemConfig.Port, sizeof INI.ModemConfig.Port) + " !";
        printfc("\n");
        printfc("%s", text.c_str());
        printfc("\n");
        if (!Modem_was_error_logged) {
          Log_event(text.c_str(), LOG_PROGRAM);
          Modem_was_error_logged = 1;
        }
        Modem_Device = 0;
        Modem_TimerStep = STEP_IDLE;
        return 1;
      }
      printfc("OK\n ");
      Modem_TimerStep = STEP_SETUP;
      break;
    case STEP_SETUP:
      printfc("\n Modem communication port setup ... ");
      Modem_Setup();
      printfc("OK\n ");
      Modem_TimerStep = STEP_RESET;
      break;
    case STEP_RESET:
      reset_modem();
      break;
    case STEP_RUN:
      return run_step();
    case STEP_HANG_UP:
      if (Modem_Device.load() != 0) {
        printfc("\n Hang up modem ...");
        if (Modem_IsCD()) {
          Modem_HangUp();
          printfc(" OK\n ");
        }
      }
      Modem_TimerStep = STEP_CLOSE;
      break;
    case STEP_CLOSE:
      if (Modem_Device.load() != 0) {
        printfc("\n Modem communication port close ... ");
        Modem_Close();
        printfc("OK\n ");
      }
      Modem_TimerStep = STEP_IDLE;
      break;
    default:
      // Steps 5 to 7 are not used; step 10 is final.
      break;
  }
  return 0;
}
