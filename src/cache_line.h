// The size of a cache line here: state that different threads write apart is kept on lines
// apart, so that one thread's writes do not take the line from under the others.
#pragma once

#include <cstddef>

namespace daridav {

inline constexpr size_t kCacheLineSize = 64;

}  // namespace daridav
