#include "call_gate.h"

#include <thread>

namespace daridav {
namespace {

// A call inside takes microseconds and a fork a few milliseconds, so a short nap between
// looks is enough, for closers and held callers alike.
constexpr std::chrono::microseconds kNap{50};

}  // namespace

bool CallGate::tryEnter() noexcept {
    // Callers held at a closed gate must not touch the count: while many of them kept
    // coming, a closer could wait a long time to see it at zero.
    if (state_.load(std::memory_order_relaxed) >= kOneClose) {
        return false;
    }
    if (state_.fetch_add(1, std::memory_order_acquire) >= kOneClose) {
        leave();
        return false;
    }
    return true;
}

bool CallGate::enter(std::chrono::milliseconds holdFor) noexcept {
    if (tryEnter()) {
        return true;
    }
    const auto giveUpAt = std::chrono::steady_clock::now() + holdFor;
    while (!shut_.load(std::memory_order_relaxed)) {
        if (tryEnter()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= giveUpAt) {
            return false;
        }
        std::this_thread::sleep_for(kNap);
    }
    return false;
}

void CallGate::enterAnyway() noexcept {
    state_.fetch_add(1, std::memory_order_acquire);
}

void CallGate::leave() noexcept {
    state_.fetch_sub(1, std::memory_order_release);
}

bool CallGate::close(std::chrono::milliseconds timeout) noexcept {
    state_.fetch_add(kOneClose, std::memory_order_acq_rel);
    const auto giveUpAt = std::chrono::steady_clock::now() + timeout;
    while ((state_.load(std::memory_order_acquire) & kCallersInside) != 0) {
        if (std::chrono::steady_clock::now() >= giveUpAt) {
            return false;
        }
        std::this_thread::sleep_for(kNap);
    }
    return true;
}

void CallGate::open() noexcept {
    state_.fetch_sub(kOneClose, std::memory_order_release);
}

bool CallGate::shut(std::chrono::milliseconds timeout) noexcept {
    shut_.store(true, std::memory_order_relaxed);
    return close(timeout);
}

}  // namespace daridav
