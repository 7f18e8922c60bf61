// The VT100 screen model of the console tests (see screen_model.h).
#include "support/screen_model.h"

#include <algorithm>
#include <cstdlib>

namespace vt {

namespace {

const char COLOUR_LETTERS[] = "krgybmcw";

std::string trim_right(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The numbers of a CSI parameter string; an empty field counts as -1.
std::vector<int> numbers(const std::string &params) {
  std::vector<int> out;
  std::string cur;
  for (size_t i = 0; i <= params.size(); i++) {
    if (i == params.size() || params[i] == ';') {
      out.push_back(cur.empty() ? -1 : atoi(cur.c_str()));
      cur.clear();
    } else {
      cur.push_back(params[i]);
    }
  }
  return out;
}

int arg(const std::vector<int> &v, size_t i, int def) {
  return i < v.size() && v[i] > 0 ? v[i] : def;
}

}  // namespace

ScreenModel::ScreenModel(int rows, int cols) : rows_(rows), cols_(cols) { reset(); }

void ScreenModel::reset() {
  pen_ = Cell();
  grid_.assign(static_cast<size_t>(rows_ * cols_), Cell());
  row_ = col_ = 1;
  wrap_pending_ = false;
  cursor_visible_ = true;
  state_ = State::Text;
  seq_.clear();
}

void ScreenModel::feed(const std::string &bytes) {
  for (char ch : bytes) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (state_) {
      case State::Text:
        if (c == 27) {
          state_ = State::Esc;
        } else if (c == '\r') {
          col_ = 1;
          wrap_pending_ = false;
        } else if (c == '\n' || c == 11 || c == 12) {
          line_feed();
        } else if (c == '\b') {
          if (col_ > 1) col_--;
          wrap_pending_ = false;
        } else if (c == '\t') {
          col_ = ((col_ - 1) / 8 + 1) * 8 + 1;
          if (col_ > cols_) col_ = cols_;
        } else if (c == 7) {
          bells_++;
        } else if (c >= 32) {
          put(ch);
        }
        break;
      case State::Esc:
        if (c == '[') {
          state_ = State::Csi;
          seq_.clear();
        } else {
          if (c == 'c')
            reset();
          else
            unknown_++;
          state_ = State::Text;
        }
        break;
      case State::Csi:
        if (c >= 0x40 && c <= 0x7e) {
          csi(seq_, static_cast<char>(c));
          state_ = State::Text;
        } else {
          seq_.push_back(ch);
        }
        break;
    }
  }
}

void ScreenModel::put(char c) {
  if (wrap_pending_) {
    col_ = 1;
    line_feed();
    wrap_pending_ = false;
  }
  Cell &cell = at(row_, col_);
  cell = pen_;
  cell.ch = c;
  if (col_ == cols_)
    wrap_pending_ = true;
  else
    col_++;
}

void ScreenModel::line_feed() {
  wrap_pending_ = false;
  if (row_ < rows_) {
    row_++;
    return;
  }
  grid_.erase(grid_.begin(), grid_.begin() + cols_);
  Cell blank;
  blank.bg = pen_.bg;
  grid_.insert(grid_.end(), static_cast<size_t>(cols_), blank);
}

void ScreenModel::erase(int r, int from, int to) {
  for (int c = from; c <= to; c++) {
    Cell blank;
    blank.bg = pen_.bg;
    at(r, c) = blank;
  }
}

void ScreenModel::csi(const std::string &params, char final) {
  if (!params.empty() && params[0] == '?') {
    if (params == "?25" && final == 'l')
      cursor_visible_ = false;
    else if (params == "?25" && final == 'h')
      cursor_visible_ = true;
    else
      unknown_++;
    return;
  }
  std::vector<int> v = numbers(params);
  wrap_pending_ = false;
  switch (final) {
    case 'H':
    case 'f':
      row_ = std::min(arg(v, 0, 1), rows_);
      col_ = std::min(arg(v, 1, 1), cols_);
      break;
    case 'A': row_ = std::max(1, row_ - arg(v, 0, 1)); break;
    case 'B': row_ = std::min(rows_, row_ + arg(v, 0, 1)); break;
    case 'C': col_ = std::min(cols_, col_ + arg(v, 0, 1)); break;
    case 'D': col_ = std::max(1, col_ - arg(v, 0, 1)); break;
    case 'J': {
      int mode = v.empty() || v[0] < 0 ? 0 : v[0];
      if (mode == 2) {
        clears_++;
        for (int r = 1; r <= rows_; r++) erase(r, 1, cols_);
      } else if (mode == 0) {
        erase(row_, col_, cols_);
        for (int r = row_ + 1; r <= rows_; r++) erase(r, 1, cols_);
      } else if (mode == 1) {
        for (int r = 1; r < row_; r++) erase(r, 1, cols_);
        erase(row_, 1, col_);
      } else {
        unknown_++;
      }
      break;
    }
    case 'K': {
      int mode = v.empty() || v[0] < 0 ? 0 : v[0];
      if (mode == 0)
        erase(row_, col_, cols_);
      else if (mode == 1)
        erase(row_, 1, col_);
      else if (mode == 2)
        erase(row_, 1, cols_);
      else
        unknown_++;
      break;
    }
    case 'm': sgr(params); break;
    default: unknown_++; break;
  }
}

void ScreenModel::sgr(const std::string &params) {
  for (int n : numbers(params)) {
    if (n <= 0) {
      pen_ = Cell();
    } else if (n == 1) {
      pen_.bold = true;
    } else if (n == 22) {
      pen_.bold = false;
    } else if (n >= 30 && n <= 37) {
      pen_.fg = n - 30;
    } else if (n == 39) {
      pen_.fg = -1;
    } else if (n >= 40 && n <= 47) {
      pen_.bg = n - 40;
    } else if (n == 49) {
      pen_.bg = -1;
    } else {
      unknown_++;
    }
  }
}

std::string ScreenModel::row_full(int r) const {
  if (r < 1 || r > rows_) return "";
  std::string s;
  for (int c = 1; c <= cols_; c++) s.push_back(cell(r, c).ch);
  return s;
}

std::string ScreenModel::row(int r) const { return trim_right(row_full(r)); }

const Cell &ScreenModel::cell(int r, int c) const {
  static const Cell outside;
  if (r < 1 || r > rows_ || c < 1 || c > cols_) return outside;
  return grid_[static_cast<size_t>((r - 1) * cols_ + (c - 1))];
}

std::string ScreenModel::colors(int r, int width) const {
  if (width < 0) width = static_cast<int>(row(r).size());
  std::string s;
  for (int c = 1; c <= width && c <= cols_; c++) {
    const Cell &x = cell(r, c);
    char l = x.fg < 0 ? 'd' : COLOUR_LETTERS[x.fg];
    s.push_back(x.bold ? static_cast<char>(l - 'a' + 'A') : l);
  }
  return s;
}

std::string ScreenModel::backgrounds(int r, int width) const {
  if (width < 0) width = static_cast<int>(row(r).size());
  std::string s;
  for (int c = 1; c <= width && c <= cols_; c++) {
    const Cell &x = cell(r, c);
    s.push_back(x.bg < 0 ? '.' : COLOUR_LETTERS[x.bg]);
  }
  return s;
}

std::string ScreenModel::text() const {
  std::string s;
  for (int r = 1; r <= rows_; r++) {
    if (r > 1) s.push_back('\n');
    s += row(r);
  }
  return s;
}

int ScreenModel::find_row(const std::string &t) const {
  for (int r = 1; r <= rows_; r++)
    if (row_full(r).find(t) != std::string::npos) return r;
  return 0;
}

}  // namespace vt
