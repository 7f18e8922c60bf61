// The WAP server: WTP and WSP datagrams on eight UDP ports answered with
// WBXML-encoded WML decks.  Grouped by the file that defines each part:
//   wap_server.cpp  sockets, the datagram parsers and the answer datagrams
//   wap_deck.cpp    the WSP Reply of a Get: the WML deck builder
//   wap_query.cpp   the URL-encoded form parser of a Get's query
// Everything here runs in the WAP worker thread only (the fuzz target and the
// unit tests call the same functions on their own thread).
#pragma once

#include <netinet/in.h>

#include <string>
#include <vector>

#include "common/common.h"

enum : int {
  WAP_PORTS = 8,              // UDP ports [WapConfig] Port .. Port + 7
  WAP_DEFAULT_PORT = 9200,    // base port when [WapConfig] Port is 0
  WAP_WTP_PORT_INDEX = 1,     // the socket on Port + 1 carries WSP over WTP
  WAP_DATAGRAM_MAX = 1400,    // octets of a datagram read or sent
  WAP_PAYLOAD_MAX = 1400,     // octets of the buffer an answer payload is built in
  WAP_REPLY_MAX = 1397,       // octets of a WSP Reply: the datagram less the 3-octet WTP header
  WAP_URI_MAX = 255,          // characters of a Get's URI kept
  WAP_TRACE_WIDTH = 250,      // characters of one trace line; a longer one is cut
  WAP_UINTVAR_MAX = 5,        // octets of a WSP variable-length unsigned integer
};

/* ------------------------------------------------------------ wap_server.cpp
 * Module state: written by the WAP thread only. */
extern s32 WAP_Init;                          // 1 once the eight sockets are open and bound (WAP_Open, WAP_Close)
extern s32 incoming_socket[WAP_PORTS];        // the UDP sockets (create_input_sockets)
extern s32 incoming_socket_port[WAP_PORTS];   // their ports, Port + 0 .. Port + 7 (create_input_sockets)
extern s32 serversessionid;                   // last WSP session identifier given out, 0 at start (Connect answers)

// The record one received datagram is handed on in (allocated per datagram,
// freed after the answer).
struct VIGENT_PACKED WapDatagram {
  u32 SourceKind;                 // always 1
  char Source[40];                // the sender as "%d.%d.%d.%d:%d"
  u32 DestinationKind;            // always 1
  char Destination[40];           // "0.0.0.0:%d" with the receiving socket's port
  u32 Length;                     // datagram length, 1..1400
  u8 Data[WAP_DATAGRAM_MAX];      // the datagram
};
static_assert(sizeof(WapDatagram) == 1492, "WapDatagram layout");

// One decoded WSP header item.
struct WspVariant {
  s32 Kind = 0;         // 0 none (a length-prefixed value), 1 integer, 2 text
  s32 Integer = 0;      // value of a short integer
  bool HasText = false; // Text holds a text item
  std::string Text;     // copy of a text item, without its terminating 0x00
};

// What the answer to one datagram is; the datagram processors send it.
enum WapAnswerKind : u8 {
  WAP_ANSWER_NONE = 0,    // nothing is sent
  WAP_ANSWER_RESULT = 1,  // a WTP Result carrying Payload
  WAP_ANSWER_CL = 2,      // a connectionless reply carrying Payload
};
struct WapAnswer {
  u8 Kind = WAP_ANSWER_NONE;  // WapAnswerKind
  u8 Ack = 0;                 // 1: a WTP Ack goes out before the Result
  u16 Tid = 0;                // transaction identifier of the request (one octet when connectionless)
  s32 Length = 0;             // octets in Payload
  u8 Payload[WAP_PAYLOAD_MAX];
};

// The base port of the eight sockets: [WapConfig] Port, 9200 when it is 0.
u16 wap_base_port();

// One server step (what WAP_Timer runs): opens the sockets on first use,
// polls them without waiting and answers one datagram of every readable
// socket.  0 normally (also when nothing was waiting); 1 when the sockets
// cannot be opened; 4 when polling them fails (the sockets are then closed,
// so the next thread opens them anew).
int wap_step();

// Opens the sockets (create_input_sockets): 0 and WAP_Init = 1 on success,
// else 2 with no socket left open.
int WAP_Open();
// Closes the eight sockets when WAP_Init is set and clears it.  Returns code.
int WAP_Close(int code);
// Creates and binds the eight sockets on Port + 0 .. Port + 7 of any local
// address.  0 = done; 1 = a socket cannot be created; 2 = a port cannot be
// bound (also a port above 65535).  After a failure none stays open.
int create_input_sockets();

// Decides the answer to a datagram of the WTP port (Port + 1) / of a
// connectionless port.  Every length is checked against the datagram's end.
// A Get that the end cuts short is answered with the octets that are there
// (its URI up to the end, its header items up to the first cut one); one
// with an empty URI or an unreadable URI length is not.  A datagram that is
// empty, shorter than its WTP header, a Connect that does not fit, or
// neither a Get nor a Connect is traced and gets the kind WAP_ANSWER_NONE.
// A Connect over WTP takes the next session identifier.  Returns answer.Kind.
int wtpwsp_answer(const u8 *data, s32 length, WapAnswer &answer);
int wsp_answer(const u8 *data, s32 length, WapAnswer &answer);

// Handles one datagram of the WTP port / of a connectionless port: traces
// it, decides the answer and sends it from socket to sender.
void process_wtpwsp_datagram(const WapDatagram &record, int socket, const sockaddr_in &sender);
void process_wsp_datagram(const WapDatagram &record, int socket, const sockaddr_in &sender);

// Writes the WSP ConnectReply of session into payload (at least 8 octets):
// 0x02, the session identifier as a variable-length integer, 0x00, 0x00.
void process_connect(s32 session, u8 *payload, s32 &length);

// Frame payload (at most 1397 / 1399 octets) as a WTP Result / a
// connectionless reply, or build a WTP Ack, and send it to sender from
// socket.  0 = the whole datagram went out; 1 = it did not (traced with the
// system error number); 2 = the payload is too long for a datagram.
int send_response(const u8 *payload, s32 length, int socket, const sockaddr_in &sender, u16 tid);
int send_ack(int socket, const sockaddr_in &sender, u16 tid);
int send_cl_response(const u8 *payload, s32 length, int socket, const sockaddr_in &sender, u16 tid);

// Decodes a WSP variable-length unsigned integer from at most available
// octets: value = value x 128 + (octet AND 0x7F) while bit 7 is set, then
// once more for the last octet; count = octets used.  0 = decoded; 1 = it
// runs past the available octets, is longer than 5 octets or exceeds 32 bits.
int get_uintvar(const u8 *octets, s32 available, s32 &count, u32 &value);
// Appends value as a variable-length unsigned integer (1..5 octets) at out;
// returns the octets written.
s32 put_uintvar(u8 *out, u32 value);
// Decodes one WSP header item from at most available octets: bit 7 set a
// short integer (Kind 1, count 1); 0x1F a length-prefixed value (count = 1 +
// the length's octets + the length, Kind 0); 0x00..0x1E a short length
// (count = 1 + the octet, Kind 0); 0x20..0x7F a terminated text (Kind 2,
// count = its length + 1).  0 = decoded; 1 = the item runs past the
// available octets (a text without its 0x00 among them, for one).
int compact_get_variant(const u8 *octets, s32 available, WspVariant &variant, s32 &count);
// Traces a variant: an integer with "%ld", a text between double quotes (or
// NULL without text), anything else as "*UNKNOWN_VALUE*".  Nothing calls it.
void print_variant(const WspVariant &variant);
// Formats "%d.%d.%d.%d:%d" from a 32-bit address (most significant octet
// first) and a port into text (size bytes); returns text.
char *represent_ip_addr(char *text, size_t size, u32 address, int port);
// At trace level above 5 traces every octet (printable ones but '#' as
// themselves, the others as "#%02x"), then "\n\r".
void dump_datagram(const u8 *octets, s32 length);
// Walks the capabilities of a WSP Connect (each: a length, an identifier
// octet whose bits 6..0 count, parameters) and at trace level above 3
// traces one line each.  0 = walked; 1 = a capability runs past length octets
// or has no identifier.
int dump_capabilities(const u8 *octets, s32 length);

/* -------------------------------------------------------------- wap_deck.cpp
 * The deck being built: octets go straight into the caller's buffer.  Every
 * append checks the room left first and keeps one octet in reserve for the
 * END of every element still open, so a cut deck still closes its
 * paragraph, card and deck.  Once one append does not fit, the deck is cut:
 * nothing but the closing octets is written after it. */
struct WapBuffer {
  u8 *Data;           // the buffer, at least Limit octets
  s32 Length = 0;     // octets written
  s32 Limit = 0;      // octets the deck may take
  s32 Open = 0;       // elements opened whose END is still to come (their octets are reserved)
  s32 Skipped = 0;    // elements whose opening was left out after the cut
  bool Cut = false;   // an append did not fit: the rest of the content is left out
};

// Builds into payload (at least WAP_REPLY_MAX octets) the WSP Reply for the
// requested URI (a terminated text of at most 255 characters): the fixed
// reply header and one WML deck chosen by the URI's query; sets length (at
// most WAP_REPLY_MAX).
void process_get(const char *uri, u8 *payload, s32 &length);

// The appends of the deck; each writes all of its octets or none (false,
// and the deck is cut from then on).
bool addchar(WapBuffer &deck, u8 octet);                  // one octet
bool addstring(WapBuffer &deck, const char *text);        // the text and its 0x00
bool addtext(WapBuffer &deck, const char *text);          // 0x03, the text, 0x00 (inline string)
bool addpar(WapBuffer &deck, const char *text);           // 0x60, 0x03, text, 0x00, 0x01
// 0xDC; 0x4B and the URL after "http://", or 0x4A and the URL; 0x03 ... 0x00;
// 0x01; 0x03, label, 0x00; 0x01.
bool addlink(WapBuffer &deck, const char *url, const char *label);
// Opens a card: 0xE7, 0x55, 0x03, id, 0x00, then (with a title) 0x36, 0x03,
// title, 0x00, and 0x01; its closing END is reserved.
bool addbegincard(WapBuffer &deck, const char *id, const char *title);
// Opens a paragraph (0x60); its closing END is reserved.
bool addbeginpar(WapBuffer &deck);
// Closes the innermost open element (0x01); an element left out after the
// cut is closed without an octet.
void addend(WapBuffer &deck);

/* ------------------------------------------------------------- wap_query.cpp */

// One parsed query: field names and values in query order (a field without
// '=' has the value ""); Count is at least 1.
struct HttpFormParser {
  std::vector<std::string> Names;
  std::vector<std::string> Values;
  s32 Count = 0;
};

// Decodes the URL-encoded query and fills parser (allocated with new by the
// caller); returns parser.
HttpFormParser *buildhttpformparser(HttpFormParser *parser, const char *query);
// Frees the names, the values and the record itself.
void destroyhttpformparser(HttpFormParser *parser);
// The value of the first field named exactly name, or null when none is.
const char *GetFieldByName(const HttpFormParser *parser, const char *name);
// Decodes query into output (at least strlen(query) + 1 octets): '+' to a
// blank, %XY to its byte (0xFF for an invalid pair, nothing for a carriage
// return), '&' to a 0 byte between fields; a '%' without two characters
// after it ends the decoding.  Returns the number of fields (at least 1).
s32 read_form(const char *query, char *output);
// The same, also giving the offset in output where each field starts, so
// that a decoded 0 byte ends only its own field's text.
s32 read_form_fields(const char *query, char *output, std::vector<size_t> &starts);
// Value of a hexadecimal text (0-9, a-f, A-F, any length, taken modulo
// 2^31); -1 as soon as another character occurs.
int hextoint(const char *text);
