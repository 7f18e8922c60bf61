// The USB transports end to end: the real daemon with [UPS_NN] Port "USB".
// On this machine, with no USB node tree, vigentd keeps running, probes the
// three device directories and uses the USB check interval and error limit;
// the builds without USB say so and go on.  With a fake HID interface or
// USB-serial bridge (tests/support/fake_usb.h) in front of the UPS
// simulator: the polls travel as the documented reports, the answers are
// decoded, a disconnection is reported and the next send reopens the link,
// and the architecture rule decides the setup packet's byte order.
// Expectations come from the documented reports, store layout and texts.
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_usb.h"
#include "support/progdir.h"
#include "support/tempdir.h"
#include "support/test_names.h"
#include "support/upssim_client.h"

using vt::FakeUsb;
using vt::ProgramDir;
using vt::ShmView;
using vt::UpsSim;
namespace shm = vt::shm;

namespace {

using namespace vt::rec;  // offsets in a device record (support/store_offsets.h)

typedef std::vector<uint8_t> Bytes;

using vt::contains;

size_t count_of(const std::string &hay, const std::string &needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) n++;
  return n;
}

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class UsbLink : public ::testing::Test {
 protected:
  ProgramDir pd;
  std::string root;
  int line = -1;

  void SetUp() override {
    pd.copy_language();
    unsetenv("VIGENT_USB_ROOT");
    unsetenv("VIGENT_USB_ARCH");
  }

  void TearDown() override {
    if (pd.pid() > 0) {
      pd.send_signal(SIGTERM);
      pd.wait_exit(15);
    }
    if (line >= 0) close(line);
    unsetenv("VIGENT_USB_ROOT");
    unsetenv("VIGENT_USB_ARCH");
    if (!root.empty()) rmdir(root.c_str());
  }

  // A node tree of the test's own, handed to the daemon through the
  // transport's test hook.
  void own_root() {
    root = pd.dir() + "usb";
    setenv("VIGENT_USB_ROOT", root.c_str(), 1);
  }

  // The simulator's pty as the UPS side of the fake device.
  bool connect(FakeUsb &dev, UpsSim &sim) {
    line = open(sim.pty().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (line < 0) return false;
    struct termios t;
    tcgetattr(line, &t);
    cfmakeraw(&t);
    tcsetattr(line, TCSANOW, &t);
    dev.set_line(line);
    return true;
  }

  void start(const char *program, const char *type, int address, const std::vector<std::string> &args) {
    pd.write_ini("[Serial_00]\nCheckRate=1\n[UPS_00]\nName=Alpha\nType=" + std::string(type) +
                 "\nConnection=0\nPort=USB\nAddress=" + std::to_string(address) + "\n");
    pd.start(pd.install(program), args);
  }

  uint8_t record_u8(size_t offset) {
    ShmView v(pd.port());
    return v.attach() ? v.u8(shm::kDevice0 + offset) : 0;
  }
  std::string status_text() {
    ShmView v(pd.port());
    return v.attach() ? v.str(shm::kDevice0 + kStatusText, 30) : "";
  }
  uint32_t heartbeat() {
    ShmView v(pd.port());
    return v.attach() ? v.u32(shm::kHeartbeat) : 0;
  }
  bool keeps_running() {
    uint32_t h = heartbeat();
    return h != 0 && vt::wait_until([&] { return heartbeat() > h; }, 10) && kill(pd.pid(), 0) == 0;
  }

  // The data reports of the fake: HID Output reports on the control pipe, or
  // bridge reports on the OUT pipe.
  static std::vector<FakeUsb::Op> reports(const FakeUsb &d) {
    std::vector<FakeUsb::Op> out;
    for (const FakeUsb::Op &o : d.ops())
      if (o.op == 'W' && o.result > 0 && (o.node == "if0out2" || (o.node == "cntrl0" && o.bytes.size() == 12)))
        out.push_back(o);
    return out;
  }
};

// slow: the USB line's pacing of at least 3 s and its error limit.
TEST_F(UsbLink, NoUsbTreeTheDaemonProbesAndKeepsRunning) {
  start(VIGENTD_PATH, "VANTO02-1000VA", 1, {"-debug"});
  const std::vector<std::string> dirs = {"/dev/usb/a6d.5/0", "/dev/usb/a6d.6/0", "/dev/usb/4b4.5500/0"};
  ASSERT_TRUE(vt::wait_until([&] { return contains(pd.output(), " -> incompatible "); }, 15)) << pd.output();
  std::string out = pd.output();
  EXPECT_TRUE(contains(out, "\nUSB communication is used !"));
  EXPECT_TRUE(contains(out, "\n\rSolaris x86/x64 platform detected."));
  size_t at = 0;
  for (const std::string &d : dirs) {
    size_t p = out.find("\n\rUSB: check_device " + d, at);
    ASSERT_NE(p, std::string::npos) << d;
    at = p;
    EXPECT_TRUE(contains(out, "USB: Error opening " + d + "/devstat: 2 No such file or directory\n")) << d;
  }
  EXPECT_TRUE(contains(out, "\nUSB-RS232 adapter not found or cannot to open !"));
  EXPECT_FALSE(contains(out, "Unable to open port"));

  // A USB line: at least 3 s between requests, an error limit of 8.
  {
    ShmView v(pd.port());
    ASSERT_TRUE(v.attach());
    EXPECT_EQ(v.u16(shm::kCheckInterval10), 30);
  }
  EXPECT_EQ(record_u8(kMaxErrors), 8);
  // Every frame tries the probe again.
  EXPECT_TRUE(vt::wait_until([&] { return count_of(pd.output(), "\n\rUSB: check_device /dev/usb/a6d.5/0") >= 2; }, 15));
  // Unanswered requests time out after CheckRate + 4 = 5 s, but at least 7 s on USB.
  ASSERT_TRUE(vt::wait_until([&] { return record_u8(kErrorCount) >= 1; }, 20));
  double t1 = now_s();
  ASSERT_TRUE(vt::wait_until([&] { return record_u8(kErrorCount) >= 2; }, 20));
  EXPECT_GE(now_s() - t1, 6.5);
  EXPECT_TRUE(keeps_running());
}

class UsbMissing : public UsbLink, public ::testing::WithParamInterface<const char *> {};

TEST_P(UsbMissing, BuildsWithoutUsbSaySoAndGoOn) {
  start(GetParam(), "VANTO02-1000VA", 1, {"-debug"});
  const std::string text = "USB support not included in this version of Vigentd";
  ASSERT_TRUE(vt::wait_until([&] { return vt::count_event(pd.event_log(), text) == 1; }, 15)) << pd.output();
  std::string out = pd.output();
  EXPECT_TRUE(contains(out, "\n\r" + text)) << out;
  // "USB" is an ordinary path there: no probe of the node tree.
  EXPECT_TRUE(contains(out, "Unable to open port USB"));
  EXPECT_FALSE(contains(out, "check_device"));
  EXPECT_FALSE(contains(out, "USB communication is used"));
  EXPECT_TRUE(keeps_running());
}

INSTANTIATE_TEST_SUITE_P(Builds, UsbMissing, ::testing::Values(VIGENTD_LITE_PATH, VIGENTD_MONO_PATH),
                         vt::ProgramName());

TEST_F(UsbLink, VantoPollsTravelAsHidOutputReports) {
  own_root();
  UpsSim sim;
  ASSERT_TRUE(sim.start({"--unit", "1:vanto"}));
  FakeUsb dev(root, FakeUsb::HID5);
  ASSERT_TRUE(dev.start());
  ASSERT_TRUE(connect(dev, sim));
  start(VIGENTD_PATH, "VANTO02-1000VA", 1, {"-debug"});

  ASSERT_TRUE(vt::wait_until([&] { return status_text() == "OK"; }, 30)) << pd.output().substr(0, 3000);
  EXPECT_EQ(record_u8(kCommStatus), 0);
  ASSERT_TRUE(vt::wait_until([&] { return reports(dev).size() >= 3; }, 20));

  // The descriptor request as it is on the bus on this (non-"sparc") host.
  std::vector<FakeUsb::Op> w = dev.ops_of("cntrl0", 'W');
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(w[0].bytes, Bytes({0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00}));
  EXPECT_TRUE(dev.ops_of("if0out2", 'O').empty());
  // Each poll: SET_REPORT Output, report ID 1, 4 bytes: the poll byte and filler.
  std::vector<FakeUsb::Op> r = reports(dev);
  for (size_t i = 0; i < r.size(); i++) {
    EXPECT_EQ(r[i].bytes, Bytes({0x21, 0x09, 0x01, 0x02, 0x00, 0x00, 0x04, 0x00, 0xC1, 0x30, 0x30, 0x30})) << i;
    if (i > 0) {
      // One request per 3 s on USB, counted in whole seconds (a tty with
      // CheckRate 1 would poll about every second).
      EXPECT_GE(r[i].ms - r[i - 1].ms, 2000) << i;
    }
  }
  // The simulator saw the polls (the fake interface hands each one on after
  // it has recorded it); the filler is no request.
  EXPECT_TRUE(sim.wait_rx("poll0", 3, 20, "1")) << sim.log_text();
  std::string out = pd.output();
  EXPECT_TRUE(contains(out, "\n\rFound USB device: VendorID: 2669[A6DH]  ProductID: 5[5H] "));
  EXPECT_TRUE(contains(out, "\nUSB device connected !"));
}

TEST_F(UsbLink, DorixRequestsTravelAsBridgeReports) {
  own_root();
  UpsSim sim;
  mkdir((pd.dir() + "sim").c_str(), 0755);
  ASSERT_TRUE(sim.start({"--unit", "0:dorix"}, pd.dir() + "sim/"));
  FakeUsb dev(root, FakeUsb::BRIDGE);
  ASSERT_TRUE(dev.start());
  ASSERT_TRUE(connect(dev, sim));
  start(VIGENTD_PATH, "DORIX02-3000VA", 0, {"-debug"});

  ASSERT_TRUE(vt::wait_until([&] { return status_text() == "OK"; }, 40)) << pd.output().substr(0, 3000);
  EXPECT_EQ(record_u8(kCommStatus), 0);
  // The line settings: 1200 baud, format 0x03, as a Feature report.
  std::vector<std::vector<uint8_t>> f = dev.features();
  ASSERT_FALSE(f.empty());
  EXPECT_EQ(f[0], Bytes({0xB0, 0x04, 0x00, 0x00, 0x03}));
  // The first request, GI of address 0 with its byte sum: a full report and
  // one of five bytes with two filler bytes, 200 ms apart.
  std::vector<FakeUsb::Op> r = reports(dev);
  ASSERT_GE(r.size(), 2u);
  EXPECT_EQ(r[0].bytes, Bytes({0x37, 0x02, 0x20, 0x21, 'G', 'I', '0', '0'}));
  EXPECT_EQ(r[1].bytes, Bytes({0x35, '0', '1', '3', '1', 0x03, 0x30, 0x30}));
  EXPECT_GE(r[1].ms - r[0].ms, 195);
  EXPECT_LE(r[1].ms - r[0].ms, 1000);
  // The simulator got whole requests, none cut or mixed with filler.
  ASSERT_TRUE(sim.wait_for([&] { return sim.frames_of("rx", "", "0").size() >= 3; }, 20));
  std::vector<vt::SimFrame> rx = sim.frames_of("rx", "", "0");
  SCOPED_TRACE(sim.log_text());
  EXPECT_EQ(rx[0].kind, "GI");
  EXPECT_EQ(rx[1].kind, "GN");
  EXPECT_EQ(rx[2].kind, "RS");
  EXPECT_TRUE(sim.frames_of("rx", "unknown").empty());
}

TEST_F(UsbLink, DisconnectionIsReportedAndTheNextSendReopens) {
  own_root();
  UpsSim sim;
  ASSERT_TRUE(sim.start({"--unit", "1:vanto"}));
  FakeUsb dev(root, FakeUsb::HID6);
  ASSERT_TRUE(dev.start());
  ASSERT_TRUE(connect(dev, sim));
  start(VIGENTD_PATH, "VANTO02-1000VA", 1, {"-debug"});
  ASSERT_TRUE(vt::wait_until([&] { return status_text() == "OK"; }, 30)) << pd.output().substr(0, 3000);

  dev.unplug();
  ASSERT_TRUE(vt::wait_until([&] { return contains(pd.output(), "\nUSB device disconnected (read) !"); }, 10));
  // While unplugged every frame probes again and finds nothing.
  const std::string refused = "/a6d.6/0/devstat: 19 No such device\n";
  ASSERT_TRUE(vt::wait_until([&] { return contains(pd.output(), refused); }, 15)) << pd.output().substr(0, 3000);
  EXPECT_TRUE(vt::wait_until([&] { return record_u8(kErrorCount) >= 1; }, 20));

  size_t connected = count_of(pd.output(), "\nUSB device connected !");
  size_t polls = reports(dev).size();
  dev.plug();
  EXPECT_TRUE(vt::wait_until([&] { return count_of(pd.output(), "\nUSB device connected !") > connected; }, 15));
  EXPECT_TRUE(vt::wait_until([&] { return reports(dev).size() > polls; }, 15));
  EXPECT_TRUE(vt::wait_until([&] { return record_u8(kErrorCount) == 0 && status_text() == "OK"; }, 20));
  // The old nodes were closed before the new ones were opened.
  EXPECT_TRUE(vt::wait_until([&] { return dev.open_nodes() == 5; }, 10)) << dev.open_nodes();
}

TEST_F(UsbLink, ArchitectureNamedSparcSwapsTheSetupWords) {
  own_root();
  setenv("VIGENT_USB_ARCH", "sparc", 1);
  FakeUsb dev(root, FakeUsb::HID5);
  ASSERT_TRUE(dev.start());
  start(VIGENTD_PATH, "VANTO02-1000VA", 1, {"-debug"});
  ASSERT_TRUE(vt::wait_until([&] { return !dev.ops_of("cntrl0", 'W').empty(); }, 15)) << pd.output();
  EXPECT_EQ(dev.ops_of("cntrl0", 'W')[0].bytes, Bytes({0x80, 0x06, 0x01, 0x00, 0x00, 0x00, 0x00, 0x12}));
  ASSERT_TRUE(vt::wait_until([&] { return contains(pd.output(), " -> incompatible "); }, 10));
  std::string out = pd.output();
  EXPECT_TRUE(contains(out, "\n\rSolaris SPARC platform detected."));
  // This device reads the words in bus order and refuses the request.
  EXPECT_TRUE(contains(out, "USB: Error issuing GET_DESCRIPTOR(device): 0\n")) << out.substr(0, 3000);
  EXPECT_TRUE(keeps_running());
}

}  // namespace
