// The device link of the daemon, the map of daemon/device/:
//   serial_tty.cpp     the tty transport (declared here)
//   serial_frames.cpp  the frames and their check values (here)
//   serial_rx.cpp      the receive state machine and the answer dispatch (here)
//   serial_engine.cpp  the serial request engine (here)
//   decode_vanto.cpp, decode_dorix.cpp, status_word.cpp
//                      decoding answers into device records (decode.h)
//   usb_com.cpp, usb_node.cpp
//                      the USB transport, vigentd only (usb_com.h)
// The communication trace is the link library's (daemon/link/trace.h).
// Grouped by the file that defines each global; every global names its
// writer thread beside it.
//
// Threads: the serial reader runs spracuj_port (serial_rx.cpp); the serial
// request thread runs TimerProcessing (serial_engine.cpp) and through it the
// frame builder and sender (serial_frames.cpp).  vigentd_mono runs both in
// its main loop.  The two meet through the atomic flags of serial_rx.cpp.
//
// The receive globals keep their historic names (`buffer`, ...): files that
// include this header must not name their own variables after them, or the
// -Wshadow warning fires.
#pragma once

#include <pthread.h>

#include <atomic>

#include "common/common.h"
#include "daemon/link/trace.h"

/* ------------------------------------------------------------ serial_tty.cpp
 * The tty transport: one port, opened once at start-up, read one byte at a
 * time by the serial reader, written one frame at a time by the frame sender. */

enum : int {
  USE_PORT_WIDTH = 100,  // characters of the device path
};

// Device path of the served port, copied from [Serial_00] Device by
// open_serial_port (main thread, before setup_tty); "USB" selects the USB
// transport in the builds that have it.  Read-only afterwards.
extern char use_port[USE_PORT_WIDTH + 1];

// Opens use_port as a raw 8N1 line at speed baud (300 .. 38400; another value
// gives 9600) and keeps its old attributes for close_tty.  0 = ready (also on
// the USB path, even when no adapter was found), -1 = the device cannot be
// opened.  The descriptor is close-on-exec.
int setup_tty(u16 speed);
// Opens the port of a modem (GSM or dial-up) for reading and writing,
// non-blocking and without becoming the controlling terminal.  Descriptor 0
// stands for "closed" in the modems' device fields, so a port that got
// descriptor 0 is moved above 2.  Returns the descriptor, or the open's
// negative result.
int open_modem_tty(const char *path);
// Sets a modem's port to a raw 9600 8N1 line: receiver on, modem control
// lines ignored, parity errors ignored, no output processing, reads return
// after one byte.
void setup_modem_tty(int fd);
// Restores the attributes found at the open and closes the port; nothing
// when no port is open.  Returns index (ignored otherwise: one port).
int close_tty(int index);
// Discards bytes received but not yet read.  Returns 0.
int s_flush(int index);
// Writes length bytes in one write call, after opening the port again when
// that is due (nothing is written while it cannot be opened); a failed or
// short write is not reported (the request engine's time-out covers a lost
// frame).  Returns 0.
int s_write_block(const u8 *data, int length);
// The same for one byte.  Returns 0.
int s_write(u8 byte);
// Reads at most one byte: the byte (0..255), or -1 when none came (always -1
// on the USB path, with no port open and while the port waits to be opened
// again).  Blocks in vigentd and vigentd_lite, at most about a second;
// returns at once in vigentd_mono.  A hang-up, an error or an end of file
// has the port opened again before the next frame.
int s_read();
// Asks for the tty to be closed and opened again before the next frame (a
// unit's link is lost); nothing on the USB path, which reopens by itself.
void s_reopen();
// The descriptor of the open tty, -1 when none is open (and on the USB path,
// and while the port waits to be opened again): what a wait for received
// bytes watches.
int s_port_fd();
// Sets the modem-control outputs to RTS alone (DTR dropped).  Failures (a
// pty has no modem lines) are ignored; nothing on the USB path.  A port
// opened again later gets the same setting.
void set_RTS();
// Sets the modem-control outputs of descriptor fd to lines (one TIOCMSET
// call, its result ignored).  Test seam: a pseudo-terminal has no modem
// lines to read back, so tests put a recorder here.
extern void (*tty_set_modem_lines)(int fd, int lines);
// Returns n at once, without pausing.
int ddelay(int n);

/* ---------------------------------------------------------- serial_frames.cpp
 * Frames and check values of both families, the frame sender, the start, end
 * and NAK rules the receiver applies, and the request frame builder set_RQ. */

enum : int {
  FRAME_MAX = 280,       // bytes of one frame sent
  STX = 0x02,            // start of a DORIX frame
  ETX = 0x03,            // end of a DORIX frame
  NAK = 0x15,            // DORIX acknowledgement byte of a refused request
};

// Error-control digit of the last DORIX identification answer: nonzero =
// CRC-16 check values, 0 = byte sums.  Written by accept_RQ (serial request
// thread); read by the check-value code of both threads.
extern std::atomic<u8> dorix_error_control;
// Kind of the last ASCII poll request or answer: 1 GI, 2 GN, 3 RS, 4 RE,
// 5 RC, 0 other.  Written by set_RQ and accept_RQ (serial request thread).
extern std::atomic<u8> last_serial_packet;
// Family of the last frame sent, 0xFF before the first one.  Written by
// set_RQ (serial request thread); read by the receiver and accept_RQ.
extern std::atomic<u8> actual_type;
// Bus address of the unit last polled.  Written by set_RQ (serial request thread).
extern std::atomic<u8> actual_address;
// The last six bytes received, oldest first.  Serial reader only (header
// shifts every byte in, spracuj_port zeroes it at each frame end).
extern u8 LAST_DATA[6];
// Send buffer of the frame sender and its copy of the frame last sent.
// Serial request thread only.
extern u8 bufff[FRAME_MAX];
// The request frame being built by set_RQ and its length.  Serial request thread only.
extern u8 buffer2[FRAME_MAX];
extern s32 buf_ptr2;

// 1 while a raw request is out: PortRequest.RequestStatus is 0xFE and its
// RequestCode 3001 or 3002.  0 also when the store is not attached.
int raw_request_out();

// The 16-bit check value of the first length bytes of frame: kind 14 the
// byte sum (bytes 0..99 only when length is 101); kinds 21, 30 and 99 the
// CRC-16 or the byte sum of bytes 1..length-1, by the rule of the port's
// error-control digit; 0 for other kinds and for an empty frame.
u16 calc_CRC(u8 kind, const u8 *frame, int length);
// Writes the four check characters of bytes 1..n-1 at offsets n..n+3 of
// frame for kinds 21, 30 and 99 (frame must hold n + 4 bytes); nothing for
// other kinds.  Returns kind.  The caller appends ETX.
u8 vytvor_crc(u8 kind, u8 *frame, int n);
// Checks the check value of a received frame of n bytes: 0 accepted, 1 wrong.
// While a raw request is out every frame is accepted.  A VANTO frame shorter
// than 3 bytes and a DORIX frame shorter than 7 bytes count as wrong.
int test_crc(u8 kind, const u8 *frame, int n);
// posli_paket - "send a packet": resets the receive side, discards unread
// input and writes the n bytes (at most FRAME_MAX; more are cut) in one call.
// Returns 0: write errors are not reported.
int posli_paket(u8 kind, const u8 *frame, int n);
// Start rule, called for every received byte: shifts byte into LAST_DATA and
// returns 1 when it completes a frame start (the frame begins with the byte
// before it), else 0; sets *expected to the VANTO frame length it recognised.
int header(u8 kind, u8 byte, s32 *expected);
// koniec - "end": 1 when the frame being collected in `buffer` is complete
// by the end rule of kind (VANTO: expected bytes; DORIX: ETX), else 0.
int koniec(u8 kind, s32 expected);
// prislo_nak - "a NAK came": 1 when the collected DORIX answer is a NAK.
int prislo_nak(u8 kind);
// Builds and sends one request: a poll of the unit in slot (code 0 or
// 801..805) or the raw frame of the port request block (code 3001 or 3002,
// slot unused), and arms the engine for the answer.  0 = sent; 1 = code not
// in the table, or slot above 15 (nothing sent); 5 = the unit's family is 255
// (nothing sent).  Serial request thread.
int set_RQ(u8 slot, u16 code);

/* ------------------------------------------------------------- serial_rx.cpp
 * The receive state machine and the answer dispatch.  Serial reader thread. */

enum : int {
  RX_BUFFER_SIZE = 2200,  // bytes of the receive buffer; longer frames are cut
};

// The frame being collected or the last one collected; byte 0 is its first
// byte.  Written by the serial reader; the request engine reads it (and
// posli_paket clears byte 0) only while port_lock is 1 or no frame is expected.
extern u8 buffer[RX_BUFFER_SIZE];
// Bytes in `buffer`.  Serial reader; posli_paket sets it to 0 before each request.
extern std::atomic<s32> buf_ptr;
// zapisuj - "collect": 1 while a frame is being collected.  Serial reader;
// init_RQ clears it (serial request thread).
extern std::atomic<s32> zapisuj;
// Receive guard: 1 from a frame end until the frame has been consumed; the
// reader drops every byte meanwhile.  Set by the reader at a frame end and by
// the engine while it reads the buffer; cleared by the dispatcher, the
// acceptance step and the engine's time-out.  The engine also holds it at 1
// from the end of a raw request (answered, timed out or given up by its
// writer) until it sends the next frame, so that a late answer to the raw
// frame is dropped rather than taken for a polled unit's answer.
extern std::atomic<s32> port_lock;
// cakaj_data - "wait for data": 1 while the answer of a request is awaited.
// Set by set_RQ (serial request thread); cleared by the reader at every frame end.
extern std::atomic<s32> cakaj_data;
// bolo_nak - "there was a NAK", bolo_badcrc - "there was a bad check value":
// why the ended frame was refused.  Set by the reader; consumed and cleared
// by accept_RQ (serial request thread).
extern std::atomic<s32> bolo_nak;
extern std::atomic<s32> bolo_badcrc;
// Slot of the device record the dispatcher is testing or decoding into; the
// VANTO decoders read it.  Serial reader only.
extern u16 dev_ii;

// spracuj_port - "process the port": feeds one received byte to the receive
// state machine.  Serial reader thread.
void spracuj_port(u8 byte);
// spracuj_data - "process the data": hands the good frame in `buffer` to the
// named serial records it addresses; VANTO status answers are decoded there.
void spracuj_data();
// zapis_status - "write the status": decodes the VANTO answer in `buffer`
// into record dev_ii unless the record is busy.  Kinds 21 and 30: nothing.
void zapis_status(u8 kind);

/* --------------------------------------------------------- serial_engine.cpp
 * The serial request engine: round robin polling, pacing, time-outs, error
 * counting and the raw requests of the port request block.  Serial request
 * thread (vigentd_mono: main loop). */

enum : int {
  POLL_FAMILIES = 50,    // rows of the poll tables, indexed by DeviceFamily
  POLL_STEPS = 15,       // columns of run_packet
  DEBUG_MESS_WIDTH = 50, // characters of a trace summary text
  LOCK_HOLD_MAX = 4,     // s a writer may hold PortRequest.Lock with nothing queued
};

// Requests of one poll cycle per family (14: 1, 21: 6, 30: 4, others 0).
extern const u8 max_run_packet[POLL_FAMILIES];
// RequestCode of each poll step per family.
extern const u16 run_packet[POLL_FAMILIES][POLL_STEPS];

// Number of the served serial port: 1.  Constant.
extern s32 ComPort;
// Answer time-out in s: PortState.CheckInterval10 / 10 + 4.  Written by
// init_sercom (main thread) before the threads start; read-only afterwards.
extern s32 TIMEOUT;
// A request is outstanding.  Written by set_RQ and the engine (serial request
// thread) and by init_sercom.
extern std::atomic<u8> wait_packet;
// posli_odpoved - "send the answer": the receiver switch, re-armed to 1 by
// init_RQ and init_sercom; nothing else reads it.
extern std::atomic<s32> posli_odpoved;
// Time of the last send, accepted answer or time-out; time-outs count from
// it.  Serial request thread (init_sercom at start).
extern std::atomic<u32> read_last_time;
// Time the last poll request was sent; the pacing counts from it.  Serial
// request thread.
extern std::atomic<u32> Last_Pool;
// Time from which a held PortRequest.Lock counts towards its forced release:
// when the engine first saw it taken, or the last tick its raw request was
// still queued or out; 0 = not stamped.  Serial request thread.
extern std::atomic<u32> read_RQLock_clock;
// The trace line being built and its two summary texts: of the polled unit
// (debug_mess) and of the raw request (debug_mess2).  Serial request thread.
extern char debug_mess1[2 * DEBUG_MESS_WIDTH];
extern char debug_mess[DEBUG_MESS_WIDTH];
extern char debug_mess2[DEBUG_MESS_WIDTH];

// The body of the serial request step: one tick (RunQuorell), then real_time
// := now and the link-alive stamp of every named serial unit of the port.
// Returns arg.
int TimerProcessing(int arg);
// One tick of the engine: status words, the lock watchdog, time-outs, the
// answer, and at most one frame sent.  A queued raw request goes out at the
// first tick with no request outstanding, without the CheckRate pacing of
// the polls.  Returns arg.
int RunQuorell(int arg);
// 1 when a request may be sent: no unit is current, no request is
// outstanding, or its time-out has passed; else 0.
int can_send();
// 1 when the answer of the outstanding request has ended (cakaj_data 0 and
// wait_packet set); else 0.
int packet_ready();
// 1 when the next tick has work that does not wait for the clock: an ended
// answer (packet_ready) or a queued raw request; else 0.  Everything else
// the tick does waits for a new second of real_time.
int tick_due_now();
// Re-arms the receive side after an error: with unlock, first frees an
// abandoned PortRequest.Lock (one with no raw request queued or out) and
// discards pending input; then no request is outstanding, with next the
// round robin moves on, and the receiver is reset.
void init_RQ(int next, int unlock);
// Moves PortRequest.CurrentDevice to the next named serial unit (connection
// 0) after it, round robin, or to 16 when there is none, without a pause.
// Nothing while a request is outstanding.
void next_dev();
// PortRequest.CurrentDevice of the store with atomic operations: the request
// engine moves it on while the serial reader reads it.  The load gives 16
// (none) without a store.
u16 current_device_load();
void current_device_store(u16 slot);

// Takes the port request block for a raw request of this daemon.  The
// daemon's own writers (shutdown, scheduler, sensors, peers) serialise on one
// flag, and PortRequest.Lock is taken 0 -> 1 with an atomic compare-and-swap
// on the shared byte, so the status console's writer cannot take it at the
// same time.  Returns 1 when taken (the caller fills the block, queues it,
// waits for the end and calls port_request_give on the same thread; until
// then the thread is not cancelled), 0 when another writer holds it or no
// store is attached (nothing is held then; try again later).
int port_request_take();
// Frees the port request block taken by port_request_take on this thread.
void port_request_give();
// The same pair for a holder that keeps the block across the steps of a
// loop (the agent's raw requests): cancellation is not held off, and any
// thread may release what another claimed.  1 claimed, 0 not.
int port_request_claim();
void port_request_release();

