// The command line's selection and the local list's arrow.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "statusconsole/panel.h"

namespace {

// Runs command-line arguments through panel_options and compares the selected index, host text and
// device number with a table, then steps local_next over a list with gaps. Both tests work on the
// panel's global state, so each puts it into a known state before its calls.
struct OptionCase {
  const char *name;
  std::vector<std::string> args;
  u16 index;
  const char *host;
  u16 device;
};

void PrintTo(const OptionCase &c, std::ostream *os) { *os << c.name; }

class Options : public ::testing::TestWithParam<OptionCase> {};

TEST_P(Options, SelectTheDevice) {
  const OptionCase &c = GetParam();
  // Rows share these globals; a row whose option is ignored, such as -v16, expects these starting
  // values back.
  SM_Index = SM_INDEX_NONE;
  memset(Actual_IPAddress, 0, sizeof Actual_IPAddress);
  Actual_Device = 1;
  std::vector<char *> argv;
  std::string program = "vigentpanel";
  argv.push_back(&program[0]);
  // argv needs writable characters, so it points into this copy, not into the const parameter.
  std::vector<std::string> args = c.args;
  for (std::string &a : args) argv.push_back(&a[0]);
  panel_options(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(SM_Index, c.index);
  EXPECT_STREQ(Actual_IPAddress, c.host);
  EXPECT_EQ(Actual_Device, c.device);
  k_monitor = k_monitor1 = 0;
  bDebug = bDebugLog = 0;
}

// Later arguments win: a host after -v2 selects SM_INDEX_REMOTE, while -v2 after a host selects 2
// and keeps the host text. The 28-character host is cut to 19.
const OptionCase kOptions[] = {
    {"V3", {"-v3"}, 3, "", 1},
    {"V16Ignored", {"-v16"}, SM_INDEX_NONE, "", 1},
    {"VAlone", {"-v"}, 0, "", 1},
    {"DebugThenV5", {"-debug", "-v5"}, 5, "", 1},
    {"HostAndDevice", {"10.1.2.3", "4"}, SM_INDEX_REMOTE, "10.1.2.3", 4},
    {"FurtherDeviceWins", {"10.1.2.3", "4", "7"}, SM_INDEX_REMOTE, "10.1.2.3", 7},
    {"VThenHost", {"-v2", "hostname"}, SM_INDEX_REMOTE, "hostname", 1},
    {"HostThenV", {"hostname", "-v2"}, 2, "hostname", 1},
    {"LongHostCut", {"a-very-long-host-name-indeed"}, SM_INDEX_REMOTE, "a-very-long-host-na", 1},
    {"HugeNumberIgnored", {"-v99999999999"}, SM_INDEX_NONE, "", 1},
};

INSTANTIATE_TEST_SUITE_P(Table, Options, ::testing::ValuesIn(kOptions),
                         [](const ::testing::TestParamInfo<OptionCase> &param_info) { return std::string(param_info.param.name); });

TEST(LocalList, TheArrowVisitsEveryNamedSlot) {
  memset(&INI, 0, sizeof INI);
  // Slot n is list position n + 1, so these give 2, 3, 4 and 7; the ends do not wrap.
  for (int slot : {1, 2, 3, 6}) copy_field(INI.UPS[slot].Name, "UPS");
  EXPECT_EQ(local_next(0, 1), 2);  // the list opens on the first named slot
  EXPECT_EQ(local_next(2, 1), 3);
  EXPECT_EQ(local_next(4, 1), 7);  // over the gap
  EXPECT_EQ(local_next(7, 1), 18);
  EXPECT_EQ(local_next(18, 1), 18);
  EXPECT_EQ(local_next(18, -1), 7);
  EXPECT_EQ(local_next(7, -1), 4);
  EXPECT_EQ(local_next(2, -1), 2);
  memset(&INI, 0, sizeof INI);
  EXPECT_EQ(local_next(0, 1), 18);  // nothing named: only the back item
}

}  // namespace
