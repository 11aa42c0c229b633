#include "call_gate.h"

#include <thread>

namespace daridav {

bool CallGate::enter() noexcept {
    // Callers turned away must not touch the count: while many of them kept coming, a
    // closer could wait a long time to see it at zero.
    if (state_.load(std::memory_order_relaxed) >= kOneClose) {
        return false;
    }
    if (state_.fetch_add(1, std::memory_order_acquire) >= kOneClose) {
        leave();
        return false;
    }
    return true;
}

void CallGate::leave() noexcept {
    state_.fetch_sub(1, std::memory_order_release);
}

bool CallGate::close(std::chrono::milliseconds timeout) noexcept {
    state_.fetch_add(kOneClose, std::memory_order_acq_rel);
    const auto giveUpAt = std::chrono::steady_clock::now() + timeout;
    // A call inside takes microseconds, so a short nap between looks is enough.
    while ((state_.load(std::memory_order_acquire) & kCallersInside) != 0) {
        if (std::chrono::steady_clock::now() >= giveUpAt) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

void CallGate::open() noexcept {
    state_.fetch_sub(kOneClose, std::memory_order_release);
}

}  // namespace daridav
