// The serial tty transport: opens the one served port as a raw 8N1 line,
// hands its input over a byte at a time (serial reader thread), writes frames (serial
// request thread), opens it again after a hang-up, an error or a lost link
// (before the next frame, on the request thread) and restores the port's old attributes at the close (main
// thread).  Writes only its own file-local port state.  The device "USB"
// diverts every operation to the USB transport (usb_com.cpp) in the builds
// that have it.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "daemon/daemon.h"
#include "daemon/device/device.h"
#include "daemon/device/usb_com.h"

char use_port[USE_PORT_WIDTH + 1] = "";

namespace {

void set_modem_lines(int fd, int lines) { ioctl(fd, TIOCMSET, &lines); }

}  // namespace

void (*tty_set_modem_lines)(int fd, int lines) = set_modem_lines;

namespace {

enum : int {
  READ_WAIT_MS = 1000,  // longest wait of the blocking read: it then looks at a reopened port
};

int port = -1;          // descriptor of the open tty, -1 none
bool usb_path = false;  // the port is the USB interface
struct termios oldtio;  // attributes found at the open, restored at the close
struct termios newtio;  // attributes applied
int open_flags = 0;     // flags of the open, for opening the port again
bool rts_only = false;  // set_RTS set the modem lines: a reopened port gets them too
// Input is taken from the tty in one read of what is waiting and handed to
// the reader a byte at a time, so a whole answer costs one read instead of
// a wait and a read per byte.  s_flush and a reopened port drop what was
// read ahead but not handed out yet, as the tty's own input is dropped:
// input_epoch counts them (request thread), the reader compares.
enum : int { READ_AHEAD = 64 };  // bytes of one read
u8 ahead[READ_AHEAD];            // read ahead, not handed out yet (reader only)
int ahead_len = 0, ahead_pos = 0;
unsigned ahead_epoch = 0;             // input_epoch when ahead was read (reader only)
std::atomic<unsigned> input_epoch{0};

// The port must be opened again before the next frame: set by the reader on
// a hang-up, an error or an end of file, and by the request engine when a
// unit's link is lost; cleared by the frame sender once it has reopened it.
std::atomic<bool> reopen_due{false};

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
    *usb_transport->debug_level = k_monitor;
    if (usb_transport->init() != 0) printfc("\nUSB-RS232 adapter not found or cannot to open !");
    return 0;
  }
  open_flags = O_RDWR | O_NOCTTY | O_CLOEXEC;
  if (!daemon_has_threads) open_flags |= O_NDELAY | O_NONBLOCK;
  int fd = open(use_port, open_flags);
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
  rts_only = false;
  reopen_due = false;
  return 0;
}

namespace {

// Opens use_port again in place of a dead descriptor (an unplugged adapter
// that is back, a pseudo-terminal made anew).  The new file takes the old
// descriptor's number, so the reader, which may still wait on the old one
// for a moment, never meets a number reused by another file.  True when
// the port is open again.
bool reopen_tty() {
  int fd = open(use_port, open_flags);
  if (fd < 0) return false;
  tcflush(fd, TCIFLUSH);
  input_epoch++;
  tcsetattr(fd, TCSANOW, &newtio);
  if (fd != port) {
    int r = dup2(fd, port);
    close(fd);
    if (r < 0) return false;
  }
  // The whole setup of the first open: the modem lines as well.
  if (rts_only) tty_set_modem_lines(port, TIOCM_RTS);
  reopen_due = false;
  printfc("\n\rSerial port %s opened again\n\r", use_port);
  return true;
}

}  // namespace

void s_reopen() {
  if (!usb_path && port >= 0) reopen_due = true;
}

int close_tty(int index) {
  if (usb_path) {
    usb_path = false;
    usb_transport->close();
    printfc("\nUSB communication is closed !");
    return index;
  }
  if (port < 0) return index;
  tcflush(port, TCIFLUSH);
  input_epoch++;
  tcsetattr(port, TCSANOW, &oldtio);
  close(port);
  port = -1;
  rts_only = false;
  return index;
}

int s_flush(int index) {
  (void)index;
  if (!usb_path && port >= 0) {
    tcflush(port, TCIFLUSH);
    input_epoch++;
  }
  return 0;
}

int s_write_block(const u8 *data, int length) {
  if (usb_path) {
    // A transport found missing or disconnected is opened again first.
    if (usb_transport->opened->load() == 0) {
      usb_transport->close();
      usb_transport->init();
    }
    if (usb_transport->opened->load() != 0) usb_transport->send(data, length);
    return 0;
  }
  if (port < 0 || length <= 0) return 0;
  if (reopen_due.load() && !reopen_tty()) return 0;
  ssize_t r = write(port, data, static_cast<size_t>(length));
  (void)r;
  return 0;
}

int s_write(u8 byte) { return s_write_block(&byte, 1); }

int s_read() {
  // A port waiting to be opened again is not read: a hung-up tty would
  // report its hang-up at once, again and again.
  if (usb_path || port < 0 || reopen_due.load()) return -1;
  if (ahead_pos < ahead_len && ahead_epoch == input_epoch.load()) return ahead[ahead_pos++];
  ahead_len = ahead_pos = 0;
  if (daemon_has_threads) {
    // The blocking read waits in poll() instead, beside the worker's stop
    // pipe, so that a stop of the threads ends it at once.
    pollfd p = {port, POLLIN, 0};
    if (wait_input(&p, 1, READ_WAIT_MS) <= 0) return -1;
    if ((p.revents & POLLIN) == 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      reopen_due = true;
      return -1;
    }
  }
  ahead_epoch = input_epoch.load();
  ssize_t r = read(port, ahead, sizeof ahead);
  if (r >= 1) {
    ahead_len = static_cast<int>(r);
    ahead_pos = 1;
    return ahead[0];
  }
  if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) reopen_due = true;
  return -1;
}

int s_port_fd() { return usb_path || reopen_due.load() ? -1 : port; }

void set_RTS() {
  if (usb_path || port < 0) return;
  rts_only = true;
  tty_set_modem_lines(port, TIOCM_RTS);
}

int ddelay(int n) { return n; }

int open_modem_tty(const char *path) {
  int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd == 0) {
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    fd = moved;
  }
  return fd;
}

void setup_modem_tty(int fd) {
  struct termios t;
  memset(&t, 0, sizeof t);
  t.c_cflag = CS8 | CREAD | CLOCAL;
  t.c_iflag = IGNPAR;
  t.c_oflag = 0;
  t.c_lflag = 0;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  tcsetattr(fd, TCSANOW, &t);
}
