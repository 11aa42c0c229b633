#include "appender_turn.h"

#include "platform.h"

namespace daridav {
namespace {

// About as long as a record's write: a turn held longer is slept for.
constexpr int kSpins = 100;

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
    // Spinning only while nobody sleeps: behind a sleeper, the turn is a while away.
    for (int spin = 0; spin < kSpins && seen != kTakenWithSleepers; ++spin) {
        relaxTheCore();
        seen = state_.load(std::memory_order_relaxed);
        if (seen == kFree &&
            state_.compare_exchange_weak(seen, kTaken, std::memory_order_acquire)) {
            return;
        }
    }
    // Marked as slept for, so that the holder wakes a sleeper as it gives the turn; one that
    // takes it this way keeps the mark, since others may still sleep.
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
