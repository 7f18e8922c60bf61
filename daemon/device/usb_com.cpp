// The USB transports: probing and opening a HID interface or a USB-serial
// bridge through the generic USB driver's endpoint nodes (usb_node.cpp),
// packing frames into reports and unpacking IN reports.  Run by the serial
// request thread (open, send, close; the main thread at start-up and stop)
// and the serial reader thread (read); one lock serialises every node
// operation.  Writes the module state of usb_com.h.  Linked into vigentd
// only; vigentd_lite and vigentd_mono link daemon/variants/no_usb.cpp instead.
#include "daemon/device/usb_com.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "daemon/daemon.h"
#include "daemon/device/device.h"

const bool daemon_has_usb = true;

std::atomic<s32> usb_type{USB_KIND_NONE};
std::atomic<s32> USB_Opened{0};
std::atomic<s32> USB_fd{-1};
std::atomic<s32> USB_Debug_level{1};
s32 devstat_fd = USB_NODE_CLOSED, ctrl_fd = USB_NODE_CLOSED, ctrlstat_fd = USB_NODE_CLOSED,
    iin_fd = USB_NODE_CLOSED, iinstat_fd = USB_NODE_CLOSED, iout_fd = USB_NODE_CLOSED,
    ioutstat_fd = USB_NODE_CLOSED;

namespace {

enum : int {
  REPORT_PAUSE_MS = 200,      // pause after every report sent
  BRIDGE_READ_PAUSE_MS = 50,  // pause before every bridge report read
  HID_REPORT = 4,             // bytes of a HID data report
  BRIDGE_REPORT = 8,          // bytes of a bridge report
  BRIDGE_DATA = 7,            // data bytes of a full bridge report
  FILLER = 0x30,              // '0': the unused bytes of an OUT report
  EMPTY_REPORTS_MAX = 16,     // bridge reports without data skipped in one read
  STATUS_NOT_AN_ERROR = 69,   // interrupt pipe status that is no error
  DEV_AVAILABLE = 1,          // device status: available
  BRIDGE_VENDOR = 0x04B4,     // vendor whose interface has an OUT pipe
};

// What send_usbpacket sends: a HID Output report or the Feature report of
// the bridge configuration on the control pipe, or a bridge data report on
// the interrupt OUT pipe.
enum ReportKind : int {
  REPORT_OUTPUT = 0,
  REPORT_FEATURE = 1,
  REPORT_INTR_OUT = 2,
};

// USB setup packet: the standard 8-byte layout.  The 16-bit fields hold
// values in host order; the bytes go out in memory order, swapped first on
// an architecture named "sparc" (init_cntrl_req).
//   0 bmRequestType  1 bRequest  2 wValue  4 wIndex  6 wLength
struct VIGENT_PACKED UsbSetupPacket {
  u8 bmRequestType;
  u8 bRequest;
  u16 wValue;
  u16 wIndex;
  u16 wLength;
};
static_assert(sizeof(UsbSetupPacket) == 8, "setup packet layout");
static_assert(offsetof(UsbSetupPacket, wValue) == 2, "setup packet layout");
static_assert(offsetof(UsbSetupPacket, wIndex) == 4, "setup packet layout");
static_assert(offsetof(UsbSetupPacket, wLength) == 6, "setup packet layout");

// The standard 18-byte device descriptor, as read from the control pipe.
//   0 bLength  1 bDescriptorType  2 bcdUSB  4 class  5 subclass  6 protocol
//   7 bMaxPacketSize0  8 idVendor  10 idProduct  12 bcdDevice  14..16 string
//   indices  17 bNumConfigurations
struct VIGENT_PACKED UsbDeviceDescriptor {
  u8 bLength;
  u8 bDescriptorType;
  u16 bcdUSB;
  u8 bDeviceClass;
  u8 bDeviceSubClass;
  u8 bDeviceProtocol;
  u8 bMaxPacketSize0;
  u16 idVendor;
  u16 idProduct;
  u16 bcdDevice;
  u8 iManufacturer;
  u8 iProduct;
  u8 iSerialNumber;
  u8 bNumConfigurations;
};
static_assert(sizeof(UsbDeviceDescriptor) == 18, "device descriptor layout");
static_assert(offsetof(UsbDeviceDescriptor, bcdUSB) == 2, "device descriptor layout");
static_assert(offsetof(UsbDeviceDescriptor, idVendor) == 8, "device descriptor layout");
static_assert(offsetof(UsbDeviceDescriptor, idProduct) == 10, "device descriptor layout");
static_assert(offsetof(UsbDeviceDescriptor, bcdDevice) == 12, "device descriptor layout");

s32 vid = 0, pid = 0;             // vendor and product of the descriptor read
UsbSetupPacket setup_data;        // the setup packet being sent
UsbDeviceDescriptor dev_descr;    // the device descriptor read
char name_buffer[USB_NAME_WIDTH]; // path of the node being opened

// The device directories under the root, in probe order, with their kind.
struct DeviceDir {
  const char *suffix;
  s32 kind;
};
const DeviceDir kDeviceDirs[] = {
    {"/a6d.5/0", USB_KIND_HID5},
    {"/a6d.6/0", USB_KIND_HID6},
    {"/4b4.5500/0", USB_KIND_BRIDGE},
};

// The transport's lock: every open, close, read and write of a node, and
// the interface state they change, happen under it.  The holder is not
// cancelled meanwhile (cancellation stays off until the lock is released).
std::mutex usb_lock;

class UsbLock {
 public:
  UsbLock() : hold_(usb_lock) {}
  UsbLock(const UsbLock &) = delete;
  UsbLock &operator=(const UsbLock &) = delete;

 private:
  LinkNoCancel no_cancel_;  // constructed before the lock is taken, ended after it is released
  std::lock_guard<std::mutex> hold_;
};

// Progress and error texts that go straight to the standard output and the
// standard error.  fmt is always one of our constant formats.
__attribute__((format(printf, 1, 2))) void usb_out(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stdout, fmt, ap);
  va_end(ap);
  fflush(stdout);
}

__attribute__((format(printf, 1, 2))) void usb_err(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
  fflush(stderr);
}

// 1 when the host's architecture is named "sparc": the 16-bit fields of
// setup packets and of the device descriptor are then byte-swapped.
bool is_sparc() { return usb_architecture() == "sparc"; }

u16 bus_word(u16 v) { return is_sparc() ? swap_word(v) : v; }

// Fills setup_data.
void init_cntrl_req(u8 type, u8 request, u16 value, u16 index, u16 length) {
  setup_data.bmRequestType = type;
  setup_data.bRequest = request;
  setup_data.wValue = bus_word(value);
  setup_data.wIndex = bus_word(index);
  setup_data.wLength = bus_word(length);
}

// Reads the 32-bit device status of the device status node: the status, or
// -1 when it cannot be read.
s32 get_dev_stat(int fd) {
  s32 status = 0;
  ssize_t n = usb_node_read(fd, &status, sizeof status);
  if (n != static_cast<ssize_t>(sizeof status)) {
    if (n >= 0) errno = EIO;
    usb_err("USB: Could not read device status: %s\n", strerror(errno));
    return -1;
  }
  switch (status) {
    case 1: usb_out("\n\rUSB: Device Status - Device is available"); break;
    case 2: usb_out("\n\rUSB: Device Status - Device has been disconnected"); break;
    case 4: usb_out("\n\rUSB: Device Status - Device has been resumed"); break;
    case 5: usb_out("\n\rUSB: Device Status - Device powered down"); break;
    default: break;
  }
  return status;
}

// Reads the 32-bit status of a pipe's status node and prints its text: the
// status, or -1 when it cannot be read.
s32 get_ctrl_stat(int fd) {
  usb_out("\n\rUSB: Reading control status endpoint to get more info on the error");
  s32 status = 0;
  ssize_t n = usb_node_read(fd, &status, sizeof status);
  if (n != static_cast<ssize_t>(sizeof status)) {
    if (n >= 0) errno = EIO;
    usb_err("\n\rUSB: Could not read control status: %s", strerror(errno));
    return -1;
  }
  const char *text = "\n\rUSB: CtrlStatus - Error Not Determined";
  switch (status) {
    case 0: text = "\n\rUSB: CtrlStatus - No error"; break;
    case 5: text = "\n\rUSB: CtrlStatus - Device is not responding"; break;
    case 12: text = "\n\rUSB: CtrlStatus - Command time out"; break;
    case 66: text = "\n\rUSB: CtrlStatus - Host Controller h/w error"; break;
    case 67: text = "\n\rUSB: CtrlStatus - Device was suspended"; break;
    case 68: text = "\n\rUSB: CtrlStatus - Device was disconnected"; break;
    case 72: text = "\n\rUSB: CtrlStatus - No resources available"; break;
    default: break;
  }
  usb_out("%s", text);
  return status;
}

// Closes the node in *fd when open and prints text (when given).
void close_node(s32 *fd, const char *text) {
  if (*fd < 0) return;
  usb_node_close(*fd);
  *fd = USB_NODE_CLOSED;
  if (text != nullptr) usb_out("%s", text);
}

// Closes every open node, OUT side first.
void close_usb_device() {
  close_node(&ioutstat_fd, nullptr);
  close_node(&iout_fd, "\n\rUSB: Bulk OUT pipe closed");
  close_node(&iinstat_fd, nullptr);
  close_node(&iin_fd, "\n\rUSB: Bulk IN pipe closed");
  close_node(&ctrlstat_fd, "\n\rUSB: Default control status closed");
  close_node(&ctrl_fd, "\n\rUSB: Default control closed");
  close_node(&devstat_fd, "\n\rUSB: Device status node closed");
}

// Opens node `name` of directory dir into *fd: 0, or -1 with errno (a path
// too long for name_buffer gives ENAMETOOLONG).
int open_node(const char *dir, const char *name, int flags, s32 *fd) {
  int n = snprintf(name_buffer, sizeof name_buffer, "%s/%s", dir, name);
  if (n < 0 || n >= static_cast<int>(sizeof name_buffer)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  *fd = usb_node_open(name_buffer, flags);
  return *fd < 0 ? -1 : 0;
}

void print_dev_descr() {
  usb_out("\nDevice descriptor: ");
  usb_out("VID:%4.4x, PID:%4.4x\n", static_cast<unsigned>(vid), static_cast<unsigned>(pid));
  unsigned release = dev_descr.bcdDevice, usb_release = dev_descr.bcdUSB;
  usb_out("  Device release:%d(0x%x), USB release:%d(0x%x)\n", static_cast<int>(release), release,
          static_cast<int>(usb_release), usb_release);
  usb_out("  Descriptor Length:%d, Type:%d\n", dev_descr.bLength, dev_descr.bDescriptorType);
  usb_out("  Device Class:%d, Subclass:%d, Protocol:%d, Num Cfgs:%d\n", dev_descr.bDeviceClass,
          dev_descr.bDeviceSubClass, dev_descr.bDeviceProtocol, dev_descr.bNumConfigurations);
}

// Opens and identifies the interface of one device directory.  0 = its nodes
// are open and vid/pid read; otherwise every node is closed again and the
// result is the error number, or -1 when there is none.
int check_device(const char *dir) {
  printfc("\n\rUSB: check_device ");
  printfc("%s", dir);
  int error = -1;
  do {
    if (open_node(dir, "devstat", O_RDONLY, &devstat_fd) != 0) {
      error = errno;
      usb_err("USB: Error opening %s: %i %s\n", name_buffer, errno, strerror(errno));
      break;
    }
    usb_out("\n\rUSB: Opening the device status node successful");
    if (get_dev_stat(devstat_fd) != DEV_AVAILABLE) {
      usb_err("USB: Device is not available\n");
      close_node(&devstat_fd, nullptr);
      break;
    }
    if (open_node(dir, "cntrl0", O_RDWR, &ctrl_fd) != 0) {
      error = errno;
      usb_err("USB: Error opening %s: %s\n", name_buffer, strerror(errno));
      break;
    }
    usb_out("\n\rUSB: Opening the default control pipe successful");
    if (open_node(dir, "cntrl0stat", O_RDONLY, &ctrlstat_fd) != 0) {
      error = errno;
      usb_err("USB: Error opening %s: %s\n", name_buffer, strerror(errno));
      break;
    }
    usb_out("\n\rUSB: Opening the default control status pipe successful");

    usb_out("\n\rUSB: Sending GET_DESCRIPTOR(device) packet");
    init_cntrl_req(0x80, 0x06, 0x0100, 0x0000, static_cast<u16>(sizeof dev_descr));
    ssize_t n = usb_node_write(ctrl_fd, &setup_data, sizeof setup_data);
    if (n != static_cast<ssize_t>(sizeof setup_data)) {
      error = n < 0 ? errno : EIO;
      usb_err("USB: Error issuing GET_DESCRIPTOR(device): %d\n", get_ctrl_stat(ctrlstat_fd));
      break;
    }
    usb_out("\n\rUSB: Sending GET_DESCRIPTOR(device) packet successful");
    memset(&dev_descr, 0, sizeof dev_descr);
    n = usb_node_read(ctrl_fd, &dev_descr, sizeof dev_descr);
    if (n != static_cast<ssize_t>(sizeof dev_descr)) {
      error = n < 0 ? errno : EIO;
      usb_err("USB: Error reading device descriptor: %d\n", get_ctrl_stat(ctrlstat_fd));
      break;
    }
    vid = bus_word(dev_descr.idVendor);
    pid = bus_word(dev_descr.idProduct);
    print_dev_descr();

    if (open_node(dir, "if0in1", O_RDONLY | O_NONBLOCK, &iin_fd) != 0) {
      error = errno;
      usb_err("USB: Error opening %s: %s\n", name_buffer, strerror(errno));
      break;
    }
    usb_out("\n\rUSB: Opening the Interrupt IN pipe successful");
    if (open_node(dir, "if0in1stat", O_RDONLY | O_NONBLOCK, &iinstat_fd) != 0) {
      error = errno;
      usb_err("USB: Error opening %s: %s\n", name_buffer, strerror(errno));
      break;
    }
    usb_out("\n\rUSB: Opening the Interrupt IN status pipe successful");
    if (vid != BRIDGE_VENDOR) return 0;
    if (open_node(dir, "if0out2", O_WRONLY, &iout_fd) != 0) {
      error = errno;
      usb_err("USB: Error opening %s: %s\n", name_buffer, strerror(errno));
      break;
    }
    usb_out("\n\rUSB: Opening the Interrupt OUT pipe successful");
    if (open_node(dir, "if0out2stat", O_RDONLY | O_NONBLOCK, &ioutstat_fd) != 0) {
      error = errno;
      usb_err("USB: Error opening %s: %s\n", name_buffer, strerror(errno));
      break;
    }
    usb_out("\n\rUSB: Opening the Interrupt OUT status pipe successful");
    return 0;
  } while (false);
  close_usb_device();
  return error != 0 ? error : -1;
}

// Sends one report: count bytes (at most 8) as an Output or Feature report
// on the control pipe, or the 8 bytes of a bridge data report on the OUT
// pipe.  0 = sent; -2 = the pipe is not open; otherwise a negative failure
// value, with errno telling the cause (ENODEV: the device is gone).
int send_usbpacket(const u8 *data, int count, int kind) {
  printfc("\n\rsend_usb_packet: count=%i type=%i usb_type=%i ", count, kind, usb_type.load());
  if (ctrl_fd < 0) return -2;
  if (kind == REPORT_OUTPUT || kind == REPORT_FEATURE) {
    if (count < 0 || count > BRIDGE_REPORT) return -1;
    init_cntrl_req(0x21, 0x09, kind == REPORT_OUTPUT ? 0x0201 : 0x0300, 0x0000, static_cast<u16>(count));
    u8 wuf[sizeof setup_data + BRIDGE_REPORT];
    memcpy(wuf, &setup_data, sizeof setup_data);
    memcpy(wuf + sizeof setup_data, data, static_cast<size_t>(count));
    int size1 = static_cast<int>(sizeof setup_data) + count;
    usb_out("\n\rUSB: Sending report packet");
    ssize_t count1 = usb_node_write(ctrl_fd, wuf, static_cast<size_t>(size1));
    int error = count1 < 0 ? errno : EIO;
    printfc("\n\rsend_usb_packet: count=%i size1=%i count1=%i \n\rwuf:", count, size1, static_cast<int>(count1));
    for (int i = 0; i < size1; i++) printfc("%.2X ", wuf[i]);
    if (count1 == size1) {
      usb_out("\n\rUSB: Sending report packet successful");
      return 0;
    }
    s32 status = get_ctrl_stat(ctrlstat_fd);
    usb_err("USB: Error issuing send report: %x\n", static_cast<unsigned>(status));
    errno = error;
    // A failed report never reads as sent, whatever status the pipe gave.
    return status > 0 ? -status : -1;
  }
  if (iout_fd < 0) return -2;
  ssize_t n = usb_node_write(iout_fd, data, BRIDGE_REPORT);
  if (n != BRIDGE_REPORT) {
    int error = n < 0 ? errno : EIO;
    s32 status = get_ctrl_stat(ioutstat_fd);
    errno = error;
    if (status != STATUS_NOT_AN_ERROR) {
      usb_err("USB: Error writing to interrupt OUT pipe: %d\n", status);
      errno = error;
      return -1;
    }
  }
  return n > 0 ? 0 : -1;
}

// Sends one report under the lock.
int send_report(const u8 *data, int count, int kind) {
  UsbLock lock;
  return send_usbpacket(data, count, kind);
}

// Reads one IN report of *size bytes into report (which holds 8).  Bridge
// reports without data bytes are skipped, at most EMPTY_REPORTS_MAX in a
// row (a device that streams them does not hold the reader).  0 = read,
// *size = the bytes read (for a bridge 0 after only empty reports); -2 = no
// IN pipe; -19 = the read failed and the pipe's status is an error; -1 =
// another failure, errno telling it (EAGAIN, EBUSY: nothing waiting).
int read_usb_packet(u8 *report, int *size) {
  if (iin_fd < 0) return -2;
  const int want = *size;
  for (int empty = 0;;) {
    memset(report, 0, BRIDGE_REPORT);
    ssize_t n = usb_node_read(iin_fd, report, static_cast<size_t>(want));
    if (n < 0) {
      int error = errno;
      // Nothing waiting is no failure: no status is asked for it.
      if (error == EAGAIN || error == EWOULDBLOCK || error == EBUSY) return -1;
      s32 status = get_ctrl_stat(iinstat_fd);
      errno = error;
      if (status != STATUS_NOT_AN_ERROR) {
        usb_err("USB: Error reading interrupt IN pipe: %d\n", status);
        errno = error;
        return -19;
      }
      return -1;
    }
    *size = static_cast<int>(n);
    if (want != BRIDGE_REPORT || (n > 0 && (report[0] & 0x07) != 0)) return 0;
    if (++empty >= EMPTY_REPORTS_MAX) {
      *size = 0;
      return 0;
    }
  }
}

// Configures the open interface: the bridge gets its line speed and format
// as a Feature report; the HID interfaces need nothing.  0, or the failure
// value of the send.
int configure_usb_device() {
  printfc("\n\rConfigure USB device ");
  if (usb_type.load() != USB_KIND_BRIDGE) {
    printfc(" ... not need!  ");
    return 0;
  }
  // 1200 baud as 32 bits little-endian, then the line format 0x03.
  u8 config[5];
  put_le32(config, 1200);
  config[4] = 0x03;
  int r = send_usbpacket(config, sizeof config, REPORT_FEATURE);
  if (r != 0) {
    int error = errno;
    printfc("\n\rUSB: configure_usb_device: error: %i  %s ", error, strerror(error));
    errno = error;
    return r;
  }
  return 0;
}

// Probes the device directories in order and opens the first interface
// found: 1 = open (also when its configuration failed), -2 = none.
int check_devices() {
  if (is_sparc())
    printfc("\n\rSolaris SPARC platform detected.");
  else
    printfc("\n\rSolaris x86/x64 platform detected.");
  usb_type = USB_KIND_NONE;
  for (const DeviceDir &d : kDeviceDirs) {
    std::string dir = std::string(usb_root()) + d.suffix;
    if (check_device(dir.c_str()) == 0) {
      printfc("\n\rFound USB device: VendorID: %i[%XH]  ProductID: %i[%XH] ", vid, static_cast<unsigned>(vid), pid,
              static_cast<unsigned>(pid));
      usb_type = d.kind;
      break;
    }
  }
  if (usb_type.load() == USB_KIND_NONE) {
    printfc(" -> incompatible ");
    close_usb_device();
    return -2;
  }
  if (configure_usb_device() != 0) {
    int error = errno;
    printfc("\n\rConfigure device: error: %i  %s ", error, strerror(error));
  }
  return 1;
}

// All node descriptors closed, then the probe.  Nodes a caller left open
// are closed here quietly rather than forgotten.
int open_usb_device() {
  s32 *nodes[] = {&devstat_fd, &ctrl_fd, &ctrlstat_fd, &iin_fd, &iinstat_fd, &iout_fd, &ioutstat_fd};
  for (s32 *fd : nodes) close_node(fd, nullptr);
  return check_devices();
}

}  // namespace

char getHexNybble(u8 v) { return "0123456789ABCDEF"[v & 0x0F]; }

void printHexChars(const u8 *data, int length) {
  std::string line;
  for (int i = 0; i < length; i++) {
    line += ' ';
    line += getHexNybble(static_cast<u8>(data[i] >> 4));
    line += getHexNybble(data[i]);
  }
  line += '\n';
  printfc("%s", line.c_str());
}

int USB_COM_Init() {
  UsbLock lock;
  USB_Debug_level = k_monitor;
  if (USB_Debug_level > 1) printfc("\nUSB_COM_Init");
  int r = open_usb_device();
  if (r < 1) return 1;
  if (USB_Debug_level > 0) printfc("\nUSB device connected !");
  USB_fd = r;
  USB_Opened = 1;
  return 0;
}

int USB_COM_Close() {
  UsbLock lock;
  if (USB_Debug_level > 1) printfc("\nUSB_COM_Close");
  if (USB_fd.load() != 0) close_usb_device();
  USB_Opened = 0;
  return 0;
}

int Send_USB_Packet(const u8 *data, int length) {
  if (USB_Debug_level > 2)
    printfc("\nUSB: Send_USB_Packet(%p,%i) , USB_Opened:%i ", static_cast<const void *>(data), length,
            USB_Opened.load());
  if (data == nullptr || length <= 0) return 1;
  if (USB_Opened.load() == 0) {
    USB_COM_Close();
    USB_COM_Init();
    if (USB_Opened.load() == 0) return 3;
  }
  const bool bridge = usb_type.load() == USB_KIND_BRIDGE;
  const int chunk = bridge ? BRIDGE_DATA : HID_REPORT;
  for (int off = 0; off < length; off += chunk) {
    int n = length - off < chunk ? length - off : chunk;
    u8 report[BRIDGE_REPORT];
    memset(report, FILLER, sizeof report);
    int r;
    if (bridge) {
      report[0] = static_cast<u8>(FILLER + n);
      memcpy(report + 1, data + off, static_cast<size_t>(n));
      r = send_report(report, BRIDGE_REPORT, REPORT_INTR_OUT);
    } else {
      memcpy(report, data + off, static_cast<size_t>(n));
      r = send_report(report, HID_REPORT, REPORT_OUTPUT);
    }
    if (r != 0) {
      int error = errno;
      if (error == ENODEV) {
        if (USB_Debug_level > 0) printfc("\nUSB device disconnected !");
        USB_Opened = 0;
      } else {
        printfc("\nUSB: Send_USB_Packet: send_usb_packet, err = %08x %s ", static_cast<unsigned>(r), strerror(error));
      }
      return 2;
    }
    ussleep(REPORT_PAUSE_MS);
  }
  return 0;
}

int Get_USB_Packet(u8 *out) {
  if (USB_Opened.load() == 0) return 0;
  const bool bridge = usb_type.load() == USB_KIND_BRIDGE;
  int size = bridge ? BRIDGE_REPORT : HID_REPORT;
  if (bridge) ussleep(BRIDGE_READ_PAUSE_MS);
  u8 report[BRIDGE_REPORT];
  int r;
  int error = 0;
  {
    UsbLock lock;
    // A probe during the pause may have opened another kind of interface.
    if (USB_Opened.load() == 0 || (usb_type.load() == USB_KIND_BRIDGE) != bridge) return 0;
    errno = 0;
    r = read_usb_packet(report, &size);
    error = errno;
    if (r == 0) {
      if (!bridge) {
        memcpy(out, report, static_cast<size_t>(size));
        return size;
      }
      // The count byte never reaches past the bytes this report brought.
      int count = report[0] & 0x07;
      if (count > size - 1) count = size > 0 ? size - 1 : 0;
      memcpy(out, report + 1, static_cast<size_t>(count));
      return count;
    }
    if (r == -19 || error == ENODEV) {
      if (USB_Debug_level > 0) printfc("\nUSB device disconnected (read) !");
      USB_Opened = 0;
      return 0;
    }
  }
  if (error == EAGAIN || error == EWOULDBLOCK || error == EBUSY) return 0;
  printfc("\nUSB: Get_USB_Packet: read_usb_packet, err = %i %i %s ", r, error, strerror(error));
  return 0;
}

namespace {
const UsbTransport usb_calls = {USB_COM_Init, USB_COM_Close, Send_USB_Packet, Get_USB_Packet,
                                printHexChars, &USB_Opened, &USB_Debug_level};
}  // namespace

const UsbTransport *const usb_transport = &usb_calls;
