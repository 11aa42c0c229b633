#include "call_gate.h"

#include "bounded_wait.h"

namespace daridav {

bool CallGate::tryEnter() noexcept {
    // Callers held at a closed gate must not touch the count: while many of them kept
    // coming, a closer could wait a long time to see it at zero.
    if (state_.load(std::memory_order_relaxed) >= kOneClose) {
        return false;
    }
    if (state_.fetch_add(1, std::memory_order_acquire) >= kOneClose) {
        state_.fetch_sub(1, std::memory_order_release);  // closed meanwhile: not in after all
        return false;
    }
    return true;
}

bool CallGate::enter(std::chrono::milliseconds holdFor) noexcept {
    bool entered = tryEnter();
    if (!entered) {
        (void)waitUntil(
            [&] { return shut_.load(std::memory_order_relaxed) || (entered = tryEnter()); },
            holdFor);
    }
    return entered;
}

void CallGate::enterAnyway() noexcept {
    state_.fetch_add(1, std::memory_order_acquire);
}

void CallGate::leave() noexcept {
    state_.fetch_sub(1, std::memory_order_release);
}

bool CallGate::close(std::chrono::milliseconds timeout) noexcept {
    state_.fetch_add(kOneClose, std::memory_order_acq_rel);
    return waitUntil(
        [this] { return (state_.load(std::memory_order_acquire) & kCallersInside) == 0; }, timeout);
}

void CallGate::open() noexcept {
    state_.fetch_sub(kOneClose, std::memory_order_release);
}

bool CallGate::shut(std::chrono::milliseconds timeout) noexcept {
    shut_.store(true, std::memory_order_release);
    return close(timeout);
}

}  // namespace daridav
