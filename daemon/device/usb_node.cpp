// The node layer under the USB transport: opens, reads, writes and closes
// the endpoint nodes of the generic USB driver, or the UNIX sockets that
// stand in for them (served by a fake device in the tests), and names the
// node tree's root and the host's architecture.  Called by usb_com.cpp
// under its lock (serial request and serial reader threads); writes no
// global state.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "daemon/device/usb_com.h"

namespace {

enum : int {
  SOCKET_READ_MAX = 4096,  // bytes one read of a socket node may ask for
};

// Moves a descriptor above the console's 0, 1 and 2.  The descriptor, or -1.
int above_console(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int error = errno;
  close(fd);
  errno = error;
  return moved;
}

bool is_socket_node(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Ends a socket node whose peer did not answer in time: its later calls
// find the peer gone.
int node_timed_out(int fd) {
  shutdown(fd, SHUT_RDWR);
  errno = ETIMEDOUT;
  return -1;
}

// Waits for events on fd until the deadline: 1 ready, 0 timed out.
int wait_node(int fd, short events, long long deadline) {
  for (;;) {
    long long left = deadline - monotonic_ms();
    if (left <= 0) return 0;
    struct pollfd p = {fd, events, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r > 0) return 1;
    if (r < 0 && errno != EINTR) return 1;  // the next call reports the error
  }
}

// One call of a socket node: sends the request and receives the reply into
// reply (cap bytes).  The reply's length, or -1 with errno.
ssize_t node_call(int fd, const u8 *request, size_t length, u8 *reply, size_t cap) {
  long long deadline = monotonic_ms() + USB_NODE_REPLY_MS;
  for (;;) {
    ssize_t s = send(fd, request, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (s == static_cast<ssize_t>(length)) break;
    if (s >= 0) {
      errno = EIO;
      return -1;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait_node(fd, POLLOUT, deadline)) return node_timed_out(fd);
      continue;
    }
    if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN) errno = ENODEV;
    return -1;
  }
  for (;;) {
    if (!wait_node(fd, POLLIN, deadline)) return node_timed_out(fd);
    ssize_t r = recv(fd, reply, cap, MSG_DONTWAIT);
    if (r > 0) return r;
    if (r == 0) {
      // End of the connection: the device has gone.
      errno = ENODEV;
      return -1;
    }
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    if (errno == ECONNRESET || errno == ENOTCONN || errno == EPIPE) errno = ENODEV;
    return -1;
  }
}

// The result word of a reply: bytes, or -1 with errno from a negative result.
ssize_t reply_result(const u8 *reply, ssize_t length) {
  if (length < 0) return -1;  // the call failed: errno tells why
  if (length < 4) {
    errno = EIO;
    return -1;
  }
  s32 result = static_cast<s32>(get_le32(reply));
  if (result < 0) {
    // Error numbers are small; anything else is a malformed reply.
    errno = result >= -4095 ? -result : EIO;
    return -1;
  }
  return result;
}

int open_socket_node(const char *path, int flags) {
  struct sockaddr_un a;
  memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  if (strlen(path) >= sizeof a.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  memcpy(a.sun_path, path, strlen(path));
  int fd = above_console(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
    int error = errno;
    close(fd);
    errno = error == ECONNREFUSED ? ENODEV : error;
    return -1;
  }
  u8 request[5] = {'O', 0, 0, 0, 0};
  put_le32(request + 1, static_cast<u32>(flags));
  u8 reply[4];
  ssize_t r = reply_result(reply, node_call(fd, request, sizeof request, reply, sizeof reply));
  if (r < 0) {
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  if (flags & O_NONBLOCK) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

}  // namespace

const char *usb_root() {
  static const std::string root = [] {
    const char *v = getenv("VIGENT_USB_ROOT");
    return std::string(v != nullptr && *v != '\0' ? v : "/dev/usb");
  }();
  return root.c_str();
}

std::string usb_architecture() {
  const char *v = getenv("VIGENT_USB_ARCH");
  if (v != nullptr && *v != '\0') return v;
  struct utsname u;
  if (uname(&u) != 0) return "";
  return u.machine;
}

int usb_node_open(const char *path, int flags) {
  struct stat st;
  if (stat(path, &st) == 0 && S_ISSOCK(st.st_mode)) return open_socket_node(path, flags);
  // Exclusive use of a driver node is asked for with O_EXCL.
  return above_console(open(path, flags | O_EXCL | O_NOCTTY | O_CLOEXEC));
}

ssize_t usb_node_read(int fd, void *data, size_t count) {
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  if (!is_socket_node(fd)) return read(fd, data, count);
  if (count > SOCKET_READ_MAX) count = SOCKET_READ_MAX;
  u8 request[9] = {'R'};
  put_le32(request + 1, static_cast<u32>(count));
  put_le32(request + 5, static_cast<u32>(fcntl(fd, F_GETFL)));
  std::vector<u8> reply(4 + count);
  ssize_t got = node_call(fd, request, sizeof request, reply.data(), reply.size());
  ssize_t result = reply_result(reply.data(), got);
  if (result < 0) return -1;
  // Never more than the reply carries or the caller asked for.
  size_t n = static_cast<size_t>(result);
  if (n > static_cast<size_t>(got) - 4) n = static_cast<size_t>(got) - 4;
  if (n > count) n = count;
  memcpy(data, reply.data() + 4, n);
  return static_cast<ssize_t>(n);
}

ssize_t usb_node_write(int fd, const void *data, size_t count) {
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  if (!is_socket_node(fd)) return write(fd, data, count);
  std::vector<u8> request(1 + count);
  request[0] = 'W';
  memcpy(request.data() + 1, data, count);
  u8 reply[4];
  ssize_t result = reply_result(reply, node_call(fd, request.data(), request.size(), reply, sizeof reply));
  if (result < 0) return -1;
  return result > static_cast<ssize_t>(count) ? static_cast<ssize_t>(count) : result;
}

void usb_node_close(int fd) {
  if (fd >= 0) close(fd);
}

