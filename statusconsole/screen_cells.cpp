// Screen cells of the status console's pages: the line builder, the bounded
// screen texts, the centring rule and the painter that prints cells through
// the console primitives (paint_cells, screen_menu.cpp).  Single-threaded; no globals of its own.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "statusconsole/screens.h"

CellLine &CellLine::add(u8 colour, const std::string &text) {
  out_.push_back(Cell{row_, col_, colour, text});
  col_ += static_cast<int>(text.size());
  return *this;
}

const char *lang(int n) {
  if (n < 0 || n >= LANG_TEXTS || LangText[n] == nullptr) return "";
  return LangText[n];
}

std::string screen_text(const char *field, size_t width) {
  std::string s;
  for (size_t i = 0; i < width && field[i] != '\0'; i++) {
    unsigned char c = static_cast<unsigned char>(field[i]);
    s += (c < 0x20 || c == 0x7F) ? '.' : static_cast<char>(c);
  }
  return s;
}

int centre_col(size_t length) {
  return length < static_cast<size_t>(SCREEN_WIDTH) ? static_cast<int>((SCREEN_WIDTH - length) / 2) : 0;
}

CellLine centred_line(Cells &out, int row, size_t length) {
  CellLine line(out, row, 0);
  int blanks = centre_col(length);
  if (blanks > 0) line.add(COLOUR_WHITE, std::string(static_cast<size_t>(blanks), ' '));
  return line;
}

bool firmware_begins(const DeviceRecord &rec, const char *six) {
  return memcmp(rec.DeviceData.FirmwareText, six, 6) == 0;
}

std::string strf(const char *format, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}
