#include "appender_turn.h"

#include <chrono>
#include <thread>

namespace daridav {
namespace {

// A record's write takes about a microsecond, so a short spin usually sees the turn come; a
// turn held longer (a write waiting for room, a crowd of threads) is waited for without
// burning a core, and not for more than about a millisecond.
constexpr int kSpins = 100;
constexpr int kYields = 200;
constexpr std::chrono::microseconds kNap{50};
constexpr int kNaps = 20;

inline void relaxTheCore() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

bool AppenderTurn::take() noexcept {
    int looks = 0;
    while (taken_.exchange(true, std::memory_order_acquire)) {
        while (taken_.load(std::memory_order_relaxed)) {
            ++looks;
            if (looks < kSpins) {
                relaxTheCore();
            } else if (looks < kYields) {
                std::this_thread::yield();
            } else if (looks < kYields + kNaps) {
                std::this_thread::sleep_for(kNap);
            } else {
                return false;
            }
        }
    }
    return true;
}

}  // namespace daridav
