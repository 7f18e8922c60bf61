// Tasks that a sanitizer's runtime adds to a process: ThreadSanitizer starts
// one background thread of its own together with the process's first
// thread.  Tests that count the tasks of a threaded process add it.
#pragma once

#include <cstddef>

namespace vt {

#if defined(__SANITIZE_THREAD__)
#define VT_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VT_THREAD_SANITIZER 1
#endif
#endif

#ifdef VT_THREAD_SANITIZER
constexpr size_t kRuntimeThreads = 1;
#else
constexpr size_t kRuntimeThreads = 0;
#endif

}  // namespace vt
