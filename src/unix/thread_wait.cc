// A futex, as glibc's mutexes sleep on: private to the process, so the kernel looks it up
// by address alone.
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform.h"

namespace daridav::platform {
namespace {

static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free);

int* futexWord(std::atomic<int>& word) noexcept {
    return reinterpret_cast<int*>(&word);
}

}  // namespace

void sleepWhileEquals(std::atomic<int>& word, int value, int milliseconds) noexcept {
    const timespec timeout{milliseconds / 1000, (milliseconds % 1000) * 1'000'000L};
    // EINTR (a signal handler ran), EAGAIN (the value changed already) and ETIMEDOUT all
    // send the caller back to look again.
    (void)::syscall(SYS_futex, futexWord(word), FUTEX_WAIT_PRIVATE, value, &timeout, nullptr, 0);
}

bool wakeOne(std::atomic<int>& word) noexcept {
    return ::syscall(SYS_futex, futexWord(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0) > 0;
}

bool callerRunsRealTime() noexcept {
    const int policy = ::sched_getscheduler(0);
    return policy == SCHED_FIFO || policy == SCHED_RR;
}

int cpusOfTheCaller() noexcept {
    cpu_set_t cpus;
    return ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
}

}  // namespace daridav::platform
