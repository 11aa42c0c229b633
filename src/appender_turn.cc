#include "appender_turn.h"

#include <thread>

#include "platform.h"

namespace daridav {
namespace {

// A record's write takes about a microsecond: a short spin, then yields that let a holder
// on a crowded CPU run, usually see the turn come. Beyond that the caller sleeps.
constexpr int kSpins = 100;
constexpr int kYields = 200;

inline void relaxTheCore() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

void AppenderTurn::take() noexcept {
    int seen = kFree;
    if (state_.compare_exchange_strong(seen, kTaken, std::memory_order_acquire)) {
        return;
    }
    // A real-time caller would spin and yield in vain where the holder has a lower priority
    // on the same CPU: only its sleep lets the holder run.
    const int looks = platform::callerRunsRealTime() ? 0 : kYields;
    for (int look = 0; look < looks; ++look) {
        if (look < kSpins) {
            relaxTheCore();
        } else {
            std::this_thread::yield();
        }
        seen = state_.load(std::memory_order_relaxed);
        if (seen == kFree &&
            state_.compare_exchange_weak(seen, kTaken, std::memory_order_acquire)) {
            return;
        }
    }
    // Marked as slept for, so that the holder wakes a sleeper as it gives the turn; one that
    // takes it this way keeps the mark, since others may still sleep. A caller that takes it
    // while spinning leaves the mark to the sleeper it woke, which finds the turn taken and
    // sets it again.
    while (state_.exchange(kTakenWithSleepers, std::memory_order_acquire) != kFree) {
        platform::sleepWhileEquals(state_, kTakenWithSleepers);
    }
}

void AppenderTurn::give() noexcept {
    if (state_.exchange(kFree, std::memory_order_release) == kTakenWithSleepers) {
        platform::wakeOne(state_);
    }
}

}  // namespace daridav
