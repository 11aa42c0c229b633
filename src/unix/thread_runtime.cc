// The C++ runtime keeps a few bytes per thread for its exceptions. Where it came into the
// process with this library (a C host, or Python, that loaded us with dlopen), the loader
// allocates them at the thread's first exception, and ends the process when that fails:
// and the one exception our calls meet is a failed allocation.
#include <cxxabi.h>

#include <cstddef>
#include <cstdlib>
#include <iterator>

#include "platform.h"

namespace daridav::platform {

bool prepareThreadForExceptions() noexcept {
    // Blocks of the sizes that storage may have, given back just before: glibc's allocator
    // keeps them for this thread and hands them out again without asking for memory, so the
    // loader's allocation finds one. A probe that fails says memory is short now.
    constexpr size_t kProbeSizes[] = {16, 32, 48, 64};
    void* probes[std::size(kProbeSizes)] = {};
    bool allProbed = true;
    for (size_t i = 0; i < std::size(kProbeSizes); ++i) {
        probes[i] = std::malloc(kProbeSizes[i]);
        allProbed = allProbed && probes[i] != nullptr;
    }
    for (void* probe : probes) {
        std::free(probe);
    }
    // Declared const, so only a use of its result keeps the call.
    return allProbed && abi::__cxa_get_globals() != nullptr;
}

}  // namespace daridav::platform
