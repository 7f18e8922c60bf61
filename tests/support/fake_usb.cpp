// Test support: the fake USB UPS interface (see fake_usb.h).  One server
// thread per device answers the node calls over UNIX sockets and moves
// bytes between the reports and the UPS side's line; the test's thread
// reads the log and turns the knobs under the same mutex.
#include "support/fake_usb.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace vt {

namespace {

// A longer message would be cut, since one recv() of a SOCK_SEQPACKET message drops whatever does
// not fit the buffer.
const size_t kMaxMessage = 8192;
// to_line() passes on an unfinished STX frame once it holds this many bytes, so a missing ETX
// cannot make it grow without end.
const size_t kMaxFrame = 300;
// Serves twice: as the padding of short HID IN reports and as the base of the count byte in the
// bridge's OUT reports.
const uint8_t kFiller = 0x30;
const uint8_t kStx = 0x02;
const uint8_t kEtx = 0x03;

// Read from the monotonic clock, so a change of the wall clock cannot disturb the logged times. 5
// s and 250000000 ns give 5250.
long long mono_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Each byte is widened before its shift; a plain int would overflow for p[3] of 0x80 and above.
uint32_t le32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Shifting the unsigned copy sends a negative errno as its two's complement bytes: -19 goes out as
// ED FF FF FF.
void put32(std::vector<uint8_t> &v, int32_t x) {
  uint32_t u = static_cast<uint32_t>(x);
  for (int i = 0; i < 4; i++) v.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

const char *dir_name(FakeUsb::Kind k) {
  switch (k) {
    case FakeUsb::HID5: return "a6d.5";
    case FakeUsb::HID6: return "a6d.6";
    default: return "4b4.5500";
  }
}

}  // namespace

FakeUsb::FakeUsb(const std::string &root, Kind kind) : root_(root), kind_(kind) {
  dir_ = root_ + "/" + dir_name(kind) + "/0";
  vendor_ = kind == BRIDGE ? 0x04B4 : 0x0A6D;
  product_ = kind == BRIDGE ? 0x5500 : (kind == HID5 ? 0x0005 : 0x0006);
  // The order matters: start() opens one listener per name in this order, and serve() finds a
  // connection's node name by the listener's index.
  nodes_ = {"devstat", "cntrl0", "cntrl0stat", "if0in1", "if0in1stat", "if0out2", "if0out2stat"};
}

FakeUsb::~FakeUsb() { stop(); }

// Takes no lock although descriptor() reads both values on the server thread, so it has to come
// before start().
void FakeUsb::set_ids(uint16_t vendor, uint16_t product) {
  vendor_ = vendor;
  product_ = product;
}

long FakeUsb::now_ms() const { return static_cast<long>(mono_ms() - start_ms_); }

// The mkdir() results are ignored because the directories may exist already; one that is really
// missing shows up when bind() fails. After a false return, the listeners opened so far stay in
// listen_fds_ until stop(), which the destructor also calls, closes them.
bool FakeUsb::start() {
  if (running_) return true;
  mkdir(root_.c_str(), 0755);
  mkdir((root_ + "/" + dir_name(kind_)).c_str(), 0755);
  mkdir(dir_.c_str(), 0755);
  for (const std::string &n : nodes_) {
    std::string path = dir_ + "/" + n;
    // A socket node left behind by an earlier run would make bind() fail with EADDRINUSE.
    unlink(path.c_str());
    // SOCK_SEQPACKET keeps message boundaries, so one recv() yields one whole call. The listener
    // is non-blocking so that accept4() cannot hang the server thread when a client has left again
    // after poll() reported it.
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    struct sockaddr_un a;
    memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    // An equal size is refused too, which leaves room for the terminating zero that the memset()
    // provided.
    if (path.size() >= sizeof a.sun_path) {
      close(fd);
      return false;
    }
    memcpy(a.sun_path, path.c_str(), path.size());
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0 || listen(fd, 8) != 0) {
      close(fd);
      return false;
    }
    listen_fds_.push_back(fd);
  }
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  // Set before the thread exists, because now_ms() reads it there without a lock.
  start_ms_ = mono_ms();
  running_ = true;
  if (pthread_create(&thread_, nullptr, serve_thread, this) != 0) {
    running_ = false;
    return false;
  }
  return true;
}

// Works after a failed start() and when called twice: the join depends on running_, the lists are
// emptied and the pipe ends go back to -1. The thread is joined first, so that the lists can then
// be changed without mu_ and no descriptor is closed while serve() polls it.
void FakeUsb::stop() {
  if (running_) {
    char c = 'q';
    if (write(wake_[1], &c, 1) < 0) {
    }
    pthread_join(thread_, nullptr);
    running_ = false;
  }
  for (Conn &c : conns_) close(c.fd);
  conns_.clear();
  for (int fd : listen_fds_) close(fd);
  listen_fds_.clear();
  for (int &fd : wake_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  for (const std::string &n : nodes_) unlink((dir_ + "/" + n).c_str());
  // rmdir() removes only empty directories, so a kind directory that holds anything else stays.
  // root_ itself is left in place.
  rmdir(dir_.c_str());
  rmdir((root_ + "/" + dir_name(kind_)).c_str());
}

void *FakeUsb::serve_thread(void *self) {
  static_cast<FakeUsb *>(self)->serve();
  return nullptr;
}

// The poll set has a fixed layout: the wake pipe at 0, the line at 1, the listeners from 2 in the
// order of nodes_, then the connections. While the thread runs, conns_ is touched only here, so it
// is read without mu_; the queue, the log and the knobs need the lock.
void FakeUsb::serve() {
  std::vector<uint8_t> msg(kMaxMessage);
  for (;;) {
    std::vector<struct pollfd> p;
    p.push_back({wake_[0], POLLIN, 0});
    int line;
    {
      // Held for this block only and not during poll(), so the test's calls never wait for the
      // timeout.
      std::lock_guard<std::mutex> g(mu_);
      line = line_fd_;
      // drop_connections() only sets the flag, because conns_ belongs to this thread. Acting on it
      // before the poll set is built keeps closed descriptors out of that set.
      if (drop_) {
        for (Conn &c : conns_) {
          close(c.fd);
          if (c.opened) open_count_[c.node]--;
          Op op;
          op.ms = now_ms();
          op.node = c.node;
          op.op = 'C';
          ops_.push_back(op);
        }
        conns_.clear();
        drop_ = false;
      }
    }
    // poll() skips a negative descriptor, so without a line the slot stays in place and the
    // listeners still begin at index 2.
    p.push_back({line, static_cast<short>(line >= 0 ? POLLIN : 0), 0});
    for (int fd : listen_fds_) p.push_back({fd, POLLIN, 0});
    size_t first_conn = p.size();
    for (const Conn &c : conns_) p.push_back({c.fd, POLLIN, 0});
    // The 20 ms timeout bounds how long a new line descriptor or a drop request goes unnoticed
    // when nothing else happens.
    if (poll(p.data(), p.size(), 20) < 0 && errno != EINTR) return;
    if (p[0].revents & POLLIN) return;
    if (line >= 0 && (p[1].revents & POLLIN)) {
      uint8_t buf[512];
      ssize_t n = read(line, buf, sizeof buf);
      if (n > 0) {
        std::lock_guard<std::mutex> g(mu_);
        in_queue_.insert(in_queue_.end(), buf, buf + n);
      }
    }
    for (size_t i = 0; i < listen_fds_.size(); i++) {
      if (!(p[2 + i].revents & POLLIN)) continue;
      int fd = accept4(listen_fds_[i], nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0 && fd < 3) {
        // Kept off 0, 1 and 2, which a test may have closed for the daemon's side.
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        close(fd);
        fd = moved;
      }
      if (fd < 0) continue;
      Conn c;
      c.fd = fd;
      c.node = nodes_[i];
      // Appended behind the connections already polled, so i - first_conn still finds the right
      // one below. The new connection is first polled in the next round.
      conns_.push_back(c);
    }
    // Closed connections are gathered and removed after the loop; erasing one inside it would
    // shift the indexes of those behind it.
    std::vector<int> gone;
    for (size_t i = first_conn; i < p.size(); i++) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Conn &c = conns_[i - first_conn];
      // A result of 0 means the peer has closed. handle() is called only with n > 0, so it can
      // read msg[0] without checking the length.
      ssize_t n = recv(c.fd, msg.data(), msg.size(), MSG_DONTWAIT);
      if (n > 0) {
        handle(c, msg.data(), static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      gone.push_back(c.fd);
      std::lock_guard<std::mutex> g(mu_);
      // A connection that never had an open accepted was not counted, so it must not lower the
      // count.
      if (c.opened) open_count_[c.node]--;
      Op op;
      op.ms = now_ms();
      op.node = c.node;
      op.op = 'C';
      ops_.push_back(op);
    }
    for (int fd : gone) {
      for (size_t i = 0; i < conns_.size(); i++)
        if (conns_[i].fd == fd) {
          close(fd);
          conns_.erase(conns_.begin() + static_cast<long>(i));
          break;
        }
    }
  }
}

// Runs wholly under mu_, so a knob turned by the test takes effect between two calls, never within
// one. An unplugged device wins over a planned fault, and a fault wins over normal service.
// do_read(), do_write() and the line functions rely on this lock.
void FakeUsb::handle(Conn &c, const uint8_t *msg, size_t len) {
  std::lock_guard<std::mutex> g(mu_);
  Op op;
  op.ms = now_ms();
  op.node = c.node;
  op.op = static_cast<char>(msg[0]);
  std::vector<uint8_t> data;
  int32_t result;
  // The key has the form fail_next() builds, such as "if0in1:R".
  auto f = faults_.find(c.node + ":" + std::string(1, op.op));
  // Decided before the countdown on the next line, so with after = 2 two calls are served normally
  // (2 to 1, 1 to 0) and the third gets the fault. Calls made while unplugged do not count.
  bool faulted = f != faults_.end() && f->second.times > 0 && f->second.after == 0;
  if (f != faults_.end() && f->second.after > 0 && plugged_) f->second.after--;
  if (op.op == 'W') op.bytes.assign(msg + 1, msg + len);
  if (!plugged_) {
    result = -ENODEV;
  } else if (faulted) {
    // Copied out first, since the entry may be erased on the next line.
    result = f->second.result;
    if (--f->second.times == 0) faults_.erase(f);
    // A read fault with a positive result needs that many bytes in its reply. They are zeros, and
    // nothing is taken from the queue.
    if (op.op == 'R' && result > 0) data.assign(static_cast<size_t>(result), 0);
  } else if (op.op == 'O' && len >= 5) {
    c.flags = le32(msg + 1);
    result = 0;
    // A second open on the same connection is not counted again, which matches the single
    // decrement when it closes.
    if (!c.opened) open_count_[c.node]++;
    c.opened = true;
  } else if (op.op == 'R' && len >= 9) {
    result = do_read(c.node, le32(msg + 1), data);
  } else if (op.op == 'W') {
    result = do_write(c.node, msg + 1, len - 1);
  } else {
    result = -EINVAL;
  }
  if (op.op == 'R') op.bytes = data;
  op.result = result;
  // The reader polls the IN pipe every 400 us: nothing-waiting answers are
  // counted, not logged.
  if (op.op == 'R' && result == -EAGAIN)
    idle_reads_++;
  else
    ops_.push_back(op);
  std::vector<uint8_t> reply;
  put32(reply, result);
  if (result > 0) reply.insert(reply.end(), data.begin(), data.end());
  // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that would end the test
  // process. MSG_DONTWAIT keeps a client that does not read from blocking this thread while it
  // holds mu_.
  send(c.fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

std::vector<uint8_t> FakeUsb::descriptor() const {
  // bLength, bDescriptorType, bcdUSB 1.10, class/subclass/protocol 0,
  // bMaxPacketSize0 8, idVendor, idProduct, bcdDevice 1.00, strings, 1 config.
  std::vector<uint8_t> d = {18, 1, 0x10, 0x01, 0, 0, 0, 8};
  d.push_back(static_cast<uint8_t>(vendor_));
  d.push_back(static_cast<uint8_t>(vendor_ >> 8));
  d.push_back(static_cast<uint8_t>(product_));
  d.push_back(static_cast<uint8_t>(product_ >> 8));
  // These six bytes bring the total to the 18 announced in the first byte: 8 + 4 + 6.
  d.insert(d.end(), {0x00, 0x01, 1, 2, 0, 1});
  return d;
}

int32_t FakeUsb::do_read(const std::string &node, uint32_t count, std::vector<uint8_t> &out) {
  auto word = [&](int32_t w) {
    out.resize(4);
    memcpy(out.data(), &w, 4);  // status words are in host order
    return count < 4 ? static_cast<int32_t>(count) : 4;
  };
  // Has to come before the suffix test, which "devstat" would also pass and then be looked up as a
  // pipe named "dev".
  if (node == "devstat") return word(device_status_);
  if (node.size() > 4 && node.compare(node.size() - 4, 4, "stat") == 0) {
    auto s = pipe_status_.find(node.substr(0, node.size() - 4));
    return word(s == pipe_status_.end() ? 0 : s->second);
  }
  if (node == "cntrl0") {
    // One setup packet pays for one read: the flag is cleared below, so a second read stalls until
    // the descriptor is requested again.
    if (!descriptor_pending_) return -EPIPE;  // nothing asked for: the pipe stalls
    descriptor_pending_ = false;
    out = descriptor();
    if (out.size() > count) out.resize(count);
    return static_cast<int32_t>(out.size());
  }
  if (node != "if0in1") return -EBADF;
  if (kind_ != BRIDGE) {
    if (in_queue_.empty()) return -EAGAIN;
    // Six queued bytes become two reports: four bytes, then two bytes and two fillers. Bytes cut
    // off by a smaller count are lost, as they have already left the queue.
    size_t n = in_queue_.size() < 4 ? in_queue_.size() : 4;
    out.assign(in_queue_.begin(), in_queue_.begin() + static_cast<long>(n));
    in_queue_.erase(in_queue_.begin(), in_queue_.begin() + static_cast<long>(n));
    out.resize(4, kFiller);
    if (out.size() > count) out.resize(count);
    return static_cast<int32_t>(out.size());
  }
  if (!raw_reports_.empty()) {
    out = raw_reports_.front();
    raw_reports_.erase(raw_reports_.begin());
  } else {
    // With empty_reports_ = 2 and data queued, two empty reports go out, then a data report resets
    // empty_sent_, and the next data waits for two more. A negative value gives empty reports even
    // when nothing is queued.
    bool empty = empty_reports_ < 0 || (!in_queue_.empty() && empty_sent_ < empty_reports_);
    if (!empty && in_queue_.empty()) return -EAGAIN;
    out.assign(8, 0);
    out[0] = in_high_bits_;
    if (empty) {
      empty_sent_++;
    } else {
      empty_sent_ = 0;
      size_t n = in_queue_.size() < 7 ? in_queue_.size() : 7;
      // At most 7 bytes follow byte 0, so the count fits the low three bits, which
      // set_in_high_bits() keeps clear: 0xA0 with 3 bytes gives 0xA3.
      out[0] = static_cast<uint8_t>(in_high_bits_ | n);
      std::copy(in_queue_.begin(), in_queue_.begin() + static_cast<long>(n), out.begin() + 1);
      in_queue_.erase(in_queue_.begin(), in_queue_.begin() + static_cast<long>(n));
    }
  }
  if (out.size() > count) out.resize(count);
  return static_cast<int32_t>(out.size());
}

// On the control node, data holds the 8-byte setup packet followed directly by its data stage. A
// result of len means that everything was taken.
int32_t FakeUsb::do_write(const std::string &node, const uint8_t *data, size_t len) {
  if (node == "cntrl0") {
    if (len < 8) return -EPIPE;
    uint8_t type = data[0], request = data[1];
    uint16_t value = le16(data + 2), index = le16(data + 4), length = le16(data + 6);
    if (swapped_setup_) {
      // A value of 0x0100 sent as 01 00 is read as 0x0001, and this swap restores it.
      value = static_cast<uint16_t>(value >> 8 | value << 8);
      index = static_cast<uint16_t>(index >> 8 | index << 8);
      length = static_cast<uint16_t>(length >> 8 | length << 8);
    }
    if (type == 0x80 && request == 0x06 && value == 0x0100 && index == 0 && len == 8) {
      descriptor_pending_ = true;
      return 8;
    }
    // The message must be exactly as long as the setup packet says: a length of 4 needs 12 bytes
    // in all.
    if (type == 0x21 && request == 0x09 && index == 0 && len == 8u + length) {
      if (value == 0x0201 && length == 4 && kind_ != BRIDGE) {
        // The filler is recorded too, as nothing in the report tells it from data.
        received_.insert(received_.end(), data + 8, data + 12);
        to_line(data + 8, 4);
        return static_cast<int32_t>(len);
      }
      if (value == 0x0300 && kind_ == BRIDGE) {
        features_.emplace_back(data + 8, data + len);
        return static_cast<int32_t>(len);
      }
    }
    return -EPIPE;  // a request this device does not know stalls the pipe
  }
  if (node == "if0out2" && kind_ == BRIDGE) {
    if (len != 8) return -EINVAL;
    // Kept as an int so that a byte below 0x30 turns negative and fails the range test. 0x33 gives
    // n = 3, the bytes at 1 to 3. A count out of range is still answered with 8, but no data is
    // taken.
    int n = data[0] - kFiller;
    if (n >= 0 && n <= 7) {
      received_.insert(received_.end(), data + 1, data + 1 + n);
      to_line(data + 1, static_cast<size_t>(n));
    }
    return 8;
  }
  return -EBADF;
}

void FakeUsb::write_line(const uint8_t *data, size_t n) {
  // Without a line the bytes are dropped here; received() still has them, because do_write()
  // stores them first.
  if (line_fd_ < 0 || n == 0) return;
  ssize_t w = write(line_fd_, data, n);
  (void)w;
}

// The reports' bytes go to the UPS side a whole frame at a time, so that its
// 200 ms pacing never splits a request there: DORIX frames run from STX to
// ETX, VANTO frames are one poll byte from 0xC0 or five bytes from
// 0xB0..0xBF.  Bytes outside frames (HID filler) pass as they come.
void FakeUsb::to_line(const uint8_t *data, size_t n) {
  for (size_t i = 0; i < n; i++) {
    uint8_t b = data[i];
    // A new STX inside an unfinished STX frame sends the partial frame on and starts afresh. In a
    // five-byte frame 0x02 is ordinary data, hence the test of frame_[0].
    if (!frame_.empty() && frame_[0] == kStx && b == kStx) {
      write_line(frame_.data(), frame_.size());
      frame_.clear();
    }
    if (frame_.empty()) {
      if (b == kStx || (b >= 0xB0 && b <= 0xBF)) {
        frame_.push_back(b);
      } else {
        // Poll bytes from 0xC0 also take this path, each being a complete frame in itself.
        write_line(&b, 1);
      }
      continue;
    }
    frame_.push_back(b);
    // frame_ outlives the call, so a frame may span reports: B3 01 02 03 from one and 04 from the
    // next are written together at the fifth byte.
    bool end = frame_[0] == kStx ? b == kEtx : frame_.size() == 5;
    if (end || frame_.size() >= kMaxFrame) {
      write_line(frame_.data(), frame_.size());
      frame_.clear();
    }
  }
}

void FakeUsb::set_line(int fd) {
  std::lock_guard<std::mutex> g(mu_);
  line_fd_ = fd;
}

void FakeUsb::push_in(const std::vector<uint8_t> &bytes) {
  std::lock_guard<std::mutex> g(mu_);
  in_queue_.insert(in_queue_.end(), bytes.begin(), bytes.end());
}

void FakeUsb::push_raw_report(const std::vector<uint8_t> &report) {
  std::lock_guard<std::mutex> g(mu_);
  raw_reports_.push_back(report);
}

std::vector<uint8_t> FakeUsb::received() const {
  std::lock_guard<std::mutex> g(mu_);
  return received_;
}

std::vector<std::vector<uint8_t>> FakeUsb::features() const {
  std::lock_guard<std::mutex> g(mu_);
  return features_;
}

std::vector<FakeUsb::Op> FakeUsb::ops() const {
  std::lock_guard<std::mutex> g(mu_);
  return ops_;
}

std::vector<FakeUsb::Op> FakeUsb::ops_of(const std::string &node, char op) const {
  std::vector<Op> out;
  // ops() takes mu_ and returns a copy. The mutex is not recursive, so this method must not hold
  // it itself.
  for (const Op &o : ops())
    if (o.node == node && o.op == op) out.push_back(o);
  return out;
}

long FakeUsb::idle_reads() const {
  std::lock_guard<std::mutex> g(mu_);
  return idle_reads_;
}

void FakeUsb::clear_ops() {
  std::lock_guard<std::mutex> g(mu_);
  ops_.clear();
}

int FakeUsb::open_nodes() const { return static_cast<int>(open_node_names().size()); }

std::vector<std::string> FakeUsb::open_node_names() const {
  std::lock_guard<std::mutex> g(mu_);
  std::vector<std::string> out;
  // A node held open by two connections is listed twice, which makes open_nodes() a count of
  // connections.
  for (const auto &kv : open_count_)
    for (int i = 0; i < kv.second; i++) out.push_back(kv.first);
  return out;
}

void FakeUsb::unplug() {
  std::lock_guard<std::mutex> g(mu_);
  // Connections stay up and new ones are still accepted; it is handle() that answers ENODEV.
  plugged_ = false;
}

void FakeUsb::plug() {
  std::lock_guard<std::mutex> g(mu_);
  plugged_ = true;
}

void FakeUsb::drop_connections() {
  std::lock_guard<std::mutex> g(mu_);
  drop_ = true;
}

void FakeUsb::set_device_status(int32_t status) {
  std::lock_guard<std::mutex> g(mu_);
  device_status_ = status;
}

void FakeUsb::set_pipe_status(const std::string &pipe, int32_t status) {
  std::lock_guard<std::mutex> g(mu_);
  pipe_status_[pipe] = status;
}

void FakeUsb::fail_next(const std::string &node, char op, int32_t result, int times, int after) {
  std::lock_guard<std::mutex> g(mu_);
  // Replaces an earlier plan for the same node and call, including what was left of its counts.
  faults_[node + ":" + std::string(1, op)] = Fault{result, times, after};
}

void FakeUsb::set_empty_reports(int n) {
  std::lock_guard<std::mutex> g(mu_);
  empty_reports_ = n;
  empty_sent_ = 0;
}

void FakeUsb::set_swapped_setup(bool on) {
  std::lock_guard<std::mutex> g(mu_);
  swapped_setup_ = on;
}

void FakeUsb::set_in_high_bits(uint8_t bits) {
  std::lock_guard<std::mutex> g(mu_);
  in_high_bits_ = static_cast<uint8_t>(bits & 0xF8);
}

bool FakeUsb::wait_for(const std::function<bool()> &pred, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    // Called without mu_, so pred may use the locking getters. It is tested before the deadline
    // and therefore runs at least once, even with 0 seconds.
    if (pred()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace vt
