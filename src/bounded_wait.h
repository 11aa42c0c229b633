// Waiting a bounded time for something that another thread does in microseconds: a count
// that drops, a flag that clears. Between looks the caller naps, never spins; the clock and
// the nap are system calls a signal handler may make.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace daridav {

inline constexpr std::chrono::microseconds kBoundedWaitNap{50};

// How long a wait has lasted while its process ran. Each look adds the time since the look
// before, but never more than one nap and a margin for the scheduler: a process stopped as a
// whole meanwhile (Ctrl-Z, a debugger's all-stop) moved nobody's work on, so its stop counts
// as one look however long it was; and a signal, which only ends a nap early, adds just the
// time that passed. So no bound is shortened by signals, nor used up by a stop.
class TimeWhileRunning {
  public:
    explicit TimeWhileRunning(std::chrono::nanoseconds longestNap) noexcept
        : longestLook_(longestNap + kSchedulingMargin), last_(Clock::now()) {}

    // The time counted up to now.
    std::chrono::nanoseconds look() noexcept {
        const Clock::time_point now = Clock::now();
        counted_ += std::min<std::chrono::nanoseconds>(now - last_, longestLook_);
        last_ = now;
        return counted_;
    }
    // Counts from nothing again, from now.
    void restart() noexcept {
        counted_ = {};
        last_ = Clock::now();
    }

  private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kSchedulingMargin{100};
    const std::chrono::nanoseconds longestLook_;
    Clock::time_point last_;
    std::chrono::nanoseconds counted_{};
};

// True once done() is, false when timeout passed first, counted as TimeWhileRunning does.
template <typename Done>
bool waitUntil(Done done, std::chrono::steady_clock::duration timeout) noexcept {
    TimeWhileRunning waited(kBoundedWaitNap);
    while (!done()) {
        if (waited.look() >= timeout) {
            return false;
        }
        std::this_thread::sleep_for(kBoundedWaitNap);
    }
    return true;
}

}  // namespace daridav
