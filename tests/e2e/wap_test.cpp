// The WAP server of a running daemon, over real UDP on 127.0.0.1: a test
// client of our own sends WTP and connectionless WSP datagrams to the eight
// ports of [WapConfig] Port, checks the fixed octets of the answers and has
// the decks decoded by the independent WBXML decoder wbxml2xml (Debian
// package libwbxml2-utils).  Bad datagrams get no answer and stop nothing,
// requests cut short are answered with what they hold;
// a port already taken makes the WAP thread report its open error.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/progdir.h"
#include "support/tempdir.h"

using vt::ProgramDir;

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kReplyHeader = {0x04, 0x20, 0x03, 0x94, 0x88, 0x80, 0x01, 0x04, 0x04, 0x00, 0x7F};

using vt::contains;

Bytes concat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// WSP Get of a URI shorter than 128 characters: 0x40, its length, the URI.
Bytes wsp_get(const std::string &uri) {
  Bytes b(uri.size() + 2);
  b[0] = 0x40;
  b[1] = static_cast<uint8_t>(uri.size());
  memcpy(b.data() + 2, uri.data(), uri.size());
  return b;
}

// WTP Invoke (Invoke with TTR), TID 0x0123, octet 3 (0x10 = U/P), then the WSP PDU.
Bytes wtp_invoke(uint8_t octet3, const Bytes &wsp) { return concat({0x0A, 0x01, 0x23, octet3}, wsp); }

// Milliseconds the test waits for an answer the server must send: the
// server's steps are 250 ms apart, each reads one datagram a socket, and a
// loaded machine may hold it up for seconds.
const int kAnswerMs = 10000;

// A UDP socket bound to a port of the system's choice on 127.0.0.1.
int bound_socket() {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s >= 0 && bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// The XML that wbxml2xml makes of a WSP Reply's deck.  The decoder on this
// system has no charset converter, so the deck's ISO-8859-1 octet is shown to
// it as UTF-8; the texts of these decks are ASCII, the same bytes in both.
std::string decode(const Bytes &reply) {
  if (reply.size() < kReplyHeader.size()) return "";
  Bytes wbxml(reply.begin() + 6, reply.end());
  wbxml[2] = 0x6A;
  char tmpl[] = "/tmp/vigent-wap-e2e-XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) return "";
  bool ok = write(fd, wbxml.data(), wbxml.size()) == static_cast<ssize_t>(wbxml.size());
  close(fd);
  std::string in = tmpl, out = in + ".xml";
  std::string cmd = "wbxml2xml -k -m 0 -o '" + out + "' '" + in + "' >/dev/null 2>&1";
  bool decoded = ok && system(cmd.c_str()) == 0;
  std::string xml = decoded ? vt::read_file(out) : "";
  unlink(in.c_str());
  unlink(out.c_str());
  return xml;
}

class WapServer : public ::testing::Test {
 protected:
  ProgramDir pd;
  std::string daemon;
  int base = 0;
  int client = -1;
  int probe = -1;  // asks whether the server is up; its late answers never reach client

  void SetUp() override {
    if (system("command -v wbxml2xml >/dev/null 2>&1") != 0) {
      if (getenv("VIGENT_NO_EXTERNAL_TOOLS") != nullptr) GTEST_SKIP() << "wbxml2xml not installed";
      FAIL() << "wbxml2xml is not installed (apt-get install libwbxml2-utils, or run tools/test.sh)";
    }
    daemon = pd.install(VIGENTD_PATH);
    pd.copy_language();
    base = pd.reserve_ports();  // the server's eight ports, the directory's own
    ASSERT_NE(base, 0);
    pd.write_ini("[UPS_00]\nName=\"Remote UPS\"\nConnection=2\nIPAddress=\"10.0.0.9\"\nDevice=3\n"
                 "[WapConfig]\nAllowed=1\nPort=" + std::to_string(base) + "\n");
    client = bound_socket();
    probe = bound_socket();
    ASSERT_GE(client, 0);
    ASSERT_GE(probe, 0);
  }

  void TearDown() override {
    if (client >= 0) close(client);
    if (probe >= 0) close(probe);
  }

  void start() {
    pd.start(daemon, {"-debug"});
    ASSERT_TRUE(wait_ready()) << pd.output();
  }

  void send_to(int index, const Bytes &d) { send_from(client, index, d); }

  void send_from(int socket, int index, const Bytes &d) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(base + index));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(sendto(socket, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
              static_cast<ssize_t>(d.size()));
  }

  // The next datagram on the client within ms milliseconds and the port it
  // came from; empty when none came.
  Bytes receive(int ms, int *from_port = nullptr) { return receive_on(client, ms, from_port); }

  Bytes receive_on(int socket, int ms, int *from_port = nullptr) {
    pollfd p{socket, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return {};
    uint8_t buf[4096];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(socket, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
    if (n < 0) return {};
    if (from_port != nullptr) *from_port = ntohs(from.sin_port);
    return Bytes(buf, buf + n);
  }

  // Asks the connectionless port until the server answers (the WAP thread
  // starts a second or so after the daemon and binds all eight ports before
  // it reads any); takes no WSP session.  The questions go from a socket of
  // their own: one the server reads late is still answered, after the test
  // has begun to talk to it from the client.
  bool wait_ready() {
    return vt::wait_until(
        [&] {
          send_from(probe, 0, concat({0x01}, wsp_get("wapups")));
          return !receive_on(probe, 500).empty();
        },
        30);
  }

  bool daemon_alive() {
    int status = 0;
    return waitpid(pd.pid(), &status, WNOHANG) == 0;
  }
};

TEST_F(WapServer, WtpGetAndConnect) {
  start();
  send_to(1, wtp_invoke(0x10, wsp_get("wapups")));
  int port = 0;
  EXPECT_EQ(receive(kAnswerMs, &port), (Bytes{0x1C, 0x81, 0x23}));
  EXPECT_EQ(port, base + 1);
  Bytes result = receive(kAnswerMs, &port);
  ASSERT_GE(result.size(), 14u);
  EXPECT_EQ(port, base + 1);
  EXPECT_EQ(Bytes(result.begin(), result.begin() + 3), (Bytes{0x16, 0x81, 0x23}));
  EXPECT_EQ(Bytes(result.begin() + 3, result.begin() + 14), kReplyHeader);
  std::string xml = decode(Bytes(result.begin() + 3, result.end()));
  EXPECT_TRUE(contains(xml, "<card id=\"welcome\" title=\"Vigent\">")) << xml;
  EXPECT_TRUE(contains(xml, "<p>Vigent 5.3 - <a href=\"wapups?info\">" + vt::lang_text(121) + "</a></p>")) << xml;
  EXPECT_TRUE(contains(xml, "<a href=\"wapups?ups00\">01- Remote UPS</a> - ")) << xml;

  // Without U/P only the Result comes.
  send_to(1, wtp_invoke(0x00, wsp_get("wapups?ups0")));
  result = receive(kAnswerMs);
  ASSERT_GE(result.size(), 3u);
  EXPECT_EQ(result[0], 0x16);
  EXPECT_TRUE(receive(300).empty());

  // The first two Connects since the start.
  const Bytes connect = wtp_invoke(0x00, {0x01, 0x10, 0x00, 0x00});
  send_to(1, connect);
  EXPECT_EQ(receive(kAnswerMs), (Bytes{0x16, 0x81, 0x23, 0x02, 0x01, 0x00, 0x00}));
  send_to(1, connect);
  EXPECT_EQ(receive(kAnswerMs), (Bytes{0x16, 0x81, 0x23, 0x02, 0x02, 0x00, 0x00}));
}

TEST_F(WapServer, ConnectionlessPortsServeTheCards) {
  start();
  for (int j : {0, 2, 3, 4, 5, 6, 7}) {
    send_to(j, concat({0x85}, wsp_get("wapups?info")));
    int port = 0;
    Bytes r = receive(kAnswerMs, &port);
    ASSERT_GE(r.size(), 12u) << "port " << base + j;
    EXPECT_EQ(port, base + j);
    EXPECT_EQ(r[0], 0x85);
    EXPECT_EQ(Bytes(r.begin() + 1, r.begin() + 12), kReplyHeader);
    std::string xml = decode(Bytes(r.begin() + 1, r.end()));
    EXPECT_TRUE(contains(xml, "<card id=\"info\" title=\"Vigent system info\">")) << xml;
    EXPECT_TRUE(contains(xml, "<p>OS: Unix")) << xml;
    EXPECT_TRUE(contains(xml, ">" + vt::lang_text(119) + "</a> - <a href=\"wapups#welcome\">" + vt::lang_text(120))) << xml;
  }
}

TEST_F(WapServer, UnitCardAndErrorCard) {
  start();
  send_to(4, concat({0x02}, wsp_get("wapups?ups00")));
  Bytes r = receive(kAnswerMs);
  ASSERT_GT(r.size(), 1u);
  std::string xml = decode(Bytes(r.begin() + 1, r.end()));
  EXPECT_TRUE(contains(xml, "<card id=\"1\" title=\"01 Remote UPS\">")) << xml;
  EXPECT_TRUE(contains(xml, "<p>" + vt::lang_text(132) + ": Remote UPS</p>")) << xml;
  EXPECT_TRUE(contains(xml, "<p>" + vt::lang_text(122) + ": [2] S,10.0.0.9,3</p>")) << xml;
  EXPECT_TRUE(contains(xml, "<a href=\"wapups?ups01\">" + vt::lang_text(129) + "</a>")) << xml;
  EXPECT_TRUE(contains(xml, "<a href=\"wapups?ups03\">" + vt::lang_text(131) + "</a>")) << xml;

  send_to(4, concat({0x03}, wsp_get("wapups?ups90")));
  r = receive(kAnswerMs);
  ASSERT_GT(r.size(), 1u);
  xml = decode(Bytes(r.begin() + 1, r.end()));
  EXPECT_TRUE(contains(xml, "<card id=\"error\" title=\"Error\"><p>Ignored request wapups?ups90</p></card>"
                            "<card id=\"welcome\"")) << xml;
}

TEST_F(WapServer, BadDatagramsGetNoAnswer) {
  start();
  const std::vector<std::pair<int, Bytes>> bad = {
      {1, {0x0A, 0x01}},                                          // shorter than its WTP header
      {1, concat({0x00}, wtp_invoke(0x10, wsp_get("wapups")))},   // concatenated PDUs
      {1, {0x38, 0x01, 0x23, 0x02, 0x02, 0x05}},                  // negative ack
      {1, {0x8A, 0x01, 0x23, 0x10, 0x9C, 0x30}},                  // TPI past the end
      {1, {0x0A, 0x01, 0x23, 0x10, 0x01, 0x10, 0x40, 0x00}},      // capabilities past the end
      {0, {0x07, 0x40, 0x85}},                                    // cut URI length
      {3, {}},                                                    // empty
      {6, Bytes(1500, 0x0A)},
  };
  for (const auto &b : bad) send_to(b.first, b.second);
  EXPECT_TRUE(receive(1500).empty());
  EXPECT_TRUE(daemon_alive());

  send_to(7, concat({0x09}, wsp_get("wapups")));
  Bytes r = receive(kAnswerMs);
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r[0], 0x09);
  EXPECT_EQ(vt::count_event(pd.event_log(), "WAP connection open error!"), 0);
}

// Requests that the datagram's end cuts short, and datagrams over 1400
// octets, are answered with the octets that are there.
TEST_F(WapServer, CutRequestsAreAnsweredWithWhatTheyHold) {
  start();
  // A URI whose length says 20, with 11 octets there.
  send_to(1, {0x0A, 0x01, 0x23, 0x10, 0x40, 20, 'w', 'a', 'p', 'u', 'p', 's', '?', 'i', 'n', 'f', 'o'});
  EXPECT_EQ(receive(kAnswerMs), (Bytes{0x1C, 0x81, 0x23}));
  Bytes r = receive(kAnswerMs);
  ASSERT_GT(r.size(), 3u);
  EXPECT_EQ(Bytes(r.begin(), r.begin() + 3), (Bytes{0x16, 0x81, 0x23}));
  std::string xml = decode(Bytes(r.begin() + 3, r.end()));
  EXPECT_TRUE(contains(xml, "<card id=\"info\" title=\"Vigent system info\">")) << xml;

  // A header item cut by the end of the datagram.
  send_to(2, concat({0x07}, concat(wsp_get("wapups?ups00"), {0x80, 0x1F})));
  r = receive(kAnswerMs);
  ASSERT_GT(r.size(), 1u);
  EXPECT_EQ(r[0], 0x07);
  xml = decode(Bytes(r.begin() + 1, r.end()));
  EXPECT_TRUE(contains(xml, "<card id=\"1\" title=\"01 Remote UPS\">")) << xml;

  // 2000 octets: a Get whose header items run on past octet 1400.
  Bytes oversized = concat({0x05}, wsp_get("wapups?info"));
  oversized.resize(2000, 0x80);
  send_to(5, oversized);
  r = receive(kAnswerMs);
  ASSERT_GT(r.size(), 1u);
  EXPECT_EQ(r[0], 0x05);
  xml = decode(Bytes(r.begin() + 1, r.end()));
  EXPECT_TRUE(contains(xml, "<card id=\"info\" title=\"Vigent system info\">")) << xml;
  EXPECT_TRUE(daemon_alive());
}

TEST_F(WapServer, PortTakenEndsTheWapThreadWithItsError) {
  int blocker = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(base + 3));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  pd.start(daemon, {"-debug"});
  EXPECT_TRUE(vt::wait_until([&] { return vt::count_event(pd.event_log(), "WAP connection open error!") >= 1; }, 15))
      << pd.event_log();
  EXPECT_TRUE(contains(pd.output(), "WAP error in binding port (" + std::to_string(base + 3) + ")")) << pd.output();
  EXPECT_TRUE(vt::udp_port_free(base)) << "the ports opened before the failure are closed again";
  EXPECT_TRUE(daemon_alive());
  close(blocker);
}

}  // namespace
