// Test support: a small VT100 screen model.  Fed with a console program's
// output, it keeps a grid of cells (character, foreground, background,
// bold), the cursor, its visibility, the bells and the screen clears, so
// tests assert whole rows and their colours.  Written from the terminal's
// documented control sequences, not from the consoles' code.
//
// Understood: printable bytes (with autowrap and scrolling), CR, LF, BS,
// TAB, BEL; ESC [ ... H / f (cursor position, 1-based, 0 counts as 1),
// A B C D (cursor moves), J and K (erase, 0/1/2), m (SGR 0, 1, 22, 30-37,
// 39, 40-47, 49), ?25l / ?25h (cursor hidden / shown); ESC c (reset).
// Anything else is counted in unknown_sequences() and otherwise ignored.
// Rows and columns are 1-based, as the terminal counts them.
#pragma once

#include <string>
#include <vector>

namespace vt {

struct Cell {
  char ch = ' ';
  int fg = -1;  // 0..7 (SGR 30..37), -1 the terminal's default
  int bg = -1;  // 0..7 (SGR 40..47), -1 the terminal's default
  bool bold = false;
};

class ScreenModel {
 public:
  explicit ScreenModel(int rows = 24, int cols = 80);

  // Interprets output bytes; a sequence cut between two calls is kept.
  void feed(const std::string &bytes);
  void reset();

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  // The text of row r with trailing blanks removed; "" outside the screen.
  std::string row(int r) const;
  // All columns of row r.
  std::string row_full(int r) const;
  const Cell &cell(int r, int c) const;
  // One letter per column of row r, up to the row's trimmed width (or the
  // given width): the foreground as k r g y b m c w (SGR 30..37), upper case
  // when bold; 'd' / 'D' for the default colour.  Blanks are coded too.
  std::string colors(int r, int width = -1) const;
  // The same for the background: k r g y b m c w, '.' for the default.
  std::string backgrounds(int r, int width = -1) const;
  // The whole screen, rows joined by '\n', each trimmed.
  std::string text() const;
  // First row (1-based) whose text contains `text`; 0 when none does.
  int find_row(const std::string &text) const;

  int cursor_row() const { return row_; }
  int cursor_col() const { return col_; }
  bool cursor_visible() const { return cursor_visible_; }
  int bells() const { return bells_; }
  int clears() const { return clears_; }  // ESC [ 2 J seen
  int unknown_sequences() const { return unknown_; }
  // The current drawing attributes (what the next character gets).
  const Cell &pen() const { return pen_; }

 private:
  void put(char c);
  void line_feed();
  void csi(const std::string &params, char final);
  void sgr(const std::string &params);
  void erase(int r, int from, int to);  // columns from..to of row r
  Cell &at(int r, int c) { return grid_[static_cast<size_t>((r - 1) * cols_ + (c - 1))]; }

  int rows_, cols_;
  std::vector<Cell> grid_;
  int row_ = 1, col_ = 1;
  bool wrap_pending_ = false;
  bool cursor_visible_ = true;
  int bells_ = 0, clears_ = 0, unknown_ = 0;
  Cell pen_;
  enum class State { Text, Esc, Csi } state_ = State::Text;
  std::string seq_;
};

}  // namespace vt
