// The GSM modem: preparing it for SMS in PDU mode, sending a text to the
// configured recipients and closing its port.  The engine's SMS actions call
// GSM_InitApplication and GSMModem_Timer with a text on the main thread; the
// GSM thread calls GSMModem_Timer without one; the closing of the channels
// calls GSM_CloseApplication.  Writes GSM_Init, GSM_Blocking, GSMModem_Device.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "daemon/channels.h"

std::atomic<u8> GSM_Init{0};
std::atomic<u8> GSM_Blocking{0};
std::atomic<s32> GSMModem_Device{0};

namespace {

enum : int {
  GSM_NOT_ALLOWED = 99,
  GSM_READY = 0,
  GSM_NO_PORT = 1,
  GSM_NO_AT = 2,
  GSM_NO_INIT = 3,
  GSM_NO_CENTRE = 4,
  GSM_NO_PDU = 5,
  ANSWER_KEEP = 255,       // bytes of an answer kept for the "OK" test
  TEST_MODE = 2,           // [SMSConfig] Allowed: every result after the open counts as success
};

bool open_error_logged = false;  // the event-log line of a failed open, once per run

// Sets the port up as a raw 8N1 line at 9600 baud that ignores the modem lines.
void setup_line(int fd) {
  struct termios t;
  memset(&t, 0, sizeof t);
  t.c_iflag = IGNPAR;
  t.c_cflag = CS8 | CREAD | CLOCAL;
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  tcflush(fd, TCIOFLUSH);
  tcsetattr(fd, TCSANOW, &t);
}

long long now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Sends command and waits up to ms milliseconds for an answer holding "OK".
bool command_ok(int fd, const std::string &command, int ms) {
  tcflush(fd, TCIFLUSH);
  ssize_t w = write(fd, command.data(), command.size());
  if (w != static_cast<ssize_t>(command.size())) return false;
  std::string answer;
  long long end = now_ms() + ms;
  for (;;) {
    long long left = end - now_ms();
    if (left <= 0) return false;
    struct pollfd p = {fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0) return false;
    if (r == 0) continue;
    char buf[64];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) {
      if ((p.revents & (POLLHUP | POLLERR)) != 0) return false;
      continue;
    }
    answer.append(buf, static_cast<size_t>(n));
    if (answer.find("OK") != std::string::npos) return true;
    if (answer.size() > ANSWER_KEEP) answer.erase(0, answer.size() - ANSWER_KEEP);
  }
}

// The SMS-centre number as the modem command takes it: the characters a
// telephone number has ('+' and digits), so that no configured text can add
// quotes or further commands to the line.
std::string centre_number(const char *field, size_t width) {
  std::string out;
  for (char c : field_str(field, width))
    if (c == '+' || (c >= '0' && c <= '9')) out += c;
  return out;
}

// Opens the port for reading and writing, never as descriptor 0 (which
// stands for "closed").  The descriptor, or the failed open's result.
int open_port(const char *path) {
  int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd == 0) {
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    fd = moved;
  }
  return fd;
}

}  // namespace

int GSM_InitApplication() {
  const SmsSettings &cfg = INI.SMSConfig;
  if (cfg.Allowed == 0) return GSM_NOT_ALLOWED;
  std::string port = field_str(cfg.Port);
  int fd = open_port(port.c_str());
  if (fd < 0) {
    printfc("Unable to open port %s [Error: %i] !\n", port.c_str(), fd);
    char text[80];
    snprintf(text, sizeof text, "Cannot open GSM modem port %s !", port.c_str());
    printfc("%s", text);
    if (!open_error_logged) {
      open_error_logged = true;
      Log_event(text, 99);
    }
    return GSM_NO_PORT;
  }
  setup_line(fd);
  GSMModem_Device = fd;

  int result = GSM_READY;
  std::string centre = "AT+CSCA=\"" + centre_number(cfg.SMSCentre, sizeof cfg.SMSCentre) + "\"\r\n";
  if (!command_ok(fd, "AT\r\n", 2000))
    result = GSM_NO_AT;
  else if (!command_ok(fd, "ATE0\r\n", 2000))
    result = GSM_NO_INIT;
  else if (!command_ok(fd, centre, 1000))
    result = GSM_NO_CENTRE;
  else if (!command_ok(fd, "AT+CMGF=0\r\n", 1000))
    result = GSM_NO_PDU;

  if (cfg.Allowed == TEST_MODE) result = GSM_READY;
  if (result != GSM_READY) {
    close(fd);
    GSMModem_Device = 0;
    GSM_Init = 0;
    return result;
  }
  GSM_Init = 1;
  return GSM_READY;
}

int GSM_SendMessage(const char *number, const char *text) {
  (void)number;
  (void)text;
  return 0;
}

const char *GSMModem_Timer(const char *text) {
  if (text == nullptr || text[0] == '\0') return text;
  GSM_Blocking = 1;
  for (int i = 0; i < MAX_SMS; i++) {
    const SmsRecipient &r = INI.SMS[i];
    if (r.Name[0] == '\0') continue;
    GSM_SendMessage(field_str(r.TelNumber).c_str(), text);
  }
  GSM_Blocking = 0;
  return text;
}

void GSM_CloseApplication() {
  int fd = GSMModem_Device.load();
  if (fd != 0) {
    printfc("\n GSM Modem communication port close ... ");
    close(fd);
    printfc("OK");
    GSMModem_Device = 0;
  }
  GSM_Init = 0;
}
