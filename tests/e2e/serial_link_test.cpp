// The serial link end to end: the real daemon polls units played by the UPS
// simulator on a pseudo-terminal.  Checks the exact request frames and their
// order per family as the simulator logged them, the pacing by CheckRate,
// NAK answers, time-outs and the lost link, and the trace of "-debug".
// Expected frames are written from the documented frame layout; the device
// records are read from the store at their documented offsets.
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/progdir.h"
#include "support/tempdir.h"
#include "support/test_names.h"
#include "support/upssim_client.h"

using vt::ProgramDir;
using vt::ShmView;
using vt::SimFrame;
using vt::UpsSim;
namespace shm = vt::shm;

namespace {

using namespace vt::rec;  // offsets in a device record (support/store_offsets.h)

typedef std::vector<uint8_t> Bytes;

using vt::contains;

Bytes ascii_frame(uint8_t address, const char *command, const char *check) {
  Bytes f = {0x02, 0x20, static_cast<uint8_t>(address + 0x21), static_cast<uint8_t>(command[0]),
             static_cast<uint8_t>(command[1]), '0', '0'};
  for (int i = 0; i < 4; i++) f.push_back(static_cast<uint8_t>(check[i]));
  f.push_back(0x03);
  return f;
}

class SerialLink : public ::testing::Test {
 protected:
  ProgramDir pd;
  UpsSim sim;

  void SetUp() override { pd.copy_language(); }

  void TearDown() override {
    if (pd.pid() > 0) {
      pd.send_signal(SIGTERM);
      pd.wait_exit(15);
    }
  }

  // One [UPS_NN] section of a unit on the simulator's line.
  std::string unit(int slot, const char *name, const char *type, int address) const {
    char section[16];
    snprintf(section, sizeof section, "[UPS_%02d]\n", slot);
    return std::string(section) + "Name=" + name + "\nType=" + type + "\nConnection=0\nPort=" + sim.pty() +
           "\nAddress=" + std::to_string(address) + "\n";
  }

  void start_daemon(const char *program, const std::string &units, int check_rate,
                    const std::vector<std::string> &args) {
    pd.write_ini("[Serial_00]\nCheckRate=" + std::to_string(check_rate) + "\n" + units);
    pd.start(pd.install(program), args);
  }

  // The received requests of the simulator's log, in order.
  std::vector<SimFrame> requests() const { return sim.frames_of("rx", ""); }

  bool wait_requests(size_t n, double seconds) const {
    return sim.wait_for([&] { return requests().size() >= n; }, seconds);
  }

  // A byte / text of device record slot in the daemon's store.
  uint8_t record_u8(int slot, size_t offset) {
    ShmView v(pd.port());
    return v.attach() ? v.u8(shm::kDevice0 + slot * shm::kDeviceSize + offset) : 0;
  }
  std::string record_text(int slot, size_t offset) {
    ShmView v(pd.port());
    return v.attach() ? v.str(shm::kDevice0 + slot * shm::kDeviceSize + offset, 30) : "";
  }
  uint16_t record_u16(int slot, size_t offset) {
    ShmView v(pd.port());
    return v.attach() ? v.u16(shm::kDevice0 + slot * shm::kDeviceSize + offset) : 0;
  }
  uint32_t record_u32(int slot, size_t offset) {
    ShmView v(pd.port());
    return v.attach() ? v.u32(shm::kDevice0 + slot * shm::kDeviceSize + offset) : 0;
  }
};

TEST_F(SerialLink, DorixCycleWithCrcAndTheDebugTrace) {
  ASSERT_TRUE(sim.start({"--unit", "0:dorix:crc"}));
  start_daemon(VIGENTD_PATH, unit(0, "Alpha", "DORIX02-3000VA", 0), 1, {"-debug"});
  ASSERT_TRUE(wait_requests(7, 20)) << sim.log_text();

  std::vector<SimFrame> rx = requests();
  // GI carries the byte sum; the GI answer selects CRC-16 for the rest.
  const std::vector<Bytes> expected = {
      ascii_frame(0, "GI", "0131"), ascii_frame(0, "GN", "5:57"), ascii_frame(0, "RS", "8=4;"),
      ascii_frame(0, "RE", "=>07"), ascii_frame(0, "RC", "08=>"), ascii_frame(0, "RS", "8=4;"),
      ascii_frame(0, "GI", "0131"),
  };
  for (size_t i = 0; i < expected.size(); i++) {
    EXPECT_EQ(rx[i].bytes, expected[i]) << i << " " << rx[i].kind;
    EXPECT_EQ(rx[i].addr, "0");
    EXPECT_TRUE(contains(rx[i].notes, i == 0 || i == 6 ? "check=sum" : "check=crc")) << i << " " << rx[i].notes;
  }
  EXPECT_TRUE(sim.frames_of("tx", "", "0").size() >= 6);
  for (const SimFrame &f : sim.frames_of("tx", "")) EXPECT_FALSE(contains(f.notes, "nak")) << f.kind;

  EXPECT_TRUE(vt::wait_until([&] { return record_text(0, kStatusText) == "OK"; }, 5));
  EXPECT_EQ(record_u8(0, kCommStatus), 0);
  EXPECT_EQ(record_u8(0, kErrorCount), 0);

  // "-debug": the communication trace with the bytes of each request.
  std::string out = pd.output();
  EXPECT_TRUE(contains(out, "Send request      ")) << out.substr(0, 2000);
  EXPECT_TRUE(contains(out, "Received answer   "));
  EXPECT_TRUE(contains(out, "->02->20->21->47->49->30->30->30->31->33->31->03<-02<-21"));
}

TEST_F(SerialLink, PacingAndRoundRobinOverFamiliesWithoutTrace) {
  // The single-threaded build: the line is read without blocking in its pass.
  ASSERT_TRUE(sim.start({"--unit", "1:vanto", "--unit", "5:sts"}));
  start_daemon(VIGENTD_MONO_PATH, unit(0, "Vanto", "VANTO02-1000VA", 1) + unit(1, "Sts", "DORIX32-0100A", 5), 2, {});
  ASSERT_TRUE(wait_requests(6, 25)) << sim.log_text();

  std::vector<SimFrame> rx = requests();
  // STS poll checks are byte sums: 20 + 26 + the command + 30 + 30.
  const std::vector<Bytes> expected = {
      {0xC1}, ascii_frame(5, "GI", "0136"), {0xC1}, ascii_frame(5, "GN", "013;"),
      {0xC1}, ascii_frame(5, "RS", "014;"),
  };
  for (size_t i = 0; i < expected.size(); i++) EXPECT_EQ(rx[i].bytes, expected[i]) << i << " " << rx[i].kind;
  // One request per CheckRate (2 s, counted in whole seconds) for the whole port.
  for (size_t i = 1; i < expected.size(); i++) EXPECT_GE(rx[i].ms - rx[i - 1].ms, 1000) << i;
  long span = rx[5].ms - rx[0].ms;
  EXPECT_GE(span, 8500);
  EXPECT_LE(span, 11500);

  EXPECT_TRUE(vt::wait_until([&] { return record_text(1, kStatusText) == "OK"; }, 5));
  EXPECT_EQ(record_text(0, kStatusText), "OK");
  // Without a debug option the trace stays silent.
  std::string out = pd.output();
  EXPECT_FALSE(contains(out, "Send request")) << out.substr(0, 2000);
  EXPECT_FALSE(contains(out, "->C1"));
}

TEST_F(SerialLink, NakKeepsTheSameUnitUntilTheErrorLimit) {
  ASSERT_TRUE(sim.start({"--unit", "0:dorix", "--unit", "1:vanto"}));
  ASSERT_TRUE(sim.ok("fault 0 nak"));
  start_daemon(VIGENTD_PATH, unit(0, "Alpha", "DORIX02-3000VA", 0) + unit(1, "Beta", "VANTO02-1000VA", 1), 1, {});
  ASSERT_TRUE(wait_requests(7, 20)) << sim.log_text();

  std::vector<SimFrame> rx = requests();
  // Six NAK answers (the limit of 5 passed on the sixth), each request with
  // the next poll step; then the round robin moves on.
  const char *kinds[] = {"GI", "GN", "RS", "RE", "RC", "RS"};
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(rx[i].addr, "0") << i;
    EXPECT_EQ(rx[i].kind, kinds[i]) << i;
  }
  EXPECT_EQ(rx[6].bytes, Bytes({0xC1}));
  EXPECT_EQ(record_u8(0, kCommStatus), 253);
  EXPECT_EQ(record_u8(0, kErrorCount), 6);
  EXPECT_EQ(record_text(0, kStatusText), "! NAK !");
  EXPECT_EQ(record_text(0, kMessage), vt::lang_text(91).substr(0, 29));

  // The unit answers again: its next accepted answer ends the error run
  // (the status text is written last).
  ASSERT_TRUE(sim.ok("fault 0 clear"));
  EXPECT_TRUE(vt::wait_until([&] { return record_text(0, kStatusText) == "OK"; }, 10));
  EXPECT_EQ(record_u8(0, kCommStatus), 0);
  EXPECT_EQ(record_u8(0, kErrorCount), 0);
}

// A unit whose line went away and came back (a USB-serial adapter
// unplugged and plugged in again; here a pseudo-terminal closed and made
// anew under the same name) is read again.
TEST_F(SerialLink, LineThatHangsUpAndComesBackIsReadAgain) {
  const std::string line = "/tmp/vgt" + std::to_string(pd.port());
  unlink(line.c_str());
  ASSERT_TRUE(sim.start({"--unit", "0:vanto"}));
  ASSERT_EQ(symlink(sim.pty().c_str(), line.c_str()), 0);
  start_daemon(VIGENTD_PATH, "[UPS_00]\nName=Beta\nType=VANTO02-1000VA\nConnection=0\nAddress=0\nPort=" + line + "\n", 1,
               {"-debug"});
  ASSERT_TRUE(vt::wait_until([&] { return record_text(0, kStatusText) == "OK"; }, 15)) << sim.log_text();

  // Unplugged: the line hangs up and requests go unanswered.
  sim.stop();
  unlink(line.c_str());
  ASSERT_TRUE(vt::wait_until([&] { return record_u8(0, kErrorCount) >= 1; }, 15));

  // Plugged back in.
  UpsSim back;
  ASSERT_TRUE(back.start({"--unit", "0:vanto"}));
  ASSERT_EQ(symlink(back.pty().c_str(), line.c_str()), 0);
  EXPECT_TRUE(back.wait_rx("", 2, 20)) << pd.output().substr(0, 3000);
  EXPECT_TRUE(vt::wait_until([&] { return record_u8(0, kErrorCount) == 0; }, 15));
  EXPECT_EQ(record_text(0, kStatusText), "OK");
  EXPECT_TRUE(contains(pd.output(), "Serial port " + line + " opened again"));
  unlink(line.c_str());
}

// slow: waits out the six time-outs that lose a silent unit.
TEST_F(SerialLink, SilentUnitTimesOutAndIsLostAfterTheSixthTimeout) {
  ASSERT_TRUE(sim.start({"--unit", "1:vanto"}));
  ASSERT_TRUE(sim.ok("fault 1 silence"));
  start_daemon(VIGENTD_PATH, unit(0, "Beta", "VANTO02-1000VA", 1), 1, {});

  // Five time-outs leave the link state alone.
  ASSERT_TRUE(vt::wait_until([&] { return record_u8(0, kErrorCount) == 5; }, 45)) << sim.log_text();
  EXPECT_EQ(record_u8(0, kCommStatus), 0);
  // The sixth declares the link lost: the state, the status text, then the
  // message.
  const std::string lost = vt::lang_text(91).substr(0, 29);
  ASSERT_TRUE(vt::wait_until([&] { return record_text(0, kMessage) == lost; }, 10)) << record_text(0, kMessage);
  EXPECT_EQ(record_u8(0, kCommStatus), 254);
  EXPECT_EQ(record_text(0, kStatusText), "! TIMEOUT !");

  // Each request waited for more than CheckRate + 4 = 5 s.
  std::vector<SimFrame> rx = requests();
  ASSERT_GE(rx.size(), 6u);
  for (size_t i = 1; i < 6; i++) {
    EXPECT_GE(rx[i].ms - rx[i - 1].ms, 5000) << i;
    EXPECT_LE(rx[i].ms - rx[i - 1].ms, 7500) << i;
  }

  ASSERT_TRUE(sim.ok("fault 1 clear"));
  EXPECT_TRUE(vt::wait_until([&] { return record_text(0, kStatusText) == "OK"; }, 10));
  EXPECT_EQ(record_u8(0, kCommStatus), 0);
}

// The round robin over slots with free ones between them: the frames on the
// line and their pacing (one request per CheckRate for the whole port) are
// the same for one unit and for several, in both builds.
struct PacingCase {
  const char *program;
  const char *name;
  std::vector<int> slots;  // unit k sits in slots[k] at bus address k + 1
};
void PrintTo(const PacingCase &c, std::ostream *os) { *os << c.name; }

class SerialPacing : public SerialLink, public ::testing::WithParamInterface<PacingCase> {};

TEST_P(SerialPacing, FramesAndPacingOverFreeSlots) {
  const PacingCase &c = GetParam();
  std::vector<std::string> sim_args;
  for (size_t k = 0; k < c.slots.size(); k++) {
    sim_args.push_back("--unit");
    sim_args.push_back(std::to_string(k + 1) + ":vanto");
  }
  ASSERT_TRUE(sim.start(sim_args));
  std::string units;
  for (size_t k = 0; k < c.slots.size(); k++)
    units += unit(c.slots[k], ("Unit" + std::to_string(k + 1)).c_str(), "VANTO02-1000VA", static_cast<int>(k + 1));
  start_daemon(c.program, units, 2, {});
  ASSERT_TRUE(wait_requests(7, 30)) << sim.log_text();

  std::vector<SimFrame> rx = requests();
  for (size_t i = 0; i < 7; i++) {
    const uint8_t address = static_cast<uint8_t>(i % c.slots.size() + 1);
    EXPECT_EQ(rx[i].bytes, Bytes({static_cast<uint8_t>(0xC0 + address)})) << i;
  }
  // CheckRate 2, counted in whole seconds: six gaps of about 2 s.
  for (size_t i = 1; i < 7; i++) EXPECT_GE(rx[i].ms - rx[i - 1].ms, 1000) << i;
  long span = rx[6].ms - rx[0].ms;
  EXPECT_GE(span, 10500);
  EXPECT_LE(span, 13500);
  for (size_t k = 0; k < c.slots.size(); k++) EXPECT_EQ(record_text(c.slots[k], kStatusText), "OK") << k;
}

INSTANTIATE_TEST_SUITE_P(Layouts, SerialPacing,
                         ::testing::Values(PacingCase{VIGENTD_PATH, "vigentd_OneUnit", {7}},
                                           PacingCase{VIGENTD_PATH, "vigentd_ThreeUnitsApart", {0, 7, 15}},
                                           PacingCase{VIGENTD_MONO_PATH, "vigentd_mono_OneUnit", {7}},
                                           PacingCase{VIGENTD_MONO_PATH, "vigentd_mono_ThreeUnitsApart", {2, 9, 14}}),
                         vt::PrintedName());

// A VANTO unit whose model number ends in 4 to 9 and that offers no extended
// poll is asked with the variant-1 poll (0xF0 + address) once its first
// answer is in.  Its answers keep the link up at every bus address; only
// those of address 0 are decoded, so at another address the measurements
// stay those of the first (variant-0) answer.
struct VariantOneCase {
  int address;
  bool decoded;  // later answers change the record
};
void PrintTo(const VariantOneCase &c, std::ostream *os) { *os << "Address" << c.address; }

class SerialVariantOne : public SerialLink, public ::testing::WithParamInterface<VariantOneCase> {};

TEST_P(SerialVariantOne, AnswersKeepTheLinkAndOnlyAddressZeroIsDecoded) {
  const VariantOneCase &c = GetParam();
  const std::string addr = std::to_string(c.address);
  ASSERT_TRUE(sim.start({"--unit", addr + ":vanto:model=104"}));
  ASSERT_TRUE(sim.ok("set " + addr + " battery_capacity 81"));
  // CheckRate 0: a request at every free tick, so the error limit of 5
  // would be passed within a few seconds.
  start_daemon(VIGENTD_PATH, unit(0, "Vanto", "VANTO02-1000VA", c.address), 0, {});
  ASSERT_TRUE(sim.wait_rx("poll1", 2, 20, addr)) << sim.log_text();
  ASSERT_TRUE(sim.ok("set " + addr + " battery_capacity 64"));
  ASSERT_TRUE(sim.wait_rx("poll1", 12, 20, addr)) << sim.log_text();

  std::vector<SimFrame> rx = requests();
  ASSERT_GE(rx.size(), 12u);
  EXPECT_EQ(rx[0].bytes, Bytes({static_cast<uint8_t>(0xC0 + c.address)}));
  EXPECT_EQ(rx.back().bytes, Bytes({static_cast<uint8_t>(0xF0 + c.address)}));
  for (const SimFrame &f : sim.frames_of("tx", "poll1")) EXPECT_EQ(f.bytes.size(), 103u) << f.notes;

  // Every answer was taken: the link stands, nothing counts as an error.
  EXPECT_EQ(record_u8(0, kCommStatus), 0);
  EXPECT_EQ(record_u8(0, kErrorCount), 0);
  EXPECT_EQ(record_text(0, kStatusText), "OK");
  EXPECT_EQ(record_u16(0, kUpsStatus) & 0x8000, 0) << "link-lost bit";
  EXPECT_EQ(record_u8(0, kDataValid), 1);
  EXPECT_EQ(record_u16(0, kModelNumber), 104) << "the first answer is decoded";
  // Each answer refreshes the answer time.
  uint32_t heard = record_u32(0, kLastAnswerTime);
  EXPECT_NE(heard, 0u);
  EXPECT_TRUE(vt::wait_until([&] { return record_u32(0, kLastAnswerTime) > heard; }, 5));

  if (c.decoded) {
    EXPECT_TRUE(vt::wait_until([&] { return record_u16(0, 292) == 64; }, 5));
  } else {
    EXPECT_EQ(record_u16(0, 292), 81) << "a variant-1 answer of this address is not decoded";
  }
}

INSTANTIATE_TEST_SUITE_P(Addresses, SerialVariantOne,
                         ::testing::Values(VariantOneCase{0, true}, VariantOneCase{3, false},
                                           VariantOneCase{9, false}),
                         vt::PrintedName());

}  // namespace
