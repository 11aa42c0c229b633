#include "spin_then_sleep_lock.h"

#include "platform.h"

namespace daridav {
namespace {

// A record's write takes one to two microseconds. A few callers spinning through several
// writes keep the lock going from one caller to the next without a wake-up; more spinners
// would only burn the CPUs that the holder and the host need, so the others sleep at once.
constexpr int kSpins = 1000;
constexpr int kMostSpinners = 3;

inline void relaxTheCore() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

bool SpinThenSleepLock::tryLock() noexcept {
    int expected = 0;
    return taken_.compare_exchange_strong(expected, 1);
}

bool SpinThenSleepLock::lockWhileSpinning() noexcept {
    if (spinners_.fetch_add(1) >= kMostSpinners) {
        spinners_.fetch_sub(1);
        return false;
    }
    for (int spin = 0; spin < kSpins; ++spin) {
        relaxTheCore();
        if (!taken_.load(std::memory_order_relaxed) && tryLock()) {
            spinners_.fetch_sub(1);
            return true;
        }
    }
    // Leaving, it looks at the lock once more below: a holder that saw it spinning left
    // the lock to it and woke nobody.
    spinners_.fetch_sub(1);
    return false;
}

void SpinThenSleepLock::lock() noexcept {
    if (tryLock()) {
        return;
    }
    // A real-time caller would spin in vain where the holder has a lower priority on the
    // same CPU: only its sleep lets the holder run.
    if (!platform::callerRunsRealTime() && lockWhileSpinning()) {
        return;
    }
    // Counted before its last look, so that a holder releasing the lock either sees it
    // asleep or leaves the lock free for that look.
    sleepers_.fetch_add(1);
    while (!tryLock()) {
        platform::sleepWhileEquals(taken_, 1);
    }
    sleepers_.fetch_sub(1);
}

void SpinThenSleepLock::unlock() noexcept {
    taken_.store(0);
    // A spinner takes the lock without a wake-up: each one looks at the lock again after
    // it stops counting itself, so the last to leave finds it free or its next holder
    // wakes a sleeper.
    if (sleepers_.load() > 0 && spinners_.load() == 0) {
        platform::wakeOne(taken_);
    }
}

}  // namespace daridav
