// The WAP server's sockets: eight UDP sockets on [WapConfig] Port .. Port + 7,
// opened on first use, polled without waiting; a datagram that arrived is
// handed to its answer (WAP_Answer).  Runs in the WAP thread every 250 ms.
// Writes only its own socket table.
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "daemon/channels.h"

namespace {

enum : int {
  WAP_OK = 0,
  WAP_OPEN_FAILED = 1,
  WAP_POLL_FAILED = 4,
  WAP_DATAGRAM_MAX = 4096,  // bytes of a datagram taken; a longer one is cut
};

int wap_socket[WAP_SOCKETS];  // the open sockets, valid while wap_open
bool wap_open = false;

// Opens one non-blocking UDP socket bound to port on every local address;
// the descriptor, or -1.
int open_one(u16 port) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// Opens the eight sockets, or none: a failure closes those already opened.
// A base port of 0, or one whose eighth port would pass 65535, cannot be opened.
bool open_sockets() {
  // Not cancelled halfway, so no descriptor is left behind unrecorded.
  int old = 0;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
  u32 base = INI.WapConfig.Port;
  bool ok = base != 0 && base + WAP_SOCKETS - 1 <= 65535;
  int opened = 0;
  for (; ok && opened < WAP_SOCKETS; opened++) {
    int s = open_one(static_cast<u16>(base + opened));
    if (s < 0) {
      ok = false;
      break;
    }
    wap_socket[opened] = s;
  }
  if (!ok)
    for (int i = 0; i < opened; i++) close(wap_socket[i]);
  wap_open = ok;
  int ignored = 0;
  pthread_setcancelstate(old, &ignored);
  return ok;
}

}  // namespace

int WAP_Answer(int index, const u8 *data, int length, const void *from) {
  (void)index;
  (void)data;
  (void)length;
  (void)from;
  return 0;
}

int WAP_Timer() {
  if (!wap_open && !open_sockets()) return WAP_OPEN_FAILED;
  struct pollfd p[WAP_SOCKETS];
  for (int i = 0; i < WAP_SOCKETS; i++) {
    p[i].fd = wap_socket[i];
    p[i].events = POLLIN;
    p[i].revents = 0;
  }
  int r = poll(p, WAP_SOCKETS, 0);
  if (r < 0) {
    if (errno == EINTR) return WAP_OK;
    printfc("\n\rWAP select error");
    return WAP_POLL_FAILED;
  }
  for (int i = 0; r > 0 && i < WAP_SOCKETS; i++) {
    if ((p[i].revents & POLLIN) == 0) continue;
    u8 data[WAP_DATAGRAM_MAX];
    sockaddr_in from;
    socklen_t from_len = sizeof from;
    ssize_t n = recvfrom(wap_socket[i], data, sizeof data, 0, reinterpret_cast<sockaddr *>(&from), &from_len);
    if (n < 0) continue;
    WAP_Answer(i, data, static_cast<int>(n), &from);
  }
  return WAP_OK;
}
