// The status console's pages as data: each page body is built by a pure
// function from a device record into screen cells (row, column, colour,
// text), which paint_cells then prints.  screen_cells.cpp holds the cells,
// the bounded screen texts and the painter; value_screens.cpp the status
// header, the basic overview and the standard and detail screens;
// list_screens.cpp the status and alarm lists, their paging and the
// identification tables.
#pragma once

#include <string>
#include <vector>

#include "common/common.h"

/* ------------------------------------------------------------ screen_cells.cpp */

// Colours: entries of the console's escape table (print_escapeseq).
enum ScreenColour : u8 {
  COLOUR_WHITE = 4,   // labels
  COLOUR_GREY = 5,    // inactive indicators, values without data
  COLOUR_CYAN = 6,    // values
  COLOUR_GREEN = 7,   // normal
  COLOUR_RED = 8,     // fault
  COLOUR_YELLOW = 10, // warning
};

enum : int {
  SCREEN_WIDTH = 70,       // columns of the frame and the rules
  SCREEN_BODY_ROW = 7,     // first row of a page body
  LIST_PAGE_LINES = 8,     // lines of a status or alarm list page
  LIST_LINE_WIDTH = 79,    // characters of a list line
};

// One piece of text at a place on the screen, in one colour.  row and col
// are what the cursor is moved to (cursor_gotopos: the terminal counts from
// 1, and column 0 is column 1); a cell that starts where the cell before it
// on the same row ended is printed right after it, without a move.
struct Cell {
  int row;
  int col;
  u8 colour;
  std::string text;
};
typedef std::vector<Cell> Cells;

// Appends pieces left to right on one row from a starting column.
class CellLine {
 public:
  CellLine(Cells &out, int row, int col) : out_(out), row_(row), col_(col) {}
  CellLine &add(u8 colour, const std::string &text);
  int col() const { return col_; }

 private:
  Cells &out_;
  int row_;
  int col_;
};

// Language text n, or "" for a number outside the table or before the texts
// are loaded.
const char *lang(int n);
// A fixed-width or peer-supplied text as it may be shown: read up to its
// first NUL or width bytes, control characters (below 0x20 and 0x7F)
// replaced by '.'.
std::string screen_text(const char *field, size_t width);
template <size_t N> std::string screen_text(const char (&field)[N]) { return screen_text(field, N); }
// Prints the cells (screen_menu.cpp): cursor to each cell that does not
// follow the one before, its colour, its text; bright white at the end.
void paint_cells(const Cells &cells);
// The starting column of a centred line of length characters: (70 - length)
// / 2 for a line of at most 69 characters, else 0.
int centre_col(size_t length);
// A line on row `row` at column 0 that begins with the centring blanks of a
// line of length characters; the caller adds the pieces.
CellLine centred_line(Cells &out, int row, size_t length);
// DeviceData.FirmwareText begins with the 6 characters of six.
bool firmware_begins(const DeviceRecord &rec, const char *six);
// printf into a std::string.
std::string strf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Prints the cells: cursor to each cell's row and column, its colour, its
// text; bright white at the end.
void paint_cells(const Cells &cells);

/* ----------------------------------------------------------- value_screens.cpp */

// What the pages are painted from: the console's private device record and
// the selection it belongs to.
struct ScreenView {
  const DeviceRecord *rec;
  bool link_lost;          // comm_lost set, or DeviceRecord.DataValid 0
  bool remote;             // the remote target (SM_Index 0xFFFE)
  std::string remote_host; // Actual_IPAddress
  u16 remote_device;       // Actual_Device
};

// The connection text of the unit ("TCPIP - host - 1", language text 103 ...).
std::string connection_text(const ScreenView &v);
// The state text and its colour: lost link, a known family (text 538) or
// another family (text 476).
std::string state_text(const ScreenView &v, u8 *colour);
// The status header line (row 5) with its rule (row 6).
Cells status_header_cells(const ScreenView &v);
// The basic overview.
Cells basic_cells(const ScreenView &v);
// The standard screen.
Cells standard_cells(const ScreenView &v);
// The detail screen; no cells when the link is lost or the family has no
// layout.
Cells detail_cells(const ScreenView &v);

/* ------------------------------------------------------------ list_screens.cpp */

// The model digit of a VANTO model number: the last digit of the number
// less 3000 when it is 3000 or more.
int vanto_model_digit(u16 model_number);
// The active status conditions and alarms as list lines (language texts cut
// to 79 characters), in bit order; none when the link is lost.
std::vector<std::string> status_list_lines(const DeviceRecord &rec, bool link_lost);
std::vector<std::string> alarm_list_lines(const DeviceRecord &rec, bool link_lost);
// One page of a list from row 7: lines 8p..8p+7 of the list, and the page
// line (text 548 and the page number) when the list has more than 8 lines.
// counter is the page to show (taken as 0 when the list has shrunk below
// it) and becomes the page to show next.  empty_text is shown for an empty
// list.
Cells list_page_cells(const std::vector<std::string> &lines, int *counter, int empty_text);
// The phase-configuration text "%s//%s" of ConfigText character 0.
std::string phase_config_text(char c0);
// The identification table of the unit (VANTO, DORIX or the short DORIX
// table); no cells for other families.
Cells ident_cells(const DeviceRecord &rec);
