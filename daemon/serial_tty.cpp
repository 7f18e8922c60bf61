// The serial tty transport: opens the one served port as a raw 8N1 line,
// reads it a byte at a time (serial reader thread), writes frames (serial
// request thread) and restores the port's old attributes at the close (main
// thread).  Writes only its own file-local port state.  The device "USB"
// diverts every operation to the USB transport (usb_com.cpp) in the builds
// that have it.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "daemon/daemon.h"
#include "daemon/sharecom.h"
#include "daemon/usb_com.h"

char use_port[USE_PORT_WIDTH + 1] = "";

namespace {

int port = -1;          // descriptor of the open tty, -1 none
bool usb_path = false;  // the port is the USB interface
struct termios oldtio;  // attributes found at the open, restored at the close
struct termios newtio;  // attributes applied

// Line-speed code of a speed in baud; an unsupported speed gives 9600 (the
// start-up fill only passes the speeds of the model codes).
speed_t speed_code(u16 speed) {
  switch (speed) {
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    default: return B9600;
  }
}

}  // namespace

int setup_tty(u16 speed) {
  if (daemon_has_usb && strcmp(use_port, "USB") == 0) {
    // The port counts as open even without an adapter: every frame sent
    // later tries to open it again.
    usb_path = true;
    printfc("\nUSB communication is used !");
    USB_Debug_level = k_monitor;
    if (USB_COM_Init() != 0) printfc("\nUSB-RS232 adapter not found or cannot to open !");
    return 0;
  }
  int flags = O_RDWR | O_NOCTTY | O_CLOEXEC;
  if (!daemon_has_threads) flags |= O_NDELAY | O_NONBLOCK;
  int fd = open(use_port, flags);
  if (fd < 0) {
    printfc("Unable to open port %s [Error: %i] !\n", use_port, fd);
    return -1;
  }
  tcgetattr(fd, &oldtio);
  memset(&newtio, 0, sizeof newtio);
  newtio.c_iflag = IGNPAR;
  newtio.c_oflag = 0;
  newtio.c_cflag = CS8 | CREAD | CLOCAL;
  newtio.c_lflag = 0;
  cfsetispeed(&newtio, speed_code(speed));
  cfsetospeed(&newtio, speed_code(speed));
  newtio.c_cc[VMIN] = 1;
  newtio.c_cc[VTIME] = 0;
  tcflush(fd, TCIFLUSH);
  tcsetattr(fd, TCSANOW, &newtio);
  port = fd;
  return 0;
}

int close_tty(int index) {
  if (usb_path) {
    usb_path = false;
    USB_COM_Close();
    printfc("\nUSB communication is closed !");
    return index;
  }
  if (port < 0) return index;
  tcflush(port, TCIFLUSH);
  tcsetattr(port, TCSANOW, &oldtio);
  close(port);
  port = -1;
  return index;
}

int s_flush(int index) {
  (void)index;
  if (!usb_path && port >= 0) tcflush(port, TCIFLUSH);
  return 0;
}

int s_write_block(const u8 *data, int length) {
  if (usb_path) {
    // A transport found missing or disconnected is opened again first.
    if (USB_Opened.load() == 0) {
      USB_COM_Close();
      USB_COM_Init();
    }
    if (USB_Opened.load() != 0) Send_USB_Packet(data, length);
    return 0;
  }
  if (port < 0 || length <= 0) return 0;
  ssize_t r = write(port, data, static_cast<size_t>(length));
  (void)r;
  return 0;
}

int s_write(u8 byte) { return s_write_block(&byte, 1); }

int s_read() {
  if (usb_path || port < 0) return -1;
  if (daemon_has_threads) {
    // The blocking read waits in poll() instead, beside the worker's stop
    // pipe, so that a stop of the threads ends it at once.
    pollfd p = {port, POLLIN, 0};
    if (wait_input(&p, 1, -1) <= 0) return -1;
  }
  u8 byte = 0;
  ssize_t r = read(port, &byte, 1);
  return r == 1 ? byte : -1;
}

int s_port_fd() { return usb_path ? -1 : port; }

void set_RTS() {
  if (usb_path || port < 0) return;
  int lines = TIOCM_RTS;
  ioctl(port, TIOCMSET, &lines);
}

int ddelay(int n) { return n; }
