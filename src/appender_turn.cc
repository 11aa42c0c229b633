#include "appender_turn.h"

#include "platform.h"

namespace daridav {
namespace {

// A record's write takes one to two microseconds. A few callers spinning through several
// writes keep the turn going from one caller to the next without a wake-up; more spinners
// would only burn the CPUs that the holder and the host need, so the others sleep at once.
constexpr int kSpins = 1000;
constexpr int kMostSpinners = 3;

inline void relaxTheCore() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

bool AppenderTurn::tryTake() noexcept {
    int expected = 0;
    return taken_.compare_exchange_strong(expected, 1);
}

bool AppenderTurn::takeWhileSpinning() noexcept {
    if (spinners_.fetch_add(1) >= kMostSpinners) {
        spinners_.fetch_sub(1);
        return false;
    }
    for (int spin = 0; spin < kSpins; ++spin) {
        relaxTheCore();
        if (!taken_.load(std::memory_order_relaxed) && tryTake()) {
            spinners_.fetch_sub(1);
            return true;
        }
    }
    // Leaving, it looks at the turn once more below: a holder that saw it spinning left
    // the turn to it and woke nobody.
    spinners_.fetch_sub(1);
    return false;
}

void AppenderTurn::take() noexcept {
    if (tryTake()) {
        return;
    }
    // A real-time caller would spin in vain where the holder has a lower priority on the
    // same CPU: only its sleep lets the holder run.
    if (!platform::callerRunsRealTime() && takeWhileSpinning()) {
        return;
    }
    // Counted before its last look, so that a holder giving the turn either sees it asleep
    // or leaves the turn free for that look.
    sleepers_.fetch_add(1);
    while (!tryTake()) {
        platform::sleepWhileEquals(taken_, 1);
    }
    sleepers_.fetch_sub(1);
}

void AppenderTurn::give() noexcept {
    taken_.store(0);
    // A spinner takes the turn without a wake-up: each one looks at the turn again after
    // it stops counting itself, so the last to leave finds it free or its next holder
    // wakes a sleeper.
    if (sleepers_.load() > 0 && spinners_.load() == 0) {
        platform::wakeOne(taken_);
    }
}

}  // namespace daridav
