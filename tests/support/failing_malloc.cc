// A malloc that fails every k-th call once told to, or a stretch of one thread's calls,
// preloaded into a test host so that
// every allocation of the process binds to it: the library's, log4cpp's, the C++ runtime's
// and the loader's own for a thread's storage, as in a container at its memory limit.
#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" void* __libc_malloc(size_t size);

namespace {

std::atomic<long> failEvery{0};
std::atomic<long> callsCounted{0};

// This thread's mallocs from the first to the last of the stretch fail; counted from 0 at
// the call that sets it. In static storage of the thread, which no malloc makes.
__attribute__((tls_model("initial-exec"))) thread_local long threadCalls = 0;
__attribute__((tls_model("initial-exec"))) thread_local long stretchFirst = -1;
__attribute__((tls_model("initial-exec"))) thread_local long stretchLast = -1;

}  // namespace

// The calling thread's mallocs after `after` more fail, count of them in a row; count 0:
// none does.
extern "C" void daridav_test_fail_a_stretch_of_this_threads_mallocs(long after, long count) {
    threadCalls = 0;
    stretchFirst = after;
    stretchLast = count > 0 ? after + count - 1 : -1;
}

// 0 or below: none fails.
extern "C" void daridav_test_fail_every_kth_malloc(long k) {
    callsCounted = 0;
    failEvery = k;
}

extern "C" void* malloc(size_t size) {
    if (stretchLast >= 0) {
        const long call = threadCalls++;
        if (call >= stretchFirst && call <= stretchLast) {
            errno = ENOMEM;
            return nullptr;
        }
    }
    const long k = failEvery.load(std::memory_order_relaxed);
    if (k > 0 && callsCounted.fetch_add(1, std::memory_order_relaxed) % k == k - 1) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}
