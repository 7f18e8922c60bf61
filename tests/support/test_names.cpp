// Test support: names of the cases of parameter tables (test_names.h).
#include "support/test_names.h"

#include <cctype>

namespace vt {

// Turns free text, raw bytes and program paths into names for gtest cases. test_name is the last
// step of the other functions: spelled first writes the bytes out as separate words, and both
// ProgramName operators go through base_name, which cuts a path down to what follows its last
// slash.
std::string test_name(const std::string &text) {
  std::string out;
  bool gap = false;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '_') {
      // The '_' waits for the next kept character, so a trailing run adds none.
      if (gap && !out.empty()) out += '_';
      gap = false;
      out += static_cast<char>(c);
    } else {
      gap = true;
    }
  }
  return out.empty() ? "empty" : out;
}

std::string spelled(const std::string &bytes) {
  static const char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
      continue;
    }
    // The bytes 'A', CR, 0x02 build "A CR x02 ", which test_name turns into "A_CR_x02".
    if (!out.empty() && out.back() != ' ') out += ' ';
    if (c == '\r') {
      out += "CR ";
    } else if (c == '\n') {
      out += "LF ";
    } else if (c != ' ') {
      out += 'x';
      out += HEX[c >> 4];
      out += HEX[c & 15];
      out += ' ';
    }
  }
  return test_name(out);
}

namespace {

std::string base_name(const std::string &path) {
  size_t slash = path.find_last_of('/');
  return test_name(slash == std::string::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::string ProgramName::operator()(const ::testing::TestParamInfo<const char *> &info) const {
  return base_name(info.param);
}

std::string ProgramName::operator()(const ::testing::TestParamInfo<std::string> &info) const {
  return base_name(info.param);
}

}  // namespace vt
