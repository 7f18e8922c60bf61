// The console tests' VT100 screen model: what a terminal shows for the
// control sequences the consoles print.
#include <gtest/gtest.h>

#include <string>

#include "support/screen_model.h"

namespace {

// Feeds control sequences to vt::ScreenModel and compares rows, colour letters, cursor and
// counters with the expected screen. State builds up over the feeds of a test, so their order
// matters.
TEST(ScreenModel, TextLineEndsAndPositions) {
  vt::ScreenModel s(24, 80);
  s.feed("\x1b[2J\x1b[04;00H\n\rfirst\n\r  second");
  EXPECT_EQ(s.clears(), 1);
  EXPECT_EQ(s.row(4), "");
  EXPECT_EQ(s.row(5), "first");
  EXPECT_EQ(s.row(6), "  second");
  // Row 5, column 3: the cursor is 1-based, "0" counts as 1.
  s.feed("\x1b[05;03H>>");
  EXPECT_EQ(s.row(5), "fi>>t");
  EXPECT_EQ(s.cursor_row(), 5);
  EXPECT_EQ(s.cursor_col(), 5);
  s.feed("\x1b[00;00HX");
  EXPECT_EQ(s.row(1), "X");
}

TEST(ScreenModel, ColoursPerCellAndBells) {
  vt::ScreenModel s(24, 80);
  s.feed("\x1b[40m\x1b[1;37mab\x1b[1;36mcd\x1b[0;37;40mef\x1b[1;31mg\x1b[0;31;40mh\x1b[0mi\a\a");
  EXPECT_EQ(s.row(1), "abcdefghi");
  // One letter per cell: capitals are bold, so 1;37 gives W and 0;37 gives w; d is the default
  // after the reset.
  EXPECT_EQ(s.colors(1), "WWCCwwRrd");
  EXPECT_EQ(s.backgrounds(1), "kkkkkkkk.");
  EXPECT_EQ(s.bells(), 2);
  // A width of 11 pads the nine written cells with two defaults.
  EXPECT_EQ(s.colors(1, 11), "WWCCwwRrddd");
}

TEST(ScreenModel, CursorVisibilityWrapScrollAndErase) {
  vt::ScreenModel s(3, 10);
  s.feed("\x1b[?25l");
  EXPECT_FALSE(s.cursor_visible());
  s.feed("\x1b[?25h");
  EXPECT_TRUE(s.cursor_visible());
  s.feed("0123456789AB");  // wraps after the tenth column
  EXPECT_EQ(s.row(1), "0123456789");
  EXPECT_EQ(s.row(2), "AB");
  s.feed("\r\nline3\r\nline4");  // scrolls one row
  EXPECT_EQ(s.row(1), "AB");
  EXPECT_EQ(s.row(2), "line3");
  EXPECT_EQ(s.row(3), "line4");
  s.feed("\x1b[2;3H\x1b[K");
  EXPECT_EQ(s.row(2), "li");
  s.feed("\x1b[2J");
  EXPECT_EQ(s.text(), "\n\n");
  EXPECT_EQ(s.unknown_sequences(), 0);
  // The literal is split because the hex escape would otherwise take in the 7 as another digit.
  s.feed("\x1b[5n\x1b" "7");
  EXPECT_EQ(s.unknown_sequences(), 2);
}

TEST(ScreenModel, SequenceCutBetweenFeeds) {
  vt::ScreenModel s(24, 80);
  // The cuts fall inside a number and right after ESC; 3 and 2 must join to 32, bold green, hence
  // G.
  s.feed("\x1b[1;3");
  s.feed("2mA\x1b");
  s.feed("[3;5HB");
  EXPECT_EQ(s.row(1), "A");
  EXPECT_EQ(s.colors(1), "G");
  EXPECT_EQ(s.row(3), "    B");
}

}  // namespace
