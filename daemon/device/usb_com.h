// The USB transports of the serial link: UPS units on a HID interface
// (vendor 0x0A6D, products 0x0005 and 0x0006, 4-byte reports) or on a
// USB-serial bridge (vendor 0x04B4, product 0x5500, 8-byte reports with a
// count byte), reached through the endpoint nodes of the host's generic USB
// driver.  The tty layer (serial_tty.cpp) diverts the device "USB" here; the
// serial receive step reads reports with Get_USB_Packet, both through
// usb_transport.  vigentd only: the builds without USB have no transport.
//
// Threads: the serial request thread opens, sends and closes (through the
// tty layer); the serial reader thread reads.  Every open, close, read and
// write of a node is serialised by one lock of usb_com.cpp, so a descriptor
// is never closed under a read and reused for another node.
#pragma once

#include <sys/types.h>

#include <atomic>

#include "common/common.h"

/* ---------------------------------------------------------------- usb_com.cpp
 * Module state.  The interface state below is written by USB_COM_Init,
 * USB_COM_Close and Send_USB_Packet (serial request thread; the start-up fill
 * and the stop on the main thread) and by Get_USB_Packet when it finds the
 * device gone (serial reader thread). */

enum : int {
  USB_KIND_NONE = -1,    // no interface open
  USB_KIND_HID5 = 0,     // HID interface, vendor 0x0A6D product 0x0005
  USB_KIND_HID6 = 1,     // HID interface, vendor 0x0A6D product 0x0006
  USB_KIND_BRIDGE = 2,   // USB-serial bridge, vendor 0x04B4 product 0x5500
  USB_NODE_CLOSED = -1,  // descriptor of a node that is not open
  USB_PACKET_MAX = 8,    // most data bytes Get_USB_Packet places in its buffer
  USB_NAME_WIDTH = 250,  // characters of a node path
};

// Kind of the open interface, USB_KIND_NONE when none.
extern std::atomic<s32> usb_type;
// 1 while an interface is open and usable.
extern std::atomic<s32> USB_Opened;
// -1 at start, 1 after the first successful open: nonzero means the nodes
// may need closing.
extern std::atomic<s32> USB_fd;
// Trace level of the transport, 1 at start; USB_COM_Init copies k_monitor.
extern std::atomic<s32> USB_Debug_level;
// Descriptors of the open nodes, USB_NODE_CLOSED (-1) when closed (0 is a
// valid descriptor).  Used only under the transport's lock.
extern s32 devstat_fd, ctrl_fd, ctrlstat_fd, iin_fd, iinstat_fd, iout_fd, ioutstat_fd;

// Starts the transport: probes the three device directories in order and
// opens the first interface found.  0 = open; 1 = no interface (also in a
// build without USB support).
int USB_COM_Init();
// Closes every open node.  USB_Opened = 0.  Returns 0.
int USB_COM_Close();
// Sends length bytes of a frame as reports, 200 ms apart; the transport is
// started again first when it is not open.  0 = sent; 1 = nothing to send;
// 2 = a report failed (the rest of the frame is dropped; on a disconnection
// the interface is marked closed); 3 = no interface.
int Send_USB_Packet(const u8 *data, int length);
// Reads one IN report and places its data bytes in out, which holds at
// least USB_PACKET_MAX bytes.  Returns their number, 0 when none (nothing
// waiting, no interface, an error, or a disconnection, which marks the
// interface closed).
int Get_USB_Packet(u8 *out);
// The character '0'..'9', 'A'..'F' of the low four bits of v.
char getHexNybble(u8 v);
// Prints each byte as a blank and two upper-case hexadecimal digits, then
// "\n", on the debug channel.
void printHexChars(const u8 *data, int length);

/* --------------------------------------- usb_com.cpp (variants/no_usb.cpp)
 * The transport as the tty layer and the serial receive step reach it.
 * usb_com.cpp points it at the calls above; vigentd_lite and vigentd_mono
 * define it as null in daemon/variants/no_usb.cpp, so they carry none of
 * the transport.  Only used while daemon_has_usb is true. */
struct UsbTransport {
  int (*init)();                                  // USB_COM_Init
  int (*close)();                                 // USB_COM_Close
  int (*send)(const u8 *data, int length);        // Send_USB_Packet
  int (*get)(u8 *out);                            // Get_USB_Packet
  void (*print_hex)(const u8 *data, int length);  // printHexChars
  std::atomic<s32> *opened;                       // &USB_Opened
  std::atomic<s32> *debug_level;                  // &USB_Debug_level
};
extern const UsbTransport *const usb_transport;

/* ---------------------------------------------------------------- usb_node.cpp
 * The node layer under the transport.  A node path is either a device node
 * of the generic USB driver (opened, read and written with the ordinary
 * calls) or a UNIX socket standing in for one (tests serve them from a fake
 * device).  The root of the node tree is "/dev/usb"; test hook: the
 * environment variable VIGENT_USB_ROOT, read once at the first use, replaces
 * it (nothing else changes it).
 *
 * A socket node is a SOCK_SEQPACKET connection per open node.  Every call is
 * one request message and one reply message; numbers are 32-bit
 * little-endian:
 *   open   'O' flags            reply: result (0, or -errno: the open fails)
 *   read   'R' count flags      reply: result (bytes, or -errno) + the bytes
 *   write  'W' data...          reply: result (bytes written, or -errno)
 * flags are the open flags (O_NONBLOCK tells a non-blocking node).  A peer
 * that has gone (end of the connection, a reset, a broken pipe) gives ENODEV,
 * as a disconnected device does; a reply that does not come within
 * USB_NODE_REPLY_MS gives ETIMEDOUT and ends the connection. */

enum : int {
  USB_NODE_REPLY_MS = 2000,  // ms a socket node gets to answer one call
};

// The root directory of the node tree ("/dev/usb" unless the test hook says otherwise).
const char *usb_root();
// The host's architecture name, asked at every call: the system's answer
// (uname machine), or the environment variable VIGENT_USB_ARCH when set (a
// test hook; nothing else sets it).
std::string usb_architecture();
// Opens a node for exclusive use with flags (O_RDONLY, O_WRONLY or O_RDWR,
// maybe O_NONBLOCK).  The descriptor (never 0, 1 or 2, so console output
// can never reach a node), or -1 with errno.
int usb_node_open(const char *path, int flags);
// Reads at most count bytes: their number, or -1 with errno (EAGAIN when a
// non-blocking node has nothing, ENODEV when the device is gone).
ssize_t usb_node_read(int fd, void *data, size_t count);
// Writes count bytes in one call: the number written, or -1 with errno.
ssize_t usb_node_write(int fd, const void *data, size_t count);
// Closes a node; nothing for a negative descriptor.
void usb_node_close(int fd);
