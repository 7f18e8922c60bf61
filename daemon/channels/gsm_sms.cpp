// The GSM modem and the SMS sender: the port and its initialisation
// dialogue, the SMS-SUBMIT PDU encoder and the send dialogue in PDU mode
// (AT+CMGF=0).  Runs in the thread that sends, which is the engine's main
// loop in every build; there is one modem and no queue.  Writes
// GSMModem_Device and GSM_Init (channels.h), GSMModem_was_error_logged, and
// the file's answer and PDU buffers.
#include "daemon/channels/gsm_sms.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "daemon/channels/channels.h"
#include "daemon/device/device.h"

const char GSM_InitString[] = "ATZ";
const char GSM_SetSMC[] = "AT+CSCA";
const char GSM_SetMode[] = "AT+CMGF";
const char GSM_SendString[] = "AT+CMGS";

u8 GSMModem_was_error_logged = 0;

namespace {

constexpr int ALLOWED_TEST_MODE = 2;         // [SMSConfig] Allowed: answers that do not come count as received
constexpr int WAIT_CHECK_MS = 2000;          // answer time of "AT" and of the reset command
constexpr int WAIT_SETTING_MS = 1000;        // answer time of the SMS-centre and PDU-mode commands
constexpr int WAIT_PROMPT_MS = 2000;         // time for the ">" prompt of the send command
constexpr int WAIT_SENT_BASE_MS = 2500;      // time for "+CMGS:" after the PDU: this ...
constexpr int WAIT_SENT_PER_OCTET_MS = 20;   // ... plus this per PDU octet
constexpr u32 ANSWER_PAUSE_MS = 10;          // pause between two reads of an answer
constexpr u8 CTRL_Z = 0x1A;                  // ends the PDU
constexpr u8 ADDRESS_INTERNATIONAL = 0x91;   // type of address: international, telephone plan
constexpr u8 SUBMIT_FIRST_OCTET = 0x11;      // SMS-SUBMIT, validity period in relative form
constexpr u8 VALIDITY_4_DAYS = 0xAA;         // relative validity period: (0xAA - 166) days
// The longest PDU: centre part 2 + 13 octets, 4 octets up to the number's
// type, 16 number octets, 4 octets up to the user-data length, 140 octets of
// user data for 160 septets.
constexpr int PDU_MAX_OCTETS = 2 + (GSM_CENTRE_CHARS - 1 + 1) / 2 + 4 + (GSM_NUMBER_CHARS - 1 + 1) / 2 + 4 +
                               (7 * GSM_SMS_CHARS + 7) / 8;
static_assert(PDU_MAX_OCTETS == 179, "the longest PDU");
static_assert(PDU_MAX_OCTETS <= static_cast<int>(GSM_PDU_SIZE), "the longest PDU fits the PDU buffer");
static_assert((7 * GSM_ENCODE7_CHARS + 7) / 8 == GSM_ENCODE7_OCTETS, "encode7's longest output");

// Bits of the next septet that go into the octet of shift s: mask[s].
const u8 SEPTET_MASK[7] = {1, 3, 7, 15, 31, 63, 127};

char GSMModem_Buffer[GSM_BUFFER_SIZE];  // last answer read, always terminated
int GSMModem_BufferLen = 0;             // bytes in GSMModem_Buffer
bool answer_discarded = false;          // the last read filled the buffer and emptied it
bool line_gone = false;                 // the last read found the line hung up or closed
u8 PDU[GSM_PDU_SIZE];                   // the PDU being sent

bool test_mode() { return INI.SMSConfig.Allowed == ALLOWED_TEST_MODE; }

// A number without its first character ('+' in international form); empty
// when there is no second character.
std::string after_first(const std::string &number) { return number.size() > 1 ? number.substr(1) : std::string(); }

// Whether the line of len bytes at line is a final result code of the AT
// command set: OK, ERROR, or an SMS or equipment error with its number.
bool final_result(const char *line, size_t len) {
  auto is = [&](const char *word) { return len == strlen(word) && memcmp(line, word, len) == 0; };
  auto starts = [&](const char *word) { return len >= strlen(word) && memcmp(line, word, strlen(word)) == 0; };
  return is("OK") || is("ERROR") || starts("+CMS ERROR:") || starts("+CME ERROR:");
}

// Whether the answer held in the buffer is complete, so that nothing more is
// to be waited for: a final result line ended by CR or LF has arrived, or,
// when the wait is for the send command's prompt, its '>'.
bool answer_complete(const char *expected) {
  const char *buf = GSMModem_Buffer;
  size_t len = static_cast<size_t>(GSMModem_BufferLen);
  if (strcmp(expected, ">") == 0 && memchr(buf, '>', len) != nullptr) return true;
  size_t start = 0;
  for (size_t i = 0; i < len; i++) {
    if (buf[i] != '\r' && buf[i] != '\n') continue;
    if (final_result(buf + start, i - start)) return true;
    start = i + 1;
  }
  return false;
}

// Writes a whole command line (text followed by CR LF).
void send_line(const std::string &command) {
  std::string line = command + "\r\n";
  GSMModem_SendData(line.data(), static_cast<int>(line.size()));
}

}  // namespace

/* ----------------------------------------------------------------- encoder */

int encode10(u8 *destination, const char *digits) {
  size_t n = strlen(digits);
  int octets = static_cast<int>((n + 1) / 2);
  memset(destination, 0, static_cast<size_t>(octets));
  for (size_t j = 0; j < n; j++) {
    u8 nibble = static_cast<u8>((static_cast<u8>(digits[j]) - 0x30) & 0x0F);
    if (j % 2 == 0)
      destination[j / 2] = nibble;
    else
      destination[j / 2] = static_cast<u8>(destination[j / 2] | (nibble << 4));
  }
  if (n % 2 == 1) destination[n / 2] = static_cast<u8>(destination[n / 2] | 0xF0);
  return octets;
}

int encode7(u8 *destination, const char *text) {
  u8 septets[GSM_ENCODE7_CHARS];
  size_t n = 0;
  while (n < GSM_ENCODE7_CHARS && text[n] != '\0') {
    septets[n] = static_cast<u8>(text[n] & 0x7F);
    n++;
  }
  int out = 0;
  int s = 0;
  for (size_t i = 0; i < n; i++) {
    if (s == 7) {
      s = 0;
      continue;
    }
    u8 next = i + 1 < n ? static_cast<u8>((septets[i + 1] & SEPTET_MASK[s]) << (7 - s)) : 0;
    destination[out++] = static_cast<u8>((septets[i] >> s) | next);
    s++;
  }
  return out;
}

// Layout of the SMS-SUBMIT PDU (b centre digit octets, e number digit
// octets, u user-data octets):
//   1  length of the centre part that follows (b + 1)
//   1  0x91  type of the centre's address
//   b  centre digits, F-padded
//   1  0x11  first octet: SMS-SUBMIT, relative validity period
//   1  0x00  message reference (the modem sets it)
//   1  number of destination digits
//   1  0x91  type of the destination address
//   e  destination digits, F-padded
//   1  0x00  protocol identifier
//   1  0x00  data coding scheme: default 7-bit alphabet
//   1  0xAA  validity period: 4 days
//   1  user-data length in septets
//   u  packed user data
int GSM_BuildPDU(u8 *pdu, const char *centre, const char *number, const char *text, int *centre_part) {
  std::string sca = after_first(field_str(centre, GSM_CENTRE_CHARS));
  std::string da = after_first(field_str(number, GSM_NUMBER_CHARS));
  std::string body = field_str(text, GSM_SMS_CHARS);
  memset(pdu, 0, GSM_PDU_SIZE);

  int n = 0;
  int b = static_cast<int>((sca.size() + 1) / 2);
  pdu[n++] = static_cast<u8>(b + 1);
  pdu[n++] = ADDRESS_INTERNATIONAL;
  n += encode10(pdu + n, sca.c_str());
  *centre_part = n;

  pdu[n++] = SUBMIT_FIRST_OCTET;
  pdu[n++] = 0x00;
  pdu[n++] = static_cast<u8>(da.size());
  pdu[n++] = ADDRESS_INTERNATIONAL;
  n += encode10(pdu + n, da.c_str());
  pdu[n++] = 0x00;
  pdu[n++] = 0x00;
  pdu[n++] = VALIDITY_4_DAYS;
  pdu[n++] = static_cast<u8>(body.size());
  n += encode7(pdu + n, body.c_str());
  return n;
}

int GSM_HexPDU(char *out, const u8 *pdu, int length) {
  static const char HEX[] = "0123456789ABCDEF";
  int n = 0;
  for (int i = 0; i < length; i++) {
    out[n++] = HEX[pdu[i] >> 4];
    out[n++] = HEX[pdu[i] & 0x0F];
  }
  out[n++] = static_cast<char>(CTRL_Z);
  return n;
}

/* ----------------------------------------------------------- modem dialogue */

void GSMModem_SendData(const char *bytes, int length) {
  printfc("\n GSM Modem communication: outdata: ");
  printfc("%.*s", length, bytes);
  printfc("  ");
  int fd = GSMModem_Device.load();
  if (fd == 0 || length <= 0) return;
  int off = 0;
  while (off < length) {
    ssize_t w = write(fd, bytes + off, static_cast<size_t>(length - off));
    if (w > 0) {
      off += static_cast<int>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    return;
  }
}

int GSMModem_ReceiveData(int clear) {
  if (clear != 0) {
    GSMModem_BufferLen = 0;
    GSMModem_Buffer[0] = '\0';
  }
  answer_discarded = false;
  line_gone = false;
  int fd = GSMModem_Device.load();
  if (fd == 0) return GSMModem_BufferLen;
  size_t room = sizeof GSMModem_Buffer - static_cast<size_t>(GSMModem_BufferLen);
  ssize_t n = read(fd, GSMModem_Buffer + GSMModem_BufferLen, room);
  if (n >= static_cast<ssize_t>(room)) {
    // No room left for the terminator: the answer is too long to be one.
    GSMModem_BufferLen = 0;
    GSMModem_Buffer[0] = '\0';
    answer_discarded = true;
  } else if (n > 0) {
    GSMModem_BufferLen += static_cast<int>(n);
    GSMModem_Buffer[GSMModem_BufferLen] = '\0';
  } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    line_gone = true;
  }
  return GSMModem_BufferLen;
}

int wait_response(const char *expected, int milliseconds) {
  long long end = monotonic_ms() + milliseconds;
  GSMModem_ReceiveData(1);
  // The modem may answer in pieces: gather them until the answer is complete
  // or the time is up.  A line that has hung up brings nothing more.
  while (GSMModem_Device.load() != 0 && !answer_discarded && !line_gone && !answer_complete(expected)) {
    long long left = end - monotonic_ms();
    if (left <= 0) break;
    ussleep(left < ANSWER_PAUSE_MS ? static_cast<u32>(left) : ANSWER_PAUSE_MS);
    GSMModem_ReceiveData(0);
  }
  // The answer may hold NUL bytes: search all bytes held.
  if (memmem(GSMModem_Buffer, static_cast<size_t>(GSMModem_BufferLen), expected, strlen(expected)) != nullptr)
    return 0;
  if (test_mode()) {
    printfc("\n GSM debug message: GSM virtual OK answer");
    return 0;
  }
  return 1;
}

int GSM_OpenModem() {
  const SmsSettings &cfg = INI.SMSConfig;
  if (cfg.Allowed == 0) return GSM_INIT_NOT_ALLOWED;

  printfc("\n GSM Modem communication: port open ... ");
  std::string port = field_str(cfg.Port);
  int fd = open_modem_tty(port.c_str());
  if (fd < 0) {
    printfc("Unable to open port %s [Error: %i] !\n", port.c_str(), fd);
    std::string text = "Cannot open GSM modem port " + port + " !";
    printfc("\n");
    printfc("%s", text.c_str());
    printfc("\n");
    if (GSMModem_was_error_logged == 0) {
      GSMModem_was_error_logged = 1;
      Log_event(text.c_str(), LOG_PROGRAM);
    }
    GSMModem_Device = 0;
    GSM_Init = 0;
    return GSM_INIT_NO_PORT;
  }
  GSMModem_Device = fd;
  printfc("\n GSM Modem communication: port settings ... ");
  setup_modem_tty(fd);

  int result = GSM_INIT_OK;
  printfc("\n GSM Modem communication: check modem ... ");
  send_line("AT");
  if (wait_response("OK", WAIT_CHECK_MS) != 0) {
    printfc("\nGSM error: modem is not connected");
    result = GSM_INIT_NO_AT;
  }
  if (result == GSM_INIT_OK) {
    printfc("\n GSM Modem communication: init modem ... ");
    send_line(GSM_InitString);
    if (wait_response("OK", WAIT_CHECK_MS) != 0) {
      printfc("\nGSM error: GSM modem is not connected");
      result = GSM_INIT_NO_RESET;
    }
  }
  if (result == GSM_INIT_OK) {
    printfc("\n GSM Modem communication: set SMS centre ... ");
    send_line(std::string(GSM_SetSMC) + "=\"" + field_str(cfg.SMSCentre) + "\"");
    if (wait_response("OK", WAIT_SETTING_MS) != 0) result = GSM_INIT_NO_CENTRE;
  }
  if (result == GSM_INIT_OK) {
    printfc("\n GSM Modem communication: set SMS type ... ");
    send_line(std::string(GSM_SetMode) + "=0");
    if (wait_response("OK", WAIT_SETTING_MS) != 0) result = GSM_INIT_NO_PDU;
  }

  if (test_mode()) {
    printfc("\n GSM debug message: GSM virtual initialization OK");
    GSM_Init = 1;
    return GSM_INIT_OK;
  }
  if (result != GSM_INIT_OK) return GSM_CloseModem(result);
  GSM_Init = 1;
  return GSM_INIT_OK;
}

int GSM_CloseModem(int code) {
  int fd = GSMModem_Device.load();
  if (fd != 0) {
    printfc("\n GSM Modem communication port close ... ");
    close(fd);
    printfc("OK");
  }
  GSMModem_Device = 0;
  GSM_Init = 0;
  return code;
}

int GSM_SendSMS(const char *text, const SmsRecipient *recipients) {
  if (GSM_Init.load() == 0) GSM_OpenModem();
  if (GSM_Init.load() == 0) return GSM_SEND_NO_MODEM;
  if (text == nullptr) text = "";

  printfc("\n GSM Modem communication: send SMS to recipients ... ");
  int result = GSM_SEND_OK;
  for (int i = 0; i < MAX_SMS; i++) {
    const SmsRecipient &r = recipients[i];
    if (field_empty(r.Name)) continue;
    std::string name = field_str(r.Name);
    std::string number = field_str(r.TelNumber);
    printfc("\n GSM Modem communication: send SMS to %s [%s]", name.c_str(), number.c_str());
    int centre_part = 0;
    int length = GSM_BuildPDU(PDU, INI.SMSConfig.SMSCentre, number.c_str(), text, &centre_part);

    int fd = GSMModem_Device.load();
    if (fd != 0) tcflush(fd, TCIFLUSH);
    char command[32];
    int n = snprintf(command, sizeof command, "%s=%i\r", GSM_SendString, length - centre_part);
    GSMModem_SendData(command, n);
    if (wait_response(">", WAIT_PROMPT_MS) != 0) {
      result = GSM_SEND_FAILED;
      continue;
    }
    char hex[2 * GSM_PDU_SIZE + 1];
    GSMModem_SendData(hex, GSM_HexPDU(hex, PDU, length));
    if (wait_response("+CMGS:", length * WAIT_SENT_PER_OCTET_MS + WAIT_SENT_BASE_MS) != 0) result = GSM_SEND_FAILED;
  }
  return result;
}
