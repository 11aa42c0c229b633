// Waiting a bounded time for something that another thread does in microseconds: a count
// that drops, a flag that clears. Between looks the caller naps, never spins; the clock and
// the nap are system calls a signal handler may make.
#pragma once

#include <chrono>
#include <thread>

namespace daridav {

inline constexpr std::chrono::microseconds kBoundedWaitNap{50};

// True once done() is, false when timeout passed first.
template <typename Done>
bool waitUntil(Done done, std::chrono::steady_clock::duration timeout) noexcept {
    const auto giveUpAt = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= giveUpAt) {
            return false;
        }
        std::this_thread::sleep_for(kBoundedWaitNap);
    }
    return true;
}

}  // namespace daridav
