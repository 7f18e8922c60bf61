// The status console vigentpanel: its program-wide state and the functions of
// its modules, grouped by the file that defines them.  Single-threaded; the
// signal handlers only set panel_stop.
//   panel_program.cpp  options, start-up, the main menu, terminal and signals
//   acquisition.cpp    the private record SMDEV, its UDP socket, the steps
//   requester.cpp      the requesting side of the peer protocol
//   selection.cpp      device selection: local list, remote form, connect
//   eventlog.cpp       the event-log browser
//   password.cpp       the console password (config.bin); digest.cpp its
//                      SHA-256, HMAC and PBKDF2
//   panel_stubs.cpp    the screens and UPS functions entered from the menu
#pragma once

#include <netinet/in.h>

#include <csignal>
#include <cstddef>
#include <string>

#include "common/common.h"
#include "daemon/link/link.h"

/* --------------------------------------------------------- panel_program.cpp */

enum : u16 {
  SM_INDEX_NONE = 0xFFFF,     // no device selected
  SM_INDEX_REMOTE = 0xFFFE,   // the remote device (Actual_IPAddress, Actual_Device)
  SM_INDEX_REMOTE_B = 0xFFFD, // second value of the identification mode (not set here)
};

enum : int {
  PANEL_HOST_WIDTH = 19,      // characters of Actual_IPAddress that are used
  PANEL_KEY_STEP_MS = 250,    // longest wait for a key: the menus' liveness steps
  STALE_HEARTBEAT_S = 5,      // heartbeat older than this: the daemon is not running
};

// Exit statuses of the program.
enum : int {
  PANEL_EXIT_OK = 0,
  PANEL_EXIT_NO_RECORD = 1,
  PANEL_EXIT_NO_INI = 2,
  PANEL_EXIT_NO_TEXT_MEMORY = 4,
  PANEL_EXIT_NO_LANGUAGE = 5,
  PANEL_EXIT_NO_STORE = 6,
  PANEL_EXIT_NO_SOCKET = 8,
};

// The selection (set at start-up, changed by selection.cpp only): 0..15 a
// local slot, SM_INDEX_REMOTE the remote device, SM_INDEX_NONE none.
extern u16 SM_Index;
// Host (at most 19 characters, NUL-terminated) and device number of the remote
// device.  Command line, [Network] defaults, selection.cpp.
extern char Actual_IPAddress[20];
extern u16 Actual_Device;
// 1 while the remote target came from the command line or RemoteAutoStart and
// has not been through the connect step yet; selection.cpp clears it.
extern u8 remote_connect_pending;
// The console's private device record, from which every screen paints.
// Allocated (zeroed) at start; written by acquisition.cpp and selection.cpp.
extern DeviceRecord *SMDEV;
// Page the screens show next: 0 none, 1..6 the pages, 99 the error page.
extern u8 actual_screen;
// The console's line buffer: the lists of the screens and the event log.
enum : int { DEV_TXT_LINES = 10000, DEV_TXT_WIDTH = 80 };
extern char dev_txt[DEV_TXT_LINES][DEV_TXT_WIDTH];
// The console's own program directory as started (config.bin lives there);
// ProgramDir holds the same.
extern char panel_own_dir[256];
// The number of the stop signal (SIGINT, SIGTERM or SIGHUP) once one came,
// else 0: every loop ends as its leave item does, and the program ends in
// order (terminal restored, store left).
extern volatile std::sig_atomic_t panel_stop;

// The program: start-up, main menu, the orderly end.  Returns the exit status.
int panel_main(int argc, char **argv);

// The options of the command line (argv[1..]) applied to SM_Index,
// Actual_IPAddress, Actual_Device and the debug switches, with their
// messages on standard output.  Returns 1 when a host was named.
int panel_options(int argc, char **argv);

// Daemon liveness: clears SharedHeader.AgentRunning when the heartbeat is
// more than STALE_HEARTBEAT_S seconds old.  Returns the flag afterwards (0
// without a store).
int daemon_alive();

// One key for the menus: waits at most timeout_ms (PANEL_KEY_STEP_MS when
// negative) and returns the byte, KEY_NONE, or KEY_EOF at the end of the
// input, a hang-up or a stop signal.  CR and LF come back as KEY_ENTER; an
// escape sequence as KEY_UP or KEY_DOWN (ESC, one byte, then 'A' or 'B'),
// any other one (and ESC alone) as KEY_IGNORED.
int panel_key(int timeout_ms = -1);

// The operator has gone: a stop signal came, or descriptor 0 has hung up or
// reached the end of its input.  Looks without waiting and takes no key.
bool panel_input_gone();

// Terminal modes around a line entry: line mode (echo, cursor shown) or the
// password mode (no echo, cursor shown); panel_raw_mode goes back to the raw
// keyboard mode with the cursor hidden and white text.
void panel_line_mode();
void panel_password_mode();
void panel_raw_mode();

// The message screen of several screens: clear, cursor to `row`, rules of
// styles 1 and 3, text centred in the frame, rules of styles 3, 1 and 1.
void message_screen(const char *text, int row = 8);

// Waits ms milliseconds unless a stop signal comes first.
void panel_pause(u32 ms);

/* ----------------------------------------------------------- acquisition.cpp */

// The console's UDP socket (0 = none), bound to SharedHeader.ActivePort.
extern s32 active_udp_socket;
// The acquisition state (see acquisition.cpp).
extern u8 TCPIP_index;
extern u32 lastrqtime;
extern u32 lastcomtime;
extern u32 last_tcpip_response;
extern int tcpip_errors;
extern int ready_status;
extern u8 ready_udp_data;
extern int comm_lost;

enum : int {
  PORT_TRIES = 20,            // ports tried from [Network] Port + 2
  LANG_NO_DATA = 448,         // no data (yet)
  LANG_LINK_LOST = 398,       // the remote link is lost
  LANG_BAD_PASSWORD = 393,    // password refused
  LANG_READING = 500,         // waiting screen
  READ_LIMIT_S = 9,           // read_data gives up after more than this many seconds
};

// Publishes the ports and opens the socket on the first free port from
// [Network] Port + 2.  0 done, 1 no socket.
int open_port();
// Closes the socket (if open); active_udp_socket becomes 0.
void close_port();
// Writes the active port to the debug channel.
void set_port();
// For the selected device (nothing when none): the waiting screen, then
// read_data; when that finds no data actual_screen becomes 99.  A remote
// target from the command line or RemoteAutoStart whose daemon refuses the
// empty password goes through the connect step first.
void load_data();
// Runs acquisition steps until data is there or the wait is over (for the
// remote device also when its daemon refused the password).  0 data, 1 none.
int read_data();
// 1 when SMDEV carries the marks of a refused password (CommStatus 251 with
// ErrorCount 0xFF).
int password_refused();
// One acquisition step.
void TimerProcedure();

/* ------------------------------------------------------------- requester.cpp */

enum : int {
  BROWSE_MAX = 255,           // browse records kept
  BROWSE_HOST_WIDTH = 127,    // characters of a browse sender's address
  BROWSE_PENDING_S = 5,       // browse answers are taken this long after the request
  PROBE_WAIT_S = 5,           // password probe: wait for the answer
  PACKET_BROWSE_ONE = 200,    // udp_rq_send type: GET_BROWSEDATA to one host
};

// Buffers and addresses of the module (see requester.cpp).
extern u8 out_packet1[UDP_PACKET_MAX];
extern s32 out_length1;
extern u8 in_packet[UDP_PACKET_MAX];
extern s32 in_length;
extern sockaddr_in from_request;
extern sockaddr_in from_receive;
extern char last_snmp_peer_name[BROWSE_HOST_WIDTH + 1];
extern u16 request_device;
extern u8 TCPIP_in_receive;
extern BrowseRecord BrowseData[BROWSE_MAX];
extern int BrowseDataIndex;
extern int BrowseBadIndex;
extern char BrowseRemoteIPAddress[BROWSE_MAX][BROWSE_HOST_WIDTH + 1];

// Builds and sends one request (types of PacketType, or 200: a browse request
// to one host).  0 sent (also when the send failed), 1 bad address (nothing
// sent), 9 no socket.
int udp_rq_send(s32 socket, u16 type, const char *host, u16 device, const u8 *data, u16 length,
                u8 connection, u16 password);
// Reads one datagram and, when it passes the answer checks, applies it to
// record.  0 a datagram was read (applied or dropped), 1 none waiting, 2 read
// error, 9 no socket, 200 called while a datagram is processed.
int udp_receive(s32 socket, DeviceRecord *record);

// Results of answer_check.
enum AnswerCheck : int {
  ANSWER_OK = 0,
  ANSWER_SHORT = 1,           // shorter than the header or its type's record
  ANSWER_NOT_RESPONSE = 2,    // RR is not 1
  ANSWER_FOREIGN = 3,         // another address or port than the last request's
  ANSWER_OTHER_DEVICE = 4,    // Dev is not the last request's device number
  ANSWER_NO_BROWSE = 5,       // a browse answer while no browse is pending
};
// The answer checks on a datagram (header in host order) of length bytes
// from `from`, against the last request (from_request, request_device).
AnswerCheck answer_check(const u8 *datagram, s32 length, const sockaddr_in &from);
// Applies one answer that passed the checks (header in host order) to the
// record: the password check, then analyze_data (and a SET_RQ answer into the
// RemoteRequest block).  The bytes of in_packet-like buffers beyond length
// are never read.
void answer_apply(const u8 *datagram, s32 length, DeviceRecord *record);
// Applies one answer to the record, by its type.
void analyze_data(const u8 *datagram, u16 device, DeviceRecord *record, s32 length);
// Judges browse record index: 0 keep, 1 no agent address, 3 device number 0,
// 4 family not accepted, 99 duplicate.
int BadBrowseData(int index);
// Probes a remote daemon with the digest: 0 an answer came, 1 the password
// was refused, 2 no answer within PROBE_WAIT_S seconds.
int CheckUDPPassword(const char *host, u16 device, u16 password);
// The console's variant of the status-word rule (capacity 0xFFFF when lost).
void UpravaUPSShutStatus(DeviceRecord *record);
// While the selection is remote applies RemoteIdent to the record: 0; else 1.
int CopyRemote(DeviceRecord *record);
// Forgets the browse list and the pending browse (tests).
void browse_forget();

/* ------------------------------------------------------------- selection.cpp */

// Main-menu item 1.
void select_ups();
void print_select_ups(int position);
void select_local();
void print_select_local(int position);
void select_remote();
void print_select_remote(int position, const char *address, u16 device);
// The connect step of the remote form for host and device: the probe, the
// password question when the daemon refuses the empty digest, and on success
// the remote selection with a fresh SMDEV.  refused: the daemon has just
// refused the empty digest, so the question comes without a probe of its
// own (nothing is sent until the password is typed).  1 selected, 0 nothing
// changed.
int connect_remote(const char *address, u16 device, bool refused = false);
// Sets up SMDEV for the remote device with the accepted digest.
void setup_remote_record(const char *address, u16 device, u16 digest);
// The positions the local list's arrow visits, top to bottom: the named
// slots (1..16 for slots 0..15), then the back item 18.
int local_next(int position, int direction);

/* -------------------------------------------------------------- eventlog.cpp */

enum : int {
  LOG_PAGE_LINES = 6,         // lines of one page
  LOG_READ_MAX = 255,         // characters of one read
  LOG_LINE_WIDTH = 79,        // characters of a shown line
};

// Reads the event log of SharedHeader.ProgramDir into dev_txt: the newest
// DEV_TXT_LINES lines of 3 or more characters, each without its line end,
// clipped to LOG_LINE_WIDTH characters, control characters replaced.
// Returns the number of lines, -1 when the file cannot be opened.
int read_eventlog(const char *path);
// Main-menu item 3.
void view_eventlog();
void paint_log(int lines, int page, int pages, int position);

/* -------------------------------------------------------------- password.cpp */

enum : int {
  CONFIG_RECORD_SIZE = 32,
  CONFIG_FORMAT_PBKDF2 = 1,   // format byte of a record of this encoding
  CONFIG_SALT_SIZE = 15,
  CONFIG_HASH_SIZE = 16,
  CONFIG_ITERATIONS = 100000, // PBKDF2-HMAC-SHA256 iterations
  PASSWORD_MAX = 30,          // characters of a console password
};

// The record as last read or written; need_password 1 while the password has
// not been given in this run.
extern u8 skonfig[CONFIG_RECORD_SIZE];
extern u8 need_password;

// Reads config.bin of the console's own directory into skonfig: 1 read,
// -1 missing (skonfig cleared: no password), -2 exists but is not a regular
// file or cannot be read whole (skonfig unchanged; the check refuses).  It
// is opened without blocking and without following a link.
int LoadConfig();
// Writes skonfig as config.bin (mode 0600, temporary file and rename): 1 done,
// -1 cannot be created, -2 not written whole.
int SaveConfig();
// Encodes text into record: 32 NULs for an empty text; else the format byte,
// the salt (salt given: those CONFIG_SALT_SIZE bytes; none: fresh random
// ones) and the PBKDF2 digest.  Returns 0, or -1 when no random salt could
// be had (record cleared).
int EncodePassword(const char *text, u8 *record, const u8 *salt = nullptr);
// 1 when text is the password of record (constant-time comparison), else 0;
// a record of an unknown format matches nothing.
int password_matches(const char *text, const u8 *record);
// Asks for the password when one is set: 1 allowed, 0 refused.
int check_password();
// Lets the operator set a new password.
void change_password();

/* ----------------------------------------------------------- panel_stubs.cpp */

// The screens: paints the current page, waits for one Enter and returns the
// selected menu position through position (6: the operator left).
void paint_screen(int *position);
// The UPS-functions menu.
void ups_functions();
