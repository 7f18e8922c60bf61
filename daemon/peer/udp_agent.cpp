// The agent side of the peer protocol: checks one request and builds its
// answer from the device records (identification, status, device data,
// the browse list), hands a raw serial frame to udp_raw.cpp, or carries out
// a peer's switch-off or command request.  Runs in the network thread
// (through the receive path) and in the modem thread, one call at a time
// under its lock.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "daemon/daemon.h"
#include "daemon/device/decode.h"
#include "daemon/device/device.h"
#include "daemon/peer/peer.h"
#include "daemon/peer/ups_command.h"

std::atomic<u16> SM_Index{0};

namespace {

enum : int {
  DEV_ALL = 0xFFFF,          // Dev of a request for all devices
  COMMAND_PAYLOAD = 4,       // bytes of a switch-off or command payload
};

// udp_agent_parse uses the module state of the protocol and the port
// request block: one call at a time.
std::mutex agent_lock;

// Guessing the digest.  A 16-bit digest falls to a few thousand guesses a
// second, so wrong digests are limited twice: per sender address (5 a
// minute, then nothing at all is answered to that address for a minute) and
// across all senders, since any local user can send from every address of
// 127.0.0.0/8 (beyond 30 a minute, no wrong digest is answered for a
// minute).  While the door is closed to all, a right digest is answered only
// to an address that presented it before: were it answered to anybody, the
// silence to wrong digests would tell the right one at full speed.  The
// empty digest can never be right, so its refusal tells nothing: it is
// always refused with error 4 and never counted.
enum : int {
  GUESS_LIMIT = 5,            // wrong digests of one sender within GUESS_WINDOW_S that close its door
  GUESS_WINDOW_S = 60,        // seconds over which wrong digests are counted
  GUESS_BLOCK_S = 60,         // seconds without any answer once a limit is reached
  GUESS_TABLE = 64,           // senders followed; the stalest entry makes room
  GUESS_LIMIT_ALL = 30,       // wrong digests of all senders within GUESS_WINDOW_S that are still answered
  KNOWN_TABLE = 16,           // senders of a right digest remembered; the stalest makes room
};
// Wrong digests counted over a window of GUESS_WINDOW_S seconds; the one
// that reaches a limit closes the door for GUESS_BLOCK_S seconds.
struct GuessWindow {
  u32 first;          // real_time of the first wrong digest counted
  u32 closed_until;   // real_time up to which the door is closed
  u32 count;          // wrong digests since first

  bool closed(u32 now) const { return now < closed_until; }
  // Counts one wrong digest; true when it is the closing-th of the window,
  // which closes the door and starts the next window after it.
  bool count_closes(u32 now, u32 closing) {
    if (now - first >= GUESS_WINDOW_S) {
      first = now;
      count = 0;
    }
    if (++count < closing) return false;
    closed_until = now + GUESS_BLOCK_S;
    first = closed_until;
    count = 0;
    return true;
  }
};

struct Guesser {
  bool used;
  u32 sender;          // IPv4 address, network order (0: the modem line)
  GuessWindow window;  // its wrong digests; closed: the sender gets no answer
};
Guesser guessers[GUESS_TABLE];  // under agent_lock

// Wrong digests of all senders; closed: no wrong digest is answered.  Under
// agent_lock.
GuessWindow all_guesses;

// Senders that presented the right digest.  Under agent_lock.
struct KnownSender {
  bool used;
  u32 sender;  // IPv4 address, network order (0: the modem line)
  u32 last;    // real_time of its latest right digest
};
KnownSender known_senders[KNOWN_TABLE];

Guesser *find_guesser(u32 sender) {
  for (Guesser &g : guessers)
    if (g.used && g.sender == sender) return &g;
  return nullptr;
}

// The sender is shut out just now.
bool sender_blocked(u32 sender, u32 now) {
  Guesser *g = find_guesser(sender);
  return g != nullptr && g->window.closed(now);
}

// Counts a wrong digest of the sender; the one that reaches the limit
// shuts the sender out for GUESS_BLOCK_S and says so in the event log.
void count_wrong_digest(u32 sender, u32 now) {
  Guesser *g = find_guesser(sender);
  if (g == nullptr) {
    g = &guessers[0];
    for (Guesser &c : guessers) {
      if (!c.used) {
        g = &c;
        break;
      }
      if (c.window.first < g->window.first && !c.window.closed(now)) g = &c;
    }
    *g = Guesser{true, sender, GuessWindow{now, 0, 0}};
  }
  if (!g->window.count_closes(now, GUESS_LIMIT)) return;
  u8 b[4];
  memcpy(b, &sender, sizeof b);
  char text[96];
  snprintf(text, sizeof text, "%d wrong passwords from %u.%u.%u.%u: no answers to it for %d seconds",
           static_cast<int>(GUESS_LIMIT), b[0], b[1], b[2], b[3], static_cast<int>(GUESS_BLOCK_S));
  printfc("\n\r%s\n\r", text);
  Log_event(text, LOG_PROGRAM);
}

// No wrong digest of any sender is answered just now.
bool all_closed(u32 now) { return all_guesses.closed(now); }

// Counts a wrong digest across all senders.  true when it is not to be
// answered: the door was closed already (such a digest is not counted), or
// this one is beyond the limit and closes it for GUESS_BLOCK_S, which the
// event log says once.
bool count_wrong_digest_of_all(u32 now) {
  if (all_closed(now)) return true;
  if (!all_guesses.count_closes(now, GUESS_LIMIT_ALL + 1)) return false;
  char text[128];
  snprintf(text, sizeof text,
           "More than %d wrong passwords within a minute from all senders: no answers to wrong passwords for %d "
           "seconds",
           static_cast<int>(GUESS_LIMIT_ALL), static_cast<int>(GUESS_BLOCK_S));
  printfc("\n\r%s\n\r", text);
  Log_event(text, LOG_PROGRAM);
  return true;
}

bool known_sender(u32 sender) {
  for (const KnownSender &k : known_senders)
    if (k.used && k.sender == sender) return true;
  return false;
}

// Remembers a sender of the right digest.
void remember_sender(u32 sender, u32 now) {
  KnownSender *slot = &known_senders[0];
  for (KnownSender &k : known_senders) {
    if (k.used && k.sender == sender) {
      k.last = now;
      return;
    }
    if (!k.used) {
      if (slot->used) slot = &k;
    } else if (slot->used && k.last < slot->last) {
      slot = &k;
    }
  }
  *slot = KnownSender{true, sender, now};
}

// The request's header, in host order; fields beyond a short datagram are 0.
UdpHeader request_header(const u8 *request, s32 length) {
  u8 image[UDP_HEADER_SIZE];
  memset(image, 0, sizeof image);
  if (request != nullptr && length > 0)
    memcpy(image, request, static_cast<size_t>(length < UDP_HEADER_SIZE ? length : UDP_HEADER_SIZE));
  UdpHeader h;
  memcpy(&h, image, sizeof h);
  return h;
}

// Copies n payload bytes of the request into out, bytes beyond the datagram
// as 0.  true when the datagram held all n.
bool request_payload(const u8 *request, s32 length, size_t n, u8 *out) {
  memset(out, 0, n);
  s32 have = length - UDP_HEADER_SIZE;
  if (request == nullptr || have <= 0) return n == 0;
  size_t take = static_cast<size_t>(have) < n ? static_cast<size_t>(have) : n;
  memcpy(out, request + UDP_HEADER_SIZE, take);
  return take == n;
}

UdpHeader response_header(const u8 *response) {
  UdpHeader h;
  memcpy(&h, response, sizeof h);
  return h;
}

void set_response_header(u8 *response, const UdpHeader &h) { memcpy(response, &h, sizeof h); }

bool slot_named(int slot) {
  return SM != nullptr && slot >= 0 && slot < MAX_UPS && SM_DEV[slot] != nullptr && SM_DEV[slot]->Name[0] != '\0';
}

// A copy of the record of slot: the answers are built from a copy taken
// under the record lock, never from a record a decoder is writing.
void copy_record(int slot, DeviceRecord *out) { device_record_copy(slot, *out); }

u16 time_to_shutdown() { return shared_time_to_shutdown(); }

void ignored_command() { printfc(" !!! Ignored remote UPS command !!! \n\r"); }

}  // namespace

void SendError(u8 *response, s32 *response_length, u16 code) {
  UdpHeader h = response_header(response);
  ErrorRecord e;
  e.Ident = static_cast<u8>(h.Ident & 0xFF);
  e.Code = code;
  h.Ident = UDP_ERROR;
  set_response_header(response, h);
  put_error_record(e, response + UDP_HEADER_SIZE);
  *response_length = UDP_HEADER_SIZE + static_cast<s32>(sizeof(ErrorRecord));
  if (k_monitor1 > 1) printfc("UDP  : SendError %u ", static_cast<unsigned>(code));
}

void GetIdentif(const u8 *request, s32 length, u8 *response, s32 *response_length) {
  int slot = request_header(request, length).Dev - 1;
  DeviceRecord rec;
  copy_record(slot, &rec);
  IdentRecord r;
  memset(&r, 0, sizeof r);
  memcpy(r.Name, rec.Name, sizeof r.Name);
  memcpy(r.Host, rec.Host, sizeof r.Host);
  r.DeviceNo = rec.DeviceNo;
  r.Address = rec.Address;
  memcpy(r.ConnText, rec.ConnText, sizeof r.ConnText);
  r.Family = rec.Family;
  r.Connection = rec.Connection;
  r.IdentWord = rec.IdentWord;
  memcpy(r.DataReserved, rec.DeviceData.Reserved202, sizeof r.DataReserved);
  r.TimeToShutdown = time_to_shutdown();
  memcpy(r.ModelCode, rec.ModelCode, sizeof r.ModelCode);
  put_ident_record(r, response + UDP_HEADER_SIZE);
  *response_length = UDP_HEADER_SIZE + static_cast<s32>(sizeof r);
}

void GetStatus(const u8 *request, s32 length, u8 *response, s32 *response_length) {
  int slot = request_header(request, length).Dev - 1;
  DeviceRecord rec;
  copy_record(slot, &rec);
  StatusRecord r;
  memset(&r, 0, sizeof r);
  r.DataValid = rec.DataValid;
  r.State = rec.State;
  memcpy(r.Message, rec.Message, sizeof r.Message);
  r.CommStatus = rec.CommStatus;
  memcpy(r.StatusText, rec.StatusText, sizeof r.StatusText);
  r.TimeToShutdown = time_to_shutdown();
  put_status_record(r, response + UDP_HEADER_SIZE);
  *response_length = UDP_HEADER_SIZE + static_cast<s32>(sizeof r);
}

void GetDevData(const u8 *request, s32 length, u8 *response, s32 *response_length) {
  int slot = request_header(request, length).Dev - 1;
  DeviceRecord rec;
  copy_record(slot, &rec);
  // Every configured unit is answered with its block, also one not read yet
  // or reached over a modem or SNMP connection.  The copy is converted,
  // never the block in the store.
  interchange_data(rec.Family, &rec.DeviceData);
  memcpy(response + UDP_HEADER_SIZE, &rec.DeviceData, sizeof rec.DeviceData);
  *response_length = UDP_HEADER_SIZE + static_cast<s32>(sizeof rec.DeviceData);
}

void GetBrowseData(const u8 *request, s32 length, u8 *response, s32 *response_length, s32 socket) {
  (void)request;
  (void)length;
  UdpHeader h = response_header(response);
  for (int slot = 0; slot < MAX_UPS; slot++) {
    if (!slot_named(slot)) continue;
    DeviceRecord rec;
    copy_record(slot, &rec);
    BrowseRecord b;
    memset(&b, 0, sizeof b);
    copy_field(b.Version, sizeof b.Version, local_version);
    copy_field(b.Platform, sizeof b.Platform, local_platform);
    copy_field(b.IpAddr, sizeof b.IpAddr, local_ipaddr);
    memcpy(b.Name, rec.Name, sizeof b.Name);
    b.Family = rec.Family;
    b.Connection = rec.Connection;
    memcpy(b.Serial, rec.Serial, sizeof b.Serial);
    b.DeviceNo = static_cast<u16>(slot + 1);
    memcpy(b.ModelCode, rec.ModelCode, sizeof b.ModelCode);
    memcpy(b.StatusText, rec.StatusText, sizeof b.StatusText);
    memcpy(b.Message, rec.Message, sizeof b.Message);
    b.TimeToShutdown = time_to_shutdown();

    u8 datagram[UDP_HEADER_SIZE + sizeof(BrowseRecord)];
    UdpHeader wire = h;
    wire.Size = sizeof(BrowseRecord);
    wire.Password = 0;
    set_response_header(response, wire);
    put_browse_record(b, response + UDP_HEADER_SIZE);
    swap_udp_header(&wire);
    memcpy(datagram, &wire, sizeof wire);
    memcpy(datagram + UDP_HEADER_SIZE, response + UDP_HEADER_SIZE, sizeof(BrowseRecord));
    udp_rs_send_datagram(socket, datagram, static_cast<s32>(sizeof datagram));
  }
  set_response_header(response, h);
  *response_length = UDP_HEADER_SIZE;
}

namespace {

// udp_agent_parse under the agent's lock.  *wait_raw: a SET_RQ of the modem
// line whose result the caller waits for once the lock is released.
int parse_locked(const u8 *request, s32 length, u8 *response, s32 *response_length, u32 sender, s32 socket,
                 u16 sender_port, bool *wait_raw) {
  UdpHeader rq = request_header(request, length);
  UdpHeader rs = rq;
  rs.ActualPacket = 0;
  rs.TotalPackets = 1;
  rs.Size = 0;
  rs.Password = 0;
  rs.RR = 1;
  set_response_header(response, rs);
  *response_length = UDP_HEADER_SIZE;

  if (rq.RR != 0) return 0;

  u16 digest = INI.SystemSettings.PasswordProtection;
  u32 now = real_time.load();
  bool refused = false;
  if (digest != 0) {
    refused = true;
    if (rq.Password == 0) {
      // The empty digest: refused, never a guess.
      SendError(response, response_length, UDP_ERR_WRONG_PASSWORD);
    } else if (sender_blocked(sender, now)) {
      // Not even a right digest is answered: that answer would tell the guess.
      if (k_monitor1 > 1) printfc(" request not answered: too many wrong passwords ");
    } else if (rq.Password != digest) {
      count_wrong_digest(sender, now);
      if (count_wrong_digest_of_all(now)) {
        if (k_monitor1 > 1) printfc(" request not answered: too many wrong passwords from all senders ");
      } else {
        SendError(response, response_length, UDP_ERR_WRONG_PASSWORD);
      }
    } else if (all_closed(now) && !known_sender(sender)) {
      if (k_monitor1 > 1) printfc(" request not answered: too many wrong passwords from all senders ");
    } else {
      remember_sender(sender, now);
      refused = false;
    }
  }
  if (!refused) {
    if (k_monitor1 > 1) printfc("Decoded device number : %u", static_cast<unsigned>(rq.Dev));
    bool dev_ok = rq.Dev != 0 && (rq.Dev <= MAX_UPS || rq.Dev == DEV_ALL);
    bool read_request = rq.Ident == GET_IDENTIF || rq.Ident == GET_STATUS || rq.Ident == GET_DEVDATA;
    bool ignore_remote = INI.SystemSettings.IgnoreRemoteUPSCommands != 0;
    u8 payload[COMMAND_PAYLOAD];
    if (!dev_ok) {
      SendError(response, response_length, UDP_ERR_BAD_DEVICE_NUMBER);
    } else if (read_request && rq.Dev == DEV_ALL) {
      if (k_monitor1) printfc("UDP  : Receive Broadcast RESPONSE from [%u] ... OK ", static_cast<unsigned>(sender));
    } else if (read_request && !slot_named(rq.Dev - 1)) {
      SendError(response, response_length, UDP_ERR_BAD_DEVICE);
    } else {
      switch (rq.Ident) {
        case GET_IDENTIF:
          if (k_monitor1 > 1) printfc("Receive RQ UDP GET_IDENTIF packet ... ");
          GetIdentif(request, length, response, response_length);
          break;
        case GET_STATUS:
          if (k_monitor1 > 1) printfc("Receive RQ UDP GET_STATUS packet ... ");
          GetStatus(request, length, response, response_length);
          break;
        case GET_DEVDATA:
          if (k_monitor1 > 1) printfc("Receive RQ UDP GET_DEVDATA packet ... ");
          GetDevData(request, length, response, response_length);
          break;
        case SET_RQ:
          // A raw frame obeys the rules of the switch-off and command requests.
          if (rq.Dev == DEV_ALL) {
            SendError(response, response_length, UDP_ERR_BAD_DEVICE_NUMBER);
          } else if (ignore_remote) {
            ignored_command();
          } else if (length < UDP_HEADER_SIZE + static_cast<s32>(sizeof(RawRequestRecord))) {
            if (k_monitor1 > 1) printfc(" UPS RAW REQUEST : short request of %d bytes \n", static_cast<int>(length));
          } else if (socket != 0) {
            sockaddr_in from;
            memset(&from, 0, sizeof from);
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = sender;
            from.sin_port = sender_port;
            udp_raw_start(request, length, response, response_length, socket, from);
          } else {
            *wait_raw = true;
          }
          break;
        case SET_UPSSHUTDOWN: {
          if (k_monitor1 > 1) printfc("Receive RQ UDP SET_UPSSHUTDOWN packet ... ");
          bool complete = request_payload(request, length, COMMAND_PAYLOAD, payload);
          u16 delay = get_le16(payload);
          u16 restart = get_le16(payload + 2);
          u16 index = static_cast<u16>(rq.Dev - 1);
          if (index >= MAX_UPS) {
            if (k_monitor1 > 1) printfc(" UPS SHUTDOWN : bad device number %u \n", static_cast<unsigned>(index));
          } else if (!complete) {
            // A cut request would switch off with a restart time of 0.
            if (k_monitor1 > 1) printfc(" UPS SHUTDOWN : short request of %d bytes \n", static_cast<int>(length));
          } else {
            if (k_monitor1 > 1)
              printfc(" UPS SHUTDOWN DELAY: %u sec     REBOOT:  %u min \n\r", static_cast<unsigned>(delay),
                      static_cast<unsigned>(restart));
            if (!ignore_remote)
              KovantUPSOFF(index, delay, restart);
            else
              ignored_command();
          }
          break;
        }
        case SET_UPSCOMMAND: {
          if (k_monitor1 > 1) printfc("Receive RQ UDP SET_UPSCOMMAND packet ... ");
          bool complete = request_payload(request, length, COMMAND_PAYLOAD, payload);
          u16 command = get_le16(payload);
          u16 value = get_le16(payload + 2);
          u16 index = static_cast<u16>(rq.Dev - 1);
          if (index >= MAX_UPS) {
            if (k_monitor1 > 1) printfc(" UPS COMMAND : bad device number %u \n", static_cast<unsigned>(index));
          } else if (!complete) {
            if (k_monitor1 > 1) printfc(" UPS COMMAND : short request of %d bytes \n", static_cast<int>(length));
          } else {
            if (k_monitor1 > 1)
              printfc(" UPS COMMAND : %u     Delay:  %u sec \n", static_cast<unsigned>(command),
                      static_cast<unsigned>(value));
            if (!ignore_remote)
              KovantUPSCommand(index, command, value);
            else
              ignored_command();
          }
          break;
        }
        case GET_BROWSEDATA:
          if (k_monitor1 > 1) printfc("Receive RQ UDP GET_BROWSEDATA packet ... ");
          GetBrowseData(request, length, response, response_length, socket);
          break;
        default:
          // Without a terminal the report goes to the communication trace.
          if (isatty(STDERR_FILENO))
            perror(" Unknow UDP request.");
          else
            zapis_stat_com(" Unknow UDP request.");
          SendError(response, response_length, UDP_ERR_UNKNOWN_TYPE);
          break;
      }
    }
  }
  return 1;
}

}  // namespace

int udp_agent_parse(const u8 *request, s32 length, u8 *response, s32 *response_length, u32 sender, s32 socket,
                    u16 sender_port) {
  LinkNoCancel no_cancel;
  bool wait_raw = false;
  int result;
  {
    std::lock_guard<std::mutex> guard(agent_lock);
    result = parse_locked(request, length, response, response_length, sender, socket, sender_port, &wait_raw);
  }
  if (result == 0) return 0;
  // The modem line's raw frame is awaited without the lock, so that the
  // network thread goes on answering meanwhile.
  if (wait_raw) SetRQ(request, length, response, response_length);
  UdpHeader done = response_header(response);
  done.Size = static_cast<u32>(*response_length - UDP_HEADER_SIZE);
  set_response_header(response, done);
  return 1;
}

void udp_agent_sign(u8 *response, s32 response_length) {
  u16 digest = INI.SystemSettings.PasswordProtection;
  if (digest == 0) return;
  UdpHeader h = response_header(response);
  bool wrong_password_reply = h.Ident == UDP_ERROR &&
                              response_length >= UDP_HEADER_SIZE + static_cast<s32>(sizeof(ErrorRecord)) &&
                              get_error_record(response + UDP_HEADER_SIZE).Code == UDP_ERR_WRONG_PASSWORD;
  if (wrong_password_reply) return;
  h.Password = digest;
  set_response_header(response, h);
}

void udp_agent_forget_guesses() {
  std::lock_guard<std::mutex> guard(agent_lock);
  memset(guessers, 0, sizeof guessers);
  memset(&all_guesses, 0, sizeof all_guesses);
  memset(known_senders, 0, sizeof known_senders);
}
