// A malloc that fails every k-th call once told to, preloaded into a test host so that
// every allocation of the process binds to it: the library's, log4cpp's, the C++ runtime's
// and the loader's own for a thread's storage, as in a container at its memory limit.
#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" void* __libc_malloc(size_t size);

namespace {

std::atomic<long> failEvery{0};
std::atomic<long> callsCounted{0};

}  // namespace

// 0 or below: none fails.
extern "C" void daridav_test_fail_every_kth_malloc(long k) {
    callsCounted = 0;
    failEvery = k;
}

extern "C" void* malloc(size_t size) {
    const long k = failEvery.load(std::memory_order_relaxed);
    if (k > 0 && callsCounted.fetch_add(1, std::memory_order_relaxed) % k == k - 1) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}
