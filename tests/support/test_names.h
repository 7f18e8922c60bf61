// Test support: readable, stable names for the cases of parameter tables.
// CTest lists each case by the name gtest gives it, so a name must not hold
// a pointer or a raw byte dump, and must read the same on every build.
//
//   INSTANTIATE_TEST_SUITE_P(Table, VantoWord, ::testing::ValuesIn(ROWS), vt::PrintedName());
//
// names each case by what the case struct's PrintTo prints (its label, or a
// short description of its inputs), made into a valid gtest name.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace vt {

// `text` as a gtest name: letters, digits and '_' are kept, every other run
// of characters becomes one '_' (none at either end); "empty" for no text.
std::string test_name(const std::string &text);

// A text or a byte string spelled for a test name: letters and digits as
// they are, a blank as a gap, CR and LF by name, any other byte as xHH, so
// that two different inputs keep two different names.  "empty" for none.
std::string spelled(const std::string &bytes);

// Name generator: the case's PrintTo (or printed value) as a test name.
struct PrintedName {
  template <class P>
  std::string operator()(const ::testing::TestParamInfo<P> &info) const {
    return test_name(::testing::PrintToString(info.param));
  }
};

// Name generator for tables of program paths: the program's file name
// ("vigentd", "vigentd_mono"), not the build's directory.
struct ProgramName {
  std::string operator()(const ::testing::TestParamInfo<const char *> &info) const;
  std::string operator()(const ::testing::TestParamInfo<std::string> &info) const;
};

}  // namespace vt
