// libFuzzer target of the USB transport's IN side: the reports a device could
// send, read by Get_USB_Packet from an open HID interface or USB-serial
// bridge.  The IN pipe and its status node are socket nodes (one end of a
// SOCK_SEQPACKET pair each, their replies queued before the reads) or plain
// nodes (pipes holding the bytes).  What Get_USB_Packet hands on must be
// data the device sent, never more than a report carries, and nothing may be
// written past the caller's 8 bytes.
// Input: byte 0 the options (bits 0..1 the interface: 0 HID 0005, 1 HID
// 0006, 2 and 3 the bridge; bit 2 plain nodes), byte 1 the number of status
// node replies (low 3 bits); then that many status replies and then the IN
// pipe's replies, each a length byte and that many bytes.  A socket node's
// reply is a 32-bit little-endian result and the bytes read; a plain node
// gets the bytes of the replies one after the other.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/clock.h"
#include "daemon/device/usb_com.h"
#include "fuzz_require.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

typedef std::vector<u8> Bytes;

enum : int {
  READS_MAX = 48,       // reads of one input at most
  HID_DATA_MAX = 4,     // data bytes of a HID report
  BRIDGE_DATA_MAX = 7,  // data bytes of a bridge report (after its count byte)
  CANARY = 0xA5,
};

// The transport's pauses (the bridge's 50 ms before each read) only move
// the fixed clock on.
void no_wait(u32 ms) { (void)ms; }

// One node: the daemon's end and the device's end.
struct Node {
  int daemon_end = -1;
  int device_end = -1;
  bool socket = false;

  void open(bool as_socket) {
    socket = as_socket;
    int ends[2];
    if (as_socket) {
      if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) abort();
      daemon_end = ends[0];
      device_end = ends[1];
    } else {
      if (pipe2(ends, O_CLOEXEC) != 0) abort();
      daemon_end = ends[0];
      device_end = ends[1];
    }
    fcntl(daemon_end, F_SETFL, fcntl(daemon_end, F_GETFL) | O_NONBLOCK);
    fcntl(device_end, F_SETFL, fcntl(device_end, F_GETFL) | O_NONBLOCK);
  }
  // Queues the replies and then ends the device's side: once they are used
  // up, the node reads as a device that has gone (socket) or as empty (pipe).
  void serve(const std::vector<Bytes> &replies) {
    for (const Bytes &r : replies) {
      if (socket) {
        if (send(device_end, r.data(), r.size(), MSG_DONTWAIT) != static_cast<ssize_t>(r.size())) abort();
      } else if (!r.empty() && write(device_end, r.data(), r.size()) != static_cast<ssize_t>(r.size())) {
        abort();
      }
    }
    if (socket)
      shutdown(device_end, SHUT_WR);
    else
      close_device_end();
  }
  // The requests the daemon sent are dropped, so that its sends never wait.
  void drain() {
    if (!socket) return;
    u8 chunk[64];
    while (recv(device_end, chunk, sizeof chunk, MSG_DONTWAIT) > 0) {
    }
  }
  void close_device_end() {
    if (device_end >= 0) close(device_end);
    device_end = -1;
  }
  void close_all() {
    close_device_end();
    if (daemon_end >= 0) close(daemon_end);
    daemon_end = -1;
  }
};

std::vector<Bytes> take_replies(const uint8_t *&p, const uint8_t *end, size_t count) {
  std::vector<Bytes> out;
  while (p < end && out.size() < count) {
    size_t n = *p++;
    if (n > static_cast<size_t>(end - p)) n = static_cast<size_t>(end - p);
    out.emplace_back(p, p + n);
    p += n;
  }
  return out;
}

// The data bytes a socket node's reply brought: those after its result word.
Bytes reply_data(const Bytes &reply) {
  if (reply.size() < 4) return Bytes();
  return Bytes(reply.begin() + 4, reply.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool quiet = [] {
    clock_set_for_test(TEST_MONOTONIC, 1000000, no_wait);
    clock_set_for_test(TEST_WALL, 1000000);
    // The transport's progress texts go to the standard output.
    return freopen("/dev/null", "w", stdout) != nullptr;
  }();
  (void)quiet;
  if (size < 2 || size > 8192) return 0;
  const u8 options = data[0];
  const int kind = (options & 3) == 3 ? USB_KIND_BRIDGE : options & 3;
  const bool bridge = kind == USB_KIND_BRIDGE;
  const bool socket_nodes = (options & 4) == 0;
  const uint8_t *p = data + 2;
  const uint8_t *end = data + size;
  std::vector<Bytes> status = take_replies(p, end, data[1] & 7);
  std::vector<Bytes> reports = take_replies(p, end, READS_MAX);

  USB_Debug_level = 0;
  k_monitor = 0;
  bDebug = 0;
  bDebugLog = 0;
  Node in, in_status;
  in.open(socket_nodes);
  in_status.open(socket_nodes);
  in.serve(reports);
  in_status.serve(status);
  iin_fd = in.daemon_end;
  iinstat_fd = in_status.daemon_end;
  usb_type = kind;
  USB_Opened = 1;

  // The data of a plain node is a stream: its reports are cut anywhere.
  Bytes stream;
  for (const Bytes &r : reports) stream.insert(stream.end(), r.begin(), r.end());

  size_t next = 0;  // the HID socket node's reply that the next read takes
  for (int i = 0; i < READS_MAX && USB_Opened.load() != 0; i++) {
    u8 out[16];
    memset(out, CANARY, sizeof out);
    int n = Get_USB_Packet(out);
    in.drain();
    in_status.drain();
    require(n >= 0 && n <= (bridge ? BRIDGE_DATA_MAX : HID_DATA_MAX));
    for (size_t k = static_cast<size_t>(n); k < sizeof out; k++) require(out[k] == CANARY);
    if (n == 0) {
      if (!socket_nodes) break;  // an empty pipe stays empty
      if (!bridge) next++;
      continue;
    }
    if (!socket_nodes) {
      // Bytes of the stream, in a report's data part.
      require(std::search(stream.begin(), stream.end(), out, out + n) != stream.end());
      continue;
    }
    if (!bridge) {
      // A HID report: the data of the reply this read took, as far as its
      // result word says.
      require(next < reports.size());
      Bytes d = reply_data(reports[next++]);
      require(static_cast<size_t>(n) <= d.size());
      require(get_le32(reports[next - 1].data()) >= static_cast<u32>(n));
      require(memcmp(out, d.data(), static_cast<size_t>(n)) == 0);
      continue;
    }
    // A bridge report: the data bytes after the count byte of one reply,
    // no more than its count says.
    bool found = false;
    for (const Bytes &r : reports) {
      Bytes d = reply_data(r);
      if (d.size() < static_cast<size_t>(n) + 1 || (d[0] & 7) < n) continue;
      if (memcmp(out, d.data() + 1, static_cast<size_t>(n)) == 0) found = true;
    }
    require(found);
  }

  USB_Opened = 0;
  usb_type = USB_KIND_NONE;
  iin_fd = USB_NODE_CLOSED;
  iinstat_fd = USB_NODE_CLOSED;
  in.close_all();
  in_status.close_all();
  return 0;
}
