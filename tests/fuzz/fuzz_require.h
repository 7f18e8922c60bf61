// The fuzz targets' check: a property that fails aborts with its text and
// line, which libFuzzer reports as a crash with the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>

#define require(ok)                                                   \
  do {                                                                \
    if (!(ok)) {                                                      \
      fprintf(stderr, "check failed: %s (line %d)\n", #ok, __LINE__); \
      abort();                                                        \
    }                                                                 \
  } while (0)
