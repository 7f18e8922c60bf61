// The tty transport on a pseudo-terminal: raw 8N1 at each supported speed,
// the old attributes back at the close, byte reads, the close-on-exec
// descriptor, and the paths without a tty (open failure, "USB", no port).
#include <dirent.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <vector>

#include "support/test_names.h"
#include "unit/daemon/device/serial_fixture.h"

using serial_test::Bytes;
using serial_test::PtyLine;

namespace {

struct termios slave_attributes(const PtyLine &line) {
  struct termios t;
  memset(&t, 0, sizeof t);
  int fd = open(ptsname(line.master()), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    tcgetattr(fd, &t);
    close(fd);
  }
  return t;
}

struct SpeedRow {
  u16 baud;
  speed_t code;
};
void PrintTo(const SpeedRow &c, std::ostream *os) { *os << c.baud << " baud"; }

class TtySpeedTest : public ::testing::TestWithParam<SpeedRow> {};

TEST_P(TtySpeedTest, RawEightNoParityOneStop) {
  copy_field(use_port, sizeof use_port, "");
  PtyLine pty;  // opens at 9600
  ASSERT_TRUE(pty.ok());
  close_tty(0);
  ASSERT_EQ(setup_tty(GetParam().baud), 0);
  struct termios t = slave_attributes(pty);
  EXPECT_EQ(cfgetospeed(&t), GetParam().code);
  EXPECT_EQ(cfgetispeed(&t), GetParam().code);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
  EXPECT_EQ(t.c_iflag, static_cast<tcflag_t>(IGNPAR));
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_cc[VMIN], 1);
  EXPECT_EQ(t.c_cc[VTIME], 0);
}

INSTANTIATE_TEST_SUITE_P(Speeds, TtySpeedTest,
                         ::testing::Values(SpeedRow{300, B300}, SpeedRow{600, B600}, SpeedRow{1200, B1200},
                                           SpeedRow{2400, B2400}, SpeedRow{4800, B4800}, SpeedRow{9600, B9600},
                                           SpeedRow{19200, B19200}, SpeedRow{38400, B38400}, SpeedRow{1234, B9600}),
                         vt::PrintedName());

TEST(Tty, CloseRestoresTheAttributesFoundAtTheOpen) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string slave = ptsname(master);
  int fd = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct termios before;
  tcgetattr(fd, &before);
  before.c_lflag |= ICANON | ECHO;
  cfsetospeed(&before, B2400);
  cfsetispeed(&before, B2400);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &before), 0);
  tcgetattr(fd, &before);

  copy_field(use_port, sizeof use_port, slave.c_str());
  ASSERT_EQ(setup_tty(9600), 0);
  struct termios during;
  tcgetattr(fd, &during);
  EXPECT_EQ(during.c_lflag & ICANON, 0u);
  close_tty(0);
  struct termios after;
  tcgetattr(fd, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B2400));
  close(fd);
  close(master);
}

// The descriptor the transport opened for path, found through /proc.
int descriptor_of(const std::string &path) {
  DIR *d = opendir("/proc/self/fd");
  int found = -1;
  if (d == nullptr) return found;
  while (struct dirent *e = readdir(d)) {
    char link[256];
    std::string entry = std::string("/proc/self/fd/") + e->d_name;
    ssize_t n = readlink(entry.c_str(), link, sizeof link - 1);
    if (n <= 0) continue;
    link[n] = '\0';
    if (path == link) found = atoi(e->d_name);
  }
  closedir(d);
  return found;
}

TEST(Tty, ReadsBytesWritesFramesAndClosesOnExec) {
  PtyLine pty;
  ASSERT_TRUE(pty.ok());
  int fd = descriptor_of(ptsname(pty.master()));
  ASSERT_GE(fd, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  ASSERT_EQ(write(pty.master(), "\x00\xFF", 2), 2);
  EXPECT_EQ(s_read(), 0x00);
  EXPECT_EQ(s_read(), 0xFF);
  const u8 frame[] = {0x02, 0x20, 0x0A, 0x0D, 0x03};
  EXPECT_EQ(s_write_block(frame, 5), 0);
  EXPECT_EQ(s_write(0x11), 0);
  usleep(20000);
  EXPECT_EQ(pty.take(), Bytes({0x02, 0x20, 0x0A, 0x0D, 0x03, 0x11}));  // no output translation
  set_RTS();  // a pty has no modem lines: no error, no effect
  EXPECT_EQ(ddelay(7), 7);
}

// The modem-control settings the transport made, by descriptor.
struct LineSetting {
  int fd;
  int lines;
};
std::vector<LineSetting> line_settings;
void record_lines(int fd, int lines) { line_settings.push_back({fd, lines}); }

// A port opened again (a lost link, a hang-up) gets its whole setup back:
// the raw 8N1 attributes and the RTS-only modem lines, on the descriptor
// the transport goes on using.
TEST(Tty, PortOpenedAgainGetsItsWholeSetup) {
  void (*saved)(int, int) = tty_set_modem_lines;
  tty_set_modem_lines = record_lines;
  line_settings.clear();
  {
    PtyLine pty;
    ASSERT_TRUE(pty.ok());
    const int fd = descriptor_of(ptsname(pty.master()));
    ASSERT_GE(fd, 0);
    set_RTS();
    ASSERT_EQ(line_settings.size(), 1u);
    EXPECT_EQ(line_settings[0].fd, fd);
    EXPECT_EQ(line_settings[0].lines, TIOCM_RTS);

    // Something changes the line meanwhile (another program, a driver that
    // forgot the settings): the reopen puts the daemon's setup back.
    struct termios t = slave_attributes(pty);
    t.c_lflag |= ICANON | ECHO;
    cfsetospeed(&t, B1200);
    int other = open(ptsname(pty.master()), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(tcsetattr(other, TCSANOW, &t), 0);
    close(other);

    s_reopen();
    const u8 frame[] = {0xC1};
    EXPECT_EQ(s_write_block(frame, 1), 0);
    ASSERT_EQ(line_settings.size(), 2u) << "the RTS-only setting is applied again";
    EXPECT_EQ(line_settings[1].fd, fd);
    EXPECT_EQ(line_settings[1].lines, TIOCM_RTS);
    struct termios again = slave_attributes(pty);
    EXPECT_EQ(again.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(cfgetospeed(&again), static_cast<speed_t>(B9600));
    usleep(20000);
    EXPECT_EQ(pty.take(), Bytes({0xC1}));
  }
  // A port whose lines were never set keeps them as they are when reopened.
  line_settings.clear();
  {
    PtyLine pty;
    ASSERT_TRUE(pty.ok());
    s_reopen();
    const u8 frame[] = {0xC1};
    s_write_block(frame, 1);
    EXPECT_TRUE(line_settings.empty());
  }
  tty_set_modem_lines = saved;
}

TEST(Tty, WithoutATtyNothingIsReadOrWritten) {
  copy_field(use_port, sizeof use_port, "/nonexistent/ttyS9");
  EXPECT_EQ(setup_tty(9600), -1);
  EXPECT_EQ(s_read(), -1);
  const u8 b = 0x41;
  EXPECT_EQ(s_write_block(&b, 1), 0);
  EXPECT_EQ(s_flush(0), 0);
  set_RTS();
  EXPECT_EQ(close_tty(3), 3);

  // vigentd has the USB diversion: no tty is opened for "USB".
  copy_field(use_port, sizeof use_port, "USB");
  EXPECT_EQ(setup_tty(2400), daemon_has_usb ? 0 : -1);
  EXPECT_EQ(s_read(), -1);
  EXPECT_EQ(s_write_block(&b, 1), 0);
  close_tty(0);
}

}  // namespace
