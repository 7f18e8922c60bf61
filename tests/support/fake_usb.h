// Test support: a fake USB UPS interface for the daemon's USB transport.  It
// serves one device directory of the generic USB driver's node tree
// (<root>/a6d.5/0, <root>/a6d.6/0 or <root>/4b4.5500/0) as UNIX
// SOCK_SEQPACKET sockets, one per endpoint node, speaking the socket-node
// calls documented with the daemon's node layer: 'O' flags, 'R' count flags,
// 'W' data, each answered by a 32-bit little-endian result (+ bytes read).
//
// The device answers GET_DESCRIPTOR on the control pipe, takes HID SET_REPORT
// Output reports (4 data bytes, filler included) and the bridge's Feature
// report and 8-byte OUT reports (count byte 0x30 + n), reassembles their
// data bytes into frames for the UPS side (a line descriptor, e.g. the UPS
// simulator's pty), and cuts the UPS side's answers into IN reports: 4
// bytes on a HID interface (the last one filled with 0x30), 8 bytes with
// the count in the low three bits of byte 0 on the bridge.  Every call is logged with its
// time for the tests.  One server thread per device.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vt {

class FakeUsb {
 public:
  enum Kind { HID5 = 0, HID6 = 1, BRIDGE = 2 };

  // One call a node received.
  struct Op {
    long ms = 0;                 // since start()
    std::string node;            // "devstat", "cntrl0", "if0in1", ...
    char op = 0;                 // 'O' open, 'R' read, 'W' write, 'C' closed by the daemon
    std::vector<uint8_t> bytes;  // bytes written, or bytes returned by a read
    int32_t result = 0;          // the reply's result
  };

  FakeUsb(const std::string &root, Kind kind);
  ~FakeUsb();
  FakeUsb(const FakeUsb &) = delete;
  FakeUsb &operator=(const FakeUsb &) = delete;

  // The device directory path ("<root>/4b4.5500/0").
  const std::string &dir() const { return dir_; }
  // Vendor and product of the device descriptor (default by kind); before start().
  void set_ids(uint16_t vendor, uint16_t product);
  // Creates the directory and its nodes and starts serving.  False on failure.
  bool start();
  // Stops serving and removes the nodes and the directory.
  void stop();

  // The UPS side: data bytes of OUT reports are written to fd, bytes read
  // from fd are queued for IN reports.  fd stays the caller's; -1 = none.
  void set_line(int fd);
  // Queues bytes for IN reports.
  void push_in(const std::vector<uint8_t> &bytes);
  // Data bytes taken from OUT reports so far, in order.
  std::vector<uint8_t> received() const;
  // The Feature reports received (data bytes of each).
  std::vector<std::vector<uint8_t>> features() const;

  // The calls so far; reads of an IN pipe with nothing waiting are only counted.
  std::vector<Op> ops() const;
  long idle_reads() const;
  std::vector<Op> ops_of(const std::string &node, char op) const;
  void clear_ops();
  // Node connections open now (nodes the daemon holds open).
  int open_nodes() const;
  // Node names open now.
  std::vector<std::string> open_node_names() const;

  // Unplugged: every call on an open node and every open answers ENODEV.
  void unplug();
  void plug();
  // Ends every node connection at once (the daemon sees the peer gone).
  void drop_connections();
  // The word devstat reads give (1 available, 2 disconnected, ...).
  void set_device_status(int32_t status);
  // The word a pipe's status node gives ("cntrl0", "if0in1", "if0out2").
  void set_pipe_status(const std::string &pipe, int32_t status);
  // After `after` more calls `op` on `node` served normally, the next
  // `times` ones answer `result` instead (a negative errno, or a byte count
  // shorter than asked).
  void fail_next(const std::string &node, char op, int32_t result, int times = 1, int after = 0);
  // Bridge: this many reports without data before each data report; -1 =
  // nothing but reports without data (with the data still queued).
  void set_empty_reports(int n);
  // Bridge: high bits put into byte 0 of IN reports beside the count.
  void set_in_high_bits(uint8_t bits);
  // Takes the 16-bit fields of setup packets with their two bytes swapped
  // (as a packet built in the other byte order arrives).
  void set_swapped_setup(bool on);
  // A bridge IN report built by hand, given before any queued data.
  void push_raw_report(const std::vector<uint8_t> &report);

  // Polls pred every 5 ms until it holds or `seconds` have passed.
  static bool wait_for(const std::function<bool()> &pred, double seconds);

 private:
  struct Conn {
    int fd = -1;
    std::string node;
    uint32_t flags = 0;
    bool opened = false;  // its open was accepted
  };
  struct Fault {
    int32_t result = 0;
    int times = 0;
    int after = 0;
  };

  static void *serve_thread(void *self);
  void serve();
  void handle(Conn &c, const uint8_t *msg, size_t len);
  int32_t do_read(const std::string &node, uint32_t count, std::vector<uint8_t> &out);
  int32_t do_write(const std::string &node, const uint8_t *data, size_t len);
  std::vector<uint8_t> descriptor() const;
  void to_line(const uint8_t *data, size_t n);
  void write_line(const uint8_t *data, size_t n);
  long now_ms() const;

  std::string root_;
  std::string dir_;
  Kind kind_;
  uint16_t vendor_, product_;
  std::vector<std::string> nodes_;
  std::vector<int> listen_fds_;
  std::vector<Conn> conns_;
  int wake_[2] = {-1, -1};
  pthread_t thread_{};
  bool running_ = false;
  long long start_ms_ = 0;

  mutable std::mutex mu_;
  int line_fd_ = -1;
  std::vector<uint8_t> in_queue_;
  std::vector<std::vector<uint8_t>> raw_reports_;
  std::vector<uint8_t> received_;
  std::vector<uint8_t> frame_;  // the frame being reassembled for the line
  std::vector<std::vector<uint8_t>> features_;
  std::vector<Op> ops_;
  bool plugged_ = true;
  bool drop_ = false;
  bool descriptor_pending_ = false;
  int32_t device_status_ = 1;
  std::map<std::string, int32_t> pipe_status_;
  std::map<std::string, Fault> faults_;
  int empty_reports_ = 0;
  int empty_sent_ = 0;
  uint8_t in_high_bits_ = 0;
  long idle_reads_ = 0;
  bool swapped_setup_ = false;
  std::map<std::string, int> open_count_;  // accepted opens not closed yet, per node
};

}  // namespace vt
