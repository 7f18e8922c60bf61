// The WAP server's sockets: eight ports or none, ports that cannot exist,
// and a step with a datagram waiting.  The sockets stay open for the rest of
// the process once opened, so the sequence is one test.
#include <netinet/in.h>
#include <sys/socket.h>

#include "daemon/channels/channels.h"
#include "support/tempdir.h"
#include "unit/daemon/store_fixture.h"

namespace {

int bound_socket(u16 port) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// A base port with eight free ports from it.
u16 free_range() {
  return static_cast<u16>(vt::free_udp_range(41000 + (getpid() % 500) * 16, WAP_SOCKETS, 16, 65000 + WAP_SOCKETS));
}

class Wap : public store_test::StoreTest {};

TEST_F(Wap, OpensEightSocketsOrNone) {
  u16 base = free_range();
  ASSERT_NE(base, 0);
  INI.WapConfig.Allowed = 1;

  // One of the eight taken: none stays open.
  int taken = bound_socket(static_cast<u16>(base + 5));
  ASSERT_GE(taken, 0);
  INI.WapConfig.Port = base;
  EXPECT_EQ(WAP_Timer(), 1);
  for (int i = 0; i < WAP_SOCKETS; i++) {
    if (i == 5) continue;
    EXPECT_TRUE(vt::udp_port_free(base + i)) << "port " << base + i << " left open";
  }
  close(taken);

  // Ports that do not exist (a base of 0 means the default 9200).
  for (u16 port : {65530}) {
    INI.WapConfig.Port = port;
    EXPECT_EQ(WAP_Timer(), 1) << port;
  }

  INI.WapConfig.Port = base;
  EXPECT_EQ(WAP_Timer(), 0);
  for (int i = 0; i < WAP_SOCKETS; i++) EXPECT_FALSE(vt::udp_port_free(base + i)) << base + i;

  // A datagram waiting (here a malformed one) is taken in the next step.
  int client = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<u16>(base + 3));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const char junk[] = "\x01\x02 not a WSP request";
  ASSERT_GT(sendto(client, junk, sizeof junk, 0, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
  close(client);
  usleep(20000);
  EXPECT_EQ(WAP_Timer(), 0);
  EXPECT_EQ(WAP_Timer(), 0);
}

}  // namespace
