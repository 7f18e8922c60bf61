// The debug channel (printfc), the event-log writer with its syslog copy,
// and the data-log writer.  printfc and Log_event run on every thread; the
// two log writers are serialised by one mutex so that two threads never
// rotate or trim the same file at once.  Writes the trace switches' storage,
// opened_syslog, and the files debug*.log, event.log/.lo0, data_NN.log/.lo0.
#include "common/logs.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "common/config.h"
#include "common/store.h"
#include "common/util.h"

u8 bDebug = 0;
u8 bDebugLog = 0;
u8 k_monitor = 0;
u8 k_monitor1 = 0;
u8 k_errorlog = 0;
std::atomic<s16> actual_ctrl_dev{-1};
std::atomic<s16> actual_ctrl_group{-1};
u8 debug_log_program = DEBUG_LOG_DAEMON;
s32 opened_syslog = 0;

namespace {

bool system_log(int priority, const char *text);

}  // namespace

bool (*log_to_syslog)(int priority, const char *text) = system_log;

namespace {

enum : mode_t {
  DEBUG_LOG_MODE = 0600,  // debug logs may hold secrets of the trace
  LOG_MODE = 0640,        // event and data logs: owner and group
};

const size_t NAME_COLUMN = 16;   // width of the event-log name column
const char SYSLOG_SOCKET[] = "/dev/log";  // where the system's syslog listens
const size_t KEPT_LINES = 1000;  // event-log lines kept while neither the file nor syslog takes them
const int LAST_CODED = 89;       // codes up to this one are printed in the line

std::mutex log_mutex;  // serialises the event-log and data-log writers

// Formats into a string of any length.
std::string vformat(const char *fmt, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  char small[512];
  int n = vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(&big[0], big.size(), fmt, ap);
  big.resize(static_cast<size_t>(n));
  return big;
}

// Path of the debug log file, empty when there is none to write.
std::string debug_log_path() {
  if (debug_log_program == DEBUG_LOG_CONF_CONSOLE) return std::string(ProgramDir) + "debugs" + ".log";
  if (SM == nullptr) return std::string();
  const char *base = debug_log_program == DEBUG_LOG_STATUS_CONSOLE ? "debugv" : "debug";
  return field_str(SM->ProgramDir) + base + ".log";
}

// Opens a log for appending, creating it with the given permissions when
// missing.  nullptr when it cannot be opened (errno tells why).
FILE *open_log(const std::string &path, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, "a");
  if (f == nullptr) close(fd);
  return f;
}

// Whether a syslog listener takes datagrams now.  syslog() itself drops a
// message without a word when there is none.
bool syslog_listening() {
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un a;
  memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  memcpy(a.sun_path, SYSLOG_SOCKET, sizeof SYSLOG_SOCKET);
  bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

bool system_log(int priority, const char *text) {
  if (!syslog_listening()) return false;
  if (!opened_syslog) {
    openlog("vigent", LOG_PID, LOG_DAEMON);
    opened_syslog = 1;
  }
  syslog(priority, "%s", text);
  return true;
}

// A log whose lines cannot be written: the first failure is reported once
// (syslog and the debug channel), the lines are counted, and the first line
// written again is preceded by the count.  Guarded by log_mutex.
struct LogOutage {
  bool failing = false;
  u32 lost = 0;  // lines not written since the failure
  // The event log only: lines that went to syslog instead, lines that
  // neither the file nor syslog took (the newest KEPT_LINES, as written to
  // the file), and the older ones that had to make room.
  u32 to_syslog = 0;
  std::deque<std::string> kept;
  u32 dropped = 0;
};
std::map<std::string, LogOutage> outages;  // by path of the log; only logs that failed

void report_failure(const std::string &path, int err, const char *where) {
  LogOutage &o = outages[path];
  o.lost++;
  if (o.failing) return;
  o.failing = true;
  std::string text = "cannot write " + path + ": " + strerror(err) + "; " + where;
  log_to_syslog(LOG_ERR, text.c_str());
  printfc("\n\r%s\n\r", text.c_str());
}

// Backup name of a log: its last character replaced by '0'.
std::string backup_path(const std::string &path) {
  std::string b = path;
  if (!b.empty()) b.back() = '0';
  return b;
}

// Writes one whole line and closes the file.  Returns the size of the file
// after the write, or -1 when the write failed.
long write_and_close(FILE *f, const std::string &line) {
  bool ok = fwrite(line.data(), 1, line.size(), f) == line.size();
  ok = fflush(f) == 0 && ok;
  long size = ftell(f);
  ok = fclose(f) == 0 && ok;
  return ok ? size : -1;
}

// Head of a line: date, time and the 16-character name column (36 characters).
std::string line_head(const struct tm &when, const std::string &name16) {
  char head[64];
  snprintf(head, sizeof head, "%02u.%02u.%04u %02u:%02u:%02u ", static_cast<unsigned>(when.tm_mday),
           static_cast<unsigned>(when.tm_mon + 1), static_cast<unsigned>(when.tm_year + 1900),
           static_cast<unsigned>(when.tm_hour), static_cast<unsigned>(when.tm_min),
           static_cast<unsigned>(when.tm_sec));
  return std::string(head) + name16;
}

// Blank-pads or cuts a name to the column width.
std::string pad_name(const std::string &name) {
  std::string s = name.substr(0, NAME_COLUMN);
  s.resize(NAME_COLUMN, ' ');
  return s;
}

struct tm local_now() {
  time_t now = time(nullptr);
  struct tm when;
  localtime_r(&now, &when);
  return when;
}

}  // namespace

void printfc(const char *fmt, ...) {
  bool to_file = bDebugLog != 0;
  if (!bDebug && !to_file) return;
  va_list ap;
  va_start(ap, fmt);
  std::string text = vformat(fmt, ap);
  va_end(ap);
  if (bDebug) {
    fwrite(text.data(), 1, text.size(), stdout);
    fflush(stdout);
  }
  if (!to_file) return;
  std::string path = debug_log_path();
  if (path.empty()) return;
  FILE *f = open_log(path, DEBUG_LOG_MODE);
  if (f == nullptr) return;
  write_and_close(f, text);
}

std::string event_name_column(u16 device, u8 group, u8 code) {
  std::string name;
  if (code != LOG_PROGRAM) {
    if (device < MAX_UPS) {
      if (SM_DEV[device] != nullptr) name = field_str(SM_DEV[device]->Name);
    } else if (group < MAX_GROUPS) {
      name = field_str(INI.Groups[group].Name);
    }
  }
  return pad_name(name);
}

std::string event_log_line(const struct tm &when, const std::string &name16, u8 code, const char *text) {
  std::string line = line_head(when, name16);
  if (code <= LAST_CODED) {
    char num[8];
    snprintf(num, sizeof num, " %02u ", static_cast<unsigned>(code));
    line += num;
  } else {
    line += "    ";
  }
  line += text != nullptr ? text : "";
  line += "\n";
  return line;
}

int event_syslog_priority(u8 event_log_setting, u8 code) {
  if (event_log_setting != 1) return -1;
  return code <= LAST_CODED ? LOG_ERR : LOG_NOTICE;
}

int Log_event(const char *text, u8 code) {
  if (SM == nullptr) return 2;
  if (SM->EventLogOn == 0) return 1;
  std::string name = field_str(SM->EventLogName);
  return AddStrToLog(name.c_str(), text, 1000000, static_cast<u16>(actual_ctrl_dev.load()), code,
                     static_cast<u8>(actual_ctrl_group.load() & 0xFF));
}

int AddStrToLog(const char *name, const char *text, s32 limit, u16 device, u8 code, u8 group) {
  if (name == nullptr) return 1;
  if (SM == nullptr) return 2;
  std::lock_guard<std::mutex> hold(log_mutex);
  std::string path = field_str(SM->ProgramDir) + name;
  std::string name16 = event_name_column(device, group, code);
  std::string line = event_log_line(local_now(), name16, code, text);

  // After an outage the notes and the kept lines go in front of the line,
  // in one write.
  auto outage = outages.find(path);
  std::string out = line;
  if (outage != outages.end()) {
    const LogOutage &o = outage->second;
    std::string front;
    // A program line "<count> <what>" when count is not 0.
    auto note = [&front](size_t count, const char *what) {
      if (count == 0) return;
      std::string counted = std::to_string(count) + " " + what;
      front += event_log_line(local_now(), pad_name(""), LOG_PROGRAM, counted.c_str());
    };
    note(o.to_syslog, "event-log lines went to syslog while the log could not be written");
    note(o.dropped, "event-log lines were lost: neither the log nor syslog took them");
    note(o.kept.size(), "event-log lines that neither the log nor syslog took follow");
    for (const std::string &k : o.kept) front += k;
    out = front + line;
  }

  long size = -1;
  int err = 0;
  FILE *f = open_log(path, LOG_MODE);
  if (f == nullptr) {
    err = errno;
  } else {
    size = write_and_close(f, out);
    if (size < 0) err = errno != 0 ? errno : EIO;
  }
  if (size >= 0) {
    if (outage != outages.end()) outages.erase(outage);
    if (size > static_cast<long>(limit)) {
      std::string backup = backup_path(path);
      remove(backup.c_str());
      rename(path.c_str(), backup.c_str());
    }
  } else {
    report_failure(path, err, "its lines go to syslog, or are kept until it takes them again");
  }

  int priority = event_syslog_priority(INI.SystemSettings.EventLog, code);
  // A line the file did not take goes to syslog even with the copy off.
  if (priority < 0 && size < 0) priority = code <= LAST_CODED ? LOG_ERR : LOG_NOTICE;
  bool in_syslog = false;
  if (priority >= 0) {
    std::string msg = name16 + " ";
    if (code <= LAST_CODED) {
      char num[8];
      snprintf(num, sizeof num, "%02u ", static_cast<unsigned>(code));
      msg += num;
    }
    msg += text != nullptr ? text : "";
    in_syslog = log_to_syslog(priority, msg.c_str());
  }
  if (size < 0) {
    LogOutage &o = outages[path];
    if (in_syslog) {
      o.to_syslog++;
    } else {
      o.kept.push_back(line);
      if (o.kept.size() > KEPT_LINES) {
        o.kept.pop_front();
        o.dropped++;
      }
    }
  }
  return 0;
}

u32 data_log_records(u16 hours, u16 rate) {
  u32 r = rate != 0 ? rate : 1;
  return static_cast<u32>(hours) * 3600u / r;
}

int AddDataToLog1(const char *file, const char *text, u32 min_lines, u32 max_lines, u32 line_size, u16 device) {
  if (file == nullptr || SM == nullptr) return 1;
  std::lock_guard<std::mutex> hold(log_mutex);
  // Byte limits in 64 bits: hours of one-second records times the line
  // length do not fit in 32 bits.
  unsigned long long line = line_size > 0 ? line_size - 1 : 0;
  unsigned long long min_bytes = static_cast<unsigned long long>(min_lines) * line;
  unsigned long long max_bytes = static_cast<unsigned long long>(max_lines) * line;

  std::string path = field_str(SM->ProgramDir) + file;
  FILE *f = open_log(path, LOG_MODE);
  if (f == nullptr) {
    report_failure(path, errno, "data-log samples are lost until it can be written");
    return 2;
  }
  std::string name;
  if (device < MAX_UPS && SM_DEV[device] != nullptr) name = field_str(SM_DEV[device]->Name);
  std::string out = line_head(local_now(), pad_name(name)) + " " + (text != nullptr ? text : "") + "\n";
  long size = write_and_close(f, out);
  if (size < 0) {
    report_failure(path, errno != 0 ? errno : EIO, "data-log samples are lost until it can be written");
    return 0;
  }
  auto outage = outages.find(path);
  if (outage != outages.end()) {
    std::string note =
        path + " written again after " + std::to_string(outage->second.lost) + " lost samples";
    log_to_syslog(LOG_NOTICE, note.c_str());
    outages.erase(outage);
  }
  if (line_size == 0 || static_cast<unsigned long long>(size) <= max_bytes) return 0;

  // Trim: the log becomes the backup, and its newest part is copied back.
  std::string backup = backup_path(path);
  remove(backup.c_str());
  rename(path.c_str(), backup.c_str());
  int fresh_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, LOG_MODE);
  FILE *fresh = fresh_fd >= 0 ? fdopen(fresh_fd, "w") : nullptr;
  if (fresh == nullptr && fresh_fd >= 0) close(fresh_fd);
  if (fresh == nullptr) return 3;
  FILE *old = fopen(backup.c_str(), "r");
  if (old == nullptr) {
    fclose(fresh);
    return 4;
  }
  unsigned long long start = static_cast<unsigned long long>(size) > min_bytes
                                 ? static_cast<unsigned long long>(size) - min_bytes
                                 : 0;
  bool ok = fseeko(old, static_cast<off_t>(start), SEEK_SET) == 0;
  // The line at the cut may be partial: it is dropped whole.
  int c;
  while (ok && (c = getc(old)) != EOF && c != '\n') {
  }
  char buf[4096];
  size_t n;
  while (ok && (n = fread(buf, 1, sizeof buf, old)) > 0) ok = fwrite(buf, 1, n, fresh) == n;
  ok = !ferror(old) && ok;
  fclose(old);
  ok = fclose(fresh) == 0 && ok;
  // Only a complete copy lets the backup go; otherwise the data stays in it.
  if (!ok) return 3;
  remove(backup.c_str());
  return 0;
}
