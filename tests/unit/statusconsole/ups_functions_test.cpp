// Which UPS functions the selected unit accepts (Enabler), and what Enter
// on the screen menu's items does to the page and the menu page.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "statusconsole/panel.h"
#include "statusconsole/ups_functions.h"

namespace {

// Checks which command codes Enabler accepts for a device record, and where screen_menu_enter and
// screen_start_position lead. The fixture points the global SMDEV at its own zeroed record and
// fixes real_time, so the first test varies the record or SM_Index and reads the outcome through
// mask().
class Functions : public ::testing::Test {
 protected:
  DeviceRecord rec;
  void SetUp() override {
    memset(&rec, 0, sizeof rec);
    SMDEV = &rec;
    SM_Index = 0;
    real_time = 1000;
  }
  void TearDown() override {
    // rec dies with the fixture, so the global must not keep its address.
    SMDEV = nullptr;
    SM_Index = SM_INDEX_NONE;
  }
  // "1" or "0" per command 1, 4, 6, 11, 12.
  std::string mask() {
    std::string s;
    for (u16 c : {1, 4, 6, 11, 12}) s += Enabler(c) ? '1' : '0';
    return s;
  }
};

TEST_F(Functions, EnabledCommandsByFamilyFirmwareAndLink) {
  rec.Family = FAMILY_VANTO;
  EXPECT_EQ(mask(), "11110");
  rec.Family = FAMILY_KELMA;
  EXPECT_EQ(mask(), "11000");
  rec.Family = FAMILY_DORIX;
  EXPECT_EQ(mask(), "11100");
  // This text takes commands 4 and 6 from the same family: 11100 becomes 10000.
  copy_field(rec.DeviceData.FirmwareText, "QVR361-2");
  EXPECT_EQ(mask(), "10000");
  rec.Family = FAMILY_DORIX_STS;
  EXPECT_EQ(mask(), "10000");

  // A modem unit whose last answer is more than 10 s old takes nothing.
  rec.Family = FAMILY_VANTO;
  rec.Connection = 1;
  // real_time is 1000: 990 is exactly 10 s old and still accepted, 989 is 11 s old and not.
  rec.LastAnswerTime = 990;
  EXPECT_EQ(mask(), "11110");
  rec.LastAnswerTime = 989;
  EXPECT_EQ(mask(), "00000");
  SM_Index = SM_INDEX_NONE;
  rec.Connection = 0;
  EXPECT_EQ(mask(), "00000");
}

TEST_F(Functions, ScreenMenuEnterAndStartPosition) {
  struct {
    int menu;
    int position;
    bool no_device;
    int screen_after;
    int menu_after;
  } cases[] = {
      {0, 1, false, 1, 0}, {0, 2, false, 2, 0}, {0, 3, false, 3, 0}, {0, 4, false, 4, 1},
      {1, 1, false, 4, 1}, {1, 2, false, 5, 1}, {1, 3, false, 6, 1}, {1, 4, false, 1, 0},
      {0, 2, true, 0, 0},  {0, 4, true, 0, 1},  {1, 6, false, 7, 0},
  };
  for (const auto &c : cases) {
    nummenu = c.menu;
    actual_screen = 7;
    screen_menu_enter(c.position, c.no_device);
    EXPECT_EQ(actual_screen, c.screen_after) << c.menu << " " << c.position;
    EXPECT_EQ(nummenu, c.menu_after) << c.menu << " " << c.position;
  }
  // Pages 4 to 6 start at 1 to 3, their items on menu page 1; 0, 7 and 99 start at 6.
  const int start[] = {6, 1, 2, 3, 1, 2, 3, 6};
  for (u8 s = 0; s < 8; s++) EXPECT_EQ(screen_start_position(s), start[s]) << int(s);
  EXPECT_EQ(screen_start_position(99), 6);
}

}  // namespace
