// The USB transports against a fake device served from socket nodes: the
// probe order and the pipes opened per interface, the exact setup packets
// and reports of a frame with their pacing, the reassembly of IN reports,
// disconnections on both sides and the reopening on the next send, the
// architecture rule, the tty layer's diversion, and the node layer's
// socket calls with malformed and missing replies.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/daemon.h"
#include "daemon/device/device.h"
#include "daemon/device/usb_com.h"
#include "support/fake_usb.h"
#include "support/tempdir.h"
#include "support/test_names.h"

using vt::FakeUsb;

namespace {

typedef std::vector<uint8_t> Bytes;

using vt::contains;

// The node tree of this test process: the transport reads its root once.
// The devices remove their own directories; the empty root goes at exit.
char root_path[64];

void remove_test_root() { rmdir(root_path); }

std::string test_root() {
  if (root_path[0] == '\0') {
    std::string d = vt::make_temp_dir("vigent-usb");
    if (d.empty()) return "/nonexistent";
    d.pop_back();
    snprintf(root_path, sizeof root_path, "%s", d.c_str());
    setenv("VIGENT_USB_ROOT", root_path, 1);
    atexit(remove_test_root);
  }
  return root_path;
}

double elapsed_ms(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

class Usb : public ::testing::Test {
 protected:
  std::vector<std::unique_ptr<FakeUsb>> fakes;

  void SetUp() override {
    test_root();
    unsetenv("VIGENT_USB_ARCH");
    k_monitor = 1;
    bDebug = 0;
  }

  void TearDown() override {
    USB_COM_Close();
    bDebug = 0;
    unsetenv("VIGENT_USB_ARCH");
    fakes.clear();
  }

  FakeUsb &device(FakeUsb::Kind kind, bool start = true) {
    fakes.push_back(std::unique_ptr<FakeUsb>(new FakeUsb(test_root(), kind)));
    if (start) { EXPECT_TRUE(fakes.back()->start()); }
    return *fakes.back();
  }

  // The data reports the device received: HID Output reports on the control
  // pipe (setup packet included) or bridge reports on the OUT pipe.
  static std::vector<FakeUsb::Op> reports(const FakeUsb &d) {
    std::vector<FakeUsb::Op> out;
    for (const FakeUsb::Op &o : d.ops())
      if (o.op == 'W' && (o.node == "if0out2" || (o.node == "cntrl0" && o.bytes.size() == 12))) out.push_back(o);
    return out;
  }

  static bool all_closed() {
    for (s32 fd : {devstat_fd, ctrl_fd, ctrlstat_fd, iin_fd, iinstat_fd, iout_fd, ioutstat_fd})
      if (fd != USB_NODE_CLOSED) return false;
    return true;
  }
};

TEST(UsbHex, NybblesAndTheDump) {
  const char digits[] = "0123456789ABCDEF";
  for (int v = 0; v < 256; v++) EXPECT_EQ(getHexNybble(static_cast<u8>(v)), digits[v & 15]) << v;
  bDebug = 1;
  testing::internal::CaptureStdout();
  const u8 bytes[] = {0x00, 0x7F, 0xC1, 0xFF};
  printHexChars(bytes, 4);
  printHexChars(bytes, 0);
  std::string out = testing::internal::GetCapturedStdout();
  bDebug = 0;
  EXPECT_EQ(out, " 00 7F C1 FF\n\n");
}

// One frame and the reports it must become.
struct PackCase {
  const char *name;
  FakeUsb::Kind kind;
  Bytes frame;
  std::vector<Bytes> reports;  // data part: 4 HID bytes or the 8 bridge bytes
};
void PrintTo(const PackCase &c, std::ostream *os) { *os << c.name; }

Bytes gi_frame() { return {0x02, 0x20, 0x21, 'G', 'I', '0', '0', '0', '1', '3', '1', 0x03}; }

Bytes counting(int n) {
  Bytes b;
  for (int i = 0; i < n; i++) b.push_back(static_cast<uint8_t>(0x41 + i));
  return b;
}

class UsbPacking : public Usb, public ::testing::WithParamInterface<PackCase> {};

TEST_P(UsbPacking, FramesTravelAsPaddedPacedReports) {
  const PackCase &c = GetParam();
  FakeUsb &d = device(c.kind);
  ASSERT_EQ(USB_COM_Init(), 0);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Send_USB_Packet(c.frame.data(), static_cast<int>(c.frame.size())), 0);
  double took = elapsed_ms(t0);

  std::vector<FakeUsb::Op> got = reports(d);
  ASSERT_EQ(got.size(), c.reports.size());
  const Bytes hid_setup = {0x21, 0x09, 0x01, 0x02, 0x00, 0x00, 0x04, 0x00};
  for (size_t i = 0; i < got.size(); i++) {
    Bytes want = c.reports[i];
    if (c.kind != FakeUsb::BRIDGE) want.insert(want.begin(), hid_setup.begin(), hid_setup.end());
    EXPECT_EQ(got[i].bytes, want) << i;
    EXPECT_EQ(got[i].node, c.kind == FakeUsb::BRIDGE ? "if0out2" : "cntrl0");
    if (i > 0) { EXPECT_GE(got[i].ms - got[i - 1].ms, 195) << i; }
  }
  // A 200 ms pause follows every report, the last one too.
  EXPECT_GE(took, 200.0 * static_cast<double>(c.reports.size()) - 5);
}

const Bytes F = {0x30};
INSTANTIATE_TEST_SUITE_P(
    Frames, UsbPacking,
    ::testing::Values(
        PackCase{"VantoPollHid", FakeUsb::HID5, {0xC1}, {{0xC1, 0x30, 0x30, 0x30}}},
        PackCase{"VantoPollBridge", FakeUsb::BRIDGE, {0xC1}, {{0x31, 0xC1, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30}}},
        PackCase{"DorixOnBridge",
                 FakeUsb::BRIDGE,
                 gi_frame(),
                 {{0x37, 0x02, 0x20, 0x21, 'G', 'I', '0', '0'}, {0x35, '0', '1', '3', '1', 0x03, 0x30, 0x30}}},
        PackCase{"DorixOnHid",
                 FakeUsb::HID6,
                 gi_frame(),
                 {{0x02, 0x20, 0x21, 'G'}, {'I', '0', '0', '0'}, {'1', '3', '1', 0x03}}},
        PackCase{"FourteenBytesOnBridge",
                 FakeUsb::BRIDGE,
                 counting(14),
                 {{0x37, 'A', 'B', 'C', 'D', 'E', 'F', 'G'}, {0x37, 'H', 'I', 'J', 'K', 'L', 'M', 'N'}}},
        PackCase{"FiveBytesOnHid", FakeUsb::HID5, counting(5), {{'A', 'B', 'C', 'D'}, {'E', 0x30, 0x30, 0x30}}}),
    vt::PrintedName());

TEST_F(Usb, NoDeviceProbesTheThreeDirectoriesInOrder) {
  bDebug = 1;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(USB_COM_Init(), 1);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(USB_Opened.load(), 0);
  EXPECT_EQ(usb_type.load(), USB_KIND_NONE);
  EXPECT_TRUE(all_closed());
  EXPECT_TRUE(contains(out, "\n\rSolaris x86/x64 platform detected.")) << out;
  size_t at = 0;
  for (const char *dir : {"/a6d.5/0", "/a6d.6/0", "/4b4.5500/0"}) {
    std::string path = test_root() + dir;
    size_t p = out.find("\n\rUSB: check_device " + path, at);
    ASSERT_NE(p, std::string::npos) << dir << out;
    at = p + 1;
    EXPECT_TRUE(contains(err, "USB: Error opening " + path + "/devstat: 2 No such file or directory\n")) << err;
  }
  EXPECT_TRUE(contains(out.substr(at), " -> incompatible "));
  // Nothing to send through, and a frame without bytes is nothing to send.
  const u8 poll = 0xC1;
  EXPECT_EQ(Send_USB_Packet(&poll, 1), 3);
  EXPECT_EQ(Send_USB_Packet(&poll, 0), 1);
  EXPECT_EQ(Send_USB_Packet(nullptr, 4), 1);
  u8 buf[USB_PACKET_MAX];
  EXPECT_EQ(Get_USB_Packet(buf), 0);
}

TEST_F(Usb, FirstDirectoryFoundWinsAndOnlyTheBridgeGetsTheOutPipe) {
  FakeUsb &hid = device(FakeUsb::HID6);
  FakeUsb &bridge = device(FakeUsb::BRIDGE);
  bDebug = 1;
  testing::internal::CaptureStdout();
  ASSERT_EQ(USB_COM_Init(), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(usb_type.load(), USB_KIND_HID6);
  EXPECT_EQ(USB_Opened.load(), 1);
  EXPECT_EQ(USB_fd.load(), 1);
  EXPECT_TRUE(contains(out, "\n\rFound USB device: VendorID: 2669[A6DH]  ProductID: 6[6H] ")) << out;
  EXPECT_TRUE(contains(out, "VID:0a6d, PID:0006\n"));
  EXPECT_TRUE(contains(out, " ... not need!  "));
  EXPECT_TRUE(bridge.ops().empty());
  EXPECT_EQ(iout_fd, USB_NODE_CLOSED);
  EXPECT_EQ(ioutstat_fd, USB_NODE_CLOSED);
  EXPECT_TRUE(hid.ops_of("if0out2", 'O').empty());
  // The descriptor request, exactly.
  std::vector<FakeUsb::Op> w = hid.ops_of("cntrl0", 'W');
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(w[0].bytes, Bytes({0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00}));
  // The IN pipe and its status node are non-blocking; the nodes stay clear
  // of the console's descriptors.
  for (s32 fd : {devstat_fd, ctrl_fd, ctrlstat_fd, iin_fd, iinstat_fd}) EXPECT_GT(fd, 2);
  EXPECT_TRUE(fcntl(iin_fd, F_GETFL) & O_NONBLOCK);

  USB_COM_Close();
  EXPECT_TRUE(all_closed());
  EXPECT_EQ(USB_Opened.load(), 0);
  EXPECT_TRUE(FakeUsb::wait_for([&] { return hid.open_nodes() == 0; }, 2));

  // Alone, the bridge is found, opens its OUT pipe and gets its line settings.
  hid.stop();
  ASSERT_EQ(USB_COM_Init(), 0);
  EXPECT_EQ(usb_type.load(), USB_KIND_BRIDGE);
  EXPECT_GT(iout_fd, 2);
  EXPECT_GT(ioutstat_fd, 2);
  std::vector<FakeUsb::Op> cw = bridge.ops_of("cntrl0", 'W');
  ASSERT_EQ(cw.size(), 2u);
  EXPECT_EQ(cw[1].bytes, Bytes({0x21, 0x09, 0x00, 0x03, 0x00, 0x00, 0x05, 0x00, 0xB0, 0x04, 0x00, 0x00, 0x03}));
  ASSERT_EQ(bridge.features().size(), 1u);
}

TEST_F(Usb, TheVendorDecidesAboutTheOutPipe) {
  // A bridge vendor in a HID directory: the OUT pipe is opened, the kind
  // still comes from the directory.
  FakeUsb &d = device(FakeUsb::HID5, false);
  d.set_ids(0x04B4, 0x5500);
  ASSERT_TRUE(d.start());
  ASSERT_EQ(USB_COM_Init(), 0);
  EXPECT_EQ(usb_type.load(), USB_KIND_HID5);
  EXPECT_EQ(d.ops_of("if0out2", 'O').size(), 1u);
  EXPECT_EQ(d.ops_of("if0out2stat", 'O').size(), 1u);
}

// A probe step that fails, and the text that tells it.
struct ProbeFault {
  const char *name;
  const char *node;
  char op;
  int32_t result;  // reply of the failing call
  int32_t device_status;
  const char *text;  // on the standard error
};
void PrintTo(const ProbeFault &c, std::ostream *os) { *os << c.name; }

class UsbProbeFaults : public Usb, public ::testing::WithParamInterface<ProbeFault> {};

TEST_P(UsbProbeFaults, AFailedStepClosesEveryNode) {
  const ProbeFault &c = GetParam();
  FakeUsb &d = device(FakeUsb::BRIDGE);
  d.set_device_status(c.device_status);
  if (c.node[0] != '\0') d.fail_next(c.node, c.op, c.result);
  testing::internal::CaptureStderr();
  EXPECT_EQ(USB_COM_Init(), 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(contains(err, c.text)) << err;
  EXPECT_EQ(USB_Opened.load(), 0);
  EXPECT_TRUE(all_closed());
  EXPECT_TRUE(FakeUsb::wait_for([&] { return d.open_nodes() == 0; }, 2)) << d.open_nodes();
}

INSTANTIATE_TEST_SUITE_P(
    Steps, UsbProbeFaults,
    ::testing::Values(
        ProbeFault{"NotAvailable", "", 0, 0, 2, "USB: Device is not available\n"},
        ProbeFault{"StatusWordTooShort", "devstat", 'R', 2, 1, "USB: Could not read device status: "},
        ProbeFault{"ControlPipeBusy", "cntrl0", 'O', -EBUSY, 1, "/cntrl0: Device or resource busy\n"},
        ProbeFault{"ControlStatusMissing", "cntrl0stat", 'O', -ENOENT, 1, "/cntrl0stat: No such file or directory\n"},
        ProbeFault{"ShortDescriptorRequest", "cntrl0", 'W', 3, 1, "USB: Error issuing GET_DESCRIPTOR(device): 0\n"},
        ProbeFault{"ShortDescriptor", "cntrl0", 'R', 10, 1, "USB: Error reading device descriptor: 0\n"},
        ProbeFault{"InPipeMissing", "if0in1", 'O', -ENOENT, 1, "/if0in1: No such file or directory\n"},
        ProbeFault{"OutStatusBusy", "if0out2stat", 'O', -EBUSY, 1, "/if0out2stat: Device or resource busy\n"}),
    vt::PrintedName());

TEST_F(Usb, ConfigurationFailureLeavesTheBridgeOpen) {
  FakeUsb &d = device(FakeUsb::BRIDGE);
  d.set_pipe_status("cntrl0", 5);
  d.fail_next("cntrl0", 'W', -EIO, 1, 1);  // the descriptor request passes, the Feature report fails
  bDebug = 1;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(USB_COM_Init(), 0);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(USB_Opened.load(), 1);
  EXPECT_EQ(usb_type.load(), USB_KIND_BRIDGE);
  EXPECT_TRUE(contains(err, "USB: Error issuing send report: 5\n")) << err;
  EXPECT_TRUE(contains(out, "\n\rUSB: CtrlStatus - Device is not responding"));
  EXPECT_TRUE(contains(out, "\n\rUSB: configure_usb_device: error: 5  Input/output error ")) << out;
  EXPECT_TRUE(contains(out, "\n\rConfigure device: error: 5  Input/output error "));
  EXPECT_TRUE(d.features().empty());
}

TEST_F(Usb, ArchitectureRuleSwapsSetupAndDescriptorWords) {
  // The descriptor says vendor 0xB404: read as is it is no bridge; with the
  // words swapped it is 0x04B4, the bridge vendor, whose OUT pipe is opened.
  for (bool sparc : {false, true}) {
    SCOPED_TRACE(sparc ? "sparc" : "x86");
    if (sparc) setenv("VIGENT_USB_ARCH", "sparc", 1);
    FakeUsb &d = device(FakeUsb::HID5, false);
    d.set_ids(0xB404, 0x0500);
    d.set_swapped_setup(sparc);
    ASSERT_TRUE(d.start());
    bDebug = 1;
    testing::internal::CaptureStdout();
    ASSERT_EQ(USB_COM_Init(), 0);
    std::string out = testing::internal::GetCapturedStdout();
    bDebug = 0;
    EXPECT_TRUE(contains(out, sparc ? "\n\rSolaris SPARC platform detected." : "\n\rSolaris x86/x64 platform detected."));
    std::vector<FakeUsb::Op> w = d.ops_of("cntrl0", 'W');
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w[0].bytes, sparc ? Bytes({0x80, 0x06, 0x01, 0x00, 0x00, 0x00, 0x00, 0x12})
                                : Bytes({0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00}));
    EXPECT_TRUE(contains(out, sparc ? "VendorID: 1204[4B4H]  ProductID: 5[5H] " : "VendorID: 46084[B404H]  ProductID: 1280[500H] "))
        << out;
    EXPECT_EQ(d.ops_of("if0out2", 'O').size(), sparc ? 1u : 0u);
    // Output reports carry their setup words by the same rule.
    const u8 poll = 0xC1;
    ASSERT_EQ(Send_USB_Packet(&poll, 1), 0);
    w = d.ops_of("cntrl0", 'W');
    EXPECT_EQ(w.back().bytes, sparc ? Bytes({0x21, 0x09, 0x02, 0x01, 0x00, 0x00, 0x00, 0x04, 0xC1, 0x30, 0x30, 0x30})
                                    : Bytes({0x21, 0x09, 0x01, 0x02, 0x00, 0x00, 0x04, 0x00, 0xC1, 0x30, 0x30, 0x30}));
    USB_COM_Close();
    d.stop();
    unsetenv("VIGENT_USB_ARCH");
  }
}

TEST_F(Usb, DisconnectionOnSendStopsTheFrameAndTheNextSendReopens) {
  FakeUsb &d = device(FakeUsb::HID5);
  ASSERT_EQ(USB_COM_Init(), 0);
  d.clear_ops();
  // The second report finds the device gone.
  d.fail_next("cntrl0", 'W', -ENODEV, 1, 1);
  bDebug = 1;
  testing::internal::CaptureStdout();
  Bytes frame = gi_frame();
  EXPECT_EQ(Send_USB_Packet(frame.data(), 12), 2);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(contains(out, "\nUSB device disconnected !")) << out;
  EXPECT_EQ(USB_Opened.load(), 0);
  EXPECT_EQ(d.ops_of("cntrl0", 'W').size(), 2u) << "the rest of the frame is dropped";

  // The next frame closes the nodes, probes again and goes out whole.
  d.clear_ops();
  EXPECT_EQ(Send_USB_Packet(frame.data(), 12), 0);
  EXPECT_EQ(USB_Opened.load(), 1);
  EXPECT_EQ(d.ops_of("devstat", 'O').size(), 1u);
  EXPECT_EQ(d.ops_of("cntrl0", 'C').size(), 1u);
  EXPECT_EQ(reports(d).size(), 3u);
  EXPECT_TRUE(FakeUsb::wait_for([&] { return d.open_nodes() == 5; }, 2)) << d.open_nodes();
}

TEST_F(Usb, APeerThatGoesAwayCountsAsDisconnected) {
  FakeUsb &d = device(FakeUsb::BRIDGE);
  ASSERT_EQ(USB_COM_Init(), 0);
  d.drop_connections();
  ASSERT_TRUE(FakeUsb::wait_for([&] { return d.open_nodes() == 0; }, 2));
  const u8 poll = 0xC1;
  EXPECT_EQ(Send_USB_Packet(&poll, 1), 2);
  EXPECT_EQ(USB_Opened.load(), 0);
  EXPECT_EQ(Send_USB_Packet(&poll, 1), 0);
  EXPECT_EQ(d.received(), Bytes({0xC1}));
}

// A failed report that is no disconnection.
struct SendFault {
  const char *name;
  FakeUsb::Kind kind;
  const char *node;
  int32_t result;
  int32_t status;   // of the pipe's status node
  int expect;       // Send_USB_Packet result
  const char *err;  // on the standard error ("" = none)
};
void PrintTo(const SendFault &c, std::ostream *os) { *os << c.name; }

class UsbSendFaults : public Usb, public ::testing::WithParamInterface<SendFault> {};

TEST_P(UsbSendFaults, TheFrameEndsButTheInterfaceStays) {
  const SendFault &c = GetParam();
  FakeUsb &d = device(c.kind);
  ASSERT_EQ(USB_COM_Init(), 0);
  d.set_pipe_status(c.kind == FakeUsb::BRIDGE ? "if0out2" : "cntrl0", c.status);
  d.fail_next(c.node, 'W', c.result);
  d.clear_ops();
  Bytes frame = gi_frame();
  testing::internal::CaptureStderr();
  EXPECT_EQ(Send_USB_Packet(frame.data(), 12), c.expect);
  std::string err = testing::internal::GetCapturedStderr();
  if (c.err[0] != '\0')
    EXPECT_TRUE(contains(err, c.err)) << err;
  else
    EXPECT_EQ(err, "");
  EXPECT_EQ(USB_Opened.load(), 1);
  EXPECT_EQ(reports(d).size(), c.expect == 0 ? (c.kind == FakeUsb::BRIDGE ? 2u : 3u) : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, UsbSendFaults,
    ::testing::Values(
        SendFault{"HidIoError", FakeUsb::HID5, "cntrl0", -EIO, 5, 2, "USB: Error issuing send report: 5\n"},
        // A short write fails even when the pipe reports no error.
        SendFault{"HidShortWriteNoStatus", FakeUsb::HID5, "cntrl0", 6, 0, 2, "USB: Error issuing send report: 0\n"},
        SendFault{"BridgeShortWrite", FakeUsb::BRIDGE, "if0out2", 4, 0, 2,
                  "USB: Error writing to interrupt OUT pipe: 0\n"},
        // Status 69 on an interrupt pipe is no error: the bytes written count.
        SendFault{"BridgeShortWriteStatus69", FakeUsb::BRIDGE, "if0out2", 4, 69, 0, ""},
        SendFault{"BridgeFailedStatus69", FakeUsb::BRIDGE, "if0out2", -EIO, 69, 2, ""}),
    vt::PrintedName());

TEST_F(Usb, HidReportsArePassedOnWholeFillerIncluded) {
  FakeUsb &d = device(FakeUsb::HID5);
  ASSERT_EQ(USB_COM_Init(), 0);
  u8 buf[USB_PACKET_MAX];
  EXPECT_EQ(Get_USB_Packet(buf), 0);
  d.push_in({1, 2, 3, 4, 5, 6});
  ASSERT_EQ(Get_USB_Packet(buf), 4);
  EXPECT_EQ(Bytes(buf, buf + 4), Bytes({1, 2, 3, 4}));
  ASSERT_EQ(Get_USB_Packet(buf), 4);
  EXPECT_EQ(Bytes(buf, buf + 4), Bytes({5, 6, 0x30, 0x30}));
  EXPECT_EQ(Get_USB_Packet(buf), 0);
  // Nothing waiting is silent: the status node is not asked.
  EXPECT_TRUE(d.ops_of("if0in1stat", 'R').empty());
  EXPECT_GE(d.idle_reads(), 2);
  EXPECT_EQ(USB_Opened.load(), 1);
}

// Bridge IN reports: what the device gives and what the reader passes on.
struct InCase {
  const char *name;
  std::vector<Bytes> raw;  // reports given as they are
  Bytes queued;            // then data cut into reports by the device
  int empties;             // reports without data before each data report
  std::vector<Bytes> got;  // the data of the successive reads
};
void PrintTo(const InCase &c, std::ostream *os) { *os << c.name; }

class UsbBridgeIn : public Usb, public ::testing::WithParamInterface<InCase> {};

TEST_P(UsbBridgeIn, CountByteAndEmptyReports) {
  const InCase &c = GetParam();
  FakeUsb &d = device(FakeUsb::BRIDGE);
  ASSERT_EQ(USB_COM_Init(), 0);
  d.set_in_high_bits(0xA8);
  d.set_empty_reports(c.empties);
  for (const Bytes &r : c.raw) d.push_raw_report(r);
  d.push_in(c.queued);
  u8 buf[USB_PACKET_MAX];
  for (size_t i = 0; i < c.got.size(); i++) {
    auto t0 = std::chrono::steady_clock::now();
    int n = Get_USB_Packet(buf);
    EXPECT_GE(elapsed_ms(t0), 49.0) << "a bridge read waits 50 ms first";
    ASSERT_GE(n, 0);
    EXPECT_EQ(Bytes(buf, buf + n), c.got[i]) << i;
  }
  EXPECT_EQ(USB_Opened.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, UsbBridgeIn,
    ::testing::Values(InCase{"CountInTheLowThreeBits", {}, counting(10), 0, {counting(7), {'H', 'I', 'J'}, {}}},
                      InCase{"EmptyReportsAreSkipped", {}, counting(3), 3, {counting(3), {}}},
                      // Malformed: a count larger than the report brought, a report of
                      // the count byte alone, an empty message.
                      InCase{"CountPastTheReport", {{0x07, 'x', 'y'}, {0x05}, {}}, {}, 0, {{'x', 'y'}, {}}},
                      InCase{"CountZeroWithBytes", {{0xF8, 'x', 'y', 'z'}, {0x02, 'o', 'k'}}, {}, 0, {{'o', 'k'}}}),
    vt::PrintedName());

TEST_F(Usb, ADeviceStreamingEmptyReportsDoesNotHoldTheReader) {
  FakeUsb &d = device(FakeUsb::BRIDGE);
  ASSERT_EQ(USB_COM_Init(), 0);
  d.set_empty_reports(-1);
  d.push_in({1, 2, 3});
  d.clear_ops();
  u8 buf[USB_PACKET_MAX];
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Get_USB_Packet(buf), 0);
  EXPECT_EQ(Get_USB_Packet(buf), 0);
  EXPECT_LT(elapsed_ms(t0), 1000.0);
  size_t reads = d.ops_of("if0in1", 'R').size();
  EXPECT_GE(reads, 2u);
  EXPECT_LE(reads, 64u);
  d.set_empty_reports(0);
  EXPECT_EQ(Get_USB_Packet(buf), 3);
}

TEST_F(Usb, DisconnectionOnReadMarksTheInterfaceClosed) {
  FakeUsb &d = device(FakeUsb::HID5);
  ASSERT_EQ(USB_COM_Init(), 0);
  d.unplug();
  bDebug = 1;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  u8 buf[USB_PACKET_MAX];
  EXPECT_EQ(Get_USB_Packet(buf), 0);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(contains(out, "\nUSB device disconnected (read) !")) << out;
  EXPECT_TRUE(contains(err, "USB: Error reading interrupt IN pipe: -1\n")) << err;
  EXPECT_EQ(USB_Opened.load(), 0);
  // Closed: the reader reads nothing more; the nodes wait for the sender.
  d.clear_ops();
  EXPECT_EQ(Get_USB_Packet(buf), 0);
  EXPECT_TRUE(d.ops().empty());
  EXPECT_NE(iin_fd, USB_NODE_CLOSED);

  // Still unplugged: the next frame finds no interface; plugged again, it goes.
  const u8 poll = 0xC1;
  EXPECT_EQ(Send_USB_Packet(&poll, 1), 3);
  EXPECT_TRUE(all_closed());
  d.plug();
  EXPECT_EQ(Send_USB_Packet(&poll, 1), 0);
  EXPECT_EQ(d.received(), Bytes({0xC1, 0x30, 0x30, 0x30}));
}

TEST_F(Usb, AReadErrorWithStatus69IsNoDisconnection) {
  FakeUsb &d = device(FakeUsb::HID5);
  ASSERT_EQ(USB_COM_Init(), 0);
  d.set_pipe_status("if0in1", 69);
  d.fail_next("if0in1", 'R', -EIO);
  bDebug = 1;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  u8 buf[USB_PACKET_MAX];
  EXPECT_EQ(Get_USB_Packet(buf), 0);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(USB_Opened.load(), 1);
  EXPECT_TRUE(contains(out, "\nUSB: Get_USB_Packet: read_usb_packet, err = -1 5 Input/output error ")) << out;
  EXPECT_FALSE(contains(err, "Error reading interrupt IN pipe")) << err;
  // The same error with another status is taken for a disconnection.
  d.set_pipe_status("if0in1", 0);
  d.fail_next("if0in1", 'R', -EIO);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Get_USB_Packet(buf), 0);
  err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(contains(err, "USB: Error reading interrupt IN pipe: 0\n")) << err;
  EXPECT_EQ(USB_Opened.load(), 0);
}

TEST_F(Usb, AClosedNodeIsMinusOneAndDescriptorZeroIsLeftAlone) {
  FakeUsb &d = device(FakeUsb::BRIDGE);
  int saved = dup(0);
  ASSERT_GE(saved, 0);
  close(0);  // as when the daemon is started with standard input closed
  ASSERT_EQ(USB_COM_Init(), 0);
  for (s32 fd : {devstat_fd, ctrl_fd, ctrlstat_fd, iin_fd, iinstat_fd, iout_fd, ioutstat_fd}) EXPECT_GT(fd, 2);
  ASSERT_EQ(dup2(saved, 0), 0);
  close(saved);
  USB_COM_Close();
  EXPECT_TRUE(all_closed());
  USB_COM_Close();
  EXPECT_NE(fcntl(0, F_GETFD), -1) << "closing the transport closed descriptor 0";
  EXPECT_TRUE(FakeUsb::wait_for([&] { return d.open_nodes() == 0; }, 2));
}

TEST_F(Usb, TtyLayerDivertsTheDeviceUsb) {
  FakeUsb &d = device(FakeUsb::HID5);
  copy_field(use_port, sizeof use_port, "USB");
  bDebug = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(setup_tty(9600), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(contains(out, "\nUSB communication is used !"));
  EXPECT_FALSE(contains(out, "not found"));
  EXPECT_EQ(USB_Opened.load(), 1);
  EXPECT_EQ(s_read(), -1);
  EXPECT_EQ(s_flush(0), 0);
  set_RTS();
  const u8 poll = 0xC2;
  EXPECT_EQ(s_write_block(&poll, 1), 0);
  EXPECT_EQ(d.received(), Bytes({0xC2, 0x30, 0x30, 0x30}));

  // Marked closed by the reader: the next write opens the device again.
  USB_Opened = 0;
  EXPECT_EQ(s_write(0xC3), 0);
  EXPECT_EQ(USB_Opened.load(), 1);
  EXPECT_EQ(d.ops_of("devstat", 'O').size(), 2u);
  EXPECT_EQ(d.received().size(), 8u);

  testing::internal::CaptureStdout();
  EXPECT_EQ(close_tty(0), 0);
  out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(contains(out, "\nUSB communication is closed !"));
  EXPECT_TRUE(all_closed());

  // Without an adapter the port still counts as open.
  d.stop();
  testing::internal::CaptureStdout();
  EXPECT_EQ(setup_tty(9600), 0);
  out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(contains(out, "\nUSB-RS232 adapter not found or cannot to open !")) << out;
  EXPECT_EQ(s_write_block(&poll, 1), 0);
  close_tty(0);
  copy_field(use_port, sizeof use_port, "");
}

TEST_F(Usb, ReaderAndSenderNeverShareADescriptor) {
  // The reader polls while the sender closes, reopens and sends: every call
  // the device sees must be one its node takes.
  FakeUsb &d = device(FakeUsb::HID5);
  ASSERT_EQ(USB_COM_Init(), 0);
  d.push_in(counting(40));
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    u8 buf[USB_PACKET_MAX];
    while (!stop) {
      Get_USB_Packet(buf);
    }
  });
  const u8 poll = 0xC1;
  for (int i = 0; i < 4; i++) {
    USB_COM_Close();
    USB_COM_Init();
    Send_USB_Packet(&poll, 1);
  }
  stop = true;
  reader.join();
  for (const FakeUsb::Op &o : d.ops()) {
    if (o.op == 'R') {
      EXPECT_NE(o.node, "if0out2") << o.ms;
      if (o.node == "cntrl0") { EXPECT_EQ(o.bytes.size(), 18u); }
      EXPECT_GE(o.result, 0) << o.node << " " << o.ms;
    }
    if (o.op == 'W') { EXPECT_EQ(o.node, "cntrl0") << o.ms; }
  }
  EXPECT_EQ(d.ops_of("cntrl0", 'R').size(), 4u + 1u);
}

// The node layer's socket calls, each against a reply prepared on the other
// end of a socket pair.
struct NodeReply {
  const char *name;
  Bytes reply;         // empty: the peer is closed instead
  ssize_t result;      // of usb_node_read(8 bytes)
  int error;           // errno when result is -1
  Bytes data;          // bytes read
};
void PrintTo(const NodeReply &c, std::ostream *os) { *os << c.name; }

class UsbNodeReplies : public ::testing::TestWithParam<NodeReply> {};

TEST_P(UsbNodeReplies, ReadsTakeOnlyWhatTheReplyCarries) {
  const NodeReply &c = GetParam();
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
  if (c.reply.empty())
    close(sv[1]);
  else
    ASSERT_EQ(send(sv[1], c.reply.data(), c.reply.size(), 0), static_cast<ssize_t>(c.reply.size()));
  u8 buf[8] = {0};
  errno = 0;
  ssize_t r = usb_node_read(sv[0], buf, sizeof buf);
  int error = errno;
  EXPECT_EQ(r, c.result);
  if (r < 0) { EXPECT_EQ(error, c.error) << strerror(error); }
  if (r > 0) { EXPECT_EQ(Bytes(buf, buf + r), c.data); }
  if (!c.reply.empty()) {
    // The request as the peer received it: 'R', count and flags.
    u8 req[16];
    ASSERT_EQ(recv(sv[1], req, sizeof req, 0), 9);
    EXPECT_EQ(req[0], 'R');
    EXPECT_EQ(req[1], 8);
    close(sv[1]);
  }
  close(sv[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, UsbNodeReplies,
    ::testing::Values(
        NodeReply{"Data", {3, 0, 0, 0, 'a', 'b', 'c'}, 3, 0, {'a', 'b', 'c'}},
        NodeReply{"ResultPastTheData", {7, 0, 0, 0, 'a', 'b'}, 2, 0, {'a', 'b'}},
        NodeReply{"ResultPastTheCount", {40, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 8, 0, {1, 2, 3, 4, 5, 6, 7, 8}},
        NodeReply{"Errno", {0xED, 0xFF, 0xFF, 0xFF}, -1, ENODEV, {}}, NodeReply{"TooShort", {1, 0}, -1, EIO, {}},
        NodeReply{"NoErrorNumber", {0x00, 0x00, 0x00, 0x80}, -1, EIO, {}}, NodeReply{"PeerGone", {}, -1, ENODEV, {}}),
    vt::PrintedName());

TEST(UsbNode, ASilentPeerTimesOutAndEndsTheNode) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
  u8 buf[4];
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(usb_node_write(sv[0], "ab", 2), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_GE(elapsed_ms(t0), USB_NODE_REPLY_MS - 50.0);
  // The late reply finds the node ended.
  const u8 late[] = {2, 0, 0, 0};
  send(sv[1], late, sizeof late, MSG_NOSIGNAL);
  EXPECT_EQ(usb_node_read(sv[0], buf, sizeof buf), -1);
  EXPECT_EQ(errno, ENODEV);
  close(sv[0]);
  close(sv[1]);
  // Closed or never opened nodes.
  EXPECT_EQ(usb_node_read(-1, buf, sizeof buf), -1);
  EXPECT_EQ(errno, EBADF);
  usb_node_close(-1);
}

}  // namespace
