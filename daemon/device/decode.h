// Status decoders of the serial families and the status word of a unit:
//   decode_dorix.cpp  acceptance of an answer (accept_RQ), DORIX decoding and
//                     the DORIX state derivation (serial request thread)
//   decode_vanto.cpp  VANTO status answers (serial reader thread)
//   status_word.cpp   the 16-bit status word and the on-battery period
// Each decoder has a pure core that takes the answer bytes, their count and
// the record, so tests feed byte strings; the wrappers with the system's
// names take the record from the store and the answer from the receiver.
#pragma once

#include <cstddef>

#include "common/basic.h"
#include "common/store.h"
#include "daemon/link/status_word.h"

/* ------------------------------------------------------------ decode_dorix.cpp */

// Results of accept_RQ / accept_answer.
enum AcceptResult : int {
  ACCEPT_OK = 0,          // the polled unit answered; its answer time and link status are fresh
  ACCEPT_NAK = 2,         // the unit refused the request (NAK)
  ACCEPT_BAD_CRC = 3,     // the check value of the answer was wrong
  ACCEPT_NOT_POLLED = 4,  // the answer names no unit, or not the polled one: count it as an
                          // error of the polled unit (like a check-value error), never as "OK"
};

// Kind of a DORIX answer (the value last_serial_packet takes).
enum DorixKind : u8 {
  DORIX_OTHER = 0,  // any other command echo: nothing is decoded
  DORIX_GI = 1,     // identification
  DORIX_GN = 2,     // nominal values
  DORIX_RS = 3,     // status bytes and measurements
  DORIX_RE = 4,     // further measurements
  DORIX_RC = 5,     // RC block
};

// Pending changes of one DORIX unit (family 21): the state byte and the four
// alarm flags must each last longer than [System] DelayOfAlarm before they are
// committed.  Times in seconds of the system clock, 0 = nothing pending.
struct DorixDebounce {
  u32 diff_time_status;  // first seen time of the pending state
  u8 stat_old;           // the pending state byte
  u32 diff_time_alarm;   // first seen time of the pending alarm flags
  u32 alarm_old;         // the pending alarm flags, bit k = flag k + 1
};
// One per slot, so a steady unit never cancels another unit's pending change.
// Written by prepocet_Dorix_stat only (serial request thread).
extern DorixDebounce dorix_debounce[MAX_UPS];

// The acceptance step of the request engine: takes the finished frame in the
// receive buffer (buffer, buf_ptr) for the family of the poll sent
// (actual_type), with the flags bolo_nak and bolo_badcrc of the receiver, and
// holds port_lock while it reads; the debounce clock is the wall time (wall_seconds).
// Results: ACCEPT_OK, ACCEPT_NAK, ACCEPT_BAD_CRC, or ACCEPT_NOT_POLLED when
// the polled unit (PortRequest.CurrentDevice) was not among the units the
// answer matched.
int accept_RQ();

// The core of accept_RQ for a good frame (n bytes) of the given family: marks
// every matching unit as heard (answer time from real_time, link status 0),
// decodes a DORIX answer into it and derives the state of a family-21 unit,
// with now as the debounce clock.  Writes last_serial_packet and
// dorix_error_control.  A VANTO answer only counts for a unit when it is
// that unit's own status answer (vanto_answer_heard).  Returns ACCEPT_OK
// when polled was among the matching units, else ACCEPT_NOT_POLLED.
int accept_answer(const u8 *frame, size_t n, u8 family, u16 polled, u32 now);

// Decodes a DORIX answer frame of n bytes into dd for a unit of family 21 or
// 30 by the kind of its command echo; data characters beyond the frame's
// data read as 0.  A GI answer stores its error-control digit in
// *error_control (when given).  Returns the DorixKind; nothing is decoded for
// DORIX_OTHER, for a frame that does not start with STX or for a NAK.
u8 dorix_decode(const u8 *frame, size_t n, u8 family, DeviceData &dd, u8 *error_control);

// prepocet_Dorix_stat: recompute the DORIX state of slot dev (family 21) from
// its status bytes, with the wall time (wall_seconds) and [System]
// DelayOfAlarm.
void prepocet_Dorix_stat(u16 dev);

// The core of prepocet_Dorix_stat for one record and its pending changes.
void dorix_state(DeviceRecord &rec, DorixDebounce &deb, u32 now, u32 delay);

/* ------------------------------------------------------------ decode_vanto.cpp */

// Pending change of one VANTO unit: answer bytes 19..34 (status bytes, state
// byte, alarm bytes) that differ from the committed ones.
struct VantoDebounce {
  u32 diff_time_alarm;  // first seen time of the pending pattern, 0 = none
  u8 buffer_old[16];    // the pending pattern
};
// One per slot.  Written by the VANTO decoders only (serial reader thread).
extern VantoDebounce vanto_debounce[MAX_UPS];

// Which VANTO decoder an answer of n bytes is for, for the given record: 1 the
// 103-byte answer (first byte 0xC0 or 0xF0 plus the unit's address, second
// byte 103), 2 the 164-byte answer (0xB0 0xA4), 0 none.  Only first bytes
// 0xB0 and 0xC0..0xF0 are decoded at all, so a variant-1 answer (0xF0 +
// address) is decoded for address 0 only.  The receiver decodes only
// answers with a nonzero kind.
int vanto_answer_kind(const DeviceRecord &rec, const u8 *frame, size_t n);

// Whether a VANTO answer of n bytes is the record's own status answer, so
// that it counts as heard: the 103-byte answer whose first byte is 0xC0 or
// 0xF0 plus the record's address (without wrapping), or the 164-byte answer.
// Unlike vanto_answer_kind it takes the variant-1 answers of every address;
// those of an address other than 0 are heard but not decoded.
bool vanto_answer_heard(const DeviceRecord &rec, const u8 *frame, size_t n);

// The bus address a frame of the given family names for the record: VANTO by
// the record's poll variant (0: byte 0 + 0x40, 1: byte 0 + 0x10, 2: the
// record's own address), DORIX byte 1 - 0x21; all modulo 256.  0xFF matches
// every unit.
u8 answer_address(const DeviceRecord &rec, const u8 *frame, size_t n, u8 family);

// prepocet_VANTO_stat: recompute a VANTO status answer.  Decodes the 103-byte
// answer (length bytes of it received) into slot dev, with the wall time
// (wall_seconds) and [System] DelayOfAlarm.  The answer is not changed.
void prepocet_VANTO_stat(u16 dev, const u8 *answer, size_t length);
// The same for the 164-byte extended answer.
void prepocet_VANTO_stat_ext(u16 dev, const u8 *answer, size_t length);

// The core of both: decodes an answer (extended: the 164-byte form) into rec;
// bytes beyond length read as 0.  now and delay drive the debounce.
void vanto_decode(DeviceRecord &rec, VantoDebounce &deb, const u8 *answer, size_t length,
                  bool extended, u32 now, u32 delay);

/* ------------------------------------------------------------- status_word.cpp */

// Rebuilds the status word DeviceRecord.UpsStatus of one record from its
// family's status bytes, refreshes its battery runtime and charge and keeps
// its on-battery period (start, seconds, count) against real_time.  A lost
// link (CommStatus above 200) adds bit 15 and ends the period.  Safe from any
// thread: all updates of status words run one at a time.
void UpravaUPSShutStatus(DeviceRecord *rec);

// Holds the status-word lock (and keeps the thread from being cancelled) for
// its lifetime: a decoder commits a new state and rebuilds the word under it,
// so no tick builds a word from a half-written commit.  One thread may hold
// it more than once (nested holders), e.g. around decode_state_message.
// It is also the lock of the device records among the daemon's threads:
// the device link decodes answers and writes link state under it, the
// engine writes its fields under it, and a reader in another thread copies
// a record under it (device_record_copy) instead of reading the store while
// a decoder writes.  Nothing that waits for another thread (a UPS request,
// a channel's I/O) runs while it is held.
class StatusWordLock {
public:
  StatusWordLock();
  ~StatusWordLock();
  StatusWordLock(const StatusWordLock &) = delete;
  StatusWordLock &operator=(const StatusWordLock &) = delete;

private:
  int old_cancel_state_;
};

// UpravaUPSShutStatus for a caller that already holds StatusWordLock.
void status_word_update(DeviceRecord &rec);

// Copies the device record of slot (0..15) out of the store under
// StatusWordLock, so the copy holds one state of the record.  Returns false
// (out untouched) for a slot outside 0..15 or without a store.
bool device_record_copy(int slot, DeviceRecord &out);
// The same for the record's data block only.
bool device_data_copy(int slot, DeviceData &out);

// SharedHeader.TimeToShutdown under StatusWordLock: the engine writes it
// each pass, the agent and the WAP server read it from their threads.  The
// read gives 0xFFFF without a store.
u16 shared_time_to_shutdown();
void set_shared_time_to_shutdown(u16 seconds);

// Copies into out the state message the decoders committed last for slot dev
// and returns 1; returns 0 (out untouched) when no state has been committed
// for the slot since the daemon started.  The request engine's success step
// restores the message with it instead of writing the on-line text over a
// committed "mains failure" (a unit on battery keeps showing it).
int decode_state_message(u16 dev, char (&out)[30]);
// Records msg as the committed message of rec's slot in the store (nothing
// for a record outside the store), ended inside its field like the record's
// Message after the commit's status word run.  The caller holds
// StatusWordLock.
void decode_note_message(const DeviceRecord &rec, const char (&msg)[30]);
// A decoder's commit of a new state, the caller holding StatusWordLock: the
// record's State and Message (noted as above), their copies in the data
// block with the link status, the status text, the answer time and its
// text, then the status word run.
void decode_commit_state(DeviceRecord &rec, u8 state, const char (&msg)[30]);
