// The action dispatcher: RunAction carries out one action slot of a device
// or group event, ExecuteFile runs a job's command line, and the thin channel
// functions hand messages to the scripts, the GSM modem and the event log.
// Main thread only (engine pass).  Writes the shutdown request fields of the
// pass, DeviceRecord.UpsOffState (Shutdown), Modem_SMDEV and
// Modem_BadUPSIndex (Call).
#include "daemon/device/decode.h"
#include "daemon/engine/engine.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>


extern char **environ;

const char *const ActionTypeName[ACTION_SLOTS] = {"Log", "Command", "Local", "Broadcast", "Shutdown",
                                                  "Email", "Sms",     "Call",  "Fax",       "Voice"};

namespace {

enum : int {
  DEBUG_LINE_SIZE = 700,     // header, action name and a full message
  FILE_PATH_SIZE = 261,      // a job's File (260 characters) and its NUL
  NAME_SIZE = 33,            // a group name (32 characters) and its NUL
  SHORT_POLLS = 20,          // first polls of a command, 10 ms apart
  SMS_BUSY_WAITS = 20,       // waits of 250 ms for a send in progress
  RESULT_NOT_RUN = 99,       // ExecuteFile: no program file
};

// Appends text to a NUL-terminated buffer of size bytes, cutting what does not fit.
void append(char *buffer, size_t size, const char *text) {
  size_t len = strnlen(buffer, size - 1);
  size_t n = strlen(text);
  if (n > size - 1 - len) n = size - 1 - len;
  memcpy(buffer + len, text, n);
  buffer[len + n] = '\0';
}

s16 current_device() {
  s16 d = actual_ctrl_dev.load();
  return d >= 0 && d < MAX_UPS && SM_DEV[d] != nullptr ? d : -1;
}

s16 current_group() {
  s16 g = actual_ctrl_group.load();
  return g >= 0 && g < MAX_GROUPS ? g : -1;
}

// The link marker of a lost-communication log line: serial line or modem
// "S"; TCP/IP units "R" (few errors), "P" (error count 255), "N" (others).
const char *link_marker(const DeviceRecord &dev) {
  if (dev.Connection <= 1) return "S";
  if (dev.Connection <= 5) {
    if (dev.ErrorCount <= 3) return "R";
    if (dev.ErrorCount == 255) return "P";
    return "N";
  }
  return "";
}

// The job supplying the command File of event: the group event's job, the
// STS job of a family-30 device or the UPS job.  nullptr when there is none.
const JobRecord *command_job(u16 event, s16 device, s16 group) {
  if (group >= 0) return event < MAX_GROUP_EVENTS ? &INI.Groups[group].Events[event].Job : nullptr;
  if (device < 0 || event >= BASIC_EVENTS) return nullptr;
  return SM_DEV[device]->Family == FAMILY_STS ? &INI.JobsSTS[event] : &INI.Jobs[event];
}

}  // namespace

void (*engine_wait_pass)() = main_loop_while_blocked;

int engine_run_command(const char *command) {
  if (command == nullptr) return -1;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  if (posix_spawnattr_init(&attr) != 0) return -1;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    posix_spawnattr_destroy(&attr);
    return -1;
  }
  // The child gets an empty mask (the worker threads block the termination
  // signals) and default dispositions, and none of the daemon's ports.
  sigset_t mask, defaults;
  sigemptyset(&mask);
  sigemptyset(&defaults);
  const int reset[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2,
                       SIGTSTP, SIGTTIN, SIGTTOU};
  for (int sig : reset) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &mask);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif

  char sh[] = "/bin/sh";
  char dash_c[] = "-c";
  std::string line(command);
  char *argv[] = {sh, dash_c, &line[0], nullptr};
  pid_t pid = -1;
  int r = posix_spawn(&pid, sh, &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (r != 0) return -1;

  int status = 0;
  for (int polls = 0;; polls++) {
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) return -1;
    if (polls < SHORT_POLLS || engine_wait_pass == nullptr)
      usleep(10000);
    else
      engine_wait_pass();
  }
  if (!WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int LogMessage(u8 event, const char *text) {
  if (SM == nullptr || SM->EventLogOn == 0) return 1;
  Log_event(text, event);
  return 0;
}

int LocalMessage(const char *text) { return Local_message(text); }
int BroadMessage(const char *text) { return Broadcast_message(text); }
int EmailMessage(const char *text) { return Email_message(text); }

const char *SmsMessage(const char *text) {
  int result = 0;
  if (GSM_Init.load() == 0) result = GSM_InitApplication();
  if (GSM_Init.load() == 0) {
    printfc("\nGSM_InitApplication return error: %i !\n", result);
    return text;
  }
  for (int i = 0; i < SMS_BUSY_WAITS && GSM_Blocking.load() != 0; i++) ussleep(250);
  GSMModem_Timer(text);
  return text;
}

int FaxMessage(const char *name, const char *text) {
  (void)name;
  (void)text;
  return 0;
}

int VoiceMessage(u8 event) {
  (void)event;
  return 0;
}

u16 ExecuteFile(u16 event, const char *name) {
  s16 group = current_group();
  s16 device = group >= 0 ? -1 : current_device();
  const JobRecord *job = command_job(event, device, group);
  if (job == nullptr) return event;

  char command[MESSAGE_BUFFER_SIZE];
  char path[FILE_PATH_SIZE];
  snprintf(command, sizeof command, "%s", field_str(job->File).c_str());
  snprintf(path, sizeof path, "%s", field_str(job->File).c_str());

  PrepareMessage(command, name, static_cast<u8>(event & 0xFF), 0, static_cast<u16>(device),
                 static_cast<u16>(group), true);
  char *blank = strchr(path, ' ');
  if (blank != nullptr) *blank = '\0';

  char line[DEBUG_LINE_SIZE + MESSAGE_BUFFER_SIZE];
  if (bDebug)
    snprintf(line, sizeof line, "\nExecute -> %s:   File: %s   Command line: %s", name != nullptr ? name : "", path,
             command);
  int result = RESULT_NOT_RUN;
  if (file_exist(path) > 0) {
    engine_run_command(command);
    result = 0;
  }
  if (bDebug) {
    char tail[32];
    snprintf(tail, sizeof tail, "  Result: %d\n", result);
    append(line, sizeof line, tail);
    printfc("%s", line);
  }
  return event;
}

void RunAction(u8 event, u8 slot) {
  if (slot >= ACTION_SLOTS) return;
  s16 group = current_group();
  s16 device = group >= 0 ? -1 : current_device();

  char name[NAME_SIZE];
  if (group >= 0)
    snprintf(name, sizeof name, "%s", field_str(INI.Groups[group].Name).c_str());
  else if (device >= 0)
    snprintf(name, sizeof name, "%s", field_str(SM_DEV[device]->Name).c_str());
  else
    snprintf(name, sizeof name, "%s", "System");

  // The record as one state, copied under the record lock: the device link
  // may be writing it.
  DeviceRecord dev;
  if (device >= 0) device_record_copy(device, dev);

  if (slot == ACTION_SHUTDOWN) {
    if (device >= 0) {
      PomShutdownFromDevice = device;
      StatusWordLock hold;
      if (SM_DEV[device]->UpsOffDelay != 0xFFFF) SM_DEV[device]->UpsOffState = 1;
    }
    if (group >= 0) PomShutdownFromGroup = group;
  }

  char line[DEBUG_LINE_SIZE];
  if (device >= 0)
    snprintf(line, sizeof line, "\nN:%s S:%X E:%u A:%u - ", name, static_cast<unsigned>(dev.UpsStatus),
             static_cast<unsigned>(event), static_cast<unsigned>(slot));
  else
    snprintf(line, sizeof line, "\nN:%s E:%u A:%u - ", name, static_cast<unsigned>(event),
             static_cast<unsigned>(slot));

  char message[MESSAGE_BUFFER_SIZE];
  PrepareMessage(message, name, event, 1, static_cast<u16>(actual_ctrl_dev.load()),
                 static_cast<u16>(actual_ctrl_group.load()));
  append(line, sizeof line, ActionTypeName[slot]);

  switch (slot) {
    case ACTION_LOG:
      // The event log has its own name column.
      PrepareMessage(message, name, event, 0, static_cast<u16>(actual_ctrl_dev.load()),
                     static_cast<u16>(actual_ctrl_group.load()));
      if (event == CommLost && device >= 0) {
        append(message, sizeof message, " [");
        append(message, sizeof message, link_marker(dev));
        append(message, sizeof message, "]");
      }
      LogMessage(event, message);
      break;
    case ACTION_COMMAND:
      ExecuteFile(event, name);
      break;
    case ACTION_LOCAL:
      LocalMessage(message);
      break;
    case ACTION_BROADCAST:
      BroadMessage(message);
      break;
    case ACTION_SHUTDOWN:
      PomShutdownNow = 1;
      PomShutdownFrom = event;
      PomTimeToShutdown = 0;
      break;
    case ACTION_EMAIL:
      EmailMessage(message);
      break;
    case ACTION_SMS:
      SmsMessage(message);
      break;
    case ACTION_CALL:
      // The snapshot and the index are handed to the modem thread together.
      if (device >= 0) Modem_CallAlarm(device, SM_DEV[device]);
      break;
    case ACTION_FAX:
      FaxMessage(name, message);
      break;
    case ACTION_VOICE:
      VoiceMessage(event);
      break;
    default:
      break;
  }
  append(line, sizeof line, "->");
  append(line, sizeof line, message);
  append(line, sizeof line, "\n");
  printfc("%s", line);
}
